/*
 * Emits the host-code loop that runs translated blocks and records its entry points in m_table.
 * Control passes from an entry to the block lookup and into a block, whose exits come back at one
 * of the dispatcher labels. A lookup that finds nothing compiles and tries again, and a used-up
 * cycle budget leads through the timing check back to the scheduler while the CPU state is
 * Running. Throughout, RBP addresses the PowerPC state, RBX holds the guest memory base, and
 * stored_stack_pointer is the RSP to which the loop returns.
 */
#include "Core/PowerPC/Jit64/JitAsm.h"

#include <atomic>

#include "Common/x64/JitRegister.h"
#include "Common/x64/x64ABI.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/System.h"

using namespace Common;

namespace
{
// The entry pushes the callee-saved registers on a stack that a call left 8 bytes off 16, and
// keeps a 16-byte frame whose upper half is the return-prediction slot [RSP + 8].
constexpr size_t kEntryAlignment = 8;
constexpr size_t kEntryFrameSize = 16;

static_assert(sizeof(std::atomic<CPU::State>) == 4 && std::atomic<CPU::State>::is_always_lock_free,
              "generated code reads the CPU state as a plain 32-bit word");
// The fast-map miss path compares (start address << 32 | feature flags) in one 64-bit load.
static_assert(offsetof(CachedBlock, effectiveAddress) == offsetof(CachedBlock, feature_flags) + 4);
} // namespace

Jit64AsmRoutineManager::Jit64AsmRoutineManager(Jit64& jit) : CommonAsmRoutines(m_table), m_jit(jit)
{
}

// The constant pool is allocated only here and Rebuild keeps it, so Init has to come first.
void Jit64AsmRoutineManager::Init()
{
  m_constant_pool = AllocChildCodeSpace(kConstantPoolSize);
  m_const_pool.Init(m_constant_pool, kConstantPoolSize);
  Generate();
  ProtectRegion();
}

void Jit64AsmRoutineManager::Rebuild()
{
  UnprotectRegion();
  RewindCodePtr();
  Generate();
  ProtectRegion();
}

