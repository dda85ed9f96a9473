/*
 * Declares the keyboard-and-mouse device and its input kinds. The inputs hold references into the
 * arrays and fields at the end of KeyboardMouse, which UpdateInput refreshes, so they are bound to
 * that object's lifetime. Movement inputs report themselves as not detectable, which keeps mouse
 * motion from being picked while a user's input is being detected.
 */
#pragma once

#include <array>

#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/ControllerInterface/DInput/DInput.h"

namespace ciface::DInput
{
void InitKeyboardMouse(IDirectInput8W* idi8, HWND window);
void SetKeyboardMouseWindow(HWND window);

// The system keyboard and mouse as one device, first in the device list.
class KeyboardMouse final : public Core::Device
{
public:
  struct Relative
  {
    LONG x = 0;
    LONG y = 0;
    LONG z = 0;
  };

  class Key final : public Input
  {
  public:
    Key(u8 index, const BYTE& key) : m_key(key), m_index(index) {}
    std::string GetName() const override;
    ControlState GetState() const override { return m_key != 0; }

  private:
    const BYTE& m_key;
    // The DirectInput key code, which is also the position in m_keyboard.
    const u8 m_index;
  };

  class Button final : public Input
  {
  public:
    Button(u8 index, const BYTE& button) : m_button(button), m_index(index) {}
    // One character is enough for the index, as DIMOUSESTATE2 has eight buttons.
    std::string GetName() const override { return std::string("Click ") + char('0' + m_index); }
    ControlState GetState() const override { return m_button != 0; }

  private:
    const BYTE& m_button;
    const u8 m_index;
  };

  class Axis final : public Input
  {
  public:
    Axis(u8 index, const LONG& axis, LONG range) : m_axis(axis), m_range(range), m_index(index) {}
    std::string GetName() const override;
    bool IsDetectable() const override { return false; }
    ControlState GetState() const override { return ControlState(m_axis) / m_range; }

  private:
    const LONG& m_axis;
    const LONG m_range;
    const u8 m_index;
  };

  class Cursor final : public Input
  {
  public:
    Cursor(u8 index, const double& axis, bool positive)
        : m_axis(axis), m_index(index), m_positive(positive)
    {
    }
    std::string GetName() const override;
    bool IsDetectable() const override { return false; }
    ControlState GetState() const override { return m_positive ? m_axis : -m_axis; }

  private:
    const double& m_axis;
    const u8 m_index;
    const bool m_positive;
  };

  class RelativeMouse final : public Input
  {
  public:
    // Takes the whole array because the channel is chosen at each read and not when the input is
    // made.
    RelativeMouse(u8 index, bool positive, const std::array<Relative, 4>& relative)
        : m_relative(relative), m_index(index), m_positive(positive)
    {
    }
    std::string GetName() const override;
    bool IsDetectable() const override { return false; }
    ControlState GetState() const override;

  private:
    const std::array<Relative, 4>& m_relative;
    const u8 m_index;
    const bool m_positive;
  };

  KeyboardMouse(IDirectInputDevice8W* keyboard, IDirectInputDevice8W* mouse);
  ~KeyboardMouse() override;

  std::string GetName() const override { return "Keyboard Mouse"; }
  std::string GetSource() const override { return "DInput"; }
  Core::DeviceRemoval UpdateInput() override;
  bool IsValid() const override { return true; }
  // Keeps this device in place when ChangeWindow removes the joysticks.
  bool IsVirtualDevice() const override { return true; }
  // The largest s32, so no other priority can exceed it.
  s32 GetSortPriority() const override { return 2147483647; }

  // The cursor position across the window for a point in its client area: -1..1 times the
  // scale, a client size of 0 counting as 1.
  static double CursorCoordinate(LONG position, LONG size, double scale);
  // Half the previous value and half the new motion, truncated toward zero.
  static LONG SmoothAxis(LONG previous, LONG motion) { return (previous + motion) / 2; }

private:
  void UpdateCursorInput();

  // Both devices are owned: the destructor unacquires and releases them.
  IDirectInputDevice8W* const m_kb_device;
  IDirectInputDevice8W* const m_mo_device;
  // A GetTickCount value in milliseconds, which wraps around.
  DWORD m_last_update;
  std::array<BYTE, 256> m_keyboard{};
  // Buttons as last read, but axes smoothed over successive updates.
  DIMOUSESTATE2 m_mouse{};
  double m_cursor_x = 0;
  double m_cursor_y = 0;
  // For each input channel, the motion its latest update took over from m_accumulated.
  std::array<Relative, 4> m_relative{};
  // Motion read on any channel since the one at this index last updated.
  std::array<Relative, 4> m_accumulated{};
};
} // namespace ciface::DInput
