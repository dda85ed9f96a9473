// Flow control: conditional jumps, calls, returns and skips, register jumps and calls, and
// the hardware loops. A taken branch leaves the block; the not-taken path goes on in it.

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
namespace
{
// Emits host code that settles the DSP program counter, then leaves the block or goes on in it.
// Jumps, calls and returns first store the address after the instruction, then hand a body to
// EmitConditional, which guards it with a lookup in m_condition_table. BuildConditionTable must
// have filled that table before such code runs. The loop instructions work out their addresses and
// share EmitLoopStart, which pushes three stacks or skips the body.
constexpr u8 kConditionAlways = 0xF;
// The status bits the conditions read: carry, overflow, zero, sign, above s32, top two bits
// and logic zero.
constexpr u16 kConditionBits = 0x7F;

constexpr int JumpRegister(u16 inst)
{
  return (inst >> 5) & 0x7;
}
} // namespace

void DSPEmitter::BuildConditionTable()
{
  // The interpreter's test decides, for every combination of the flags it reads.
  DSPState& s = State();
  // SR is borrowed as the input of TestCondition, which takes just the condition number, so the
  // real value is put back at the end.
  const u16 saved = s.r.sr;
  const Interpreter::Interpreter& interpreter = m_core.GetInterpreter();
  for (u16 flags = 0; flags <= kConditionBits; ++flags)
  {
    s.r.sr = flags;
    for (u8 c = 0; c < 16; ++c)
      m_condition_table[c][flags] = interpreter.TestCondition(c) ? 1 : 0;
  }
  s.r.sr = saved;
}

// The test overwrites RAX and RCX, so a value that body needs must not be loaded into them before
// the call.
template <typename Body> void DSPEmitter::EmitConditional(u16 inst, Body body)
{
  const u8 c = inst & 0xF;
  if (c == kConditionAlways)
  {
    body();
    return;
  }
  m_cache.ReadReg(DSP_REG_SR, RAX, RegisterExtension::Zero);
  // Higher bits would index past the 128 entries: an SR of 0x2224 becomes 0x24.
  AND(32, R(EAX), Imm32(kConditionBits));
  // The table's address is built into the code, so the table must not move while that code can
  // still run.
  MOV(64, R(RCX), ImmPtr(m_condition_table[c].data()));
  CMP(8, MComplex(RCX, RAX, SCALE_1, 0), Imm8(0));
  // Snapshot at the branch, after SR was read: the skip path arrives with this register layout, so
  // the body's path is brought back to it before the two join.
  DSPJitRegCache c_copy(m_cache);
  const X64JumpFixup skip = J_CCForward(CC_Z, Jump::Near);
  body();
  m_cache.FlushRegs(c_copy, true);
  SetJumpTarget(skip);
}

// Takes the address where execution continues and asks about the word before it. Address 0 wraps
// to 0xFFFF.
bool DSPEmitter::LoopEndBefore(u16 pc_after) const
{
  return m_core.GetAnalyzer().IsLoopEnd(static_cast<u16>(pc_after - 1));
}

// The instruction is read at compile time, so its length is fixed in the generated code. An
// unknown opcode counts as one word.
u16 DSPEmitter::SkipAddress(u16 address) const
{
  const OpcodeTemplate* t = LookupOpcode(State().ReadInstructionMemory(address));
  return static_cast<u16>(address + (t != nullptr ? t->size : 1));
}

void DSPEmitter::jcc(u16 inst)
{
  DSPState& s = State();
  const u16 destination = ImmediateWord();
  // Stored before the test so that the not-taken path already has its address: a two-word jump at
  // 0x0100 goes on at 0x0102.
  MOV(16, StateField(&s.pc), Imm16(static_cast<u16>(m_emit_pc + 2)));
  EmitConditional(inst,
                  [&]
                  {
                    MOV(16, StateField(&s.pc), Imm16(destination));
                    if ((inst & 0xF) == kConditionAlways)
                      EmitBlockLink(destination);
                    EmitBlockExit(LoopEndBefore(destination));
                  });
}

void DSPEmitter::callcc(u16 inst)
{
  DSPState& s = State();
  const u16 destination = ImmediateWord();
  const u16 return_address = static_cast<u16>(m_emit_pc + 2);
  MOV(16, StateField(&s.pc), Imm16(return_address));
  EmitConditional(inst,
                  [&]
                  {
                    MOV(32, R(EDX), Imm32(return_address));
                    EmitStackPush(DSP::CALL, EDX);
                    MOV(16, StateField(&s.pc), Imm16(destination));
                    if ((inst & 0xF) == kConditionAlways)
                      EmitBlockLink(destination);
                    EmitBlockExit(LoopEndBefore(destination));
                  });
}

void DSPEmitter::jmprcc(u16 inst)
{
  DSPState& s = State();
  MOV(16, StateField(&s.pc), Imm16(static_cast<u16>(m_emit_pc + 1)));
  EmitConditional(inst,
                  [&]
                  {
                    EmitReadRegister(JumpRegister(inst), RDX, RegisterExtension::Zero);
                    MOV(16, StateField(&s.pc), R(EDX));
                    // The target is known only at run time, so LoopEndBefore can't be asked here
                    // and true is passed instead.
                    EmitBlockExit(true);
                  });
}

