/*
 * Checks the mapping between control groups and settings keys. Keys are built from a base, the
 * group's name and the control's name, and ranges are stored as percent. Saving leaves out or
 * deletes what equals a default, and loading turns a missing or unreadable key into that default,
 * so the two steps have to agree on what the defaults are.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "Common/Text/StringUtil.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/IMUGyroscope.h"

namespace
{
std::unique_ptr<ControllerEmu::Buttons> TwoButtons()
{
  auto group = std::make_unique<ControllerEmu::Buttons>("Buttons");
  group->AddInput(ControllerEmu::DoNotTranslate, "A");
  // The third argument is the display name. Keys use Start, so a changed label leaves saved
  // settings readable.
  group->AddInput(ControllerEmu::Translate, "Start", "START");
  return group;
}
} // namespace

TEST(ControlGroupTest, KeysAreTheBaseTheGroupAndTheControl)
{
  const auto saved = TwoButtons();
  ControllerEmu::Buttons& group = *saved;
  EXPECT_EQ(group.type, ControllerEmu::GroupType::Buttons);
  EXPECT_EQ(group.controls[1]->ui_name, "START");
  group.SetControlExpression(0, "`Button A`\n| `Button B`");
  group.controls[1]->control_ref->range = 0.75;

  Common::IniFile::Section section("Pad1");
  // An old key is planted so that the save has to delete it while A is at full range, not just
  // skip writing.
  section.Set("Base/Buttons/A/Range", "100");
  group.SaveConfig(&section, "Base/");
  std::string text;
  EXPECT_TRUE(section.Get("Base/Buttons/A", &text));
  EXPECT_EQ(text, "`Button A` | `Button B`") << "line breaks are saved as spaces";
  EXPECT_FALSE(section.Exists("Base/Buttons/A/Range")) << "the full range writes no key";
  EXPECT_FALSE(section.Exists("Base/Buttons/Start")) << "an empty binding writes no key";
  // Range and binding are saved independently: Start has no binding, yet its 0.75 is written as
  // 75.
  EXPECT_TRUE(section.Get("Base/Buttons/Start/Range", &text));
  EXPECT_EQ(text, Common::DoubleToString(75));

  const auto owned = TwoButtons();
  ControllerEmu::Buttons& loaded = *owned;
  loaded.controls[1]->control_ref->SetExpression("stale");
  loaded.LoadConfig(section, "Base/");
  EXPECT_EQ(loaded.controls[0]->control_ref->GetExpression(), "`Button A` | `Button B`");
  EXPECT_EQ(loaded.controls[1]->control_ref->GetExpression(), "") << "a missing key clears";
  EXPECT_EQ(loaded.controls[1]->control_ref->range, 0.75);
}

TEST(ControlGroupTest, AnUnreadableRangeIsTheFullRange)
{
  // The number must fill the whole text: 50abc, or 50 with a trailing space, gives 1.0 and not
  // 0.5. A comma counts as a decimal point, so 50,5 is 50.5 percent. Non-finite and overflowing
  // numbers also give 1.0.
  const struct
  {
    const char* text;
    double range;
  } cases[] = {{"50", 0.5},  {"50,5", 0.505}, {"50abc", 1.0}, {"", 1.0},
               {"50 ", 1.0}, {"nan", 1.0},    {"inf", 1.0},   {"1e999", 1.0}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    Common::IniFile::Section section("Pad1");
    section.Set("Buttons/A/Range", c.text);
    const auto group = TwoButtons();
    group->LoadConfig(section, "");
    EXPECT_DOUBLE_EQ(group->controls[0]->control_ref->range, c.range);
  }
}

TEST(ControlGroupTest, TheGyroscopeHasItsSixDirections)
{
  const ControllerEmu::IMUGyroscope gyro("Incremental Rotation", "Incremental Rotation");
  EXPECT_EQ(gyro.type, ControllerEmu::GroupType::IMUGyroscope);
  std::string names;
  for (const auto& control : gyro.controls)
    names += control->name + ";";
  EXPECT_EQ(names, "Pitch Up;Pitch Down;Roll Left;Roll Right;Yaw Left;Yaw Right;");
}

TEST(ControlGroupTest, TheEnabledSettingFollowsTheDefaultValue)
{
  using DefaultValue = ControllerEmu::ControlGroup::DefaultValue;
  ControllerEmu::ControlGroup always("Always");
  EXPECT_EQ(always.enabled_setting, nullptr);
  ControllerEmu::ControlGroup off("Off", ControllerEmu::GroupType::Other, DefaultValue::Disabled);
  EXPECT_FALSE(off.enabled.GetValue());

  Common::IniFile::Section section("Pad1");
  always.SaveConfig(&section, "");
  // True differs from this group's default, which is why a key is written; the other group has no
  // setting object at all and must save without one.
  off.enabled.SetValue(true);
  off.SaveConfig(&section, "");
  EXPECT_FALSE(section.Exists("Always/Enabled"));
  std::string text;
  EXPECT_TRUE(section.Get("Off/Enabled", &text));
  EXPECT_EQ(text, "True");
  off.LoadConfig(Common::IniFile::Section("Pad1"), "");
  EXPECT_FALSE(off.enabled.GetValue()) << "a missing key restores the default";
}
