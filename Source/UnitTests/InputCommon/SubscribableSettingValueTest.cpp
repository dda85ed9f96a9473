/*
 * Checks that a bool value tells its subscribers of a change, first subscriber first, and stays
 * quiet when it is set to what it already holds. The same value is then loaded from an ini section
 * through a numeric setting, and the remaining subscriber has to hear that change too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "InputCommon/EmulatedControllers/SubscribableSettingValue.h"

namespace
{
using ControllerEmu::NotifyingSettingValue;

TEST(SubscribableSettingValueTest, BoolSubscribersHearOnlyChangesInTheirOrder)
{
  NotifyingSettingValue<bool> motion_plus;
  std::vector<std::string> heard;
  motion_plus.Subscribe([&](bool value) { heard.push_back(value ? "first on" : "first off"); });
  const int second = motion_plus.Subscribe(
      [&](bool value) { heard.push_back(value ? "second on" : "second off"); });

  motion_plus.SetValue(false);
  EXPECT_TRUE(heard.empty()) << "setting the current value notifies nobody";
  motion_plus.SetValue(true);
  EXPECT_EQ(heard, (std::vector<std::string>{"first on", "second on"}));
  // The id returned by Subscribe removes just that callback, so the next change adds one entry:
  // two from switching on and one from switching off make three.
  motion_plus.Unsubscribe(second);
  motion_plus.SetValue(false);
  EXPECT_EQ(heard.back(), "first off");
  EXPECT_EQ(heard.size(), 3u);

  // Loaded from a section as a numeric setting: a plain text is a value, and a change notifies.
  ControllerEmu::NumericSetting<bool> setting(&motion_plus, {"Attach MotionPlus"}, true, false,
                                              true);
  Common::IniFile::Section section("Wiimote1");
  // The key is the prefix given to LoadFromIni followed by the setting's name. The value is false
  // at this point, so loading True is a change.
  section.Set("Extension/Attach MotionPlus", "True");
  setting.LoadFromIni(section, "Extension/");
  EXPECT_TRUE(motion_plus.GetValue());
  EXPECT_TRUE(motion_plus.IsSimpleValue());
  EXPECT_EQ(heard.back(), "first on");
}
} // namespace