void DSPEmitter::callrcc(u16 inst)
{
  DSPState& s = State();
  const u16 return_address = static_cast<u16>(m_emit_pc + 1);
  MOV(16, StateField(&s.pc), Imm16(return_address));
  EmitConditional(inst,
                  [&]
                  {
                    MOV(32, R(EDX), Imm32(return_address));
                    EmitStackPush(DSP::CALL, EDX);
                    // EDX carries the return address and then the target, so the push has to come
                    // before this read.
                    EmitReadRegister(JumpRegister(inst), RDX, RegisterExtension::Zero);
                    MOV(16, StateField(&s.pc), R(EDX));
                    EmitBlockExit(true);
                  });
}

void DSPEmitter::retcc(u16 inst)
{
  DSPState& s = State();
  MOV(16, StateField(&s.pc), Imm16(static_cast<u16>(m_emit_pc + 1)));
  EmitConditional(inst,
                  [&]
                  {
                    EmitStackPop(DSP::CALL, EDX);
                    MOV(16, StateField(&s.pc), R(EDX));
                    EmitBlockExit(true);
                  });
}

void DSPEmitter::rticc(u16 inst)
{
  DSPState& s = State();
  MOV(16, StateField(&s.pc), Imm16(static_cast<u16>(m_emit_pc + 1)));
  EmitConditional(inst,
                  [&]
                  {
                    EmitStackPop(DSP::CALL, EDX);
                    MOV(16, StateField(&s.pc), R(EDX));
                    EmitStackPop(DSP::DATA, EDX);
                    // SR is restored exactly as it was pushed, bit 8 included, as in the
                    // interpreter: it is stored after the cache has put its registers back, so
                    // the cache's own write-back of SR (which clears bit 8) comes first.
                    DSPJitRegCache c(m_cache);
                    m_cache.SaveRegs();
                    MOV(16, StateField(&s.r.sr), R(EDX));
                    EmitBranchLoopEnd();
                    EmitExitToDispatcher(true);
                    m_cache.ReloadRegs(false);
                    m_cache.FlushRegs(c, false);
                  });
}

void DSPEmitter::ifcc(u16 inst)
{
  DSPState& s = State();
  const u16 next = static_cast<u16>(m_emit_pc + 1);
  const u16 skip = SkipAddress(next);
  // Skipping is the default, and the body replaces it when the condition holds. With a one-word
  // instruction at 0x0101, pc becomes 0x0102 or 0x0101.
  MOV(16, StateField(&s.pc), Imm16(skip));
  EmitConditional(inst, [&] { MOV(16, StateField(&s.pc), Imm16(next)); });
  // One exit serves both outcomes, so it needs the loop-end handling if either address follows a
  // loop's end.
  EmitBlockExit(LoopEndBefore(next) || LoopEndBefore(skip));
}

// A count of 0 emits just the skip, a positive one just the pushes, and a negative one both, with
// a run-time choice between them. After the pushes, execution goes on in this block, where the
// body starts.
void DSPEmitter::EmitLoopStart(u16 body_start, u16 body_end, u16 count_zero_pc, int count)
{
  DSPState& s = State();
  // count < 0: the count is in EDX, tested here.
  X64JumpFixup zero;
  X64JumpFixup over;
  DSPJitRegCache c(m_cache);
  if (count < 0)
  {
    TEST(16, R(EDX), R(EDX));
    zero = J_CCForward(CC_Z, Jump::Near);
  }
  if (count != 0)
  {
    if (count > 0)
      MOV(32, R(EDX), Imm32(static_cast<u32>(count)));
    // The count is pushed first because EDX is reused for the two addresses.
    EmitStackPush(LOOP_COUNTER, EDX);
    MOV(32, R(EDX), Imm32(body_start));
    EmitStackPush(DSP::CALL, EDX);
    MOV(32, R(EDX), Imm32(body_end));
    EmitStackPush(LOOP_ADDRESS, EDX);
    MOV(16, StateField(&s.pc), Imm16(body_start));
  }
  if (count < 0)
  {
    over = JForward(Jump::Near);
    SetJumpTarget(zero);
  }
  if (count <= 0)
  {
    MOV(16, StateField(&s.pc), Imm16(count_zero_pc));
    EmitBlockExit(LoopEndBefore(count_zero_pc));
  }
  m_cache.FlushRegs(c, false);
  if (count < 0)
    SetJumpTarget(over);
}

void DSPEmitter::loop(u16 inst)
{
  const u16 body = static_cast<u16>(m_emit_pc + 1);
  EmitReadRegister(inst & 0x1F, RDX, RegisterExtension::Zero);
  // The body is one instruction, so it starts and ends at the same address. For a loop at 0x0100
  // with a one-word body, a zero count resumes at 0x0102.
  EmitLoopStart(body, body, SkipAddress(body), -1);
}

void DSPEmitter::loopi(u16 inst)
{
  const u16 body = static_cast<u16>(m_emit_pc + 1);
  EmitLoopStart(body, body, SkipAddress(body), inst & 0xFF);
}

void DSPEmitter::bloop(u16 inst)
{
  const u16 body = static_cast<u16>(m_emit_pc + 2);
  const u16 end = ImmediateWord();
  // The count is read before the end address, as the interpreter does: a stack register
  // pops first.
  EmitReadRegister(inst & 0x1F, RDX, RegisterExtension::Zero);
  // The end is the address of the body's last instruction: if that is a two-word one at 0x0110, a
  // zero count resumes at 0x0112.
  EmitLoopStart(body, end, SkipAddress(end), -1);
}

void DSPEmitter::bloopi(u16 inst)
{
  const u16 body = static_cast<u16>(m_emit_pc + 2);
  const u16 end = ImmediateWord();
  EmitLoopStart(body, end, SkipAddress(end), inst & 0xFF);
}
} // namespace DSP::JIT::x64
