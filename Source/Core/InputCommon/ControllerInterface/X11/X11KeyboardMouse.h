#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "InputCommon/ControllerInterface/CoreDevice.h"

using Display = struct _XDisplay;
class ControllerInterface;

namespace ciface::X11
{
// Every key of the display's keyboard by its key-symbol name, the pointer buttons "Click 1" to
// "Click 5", and the cursor over the render window as "Cursor X-" ... "Cursor Y+" (-1..1 from
// the window's centre, scaled by the window input scale). Reads its own connection to the
// display, so the window's owner keeps its own.
class KeyboardMouse final : public Core::Device
{
public:
  // Null when the display can't be opened.
  static std::shared_ptr<KeyboardMouse> Create(const char* display_name, unsigned long window,
                                               const ControllerInterface& controller_interface);
  ~KeyboardMouse() override;

  std::string GetName() const override { return "Keyboard Mouse"; }
  std::string GetSource() const override { return "X11"; }
  // The keyboard is the default device, as on the system's own host.
  s32 GetSortPriority() const override { return 2147483647; }
  Core::DeviceRemoval UpdateInput() override;

  struct State
  {
    std::array<char, 32> keymap{};
    unsigned int buttons = 0;
    double cursor_x = 0;
    double cursor_y = 0;
  };

private:
  KeyboardMouse(Display* display, unsigned long window,
                const ControllerInterface& controller_interface);

  Display* const m_display;
  const unsigned long m_window;
  const ControllerInterface& m_controller_interface;
  State m_state;
};
} // namespace ciface::X11
