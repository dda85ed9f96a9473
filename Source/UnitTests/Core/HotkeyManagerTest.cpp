/*
 * Creates the hotkey controller, checks how a flat hotkey number maps to a group and a position in
 * it, then saves the defaults and reads the written file back with a separate parser. Shutdown
 * comes last and must leave the config ready to create its controllers again.
 */
#include <string>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "Core/HotkeyManager.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/InputConfig.h"
#include "TestSupport/Input/InputConfigFixture.h"

namespace
{
using HotkeyManagerTest = InputConfigFixture;
} // namespace

TEST_F(HotkeyManagerTest, DefaultsAreSavedByGroupAndName)
{
  HotkeyManager::Initialize();
  // A repeated call must not add a second controller.
  HotkeyManager::Initialize();
  ASSERT_EQ(HotkeyManager::g_hotkey_config.GetControllerCount(), 1u) << "created once";
  auto* hotkeys = static_cast<HotkeyController*>(HotkeyManager::g_hotkey_config.GetController(0));
  EXPECT_EQ(hotkeys->GetName(), "Hotkeys");

  std::size_t controls = 0;
  for (const auto& group : hotkeys->groups)
    controls += group->controls.size();
  EXPECT_EQ(controls, 143u);
  // A start value that makes at() throw if GroupOf finds the group but leaves the position unset.
  std::size_t position = 99;
  const ControllerEmu::Buttons* freelook = hotkeys->GroupOf(74, &position);
  ASSERT_NE(freelook, nullptr);
  EXPECT_EQ(freelook->name, "Freelook");
  EXPECT_EQ(freelook->controls.at(position)->name, "Freelook Toggle");
  // The 143 hotkeys are numbered 0 to 142 across all groups, so 143 is the first number without a
  // group.
  EXPECT_EQ(hotkeys->GroupOf(143, &position), nullptr);

  ASSERT_TRUE(HotkeyManager::g_hotkey_config.SaveConfig());
  Common::IniFile ini;
  ASSERT_TRUE(ini.Load(ConfigFolder() + "Hotkeys.ini"));
  const auto* section = ini.GetSection("Hotkeys");
  ASSERT_NE(section, nullptr);
  std::string value;
  // Each key is the group name, a slash and the control name.
  for (const auto& [key, expected] : {std::pair{"General/Open", "@(Ctrl+O)"},
                                      {"General/Toggle Fullscreen", "@(Alt+RETURN)"},
                                      {"Load State/Load State Slot 8", "F8"},
                                      {"Save State/Save State Slot 8", "@(Shift+F8)"},
                                      {"GBA Core/Load ROM", "@(`Ctrl`+`Shift`+`O`)"},
                                      {"GBA Window Size/4x", "`NUMPAD4`"}})
  {
    EXPECT_TRUE(section->Get(key, &value)) << key;
    EXPECT_EQ(value, expected) << key;
  }
  // These slots have no default. A missing key passes, and so does a key with an empty value.
  for (const char* key : {"Load State/Load State Slot 9", "Save State/Save State Slot 9",
                          "Load State/Load State Slot 10"})
    EXPECT_FALSE(section->Get(key, &value) && !value.empty()) << key;
  HotkeyManager::Shutdown();
  EXPECT_TRUE(HotkeyManager::g_hotkey_config.ControllersNeedToBeCreated());
}
