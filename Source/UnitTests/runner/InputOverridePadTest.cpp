#include <gtest/gtest.h>

#include "Core/HW/GCPad.h"
#include "InputCommon/GCPadStatus.h"
#include "runner/Automation/InputOverride.h"

namespace
{
using namespace corvane;

// The overrides reach the serial interface through the emulated pad.
TEST(InputOverridePadTest, OverridesDriveTheEmulatedPad)
{
  Pad::Initialize();
  constexpr int port = 3;
  InstallPadInputOverride(port);
  for (size_t index = 0; index < kFirstWiimoteControl; ++index)
    SetInputOverrideValue(port, index, 0.0);

  GCPadStatus status = Pad::GetStatus(port);
  EXPECT_EQ(status.button, 0);
  EXPECT_EQ(status.stick_x, GCPadStatus::kMainStickCenter);

  SetInputOverrideValue(port, 0, 1.0);   // A
  SetInputOverrideValue(port, 6, 1.0);   // D-pad up
  SetInputOverrideValue(port, 14, 1.0);  // main stick right
  SetInputOverrideValue(port, 15, -1.0); // main stick down
  SetInputOverrideValue(port, 12, 0.5);  // L analog
  status = Pad::GetStatus(port);
  EXPECT_EQ(status.button, 0x0100 | 0x0008);
  EXPECT_EQ(status.stick_x, 0xFF);
  EXPECT_EQ(status.stick_y, 0x01);
  EXPECT_EQ(status.trigger_left, 128);
  EXPECT_EQ(status.analog_a, 0xFF);
  // Other ports are untouched.
  EXPECT_EQ(Pad::GetStatus(2).button, 0);

  RemovePadInputOverride(port);
  EXPECT_EQ(Pad::GetStatus(port).button, 0);
  Pad::Shutdown();
}
} // namespace
