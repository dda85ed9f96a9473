/*
 * Checks how settings take their value from text in an INI section, how they write it back, and
 * what they give while the text is an expression over live inputs. Load puts texts into a section
 * and has the group read them; the tests then look at the SettingValue members, which hold the
 * results. Tests with expressions call UpdateReferences with the fixture's environment before they
 * ask for a value.
 */
#include <string>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "Common/Text/StringUtil.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "TestSupport/Input/BindingFixture.h"

using ControllerEmu::NumericSetting;
using ControllerEmu::SettingValue;

namespace
{
// A group with one setting of each type: "Size" (double, default 50), "Count" (int, default 3)
// and "Flag" (bool, default false).
class Settings : public ControllerEmu::ControlGroup
{
public:
  Settings() : ControlGroup("Group")
  {
    AddSetting(&size, {"Size", "%"}, 50.0, 0.0, 100.0);
    AddSetting(&count, {"Count"}, 3, 0, 10);
    AddSetting(&flag, {"Flag"}, false, false, true);
  }
  // Index 0 is right only while the constructor adds this setting first and with type double; the
  // cast checks neither.
  NumericSetting<double>& Size()
  {
    return static_cast<NumericSetting<double>&>(*numeric_settings[0]);
  }

  SettingValue<double> size;
  SettingValue<int> count;
  SettingValue<bool> flag;
};

// A null text leaves its key out of the section. The section is returned so that a test can save
// into what it loaded from.
Common::IniFile::Section Load(Settings& settings, const char* size, const char* count = nullptr,
                              const char* flag = nullptr)
{
  Common::IniFile::Section section("Pad1");
  if (size)
    section.Set("Group/Size", size);
  if (count)
    section.Set("Group/Count", count);
  if (flag)
    section.Set("Group/Flag", flag);
  settings.LoadConfig(section, "");
  return section;
}
} // namespace

TEST(NumericSettingTest, PlainTextsBecomeSimpleValuesOfTheirType)
{
  Settings settings;
  Load(settings, " 25 ", "0x10", "TRUE");
  EXPECT_TRUE(settings.size.IsSimpleValue());
  EXPECT_EQ(settings.size.GetValue(), 25.0);
  EXPECT_EQ(settings.count.GetValue(), 16);
  EXPECT_TRUE(settings.flag.GetValue());

  // A comma counts as the decimal point. 4294967296 is 2^32, which cut to 32 bits would be 0, a
  // value inside Count's range.
  Load(settings, "12,5", "4294967296", "2");
  EXPECT_EQ(settings.size.GetValue(), 12.5);
  EXPECT_FALSE(settings.count.IsSimpleValue()) << "beyond 32 bits is no plain int";
  EXPECT_FALSE(settings.flag.IsSimpleValue()) << "2 is no bool";
}

TEST(NumericSettingTest, NumbersThatAreNotFiniteKeepTheDefault)
{
  for (const char* text : {"nan", "inf", "-inf", "1e999", " 1e400 "})
  {
    Settings settings;
    // 7 is not the default, so reading 50 afterwards shows that the load set the default and did
    // not just leave the old value.
    settings.size.SetValue(7);
    Load(settings, text);
    EXPECT_TRUE(settings.size.IsSimpleValue()) << text;
    EXPECT_EQ(settings.size.GetValue(), 50.0) << text;
  }
}

TEST(NumericSettingTest, SavingWritesOnlyWhatDiffersFromTheDefault)
{
  Settings settings;
  // The section starts with all three keys, so their absence after the save means that saving
  // deletes the key of a value equal to its default.
  Common::IniFile::Section section = Load(settings, "50", "3", "False");
  settings.SaveConfig(&section, "");
  EXPECT_FALSE(section.Exists("Group/Size"));
  EXPECT_FALSE(section.Exists("Group/Count"));
  EXPECT_FALSE(section.Exists("Group/Flag"));

  settings.size.SetValue(75);
  // -2 lies below the minimum of 0 given to AddSetting and is still saved as it is.
  settings.count.SetValue(-2);
  settings.SaveConfig(&section, "");
  std::string text;
  section.Get("Group/Size", &text);
  EXPECT_EQ(text, Common::DoubleToString(75));
  section.Get("Group/Count", &text);
  EXPECT_EQ(text, "-2");

  settings.Size().SetExpressionFromValue();
  EXPECT_EQ(settings.Size().GetInputReference().GetExpression(), "+75");
}

TEST(NumericSettingTest, AnExpressionIsDynamicAndKeepsItsLastValueBehindAClosedGate)
{
  BindingFixture fixture({.inputs = {"Slider"}});
  Settings settings;
  Load(settings, "Slider\n* 100");
  EXPECT_FALSE(settings.size.IsSimpleValue());
  auto env = fixture.Environment();
  settings.UpdateReferences(env);
  fixture.Pad().Set("Slider", 0.25);
  EXPECT_EQ(settings.size.GetValue(), 25.0);

  ControlReference::SetInputGate(false);
  fixture.Pad().Set("Slider", 0.75);
  EXPECT_EQ(settings.size.GetValue(), 25.0) << "the last value, not 0";
  // The gate belongs to no object, so it has to be open again before other tests run.
  ControlReference::SetInputGate(true);
  EXPECT_EQ(settings.size.GetValue(), 75.0);

  Common::IniFile::Section section("Pad1");
  settings.SaveConfig(&section, "");
  std::string text;
  section.Get("Group/Size", &text);
  // The line break in the loaded text is saved as a space.
  EXPECT_EQ(text, "Slider * 100");
}

TEST(NumericSettingTest, AnExpressionThatIsNotFiniteKeepsTheLastValue)
{
  BindingFixture fixture({.inputs = {"Zero"}});
  Settings settings;
  Load(settings, "Zero / Zero");
  auto env = fixture.Environment();
  settings.UpdateReferences(env);
  // No finite result came before, so the last value is still the default.
  EXPECT_EQ(settings.size.GetValue(), 50.0);
}
