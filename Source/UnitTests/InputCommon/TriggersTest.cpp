/*
 * Feeds scripted pad inputs through trigger and slider groups and checks the dead zone, the press
 * threshold and the cap at 1. Settings come from an ini section, then expressions are set, and
 * UpdateReferences binds them before GetState is read.
 */
#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "InputCommon/EmulatedControllers/MixedTriggers.h"
#include "InputCommon/EmulatedControllers/Slider.h"
#include "InputCommon/EmulatedControllers/Triggers.h"
#include "TestSupport/Input/BindingFixture.h"

namespace
{
// The section holds this one key and no expressions, so callers set theirs after the load and then
// update the references.
void LoadKey(ControllerEmu::ControlGroup& group, const char* key, const char* value)
{
  Common::IniFile::Section section("Pad1");
  section.Set(key, value);
  group.LoadConfig(section, "");
}
} // namespace

TEST(TriggersTest, MixedTriggersPressAtTheThreshold)
{
  BindingFixture fixture({.inputs = {"L"}});
  ControllerEmu::MixedTriggers triggers("Triggers");
  // Control 0 gives the button bit and control 1 the analog value; binding both to L lets one
  // input drive the two.
  triggers.AddInput(ControllerEmu::Translate, "L");
  triggers.AddInput(ControllerEmu::Translate, "L-Analog");
  const auto bind = [&]
  {
    triggers.SetControlExpression(0, "L");
    triggers.SetControlExpression(1, "L");
    auto env = fixture.Environment();
    triggers.UpdateReferences(env);
  };
  bind();
  const u16 masks[] = {0x0040};

  // Columns are input, expected analog value and expected bit. The threshold is inclusive: 0.9
  // presses and lifts the analog value to 1, while 0.85 passes through unchanged.
  const double cases[][3] = {{0.95, 1.0, 0x40}, {0.85, 0.85, 0}, {0.9, 1.0, 0x40}};
  for (const auto& [input, analog, bit] : cases)
  {
    fixture.Pad().Set("L", input);
    u16 word = 0;
    double value = -1;
    triggers.GetState(&word, masks, &value);
    EXPECT_EQ(word, bit) << input;
    EXPECT_DOUBLE_EQ(value, analog) << input;
  }

  LoadKey(triggers, "Triggers/Dead Zone", "10");
  bind();
  // The dead zone is applied before the threshold: (0.9 - 0.1) / (1 - 0.1) = 0.889, which is below
  // 0.9.
  fixture.Pad().Set("L", 0.9);
  u16 word = 0;
  double value = -1;
  triggers.GetState(&word, masks, &value);
  EXPECT_EQ(word, 0) << "0.9 becomes 0.889 with a 10% dead zone";
  EXPECT_NEAR(value, 0.8889, 1e-4);
}

TEST(TriggersTest, TriggersAndSlidersApplyTheirDeadZone)
{
  BindingFixture fixture({.inputs = {"R", "Left", "Right"}});
  ControllerEmu::Triggers triggers("Triggers");
  triggers.AddInput(ControllerEmu::Translate, "R");
  LoadKey(triggers, "Triggers/Dead Zone", "50");
  // Doubling puts 0.25 exactly on the 50% dead zone, which still reads 0, and takes 1.0 to 2 to
  // reach the cap.
  triggers.SetControlExpression(0, "R * 2");
  ControllerEmu::Slider slider("Slider");
  slider.SetControlExpression(0, "Left");
  slider.SetControlExpression(1, "Right");
  auto env = fixture.Environment();
  triggers.UpdateReferences(env);
  slider.UpdateReferences(env);

  fixture.Pad().Set("R", 0.25);
  EXPECT_DOUBLE_EQ(triggers.GetState()[0], 0.0);
  fixture.Pad().Set("R", 0.5);
  EXPECT_DOUBLE_EQ(triggers.GetState()[0], 1.0);
  fixture.Pad().Set("R", 1.0);
  EXPECT_DOUBLE_EQ(triggers.GetState()[0], 1.0) << "capped at 1";

  fixture.Pad().Set("Left", 0.75);
  EXPECT_DOUBLE_EQ(slider.GetState(), -0.75);

  // At 100% the rescaling divisor 1 - 1 is zero.
  LoadKey(triggers, "Triggers/Dead Zone", "100");
  triggers.SetControlExpression(0, "R");
  triggers.UpdateReferences(env);
  fixture.Pad().Set("R", 0.5);
  EXPECT_EQ(triggers.GetState()[0], 0.0) << "a full dead zone reads nothing, not NaN";
}
