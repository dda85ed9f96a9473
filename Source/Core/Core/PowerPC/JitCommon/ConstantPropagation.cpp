#include "Core/PowerPC/JitCommon/ConstantPropagation.h"

#include <bit>

#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"

namespace
{
struct Fields
{
  u32 d;  // rD, also rS
  u32 a;  // rA
  u32 b;  // rB, also SH
  u32 mb; // MB
  u32 me; // ME
  bool rc;
  u32 xo; // extended opcode of primary opcode 31, OE bit included
  u32 uimm;
  u32 simm; // sign-extended
};

Fields Decode(u32 inst)
{
  return {.d = (inst >> 21) & 31,
          .a = (inst >> 16) & 31,
          .b = (inst >> 11) & 31,
          .mb = (inst >> 6) & 31,
          .me = (inst >> 1) & 31,
          .rc = (inst & 1) != 0,
          .xo = (inst >> 1) & 0x3FF,
          .uimm = inst & 0xFFFF,
          .simm = static_cast<u32>(static_cast<s32>(static_cast<s16>(inst & 0xFFFF)))};
}

constexpr u32 kAllOnes = 0xFFFFFFFF;

EvaluationResult Write(u32 reg, u32 value, bool compute_rc)
{
  return {.value = value, .gpr = static_cast<s8>(reg), .executed = true, .compute_rc = compute_rc};
}

// Sign extension of a 32-bit value, as a signed 64-bit one.
constexpr s64 Sext(u32 value)
{
  return static_cast<s32>(value);
}
} // namespace

void ConstantPropagation::Apply(const EvaluationResult& result)
{
  if (result.gpr >= 0)
    SetGPR(static_cast<u32>(result.gpr), result.value);
}

EvaluationResult ConstantPropagation::EvaluateInstruction(u32 instruction, u64 opinfo_flags) const
{
  const Fields f = Decode(instruction);
  const u32 primary = instruction >> 26;
  const auto gpr = [this](u32 reg) { return m_gpr_values[reg]; };

  switch (primary)
  {
  case 7: // mulli
    if (f.simm == 0)
      return Write(f.d, 0, false);
    if (!HasGPR(f.a))
      return {};
    return Write(f.d, f.simm * gpr(f.a), false);
  case 8: // subfic
  {
    if (!HasGPR(f.a))
      return {};
    EvaluationResult r = Write(f.d, f.simm - gpr(f.a), false);
    r.sets_carry = true;
    r.carry = f.simm >= gpr(f.a);
    return r;
  }
  case 12: // addic
  case 13: // addic.
  {
    if (!HasGPR(f.a))
      return {};
    const u64 sum = u64{gpr(f.a)} + f.simm;
    EvaluationResult r = Write(f.d, static_cast<u32>(sum), primary == 13);
    r.sets_carry = true;
    r.carry = (sum >> 32) != 0;
    return r;
  }
  case 14: // addi
  case 15: // addis
  {
    if (f.a != 0 && !HasGPR(f.a))
      return {};
    const u32 base = f.a != 0 ? gpr(f.a) : 0;
    return Write(f.d, base + (primary == 15 ? f.simm << 16 : f.simm), false);
  }
  case 20: // rlwimi
  case 21: // rlwinm
  case 23: // rlwnm
  {
    if (!HasGPR(f.d) || (primary == 23 && !HasGPR(f.b)))
      return {};
    const u32 shift = primary == 23 ? gpr(f.b) & 31 : f.b;
    const u32 mask = RotationMask(f.mb, f.me);
    const u32 rotated = std::rotl(gpr(f.d), static_cast<int>(shift));
    if (primary != 20 || mask == kAllOnes)
      return Write(f.a, rotated & mask, f.rc);
    if (!HasGPR(f.a))
      return {};
    return Write(f.a, (gpr(f.a) & ~mask) | (rotated & mask), f.rc);
  }
  case 24: // ori
  case 25: // oris
  case 26: // xori
  case 27: // xoris
  case 28: // andi.
  case 29: // andis.
  {
    if (primary <= 27 && f.uimm == 0 && f.a == f.d)
      return {.executed = true};
    if (!HasGPR(f.d))
      return {};
    const u32 imm = (primary & 1) != 0 ? f.uimm << 16 : f.uimm;
    const u32 s = gpr(f.d);
    if (primary <= 25)
      return Write(f.a, s | imm, false);
    if (primary <= 27)
      return Write(f.a, s ^ imm, false);
    return Write(f.a, s & imm, true);
  }
  case 31:
    return EvaluateTable31(instruction, opinfo_flags);
  default:
    return {};
  }
}

