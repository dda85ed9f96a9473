/*
 * Implements the DSP's arithmetic, logic, compare and shift instructions, one function per
 * instruction. Each picks its registers from opcode bits, reads the operands as signed 64-bit
 * values and hands them to a helper that stores the result and sets the flags. The accumulators
 * are 40 bits wide, so helpers whose result may outgrow that take the flags from the value read
 * back, not from the raw result. Instructions with a 16-bit immediate fetch it from the
 * instruction stream, once per execution.
 */
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPIntTables.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"

namespace DSP::Interpreter::Ops
{
namespace
{
constexpr u64 kMask40 = 0xFF'FFFF'FFFF;

// The result serves as a register index, which is why 1 - d names the other accumulator.
constexpr int Bit(u16 opc, int bit)
{
  return (opc >> bit) & 1;
}

// A 16-bit register as the high half of a 32-bit value.
constexpr s64 Shifted16(u16 value)
{
  // The cast to s16 comes first so that the sign reaches the upper bits: 0xFFFF becomes -0x10000,
  // not 0xFFFF0000.
  return s64{static_cast<s16>(value)} << 16;
}

// Register R of ADDR, SUBR and MOVR: AX0.L, AX1.L, AX0.H, AX1.H.
s64 RegisterR(Interpreter& i, u16 opc)
{
  // Relies on the four AX registers having consecutive numbers, with bits 9 and 10 as the offset
  // from the first.
  return Shifted16(i.OpReadRegister(DSP_REG_AXL0 + ((opc >> 9) & 0x3)));
}

void AddToAccumulator(Interpreter& i, int d, s64 operand)
{
  // The old value must be read before the write, because the flags need both operands as well as
  // the result.
  const s64 old = i.ReadAccumulator40(d);
  i.WriteAccumulator40(d, old + operand);
  i.SetFlagsAdd(old, operand, i.ReadAccumulator40(d));
}

void SubFromAccumulator(Interpreter& i, int d, s64 operand)
{
  const s64 old = i.ReadAccumulator40(d);
  i.WriteAccumulator40(d, old - operand);
  i.SetFlagsSub(old, operand, i.ReadAccumulator40(d));
}

void Compare(Interpreter& i, s64 a, s64 b)
{
  // No accumulator is written, so the wrap to 40 bits that a store would bring is done here by
  // hand.
  i.SetFlagsSub(a, b, SignExtend40(a - b));
}

// Stores without carry or overflow; the flags come from the value given.
void StoreWithFlags(Interpreter& i, int d, s64 value, s64 flags_from)
{
  i.WriteAccumulator40(d, value);
  i.SetFlags40(flags_from, false, false);
}

// A left shift can push bits past bit 39, so the flags are taken from what the accumulator holds
// afterwards.
void StoreShifted(Interpreter& i, int d, s64 value)
{
  i.WriteAccumulator40(d, value);
  i.SetFlags40(i.ReadAccumulator40(d), false, false);
}

// Replaces bits 16 to 31 and keeps the rest: 0x12'3456'789A with mid 0xABCD becomes
// 0x12'ABCD'789A. The flags describe the 16-bit result, except the last argument, which tells
// whether the whole accumulator no longer fits in 32 signed bits.
void StoreMid(Interpreter& i, int d, u16 mid)
{
  s64& acc = i.State().r.ac[d];
  acc = static_cast<s64>((static_cast<u64>(acc) & ~u64{0xFFFF0000}) | (u64{mid} << 16));
  i.SetFlags16(mid, false, false, acc != static_cast<s32>(acc));
}

// Shifting as unsigned avoids the undefined left shift of a negative value in older C++ standards.
// n must be below 64.
s64 ShiftLeft(s64 value, int n)
{
  return static_cast<s64>(static_cast<u64>(value) << n);
}

// A logical shift first drops the sign copies above bit 39, or they would move down into the
// result: -1 shifted by 4 gives 0x0F'FFFF'FFFF, while the arithmetic shift leaves -1.
s64 ShiftRight(s64 value, int n, bool arithmetic)
{
  return arithmetic ? value >> n : static_cast<s64>((static_cast<u64>(value) & kMask40) >> n);
}

// Rule A shifts right for a positive count, rule B left; the count is 7 bits, signed.
s64 ShiftByCount(s64 value, u16 count, bool rule_a, bool arithmetic)
{
  // Bit 6 is the sign and the low six bits the amount. Under rule A, 0x04 shifts right by 4, and
  // 0x7C, which is -4, has k = 60 and shifts left by 64 - 60 = 4; rule B swaps the directions.
  // Higher bits of the count are ignored.
  const int k = count & 0x3F;
  // Covers 0x00 and also 0x40; without this return, 64 - k would be a shift by 64, which is
  // undefined.
  if (k == 0)
    return value;
  const bool positive = (count & 0x40) == 0;
  if (positive == rule_a)
    return ShiftRight(value, rule_a ? k : 64 - k, arithmetic);
  return ShiftLeft(value, rule_a ? 64 - k : k);
}
} // namespace

void Add(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  AddToAccumulator(i, d, i.ReadAccumulator40(1 - d));
}

void Addax(Interpreter& i, u16 opc)
{
  AddToAccumulator(i, Bit(opc, 8), i.ReadAX32(Bit(opc, 9)));
}

void Addaxl(Interpreter& i, u16 opc)
{
  AddToAccumulator(i, Bit(opc, 8), i.ReadAXLow(Bit(opc, 9)));
}

void Addi(Interpreter& i, u16 opc)
{
  AddToAccumulator(i, Bit(opc, 8), Shifted16(i.State().FetchInstruction()));
}

// The signed 8-bit immediate is in the opcode itself and counts in units of the middle part: 0xFF
// adds -0x10000.
void Addis(Interpreter& i, u16 opc)
{
  AddToAccumulator(i, Bit(opc, 8), s64{static_cast<s8>(opc & 0xFF)} << 16);
}

void Addp(Interpreter& i, u16 opc)
{
  AddToAccumulator(i, Bit(opc, 8), i.ReadProduct());
}

void Addr(Interpreter& i, u16 opc)
{
  AddToAccumulator(i, Bit(opc, 8), RegisterR(i, opc));
}

void Inc(Interpreter& i, u16 opc)
{
  AddToAccumulator(i, Bit(opc, 8), 1);
}

// Adds one to the middle part, with any carry running on into the high part; the low 16 bits do
// not change.
void Incm(Interpreter& i, u16 opc)
{
  AddToAccumulator(i, Bit(opc, 8), 0x10000);
}

void Sub(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  SubFromAccumulator(i, d, i.ReadAccumulator40(1 - d));
}

void Subax(Interpreter& i, u16 opc)
{
  SubFromAccumulator(i, Bit(opc, 8), i.ReadAX32(Bit(opc, 9)));
}

void Subp(Interpreter& i, u16 opc)
{
  SubFromAccumulator(i, Bit(opc, 8), i.ReadProduct());
}

void Subr(Interpreter& i, u16 opc)
{
  SubFromAccumulator(i, Bit(opc, 8), RegisterR(i, opc));
}

void Dec(Interpreter& i, u16 opc)
{
  SubFromAccumulator(i, Bit(opc, 8), 1);
}

void Decm(Interpreter& i, u16 opc)
{
  SubFromAccumulator(i, Bit(opc, 8), 0x10000);
}

// The flags are those of the subtraction 0 - old.
void Neg(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  const s64 old = i.ReadAccumulator40(d);
  i.WriteAccumulator40(d, -old);
  i.SetFlagsSub(0, old, i.ReadAccumulator40(d));
}

void Addpaxz(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  const s64 product = i.ReadProduct();
  // The low 16 bits of AX are cleared before the sum, so 0x00012345 adds 0x00010000.
  i.WriteAccumulator40(d, i.ReadProductRounded() + (i.ReadAX32(Bit(opc, 9)) & ~s64{0xFFFF}));
  const s64 stored = i.ReadAccumulator40(d);
  // Carry comes from an unsigned comparison of the stored sum with the product before rounding;
  // overflow is reported as false.
  i.SetFlags40(stored, static_cast<u64>(stored) < static_cast<u64>(product), false);
}

void Cmp(Interpreter& i, u16)
{
  Compare(i, i.ReadAccumulator40(0), i.ReadAccumulator40(1));
}

void Cmpaxh(Interpreter& i, u16 opc)
{
  // The accumulator is chosen by bit 11 and the AX register by bit 12, not by bits 8 and 9 as in
  // most functions here.
  Compare(i, i.ReadAccumulator40(Bit(opc, 11)), Shifted16(i.ReadAXHigh(Bit(opc, 12))));
}

void Cmpi(Interpreter& i, u16 opc)
{
  Compare(i, i.ReadAccumulator40(Bit(opc, 8)), Shifted16(i.State().FetchInstruction()));
}

void Cmpis(Interpreter& i, u16 opc)
{
  Compare(i, i.ReadAccumulator40(Bit(opc, 8)), s64{static_cast<s8>(opc & 0xFF)} << 16);
}

void Tst(Interpreter& i, u16 opc)
{
  // Bit 11 selects the accumulator here, as it does in Clr, Abs and Asr16.
  i.SetFlags40(i.ReadAccumulator40(Bit(opc, 11)), false, false);
}

void Tstaxh(Interpreter& i, u16 opc)
{
  i.SetFlags16(i.ReadAXHigh(Bit(opc, 8)), false, false, false);
}

void Tstprod(Interpreter& i, u16)
{
  i.SetFlags40(i.ReadProduct(), false, false);
}

void Clr(Interpreter& i, u16 opc)
{
  StoreWithFlags(i, Bit(opc, 11), 0, 0);
}

void Clrl(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  const s64 rounded = RoundToEven16(i.ReadAccumulator40(d));
  StoreWithFlags(i, d, rounded, rounded);
}

void Abs(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 11);
  const s64 value = i.ReadAccumulator40(d);
  // The negation of -2^39 does not fit in 40 signed bits, so the flags have to follow the stored
  // value.
  StoreShifted(i, d, value < 0 ? -value : value);
}

