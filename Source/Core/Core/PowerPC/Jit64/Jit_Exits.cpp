#include "Core/PowerPC/Jit64/Jit.h"

#include "Common/Timer.h"
#include "Common/x64ABI.h"
#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

using namespace Common;

namespace
{
void StartProfiledBlock(CachedBlock::ProfileData* profile)
{
  ++profile->runCount;
  profile->timeStart = Common::Timer::NowUs();
}

void EndProfiledBlock(CachedBlock::ProfileData* profile, u32 cycles)
{
  profile->cycles += cycles;
  profile->timeSpent += Common::Timer::NowUs() - profile->timeStart;
}

// (feature flags << 32) | return address: what a call-style exit pushes and a return exit
// compares with [RSP + 8].
u64 ReturnPrediction(u32 feature_flags, u32 return_address)
{
  return (u64{feature_flags} << 32) | return_address;
}
} // namespace

void Jit64::EmitProfileStart()
{
  if (IsProfilingEnabled() && js.curBlock->profile_data)
    ABI_CallFunctionP(&StartProfiledBlock, js.curBlock->profile_data.get());
}

bool Jit64::EmitExitCleanup(bool profile)
{
  bool emitted = false;
  if ((js.curBlock->feature_flags & PowerPC::FEATURE_FLAG_PERFMON) != 0)
  {
    ABI_CallFunctionCCCP(&PowerPC::UpdatePerformanceMonitor, js.downcountAmount,
                         js.numLoadStoreInst, js.numFloatingPointInst, &m_ppc_state);
    emitted = true;
  }
  if (profile && IsProfilingEnabled() && js.curBlock->profile_data)
  {
    ABI_CallFunctionPC(&EndProfiledBlock, js.curBlock->profile_data.get(), js.downcountAmount);
    emitted = true;
  }
  return emitted;
}

// Pushes the return prediction of a call-style exit (with the BLR optimisation and a link) and
// charges the block's cycles; true when the exit is a call.
bool Jit64::EmitChargeForExit(bool link, u32 return_address)
{
  const bool call = link && m_enable_blr_cache;
  if (call)
  {
    MOV(64, R(RDX), Imm64(ReturnPrediction(js.curBlock->feature_flags, return_address)));
    PUSHReg(RDX);
  }
  SUB(32, PPCSTATE(cycles_left), Imm32(js.downcountAmount));
  return call;
}

void Jit64::EmitBlockExit(u32 destination, bool link, u32 return_address)
{
  EmitExitCleanup();
  const bool call = EmitChargeForExit(link, return_address);
  EmitLinkableExit(destination, call, return_address);
}

void Jit64::EmitLinkableExit(u32 destination, bool call, u32 return_address)
{
  MOV(32, PPCSTATE(pc), Imm32(destination));
  CachedBlock::LinkData link;
  link.exitAddress = destination;
  link.call = call;
  if (call)
  {
    const X64JumpFixup to_timing = J_CCForward(CC_LE, Jump::Near);
    link.exitPtrs = GetWritableCodePtr();
    CALL(GetRoutineTable().dispatcher_no_timing_check);
    const u8* after_call = GetCodePtr();
    SwitchToFarCode();
    SetJumpTarget(to_timing);
    CALL(GetRoutineTable().do_timing);
    JMP(after_call, true);
    SwitchToNearCode();
    POPReg(RAX);
    js.curBlock->linkData.push_back(link);
    EmitLinkableExit(return_address, false, 0);
    return;
  }
  J_CC(CC_LE, GetRoutineTable().do_timing);
  link.exitPtrs = GetWritableCodePtr();
  JMP(GetRoutineTable().dispatcher_no_timing_check, true);
  js.curBlock->linkData.push_back(link);
}

void Jit64::EmitIndirectExit(bool link, u32 return_address)
{
  MOV(32, PPCSTATE(pc), R(RAX));
  EmitExitCleanup();
  const bool call = EmitChargeForExit(link, return_address);
  if (call)
  {
    CALL(GetRoutineTable().dispatcher);
    POPReg(RAX);
    EmitLinkableExit(return_address, false, 0);
    return;
  }
  JMP(GetRoutineTable().dispatcher, true);
}

void Jit64::EmitBlrExit()
{
  if (!m_enable_blr_cache)
  {
    EmitIndirectExit(false, 0);
    return;
  }
  MOV(32, PPCSTATE(pc), R(RAX));
  if (EmitExitCleanup())
    MOV(32, R(RAX), PPCSTATE(pc));
  const u32 feature_flags = js.curBlock->feature_flags;
  if (feature_flags != 0)
  {
    MOV(32, R(RDX), Imm32(feature_flags));
    SHL(64, R(RDX), Imm8(32));
    OR(64, R(RAX), R(RDX));
  }
  MOV(32, R(RDX), Imm32(js.downcountAmount));
  CMP(64, R(RAX), MDisp(RSP, 8));
  J_CC(CC_NE, GetRoutineTable().dispatcher_mispredicted_blr);
  SUB(32, PPCSTATE(cycles_left), R(RDX));
  RET();
}

void Jit64::EmitRfiExit()
{
  MOV(32, PPCSTATE(pc), R(RAX));
  MOV(32, PPCSTATE(npc), R(RAX));
  EmitExceptionExit();
}

// The return-prediction push of a call the block follows: a later return exit in the callee
// finds the prediction above the host return address, as after a call-style exit, and returns
// here to leave for the return address.
void Jit64::EmitFakeCall(u32 return_address)
{
  if (!m_enable_blr_cache)
    return;
  MOV(64, R(RDX), Imm64(ReturnPrediction(js.curBlock->feature_flags, return_address)));
  PUSHReg(RDX);
  const X64JumpFixup call = CALLForward();
  POPReg(RDX);
  EmitLinkableExit(return_address, false, 0);
  SetJumpTarget(call);
}

void Jit64::EmitExceptionDelivery(void (*deliver)(PowerPC::PowerPCManager&), bool profile)
{
  EmitExitCleanup(profile);
  MOV(32, R(RAX), PPCSTATE(pc));
  MOV(32, PPCSTATE(npc), R(RAX));
  ABI_CallFunctionP(deliver, &m_system.GetPowerPC());
  MOV(64, R(RBX), PPCSTATE(mem_ptr));
  SUB(32, PPCSTATE(cycles_left), Imm32(js.downcountAmount));
  JMP(GetRoutineTable().dispatcher, true);
}

void Jit64::EmitExceptionExit(bool profile)
{
  EmitExceptionDelivery(&PowerPC::CheckExceptionsFromJIT, profile);
}

void Jit64::EmitExternalExceptionExit()
{
  EmitExceptionDelivery(&PowerPC::CheckExternalExceptionsFromJIT);
}

void Jit64::EmitIdleExit(u32 destination)
{
  ABI_CallFunction(&CoreTiming::IdleGlobal);
  MOV(32, PPCSTATE(pc), Imm32(destination));
  EmitExceptionExit();
}

void Jit64::EmitHleCall(u32 hook_index)
{
  FlushRegisterCaches();
  ABI_CallFunctionCCP(&HLE::ExecuteFromJIT, js.compilerPC, hook_index, &m_system);
}

u32 Jit64::CallerSavedRegistersInUse() const
{
  return ((fpr.HostRegistersInUse() << 16) | gpr.HostRegistersInUse()) & ABI_ALL_CALLER_SAVED;
}
