#pragma once

#include <array>
#include <string>
#include <vector>

#include "InputCommon/EmulatedControllers/EmulatedController.h"

class InputConfig;

namespace ControllerEmu
{
class Buttons;
}

// The runner's hotkeys: 143 buttons in 27 groups, numbered across the groups in table order.
class HotkeyController final : public ControllerEmu::EmulatedController
{
public:
  static constexpr std::size_t kGroupCount = 27;
  static constexpr int kHotkeyCount = 143;

  HotkeyController();

  std::string GetName() const override { return "Hotkeys"; }
  InputConfig* GetConfig() const override;
  void LoadDefaults() override;

  // The group of a hotkey number and its control's position there.
  ControllerEmu::Buttons* GroupOf(int hotkey, std::size_t* position) const;

private:
  std::array<ControllerEmu::Buttons*, kGroupCount> m_groups{};
};

namespace HotkeyManager
{
// The runner's hotkeys.
extern InputConfig g_hotkey_config;

// Creates the controller (once), follows device changes and loads the configuration.
void Initialize();
void Shutdown();

// The binding text that holds all the keys at once: "@(Shift+E)".
std::string MakeCombinationExpression(const std::vector<std::string>& keys);
} // namespace HotkeyManager
