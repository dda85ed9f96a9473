/*
 * Steps an emulated cursor through relative input on a clock the test owns, so elapsed time
 * depends on the now variable alone. The same cursor moves, stops at the edge, recentres and hides
 * in that order, each stage starting from the state the last one left.
 */
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "InputCommon/ControllerInterface/InputClock.h"
#include "InputCommon/EmulatedControllers/Cursor.h"
#include "TestSupport/Input/BindingFixture.h"

using namespace std::chrono_literals;

TEST(CursorTest, RelativeInputMovesRecentresAndAutoHides)
{
  ciface::InputClock::time_point now{std::chrono::seconds(10)};
  const ciface::ScopedInputClock clock(&now);
  BindingFixture fixture({.inputs = {"Right", "Recenter"}});
  ControllerEmu::Cursor cursor("IR");
  Common::IniFile::Section section("Pad1");
  section.Set("IR/Right", "Right");
  section.Set("IR/Recenter", "Recenter");
  section.Set("IR/Relative Input", "True");
  section.Set("IR/Auto-Hide", "True");
  cursor.LoadConfig(section, "");
  auto env = fixture.Environment();
  cursor.UpdateReferences(env);

  fixture.Pad().Set("Right", 1.0);
  double x = 0;
  for (int i = 0; i < 50; ++i)
  {
    now += 10ms;
    x = cursor.GetState(true).x;
  }
  EXPECT_NEAR(x, 1.0, 1e-9) << "500 ms at full right";
  now += 10ms;
  EXPECT_EQ(cursor.GetState(true).x, 1.0) << "x stops at 1";

  fixture.Pad().Set("Right", 0.0);
  fixture.Pad().Set("Recenter", 1.0);
  now += 10ms;
  EXPECT_EQ(cursor.GetState(true).x, 0.0);
  fixture.Pad().Set("Recenter", 0.0);

  bool visible = true;
  // The recentring call above restarts the countdown: 249 steps of 10 ms make 2490 ms, still
  // visible, and the step after the loop reaches 2500 ms and hides the cursor.
  for (int i = 0; i < 249; ++i)
  {
    now += 10ms;
    visible = ControllerEmu::Cursor::IsVisible(cursor.GetState(true));
  }
  EXPECT_TRUE(visible) << "2500 ms counted down to the last millisecond";
  now += 10ms;
  EXPECT_FALSE(ControllerEmu::Cursor::IsVisible(cursor.GetState(true)));
}