void Mov(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  const s64 value = i.ReadAccumulator40(1 - d);
  StoreWithFlags(i, d, value, value);
}

void Movax(Interpreter& i, u16 opc)
{
  const s64 value = i.ReadAX32(Bit(opc, 9));
  StoreWithFlags(i, Bit(opc, 8), value, value);
}

void Movr(Interpreter& i, u16 opc)
{
  const s64 value = RegisterR(i, opc);
  StoreWithFlags(i, Bit(opc, 8), value, value);
}

void Movp(Interpreter& i, u16 opc)
{
  const s64 value = i.ReadProduct();
  StoreWithFlags(i, Bit(opc, 8), value, value);
}

void Movnp(Interpreter& i, u16 opc)
{
  const s64 value = -i.ReadProduct();
  StoreWithFlags(i, Bit(opc, 8), value, value);
}

void Movpz(Interpreter& i, u16 opc)
{
  const s64 value = i.ReadProductRounded();
  StoreWithFlags(i, Bit(opc, 8), value, value);
}

// The logic instructions from here to Xori work on the middle 16 bits alone; StoreMid leaves the
// low and high parts as they were.
void Andr(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) & i.ReadAXHigh(Bit(opc, 9)));
}

void Orr(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) | i.ReadAXHigh(Bit(opc, 9)));
}