void Jit64AsmRoutineManager::Generate()
{
  // Debugging and fallback mode are read while generating: their tests are emitted or left out, so
  // a change of either reaches the loop only with the next Generate.
  const bool debugging = m_jit.IsDebuggingEnabled();
  PowerPC::PowerPCState& ppc_state = m_jit.GetPPCState();
  const void* cpu_state = m_jit.GetSystem().GetCPU().GetStatePtr();
  JitBaseBlockCache& blocks = *m_jit.GetBlockCache();

  const auto emit_entry = [&]
  {
    PushRegistersAndAdjustStack(ABI_ALL_CALLEE_SAVED, kEntryAlignment, kEntryFrameSize);
    MOV(64, R(RBP), ImmPtr(reinterpret_cast<u8*>(&ppc_state) + kPPCStateBias));
    // Reloading this value later drops whatever return frames the blocks have pushed.
    MOV(64, PPCSTATE(stored_stack_pointer), R(RSP));
    // The immediate is sign-extended, filling all 8 bytes of the slot with ones, which no real
    // prediction matches.
    MOV(64, MDisp(RSP, 8), Imm32(0xFFFFFFFF));
  };

  m_table.step_code = AlignCode16();
  emit_entry();
  MOV(64, R(RBX), PPCSTATE(mem_ptr));
  const X64JumpFixup step_to_dispatch = JForward(Jump::Near);

  m_table.enter_code = AlignCode16();
  emit_entry();

  const u8* outer_loop = GetCodePtr();
  ABI_CallFunction(&CoreTiming::AdvanceGlobal);
  MOV(64, R(RBX), PPCSTATE(mem_ptr));
  const X64JumpFixup skip_to_dispatch = JForward(debugging ? Jump::Near : Jump::Short);

  // The return exit compares LR unmasked, so pc is aligned here. The subtraction must come last
  // because the dispatcher branches on its flags: 5 cycles left minus 8 gives -3 and goes to
  // timing, 5 minus 3 goes on.
  m_table.dispatcher_mispredicted_blr = AlignCode4();
  AND(32, PPCSTATE(pc), Imm32(0xFFFFFFFC));
  MOV(64, R(RSP), PPCSTATE(stored_stack_pointer));
  SUB(32, PPCSTATE(cycles_left), R(RDX));

  m_table.dispatcher = GetCodePtr();
  // Zero cycles left also ends the slice. Nothing that changes the flags may be emitted before
  // this jump.
  const X64JumpFixup to_timing = J_CCForward(CC_LE, Jump::Near);

  m_table.dispatcher_no_timing_check = GetCodePtr();
  X64JumpFixup debug_exit;
  if (debugging)
  {
    MOV(64, R(RAX), ImmPtr(cpu_state));
    CMP(32, MatR(RAX), Imm32(static_cast<u32>(CPU::State::Running)));
    debug_exit = J_CCForward(CC_NZ, Jump::Near);
  }

  // Both entries land behind the CPU state test, so a single step reaches the lookup even when the
  // state is not Running.
  SetJumpTarget(skip_to_dispatch);
  SetJumpTarget(step_to_dispatch);
  m_table.dispatcher_no_check = GetCodePtr();

  X64JumpFixup fallback_exit;
  if (m_jit.m_fallback_mode)
  {
    MOV(32, R(ABI_PARAM1), PPCSTATE(pc));
    ABI_CallFunction(&StaticRecompCore::ShouldLeaveFallbackGlobal);
    // Only the low byte of a returned bool is defined, hence the 8-bit test.
    TEST(8, R(ABI_RETURN), R(ABI_RETURN));
    fallback_exit = J_CCForward(CC_NZ, Jump::Near);
  }

  X64JumpFixup to_slow_dispatch;
  X64JumpFixup key_mismatch;
  if (const u8** entry_points = blocks.GetFastBlockMap())
  {
    // Indexed by feature flags * 2^30 + PC / 4: no key comparison is needed.
    MOV(32, R(RDX), PPCSTATE(feature_flags));
    // With flags 1 and PC 0x80003100 the key is 0x180003100. Scaled by 2 it is the byte offset of
    // 8-byte entry 0x60000C40, which is 2^30 + 0x20000C40.
    SHL(64, R(RDX), Imm8(32));
    MOV(32, R(RCX), PPCSTATE(pc));
    OR(64, R(RCX), R(RDX));
    MOV(64, R(RDX), ImmPtr(entry_points));
    MOV(64, R(RAX), MComplex(RDX, RCX, SCALE_2, 0));
    TEST(64, R(RAX), R(RAX));
    to_slow_dispatch = J_CCForward(CC_Z, Jump::Short);
    JMPptr(R(RAX));
  }
  else
  {
    CachedBlock** fast_map = blocks.GetFastBlockMapFallback();
    MOV(32, R(RAX), PPCSTATE(pc));
    MOV(32, R(RCX), R(RAX));
    // PCs that agree in the masked bits share a slot, so RCX keeps the full PC for the comparison
    // below.
    AND(32, R(RAX), Imm32(JitBaseBlockCache::kFallbackCacheMask << 2));
    MOV(64, R(RDX), ImmPtr(fast_map));
    MOV(64, R(RAX), MComplex(RDX, RAX, SCALE_2, 0));
    TEST(64, R(RAX), R(RAX));
    to_slow_dispatch = J_CCForward(CC_Z, Jump::Short);
    SHL(64, R(RCX), Imm8(32));
    MOV(32, R(RDX), PPCSTATE(feature_flags));
    OR(64, R(RDX), R(RCX));
    CMP(64, R(RDX), MDisp(RAX, static_cast<s32>(offsetof(CachedBlock, feature_flags))));
    key_mismatch = J_CCForward(CC_NE, Jump::Short);
    JMPptr(MDisp(RAX, static_cast<s32>(offsetof(CachedBlock, normalEntry))));
  }
  SetJumpTarget(to_slow_dispatch);
  // A fixup whose jump was not emitted keeps a null ptr.
  if (key_mismatch.ptr != nullptr)
    SetJumpTarget(key_mismatch);
  ABI_CallFunctionP(&JitBase::DispatchThunk, static_cast<JitBase*>(&m_jit));
  TEST(64, R(ABI_RETURN), R(ABI_RETURN));
  const X64JumpFixup to_compile = J_CCForward(CC_Z, Jump::Short);
  JMPptr(R(ABI_RETURN));

  SetJumpTarget(to_compile);
  // Return frames go before the compiler runs, so no later return can pop an address pushed
  // earlier.
  MOV(64, R(RSP), PPCSTATE(stored_stack_pointer));
  MOV(32, R(ABI_PARAM2), PPCSTATE(pc));
  ABI_CallFunctionP(&JitBase::CompileThunk, static_cast<JitBase*>(&m_jit));
  TEST(8, R(ABI_RETURN), R(ABI_RETURN));
  const X64JumpFixup compile_stop = J_CCForward(CC_Z, Jump::Near);
  // A compile that raised ISI has changed the memory base through the exception delivery.
  MOV(64, R(RBX), PPCSTATE(mem_ptr));
  // The compiler reports only success, so the block is found by a new lookup, at whatever pc now
  // holds.
  JMP(m_table.dispatcher_no_check, true);

  SetJumpTarget(to_timing);
  m_table.do_timing = GetCodePtr();
  // A fault left the running code to reach here: after a stack fault its frames go and its
  // blocks are dropped, a nearly full trampoline cache is cleared, before any compiled code
  // runs again.
  MOV(64, R(RAX), ImmPtr(m_jit.GetStackFaultPendingPtr()));
  CMP(8, MatR(RAX), Imm8(0));
  const X64JumpFixup to_stack_fault = J_CCForward(CC_NZ, Jump::Near);
  MOV(64, R(RAX), ImmPtr(m_jit.GetTrampolineClearPendingPtr()));
  CMP(8, MatR(RAX), Imm8(0));
  const X64JumpFixup to_trampoline_clear = J_CCForward(CC_NZ, Jump::Near);
  // Recovery rejoins here, past the two pending tests.
  const u8* timing = GetCodePtr();
  MOV(32, R(RAX), PPCSTATE(pc));
  MOV(32, PPCSTATE(npc), R(RAX));
  MOV(64, R(RAX), ImmPtr(cpu_state));
  CMP(32, MatR(RAX), Imm32(static_cast<u32>(CPU::State::Running)));
  // Without debugging this is the loop's only test of the CPU state, so a stop takes effect at the
  // end of a slice.
  J_CC(CC_E, outer_loop);

  m_table.dispatcher_exit = GetCodePtr();
  SetJumpTarget(compile_stop);
  if (debug_exit.ptr != nullptr)
    SetJumpTarget(debug_exit);
  if (fallback_exit.ptr != nullptr)
    SetJumpTarget(fallback_exit);
  // Some paths arrive with return frames still on the stack; the pops need the exact RSP the entry
  // saved.
  MOV(64, R(RSP), PPCSTATE(stored_stack_pointer));
  PopRegistersAndAdjustStack(ABI_ALL_CALLEE_SAVED, kEntryAlignment, kEntryFrameSize);
  RET();

  SetJumpTarget(to_stack_fault);
  SetJumpTarget(to_trampoline_clear);
  MOV(64, R(RSP), PPCSTATE(stored_stack_pointer));
  ABI_CallFunctionP(&Jit64::RecoverAtTimingCheck, &m_jit);
  JMP(timing, true);

  JitRegister::Register(m_table.enter_code, static_cast<u32>(GetCodePtr() - m_table.enter_code),
                        "JIT_Loop");

  // The quantised routines reach guest memory through the MMU's accessors.
  MemoryAccessOptions& memory = GetMemoryAccessOptions();
  memory.system = &m_jit.GetSystem();
  memory.mmu = &m_jit.GetSystem().GetMMU();
  GenCommonRoutines();
}