EvaluationResult ConstantPropagation::EvaluateTable31(u32 instruction, u64 opinfo_flags) const
{
  if ((opinfo_flags & FL_IN_B) == 0)
    return EvaluateTable31S(instruction, opinfo_flags);
  if ((opinfo_flags & FL_OUT_D) != 0)
    return EvaluateTable31AB(instruction, opinfo_flags);
  return EvaluateTable31SB(instruction);
}

// Arithmetic that reads rA and rB and writes rD.
EvaluationResult ConstantPropagation::EvaluateTable31AB(u32 instruction, u64 opinfo_flags) const
{
  const Fields f = Decode(instruction);
  const bool sets_carry = (opinfo_flags & FL_SET_CA) != 0;
  const bool sets_overflow = (opinfo_flags & FL_SET_OE) != 0;
  const bool known_a = HasGPR(f.a);
  const bool known_b = HasGPR(f.b);

  if (known_a && known_b)
  {
    const u32 a = m_gpr_values[f.a];
    const u32 b = m_gpr_values[f.b];
    s64 h = 0;
    bool l_is_h = true;
    u64 l = 0;
    switch (f.xo)
    {
    case 8:
    case 40:
    case 520:
    case 552: // subfc, subf, subfco, subfo
      h = Sext(b) - Sext(a);
      l = u64{b} + u64{~a} + 1;
      l_is_h = false;
      break;
    case 10:
    case 266:
    case 522:
    case 778: // addc, add, addco, addo
      h = Sext(a) + Sext(b);
      l = u64{a} + u64{b};
      l_is_h = false;
      break;
    case 11: // mulhwu
      h = static_cast<s64>((u64{a} * u64{b}) >> 32);
      break;
    case 75: // mulhw
      h = (Sext(a) * Sext(b)) >> 32;
      break;
    case 235:
    case 747: // mullw, mullwo
      h = Sext(a) * Sext(b);
      break;
    case 459:
    case 971: // divwu, divwuo
      h = b != 0 ? s64{a / b} : s64{1} << 32;
      break;
    case 491:
    case 1003: // divw, divwo
      if (b == 0 || (a == 0x80000000 && b == kAllOnes))
        h = s64{0xFFFFFFFF} + (static_cast<s32>(a) >= 0 ? 1 : 0);
      else
        h = static_cast<s32>(a) / static_cast<s32>(b);
      break;
    default:
      return {};
    }
    if (l_is_h)
      l = static_cast<u64>(h);
    EvaluationResult r = Write(f.d, static_cast<u32>(l), f.rc);
    // An unsigned quotient of 0x80000000 or more is no overflow: only a zero divisor is.
    r.overflow = f.xo == 459 || f.xo == 971 ? b == 0 : h != Sext(static_cast<u32>(h));
    r.carry = l > 0xFFFFFFFF;
    r.sets_carry = sets_carry;
    r.sets_overflow = sets_overflow;
    return r;
  }

  if (known_a || known_b)
  {
    const bool a_zero = known_a && m_gpr_values[f.a] == 0;
    const bool b_zero = known_b && m_gpr_values[f.b] == 0;
    EvaluationResult r = Write(f.d, 0, f.rc);
    switch (f.xo)
    {
    case 11:
    case 75:
    case 235: // mulhwu, mulhw, mullw
      if (a_zero || b_zero)
        return r;
      break;
    case 747: // mullwo
      if (a_zero || b_zero)
      {
        r.sets_overflow = true;
        return r;
      }
      break;
    case 459: // divwu
      if (a_zero || b_zero)
        return r;
      break;
    case 971: // divwuo
      if (b_zero)
      {
        r.sets_overflow = true;
        r.overflow = true;
        return r;
      }
      break;
    case 491: // divw
      if (a_zero)
        return r;
      break;
    default:
      break;
    }
    return {};
  }

  if (f.a == f.b && (f.xo == 8 || f.xo == 40 || f.xo == 520 || f.xo == 552))
  {
    EvaluationResult r = Write(f.d, 0, f.rc);
    r.carry = true;
    r.sets_carry = sets_carry;
    r.sets_overflow = sets_overflow;
    return r;
  }
  return {};
}

