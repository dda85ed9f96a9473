#include "Core/PatchEngine.h"

#include <algorithm>
#include <mutex>

#include "Core/CPUThreadGuard.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace PatchEngine
{
namespace
{
std::mutex s_mutex;
std::vector<size_t> s_debugger_patches;

// The guest's stack pointer and the back chain's first frame lead to RAM and a return address
// into code; otherwise the guest is mid-switch and patching now could tear its state.
bool IsStackSane(const Core::CPUThreadGuard& guard)
{
  const u32 sp = guard.GetSystem().GetPPCState().gpr[1];
  if (!PowerPC::MMU::HostIsRAMAddress(guard, sp))
    return false;
  const u32 next_sp = PowerPC::MMU::HostRead_U32(guard, sp);
  if (next_sp == 0 || !PowerPC::MMU::HostIsRAMAddress(guard, next_sp))
    return false;
  const u32 lr = PowerPC::MMU::HostRead_U32(guard, next_sp + 4);
  return lr != 0 && PowerPC::MMU::HostIsInstructionRAMAddress(guard, lr);
}
} // namespace

void RegisterDebuggerPatch(size_t index)
{
  std::lock_guard lock(s_mutex);
  s_debugger_patches.push_back(index);
}

void UnregisterDebuggerPatch(size_t index)
{
  std::lock_guard lock(s_mutex);
  std::erase(s_debugger_patches, index);
}

std::vector<size_t> GetDebuggerPatches()
{
  std::lock_guard lock(s_mutex);
  return s_debugger_patches;
}

bool ApplyFramePatches(Core::System& system)
{
  const Core::CPUThreadGuard guard(system);
  const u32 msr = system.GetPPCState().msr;
  if ((msr & MSR::DR) == 0 || (msr & MSR::IR) == 0 || !IsStackSane(guard))
    return false;
  std::lock_guard lock(s_mutex);
  PPCDebugInterface& debug = system.GetPowerPC().GetDebugInterface();
  for (size_t index : s_debugger_patches)
    debug.ReapplyPatch(guard, index);
  return true;
}

void Shutdown() {}
} // namespace PatchEngine
