/*
 * Interprets the guest's integer instructions: add and subtract, multiply and divide, compares,
 * logic, rotates, shifts and traps. Handlers read their operands from state.gpr, and most pass the
 * result to Finish, which stores it and updates CR0 when Rc is set. Subtractions other than subfic
 * and neg run through the same AddForm as additions, with rA inverted. XER's carry links the
 * extended forms, so an instruction that does not define CA must leave it untouched. Traps alone
 * can end the block here, and only when their condition holds.
 */
#include <bit>

#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

using namespace InterpreterUtil;

namespace
{
// Sum of a, b and a carry-in, with the carry out of the unsigned 32-bit sum.
struct CarrySum
{
  u32 value;
  u32 carry;
};

// The sum is formed in 64 bits so that bit 32 is the carry: 0xFFFFFFFF + 0 + 1 is 0x100000000,
// giving value 0 and carry 1. Even the largest inputs reach only 0x1FFFFFFFF, so carry is 0 or 1.
constexpr CarrySum AddWithCarry(u32 a, u32 b, u32 carry_in)
{
  const u64 sum = u64{a} + u64{b} + u64{carry_in};
  return {static_cast<u32>(sum), static_cast<u32>(sum >> 32)};
}

// Signed overflow of result = a + b (+ carry): both operands share a sign the result lacks.
constexpr bool AddOverflows(u32 a, u32 b, u32 result)
{
  // For 0x7FFFFFFF + 1 = 0x80000000, ~(a ^ b) is 0x80000001 and a ^ result is 0xFFFFFFFF, so the
  // top bit survives and overflow is reported. Operands of opposite sign clear that bit and cannot
  // overflow.
  return ((~(a ^ b) & (a ^ result)) & 0x80000000) != 0;
}

// The destination is a parameter because arithmetic forms write RD while logical, rotate and shift
// forms write RA. It may also be a source register, so callers work out the value and any flags
// from the operands first.
void Finish(PowerPC::PowerPCState& state, UGeckoInstruction inst, u32 reg, u32 value)
{
  state.gpr[reg] = value;
  if (inst.Rc)
    UpdateCR0(state, value);
}

// Without OE, XER is not touched at all, so an overflow recorded earlier stays visible.
void SetOverflow(PowerPC::PowerPCState& state, UGeckoInstruction inst, bool overflow)
{
  if (inst.OE)
    state.SetXER_OV(overflow);
}

// The add family: result = a + b + carry_in into rD, with the CA and OV rules of each form.
void AddForm(Interpreter& interpreter, UGeckoInstruction inst, u32 a, u32 b, u32 carry_in,
             bool writes_carry)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const CarrySum sum = AddWithCarry(a, b, carry_in);
  // carry_in was passed by value, so replacing CA here cannot disturb the sum.
  if (writes_carry)
    state.SetCarry(sum.carry);
  // Goes before Finish because the architecture's CR0 includes the summary overflow bit, which has
  // to reflect this instruction.
  SetOverflow(state, inst, AddOverflows(a, b, sum.value));
  Finish(state, inst, inst.RD, sum.value);
}

// Any selected relation is enough. TO = 0 never fires and TO = 0x1F always does. The signed and
// unsigned tests can disagree: for a = 0xFFFFFFFF and b = 1, both 0x10 (signed less) and 0x01
// (unsigned greater) match.
bool TrapFires(u32 to, s32 a, s32 b)
{
  return ((to & 0x10) && a < b) || ((to & 0x08) && a > b) || ((to & 0x04) && a == b) ||
         ((to & 0x02) && static_cast<u32>(a) < static_cast<u32>(b)) ||
         ((to & 0x01) && static_cast<u32>(a) > static_cast<u32>(b));
}

void Trap(Interpreter& interpreter, u32 to, u32 a, u32 b)
{
  if (!TrapFires(to, static_cast<s32>(a), static_cast<s32>(b)))
    return;
  // The exception has to be recorded before CheckExceptions runs. A trap that does not fire has
  // already returned, leaving the block to continue.
  RaiseProgram(interpreter.GetPPCState(), kProgramTrap);
  interpreter.GetSystem().GetPowerPC().CheckExceptions();
  interpreter.EndBlock();
}

// b arrives already widened to 32 bits, so the caller decides between sign and zero extension of
// an immediate.
void Compare(Interpreter& interpreter, UGeckoInstruction inst, u32 b, bool is_signed)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 a = state.gpr[inst.RA];
  const u32 field = is_signed ? CompareSigned(state, static_cast<s32>(a), static_cast<s32>(b))
                              : CompareUnsigned(state, a, b);
  state.cr_fields.SetField(inst.CRFD, field);
}
} // namespace

