#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/ControllerInterface/InputClock.h"

using Display = struct _XDisplay;

namespace ciface::X11
{
// The keyboard and mouse of the render window's display, in the place of the Windows host's
// keyboard-and-mouse device: the same name, key names and pointer inputs, so bindings made there
// resolve here. Reads its own connection to the display, so the window's owner keeps its own.
class KeyboardMouse final : public Core::Device
{
public:
  // Null when the display can't be opened.
  static std::shared_ptr<KeyboardMouse> Create(const char* display_name, unsigned long window,
                                               ControllerInterface& controller_interface);
  ~KeyboardMouse() override;

  std::string GetName() const override { return "Keyboard Mouse"; }
  // The source the gamepad check counts as a keyboard and mouse.
  std::string GetSource() const override { return "XInput2"; }
  bool IsVirtualDevice() const override { return true; }
  // First in the device list, so it is the default device.
  s32 GetSortPriority() const override { return 2147483647; }
  Core::DeviceRemoval UpdateInput() override;

  struct Motion
  {
    int x = 0;
    int y = 0;
  };
  static constexpr std::size_t kChannels = static_cast<std::size_t>(InputChannel::Count);

  struct State
  {
    std::array<char, 32> keymap{};
    unsigned int buttons = 0;
    // Smoothed pointer motion, in pixels.
    Motion axis;
    double cursor_x = 0;
    double cursor_y = 0;
    // What each input channel got at its latest update, and what gathered since.
    std::array<Motion, kChannels> relative{};
    std::array<Motion, kChannels> accumulated{};
  };

private:
  // The server's answers of one update; the keys go straight into the state.
  struct Reading
  {
    int width = 1;
    int height = 1;
    bool on_screen = false;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
  };

  KeyboardMouse(Display* display, unsigned long window, ControllerInterface& controller_interface);
  bool WindowHasFocus(int width, int height) const;
  Reading Read();

  Display* const m_display;
  // Set by Xlib's handler when the server goes, on the thread that found out.
  std::atomic<bool> m_connection_lost{false};
  const unsigned long m_window;
  ControllerInterface& m_controller_interface;
  InputClock::time_point m_last_update;
  bool m_have_root_position = false;
  int m_last_root_x = 0;
  int m_last_root_y = 0;
  State m_state;
};
} // namespace ciface::X11
