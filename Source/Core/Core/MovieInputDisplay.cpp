#include "Core/MovieInputDisplay.h"

#include <ctime>
#include <locale>
#include <stdexcept>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/MovieFile.h"

namespace Movie
{
namespace
{
// The host user's default locale; the classic one when the environment names none that exists.
std::locale UserLocale()
{
  try
  {
    return std::locale("");
  }
  catch (const std::runtime_error&)
  {
    return std::locale::classic();
  }
}

// A pad record's bit and the word the line shows for it, in the order shown.
struct PadWord
{
  u8 PadRecord::*byte;
  u8 bit;
  std::string_view word;
};
constexpr PadWord kPadWords[] = {
    {&PadRecord::buttons_low, 0x02, " A"},
    {&PadRecord::buttons_low, 0x04, " B"},
    {&PadRecord::buttons_low, 0x08, " X"},
    {&PadRecord::buttons_low, 0x10, " Y"},
    {&PadRecord::buttons_low, 0x20, " Z"},
    {&PadRecord::buttons_low, 0x01, " START"},
    {&PadRecord::buttons_low, 0x40, " UP"},
    {&PadRecord::buttons_low, 0x80, " DOWN"},
    {&PadRecord::buttons_high, 0x01, " LEFT"},
    {&PadRecord::buttons_high, 0x02, " RIGHT"},
    {&PadRecord::buttons_high, PadRecord::kReset, " RESET"},
};

// A button mask and its word, in the order shown.
struct MaskWord
{
  u16 mask;
  std::string_view word;
};
constexpr MaskWord kWiimoteWords[] = {
    {0x0001, " LEFT"}, {0x0002, " RIGHT"}, {0x0004, " DOWN"}, {0x0008, " UP"},
    {0x0800, " A"},    {0x0400, " B"},     {0x0010, " +"},    {0x1000, " -"},
    {0x0200, " 1"},    {0x0100, " 2"},     {0x8000, " HOME"},
};
// The Classic Controller reports a pressed button as a clear bit.
constexpr MaskWord kClassicWords[] = {
    {0x0200, " LEFT"}, {0x0080, " RIGHT"}, {0x0040, " DOWN"}, {0x0100, " UP"}, {0x1000, " A"},
    {0x4000, " B"},    {0x0800, " X"},     {0x2000, " Y"},    {0x8000, " ZL"}, {0x0400, " ZR"},
    {0x0004, " +"},    {0x0010, " -"},     {0x0008, " HOME"},
};
// The names of the accessories without a line of their own, by their number.
constexpr std::string_view kExtensionNames[WiimoteEmu::InputSnapshot::kExtensionCount] = {
    "", "", "", " Guitar", " Drums", " Turntable", " UDraw", " Drawsome", " TaTaCon", " Shinkansen",
};

// A stick as its direction words when each axis is centred or at an extreme, else as numbers.
std::string AnalogPairText(std::string_view prefix, u32 x, u32 y, u32 maximum)
{
  const u32 centre = maximum / 2 + 1;
  const auto partial = [&](u32 v) { return v > 1 && v < maximum && v != centre; };
  if (partial(x) || partial(y))
    return fmt::format("{}:{},{}", prefix, x, y);
  const std::string_view horizontal = x < centre ? "LEFT" : "RIGHT";
  const std::string_view vertical = y < centre ? "DOWN" : "UP";
  if (x == centre && y == centre)
    return "";
  if (x == centre)
    return fmt::format("{}:{}", prefix, vertical);
  if (y == centre)
    return fmt::format("{}:{}", prefix, horizontal);
  return fmt::format("{}:{},{}", prefix, horizontal, vertical);
}

// A trigger: its bare name when fully pressed, nothing when released, else its value.
std::string TriggerText(std::string_view prefix, u32 value, bool full)
{
  if (full)
    return std::string(prefix);
  if (value == 0)
    return "";
  return fmt::format("{}:{}", prefix, value);
}

std::string NunchukText(const std::array<u8, 6>& data)
{
  std::string text;
  // C and Z read 0 while pressed.
  if (!(data[5] & 0x02))
    text += " C";
  if (!(data[5] & 0x01))
    text += " Z";
  const auto acceleration = [&](int axis)
  { return data[2 + axis] << 2 | ((data[5] >> (2 + 2 * axis)) & 3); };
  text += fmt::format(" N-ACC:{},{},{}", acceleration(0), acceleration(1), acceleration(2));
  return text + AnalogPairText(" ANA", data[0], data[1], 255);
}

std::string ClassicText(const std::array<u8, 6>& data)
{
  std::string text;
  const u16 buttons = static_cast<u16>(data[4] | data[5] << 8);
  for (const MaskWord& button : kClassicWords)
  {
    if (!(buttons & button.mask))
      text += button.word;
  }
  const u32 left = (data[2] & 0x60) >> 2 | data[3] >> 5;
  const u32 right = data[3] & 0x1F;
  text += TriggerText(" L", left, left == 31);
  text += TriggerText(" R", right, right == 31);
  text += AnalogPairText(" ANA", data[0] & 0x3F, data[1] & 0x3F, 63);
  const u32 right_x = (data[0] >> 6) << 3 | (data[1] >> 6) << 1 | data[2] >> 7;
  return text + AnalogPairText(" R-ANA", right_x, data[2] & 0x1F, 31);
}
} // namespace

std::string PadDisplayText(const PadRecord& pad, int port)
{
  std::string text = fmt::format("P{}:", port + 1);
  if (!(pad.buttons_high & PadRecord::kConnected))
    return text + " DISCONNECTED";
  for (const PadWord& button : kPadWords)
  {
    if (pad.*button.byte & button.bit)
      text += button.word;
  }
  text += TriggerText(" L", pad.trigger_left,
                      pad.trigger_left == 255 || (pad.buttons_high & PadRecord::kDigitalL));
  text += TriggerText(" R", pad.trigger_right,
                      pad.trigger_right == 255 || (pad.buttons_high & PadRecord::kDigitalR));
  text += AnalogPairText(" ANA", pad.stick_x, pad.stick_y, 255);
  text += AnalogPairText(" C", pad.substick_x, pad.substick_y, 255);
  return text;
}

std::string WiimoteDisplayText(const WiimoteEmu::InputSnapshot& state, int index)
{
  using WiimoteEmu::InputSnapshot;
  std::string text = fmt::format("R{}:", index + 1);
  for (const MaskWord& button : kWiimoteWords)
  {
    if (state.buttons & button.mask)
      text += button.word;
  }
  if (state.acceleration != InputSnapshot::Acceleration{})
  {
    const InputSnapshot::Acceleration& a = state.acceleration;
    text += fmt::format(" ACC:{},{},{}", a.x, a.y, a.z);
  }
  if (state.ir != decltype(state.ir){})
  {
    text += " IR:";
    for (const InputSnapshot::IRPoint& point : state.ir)
      text += point.size == 0xFF ? std::string("_,") : fmt::format("{},{},", point.x, point.y);
    text.pop_back();
  }
  switch (state.extension)
  {
  case InputSnapshot::Extension::None:
    break;
  case InputSnapshot::Extension::Nunchuk:
    text += NunchukText(state.extension_data);
    break;
  case InputSnapshot::Extension::Classic:
    text += ClassicText(state.extension_data);
    break;
  default:
    if (static_cast<u8>(state.extension) < InputSnapshot::kExtensionCount)
      text += kExtensionNames[static_cast<u8>(state.extension)];
    break;
  }
  return text;
}

std::string ClockDisplayText(u32 seconds)
{
  const std::tm utc = fmt::gmtime(static_cast<std::time_t>(seconds));
  try
  {
    return fmt::format(UserLocale(), "Date/Time: {:%c}", utc);
  }
  catch (const std::exception&)
  {
    // A locale whose time facet cannot format: the clock in the classic form.
    return fmt::format(std::locale::classic(), "Date/Time: {:%c}", utc);
  }
}
} // namespace Movie