void Interpreter::addi(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // An rA field of 0 stands for the value zero, not for r0, which makes addi a load of a constant.
  // Neither carry nor CR0 changes.
  state.gpr[inst.RD] = RegOrZero(state, inst.RA) + static_cast<u32>(inst.SIMM_16);
}

void Interpreter::addis(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Widened before the shift, so SIMM_16 = -1 adds 0xFFFF0000.
  state.gpr[inst.RD] = RegOrZero(state, inst.RA) + (static_cast<u32>(inst.SIMM_16) << 16);
}

void Interpreter::addic(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Unlike addi this reads r0 as an ordinary register. With rA = 5 and an immediate of -3 the sum
  // is 0x100000002, so rD becomes 2 and CA is set.
  const CarrySum sum = AddWithCarry(state.gpr[inst.RA], static_cast<u32>(inst.SIMM_16), 0);
  state.SetCarry(sum.carry);
  state.gpr[inst.RD] = sum.value;
}

void Interpreter::addic_rc(Interpreter& interpreter, UGeckoInstruction inst)
{
  addic(interpreter, inst);
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // addic has already stored the result, so CR0 is taken from rD and never from rA, which may be
  // the same register.
  UpdateCR0(state, state.gpr[inst.RD]);
}

void Interpreter::mulli(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // The product is formed in 64 bits to avoid signed overflow in C++, and its low 32 bits are
  // kept. No overflow is reported.
  state.gpr[inst.RD] = static_cast<u32>(s64{static_cast<s32>(state.gpr[inst.RA])} * inst.SIMM_16);
}

void Interpreter::subfic(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Copied first, because rD may be rA and the carry below still needs the old value.
  const u32 a = state.gpr[inst.RA];
  const u32 imm = static_cast<u32>(inst.SIMM_16);
  state.gpr[inst.RD] = imm - a;
  // CA set means no borrow: 5 - 3 gives 2 with CA 1, while 3 - 5 gives 0xFFFFFFFE with CA 0.
  state.SetCarry(a == 0 || imm >= a);
}

void Interpreter::cmpi(Interpreter& interpreter, UGeckoInstruction inst)
{
  // The immediate is sign-extended here, while cmpli passes it zero-extended, so 0xFFFF means -1
  // in one and 65535 in the other.
  Compare(interpreter, inst, static_cast<u32>(inst.SIMM_16), true);
}

void Interpreter::cmpli(Interpreter& interpreter, UGeckoInstruction inst)
{
  Compare(interpreter, inst, inst.UIMM, false);
}

void Interpreter::cmp(Interpreter& interpreter, UGeckoInstruction inst)
{
  Compare(interpreter, inst, interpreter.GetPPCState().gpr[inst.RB], true);
}

void Interpreter::cmpl(Interpreter& interpreter, UGeckoInstruction inst)
{
  Compare(interpreter, inst, interpreter.GetPPCState().gpr[inst.RB], false);
}

void Interpreter::ori(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // In the logical forms RS is the source and RA the destination. The immediate has no upper half,
  // so the top 16 bits of rS pass through unchanged.
  state.gpr[inst.RA] = state.gpr[inst.RS] | inst.UIMM;
}

void Interpreter::oris(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RA] = state.gpr[inst.RS] | (inst.UIMM << 16);
}

void Interpreter::xori(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RA] = state.gpr[inst.RS] ^ inst.UIMM;
}

void Interpreter::xoris(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RA] = state.gpr[inst.RS] ^ (inst.UIMM << 16);
}

void Interpreter::andi_rc(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RA] = state.gpr[inst.RS] & inst.UIMM;
  // This form has no Rc bit to consult and sets CR0 unconditionally. The mask clears the top half,
  // so the result is never negative.
  UpdateCR0(state, state.gpr[inst.RA]);
}

void Interpreter::andis_rc(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RA] = state.gpr[inst.RS] & (inst.UIMM << 16);
  UpdateCR0(state, state.gpr[inst.RA]);
}

void Interpreter::rlwimix(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 mask = RotationMask(inst.MB, inst.ME);
  const u32 rotated = std::rotl(state.gpr[inst.RS], static_cast<int>(inst.SH));
  // Inserts a field and keeps the other bits of rA. With rS = 0xAB, SH = 8, MB = 16 and ME = 23
  // the mask is 0x0000FF00, so rA = 0x11111111 becomes 0x1111AB11.
  Finish(state, inst, inst.RA, (rotated & mask) | (state.gpr[inst.RA] & ~mask));
}

void Interpreter::rlwinmx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 mask = RotationMask(inst.MB, inst.ME);
  // One rotate and mask also covers plain shifts: SH = 24, MB = 8, ME = 31 is a right shift by 8,
  // turning 0x12345678 into 0x00123456.
  Finish(state, inst, inst.RA, std::rotl(state.gpr[inst.RS], static_cast<int>(inst.SH)) & mask);
}

