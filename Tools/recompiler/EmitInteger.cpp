// Integer arithmetic and logic: immediates, the add family, multiplies, divides and the
// register-register logical operations.
#include <fmt/format.h>

#include "EmitContext.h"
#include "EmitInteger.h"
#include "OpcodeTable.h"

namespace Recompiler
{
namespace
{
// Turns integer arithmetic and logic instructions into C statements on 32-bit unsigned values, so
// that results wrap as the registers do. The add and subtract families meet in AddForm, which
// derives carry and overflow from one 64-bit sum; multiplies, divides and immediates write their
// own text. Operands needed after the destination is assigned are first copied into block-local
// constants, because the destination may be one of the sources. Where both are emitted, the OV
// text precedes the CR0 text, since CR0 takes in the summary overflow bit.
constexpr Treatment N = Treatment::Native;

// rD = a + b + carry-in with the CA, OV and CR0 rules of each form of the add family.
std::string AddForm(const EmitContext& e, const std::string& a, const std::string& b,
                    const std::string& carry_in, bool carry)
{
  // Two 32-bit operands and a carry of 1 add up to at most 0x1FFFFFFFF, so the sum cannot overflow
  // 64 bits and bit 32 is the carry out. 0xFFFFFFFF + 1 + 0 gives r = 0 with carry 1.
  std::string out = fmt::format("{{ const uint32_t a = {}, b = {}; const uint64_t sum = "
                                "(uint64_t)a + b + {}; const uint32_t r = (uint32_t)sum; ",
                                a, b, carry_in);
  // CA is replaced only after the sum has been formed, because carry_in may itself be the old CA.
  if (carry)
    out += e.SetCa("(uint32_t)(sum >> 32)");
  // The test sees the operands as added. For a subtract, a is already the complement of rA, so the
  // same addition rule serves both families.
  if (e.inst.OE)
    out += e.SetOv("recomp_add_overflows(a, b, r)");
  out += fmt::format(" {} = r;", e.R(e.inst.RD));
  if (e.inst.Rc)
    out += e.Cr0("r");
  return out + " }";
}

// Adds of rA: b is rB, -1 or 0, carry_in 0 or CA.
std::string Add(const EmitContext& e, const char* b, bool carry_in, bool carry)
{
  // A null b stands for rB; otherwise b is C text for a constant. With rA = 5 and CA = 0, addme
  // adds 0xFFFFFFFF and gives 4 with carry out 1.
  return AddForm(e, e.R(e.inst.RA), b != nullptr ? std::string(b) : e.R(e.inst.RB),
                 carry_in ? e.Ca() : "0", carry);
}

// add; a register the kernel keeps in 64 bits steps by the other operand's signed value, which
// leaves its low word as the 32-bit sum.
std::string AddX(const EmitContext& e)
{
  const auto& i = e.inst;
  // The inequality is an exclusive or: exactly one source must be rD. An add of rD to itself, or
  // of two other registers, is a new value and not a step, and goes through Add. So do the forms
  // that need flags, because the short text computes none.
  if (e.n.Wide(i.RD) && !i.OE && !i.Rc && (i.RA == i.RD) != (i.RB == i.RD))
  {
    // The step has to be sign-extended to move a 64-bit value backwards. With rD at 0x1000 and the
    // other register 0xFFFFFFFC, this gives 0xFFC; zero extension would give 0x100000FFC, with the
    // same low word but 4 GiB away.
    return fmt::format("{} = {} + (uint64_t)(int64_t)(int32_t){};", e.R(i.RD), e.R(i.RD),
                       e.R(i.RA == i.RD ? i.RB : i.RA));
  }
  return Add(e, nullptr, false, false);
}

// Subtracts from rB (or -1, 0): ~rA + b + carry-in, the carry-in 1 or CA.
std::string Subtract(const EmitContext& e, const char* b, bool carry_in, bool carry)
{
  // Two's complement turns rB - rA into ~rA + rB + 1. For rA = 3 and rB = 5 that is 0xFFFFFFFC + 5
  // + 1 = 0x100000002: result 2, and carry 1 meaning no borrow. In the extended forms CA replaces
  // the 1, so a borrow from the lower word (CA = 0) makes the result one less.
  return AddForm(e, "~" + e.R(e.inst.RA), b != nullptr ? std::string(b) : e.R(e.inst.RB),
                 carry_in ? e.Ca() : "1", carry);
}

std::string ImmediateLogic(const EmitContext& e, char op, bool shifted)
{
  // The shifted forms act on the upper halfword: an immediate of 0x8000 becomes 0x80000000, and
  // the low half is zero.
  const u32 imm = shifted ? e.inst.UIMM << 16 : e.inst.UIMM;
  // These encodings have no Rc bit, so the operator decides: the AND immediates always record CR0,
  // OR and XOR never do. CR0 is taken from rA after the assignment.
  return fmt::format("{} = {} {} {};{}", e.R(e.inst.RA), e.R(e.inst.RS), op, Hex(imm),
                     op == '&' ? e.Cr0(e.R(e.inst.RA)) : "");
}

std::string ExtendSign(const EmitContext& e, const char* type)
{
  // The narrow signed cast drops the upper bits and the widening one copies the sign: for int8_t,
  // 0x12345680 becomes 0xFFFFFF80.
  return fmt::format("{} = (uint32_t)(int32_t)({}){};{}", e.R(e.inst.RA), type, e.R(e.inst.RS),
                     e.Rc());
}

std::string Addi(EmitContext& e)
{
  // An rA field of 0 means the value zero and not r0, which is how li is encoded: addi with rD 3,
  // rA 0 and immediate 5 just loads 5.
  return fmt::format("{} = {} + {};", e.R(e.inst.RD), e.n.GprOrZero(e.inst.RA),
                     e.n.Wide(e.inst.RD) ? e.Disp() : e.Simm());
}

std::string Addis(EmitContext& e)
{
  // The cast to u32 comes before the shift, so a negative immediate is shifted as an unsigned
  // pattern: -1 becomes 0xFFFF0000. An rA field of 0 reads as zero here too, which makes lis.
  return fmt::format("{} = {} + {};", e.R(e.inst.RD), e.n.GprOrZero(e.inst.RA),
                     Hex(static_cast<u32>(e.inst.SIMM_16) << 16));
}

std::string Addic(const EmitContext& e, bool record)
{
  // An unsigned sum is smaller than its operand exactly when it wrapped, so r < a is the carry:
  // 0xFFFFFFFF + 1 gives 0 and CA 1, while adding 0 gives r == a and CA 0. The test needs a's
  // saved copy, as rD may be rA.
  return fmt::format("{{ const uint32_t a = {}; const uint32_t r = a + {}; {} {} = r;{} }}",
                     e.R(e.inst.RA), e.Simm(), e.SetCa("r < a"), e.R(e.inst.RD),
                     record ? e.Cr0("r") : "");
}

std::string Subfic(EmitContext& e)
{
  // CA means no borrow, so it is set when the immediate, taken as unsigned, is at least a. With
  // immediate 5, a = 3 gives 2 and CA 1; a = 6 gives 0xFFFFFFFF and CA 0.
  return fmt::format("{{ const uint32_t a = {}; {} = {} - a; {} }}", e.R(e.inst.RA), e.R(e.inst.RD),
                     e.Simm(), e.SetCa(fmt::format("a == 0 || {} >= a", e.Simm())));
}

std::string Mulli(EmitContext& e)
{
  // The product is formed in 64 bits because a signed 32-bit overflow is undefined in C; the cast
  // then keeps the low word. 0xFFFFFFFF times 7 is -7, stored as 0xFFFFFFF9.
  return fmt::format("{} = (uint32_t)((int64_t)(int32_t){} * {});", e.R(e.inst.RD), e.R(e.inst.RA),
                     e.inst.SIMM_16);
}

std::string Neg(EmitContext& e)
{
  // Only 0x80000000 has no positive counterpart in 32 bits: it negates to itself and is the one
  // case that sets OV.
  return fmt::format("{{ const uint32_t a = {};{} {} = 0u - a;{} }}", e.R(e.inst.RA),
                     e.inst.OE ? e.SetOv("a == 0x80000000u") : "", e.R(e.inst.RD), e.Rc());
}

std::string Mullw(EmitContext& e)
{
  const auto& i = e.inst;
  // The low word of the product is the same signed or unsigned.
  if (!i.OE)
    return fmt::format("{} = {} * {};{}", e.R(i.RD), e.R(i.RA), e.R(i.RB), e.Rc());
  // With OE the signed product is kept in 64 bits so that its range can be tested. 0x10000 *
  // 0x10000 is 2^32, above INT32_MAX, so OV is set and rD gets the low word, 0.
  return fmt::format("{{ const int64_t p = (int64_t)(int32_t){} * (int64_t)(int32_t){};{} {} = "
                     "(uint32_t)p;{} }}",
                     e.R(i.RA), e.R(i.RB), e.SetOv("p < INT32_MIN || p > INT32_MAX"), e.R(i.RD),
                     e.Rc());
}

std::string Mulhw(EmitContext& e)
{
  // The signed product is cast to unsigned before the shift, so the shift brings in zeros, and the
  // low 32 bits of that are the high word. -1 * 1 gives 0xFFFFFFFF.
  return fmt::format("{} = (uint32_t)((uint64_t)((int64_t)(int32_t){} * (int64_t)(int32_t){}) "
                     ">> 32);{}",
                     e.R(e.inst.RD), e.R(e.inst.RA), e.R(e.inst.RB), e.Rc());
}

std::string Mulhwu(EmitContext& e)
{
  // Zero extension is what separates this from the signed form: 0xFFFFFFFF * 2 is 0x1FFFFFFFE,
  // high word 1, whereas signed it is -2 with high word 0xFFFFFFFF.
  return fmt::format("{} = (uint32_t)(((uint64_t){} * (uint64_t){}) >> 32);{}", e.R(e.inst.RD),
                     e.R(e.inst.RA), e.R(e.inst.RB), e.Rc());
}

std::string Divw(EmitContext& e)
{
  // Division by zero and INT32_MIN / -1 are undefined in C and can trap on the host, so ov guards
  // the division whether or not OE asks for the flag. In those cases the result is a's sign spread
  // over the word: 8 / 0 gives 0, -8 / 0 and INT32_MIN / -1 give 0xFFFFFFFF. Otherwise the
  // quotient truncates toward zero, so -7 / 2 is -3.
  return fmt::format("{{ const int32_t a = (int32_t){}, b = (int32_t){}; const int ov = b == 0 "
                     "|| (a == INT32_MIN && b == -1);{} {} = ov ? (a < 0 ? 0xFFFFFFFFu : 0u) : "
                     "(uint32_t)(a / b);{} }}",
                     e.R(e.inst.RA), e.R(e.inst.RB), e.inst.OE ? e.SetOv("ov") : "", e.R(e.inst.RD),
                     e.Rc());
}

std::string Divwu(EmitContext& e)
{
  // Unsigned division has only one undefined case, a zero divisor, which yields 0 and sets OV when
  // OE is on.
  return fmt::format("{{ const uint32_t a = {}, b = {};{} {} = b == 0 ? 0u : a / b;{} }}",
                     e.R(e.inst.RA), e.R(e.inst.RB), e.inst.OE ? e.SetOv("b == 0") : "",
                     e.R(e.inst.RD), e.Rc());
}

std::string Cntlzw(EmitContext& e)
{
  // __builtin_clz is undefined for 0, so the 32 of an empty word is given separately. For s = 1
  // the result is 31.
  return fmt::format("{{ const uint32_t s = {}; {} = s == 0 ? 32u : "
                     "(uint32_t)__builtin_clz(s);{} }}",
                     e.R(e.inst.RS), e.R(e.inst.RA), e.Rc());
}

// Each form with and without OE has an entry of its own; the emitter reads OE.
constexpr OpcodeEntry kEntries[] = {
    {"addi", N, 0, Addi},
    {"addis", N, 0, Addis},
    {"addic", N, 0, [](EmitContext& e) { return Addic(e, false); }},
    {"addic_rc", N, 0, [](EmitContext& e) { return Addic(e, true); }},
    {"subfic", N, 0, Subfic},
    {"mulli", N, 0, Mulli},
    {"ori", N, 0, [](EmitContext& e) { return ImmediateLogic(e, '|', false); }},
    {"oris", N, 0, [](EmitContext& e) { return ImmediateLogic(e, '|', true); }},
    {"xori", N, 0, [](EmitContext& e) { return ImmediateLogic(e, '^', false); }},
    {"xoris", N, 0, [](EmitContext& e) { return ImmediateLogic(e, '^', true); }},
    {"andi_rc", N, 0, [](EmitContext& e) { return ImmediateLogic(e, '&', false); }},
    {"andis_rc", N, 0, [](EmitContext& e) { return ImmediateLogic(e, '&', true); }},
    {"andx", N, 0, [](EmitContext& e) { return Logical(e, "s & b"); }},
    {"andcx", N, 0, [](EmitContext& e) { return Logical(e, "s & ~b"); }},
    {"orx", N, 0, [](EmitContext& e) { return Logical(e, "s | b"); }},
    {"orcx", N, 0, [](EmitContext& e) { return Logical(e, "s | ~b"); }},
    {"norx", N, 0, [](EmitContext& e) { return Logical(e, "~(s | b)"); }},
    {"nandx", N, 0, [](EmitContext& e) { return Logical(e, "~(s & b)"); }},
    {"xorx", N, 0, [](EmitContext& e) { return Logical(e, "s ^ b"); }},
    {"eqvx", N, 0, [](EmitContext& e) { return Logical(e, "~(s ^ b)"); }},
    {"cntlzwx", N, 0, Cntlzw},
    {"extsbx", N, 0, [](EmitContext& e) { return ExtendSign(e, "int8_t"); }},
    {"extshx", N, 0, [](EmitContext& e) { return ExtendSign(e, "int16_t"); }},
    {"addx", N, 0, [](EmitContext& e) { return AddX(e); }},
    {"addox", N, 0, [](EmitContext& e) { return Add(e, nullptr, false, false); }},
    {"addcx", N, 0, [](EmitContext& e) { return Add(e, nullptr, false, true); }},
    {"addcox", N, 0, [](EmitContext& e) { return Add(e, nullptr, false, true); }},
    {"addex", N, 0, [](EmitContext& e) { return Add(e, nullptr, true, true); }},
    {"addeox", N, 0, [](EmitContext& e) { return Add(e, nullptr, true, true); }},
    {"addmex", N, 0, [](EmitContext& e) { return Add(e, "0xFFFFFFFFu", true, true); }},
    {"addmeox", N, 0, [](EmitContext& e) { return Add(e, "0xFFFFFFFFu", true, true); }},
    {"addzex", N, 0, [](EmitContext& e) { return Add(e, "0u", true, true); }},
    {"addzeox", N, 0, [](EmitContext& e) { return Add(e, "0u", true, true); }},
    {"subfx", N, 0, [](EmitContext& e) { return Subtract(e, nullptr, false, false); }},
    {"subfox", N, 0, [](EmitContext& e) { return Subtract(e, nullptr, false, false); }},
    {"subfcx", N, 0, [](EmitContext& e) { return Subtract(e, nullptr, false, true); }},
    {"subfcox", N, 0, [](EmitContext& e) { return Subtract(e, nullptr, false, true); }},
    {"subfex", N, 0, [](EmitContext& e) { return Subtract(e, nullptr, true, true); }},
    {"subfeox", N, 0, [](EmitContext& e) { return Subtract(e, nullptr, true, true); }},
    {"subfmex", N, 0, [](EmitContext& e) { return Subtract(e, "0xFFFFFFFFu", true, true); }},
    {"subfmeox", N, 0, [](EmitContext& e) { return Subtract(e, "0xFFFFFFFFu", true, true); }},
    {"subfzex", N, 0, [](EmitContext& e) { return Subtract(e, "0u", true, true); }},
    {"subfzeox", N, 0, [](EmitContext& e) { return Subtract(e, "0u", true, true); }},
    {"negx", N, 0, Neg},
    {"negox", N, 0, Neg},
    {"mullwx", N, 0, Mullw},
    {"mullwox", N, 0, Mullw},
    {"mulhwx", N, 0, Mulhw},
    {"mulhwux", N, 0, Mulhwu},
    {"divwx", N, 0, Divw},
    {"divwox", N, 0, Divw},
    {"divwux", N, 0, Divwu},
    {"divwuox", N, 0, Divwu},
};
} // namespace

// expr is pasted in unchanged and must refer to its operands as s and b. Both are read before rA
// is assigned, and rA may be either of them. As they are uint32_t, a complement stays within the
// word: nor of two zeros gives 0xFFFFFFFF.
std::string Logical(const EmitContext& e, const char* expr)
{
  return fmt::format("{{ const uint32_t s = {}, b = {}; {} = {};{} }}", e.R(e.inst.RS),
                     e.R(e.inst.RB), e.R(e.inst.RA), expr, e.Rc());
}

std::span<const OpcodeEntry> IntegerOpcodes()
{
  return kEntries;
}
} // namespace Recompiler
