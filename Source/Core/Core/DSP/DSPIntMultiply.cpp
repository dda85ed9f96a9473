/*
 * Implements the DSP's multiplies, which leave their result in the product register and may also
 * move or add the previous product into an accumulator. Operands are picked by opcode bits and
 * pass through MultiplyOperands, which applies the signedness and doubling modes held in the
 * status register. SetMode changes those modes, so it affects later multiplies and not a product
 * already stored. The accumulating forms work one step behind: the accumulator receives the old
 * product, not the new one.
 */
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPIntTables.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"

namespace DSP::Interpreter::Ops
{
namespace
{
constexpr int Bit(u16 opc, int bit)
{
  return (opc >> bit) & 1;
}

// A request rather than a guarantee: the two unsigned modes take effect only while SR_MUL_UNSIGNED
// is set, and otherwise the operands are multiplied as signed.
enum class MulMode
{
  Signed,
  Unsigned,
  UnsignedBySigned,
};

// In UnsignedBySigned mode a is the unsigned operand and b the signed one, so callers must pass
// them in that order. With a = 0xFFFF and b = 0xFFFF, the signed product is 1, the unsigned one
// 0xFFFE0001 and the mixed one -65535, each before doubling.
s64 MultiplyOperands(const Interpreter& i, u16 a, u16 b, MulMode mode)
{
  const bool unsigned_mode = i.IsSRBitSet(SR_MUL_UNSIGNED);
  s64 product;
  if (mode == MulMode::Unsigned && unsigned_mode)
    product = static_cast<s64>(u64{u32{a} * u32{b}});
  else if (mode == MulMode::UnsignedBySigned && unsigned_mode)
    product = s64{static_cast<s32>(u32{a} * static_cast<u32>(s32{static_cast<s16>(b)}))};
  else
    product = s64{static_cast<s16>(a)} * s64{static_cast<s16>(b)};
  // Doubling applies while the bit is clear. The shift is done on an unsigned value so that a
  // negative product is not shifted as a signed number.
  if (!i.IsSRBitSet(SR_MUL_MODIFY))
    product = static_cast<s64>(static_cast<u64>(product) << 1);
  return product;
}

// Low halves may be unsigned, high halves are signed. The mode therefore depends on which halves
// are selected, not on the values.
s64 MultiplyMixedX(const Interpreter& i, int sel0, int sel1)
{
  const u16 x = sel0 != 0 ? i.ReadAXHigh(0) : i.ReadAXLow(0);
  const u16 y = sel1 != 0 ? i.ReadAXHigh(1) : i.ReadAXLow(1);
  if (sel0 == 0 && sel1 == 0)
    return MultiplyOperands(i, x, y, MulMode::Unsigned);
  if (sel0 == 0)
    return MultiplyOperands(i, x, y, MulMode::UnsignedBySigned);
  // The operands are swapped so that the low half takes the unsigned position.
  if (sel1 == 0)
    return MultiplyOperands(i, y, x, MulMode::UnsignedBySigned);
  return MultiplyOperands(i, x, y, MulMode::Signed);
}

void WriteProductAndAccumulator(Interpreter& i, s64 product, int r, Accumulate accumulate)
{
  // The old product and accumulator must be read before WriteProduct, which replaces the value the
  // accumulator is due to receive.
  const s64 old_product = i.ReadProduct();
  const s64 old_rounded = i.ReadProductRounded();
  const s64 acc = i.ReadAccumulator40(r);
  i.WriteProduct(product);
  switch (accumulate)
  {
  case Accumulate::Add:
    i.WriteAccumulator40(r, acc + old_product);
    break;
  case Accumulate::Move:
    i.WriteAccumulator40(r, old_product);
    break;
  case Accumulate::MoveRounded:
    i.WriteAccumulator40(r, old_rounded);
    break;
  }
  // Flags come from the accumulator as read back after the write, not from the new product.
  i.SetFlags40(i.ReadAccumulator40(r), false, false);
}

// Both operands count as signed whatever the unsigned mode says; the doubling mode still applies.
s64 MultiplyAdd(Interpreter& i, u16 a, u16 b, bool subtract)
{
  const s64 product = MultiplyOperands(i, a, b, MulMode::Signed);
  return subtract ? i.ReadProduct() - product : i.ReadProduct() + product;
}
} // namespace

void Mul(Interpreter& i, u16 opc)
{
  const int s = Bit(opc, 11);
  i.WriteProduct(MultiplyOperands(i, i.ReadAXHigh(s), i.ReadAXLow(s), MulMode::Signed));
}

void MulAccumulate(Interpreter& i, u16 opc)
{
  const int s = Bit(opc, 11);
  WriteProductAndAccumulator(i,
                             MultiplyOperands(i, i.ReadAXLow(s), i.ReadAXHigh(s), MulMode::Signed),
                             Bit(opc, 8), AccumulateOf(opc));
}

void Mulx(Interpreter& i, u16 opc)
{
  i.WriteProduct(MultiplyMixedX(i, Bit(opc, 12), Bit(opc, 11)));
}

void MulxAccumulate(Interpreter& i, u16 opc)
{
  WriteProductAndAccumulator(i, MultiplyMixedX(i, Bit(opc, 12), Bit(opc, 11)), Bit(opc, 8),
                             AccumulateOf(opc));
}

void Mulc(Interpreter& i, u16 opc)
{
  i.WriteProduct(MultiplyOperands(i, i.ReadAccumulatorMid(Bit(opc, 12)), i.ReadAXHigh(Bit(opc, 11)),
                                  MulMode::Signed));
}

void MulcAccumulate(Interpreter& i, u16 opc)
{
  // The accumulator's middle part is read while the arguments are evaluated, so it may belong to
  // the same accumulator that is then overwritten.
  WriteProductAndAccumulator(i,
                             MultiplyOperands(i, i.ReadAccumulatorMid(Bit(opc, 12)),
                                              i.ReadAXHigh(Bit(opc, 11)), MulMode::Signed),
                             Bit(opc, 8), AccumulateOf(opc));
}

void Mulaxh(Interpreter& i, u16)
{
  i.WriteProduct(MultiplyOperands(i, i.ReadAXHigh(0), i.ReadAXHigh(0), MulMode::Signed));
}

void Madd(Interpreter& i, u16 opc)
{
  const int s = Bit(opc, 8);
  i.WriteProduct(MultiplyAdd(i, i.ReadAXLow(s), i.ReadAXHigh(s), Bit(opc, 10) != 0));
}

void Maddc(Interpreter& i, u16 opc)
{
  i.WriteProduct(MultiplyAdd(i, i.ReadAccumulatorMid(Bit(opc, 9)), i.ReadAXHigh(Bit(opc, 8)),
                             Bit(opc, 10) != 0));
}

void Maddx(Interpreter& i, u16 opc)
{
  // The selection matches MultiplyMixedX, but low halves are not given unsigned treatment here.
  const u16 x = Bit(opc, 9) != 0 ? i.ReadAXHigh(0) : i.ReadAXLow(0);
  const u16 y = Bit(opc, 8) != 0 ? i.ReadAXHigh(1) : i.ReadAXLow(1);
  i.WriteProduct(MultiplyAdd(i, x, y, Bit(opc, 10) != 0));
}

void Clrp(Interpreter& i, u16)
{
  u16* prod = i.State().r.prod;
  // The cleared product is not four zero words. With words 1 and 3 both weighted by 2^16 and word
  // 2 by 2^32, 0xFFF0 + 0x0010 carries into 0x00FF and the sum is 2^40, which is zero in 40 bits.
  prod[0] = 0x0000;
  prod[1] = 0xFFF0;
  prod[2] = 0x00FF;
  prod[3] = 0x0010;
}

void SetMode(Interpreter& i, u16 opc)
{
  u16& sr = i.State().r.sr;
  switch ((opc >> 8) & 0x7)
  {
  // Clearing the bit turns product doubling on, and case 3 turns it off.
  case 2:
    sr &= ~SR_MUL_MODIFY;
    break;
  case 3:
    sr |= SR_MUL_MODIFY;
    break;
  case 4:
    sr &= ~SR_MUL_UNSIGNED;
    break;
  case 5:
    sr |= SR_MUL_UNSIGNED;
    break;
  case 6:
    sr &= ~SR_40_MODE_BIT;
    break;
  case 7:
    sr |= SR_40_MODE_BIT;
    break;
  default:
    break;
  }
}
} // namespace DSP::Interpreter::Ops
