/*
 * Checks the override table by itself, passing ApplyInputOverride a control's name and the
 * player's value with no controller running. A returned number replaces the player's value, and
 * nullopt leaves it alone. Overrides outlive the test that set them, so each test works on a port
 * of its own.
 */
#include <optional>

#include <gtest/gtest.h>

#include "runner/Automation/InputOverride.h"

namespace
{
using namespace corvane;

TEST(InputOverrideTest, APlayerWhoMovesAControlTakesItBack)
{
  constexpr int port = 1;
  SetInputOverrideValue(port, 0, 1.0);
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Pad, port, "Buttons", "A", 0.0), 1.0);
  // The player presses A: the override lets go until it is set again.
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Pad, port, "Buttons", "A", 1.0), std::nullopt);
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Pad, port, "Buttons", "A", 1.0), std::nullopt);
  // Setting the control again takes it back from the player even though A is still held: the
  // result is the override's 0.0, not the player's 1.0.
  SetInputOverrideValue(port, 0, 0.0);
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Pad, port, "Buttons", "A", 1.0), 0.0);
}

TEST(InputOverrideTest, TablesKeepSameNamedControlsApart)
{
  constexpr int port = 2;
  SetInputOverrideValue(port, 4, 1.0);  // pad Z
  SetInputOverrideValue(port, 32, 0.0); // Nunchuk Z
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Pad, port, "Buttons", "Z", 0.0), 1.0);
  // An override of 0.0 is a real value, distinct from the nullopt that the Wiimote table gives for
  // its own, unset Z.
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Nunchuk, port, "Buttons", "Z", 0.0), 0.0);
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Wiimote, port, "Buttons", "Z", 0.0),
            std::nullopt);
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Pad, port, "Buttons", "Turbo", 0.0),
            std::nullopt);
  // Ports are separate rows.
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Pad, 3, "Buttons", "Z", 0.0), std::nullopt);
}

TEST(InputOverrideTest, RemovingAPortDeactivatesOnlyItsControllersControls)
{
  constexpr int port = 0;
  SetInputOverrideValue(port, 14, -1.0); // main stick X
  SetInputOverrideValue(port, 29, 0.5);  // IR X
  RemovePadInputOverride(port);
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Pad, port, "Main Stick", "X", 0.0),
            std::nullopt);
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Wiimote, port, "IR", "X", 0.0), 0.5);
  RemoveWiimoteInputOverride(port);
  EXPECT_EQ(ApplyInputOverride(InputOverrideTable::Wiimote, port, "IR", "X", 0.0), std::nullopt);
}
} // namespace
