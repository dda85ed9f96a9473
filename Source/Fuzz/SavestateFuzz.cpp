// Savestate loading of the machine state (the scheduler and the hardware blocks, over the
// savestate stream). After each load the scheduler must still advance; the machine is then
// put back from a state saved at start-up, so every input starts from the same machine.
#include <memory>

#include "Common/ChunkFile.h"
#include "Core/CoreTiming.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/State.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
Core::System& Machine()
{
  return Fuzz::StartMachine(Fuzz::MachineMemory::Small);
}

Fuzz::Bytes Save()
{
  u8 base = 0;
  u8* measure_ptr = &base;
  PointerWrap measure(&measure_ptr, &base, PointerWrap::Mode::Measure);
  State::DoState(Machine(), measure);
  Fuzz::Bytes buffer(static_cast<size_t>(measure_ptr - &base));
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Write);
  State::DoState(Machine(), p);
  return buffer;
}

bool Load(Fuzz::Bytes& buffer)
{
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Read);
  State::DoState(Machine(), p);
  return p.GetMode() == PointerWrap::Mode::Read;
}

const Fuzz::Bytes& Baseline()
{
  static const Fuzz::Bytes baseline = Save();
  return baseline;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // The start-up state, and one a few slices later with events in flight.
  std::vector<Bytes> seeds{Baseline()};
  for (int i = 0; i < 3; ++i)
  {
    Machine().GetPPCState().cycles_left = 0;
    Machine().GetCoreTiming().Advance();
  }
  seeds.push_back(Save());
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Callers always hand over a buffer (the state file has a header before the payload).
  if (size == 0)
    return 0;
  const Fuzz::Bytes& baseline = Baseline();
  Fuzz::Bytes input(data, data + size);
  Load(input);
  CoreTiming::CoreTimingManager& core_timing = Machine().GetCoreTiming();
  for (int i = 0; i < 8; ++i)
  {
    Machine().GetPPCState().cycles_left = 0;
    core_timing.Advance();
  }
  Fuzz::Bytes restore = baseline;
  VELMORA_FUZZ_CHECK(Load(restore));
  return 0;
}