void Xorr(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) ^ i.ReadAXHigh(Bit(opc, 9)));
}

void Andc(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) & i.ReadAccumulatorMid(1 - d));
}

void Orc(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) | i.ReadAccumulatorMid(1 - d));
}

void Xorc(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) ^ i.ReadAccumulatorMid(1 - d));
}

void Not(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  // ~ works on a promoted int, so the cast is needed to get back to 16 bits: 0x00FF gives 0xFF00.
  StoreMid(i, d, static_cast<u16>(~i.ReadAccumulatorMid(d)));
}

void Andi(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) & i.State().FetchInstruction());
}

void Ori(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) | i.State().FetchInstruction());
}

void Xori(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreMid(i, d, i.ReadAccumulatorMid(d) ^ i.State().FetchInstruction());
}

void Andf(Interpreter& i, u16 opc)
{
  const u16 imm = i.State().FetchInstruction();
  // True when none of the bits in imm are set in the middle part, so an immediate of 0 always
  // gives true. The accumulator is not changed.
  i.SetLogicZero((imm & i.ReadAccumulatorMid(Bit(opc, 8))) == 0);
}

void Andcf(Interpreter& i, u16 opc)
{
  const u16 imm = i.State().FetchInstruction();
  // True when all bits in imm are set: with imm 0x0003, a middle part of 0x0007 gives true and
  // 0x0001 gives false.
  i.SetLogicZero((imm & i.ReadAccumulatorMid(Bit(opc, 8))) == imm);
}

