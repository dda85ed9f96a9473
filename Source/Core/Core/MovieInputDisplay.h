#pragma once

// The on-screen texts of the movie layer: one line per GameCube port and Wii Remote polled,
// the movie's clock and its rerecord count.

#include <string>

#include "Common/CommonTypes.h"

namespace WiimoteEmu
{
struct InputSnapshot;
}

namespace Movie
{
struct PadRecord;

// The line of GameCube port `port` (0-3) for a record.
std::string PadDisplayText(const PadRecord& pad, int port);
// The line of Wii Remote `index` (0-3) for one of its updates.
std::string WiimoteDisplayText(const WiimoteEmu::InputSnapshot& state, int index);
// "Date/Time: " and the clock (seconds since 1970, UTC) in the host user's locale.
std::string ClockDisplayText(u32 seconds);
} // namespace Movie
