/*
 * Carries out the DSP's jumps, calls, returns, conditional skips, halt and hardware loops by
 * changing pc and the stacks. Immediate targets are fetched before the condition is tested. The
 * loop handlers push a start, an end and a count, and HandleLoopEnd later compares pc with that
 * end to repeat the body or drop all three entries, so pushes and pops must stay matched.
 */
#include "Core/DSP/DSPIntTables.h"

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPInterpreter.h"

namespace DSP::Interpreter::Ops
{
namespace
{
constexpr u8 ConditionOf(u16 opc)
{
  return opc & 0xF;
}

// Register r of the register-jump forms: AR0-AR3 and IX0-IX3.
constexpr int JumpRegister(u16 opc)
{
  return (opc >> 5) & 0x7;
}

void LoopStart(DSPState& s, u16 start, u16 end, u16 count)
{
  s.PushStack(CALL, start);
  s.PushStack(LOOP_ADDRESS, end);
  s.PushStack(LOOP_COUNTER, count);
}
} // namespace

void Jcc(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  // Fetched even when the condition fails; otherwise the target word would be run as the next
  // instruction.
  const u16 target = s.FetchInstruction();
  if (i.TestCondition(ConditionOf(opc)))
    s.pc = target;
}

void Jmprcc(Interpreter& i, u16 opc)
{
  if (i.TestCondition(ConditionOf(opc)))
    i.State().pc = i.OpReadRegister(JumpRegister(opc));
}

void Call(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const u16 target = s.FetchInstruction();
  if (i.TestCondition(ConditionOf(opc)))
  {
    // pc is past both words of the call here, so execution resumes at the instruction after it.
    s.PushStack(CALL, s.pc);
    s.pc = target;
  }
}

void Callr(Interpreter& i, u16 opc)
{
  if (!i.TestCondition(ConditionOf(opc)))
    return;
  DSPState& s = i.State();
  const u16 target = i.OpReadRegister(JumpRegister(opc));
  s.PushStack(CALL, s.pc);
  s.pc = target;
}

void Ret(Interpreter& i, u16 opc)
{
  if (i.TestCondition(ConditionOf(opc)))
    i.State().pc = i.State().PopStack(CALL);
}

void Rti(Interpreter& i, u16 opc)
{
  if (!i.TestCondition(ConditionOf(opc)))
    return;
  DSPState& s = i.State();
  s.r.sr = s.PopStack(DATA);
  s.pc = s.PopStack(CALL);
}

void Ifcc(Interpreter& i, u16 opc)
{
  if (!i.TestCondition(ConditionOf(opc)))
    i.State().SkipInstruction();
}

void Halt(Interpreter& i, u16)
{
  DSPState& s = i.State();
  s.control_reg |= CR_HALT;
  // Steps back onto the halt word, so pc does not move on while the DSP is halted.
  --s.pc;
}

void Loop(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const u16 count = i.OpReadRegister(opc & 0x1F);
  // Start and end are both the next address, so the repeated instruction must be one word long for
  // pc to reach end + 1.
  if (count != 0)
    LoopStart(s, s.pc, s.pc, count);
  else
    s.SkipInstruction();
}

void Loopi(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const u16 count = opc & 0xFF;
  if (count != 0)
    LoopStart(s, s.pc, s.pc, count);
  else
    s.SkipInstruction();
}

void BlockLoop(Interpreter& i, u16 count)
{
  DSPState& s = i.State();
  const u16 end = s.FetchInstruction();
  if (count != 0)
  {
    LoopStart(s, s.pc, end, count);
    return;
  }
  // A zero count pushes nothing: pc moves to the block's last instruction and skips that too.
  s.pc = end;
  s.SkipInstruction();
}

void Bloop(Interpreter& i, u16 opc)
{
  // The count is read before the end address is fetched.
  BlockLoop(i, i.OpReadRegister(opc & 0x1F));
}

void Bloopi(Interpreter& i, u16 opc)
{
  BlockLoop(i, opc & 0xFF);
}
} // namespace DSP::Interpreter::Ops

namespace DSP::Interpreter
{
void Interpreter::HandleLoopEnd()
{
  DSPState& s = State();
  u16* st = s.r.st;
  // The cast keeps the sum in 16 bits, so an end of 0xFFFF matches a pc that wrapped to 0.
  if (st[LOOP_ADDRESS] == 0 || st[LOOP_COUNTER] == 0 ||
      s.pc != static_cast<u16>(st[LOOP_ADDRESS] + 1))
  {
    return;
  }
  // A count of 3 goes to 2 and 1, jumping back each time, then to 0, so the body runs three times.
  --st[LOOP_COUNTER];
  if (st[LOOP_COUNTER] == 0)
  {
    s.PopStack(CALL);
    s.PopStack(LOOP_ADDRESS);
    s.PopStack(LOOP_COUNTER);
    return;
  }
  s.pc = st[CALL];
}
} // namespace DSP::Interpreter