void Lsl(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreShifted(i, d, ShiftLeft(i.ReadAccumulator40(d), opc & 0x3F));
}

void Lsr(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  // The opcode holds the right shift as a negative 6-bit count: 0x3C means 64 - 60 = 4. The
  // remainder turns the 64 that a field of 0 would give into no shift at all.
  StoreShifted(i, d, ShiftRight(i.ReadAccumulator40(d), (64 - (opc & 0x3F)) % 64, false));
}

void Asr(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  // Decodes the count as Lsr does, but fills with copies of the sign.
  StoreShifted(i, d, ShiftRight(i.ReadAccumulator40(d), (64 - (opc & 0x3F)) % 64, true));
}

void Lsl16(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreShifted(i, d, ShiftLeft(i.ReadAccumulator40(d), 16));
}

void Lsr16(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  // The high part moves into the middle and zeros follow it: 0xFF'0000'0000 becomes
  // 0x00'FF00'0000.
  StoreShifted(i, d, ShiftRight(i.ReadAccumulator40(d), 16, false));
}

void Asr16(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 11);
  // The sign fills the top: 0xFF'8000'0000 becomes 0xFF'FFFF'8000.
  StoreShifted(i, d, ShiftRight(i.ReadAccumulator40(d), 16, true));
}

void Lsrn(Interpreter& i, u16)
{
  // The registers are fixed: accumulator 0 is shifted by the middle part of accumulator 1, and a
  // positive count shifts right.
  StoreShifted(i, 0, ShiftByCount(i.ReadAccumulator40(0), i.ReadAccumulatorMid(1), true, false));
}

void Asrn(Interpreter& i, u16)
{
  StoreShifted(i, 0, ShiftByCount(i.ReadAccumulator40(0), i.ReadAccumulatorMid(1), true, true));
}

void Lsrnr(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  // Uses rule B, so the same count shifts the opposite way from Lsrn: 0x04 shifts left by 4 here.
  StoreShifted(i, d,
               ShiftByCount(i.ReadAccumulator40(d), i.ReadAccumulatorMid(1 - d), false, false));
}

void Asrnr(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreShifted(i, d,
               ShiftByCount(i.ReadAccumulator40(d), i.ReadAccumulatorMid(1 - d), false, true));
}

void Lsrnrx(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  // Same rule as Lsrnr, with the count taken from the high half of the AX register that bit 9
  // selects.
  StoreShifted(i, d, ShiftByCount(i.ReadAccumulator40(d), i.ReadAXHigh(Bit(opc, 9)), false, false));
}

void Asrnrx(Interpreter& i, u16 opc)
{
  const int d = Bit(opc, 8);
  StoreShifted(i, d, ShiftByCount(i.ReadAccumulator40(d), i.ReadAXHigh(Bit(opc, 9)), false, true));
}
} // namespace DSP::Interpreter::Ops