void Interpreter::rlwnmx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 mask = RotationMask(inst.MB, inst.ME);
  // Only the low five bits count, so rB = 33 rotates by 1.
  const int shift = static_cast<int>(state.gpr[inst.RB] & 0x1F);
  Finish(state, inst, inst.RA, std::rotl(state.gpr[inst.RS], shift) & mask);
}

namespace
{
// op receives rS first and rB second, which matters to andc, orc and the shifts. Both are read
// before rA is written.
template <typename Op> void Logical(Interpreter& interpreter, UGeckoInstruction inst, Op op)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  Finish(state, inst, inst.RA, op(state.gpr[inst.RS], state.gpr[inst.RB]));
}
} // namespace

void Interpreter::andx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return s & b; });
}

void Interpreter::andcx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return s & ~b; });
}

void Interpreter::orx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return s | b; });
}

void Interpreter::orcx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return s | ~b; });
}

void Interpreter::norx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return ~(s | b); });
}

void Interpreter::nandx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return ~(s & b); });
}

void Interpreter::xorx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return s ^ b; });
}

void Interpreter::eqvx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return ~(s ^ b); });
}

void Interpreter::slwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  // The amount has six bits. From 32 to 63 the result is 0, which must be chosen explicitly
  // because shifting a u32 by 32 or more is undefined in C++. Bits above those six are ignored, so
  // rB = 64 leaves the value as it is.
  Logical(interpreter, inst, [](u32 s, u32 b) { return (b & 0x20) ? 0 : s << (b & 0x1F); });
}

void Interpreter::srwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Logical(interpreter, inst, [](u32 s, u32 b) { return (b & 0x20) ? 0 : s >> (b & 0x1F); });
}

void Interpreter::cntlzwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // A zero source gives 32, and 0x00010000 gives 15.
  Finish(state, inst, inst.RA, static_cast<u32>(std::countl_zero(state.gpr[inst.RS])));
}

void Interpreter::extsbx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // The narrowing cast keeps the low byte and the widening one repeats its sign: 0x12345680
  // becomes 0xFFFFFF80.
  Finish(state, inst, inst.RA,
         static_cast<u32>(static_cast<s32>(static_cast<s8>(state.gpr[inst.RS]))));
}

void Interpreter::extshx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  Finish(state, inst, inst.RA,
         static_cast<u32>(static_cast<s32>(static_cast<s16>(state.gpr[inst.RS]))));
}

namespace
{
// Arithmetic shift right by n (0-31) with CA set when a negative value lost a one bit.
void ShiftRightAlgebraic(Interpreter& interpreter, UGeckoInstruction inst, u32 amount)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const s32 value = static_cast<s32>(state.gpr[inst.RS]);
  // For amounts 32 to 63 every result bit is a copy of the sign. A negative value has then lost at
  // least its own sign bit, so CA equals the sign.
  if (amount & 0x20)
  {
    const u32 sign = value < 0 ? 1 : 0;
    state.SetCarry(sign);
    Finish(state, inst, inst.RA, sign ? 0xFFFFFFFF : 0);
    return;
  }
  const u32 n = amount & 0x1F;
  // The bits shifted out. For -5 shifted by 1 the lost bit is 1, so the result is -3 with CA set,
  // and adding CA gives -2, the quotient rounded toward zero. For -4 nothing is lost and CA is
  // clear.
  const u32 lost = n == 0 ? 0 : static_cast<u32>(value) & ((1u << n) - 1);
  state.SetCarry(value < 0 && lost != 0);
  Finish(state, inst, inst.RA, static_cast<u32>(value >> n));
}
} // namespace

void Interpreter::srawx(Interpreter& interpreter, UGeckoInstruction inst)
{
  // Six bits are kept so that amounts of 32 and more reach the sign-fill case; a mask of 0x1F
  // would turn 32 into no shift at all.
  ShiftRightAlgebraic(interpreter, inst, interpreter.GetPPCState().gpr[inst.RB] & 0x3F);
}

void Interpreter::srawix(Interpreter& interpreter, UGeckoInstruction inst)
{
  ShiftRightAlgebraic(interpreter, inst, inst.SH);
}

void Interpreter::tw(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  Trap(interpreter, inst.TO, state.gpr[inst.RA], state.gpr[inst.RB]);
}

void Interpreter::twi(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // The immediate is sign-extended for the unsigned tests too, so -1 compares there as 0xFFFFFFFF.
  Trap(interpreter, inst.TO, state.gpr[inst.RA], static_cast<u32>(inst.SIMM_16));
}

void Interpreter::addx(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  AddForm(interpreter, inst, state.gpr[inst.RA], state.gpr[inst.RB], 0, false);
}

