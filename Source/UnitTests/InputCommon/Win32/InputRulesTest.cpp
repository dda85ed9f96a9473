// The Windows back-ends' own rules, on values a device would report.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputCommon/ControllerInterface/DInput/DInput.h"
#include "InputCommon/ControllerInterface/DInput/DInputJoystick.h"
#include "InputCommon/ControllerInterface/DInput/DInputKeyboardMouse.h"
#include "InputCommon/ControllerInterface/WGInput/WGInput.h"
#include "InputCommon/ControllerInterface/XInput/XInput.h"

using ciface::DInput::Joystick;
using ciface::DInput::KeyboardMouse;

// Checks small conversion rules of the DirectInput, XInput and Windows.Gaming.Input back-ends by
// calling them directly with fixed values, without initialising the controller interface. The
// tests share no state and can run in any order. They concentrate on the edges, such as centred
// hats, uneven axis ranges, incomplete id strings, zero sizes, unknown labels and missing battery
// figures.
TEST(DInputRulesTest, HatDirectionsFollowThePovAngle)
{
  struct Case
  {
    DWORD pov;
    const char* pressed; // of N, E, S, W
  };
  // Angles are hundredths of a degree clockwise from north, so 4500 is north-east and presses two
  // directions. The last two values are centred hats.
  const Case cases[] = {
      {0, "N"},     {4500, "NE"},  {9000, "E"},      {13500, "ES"},    {18000, "S"},
      {27000, "W"}, {31500, "NW"}, {0xFFFFFFFF, ""}, {0x0000FFFF, ""},
  };
  for (const Case& c : cases)
  {
    std::string pressed;
    for (u8 direction = 0; direction < 4; ++direction)
    {
      // Letters are added in N, E, S, W order, which is why 13500 is expected as ES and not SE.
      if (Joystick::Hat::StateOf(c.pov, direction) == 1.0)
        pressed += "NESW"[direction];
    }
    EXPECT_EQ(pressed, c.pressed) << "POV " << c.pov;
  }
}

TEST(DInputRulesTest, AxisNamesAndHalves)
{
  const LONG value = -32768;
  // A range of -32768..32767 has base 0.
  const Joystick::Axis low(0, value, 0, -32768);
  const Joystick::Axis high(0, value, 0, 32767);
  EXPECT_EQ(low.GetName(), "Axis X-");
  EXPECT_EQ(high.GetName(), "Axis X+");
  // The state is the value over the signed range: -32768 / -32768 is 1, while the upper half gets
  // -32768 / 32767, about -1.00003, and is not clamped.
  EXPECT_DOUBLE_EQ(low.GetState(), 1.0);
  EXPECT_NEAR(high.GetState(), -1.00003, 1e-5);
  EXPECT_EQ(Joystick::Axis(5, value, 0, 1).GetName(), "Axis Zr+");
  EXPECT_EQ(Joystick::Axis(3, value, 0, -1).GetName(), "Axis Xr-");
  // Sliders are numbered after the six axes, so index 7 is slider 1.
  EXPECT_EQ(Joystick::Axis(7, value, 0, -1).GetName(), "Slider 1-");
  const DWORD hat = 0;
  EXPECT_EQ(Joystick::Hat(2, hat, 3).GetName(), "Hat 2 W");
}

