// The instruments, the tablets, the taiko drum and the train controller as the console sees them:
// each with its table of control states and the bytes they must give, its identifier and
// calibration, its key variant, whether the input override reaches it, and its handshake
// through a remote.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/Extension.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "InputCommon/EmulatedControllers/Attachments.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "TestSupport/HW/TestKeyTables.h"
#include "TestSupport/Input/BindingFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using WiimoteEmu::EncryptedExtension;
using WiimoteEmu::InputSnapshot;
using Bytes = std::vector<u8>;

// The 7-bit bus address, which the tests hand straight to BusRead and BusWrite. The remote's
// memory reports carry it shifted up by one, 0x52 << 1 = 0xA4, so Remote shifts it before sending.
constexpr u8 kSlave = 0x52;
// Left out of a comparison.
constexpr int kAny = -1;

// A control bound to a constant, or to the test pad's inputs "On" (1) and "Off" (0).
struct Binding
{
  const char* group;
  const char* control;
  const char* expression;
};

// One state of the controls and what it must produce. The data entries are int rather than u8 so
// that kAny (-1) stays distinct from a real 0xFF. The registers have no such wildcard: they are
// narrowed to u8 before the comparison, so a kAny there would simply demand 0xFF. Where an
// accessory rearranges its bytes the two lists differ: the taiko drum's centre left is data byte 0
// = 0x40, but register 5 = 0xBF, its complement.
struct FormatCase
{
  const char* what;
  // Applied after every input control has been cleared, so an empty list means nothing is bound at
  // all, not that the previous case's bindings stay.
  std::vector<Binding> bindings;
  // The snapshot's data bytes, kAny where the format leaves a byte unused.
  std::array<int, 6> data;
  // Registers 0x00 on after the update, where the accessory has an update of its own; empty
  // where the registers take the data bytes as they are.
  std::vector<int> registers{};
};

// One row per accessory; every AttachmentFormatTest test runs once for each row, so a new
// accessory is covered by adding a row to Attachments().
struct AttachmentCase
{
  // Compared with GetName() and also used by CaseName as the test's suffix, so it has to be unique
  // among the rows and made of letters, digits and underscores, as GoogleTest demands.
  const char* name;
  const char* display_name;
  // Used in two ways: the snapshot must carry it, and Remote::Select takes it as the index into
  // the remote's list of attachments. The enumeration and that list therefore have to keep the
  // same order.
  InputSnapshot::Extension number;
  // Gives a new object on each call. The fixture takes one, and the savestate test takes a second
  // to load into.
  std::function<std::unique_ptr<EncryptedExtension>()> make;
  // Six bytes at 0xFA to 0xFF, the very end of the register bank.
  Bytes identifier;
  // At 0x20; 16 zeros where the accessory has none.
  Bytes calibration;
  // Handed to MakeExtensionKeyGenerator by the tests that decipher reads. A row with the wrong
  // number derives another key, and its identifier does not decipher to the expected bytes.
  int key_variant;
  // False does not skip the override test. It turns the expectation round: the data bytes must
  // then stay exactly as they were without the override.
  bool reads_override;
  // Registers 0x00 on after an update with another accessory's snapshot.
  Bytes foreign_registers;
  // Its own update does not take the data bytes as they are: the cases give the registers, or
  // (the drum kit) a test of its own does.
  bool own_update;
  // Must not be empty, because the savestate test takes the last entry. That entry should bind
  // something, so that the saved state differs from a freshly reset one.
  std::vector<FormatCase> formats;
};

// The case by its name in test output.
void PrintTo(const AttachmentCase& c, std::ostream* os)
{
  *os << c.name;
}

// Wraps construction in a callable so that the table can hold different types in one field. T
// needs a default constructor and must derive from EncryptedExtension, since the unique_ptr<T> is
// converted on return.
template <typename T> std::function<std::unique_ptr<EncryptedExtension>()> Make()
{
  return [] { return std::make_unique<T>(); };
}

// The parentheses matter in these constants: they give a count and a fill value, 16 bytes of 0x00
// here, whereas braces would make a vector of the two bytes 16 and 0.
const Bytes kNoCalibration(16, 0x00);
const Bytes kBlankCalibration(16, 0xFF);
const Bytes kZeros(6, 0x00);

// Buttons word w reported complemented, low byte first.
constexpr int Low(u16 w)
{
  // The complement is computed as an int, and the cast keeps the low eight bits. Buttons are
  // active low, so a pressed one is a cleared bit: for 0x1000, Low gives 0xFF and High gives 0xEF;
  // for 0x0040 they give 0xBF and 0xFF.
  return static_cast<u8>(~w);
}
constexpr int High(u16 w)
{
  return static_cast<u8>(~w >> 8);
}

