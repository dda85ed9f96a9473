/*
 * Declares the joystick device and its three input kinds. Each input keeps a reference to one
 * field of the owning Joystick's m_state_in, so it shows new values as soon as UpdateInput stores
 * them and must not outlive that object.
 */
#pragma once

#include "InputCommon/ControllerInterface/DInput/DInput.h"
#include "InputCommon/ControllerInterface/ForceFeedback/ForceFeedbackDevice.h"

namespace ciface::DInput
{
void InitJoystick(IDirectInput8W* idi8, HWND window);

// A DirectInput game controller that XInput does not serve.
class Joystick final : public ForceFeedback::ForceFeedbackDevice
{
public:
  class Button final : public Input
  {
  public:
    Button(u8 index, const BYTE& button) : m_button(button), m_index(index) {}
    std::string GetName() const override;
    ControlState GetState() const override;

  private:
    const BYTE& m_button;
    const u8 m_index;
  };

  class Axis final : public Input
  {
  public:
    Axis(u8 index, const LONG& axis, LONG base, LONG range)
        : m_axis(axis), m_base(base), m_range(range), m_index(index)
    {
    }
    std::string GetName() const override;
    ControlState GetState() const override;

  private:
    const LONG& m_axis;
    const LONG m_base;
    // Signed distance from m_base to the end this input covers; its sign also picks the '-' or '+'
    // in the name.
    const LONG m_range;
    const u8 m_index;
  };

  class Hat final : public Input
  {
  public:
    Hat(u8 index, const DWORD& hat, u8 direction)
        : m_hat(hat), m_index(index), m_direction(direction)
    {
    }
    std::string GetName() const override;
    ControlState GetState() const override;
    // The state of a direction (0 N, 1 E, 2 S, 3 W) for a POV value.
    static ControlState StateOf(DWORD pov, u8 direction);

  private:
    const DWORD& m_hat;
    const u8 m_index;
    const u8 m_direction;
  };

  explicit Joystick(IDirectInputDevice8W* device);
  ~Joystick() override;

  std::string GetName() const override;
  std::string GetSource() const override { return "DInput"; }
  Core::DeviceRemoval UpdateInput() override;
  bool IsValid() const override;
  s32 GetSortPriority() const override { return -3; }

private:
  // Owned: the constructor takes over the caller's reference and the destructor releases it.
  IDirectInputDevice8W* const m_device;
  DIJOYSTATE m_state_in{};
  // True when the device accepted an event buffer; otherwise UpdateInput reads the full state each
  // time.
  bool m_buffered = false;
};
} // namespace ciface::DInput
