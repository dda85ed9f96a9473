#pragma once

// Shared by the Triforce serial device targets: an input is a list of polls, each a count byte
// and that many bytes for the device, driven as the baseboard drives a port; the device then
// must save, load into a fresh device and save again to the same bytes.

#include <span>
#include <string>

#include "Common/CommonTypes.h"
#include "FuzzSupport.h"

namespace Triforce
{
class SerialDevice;
}

namespace Fuzz
{
// A fresh scratch Triforce folder for this input, and the running game's ID.
std::string StartTriforceInput(const std::string& game_id);
void DrivePolls(Triforce::SerialDevice& device, std::span<const u8> input);
void CheckStateRoundTrip(Triforce::SerialDevice& device, Triforce::SerialDevice& fresh);
// One poll record of the input language.
void AppendPoll(Bytes& input, std::span<const u8> bytes);
} // namespace Fuzz