// Built on the first call and shared from then on. The order of the rows has a meaning in one
// place: the remote test swaps each accessory for the one in the following row, and the last for
// the first.
const std::vector<AttachmentCase>& Attachments()
{
  // The turntable scatters its right table over three bytes: bits 4-3 go to the top of byte 0,
  // bits 2-1 to the top of byte 1, bit 0 to bit 7 of byte 2 and the sign to bit 0 of byte 2.
  // Forward, 31 = 011111, turns 20 20 50 into E0 E0 D0; back, -31 = 100001, sets only 0x81 in byte
  // 2, giving D1. The uDraw tablet shares byte 2 between its axes: X = 0x3EB and Y = 0x305 give EB
  // 05 33, with Y's high digit in the upper half.
  static const std::vector<AttachmentCase> cases{
      {"Guitar",
       "Guitar",
       InputSnapshot::Extension::Guitar,
       Make<WiimoteEmu::Guitar>(),
       {0x00, 0x00, 0xA4, 0x20, 0x01, 0x03},
       kNoCalibration,
       1,
       true,
       kZeros,
       false,
       {
           {"at rest, the touch bar unbound", {}, {0x20, 0x20, 0x0F, 0x00, 0xFF, 0xFF}},
           {"stick right", {{"Stick", "Right", "1"}}, {0x3F, 0x20, 0x0F, 0x00, 0xFF, 0xFF}},
           {"stick left", {{"Stick", "Left", "1"}}, {0x00, 0x20, 0x0F, 0x00, 0xFF, 0xFF}},
           {"stick up", {{"Stick", "Up", "1"}}, {0x20, 0x3F, 0x0F, 0x00, 0xFF, 0xFF}},
           {"stick down", {{"Stick", "Down", "1"}}, {0x20, 0x00, 0x0F, 0x00, 0xFF, 0xFF}},
           {"whammy full", {{"Whammy", "Bar", "1"}}, {0x20, 0x20, 0x0F, 0x1F, 0xFF, 0xFF}},
           {"whammy half", {{"Whammy", "Bar", "0.5"}}, {0x20, 0x20, 0x0F, 0x10, 0xFF, 0xFF}},
           {"touch bar bound, untouched",
            {{"Slider Bar", "Left", "`Off`"}, {"Slider Bar", "Right", "`Off`"}},
            {0x20, 0x20, 0x0F, 0x00, 0xFF, 0xFF}},
           {"touch bar far left",
            {{"Slider Bar", "Left", "`On`"}, {"Slider Bar", "Right", "`Off`"}},
            {0x20, 0x20, 0x04, 0x00, 0xFF, 0xFF}},
           {"touch bar at 0.3",
            {{"Slider Bar", "Left", "`Off`"}, {"Slider Bar", "Right", "`On` * 0.3"}},
            {0x20, 0x20, 0x17, 0x00, 0xFF, 0xFF}},
           {"touch bar far right",
            {{"Slider Bar", "Left", "`Off`"}, {"Slider Bar", "Right", "`On`"}},
            {0x20, 0x20, 0x1F, 0x00, 0xFF, 0xFF}},
           {"touch bar with one end bound",
            {{"Slider Bar", "Right", "`On`"}},
            {0x20, 0x20, 0x0F, 0x00, 0xFF, 0xFF}},
           {"green",
            {{"Frets", "Green", "1"}},
            {0x20, 0x20, 0x0F, 0x00, Low(0x1000), High(0x1000)}},
           {"red", {{"Frets", "Red", "1"}}, {0x20, 0x20, 0x0F, 0x00, Low(0x4000), High(0x4000)}},
           {"yellow",
            {{"Frets", "Yellow", "1"}},
            {0x20, 0x20, 0x0F, 0x00, Low(0x0800), High(0x0800)}},
           {"blue", {{"Frets", "Blue", "1"}}, {0x20, 0x20, 0x0F, 0x00, Low(0x2000), High(0x2000)}},
           {"orange",
            {{"Frets", "Orange", "1"}},
            {0x20, 0x20, 0x0F, 0x00, Low(0x8000), High(0x8000)}},
           {"strum up",
            {{"Strum", "Up", "1"}},
            {0x20, 0x20, 0x0F, 0x00, Low(0x0100), High(0x0100)}},
           {"strum down",
            {{"Strum", "Down", "1"}},
            {0x20, 0x20, 0x0F, 0x00, Low(0x0040), High(0x0040)}},
           {"minus", {{"Buttons", "-", "1"}}, {0x20, 0x20, 0x0F, 0x00, Low(0x0010), High(0x0010)}},
           {"plus", {{"Buttons", "+", "1"}}, {0x20, 0x20, 0x0F, 0x00, Low(0x0004), High(0x0004)}},
       }},
      {"Drums",
       "Drum Kit",
       InputSnapshot::Extension::Drums,
       Make<WiimoteEmu::Drums>(),
       {0x01, 0x00, 0xA4, 0x20, 0x01, 0x03},
       kBlankCalibration,
       1,
       true,
       // Stick centred, no hit, the softest hit.
       {0xE0, 0xE0, 0xF6, 0xFF, 0xFF, 0xFF},
       true,
       {
           // Softness 127 - lround(50 * 127 / 100) = 63.
           {"at rest", {}, {0x20, 0x20, 0x00, 0x00, 0x3F, kAny}},
           {"stick right and up",
            {{"Stick", "Right", "1"}, {"Stick", "Up", "1"}},
            {0x3F, 0x3F, 0x00, 0x00, 0x3F, kAny}},
           {"stick left and down",
            {{"Stick", "Left", "1"}, {"Stick", "Down", "1"}},
            {0x00, 0x00, 0x00, 0x00, 0x3F, kAny}},
           {"minus", {{"Buttons", "-", "1"}}, {0x20, 0x20, 0x10, 0x00, 0x3F, kAny}},
           {"plus", {{"Buttons", "+", "1"}}, {0x20, 0x20, 0x04, 0x00, 0x3F, kAny}},
           {"red", {{"Pads", "Red", "1"}}, {0x20, 0x20, 0x00, 0x40, 0x3F, kAny}},
           {"yellow", {{"Pads", "Yellow", "1"}}, {0x20, 0x20, 0x00, 0x20, 0x3F, kAny}},
           {"blue", {{"Pads", "Blue", "1"}}, {0x20, 0x20, 0x00, 0x08, 0x3F, kAny}},
           {"orange", {{"Pads", "Orange", "1"}}, {0x20, 0x20, 0x00, 0x80, 0x3F, kAny}},
           {"green", {{"Pads", "Green", "1"}}, {0x20, 0x20, 0x00, 0x10, 0x3F, kAny}},
           {"bass", {{"Pads", "Bass", "1"}}, {0x20, 0x20, 0x00, 0x04, 0x3F, kAny}},
       }},
      {"Turntable",
       "DJ Turntable",
       InputSnapshot::Extension::Turntable,
       Make<WiimoteEmu::Turntable>(),
       {0x03, 0x00, 0xA4, 0x20, 0x01, 0x03},
       kNoCalibration,
       1,
       true,
       kZeros,
       false,
       {
           // SX = SY = 32, LT = RT = 0, EF = 16, CF = 8, buttons word 0xBC36.
           {"at rest", {}, {0x20, 0x20, 0x50, 0x00, 0x36, 0xBC}},
           {"stick right", {{"Stick", "Right", "1"}}, {0x3F, 0x20, 0x50, 0x00, 0x36, 0xBC}},
           {"stick down", {{"Stick", "Down", "1"}}, {0x20, 0x00, 0x50, 0x00, 0x36, 0xBC}},
           // LT = 31 = 011111; LT = -31 = 100001, its sign in bit 0 of the buttons word.
           {"left table forward",
            {{"Table Left", "Right", "1"}},
            {0x20, 0x20, 0x50, 0x1F, 0x36, 0xBC}},
           {"left table back", {{"Table Left", "Left", "1"}}, {0x20, 0x20, 0x50, 0x01, 0x37, 0xBC}},
           {"right table forward",
            {{"Table Right", "Right", "1"}},
            {0xE0, 0xE0, 0xD0, 0x00, 0x36, 0xBC}},
           {"right table back",
            {{"Table Right", "Left", "1"}},
            {0x20, 0x20, 0xD1, 0x00, 0x36, 0xBC}},
           // EF = 31 and 0; CF = 15 and 0.
           {"effect dial up", {{"Effect", "Right", "1"}}, {0x20, 0x20, 0x70, 0xE0, 0x36, 0xBC}},
           {"effect dial down", {{"Effect", "Left", "1"}}, {0x20, 0x20, 0x10, 0x00, 0x36, 0xBC}},
           {"cross-fader right",
            {{"Crossfade", "Right", "1"}},
            {0x20, 0x20, 0x5E, 0x00, 0x36, 0xBC}},
           {"cross-fader left", {{"Crossfade", "Left", "1"}}, {0x20, 0x20, 0x40, 0x00, 0x36, 0xBC}},
           {"green left", {{"Buttons", "Green Left", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x36, 0xB4}},
           {"red left", {{"Buttons", "Red Left", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x16, 0xBC}},
           {"blue left", {{"Buttons", "Blue Left", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x36, 0x3C}},
           {"green right", {{"Buttons", "Green Right", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x36, 0x9C}},
           {"red right", {{"Buttons", "Red Right", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x34, 0xBC}},
           {"blue right", {{"Buttons", "Blue Right", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x36, 0xB8}},
           {"minus", {{"Buttons", "-", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x26, 0xBC}},
           {"plus", {{"Buttons", "+", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x32, 0xBC}},
           {"euphoria", {{"Buttons", "Euphoria", "1"}}, {0x20, 0x20, 0x50, 0x00, 0x36, 0xAC}},
       }},
      {"uDraw",
       "uDraw GameTablet",
       InputSnapshot::Extension::UDraw,
       Make<WiimoteEmu::UDraw>(),
       {0xFF, 0x00, 0xA4, 0x20, 0x01, 0x12},
       kBlankCalibration,
       2,
       false,
       kZeros,
       false,
       {
           // X = 1003 = 0x3EB, Y = 773 = 0x305.
           {"stylus centred", {}, {0xEB, 0x05, 0x33, 0x00, 0xFF, 0xFB}},
           {"stylus lifted", {{"Touch", "Lift", "1"}}, {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFB}},
           // X = 1920 = 0x780, 86 = 0x056; Y = 1445 = 0x5A5, 101 = 0x065. The stick's other axis
           // comes out a rounding error off 0, which truncation may take one below the centre.
           {"stylus right", {{"Stylus", "Right", "1"}}, {0x80, kAny, 0x37, 0x00, 0xFF, 0xFB}},
           {"stylus left", {{"Stylus", "Left", "1"}}, {0x56, kAny, 0x30, 0x00, 0xFF, 0xFB}},
           {"stylus up", {{"Stylus", "Up", "1"}}, {kAny, 0xA5, 0x53, 0x00, 0xFF, 0xFB}},
           {"stylus down", {{"Stylus", "Down", "1"}}, {kAny, 0x65, 0x03, 0x00, 0xFF, 0xFB}},
           {"full pressure", {{"Touch", "Pressure", "1"}}, {0xEB, 0x05, 0x33, 0xFF, 0xFF, 0xFB}},
           {"half pressure", {{"Touch", "Pressure", "0.5"}}, {0xEB, 0x05, 0x33, 0x7F, 0xFF, 0xFB}},
           {"rocker up", {{"Buttons", "Rocker Up", "1"}}, {0xEB, 0x05, 0x33, 0x00, 0xFF, 0xFA}},
           {"rocker down", {{"Buttons", "Rocker Down", "1"}}, {0xEB, 0x05, 0x33, 0x00, 0xFF, 0xF9}},
       }},
      {"Drawsome",
       "Drawsome Tablet",
       InputSnapshot::Extension::Drawsome,
       Make<WiimoteEmu::Drawsome>(),
       {0xFF, 0x00, 0xA4, 0x20, 0x00, 0x13},
       kBlankCalibration,
       2,
       true,
       kZeros,
       false,
       {
           // X = 5120 = 0x1400, Y = 2944 = 0x0B80.
           {"stylus centred", {}, {0x00, 0x14, 0x80, 0x0B, 0x00, 0x40}},
           {"stylus lifted", {{"Touch", "Lift", "1"}}, {0x00, 0x14, 0x80, 0x0B, 0x00, 0xC0}},
           // P = 2047 = 0x7FF.
           {"full pressure", {{"Touch", "Pressure", "1"}}, {0x00, 0x14, 0x80, 0x0B, 0xFF, 0x47}},
           // X = 10239 = 0x27FF and 0.
           {"stylus right", {{"Stylus", "Right", "1"}}, {0xFF, 0x27, 0x80, 0x0B, 0x00, 0x40}},
           {"stylus left", {{"Stylus", "Left", "1"}}, {0x00, 0x00, 0x80, 0x0B, 0x00, 0x40}},
           // The tablet's y runs down: up is 0, down 5887 = 0x16FF.
           {"stylus up", {{"Stylus", "Up", "1"}}, {0x00, 0x14, 0x00, 0x00, 0x00, 0x40}},
           {"stylus down", {{"Stylus", "Down", "1"}}, {0x00, 0x14, 0xFF, 0x16, 0x00, 0x40}},
       }},
      {"TaTaCon",
       "Taiko Drum",
       InputSnapshot::Extension::TaTaCon,
       Make<WiimoteEmu::TaTaCon>(),
       {0x00, 0x00, 0xA4, 0x20, 0x01, 0x11},
       kBlankCalibration,
       2,
       true,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},
       true,
       {
           {"nothing hit", {}, {0x00, kAny, kAny, kAny, kAny, kAny}, {0, 0, 0, 0, 0, 0xFF}},
           {"centre left",
            {{"Center", "Left", "1"}},
            {0x40, kAny, kAny, kAny, kAny, kAny},
            {0, 0, 0, 0, 0, 0xBF}},
           {"centre right",
            {{"Center", "Right", "1"}},
            {0x10, kAny, kAny, kAny, kAny, kAny},
            {0, 0, 0, 0, 0, 0xEF}},
           {"rim left",
            {{"Rim", "Left", "1"}},
            {0x20, kAny, kAny, kAny, kAny, kAny},
            {0, 0, 0, 0, 0, 0xDF}},
           {"rim right",
            {{"Rim", "Right", "1"}},
            {0x08, kAny, kAny, kAny, kAny, kAny},
            {0, 0, 0, 0, 0, 0xF7}},
           {"centre and rim together",
            {{"Center", "Left", "1"}, {"Rim", "Right", "1"}},
            {0x48, kAny, kAny, kAny, kAny, kAny},
            {0, 0, 0, 0, 0, 0xB7}},
       }},
      {"Shinkansen",
       "Shinkansen Controller",
       InputSnapshot::Extension::Shinkansen,
       Make<WiimoteEmu::Shinkansen>(),
       {0x00, 0x00, 0xA4, 0x20, 0x01, 0x10},
       kBlankCalibration,
       2,
       false,
       {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF},
       true,
       {
           {"levers released",
            {},
            {0x00, 0xFF, 0x00, 0x00, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xFF, 0xFF}},
           {"L fully pulled",
            {{"Levers", "L", "1"}},
            {0xFA, 0xFF, 0x00, 0x00, kAny, kAny},
            {0, 0, 0xFA, 0xFF, 0, 0, 0xFF, 0xFF}},
           {"L half way, notch 4",
            {{"Levers", "L", "0.5"}},
            {0x84, 0xFF, 0x00, 0x00, kAny, kAny},
            {0, 0, 0x84, 0xFF, 0, 0, 0xFF, 0xFF}},
           {"R fully pulled",
            {{"Levers", "R", "1"}},
            {0x00, 0x11, 0x00, 0x00, kAny, kAny},
            {0, 0, 0x00, 0x11, 0, 0, 0xFF, 0xFF}},
           {"R half way, notch 7 of 13",
            {{"Levers", "R", "0.5"}},
            {0x00, 0x76, 0x00, 0x00, kAny, kAny},
            {0, 0, 0x00, 0x76, 0, 0, 0xFF, 0xFF}},
           {"up",
            {{"Buttons", "Up", "1"}},
            {0x00, 0xFF, 0x00, 0x01, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xFF, 0xFE}},
           {"down",
            {{"Buttons", "Down", "1"}},
            {0x00, 0xFF, 0x40, 0x00, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xBF, 0xFF}},
           {"left",
            {{"Buttons", "Left", "1"}},
            {0x00, 0xFF, 0x00, 0x02, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xFF, 0xFD}},
           {"right",
            {{"Buttons", "Right", "1"}},
            {0x00, 0xFF, 0x80, 0x00, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0x7F, 0xFF}},
           {"A",
            {{"Buttons", "A", "1"}},
            {0x00, 0xFF, 0x00, 0x20, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xFF, 0xDF}},
           {"B",
            {{"Buttons", "B", "1"}},
            {0x00, 0xFF, 0x00, 0x40, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xFF, 0xBF}},
           {"C",
            {{"Buttons", "C", "1"}},
            {0x00, 0xFF, 0x00, 0x10, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xFF, 0xEF}},
           {"D",
            {{"Buttons", "D", "1"}},
            {0x00, 0xFF, 0x00, 0x08, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xFF, 0xF7}},
           {"SELECT",
            {{"Buttons", "SELECT", "1"}},
            {0x00, 0xFF, 0x10, 0x00, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xEF, 0xFF}},
           {"START",
            {{"Buttons", "START", "1"}},
            {0x00, 0xFF, 0x04, 0x00, kAny, kAny},
            {0, 0, 0x00, 0xFF, 0, 0, 0xFB, 0xFF}},
       }},
  };
  // Returned by reference to a static, so iterators and references into the table, such as those
  // the remote test uses to find the next row, stay valid for the whole run.
  return cases;
}

// GoogleTest builds a new fixture for each test and row, so bindings, registers and encryption
// state do not carry over from one test to the next. They do carry over between the cases looped
// through inside one test, which is why that loop clears the bindings itself.
class AttachmentFormatTest : public testing::TestWithParam<AttachmentCase>
{
protected:
  void SetUp() override
  {
    m_binding.Pad().Set("On", 1.0);
    m_binding.Pad().Set("Off", 0.0);
    // Reset fills in the identifier and calibration that the tests then read, and it stands for
    // the moment of being attached.
    m_attachment->Reset();
  }

  // Polls the controls into a new snapshot and checks on every call that it names this accessory.
  // The registers are not touched: they change only when a test passes the snapshot to Update.
  InputSnapshot Snapshot()
  {
    InputSnapshot snapshot;
    m_attachment->BuildExtensionSnapshot(snapshot);
    EXPECT_EQ(snapshot.extension, GetParam().number);
    return snapshot;
  }
  // Reads over the bus as the console would, so the bytes come back enciphered once a test has
  // switched encryption on. The range must lie inside the bank, or the count comes back short and
  // the check fails.
  Bytes Registers(u8 address, int count)
  {
    Bytes bytes(count);
    EXPECT_EQ(m_attachment->BusRead(kSlave, address, count, bytes.data()), count);
    return bytes;
  }
  // Adds to what is already bound. Controls that are not in the list keep their expression, so a
  // caller wanting a known state uses BindAll first.
  void Bind(const std::vector<Binding>& bindings)
  {
    for (const Binding& b : bindings)
      m_binding.Bind(*m_attachment, b.group, b.control, b.expression);
  }
  // Every input control of every group bound to this text.
  void BindAll(const std::string& expression)
  {
    for (const auto& group : m_attachment->groups)
    {
      for (const auto& control : group->controls)
      {
        // Outputs, such as the train controller's door light, are driven by the accessory and have
        // no input value to bind, so they are passed over.
        if (control->control_ref->IsInput())
          m_binding.Bind(*control->control_ref, expression);
      }
    }
  }

  // Declared before the accessory and therefore destroyed after it, so the test pad outlives the
  // controls that are bound to its inputs.
  BindingFixture m_binding{{.inputs = {"On", "Off"}}};
  // GoogleTest sets the parameter before it constructs the fixture, which is what allows
  // GetParam() in a member initialiser.
  const std::unique_ptr<EncryptedExtension> m_attachment = GetParam().make();
};

TEST_P(AttachmentFormatTest, NamesIdentifierAndCalibration)
{
  const AttachmentCase& c = GetParam();
  EXPECT_EQ(m_attachment->GetName(), c.name);
  EXPECT_EQ(m_attachment->GetDisplayName(), c.display_name);
  // The pin must already read as connected for the object on its own, before any remote has
  // selected it.
  EXPECT_TRUE(m_attachment->ReadDeviceDetectPin());
  EXPECT_EQ(Registers(0xFA, 6), c.identifier);
  EXPECT_EQ(Registers(0x20, 16), c.calibration);

  // A write over them lasts until the next attach resets the accessory.
  const Bytes junk(22, 0x5A);
  ASSERT_EQ(m_attachment->BusWrite(kSlave, 0x20, 16, junk.data()), 16);
  // 22 bytes are offered from 0xFA, but only 0x100 - 0xFA = 6 fit. The write must stop there and
  // say so, not wrap round to register 0x00.
  ASSERT_EQ(m_attachment->BusWrite(kSlave, 0xFA, 22, junk.data()), 6) << "the bank ends at 0xFF";
  m_attachment->Reset();
  EXPECT_EQ(Registers(0xFA, 6), c.identifier);
  EXPECT_EQ(Registers(0x20, 16), c.calibration);
}

// Takes each row of the format table through the two stages separately: first the snapshot built
// from the controls, then the registers that Update makes of that snapshot.
TEST_P(AttachmentFormatTest, EachStateGivesItsDataBytes)
{
  const AttachmentCase& c = GetParam();
  for (const FormatCase& format : c.formats)
  {
    SCOPED_TRACE(format.what);
    // Clears the previous case's bindings. Without this the states would pile up, and "stick left"
    // would be measured with "stick right" still held.
    BindAll("");
    Bind(format.bindings);
    const InputSnapshot snapshot = Snapshot();
    for (std::size_t i = 0; i < format.data.size(); ++i)
    {
      if (format.data[i] != kAny)
      {
        EXPECT_EQ(snapshot.extension_data[i], format.data[i]) << "byte " << i;
      }
    }
    // The drum kit comes through here: it has an update of its own but no registers in its cases,
    // so only its snapshot is checked in this test.
    if (c.own_update && format.registers.empty())
      continue;
    m_attachment->Update(snapshot);
    // An accessory without an update of its own must copy the six data bytes to registers 0x00 to
    // 0x05 unchanged, so the snapshot itself is the expectation. Otherwise the row's list decides
    // both the values and how many are read, eight for the train controller.
    const Bytes expected =
        format.registers.empty()
            ? Bytes(snapshot.extension_data.begin(), snapshot.extension_data.end())
            : Bytes(format.registers.begin(), format.registers.end());
    EXPECT_EQ(Registers(0, static_cast<int>(expected.size())), expected) << "registers";
  }
}

// A snapshot may name a different accessory from the one being updated, and its data must then not
// be taken over. The Nunchuk is in none of the rows, and its six bytes are all non-zero and
// different, so any that leaked through would show. Idle is not always zero: the taiko drum's
// register 5 reads 0xFF, since no hit is reported as all bits set.
TEST_P(AttachmentFormatTest, AnotherAccessorysSnapshotGivesTheIdleRegisters)
{
  const AttachmentCase& c = GetParam();
  InputSnapshot snapshot;
  snapshot.extension = InputSnapshot::Extension::Nunchuk;
  snapshot.extension_data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  m_attachment->Update(snapshot);
  EXPECT_EQ(Registers(0, static_cast<int>(c.foreign_registers.size())), c.foreign_registers);
}

TEST_P(AttachmentFormatTest, TheInputOverrideReachesOnlyTheAccessoriesThatReadIt)
{
  // Bound but at rest, so every group counts as bound; then each group in turn driven to its far
  // end by the override, as a movie or netplay could.
  BindAll("`Off`");
  // The reference for every group below. Each overridden snapshot is compared with this one and
  // not with the group before it.
  const InputSnapshot plain = Snapshot();
  for (const auto& group : m_attachment->groups)
  {
    // A group without input controls has nothing for the override to drive, so it could not change
    // the data even on an accessory that reads the override.
    if (std::none_of(group->controls.begin(), group->controls.end(),
                     [](const auto& control) { return control->control_ref->IsInput(); }))
    {
      continue;
    }
    SCOPED_TRACE(group->name);
    m_attachment->SetOverrideCallback(
        [&](std::string_view name, std::string_view, double) -> std::optional<double>
        {
          // No value means that the control keeps its own reading. The other groups thus stay at
          // rest, and a difference can only come from the group under test.
          if (name != group->name)
            return std::nullopt;
          // Every control in the group gets the same 1.0, whatever its name.
          return 1.0;
        });
    const InputSnapshot overridden = Snapshot();
    if (GetParam().reads_override)
    {
      // One changed byte is enough, but it is asked of each group in turn, so a single group that
      // ignores the override fails under its own name in the trace.
      EXPECT_NE(overridden.extension_data, plain.extension_data);
    }
    else
    {
      EXPECT_EQ(overridden.extension_data, plain.extension_data);
    }
  }
}

// Derives the key a second time, outside the accessory, from the same key data and tables and the
// variant in the row. If the accessory used a different variant, deciphering with this key would
// not give the identifier back.
TEST_P(AttachmentFormatTest, EncipheredReadsUseTheAccessorysKeyVariant)
{
  // The console's key data, then encryption on.
  m_attachment->UseKeyTables(TestKeyTables());
  Bytes key_data(16);
  // Any fixed pattern would do. The cast wraps it into a byte: entry 5 is 0x31 * 5 + 7 = 252, and
  // entry 6 would be 301, which becomes 45.
  for (std::size_t i = 0; i < key_data.size(); ++i)
    key_data[i] = static_cast<u8>(0x31 * i + 7);
  // The key data goes in before encryption is turned on, the same order as in the console's
  // handshake.
  ASSERT_EQ(m_attachment->BusWrite(kSlave, EncryptedExtension::kKeyData, 16, key_data.data()), 16);
  const u8 on = EncryptedExtension::kEncryptionOn;
  ASSERT_EQ(m_attachment->BusWrite(kSlave, EncryptedExtension::kEncryptionRegister, 1, &on), 1);

  std::array<u8, 16> key_bytes;
  std::copy(key_data.begin(), key_data.end(), key_bytes.begin());
  const auto generator =
      WiimoteEmu::MakeExtensionKeyGenerator(GetParam().key_variant, TestKeyTables());
  const WiimoteEmu::EncryptionKey key = generator->GenerateKey(key_bytes);
  Bytes identifier = Registers(0xFA, 6);
  // Shows that encryption really is on. Without this check, a plain read would surface only as a
  // puzzling failure after deciphering.
  EXPECT_NE(identifier, GetParam().identifier);
  // Deciphering is done in place and takes the register address along with the bytes, so it has to
  // be given the same 0xFA that was read from.
  WiimoteEmu::DecryptExtensionData(key, identifier.data(), 0xFA, 6);
  EXPECT_EQ(identifier, GetParam().identifier);
}

TEST_P(AttachmentFormatTest, SavestateRoundTrip)
{
  // The last case of each row binds at least one control, so the saved state holds something that
  // Reset alone would not produce.
  Bind(GetParam().formats.back().bindings);
  m_attachment->Update(Snapshot());
  auto saved = SaveToBuffer([&](PointerWrap& p) { m_attachment->DoState(p); });

  // A separate object that has only been reset. It never saw the bindings or the update, so
  // whatever matches below must have come out of the saved state.
  const auto loaded = GetParam().make();
  loaded->Reset();
  ASSERT_TRUE(LoadFromBuffer(saved, [&](PointerWrap& p) { loaded->DoState(p); }));
  // Saving again and comparing the buffers covers everything DoState writes, including state that
  // has no accessor to compare it by.
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { loaded->DoState(p); }), saved);
  EXPECT_EQ(loaded->GetRegisters(), m_attachment->GetRegisters());
}

// The bank has 256 registers, and a transfer is answered only up to its end: from 0xFF, a request
// for 100 bytes yields 1. Zero and negative counts yield 0. The buffer is larger than the bank, so
// a read that ran on would be seen in it.
TEST_P(AttachmentFormatTest, AccessesAreBoundedByTheRegisterBank)
{
  std::array<u8, 300> buffer;
  struct Access
  {
    u8 address;
    int count;
    int answered;
  };
  for (const Access& a : {Access{0x00, 0, 0}, Access{0x00, 256, 256}, Access{0x00, 300, 256},
                          Access{0xFF, 1, 1}, Access{0xFF, 100, 1}, Access{0xF0, -5, 0}})
  {
    // The address is converted to int because a u8 would be printed as a character.
    SCOPED_TRACE(testing::Message() << "address " << int{a.address} << ", count " << a.count);
    // A marker in every byte before each read. Whatever lies beyond the answered count must still
    // hold it afterwards.
    buffer.fill(0xEE);
    EXPECT_EQ(m_attachment->BusRead(kSlave, a.address, a.count, buffer.data()), a.answered);
    EXPECT_TRUE(std::all_of(buffer.begin() + std::max(a.answered, 0), buffer.end(),
                            [](u8 b) { return b == 0xEE; }))
        << "a read writes nothing past what it answered";
  }
  // 0x100 - 0xF8 = 8 bytes fit, out of the 300 offered.
  EXPECT_EQ(m_attachment->BusWrite(kSlave, 0xF8, 300, buffer.data()), 8);
  EXPECT_EQ(m_attachment->BusRead(kSlave + 1, 0x00, 6, buffer.data()), 0) << "only 0x52 answers";
  EXPECT_EQ(m_attachment->BusWrite(kSlave + 1, 0x00, 6, buffer.data()), 0);
}

// A remote with MotionPlus left out, so its port holds the accessory, and the reports it sends.
class Remote
{
public:
  Remote()
  {
    auto& extension = *m_remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments);
    // The setting is looked up by its INI name, so renaming it would leave MotionPlus attached. It
    // has to be off before the Reset below, which starts the remote with that choice.
    for (const auto& setting : extension.numeric_settings)
    {
      if (std::string_view(setting->GetININame()) == "Attach MotionPlus")
        static_cast<ControllerEmu::NumericSetting<bool>&>(*setting).SetValue(false);
    }
    m_remote.Reset();
    // Installed after the reset, so m_reports holds only what the remote sends from here on. The
    // callback captures this, so a Remote must stay where it was constructed.
    m_remote.m_input_callback = [this](u8, const u8* report, u32 size)
    { m_reports.emplace_back(report, report + size); };
  }

  // The accessory chosen in the "Extension" group, as the user would.
  EncryptedExtension& Select(InputSnapshot::Extension number)
  {
    auto& group = static_cast<ControllerEmu::Attachments&>(
        *m_remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments));
    group.SetSelectedAttachment(static_cast<u32>(number));
    return static_cast<EncryptedExtension&>(
        *group.GetAttachmentList()[static_cast<std::size_t>(number)]);
  }
  // One update of the remote: the snapshot is filled first and then acted upon. Plugging and
  // unplugging show up here as status reports.
  void Period()
  {
    InputSnapshot snapshot;
    m_remote.PrepareUpdate(snapshot, 0);
    m_remote.Update(snapshot);
  }
  // Expects exactly one report since the last call, so an extra or missing one fails at the step
  // that caused it. With none it returns an empty vector, and callers check the size before
  // indexing.
  Bytes Take()
  {
    EXPECT_EQ(m_reports.size(), 1u);
    Bytes report = m_reports.empty() ? Bytes{} : m_reports.front();
    m_reports.clear();
    return report;
  }
  // Whether the status report that must have come says something is plugged in.
  bool StatusSaysPlugged()
  {
    const Bytes status = Take();
    // A report too short to hold the flags counts as id 0, which fails here instead of reading
    // past its end.
    EXPECT_EQ(status.size() > 3 ? status[0] : 0, 0x20);
    return status.size() > 3 && (status[3] & 0x02) != 0;
  }
  // Registers of slave 0x52 through the console's read and write reports.
  Bytes Read(u8 address, u8 size)
  {
    // Report 0x17 reads memory, and 0x04 selects the register space. The address is three bytes,
    // A4 00 and the register, followed by a two-byte size with the high byte first.
    Send({0x17, 0x04, kSlave << 1, 0x00, address, 0x00, size});
    const Bytes reply = Take();
    // Six bytes of header and a fixed 16 of data, however few were asked for. One call can
    // therefore fetch at most 16 bytes.
    EXPECT_EQ(reply.size(), 22u);
    if (reply.size() != 22u)
      return {};
    // The low half of this byte is the error code, zero on success; the high half holds the data
    // length less one.
    EXPECT_EQ(reply[3] & 0x0F, 0) << "read error";
    return Bytes(reply.begin() + 6, reply.begin() + 6 + size);
  }
  void Write(u8 address, Bytes data)
  {
    // The length is taken before the padding below, otherwise every write would claim 16 bytes and
    // overwrite the registers after the intended ones. The data is passed by value because it is
    // padded here.
    Bytes report{0x16, 0x04, kSlave << 1, 0x00, address, static_cast<u8>(data.size())};
    data.resize(16);
    report.insert(report.end(), data.begin(), data.end());
    Send(report);
    const Bytes ack = Take();
    // The acknowledgement has five bytes with the error code last. Any other length is turned into
    // 0xFF, so it fails as well.
    EXPECT_EQ(ack.size() == 5 ? ack[4] : 0xFF, 0) << "write acknowledged without error";
  }

private:
  // Read and Write call Take straight afterwards with no Period in between, so they rely on the
  // reply reaching the callback before OutputData returns.
  void Send(const Bytes& report)
  {
    m_remote.OutputData(report.data(), static_cast<u32>(report.size()));
  }

  WiimoteEmu::Wiimote m_remote{0, [] { return nullptr; }};
  // Filled by the callback and emptied by Take. A report that nobody takes makes the next count
  // wrong.
  std::vector<Bytes> m_reports;
};

// The same cipher check as on the bare accessory, but through the remote's reports: plug in,
// identify, exchange the key, read, then swap for another accessory. Each Period that changes the
// connection must send exactly one status report, which StatusSaysPlugged consumes before the next
// read.
TEST_P(AttachmentFormatTest, ARemoteDetectsItAndTheConsoleReadsItEnciphered)
{
  const AttachmentCase& c = GetParam();
  Remote remote;
  EncryptedExtension& attachment = remote.Select(c.number);
  EXPECT_EQ(attachment.GetName(), c.name) << "its place in the list is its extension number";
  attachment.UseKeyTables(TestKeyTables());
  // The first period after the choice is the one that plugs the accessory in and announces it.
  remote.Period();
  ASSERT_TRUE(remote.StatusSaysPlugged());

  // The console's handshake: identify, send the key, switch encryption on, read the data.
  EXPECT_EQ(remote.Read(0xFA, 6), c.identifier);
  Bytes key_data(16);
  for (std::size_t i = 0; i < key_data.size(); ++i)
    key_data[i] = static_cast<u8>(0x5B * i + 3);
  // The 16 key bytes just fill a single write report.
  remote.Write(EncryptedExtension::kKeyData, key_data);
  remote.Write(EncryptedExtension::kEncryptionRegister, {EncryptedExtension::kEncryptionOn});
  remote.Period();
  std::array<u8, 16> key_bytes;
  std::copy(key_data.begin(), key_data.end(), key_bytes.begin());
  const auto key =
      WiimoteEmu::MakeExtensionKeyGenerator(c.key_variant, TestKeyTables())->GenerateKey(key_bytes);
  Bytes data = remote.Read(0x00, 6);
  WiimoteEmu::DecryptExtensionData(key, data.data(), 0x00, 6);
  // GetRegisters gives the bank in plain form, so the deciphered read can be compared with it
  // directly.
  EXPECT_EQ(data, Bytes(attachment.GetRegisters().begin(), attachment.GetRegisters().begin() + 6));
  Bytes identifier = remote.Read(0xFA, 6);
  WiimoteEmu::DecryptExtensionData(key, identifier.data(), 0xFA, 6);
  EXPECT_EQ(identifier, c.identifier);

  // Another accessory chosen mid-run: unplugged first, then the new one plugged in afresh.
  const auto& all = Attachments();
  const auto here = std::find_if(all.begin(), all.end(),
                                 [&](const AttachmentCase& a) { return a.number == c.number; });
  // The following row, wrapping at the end: the guitar gives way to the drum kit, and the train
  // controller to the guitar.
  const AttachmentCase& next = here + 1 == all.end() ? all.front() : *(here + 1);
  remote.Select(next.number);
  remote.Period();
  // The swap takes two periods. The first must report an empty port even though the new accessory
  // is already chosen, so the console sees the old one go and starts its handshake again.
  EXPECT_FALSE(remote.StatusSaysPlugged());
  remote.Period();
  EXPECT_TRUE(remote.StatusSaysPlugged());
  EXPECT_EQ(remote.Read(0xFA, 6), next.identifier) << "plain again: the new one starts reset";
}

// The light is the one path here that runs from the console to the user: a register write is
// stored, and the next Update passes it on to the bound output. The same snapshot serves both
// updates, so the change can only come from the register.
TEST(ShinkansenTest, TheDoorLightFollowsWhatTheGameWrites)
{
  BindingFixture binding{{.outputs = {"Light"}}};
  WiimoteEmu::Shinkansen shinkansen;
  shinkansen.Reset();
  binding.Bind(shinkansen, "Light", "Doors Locked", "`Light`");
  InputSnapshot snapshot;
  shinkansen.BuildExtensionSnapshot(snapshot);
  // A first update with the register still as Reset left it, to show that the light starts dark.
  shinkansen.Update(snapshot);
  EXPECT_EQ(binding.Pad().GetOutputState("Light"), 0.0);

  const u8 locked = 1;
  ASSERT_EQ(shinkansen.BusWrite(kSlave, WiimoteEmu::Shinkansen::kLightRegister, 1, &locked), 1);
  EXPECT_EQ(binding.Pad().GetOutputState("Light"), 0.0) << "not before the update";
  shinkansen.Update(snapshot);
  EXPECT_EQ(binding.Pad().GetOutputState("Light"), 1.0);
}

// Uses the short name because GoogleTest rejects spaces in a test suffix, and display names such
// as "Drum Kit" have them.
std::string CaseName(const testing::TestParamInfo<AttachmentCase>& info)
{
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Attachments, AttachmentFormatTest, testing::ValuesIn(Attachments()),
                         CaseName);
} // namespace
