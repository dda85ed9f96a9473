#pragma once

// Shared by the Triforce serial device targets: an input is a list of polls, each a count byte
// and that many bytes for the device, driven as the baseboard drives a port; the device then
// must save, load into a fresh device and save again to the same bytes.

#include <span>
#include <string>
#include <vector>

#include "Common/ChunkFile.h"

#include "Common/CommonTypes.h"
#include "FuzzSupport.h"

namespace Triforce
{
class SerialDevice;
}

namespace Fuzz
{
// The device's savestate bytes; the write must fill the measured size exactly.
template <typename Device> std::vector<u8> SaveState(Device& device)
{
  u8 base = 0;
  u8* measure_ptr = &base;
  PointerWrap measure(&measure_ptr, &base, PointerWrap::Mode::Measure);
  device.DoState(measure);
  std::vector<u8> state(static_cast<std::size_t>(measure_ptr - &base));
  u8* ptr = state.data();
  PointerWrap p(&ptr, state.size(), PointerWrap::Mode::Write);
  device.DoState(p);
  VELMORA_FUZZ_CHECK(p.IsWriteMode() && ptr == state.data() + state.size());
  return state;
}

// The device's state loads whole into the fresh one, which saves it again unchanged.
template <typename Device> void CheckStateLoadsInto(Device& device, Device& fresh)
{
  std::vector<u8> state = SaveState(device);
  u8* ptr = state.data();
  PointerWrap p(&ptr, state.size(), PointerWrap::Mode::Read);
  fresh.DoState(p);
  VELMORA_FUZZ_CHECK(p.IsReadMode() && ptr == state.data() + state.size());
  VELMORA_FUZZ_CHECK(SaveState(fresh) == state);
}

// A fresh scratch Triforce folder for this input, and the running game's ID.
std::string StartTriforceInput(const std::string& game_id);
void DrivePolls(Triforce::SerialDevice& device, std::span<const u8> input);
void CheckStateRoundTrip(Triforce::SerialDevice& device, Triforce::SerialDevice& fresh);
// One poll record of the input language.
void AppendPoll(Bytes& input, std::span<const u8> bytes);
} // namespace Fuzz
