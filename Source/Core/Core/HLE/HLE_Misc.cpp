/*
 * Host functions for hooks that steer the guest CPU: return to a caller, stop the run, flush the
 * instruction cache and leave the cheat code handler. Jumps are made by writing npc.
 */
#include "Core/HLE/HLE_Misc.h"

#include "Core/CPUThreadGuard.h"
#include "Core/Core.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace HLE
{
namespace
{
constexpr u32 kCodeHandlerCounter = 0x80001800;
constexpr u32 kCounterFirst = 0xD01F1BAD;
constexpr u32 kCounterLast = 0xD01F1BB2;
} // namespace

void ReturnToCaller(const Core::CPUThreadGuard& guard)
{
  PowerPC::PowerPCState& ppc_state = guard.GetSystem().GetPPCState();
  ppc_state.npc = ppc_state.spr[SPR_LR];
}

void StopOnHomebrewReload(const Core::CPUThreadGuard& guard)
{
  guard.GetSystem().GetCPU().Break();
  Core::SendHostMessage(Core::HostMessageID::WMUserStop);
}

void GeckoHandlerCacheFlush(const Core::CPUThreadGuard& guard)
{
  Core::System& system = guard.GetSystem();
  // The counter is a word in guest RAM. A foreign value becomes 0xD01F1BAE with one flush, four
  // more runs flush and raise it to 0xD01F1BB2, and from the sixth run on nothing happens.
  const u32 count = PowerPC::MMU::HostRead_U32(guard, kCodeHandlerCounter);
  if (count == kCounterLast)
    return;
  if (count >= kCounterFirst && count < kCounterLast)
    PowerPC::MMU::HostWrite_U32(guard, count + 1, kCodeHandlerCounter);
  else
    PowerPC::MMU::HostWrite_U32(guard, kCounterFirst + 1, kCodeHandlerCounter);
  system.GetPPCState().instruction_cache.Reset(system.GetJitInterface());
}

void GeckoReturnFromHandler(const Core::CPUThreadGuard& guard)
{
  PowerPC::PowerPCState& ppc_state = guard.GetSystem().GetPPCState();
  // Taken before r1 is overwritten, as all the reads are relative to it. The register pairs start
  // at byte 24 and take 16 bytes each, so the last one ends at byte 248.
  const u32 frame = ppc_state.gpr[1];
  ppc_state.gpr[1] = PowerPC::MMU::HostRead_U32(guard, frame + 8);
  ppc_state.npc = PowerPC::MMU::HostRead_U32(guard, frame + 12);
  ppc_state.spr[SPR_LR] = PowerPC::MMU::HostRead_U32(guard, frame + 16);
  ppc_state.cr_fields.Set(PowerPC::MMU::HostRead_U32(guard, frame + 20));
  for (u32 i = 0; i < 14; ++i)
  {
    ppc_state.ps[i].first = PowerPC::MMU::HostRead_U64(guard, frame + 24 + 16 * i);
    ppc_state.ps[i].second = PowerPC::MMU::HostRead_U64(guard, frame + 32 + 16 * i);
  }
}
} // namespace HLE
