/*
 * Interprets the guest's branches, system call and return from interrupt by choosing state.npc,
 * the address of the next instruction, and then ending the block. The conditional forms share two
 * tests of the BO field: one may count CTR down, the other reads a CR bit. Relative targets and
 * the link value are both built from state.pc, the address of the branch itself. A branch that is
 * not taken leaves npc as it was on entry.
 */
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestFloat/GuestMSR.h"

using namespace InterpreterUtil;

namespace
{
constexpr u32 BO_DONT_DECREMENT = 0x04;
constexpr u32 BO_BRANCH_IF_CTR_0 = 0x02;
constexpr u32 BO_DONT_CHECK_CONDITION = 0x10;
constexpr u32 BO_BRANCH_IF_TRUE = 0x08;

// Decrements CTR unless BO says not to, and tells whether the CTR test passes.
[[gnu::always_inline]] inline bool CounterOk(PowerPC::PowerPCState& state, u32 bo)
{
  if (bo & BO_DONT_DECREMENT)
    return true;
  state.spr[SPR_CTR]--;
  // With BO_BRANCH_IF_CTR_0 clear, a CTR of 1 drops to 0 and the test fails, while a CTR of 0
  // wraps to 0xFFFFFFFF and passes.
  return (state.spr[SPR_CTR] == 0) == ((bo & BO_BRANCH_IF_CTR_0) != 0);
}

[[gnu::always_inline]] inline bool ConditionOk(const PowerPC::PowerPCState& state, u32 bo, u32 bi)
{
  if (bo & BO_DONT_CHECK_CONDITION)
    return true;
  return (state.cr_fields.GetBit(bi) != 0) == ((bo & BO_BRANCH_IF_TRUE) != 0);
}
} // namespace

void Interpreter::bx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Unsigned arithmetic lets a backward displacement wrap: LI = -2 becomes 0xFFFFFFF8, which moves
  // pc back by 8.
  const u32 offset = static_cast<u32>(inst.LI) << 2;
  if (inst.LK)
    state.spr[SPR_LR] = state.pc + 4;
  state.npc = inst.AA ? offset : state.pc + offset;
  interpreter.EndBlock();
}

void Interpreter::bcx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Evaluated on its own, ahead of the condition, because CTR must count down even when the CR
  // test fails.
  const bool counter_ok = CounterOk(state, inst.BO);
  // The link is written whether or not the branch is taken, as on the console.
  if (inst.LK)
    state.spr[SPR_LR] = state.pc + 4;
  if (counter_ok && ConditionOk(state, inst.BO, inst.BI))
  {
    const u32 offset = static_cast<u32>(inst.BD) << 2;
    state.npc = inst.AA ? offset : state.pc + offset;
  }
  interpreter.EndBlock();
}

void Interpreter::bclrx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const bool counter_ok = CounterOk(state, inst.BO);
  // Read before the link is written, since LK replaces LR with pc + 4.
  const u32 target = state.spr[SPR_LR] & ~3u;
  if (inst.LK)
    state.spr[SPR_LR] = state.pc + 4;
  if (counter_ok && ConditionOk(state, inst.BO, inst.BI))
    state.npc = target;
  interpreter.EndBlock();
}

void Interpreter::bcctrx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // CTR holds the target here, so it is neither decremented nor tested.
  if (ConditionOk(state, inst.BO, inst.BI))
    state.npc = state.spr[SPR_CTR] & ~3u;
  if (inst.LK)
    state.spr[SPR_LR] = state.pc + 4;
  interpreter.EndBlock();
}

void Interpreter::sc(Interpreter& interpreter, UGeckoInstruction)
{
  interpreter.GetPPCState().pending_exceptions |= PowerPC::ExceptionBit::SystemCall;
  interpreter.GetSystem().GetPowerPC().CheckExceptions();
  interpreter.EndBlock();
}

void Interpreter::rfi(Interpreter& interpreter, UGeckoInstruction)
{
  // On a fault npc and MSR keep their values and the block is not ended here.
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.npc = state.spr[SPR_SRR0];
  state.msr = guest_rfi_msr(state.msr, state.spr[SPR_SRR1]);
  interpreter.GetSystem().GetPowerPC().MSRUpdated();
  interpreter.EndBlock();
}
