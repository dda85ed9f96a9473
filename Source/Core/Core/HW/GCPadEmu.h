#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/EmulatedController.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"

struct GCPadStatus;

namespace ControllerEmu
{
class Buttons;
class AnalogStick;
class MixedTriggers;
class ControlGroup;
} // namespace ControllerEmu

// One emulated GameCube controller: its groups read through their bindings (or the automation's
// override) into the record the serial interface hands the console.
class GCPad final : public ControllerEmu::EmulatedController
{
public:
  explicit GCPad(unsigned int index);

  std::string GetName() const override;
  InputConfig* GetConfig() const override;
  void LoadDefaults() override;

  GCPadStatus GetInput() const;
  void SetOutput(ControlState strength);
  // The rumble strength the game last set, 0 (still) to 1.
  ControlState GetOutput() const;
  bool GetMicButton() const;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::AnalogStick* m_main_stick;
  ControllerEmu::AnalogStick* m_c_stick;
  ControllerEmu::Buttons* m_dpad;
  ControllerEmu::MixedTriggers* m_triggers;
  ControllerEmu::ControlGroup* m_rumble;
  ControllerEmu::Buttons* m_mic;
  ControllerEmu::ControlGroup* m_options;
  ControllerEmu::Buttons* m_triforce;
  ControllerEmu::SettingValue<bool> m_always_connected_setting;
  const unsigned int m_index;
  ControlState m_rumble_strength = 0.0;
};