TEST(DInputRulesTest, XInputProductsAreRecognisedByTheirHardwareIds)
{
  // Lists of wide strings, each list ended by an empty one.
  struct Case
  {
    // Built with an explicit length, because the first null between the strings would otherwise
    // end the copy.
    std::wstring ids;
    // Product id in the high word and vendor id in the low one, as in 0x028E045E; 0 means no
    // XInput device.
    u32 expected;
  };
  const std::vector<Case> cases = {
      {std::wstring(L"HID\\VID_045E&PID_028E&IG_00\0HID\\VID_045E&PID_028E\0\0", 50),
       (0x028Eu << 16) | 0x045E},
      // Without IG_ the device is no XInput controller.
      {std::wstring(L"HID\\VID_054C&PID_05C4\0\0", 24), 0},
      // An IG_ string without its numbers does not end the walk.
      {std::wstring(L"HID\\IG_00\0HID\\VID_1234&PID_ABCD&IG_01\0\0", 40), (0xABCDu << 16) | 0x1234},
      {std::wstring(L"\0\0", 2), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ciface::DInput::ParseXInputVidPid(c.ids.c_str()), c.expected);
}

TEST(DInputRulesTest, CursorAndMouseSmoothing)
{
  EXPECT_DOUBLE_EQ(KeyboardMouse::CursorCoordinate(0, 640, 1.0), -1.0);
  EXPECT_DOUBLE_EQ(KeyboardMouse::CursorCoordinate(320, 640, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(KeyboardMouse::CursorCoordinate(0, 480, 2.0), -2.0);
  // A client area of width 0 counts as 1.
  EXPECT_DOUBLE_EQ(KeyboardMouse::CursorCoordinate(0, 0, 1.0), -1.0);
  LONG x = 0;
  std::vector<LONG> seen;
  // Each step halves the sum of the old value and the new motion: (0 + 16) / 2 = 8, (8 + 16) / 2 =
  // 12, (12 + 16) / 2 = 14.
  for (int i = 0; i < 3; ++i)
    seen.push_back(x = KeyboardMouse::SmoothAxis(x, 16));
  EXPECT_EQ(seen, (std::vector<LONG>{8, 12, 14}));
  // -3 / 2 truncates toward zero, where a right shift would give -2.
  EXPECT_EQ(KeyboardMouse::SmoothAxis(0, -3), -1);
}

TEST(XInputRulesTest, NamesAndBatteryLevels)
{
  using ciface::XInput::Device;
  EXPECT_STREQ(Device::SubtypeName(1), "Gamepad");
  EXPECT_STREQ(Device::SubtypeName(2), "Wheel");
  EXPECT_STREQ(Device::SubtypeName(7), "Device");
  EXPECT_STREQ(Device::SubtypeName(8), "Drum Kit");
  EXPECT_STREQ(Device::SubtypeName(200), "Device");
  EXPECT_DOUBLE_EQ(Device::BatteryLevel({BATTERY_TYPE_WIRED, 0}), 100);
  // The type decides before the level: a disconnected or unknown battery reads 0 even at level 3,
  // and a wired one 100 at level 0.
  EXPECT_DOUBLE_EQ(Device::BatteryLevel({BATTERY_TYPE_DISCONNECTED, 3}), 0);
  EXPECT_DOUBLE_EQ(Device::BatteryLevel({BATTERY_TYPE_UNKNOWN, 3}), 0);
  // Level 2 of a highest 3 is 66.67 percent.
  EXPECT_NEAR(Device::BatteryLevel({BATTERY_TYPE_NIMH, 2}), 66.67, 0.01);
}

TEST(WGInputRulesTest, LabelsSwitchesBatteryAndNames)
{
  using namespace ciface::WGInput;
  EXPECT_EQ(ButtonName(9, 0), "Button A");
  EXPECT_EQ(ButtonName(0, 3), "Button 3");
  EXPECT_EQ(ButtonName(68, 1), "Suspension");
  // 69 and -1 lie outside the known labels, so the index names the button, as it does for label 0.
  EXPECT_EQ(ButtonName(69, 2), "Button 2");
  EXPECT_EQ(ButtonName(-1, 4), "Button 4");

  // UpLeft presses N and W; Center nothing.
  const int N = 1, E = 3, S = 5, W = 7;
  // Positions run clockwise from 1 at north to 8 at north-west, so N has to match across the wrap
  // from 8 to 1.
  EXPECT_EQ(SwitchDirectionState(8, N), 1.0);
  EXPECT_EQ(SwitchDirectionState(8, W), 1.0);
  EXPECT_EQ(SwitchDirectionState(8, E), 0.0);
  EXPECT_EQ(SwitchDirectionState(2, E), 1.0);
  EXPECT_EQ(SwitchDirectionState(5, S), 1.0);
  EXPECT_EQ(SwitchDirectionState(0, N), 0.0);

  EXPECT_EQ(BatteryLevel(WinRT::BatteryStatus_Discharging, 3000, 4000), 75.0);
  EXPECT_EQ(BatteryLevel(WinRT::BatteryStatus_Charging, std::nullopt, std::nullopt), 100.0);
  EXPECT_EQ(BatteryLevel(WinRT::BatteryStatus_NotPresent, std::nullopt, std::nullopt), 0.0);
  // No value, rather than 0, when a discharging battery does not report what remains.
  EXPECT_EQ(BatteryLevel(WinRT::BatteryStatus_Discharging, std::nullopt, 4000), std::nullopt);
  // No division by a full capacity of 0.
  EXPECT_EQ(BatteryLevel(WinRT::BatteryStatus_Discharging, 10, 0), 0.0);

  // Whitespace alone counts as no name; the ids then appear as four lower-case hex digits each.
  EXPECT_EQ(DeviceName(" \t\r\n", 0x045E, 0x0B12), "Device_045e:0b12");
  EXPECT_EQ(DeviceName("  Pad  ", 1, 2), "Pad");
}
