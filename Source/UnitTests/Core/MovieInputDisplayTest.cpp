#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/MovieFile.h"
#include "Core/MovieInputDisplay.h"
#include "InputCommon/GCPadStatus.h"

using WiimoteEmu::InputSnapshot;

namespace
{
Movie::PadRecord Pad(u8 low, u8 high, u8 l = 0, u8 r = 0, u8 x = 128, u8 y = 128)
{
  return {low, high, l, r, x, y, 128, 128};
}

InputSnapshot Remote(u16 buttons, InputSnapshot::Acceleration acceleration = {})
{
  InputSnapshot state;
  state.buttons = buttons;
  state.acceleration = acceleration;
  return state;
}

InputSnapshot WithIR(InputSnapshot state, InputSnapshot::IRPoint first,
                     InputSnapshot::IRPoint rest = {})
{
  state.ir = {first, rest, rest, rest};
  return state;
}

InputSnapshot Accessory(InputSnapshot::Extension extension, std::array<u8, 6> data = {})
{
  InputSnapshot state;
  state.extension = extension;
  state.extension_data = data;
  return state;
}

// The texts of the display, each built from the state a device reported. The clock is formatted
// in the classic locale here: the test's environment names it.
TEST(MovieInputDisplay, EveryDeviceLineAndTheClockHaveTheirTexts)
{
  ASSERT_EQ(setenv("LC_ALL", "C", 1), 0);
  using Ext = InputSnapshot::Extension;
  constexpr u8 kConnected = Movie::PadRecord::kConnected;
  // Classic Controller bytes at rest: sticks centred (32, 32 and 16, 16), triggers released,
  // every button bit set (released).
  constexpr std::array<u8, 6> kClassicAtRest{0xA0, 0x20, 0x10, 0x00, 0xFF, 0xFF};
  const struct
  {
    std::string text;
    const char* expected;
  } cases[] = {
      // GameCube pads: the disc-change bit is not shown; the digital L shows the bare word
      // whatever the analog value.
      {Movie::PadDisplayText(Pad(0, kConnected | Movie::PadRecord::kDiscChange), 0), "P1:"},
      {Movie::PadDisplayText(Pad(0x02, kConnected | Movie::PadRecord::kReset), 1), "P2: A RESET"},
      {Movie::PadDisplayText(Pad(0, kConnected | Movie::PadRecord::kDigitalL, 100), 0), "P1: L"},
      {Movie::PadDisplayText(Pad(0, kConnected, 100, 1), 0), "P1: L:100 R:1"},
      {Movie::PadDisplayText(Pad(0, kConnected, 0, 0, 1, 254), 0), "P1: ANA:1,254"},
      {Movie::PadDisplayText(Pad(0xFF, 0x0F, 255, 255, 0, 0), 3), "P4: DISCONNECTED"},

      // Wii Remotes.
      {Movie::WiimoteDisplayText(Remote(0), 0), "R1:"},
      {Movie::WiimoteDisplayText(Remote(0x0060), 3), "R4:"},
      {Movie::WiimoteDisplayText(Remote(0x9F1F), 0), "R1: LEFT RIGHT DOWN UP A B + - 1 2 HOME"},
      {Movie::WiimoteDisplayText(Remote(0x0802, {513, 514, 700}), 1),
       "R2: RIGHT A ACC:513,514,700"},
      {Movie::WiimoteDisplayText(WithIR(Remote(0), {100, 200, 3}), 0), "R1: IR:100,200,_,_,_"},
      {Movie::WiimoteDisplayText(WithIR(Remote(0), {100, 200, 3}, {1023, 1023, 15}), 0),
       "R1: IR:100,200,1023,1023,1023,1023,1023,1023"},
      {Movie::WiimoteDisplayText(WithIR(Remote(0), {5, 6, 0xFF}), 0), "R1: IR:_,_,_,_"},

      // Nunchuk: C and Z pressed while their bits are 0; 10-bit accelerations.
      {Movie::WiimoteDisplayText(Accessory(Ext::Nunchuk, {128, 128, 128, 128, 128, 0x03}), 0),
       "R1: N-ACC:512,512,512"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Nunchuk, {128, 255, 1, 2, 3, 0xFC}), 0),
       "R1: C Z N-ACC:7,11,15 ANA:UP"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Nunchuk, {30, 0, 0, 0, 0, 0x01}), 0),
       "R1: C N-ACC:0,0,0 ANA:30,0"},

      // Classic Controller: 6-bit left stick, 5-bit right stick and triggers.
      {Movie::WiimoteDisplayText(Accessory(Ext::Classic, kClassicAtRest), 0), "R1:"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Classic, {0xBF, 0x00, 0x70, 0xEA, 0xFB, 0xED}), 0),
       "R1: LEFT A + L R:10 ANA:RIGHT,DOWN"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Classic, {0xA0, 0xA0, 0x05, 0x00, 0xFF, 0xFF}), 0),
       "R1: R-ANA:20,5"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Classic, {0x20, 0x20, 0xAF, 0x80, 0x00, 0x00}), 0),
       "R1: LEFT RIGHT DOWN UP A B X Y ZL ZR + - HOME L:12 R-ANA:1,15"},

      // The other accessories by name.
      {Movie::WiimoteDisplayText(Accessory(Ext::Guitar), 0), "R1: Guitar"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Drums), 0), "R1: Drums"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Turntable), 0), "R1: Turntable"},
      {Movie::WiimoteDisplayText(Accessory(Ext::UDraw), 0), "R1: UDraw"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Drawsome), 0), "R1: Drawsome"},
      {Movie::WiimoteDisplayText(Accessory(Ext::TaTaCon), 0), "R1: TaTaCon"},
      {Movie::WiimoteDisplayText(Accessory(Ext::Shinkansen), 0), "R1: Shinkansen"},

      // The clock, in UTC, past the 32-bit signed range too.
      {Movie::ClockDisplayText(0), "Date/Time: Thu Jan  1 00:00:00 1970"},
      {Movie::ClockDisplayText(4294967295u), "Date/Time: Sun Feb  7 06:28:15 2106"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, c.expected);
}
} // namespace