void Interpreter::addcx(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  AddForm(interpreter, inst, state.gpr[inst.RA], state.gpr[inst.RB], 0, true);
}

void Interpreter::addex(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Continues a multiword addition. If the low words 0xFFFFFFFF + 1 left 0 and CA = 1, the high
  // words 0 + 0 give 1.
  AddForm(interpreter, inst, state.gpr[inst.RA], state.gpr[inst.RB], state.GetCarry(), true);
}

void Interpreter::addmex(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Adding all ones is adding -1, so the result is rA + CA - 1: 5 with CA clear gives 4 and sets
  // CA.
  AddForm(interpreter, inst, state.gpr[inst.RA], 0xFFFFFFFF, state.GetCarry(), true);
}

void Interpreter::addzex(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  AddForm(interpreter, inst, state.gpr[inst.RA], 0, state.GetCarry(), true);
}

// rB - rA is computed as ~rA + rB + 1, which gives the architecture's carry and overflow.
void Interpreter::subfx(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  AddForm(interpreter, inst, ~state.gpr[inst.RA], state.gpr[inst.RB], 1, false);
}

void Interpreter::subfcx(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // CA ends up as "no borrow": for rB = 5 and rA = 3, 0xFFFFFFFC + 5 + 1 is 0x100000002, hence 2
  // with CA set.
  AddForm(interpreter, inst, ~state.gpr[inst.RA], state.gpr[inst.RB], 1, true);
}

void Interpreter::subfex(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // CA replaces the fixed 1, so a borrow from the lower word (CA = 0) gives rB - rA - 1.
  AddForm(interpreter, inst, ~state.gpr[inst.RA], state.gpr[inst.RB], state.GetCarry(), true);
}

void Interpreter::subfmex(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  AddForm(interpreter, inst, ~state.gpr[inst.RA], 0xFFFFFFFF, state.GetCarry(), true);
}

void Interpreter::subfzex(Interpreter& interpreter, UGeckoInstruction inst)
{
  const PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // With CA set this is the negation of rA; with CA clear it is one less, which carries a
  // multiword negate upward.
  AddForm(interpreter, inst, ~state.gpr[inst.RA], 0, state.GetCarry(), true);
}

void Interpreter::negx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 a = state.gpr[inst.RA];
  // 0x80000000 is the one value whose negation does not fit, and it comes back unchanged. CA is
  // not involved.
  SetOverflow(state, inst, a == 0x80000000);
  Finish(state, inst, inst.RD, 0u - a);
}

void Interpreter::mullwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const s64 product =
      s64{static_cast<s32>(state.gpr[inst.RA])} * s64{static_cast<s32>(state.gpr[inst.RB])};
  // Overflow is judged on the full product, yet the low word is stored regardless: 0x10000 *
  // 0x10000 stores 0 and reports overflow.
  SetOverflow(state, inst, product < INT32_MIN || product > INT32_MAX);
  Finish(state, inst, inst.RD, static_cast<u32>(product));
}

void Interpreter::mulhwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const s64 product =
      s64{static_cast<s32>(state.gpr[inst.RA])} * s64{static_cast<s32>(state.gpr[inst.RB])};
  // High word of the signed product. -1 * 1 gives 0xFFFFFFFF, where the unsigned form below gives
  // 0 for the same bits. OE is not consulted in either.
  Finish(state, inst, inst.RD, static_cast<u32>(static_cast<u64>(product) >> 32));
}

void Interpreter::mulhwux(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u64 product = u64{state.gpr[inst.RA]} * u64{state.gpr[inst.RB]};
  Finish(state, inst, inst.RD, static_cast<u32>(product >> 32));
}

void Interpreter::divwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const s32 a = static_cast<s32>(state.gpr[inst.RA]);
  const s32 b = static_cast<s32>(state.gpr[inst.RB]);
  // Both cases are undefined for the C++ division and can fault on the host, so they are singled
  // out before a / b is evaluated.
  const bool overflow = b == 0 || (a == INT32_MIN && b == -1);
  SetOverflow(state, inst, overflow);
  // The substitute quotient follows the sign of the dividend: 7 / 0 gives 0, while -7 / 0 and
  // INT32_MIN / -1 give 0xFFFFFFFF. Ordinary quotients round toward zero, so -7 / 2 is -3.
  const u32 result = overflow ? (a < 0 ? 0xFFFFFFFF : 0) : static_cast<u32>(a / b);
  Finish(state, inst, inst.RD, result);
}

void Interpreter::divwux(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 a = state.gpr[inst.RA];
  const u32 b = state.gpr[inst.RB];
  // A zero divisor is the only overflow an unsigned division has; the quotient is then 0 whatever
  // the dividend.
  SetOverflow(state, inst, b == 0);
  Finish(state, inst, inst.RD, b == 0 ? 0 : a / b);
}