// Logical operations and shifts that read rS and rB and write rA.
EvaluationResult ConstantPropagation::EvaluateTable31SB(u32 instruction) const
{
  const Fields f = Decode(instruction);
  const bool known_s = HasGPR(f.d);
  const bool known_b = HasGPR(f.b);

  if (known_s && known_b)
  {
    const u32 s = m_gpr_values[f.d];
    const u32 b = m_gpr_values[f.b];
    const u32 n = b & 63;
    switch (f.xo)
    {
    case 24: // slw
      return Write(f.a, n < 32 ? s << n : 0, f.rc);
    case 28: // and
      return Write(f.a, s & b, f.rc);
    case 60: // andc
      return Write(f.a, s & ~b, f.rc);
    case 124: // nor
      return Write(f.a, ~(s | b), f.rc);
    case 284: // eqv
      return Write(f.a, ~(s ^ b), f.rc);
    case 316: // xor
      return Write(f.a, s ^ b, f.rc);
    case 412: // orc
      return Write(f.a, s | ~b, f.rc);
    case 444: // or
      return Write(f.a, s | b, f.rc);
    case 476: // nand
      return Write(f.a, ~(s & b), f.rc);
    case 536: // srw
      return Write(f.a, n < 32 ? s >> n : 0, f.rc);
    case 792: // sraw
    {
      const s64 t = static_cast<s64>(static_cast<u64>(Sext(s)) << 32) >> n;
      const u32 high = static_cast<u32>(static_cast<u64>(t) >> 32);
      EvaluationResult r = Write(f.a, high, f.rc);
      r.sets_carry = true;
      r.carry = (static_cast<u32>(t) & high) != 0;
      return r;
    }
    default:
      return {};
    }
  }

  if (known_s || known_b)
  {
    const u32 k = known_s ? m_gpr_values[f.d] : m_gpr_values[f.b];
    const bool s_zero = known_s && k == 0;
    const bool s_ones = known_s && k == kAllOnes;
    const bool b_zero = known_b && k == 0;
    const bool b_ones = known_b && k == kAllOnes;
    const bool b_big = known_b && (k & 0x20) != 0;
    switch (f.xo)
    {
    case 24:  // slw
    case 536: // srw
      if (b_big || s_zero)
        return Write(f.a, 0, f.rc);
      break;
    case 28: // and
      if (k == 0)
        return Write(f.a, 0, f.rc);
      break;
    case 60: // andc
      if (s_zero || b_ones)
        return Write(f.a, 0, f.rc);
      break;
    case 124: // nor
      if (k == kAllOnes)
        return Write(f.a, 0, f.rc);
      break;
    case 412: // orc
      if (s_ones || b_zero)
        return Write(f.a, kAllOnes, f.rc);
      break;
    case 444: // or
      if (k == kAllOnes)
        return Write(f.a, kAllOnes, f.rc);
      break;
    case 476: // nand
      if (k == 0)
        return Write(f.a, kAllOnes, f.rc);
      break;
    case 792: // sraw
      if (s_zero)
      {
        EvaluationResult r = Write(f.a, 0, f.rc);
        r.sets_carry = true;
        return r;
      }
      break;
    default:
      break;
    }
    return {};
  }

  if (f.d == f.b)
  {
    switch (f.xo)
    {
    case 60:  // andc
    case 316: // xor
      return Write(f.a, 0, f.rc);
    case 284: // eqv
    case 412: // orc
      return Write(f.a, kAllOnes, f.rc);
    default:
      break;
    }
  }
  return {};
}

// Instructions of primary opcode 31 that do not read rB.
EvaluationResult ConstantPropagation::EvaluateTable31S(u32 instruction, u64 opinfo_flags) const
{
  const Fields f = Decode(instruction);
  if (f.xo == 104 || f.xo == 616) // neg, nego
  {
    if (!HasGPR(f.a))
      return {};
    const u32 a = m_gpr_values[f.a];
    EvaluationResult r = Write(f.d, 0u - a, f.rc);
    if ((opinfo_flags & FL_SET_OE) != 0)
    {
      r.sets_overflow = true;
      r.overflow = a == 0x80000000;
    }
    return r;
  }
  if (f.xo != 26 && f.xo != 824 && f.xo != 922 && f.xo != 954)
    return {};
  if (!HasGPR(f.d))
    return {};
  const u32 s = m_gpr_values[f.d];
  switch (f.xo)
  {
  case 26: // cntlzw
    return Write(f.a, static_cast<u32>(std::countl_zero(s)), f.rc);
  case 824: // srawi
  {
    const u32 sh = f.b;
    EvaluationResult r = Write(f.a, static_cast<u32>(static_cast<s32>(s) >> sh), f.rc);
    r.sets_carry = true;
    r.carry = sh != 0 && static_cast<s32>(s) < 0 && (s << (32 - sh)) != 0;
    return r;
  }
  case 922: // extsh
    return Write(f.a, static_cast<u32>(static_cast<s32>(static_cast<s16>(s))), f.rc);
  default: // extsb
    return Write(f.a, static_cast<u32>(static_cast<s32>(static_cast<s8>(s))), f.rc);
  }
}
