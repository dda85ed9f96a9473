/*
 * Runs DSP instructions against the core's state record and offers the instruction handlers shared
 * helpers for registers, flags, conditions and wrapping addresses. RunCycles and RunCyclesThreaded
 * call Step until the budget is spent or a stop condition is met. Step runs the parallel part
 * first, then the main handler, then stores the logged writes, and checks for a loop end last.
 * Accumulators are held as 64-bit values sign-extended from bit 39, and the flag helpers count on
 * that form. The CPU side acts on the same state through ReadControl and WriteControl.
 */
#include "Core/DSP/DSPInterpreter.h"

#include "Common/Logging/Log.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPHost.h"
#include "Core/DSP/DSPIntTables.h"
#include "Core/DSP/DSPTables.h"

namespace DSP::Interpreter
{
namespace
{
constexpr int kRegisterMask = 0x1F;
constexpr u16 kFlagBitsKept = 0xFFC0;
// The INIT sequence copies the first 4 KiB at this guest address into IRAM and runs it.
constexpr u32 kInitCodeAddress = 0x81000000;
constexpr u32 kInitCodeBytes = 0x1000;
// Time-base ticks the init code keeps bit 0x0400 of the control word set.
constexpr u64 kInitCodeTicks = 130;
// A polling CPU gets its next look within this many cycles.
constexpr s64 kInitPollCycles = 50;

// AR, IX and WR: numbers 0-11 in groups of four.
u16& AddressingRegister(DSPRegisters& r, int reg)
{
  return reg < 4 ? r.ar[reg] : reg < 8 ? r.ix[reg - 4] : r.wr[reg - 8];
}

// Clears bits 0-5 and sets carry and overflow (with its sticky copy).
u16& StartFlags(u16& sr, bool carry, bool overflow)
{
  sr &= kFlagBitsKept;
  if (carry)
    sr |= SR_CARRY;
  if (overflow)
    sr |= SR_OVERFLOW | SR_OVERFLOW_STICKY;
  return sr;
}
} // namespace

// Bit 39 is moved to bit 63 and the arithmetic shift copies it back down: 0x8000000000 becomes
// 0xFFFFFF8000000000.
s64 SignExtend40(s64 value)
{
  return static_cast<s64>(static_cast<u64>(value) << 24) >> 24;
}

// 0x8000 has bit 16 clear, gets 0x7FFF added and drops to 0; 0x18000 has it set, gets 0x8000 and
// rises to 0x20000.
s64 RoundToEven16(s64 value)
{
  value += (value & 0x10000) != 0 ? 0x8000 : 0x7FFF;
  return value & ~s64{0xFFFF};
}

Interpreter::Interpreter(DSPCore& core) : m_core(core)
{
  // -1 marks a free slot. The zero default would not do, because 0 is a valid register number and
  // the first commit would overwrite AR0.
  m_write_back_regs.fill(-1);
  BuildDispatchTables();
}

void Interpreter::Step()
{
  DSPState& s = State();
  m_core.CheckExceptions();
  ++s.step_counter;
  const u16 opc = s.FetchInstruction();
  const OpcodeTemplate* t = LookupOpcode(opc);
  const bool extended = t != nullptr && t->extended;
  // Words 0x3000-0x3FFF use bit 7 for the main operation, so only seven bits select the parallel
  // one there.
  if (extended)
    GetExtOpHandler((opc >> 12) == 3 ? opc & 0x7F : opc & 0xFF)(*this, opc);
  GetOpHandler(opc)(*this, opc);
  // Logged writes land after the main handler, which therefore still read the old registers; if
  // both target one register, the logged value wins.
  if (extended)
    CommitWriteBackLog();
  // pc has already moved on, so pc - 1 is the last word of an instruction that did not jump.
  if (m_core.GetAnalyzer().IsLoopEnd(static_cast<u16>(s.pc - 1)))
    HandleLoopEnd();
}

int Interpreter::RunCyclesThreaded(int cycles)
{
  DSPState& s = State();
  while ((s.control_reg & CR_HALT) == 0)
  {
    // The exchange takes and clears the request in one step, so a request raised just afterwards
    // is kept for the next pass.
    if (s.external_interrupt_waiting.exchange(false))
      m_core.CheckExternalInterrupt();
    Step();
    if (--cycles <= 0)
      break;
  }
  return 0;
}

int Interpreter::RunCycles(int cycles)
{
  DSPState& s = State();
  const Analyzer& analyzer = m_core.GetAnalyzer();
  // These first steps ignore idle loops, so a call makes progress even when pc already rests at
  // one.
  for (int i = 0; i < 8; ++i)
  {
    if ((s.control_reg & CR_HALT) != 0)
      return 0;
    Step();
    if (--cycles <= 0)
      return 0;
  }
  while (true)
  {
    for (int i = 0; i < 8; ++i)
    {
      if ((s.control_reg & CR_HALT) != 0 || analyzer.IsIdleSkip(s.pc))
        return 0;
      Step();
      if (--cycles <= 0)
        return 0;
    }
    // Halt and idle are not tested in this stretch, only in the groups of eight around it.
    for (int i = 0; i < 200; ++i)
    {
      Step();
      if (--cycles <= 0)
        return 0;
    }
  }
}

DSPState& Interpreter::State() const
{
  return m_core.GetDSPState();
}

u16 Interpreter::OpReadRegister(int reg)
{
  DSPState& s = State();
  reg &= kRegisterMask;
  switch (reg)
  {
  case DSP_REG_ST0:
  case DSP_REG_ST1:
  case DSP_REG_ST2:
  case DSP_REG_ST3:
    // Reading a stack register pops it, so the read itself changes state.
    return s.PopStack(reg - DSP_REG_ST0);
  case DSP_REG_ACH0:
  case DSP_REG_ACH1:
    return static_cast<u16>(s.r.ac[reg - DSP_REG_ACH0] >> 32);
  case DSP_REG_ACM0:
  case DSP_REG_ACM1:
  {
    const int acc = reg - DSP_REG_ACM0;
    const s64 value = s.r.ac[acc];
    // In 40-bit mode a value outside the signed 32-bit range saturates: 0x100000000 reads as
    // 0x7FFF and its negative as 0x8000. ReadAccumulatorMid returns the raw bits instead.
    if (IsSRBitSet(SR_40_MODE_BIT) && value != static_cast<s32>(value))
      return value > 0 ? 0x7FFF : 0x8000;
    return ReadAccumulatorMid(acc);
  }
  case DSP_REG_ACL0:
  case DSP_REG_ACL1:
    return static_cast<u16>(s.r.ac[reg - DSP_REG_ACL0]);
  case DSP_REG_CR:
    return s.r.cr;
  case DSP_REG_SR:
    return s.r.sr;
  case DSP_REG_PRODL:
  case DSP_REG_PRODM:
  case DSP_REG_PRODH:
  case DSP_REG_PRODM2:
    return s.r.prod[reg - DSP_REG_PRODL];
  case DSP_REG_AXL0:
  case DSP_REG_AXL1:
    return s.r.ax[reg - DSP_REG_AXL0][0];
  case DSP_REG_AXH0:
  case DSP_REG_AXH1:
    return s.r.ax[reg - DSP_REG_AXH0][1];
  default:
    return AddressingRegister(s.r, reg);
  }
}

void Interpreter::OpStoreRegister(int reg, u16 value)
{
  DSPState& s = State();
  reg &= kRegisterMask;
  switch (reg)
  {
  case DSP_REG_ST0:
  case DSP_REG_ST1:
  case DSP_REG_ST2:
  case DSP_REG_ST3:
    s.PushStack(reg - DSP_REG_ST0, value);
    break;
  case DSP_REG_ACH0:
  case DSP_REG_ACH1:
  {
    s64& acc = s.r.ac[reg - DSP_REG_ACH0];
    // Only the low byte counts, and its sign fills bits 40-63: storing 0x0080 makes the upper half
    // 0xFFFFFF80.
    acc = (acc & 0xFFFFFFFF) | (s64{static_cast<s8>(value)} << 32);
    break;
  }
  case DSP_REG_ACM0:
  case DSP_REG_ACM1:
  {
    s64& acc = s.r.ac[reg - DSP_REG_ACM0];
    acc = static_cast<s64>((static_cast<u64>(acc) & ~u64{0xFFFF0000}) | (u64{value} << 16));
    break;
  }
  case DSP_REG_ACL0:
  case DSP_REG_ACL1:
  {
    s64& acc = s.r.ac[reg - DSP_REG_ACL0];
    acc = static_cast<s64>((static_cast<u64>(acc) & ~u64{0xFFFF}) | value);
    break;
  }
  case DSP_REG_CR:
    s.r.cr = value & 0x00FF;
    break;
  case DSP_REG_SR:
    s.r.sr = value & ~SR_100;
    break;
  case DSP_REG_PRODH:
    s.r.prod[2] = value & 0x00FF;
    break;
  case DSP_REG_PRODL:
  case DSP_REG_PRODM:
  case DSP_REG_PRODM2:
    s.r.prod[reg - DSP_REG_PRODL] = value;
    break;
  case DSP_REG_AXL0:
  case DSP_REG_AXL1:
    s.r.ax[reg - DSP_REG_AXL0][0] = value;
    break;
  case DSP_REG_AXH0:
  case DSP_REG_AXH1:
    s.r.ax[reg - DSP_REG_AXH0][1] = value;
    break;
  default:
    AddressingRegister(s.r, reg) = value;
    break;
  }
}

// Has to follow the store to the middle part, since the sign comes from the new value: 0x8000
// there gives 0xFFFFFFFF80000000. Outside 40-bit mode, or for other registers, nothing changes.
void Interpreter::ExtendAccumulatorOnLoad(int reg)
{
  reg &= kRegisterMask;
  if ((reg != DSP_REG_ACM0 && reg != DSP_REG_ACM1) || !IsSRBitSet(SR_40_MODE_BIT))
    return;
  s64& acc = State().r.ac[reg - DSP_REG_ACM0];
  // Sign from M, L cleared.
  acc = (static_cast<s64>(static_cast<u64>(acc) << 32) >> 32) & ~s64{0xFFFF};
}

s64 Interpreter::ReadAccumulator40(int acc) const
{
  return State().r.ac[acc];
}

void Interpreter::WriteAccumulator40(int acc, s64 value)
{
  State().r.ac[acc] = SignExtend40(value);
}

u16 Interpreter::ReadAccumulatorMid(int acc) const
{
  return static_cast<u16>(State().r.ac[acc] >> 16);
}

s64 Interpreter::ReadAX32(int ax) const
{
  const auto& pair = State().r.ax[ax];
  return static_cast<s32>((u32{pair[1]} << 16) | pair[0]);
}

u16 Interpreter::ReadAXHigh(int ax) const
{
  return State().r.ax[ax][1];
}

u16 Interpreter::ReadAXLow(int ax) const
{
  return State().r.ax[ax][0];
}

// The two middle words are summed, and the sum can carry into bit 32: 0xFFFF + 1 gives
// 0x100000000. That is why the high byte is added rather than ORed in.
s64 Interpreter::ReadProduct() const
{
  const u16* prod = State().r.prod;
  const s64 low = ((s64{prod[1]} + s64{prod[3]}) << 16) | prod[0];
  return low + static_cast<s64>(static_cast<u64>(s64{static_cast<s8>(prod[2])}) << 32);
}

s64 Interpreter::ReadProductRounded() const
{
  return RoundToEven16(ReadProduct());
}

// Stores the product with its carry resolved, so the second middle word becomes 0. Bits above 39
// are dropped.
void Interpreter::WriteProduct(s64 value)
{
  u16* prod = State().r.prod;
  prod[0] = static_cast<u16>(value);
  prod[1] = static_cast<u16>(value >> 16);
  prod[2] = static_cast<u16>(value >> 32) & 0x00FF;
  prod[3] = 0;
}

bool Interpreter::IsSRBitSet(u16 mask) const
{
  return (State().r.sr & mask) != 0;
}

void Interpreter::SetFlags16(u16 value, bool carry, bool overflow, bool above32)
{
  u16& sr = StartFlags(State().r.sr, carry, overflow);
  if (value == 0)
    sr |= SR_ARITH_ZERO;
  if ((value & 0x8000) != 0)
    sr |= SR_SIGN;
  if (above32)
    sr |= SR_OVER_S32;
  if (value < 0x4000 || value > 0xBFFF)
    sr |= SR_TOP2BITS;
}

void Interpreter::SetFlags40(s64 value, bool carry, bool overflow)
{
  u16& sr = StartFlags(State().r.sr, carry, overflow);
  if (value == 0)
    sr |= SR_ARITH_ZERO;
  if (value < 0)
    sr |= SR_SIGN;
  if (value != static_cast<s32>(value))
    sr |= SR_OVER_S32;
  if (((value >> 31) & 1) == ((value >> 30) & 1))
    sr |= SR_TOP2BITS;
}

// The result must already be wrapped to 40 bits. 0x7FFFFFFFFF + 1 wraps to a negative number,
// which differs in sign from both inputs and so sets overflow; unwrapped, the sign would not flip.
void Interpreter::SetFlagsAdd(s64 a, s64 b, s64 result)
{
  const bool carry = static_cast<u64>(a) > static_cast<u64>(result);
  const bool overflow = ((a ^ result) & (b ^ result)) < 0;
  SetFlags40(result, carry, overflow);
}

// Carry here means that no borrow occurred: 5 - 3 sets it, 3 - 5 clears it. Overflow is tested as
// for an addition of -b.
void Interpreter::SetFlagsSub(s64 a, s64 b, s64 result)
{
  const bool carry = static_cast<u64>(a) >= static_cast<u64>(result);
  const bool overflow = ((a ^ result) & ((0 - static_cast<u64>(b)) ^ result)) >> 63 != 0;
  SetFlags40(result, carry, overflow);
}

void Interpreter::SetLogicZero(bool zero)
{
  u16& sr = State().r.sr;
  sr = zero ? sr | SR_LOGIC_ZERO : sr & ~SR_LOGIC_ZERO;
}

// Comparing sign with overflow keeps the signed order right even when the subtraction overflowed.
// Codes 0x0 to 0xD come in pairs of opposites, and 0xF is always true.
bool Interpreter::TestCondition(u8 condition) const
{
  const bool carry = IsSRBitSet(SR_CARRY);
  const bool overflow = IsSRBitSet(SR_OVERFLOW);
  const bool zero = IsSRBitSet(SR_ARITH_ZERO);
  const bool sign = IsSRBitSet(SR_SIGN);
  const bool above = IsSRBitSet(SR_OVER_S32);
  const bool top2 = IsSRBitSet(SR_TOP2BITS);
  const bool logic_zero = IsSRBitSet(SR_LOGIC_ZERO);
  const bool less = overflow != sign;
  switch (condition & 0xF)
  {
  case 0x0:
    return !less;
  case 0x1:
    return less;
  case 0x2:
    return !less && !zero;
  case 0x3:
    return less || zero;
  case 0x4:
    return !zero;
  case 0x5:
    return zero;
  case 0x6:
    return !carry;
  case 0x7:
    return carry;
  case 0x8:
    return !above;
  case 0x9:
    return above;
  case 0xA:
    return (above || top2) && !zero;
  case 0xB:
    return !((above || top2) && !zero);
  case 0xC:
    return !logic_zero;
  case 0xD:
    return logic_zero;
  case 0xE:
    return overflow;
  default:
    return true;
  }
}

// A carry past the bits covered by wr steps back by wr + 1. With wr 7, address 7 goes to 0; with
// wr 4, address 7 goes to 3, so the loop spans 3-7.
u16 Interpreter::StepAddressRegisterUp(int n) const
{
  const DSPState& s = State();
  const u32 ar = s.r.ar[n];
  const u32 wr = s.r.wr[n];
  const u32 m = (wr | 1) << 1;
  u32 next = ar + 1;
  if ((next ^ ar) > m)
    next -= wr + 1;
  return static_cast<u16>(next);
}

// Tries ar + wr first, which is one step down plus a full wrap. With wr 7, address 0 goes to 7,
// while address 5 fails the test and goes to 4.
u16 Interpreter::StepAddressRegisterDown(int n) const
{
  const DSPState& s = State();
  const u32 ar = s.r.ar[n];
  const u32 wr = s.r.wr[n];
  const u32 m = (wr | 1) << 1;
  const u32 t = ar + wr;
  if (((t ^ ar) & m) > wr)
    return static_cast<u16>(ar - 1);
  return static_cast<u16>(t);
}

// d holds the carries of the addition within the wrap range. With wr 7, 6 + 3 gives 9 and wraps to
// 1; 1 - 3 gives -2 and wraps to 6.
u16 Interpreter::AddToAddressRegister(int n, s16 ix) const
{
  const DSPState& s = State();
  const u32 ar = s.r.ar[n];
  const u32 wr = s.r.wr[n];
  const u32 m = (wr | 1) << 1;
  const u32 ix32 = static_cast<u32>(static_cast<s32>(ix));
  const u32 next = ar + ix32;
  const u32 d = (next ^ ar ^ ix32) & m;
  if (ix >= 0)
    return static_cast<u16>(d > wr ? next - (wr + 1) : next);
  return static_cast<u16>((((next + wr + 1) ^ next) & d) <= wr ? next + wr + 1 : next);
}

u16 Interpreter::SubFromAddressRegister(int n, s16 ix) const
{
  const DSPState& s = State();
  const u32 ar = s.r.ar[n];
  const u32 wr = s.r.wr[n];
  const u32 m = (wr | 1) << 1;
  const u32 ix32 = static_cast<u32>(static_cast<s32>(ix));
  const u32 next = ar - ix32;
  const u32 d = (next ^ ar ^ ~ix32) & m;
  // -32768 has no positive 16-bit counterpart and takes the downward path, as do 0 and positive
  // steps.
  if (ix < 0 && ix != -32768)
    return static_cast<u16>(d > wr ? next - (wr + 1) : next);
  return static_cast<u16>((((next + wr + 1) ^ next) & d) <= wr ? next + wr + 1 : next);
}

// Slots must be filled from 0 without gaps, because the commit stops at the first free one.
void Interpreter::LogDeferredWrite(int slot, int reg, u16 value)
{
  m_write_back_regs[slot] = reg;
  m_write_back_values[slot] = value;
}

void Interpreter::CommitWriteBackLog()
{
  for (int i = 0; i < kWriteBackSlots && m_write_back_regs[i] != -1; ++i)
  {
    OpStoreRegister(m_write_back_regs[i], m_write_back_values[i]);
    m_write_back_regs[i] = -1;
  }
}

void Interpreter::HandleNop(u16 opcode)
{
  if (opcode != 0)
    ERROR_LOG_FMT(DSPLLE, "LLE: Unrecognized opcode {:#06x}", opcode);
}

// The bit is cleared by the read itself once the time has come; no timer does it. Until then each
// read asks for an early exception check.
u16 Interpreter::ReadControl()
{
  DSPState& s = State();
  if ((s.control_reg & CR_INIT_CODE) != 0)
  {
    if (m_core.GetHost().GetFakeTimeBase() >= s.control_reg_init_code_clear_time)
      s.control_reg &= ~CR_INIT_CODE;
    else
      m_core.GetHost().ForceExceptionCheck(kInitPollCycles);
  }
  return s.control_reg;
}

void Interpreter::WriteControl(u16 value)
{
  DSPState& s = State();
  if (((s.control_reg ^ value) & CR_HALT) != 0)
  {
    INFO_LOG_FMT(DSPLLE, "DSP_CONTROL halt bit changed: {:04x} -> {:04x}, PC {:04x}", s.control_reg,
                 value, s.pc);
  }
  if ((value & CR_RESET) != 0)
  {
    INFO_LOG_FMT(DSPLLE, "DSP_CONTROL RESET");
    // The reset comes before the INIT test, which therefore sees the control word as the reset
    // left it.
    m_core.Reset();
    value &= ~CR_RESET;
  }
  // Only a change of the INIT bit from set to clear starts the load. IRAM is unprotected just for
  // the copy, and the host is told once the new code is in place.
  if ((s.control_reg & CR_INIT) != 0 && (value & CR_INIT) == 0)
  {
    INFO_LOG_FMT(DSPLLE, "DSP_CONTROL INIT");
    s.pc = 0;
    s.iram->Protect(false);
    CopyFromGuestSwapped(m_core.GetHost(), s.iram->Words(), kInitCodeAddress, kInitCodeBytes);
    s.iram->Protect(true);
    m_core.GetHost().OnCodeLoaded(m_core, kInitCodeAddress, kInitCodeBytes);
    s.control_reg_init_code_clear_time = m_core.GetHost().GetFakeTimeBase() + kInitCodeTicks;
    value = static_cast<u16>((value & ~CR_INIT) | CR_INIT_CODE);
  }
  // Stored last, because the tests above compare the old word with the new one.
  s.control_reg = value;
}
} // namespace DSP::Interpreter
