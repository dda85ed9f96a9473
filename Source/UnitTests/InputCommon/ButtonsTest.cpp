/*
 * Checks how analogue control states become button bits and modifier flags. Both tests bind a
 * group to a fixture's pad, set the pad and call GetState; button bits are collected in the
 * caller's word, while modifier flags are kept in the group and read back afterwards.
 */
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/ModifySettingsButton.h"
#include "TestSupport/Input/BindingFixture.h"

TEST(ButtonsTest, HalfPressedCountsAndOverridesReplaceTheState)
{
  BindingFixture fixture({.inputs = {"A", "B"}});
  ControllerEmu::Buttons buttons("Buttons");
  buttons.AddInput(ControllerEmu::Translate, "A");
  buttons.AddInput(ControllerEmu::Translate, "B");
  buttons.SetControlExpression(0, "A");
  buttons.SetControlExpression(1, "B");
  auto env = fixture.Environment();
  buttons.UpdateReferences(env);
  const u16 masks[] = {0x0100, 0x0200};

  const double cases[][2] = {{0.49, 0x0000}, {0.5, 0x0100}, {1.0, 0x0100}};
  for (const auto& [state, expected] : cases)
  {
    fixture.Pad().Set("A", state);
    u16 word = 0;
    buttons.GetState(&word, masks);
    EXPECT_EQ(word, expected) << state;
  }

  const ControllerEmu::InputOverrideFunction press_b =
      [](std::string_view group, std::string_view control, double) -> std::optional<double>
  {
    if (group == "Buttons" && control == "B")
      return 1.0;
    if (control == "A")
      return 0.0;
    return std::nullopt;
  };
  // The top bit is preset because GetState adds to the word and does not clear it. The pad still
  // holds A at 1.0 from the last case, so the override is what drops its bit: 0x8000 | 0x0200 =
  // 0x8200.
  u16 word = 0x8000;
  buttons.GetState(&word, masks, press_b);
  EXPECT_EQ(word, 0x8200) << "A released by the override, B pressed; other bits kept";
}

TEST(ButtonsTest, AToggleModifierFlipsOncePerPress)
{
  BindingFixture fixture({.inputs = {"T", "H"}});
  ControllerEmu::ModifySettingsButton modifiers("Modifiers");
  modifiers.AddInput("Toggle", true);
  modifiers.AddInput("Hold");
  modifiers.SetControlExpression(0, "T");
  modifiers.SetControlExpression(1, "H");
  auto env = fixture.Environment();
  modifiers.UpdateReferences(env);

  // Columns are toggle input, hold input and expected toggle flag. Steps 1 to 3 are one long press
  // and flip the flag on once, step 4 releases without effect, and step 5 is a new press that
  // flips it off.
  const double presses[][3] = {{1, 1, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}};
  for (const auto& [toggle, hold, expected] : presses)
  {
    fixture.Pad().Set("T", toggle);
    fixture.Pad().Set("H", hold);
    modifiers.GetState();
    EXPECT_EQ(modifiers.GetSettingsModifier()[0], expected != 0);
    EXPECT_EQ(modifiers.GetSettingsModifier()[1], hold != 0);
  }
}
