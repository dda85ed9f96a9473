#include "Common/x64/x64Emitter.h"

#include <cstring>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"

namespace Common
{
namespace
{
struct NormalOpDef
{
  u8 toRm8, toRm32, fromRm8, fromRm32, imm8, imm32, simm8, eaximm8, eaximm32, ext;
};

constexpr u8 kNone = 0xCC;

// clang-format off
constexpr NormalOpDef kNormalOps[11] = {
    {0x00, 0x01, 0x02, 0x03, 0x80, 0x81, 0x83, 0x04, 0x05, 0},  // ADD
    {0x10, 0x11, 0x12, 0x13, 0x80, 0x81, 0x83, 0x14, 0x15, 2},  // ADC
    {0x28, 0x29, 0x2A, 0x2B, 0x80, 0x81, 0x83, 0x2C, 0x2D, 5},  // SUB
    {0x18, 0x19, 0x1A, 0x1B, 0x80, 0x81, 0x83, 0x1C, 0x1D, 3},  // SBB
    {0x20, 0x21, 0x22, 0x23, 0x80, 0x81, 0x83, 0x24, 0x25, 4},  // AND
    {0x08, 0x09, 0x0A, 0x0B, 0x80, 0x81, 0x83, 0x0C, 0x0D, 1},  // OR
    {0x30, 0x31, 0x32, 0x33, 0x80, 0x81, 0x83, 0x34, 0x35, 6},  // XOR
    {0x88, 0x89, 0x8A, 0x8B, 0xC6, 0xC7, kNone, kNone, kNone, 0},  // MOV
    {0x84, 0x85, 0x84, 0x85, 0xF6, 0xF7, kNone, 0xA8, 0xA9, 0},  // TEST
    {0x38, 0x39, 0x3A, 0x3B, 0x80, 0x81, 0x83, 0x3C, 0x3D, 7},  // CMP
    {0x86, 0x87, 0x86, 0x87, kNone, kNone, kNone, kNone, kNone, 7},  // XCHG
};
// clang-format on

constexpr bool FitsS8(s64 value)
{
  return value >= -128 && value <= 127;
}

constexpr bool FitsS32(s64 value)
{
  return value >= -0x80000000LL && value < 0x80000000LL;
}

constexpr u32 RegLow(u32 reg)
{
  return reg & 7;
}
} // namespace

s32 PtrOffset(const void* ptr, const void* base)
{
  const s64 distance = reinterpret_cast<const u8*>(ptr) - reinterpret_cast<const u8*>(base);
  if (!FitsS32(distance))
  {
    ASSERT_MSG(JIT, 0, "pointer offset out of range");
    return 0;
  }
  return static_cast<s32>(distance);
}

int X64OpArg::GetImmBits() const
{
  switch (scale)
  {
  case SCALE_IMM8:
    return 8;
  case SCALE_IMM16:
    return 16;
  case SCALE_IMM32:
    return 32;
  case SCALE_IMM64:
    return 64;
  default:
    return -1;
  }
}

void X64OpArg::WriteREX(X64Emitter* emit, int op_bits, int bits, X64Reg custom_op) const
{
  const u32 op = custom_op == INVALID_REG ? operand_reg : static_cast<u32>(custom_op);
  u8 rex = 0x40;
  if (op_bits == 64)
    rex |= 8;
  if (op & 8)
    rex |= 4;
  if (!IsSimpleReg() && (index_reg & 8))
    rex |= 2;
  if (base_or_reg & 8)
    rex |= 1;

  // SPL, BPL, SIL and DIL exist only with a REX prefix; AH..BH (bit 8) only without one.
  const bool byte_rm_needs_rex = IsSimpleReg() && bits == 8 && (base_or_reg & 0x10C) == 4;
  const bool byte_reg_needs_rex = op_bits == 8 && (op & 0x10C) == 4;
  if (rex != 0x40 || byte_rm_needs_rex || byte_reg_needs_rex)
    emit->Write8(rex);
}

void X64OpArg::WriteVEX(X64Emitter* emit, X64Reg reg1, X64Reg reg2, int L, int pp, int map_code,
                        int W) const
{
  const u8 r_bar = (reg1 & 8) ? 0 : 1;
  const u8 x_bar = (!IsSimpleReg() && (index_reg & 8)) ? 0 : 1;
  const u8 b_bar = (base_or_reg & 8) ? 0 : 1;
  const u8 vvvv = reg2 == INVALID_REG ? 0xF : static_cast<u8>(~reg2 & 0xF);

  if (!x_bar || !b_bar || W || map_code != 1)
  {
    emit->Write8(0xC4);
    emit->Write8(static_cast<u8>((r_bar << 7) | (x_bar << 6) | (b_bar << 5) | (map_code & 0x1F)));
    emit->Write8(static_cast<u8>(((W & 1) << 7) | (vvvv << 3) | ((L & 1) << 2) | (pp & 3)));
  }
  else
  {
    emit->Write8(0xC5);
    emit->Write8(static_cast<u8>((r_bar << 7) | (vvvv << 3) | ((L & 1) << 2) | (pp & 3)));
  }
}

void X64OpArg::WriteRest(X64Emitter* emit, int extra_bytes, X64Reg operand_reg_,
                         bool warn_64bit_offset) const
{
  const u32 reg =
      RegLow(operand_reg_ == INVALID_REG ? operand_reg : static_cast<u32>(operand_reg_));

  if (scale == SCALE_RIP)
  {
    emit->Write8(static_cast<u8>((reg << 3) | 5));
    const u64 after = reinterpret_cast<u64>(emit->GetCodePtr()) + 4 + extra_bytes;
    const s64 distance = static_cast<s64>(offset - after);
    ASSERT_MSG(JIT, (distance < 0x80000000LL && distance >= -0x80000000LL) || !warn_64bit_offset,
               "WriteRest: op out of range ({:#x} uses {:#x})", after, offset);
    emit->Write32(static_cast<u32>(distance));
    return;
  }

  if (scale == SCALE_NONE)
  {
    emit->Write8(static_cast<u8>(0xC0 | (reg << 3) | RegLow(base_or_reg)));
    return;
  }

  if (scale >= SCALE_NOBASE_2 && scale <= SCALE_NOBASE_8)
  {
    const u8 ss = scale == SCALE_NOBASE_2 ? 1 : scale == SCALE_NOBASE_4 ? 2 : 3;
    emit->Write8(static_cast<u8>((reg << 3) | 4));
    emit->Write8(static_cast<u8>((ss << 6) | (RegLow(index_reg) << 3) | 5));
    emit->Write32(static_cast<u32>(offset));
    return;
  }

  const u32 base = RegLow(base_or_reg);
  const bool sib = scale != SCALE_ATREG || base == 4;
  const s32 disp = static_cast<s32>(static_cast<u32>(offset));
  int mod;
  if (disp == 0 && base != 5)
    mod = 0;
  else if (FitsS8(disp))
    mod = 1;
  else
    mod = 2;

  emit->Write8(static_cast<u8>((mod << 6) | (reg << 3) | (sib ? 4 : base)));
  if (sib)
  {
    u8 ss = 0;
    u32 index = RegLow(index_reg);
    switch (scale)
    {
    case SCALE_ATREG:
      index = base; // index 100: no index
      break;
    case SCALE_1:
      break;
    case SCALE_2:
      ss = 1;
      break;
    case SCALE_4:
      ss = 2;
      break;
    case SCALE_8:
      ss = 3;
      break;
    default:
      ASSERT_MSG(JIT, 0, "Invalid scale for SIB byte");
      break;
    }
    emit->Write8(static_cast<u8>((ss << 6) | (index << 3) | base));
  }

  if (mod == 1)
    emit->Write8(static_cast<u8>(disp));
  else if (mod == 2)
    emit->Write32(static_cast<u32>(disp));
}

void X64OpArg::WriteNormalOp(X64Emitter* emit, bool to_rm, NormalOp op, const X64OpArg& operand,
                             int bits) const
{
  const NormalOpDef& def = kNormalOps[static_cast<int>(op)];

  if (IsImm())
  {
    ASSERT_MSG(JIT, 0, "WriteNormalOp - Imm argument, wrong order");
    return;
  }

  if (bits == 16)
    emit->Write8(0x66);

  if (operand.IsSimpleReg())
  {
    const X64Reg reg = operand.GetSimpleReg();
    WriteREX(emit, bits, bits, reg);
    if (to_rm)
      emit->Write8(bits == 8 ? def.toRm8 : def.toRm32);
    else
      emit->Write8(bits == 8 ? def.fromRm8 : def.fromRm32);
    WriteRest(emit, 0, reg);
    return;
  }

  if (!operand.IsImm())
    return;

  WriteREX(emit, bits, bits);
  if (!to_rm)
    ASSERT_MSG(JIT, 0, "WriteNormalOp - Writing to Imm (!toRM)");

  const u64 value = operand.offset;
  int imm_bits = 0;
  if (operand.scale == SCALE_IMM8 && bits == 8)
  {
    if (IsSimpleReg(RAX) && def.eaximm8 != kNone)
    {
      emit->Write8(def.eaximm8);
      emit->Write8(static_cast<u8>(value));
      return;
    }
    if (IsSimpleReg() && op == NormalOp::MOV)
    {
      emit->Write8(static_cast<u8>(0xB0 + RegLow(base_or_reg)));
      emit->Write8(static_cast<u8>(value));
      return;
    }
    emit->Write8(def.imm8);
    imm_bits = 8;
  }
  else if (operand.scale == SCALE_IMM8 && (bits == 16 || bits == 32 || bits == 64))
  {
    emit->Write8(def.simm8);
    imm_bits = 8;
  }
  else if ((operand.scale == SCALE_IMM16 && bits == 16) ||
           (operand.scale == SCALE_IMM32 && (bits == 32 || bits == 64)))
  {
    const bool fits_simm8 =
        operand.scale == SCALE_IMM16
            ? static_cast<u16>(static_cast<s8>(value)) == static_cast<u16>(value)
            : static_cast<u32>(static_cast<s8>(value)) == static_cast<u32>(value);
    const int wide_bits = operand.scale == SCALE_IMM16 ? 16 : 32;
    if (def.simm8 != kNone && fits_simm8)
    {
      emit->Write8(def.simm8);
      imm_bits = 8;
    }
    else if (IsSimpleReg() && op == NormalOp::MOV && bits != 64)
    {
      emit->Write8(static_cast<u8>(0xB8 + RegLow(base_or_reg)));
      if (wide_bits == 16)
        emit->Write16(static_cast<u16>(value));
      else
        emit->Write32(static_cast<u32>(value));
      return;
    }
    else if (IsSimpleReg(RAX) && def.eaximm32 != kNone)
    {
      emit->Write8(def.eaximm32);
      if (wide_bits == 16)
        emit->Write16(static_cast<u16>(value));
      else
        emit->Write32(static_cast<u32>(value));
      return;
    }
    else
    {
      emit->Write8(def.imm32);
      imm_bits = wide_bits;
    }
  }
  else if (operand.scale == SCALE_IMM64 && bits == 64)
  {
    if (!IsSimpleReg())
    {
      ASSERT_MSG(JIT, 0, "WriteNormalOp - MOV with 64-bit imm requires register destination");
      return;
    }
    if (op != NormalOp::MOV)
    {
      ASSERT_MSG(JIT, 0, "WriteNormalOp - Only MOV can take 64-bit imm");
      return;
    }
    if (static_cast<u64>(static_cast<s64>(static_cast<s32>(value))) == value)
    {
      emit->Write8(def.imm32);
      imm_bits = 32;
    }
    else
    {
      emit->Write8(static_cast<u8>(0xB8 + RegLow(base_or_reg)));
      emit->Write64(value);
      return;
    }
  }
  else
  {
    ASSERT_MSG(JIT, 0, "WriteNormalOp - Unhandled case {} {}", operand.scale, bits);
    return;
  }

  WriteRest(emit, imm_bits / 8, static_cast<X64Reg>(def.ext));
  switch (imm_bits)
  {
  case 8:
    emit->Write8(static_cast<u8>(value));
    break;
  case 16:
    emit->Write16(static_cast<u16>(value));
    break;
  case 32:
    emit->Write32(static_cast<u32>(value));
    break;
  default:
    ASSERT_MSG(JIT, 0, "WriteNormalOp - Unhandled case");
    break;
  }
}

void X64Emitter::SetCodePtr(u8* ptr, u8* end, bool write_failed)
{
  m_code = ptr;
  m_code_end = end;
  m_write_failed = write_failed;
}

bool X64Emitter::CanWrite(size_t bytes)
{
  if (!m_write_failed && m_code != nullptr && bytes <= static_cast<size_t>(m_code_end - m_code))
    return true;
  m_code = m_code_end;
  m_write_failed = true;
  return false;
}

void X64Emitter::Write8(u8 value)
{
  if (CanWrite(1))
    *m_code++ = value;
}

void X64Emitter::Write16(u16 value)
{
  if (CanWrite(2))
  {
    for (int i = 0; i < 2; ++i)
      *m_code++ = static_cast<u8>(value >> (8 * i));
  }
}

void X64Emitter::Write32(u32 value)
{
  if (CanWrite(4))
  {
    for (int i = 0; i < 4; ++i)
      *m_code++ = static_cast<u8>(value >> (8 * i));
  }
}

void X64Emitter::Write64(u64 value)
{
  if (CanWrite(8))
  {
    for (int i = 0; i < 8; ++i)
      *m_code++ = static_cast<u8>(value >> (8 * i));
  }
}

void X64Emitter::WriteFiller(size_t bytes)
{
  if (bytes == 0 || !CanWrite(bytes))
    return;
  for (size_t i = 0; i < bytes; ++i)
    *m_code++ = 0xCC;
}

void X64Emitter::CheckFlags()
{
  ASSERT_MSG(JIT, !flags_locked, "Attempt to modify flags while flags locked!");
}

void X64Emitter::CheckAVX()
{
  if (!cpu_info.bAVX)
    PanicAlertFmt("Trying to use AVX on a system that doesn't support it. Bad programmer.");
}

void X64Emitter::WriteNormalOp(int bits, NormalOp op, const X64OpArg& a1, const X64OpArg& a2)
{
  if (a1.IsImm())
  {
    ASSERT_MSG(JIT, 0, "WriteNormalOp - a1 cannot be imm");
    return;
  }
  if (a2.IsImm())
  {
    a1.WriteNormalOp(this, true, op, a2, bits);
  }
  else if (a1.IsSimpleReg())
  {
    a2.WriteNormalOp(this, false, op, a1, bits);
  }
  else
  {
    ASSERT_MSG(JIT, a2.IsSimpleReg() || a2.IsImm(),
               "WriteNormalOp - a1 and a2 cannot both be memory");
    a1.WriteNormalOp(this, true, op, a2, bits);
  }
}

void X64Emitter::WriteAVXOp(int prefix, u16 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg,
                            int W, int extra_bytes)
{
  const int pp = prefix == 0x66 ? 1 : prefix == 0xF3 ? 2 : prefix == 0xF2 ? 3 : 0;
  const int high = op >> 8;
  const int map_code = high == 0x3A ? 3 : high == 0x38 ? 2 : 1;
  const bool ymm =
      (reg1 != INVALID_REG && (reg1 & 0x100)) || (reg2 != INVALID_REG && (reg2 & 0x100));
  arg.WriteVEX(this, reg1, reg2, ymm ? 1 : 0, pp, map_code, W);
  Write8(static_cast<u8>(op & 0xFF));
  arg.WriteRest(this, extra_bytes, reg1);
}

void X64Emitter::WriteFlagsOp(int bits, NormalOp op, const X64OpArg& a1, const X64OpArg& a2)
{
  CheckFlags();
  WriteNormalOp(bits, op, a1, a2);
}

// clang-format off
void X64Emitter::ADD(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::ADD, a1, a2); }
void X64Emitter::ADC(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::ADC, a1, a2); }
void X64Emitter::SUB(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::SUB, a1, a2); }
void X64Emitter::SBB(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::SBB, a1, a2); }
void X64Emitter::AND(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::AND, a1, a2); }
void X64Emitter::OR(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::OR, a1, a2); }
void X64Emitter::XOR(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::XOR, a1, a2); }
void X64Emitter::TEST(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::TEST, a1, a2); }
void X64Emitter::CMP(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteFlagsOp(bits, NormalOp::CMP, a1, a2); }
void X64Emitter::XCHG(int bits, const X64OpArg& a1, const X64OpArg& a2) { WriteNormalOp(bits, NormalOp::XCHG, a1, a2); }
// clang-format on

void X64Emitter::MOV(int bits, const X64OpArg& a1, const X64OpArg& a2)
{
  if (bits == 64 && a1.IsSimpleReg() &&
      ((a2.scale == SCALE_IMM64 && a2.offset == static_cast<u32>(a2.offset)) ||
       (a2.scale == SCALE_IMM32 && static_cast<s32>(a2.offset) >= 0)))
  {
    // Writing a 32-bit register clears the upper half.
    WriteNormalOp(32, NormalOp::MOV, a1, Imm32(static_cast<u32>(a2.offset)));
    return;
  }
  if (a1.IsSimpleReg() && a2.IsSimpleReg() && a1.GetSimpleReg() == a2.GetSimpleReg())
  {
    ERROR_LOG_FMT(JIT, "Redundant MOV @ {} - bug in JIT?", fmt::ptr(m_code));
  }
  WriteNormalOp(bits, NormalOp::MOV, a1, a2);
}

void X64Emitter::INT3()
{
  Write8(0xCC);
}

void X64Emitter::RET()
{
  Write8(0xC3);
}

void X64Emitter::UD2()
{
  Write8(0x0F);
  Write8(0x0B);
}

void X64Emitter::LOCK()
{
  Write8(0xF0);
}

void X64Emitter::CLC()
{
  CheckFlags();
  Write8(0xF8);
}

void X64Emitter::STC()
{
  CheckFlags();
  Write8(0xF9);
}

void X64Emitter::CMC()
{
  CheckFlags();
  Write8(0xF5);
}

void X64Emitter::CWD(int bits)
{
  if (bits == 16)
    Write8(0x66);
  else if (bits == 64)
    Write8(0x48);
  Write8(0x99);
}

void X64Emitter::NOP(size_t size)
{
  // The multi-byte forms recommended by the processor manuals, index = length.
  static constexpr u8 kForms[12][11] = {
      {},
      {0x90},
      {0x66, 0x90},
      {0x0F, 0x1F, 0x00},
      {0x0F, 0x1F, 0x40, 0x00},
      {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x66, 0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x66, 0x66, 0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  while (size > 0)
  {
    const size_t length = size > 11 ? 11 : size;
    for (size_t i = 0; i < length; ++i)
      Write8(kForms[length][i]);
    size -= length;
  }
}

const u8* X64Emitter::AlignCodeTo(size_t alignment)
{
  ASSERT_MSG(JIT, alignment != 0 && (alignment & (alignment - 1)) == 0,
             "Alignment must be power of two");
  if (alignment != 0)
  {
    const u64 misalignment = reinterpret_cast<u64>(m_code) % alignment;
    if (misalignment != 0)
      WriteFiller(alignment - misalignment);
  }
  return m_code;
}

const u8* X64Emitter::AlignCode4()
{
  return AlignCodeTo(4);
}

const u8* X64Emitter::AlignCode16()
{
  return AlignCodeTo(16);
}

void X64Emitter::ReserveCodeSpace(size_t bytes)
{
  WriteFiller(bytes);
}

void X64Emitter::WriteMulDivType(int bits, X64OpArg src, int ext)
{
  ASSERT_MSG(JIT, !src.IsImm(), "WriteMulDivType - Imm argument");
  CheckFlags();
  src.operand_reg = static_cast<u16>(ext);
  if (bits == 16)
    Write8(0x66);
  src.WriteREX(this, bits, bits, static_cast<X64Reg>(0));
  Write8(bits == 8 ? 0xF6 : 0xF7);
  src.WriteRest(this);
}

// clang-format off
void X64Emitter::NOT(int bits, const X64OpArg& src) { WriteMulDivType(bits, src, 2); }
void X64Emitter::NEG(int bits, const X64OpArg& src) { WriteMulDivType(bits, src, 3); }
void X64Emitter::MUL(int bits, const X64OpArg& src) { WriteMulDivType(bits, src, 4); }
void X64Emitter::IMULOneOperand(int bits, const X64OpArg& src) { WriteMulDivType(bits, src, 5); }
void X64Emitter::DIV(int bits, const X64OpArg& src) { WriteMulDivType(bits, src, 6); }
void X64Emitter::IDIV(int bits, const X64OpArg& src) { WriteMulDivType(bits, src, 7); }
// clang-format on
void X64Emitter::IMUL(int bits, X64Reg reg, const X64OpArg& src)
{
  if (src.IsImm())
  {
    IMUL3(bits, reg, R(reg), src); // checks the flags lock and the size itself
    return;
  }
  CheckFlags();
  if (bits == 8)
  {
    ASSERT_MSG(JIT, 0, "IMUL - illegal bit size!");
    return;
  }
  if (bits == 16)
    Write8(0x66);
  src.WriteREX(this, bits, bits, reg);
  Write8(0x0F);
  Write8(0xAF);
  src.WriteRest(this, 0, reg);
}

void X64Emitter::IMUL3(int bits, X64Reg reg, const X64OpArg& src, const X64OpArg& imm)
{
  CheckFlags();
  if (bits == 8)
  {
    ASSERT_MSG(JIT, 0, "IMUL - illegal bit size!");
    return;
  }
  if (src.IsImm())
  {
    ASSERT_MSG(JIT, 0, "IMUL - second arg cannot be imm!");
    return;
  }
  if (!imm.IsImm())
  {
    ASSERT_MSG(JIT, 0, "IMUL - third arg must be imm!");
    return;
  }

  if (bits == 16)
    Write8(0x66);
  src.WriteREX(this, bits, bits, reg);

  const u64 value = imm.offset;
  const bool fits_simm8 = imm.scale == SCALE_IMM8 ||
                          (imm.scale == SCALE_IMM16 &&
                           static_cast<u16>(static_cast<s8>(value)) == static_cast<u16>(value)) ||
                          (imm.scale == SCALE_IMM32 &&
                           static_cast<u32>(static_cast<s8>(value)) == static_cast<u32>(value));
  if (fits_simm8)
  {
    Write8(0x6B);
    src.WriteRest(this, 1, reg);
    Write8(static_cast<u8>(value));
    return;
  }

  Write8(0x69);
  if (imm.scale == SCALE_IMM16 && bits == 16)
  {
    src.WriteRest(this, 2, reg);
    Write16(static_cast<u16>(value));
  }
  else if (imm.scale == SCALE_IMM32 && (bits == 32 || bits == 64))
  {
    src.WriteRest(this, 4, reg);
    Write32(static_cast<u32>(value));
  }
  else
  {
    ASSERT_MSG(JIT, 0, "IMUL - unhandled case!");
  }
}

void X64Emitter::WriteShift(int bits, X64OpArg dest, const X64OpArg& shift, int ext)
{
  CheckFlags();
  if (dest.IsImm())
    ASSERT_MSG(JIT, 0, "WriteShift - can't shift imms");
  const bool imm_count = shift.scale == SCALE_IMM8;
  // A memory count is not an encoding of its own; it falls through to the CL form.
  if ((shift.IsSimpleReg() && !shift.IsSimpleReg(CL)) || (shift.IsImm() && !imm_count))
    ASSERT_MSG(JIT, 0, "WriteShift - illegal argument");

  dest.operand_reg = static_cast<u16>(ext);
  if (bits == 16)
    Write8(0x66);
  dest.WriteREX(this, bits, bits, static_cast<X64Reg>(0));
  if (imm_count && static_cast<u8>(shift.offset) == 1)
  {
    Write8(bits == 8 ? 0xD0 : 0xD1);
    dest.WriteRest(this);
  }
  else if (imm_count)
  {
    Write8(bits == 8 ? 0xC0 : 0xC1);
    dest.WriteRest(this, 1);
    Write8(static_cast<u8>(shift.offset));
  }
  else
  {
    Write8(bits == 8 ? 0xD2 : 0xD3);
    dest.WriteRest(this);
  }
}

// clang-format off
void X64Emitter::ROL(int bits, const X64OpArg& dest, const X64OpArg& shift) { WriteShift(bits, dest, shift, 0); }
void X64Emitter::ROR(int bits, const X64OpArg& dest, const X64OpArg& shift) { WriteShift(bits, dest, shift, 1); }
void X64Emitter::SHL(int bits, const X64OpArg& dest, const X64OpArg& shift) { WriteShift(bits, dest, shift, 4); }
void X64Emitter::SHR(int bits, const X64OpArg& dest, const X64OpArg& shift) { WriteShift(bits, dest, shift, 5); }
void X64Emitter::SAR(int bits, const X64OpArg& dest, const X64OpArg& shift) { WriteShift(bits, dest, shift, 7); }
// clang-format on
void X64Emitter::WriteBitTest(int bits, const X64OpArg& dest, const X64OpArg& index, int ext)
{
  CheckFlags();
  if (dest.IsImm())
    ASSERT_MSG(JIT, 0, "WriteBitTest - can't test imms");
  if (!index.IsSimpleReg() && index.scale != SCALE_IMM8)
  {
    ASSERT_MSG(JIT, 0, "WriteBitTest - illegal argument");
    return;
  }
  if (bits == 16)
    Write8(0x66);
  if (index.IsSimpleReg())
  {
    const X64Reg reg = index.GetSimpleReg();
    dest.WriteREX(this, bits, bits, reg);
    Write8(0x0F);
    Write8(static_cast<u8>(0x83 + 8 * ext));
    dest.WriteRest(this, 0, reg);
  }
  else
  {
    dest.WriteREX(this, bits, bits, static_cast<X64Reg>(0));
    Write8(0x0F);
    Write8(0xBA);
    dest.WriteRest(this, 1, static_cast<X64Reg>(ext));
    Write8(static_cast<u8>(index.offset));
  }
}

// clang-format off
void X64Emitter::BT(int bits, const X64OpArg& dest, const X64OpArg& index) { WriteBitTest(bits, dest, index, 4); }
void X64Emitter::BTS(int bits, const X64OpArg& dest, const X64OpArg& index) { WriteBitTest(bits, dest, index, 5); }
void X64Emitter::BTR(int bits, const X64OpArg& dest, const X64OpArg& index) { WriteBitTest(bits, dest, index, 6); }
// clang-format on
void X64Emitter::WriteBitSearchType(int bits, X64Reg dest, X64OpArg src, u8 byte2, bool rep)
{
  ASSERT_MSG(JIT, !src.IsImm(), "WriteBitSearchType - Imm argument");
  CheckFlags();
  src.operand_reg = static_cast<u16>(dest);
  if (bits == 16)
    Write8(0x66);
  if (rep)
    Write8(0xF3);
  src.WriteREX(this, bits, bits);
  Write8(0x0F);
  Write8(byte2);
  src.WriteRest(this);
}

void X64Emitter::BSR(int bits, X64Reg dest, const X64OpArg& src)
{
  WriteBitSearchType(bits, dest, src, 0xBD);
}

void X64Emitter::LZCNT(int bits, X64Reg dest, const X64OpArg& src)
{
  if (!cpu_info.bLZCNT)
    PanicAlertFmt("Trying to use LZCNT on a system that doesn't support it. Bad programmer.");
  WriteBitSearchType(bits, dest, src, 0xBD, true);
}

void X64Emitter::MOVZX(int dbits, int sbits, X64Reg dest, X64OpArg src)
{
  ASSERT_MSG(JIT, !src.IsImm(), "MOVZX - Imm argument");
  if (dbits == sbits)
  {
    MOV(dbits, R(dest), src);
    return;
  }
  src.operand_reg = static_cast<u16>(dest);
  if (dbits == 16)
    Write8(0x66);
  // A 32-bit result is zero-extended by the processor, so 64-bit targets need no REX.W.
  src.WriteREX(this, dbits == 64 ? 32 : dbits, sbits);
  if (sbits == 8)
  {
    Write8(0x0F);
    Write8(0xB6);
  }
  else if (sbits == 16)
  {
    Write8(0x0F);
    Write8(0xB7);
  }
  else if (sbits == 32 && dbits == 64)
  {
    Write8(0x8B);
  }
  else
  {
    ASSERT_MSG(JIT, 0, "MOVZX - Invalid size");
  }
  src.WriteRest(this);
}

void X64Emitter::MOVSX(int dbits, int sbits, X64Reg dest, X64OpArg src)
{
  ASSERT_MSG(JIT, !src.IsImm(), "MOVSX - Imm argument");
  if (dbits == sbits)
  {
    MOV(dbits, R(dest), src);
    return;
  }
  src.operand_reg = static_cast<u16>(dest);
  if (dbits == 16)
    Write8(0x66);
  src.WriteREX(this, dbits, sbits);
  if (sbits == 8)
  {
    Write8(0x0F);
    Write8(0xBE);
  }
  else if (sbits == 16)
  {
    Write8(0x0F);
    Write8(0xBF);
  }
  else if (sbits == 32 && dbits == 64)
  {
    Write8(0x63);
  }
  else
  {
    DebugBreak();
  }
  src.WriteRest(this);
}

void X64Emitter::LEA(int bits, X64Reg dest, X64OpArg src)
{
  ASSERT_MSG(JIT, !src.IsImm(), "LEA - Imm argument");
  src.operand_reg = static_cast<u16>(dest);
  if (bits == 16)
    Write8(0x66);
  src.WriteREX(this, bits, bits);
  Write8(0x8D);
  src.WriteRest(this, 0, INVALID_REG, bits == 64);
}

void X64Emitter::BSWAP(int bits, X64Reg reg)
{
  if (bits >= 32)
  {
    X64OpArg(SCALE_NONE, 0, reg).WriteREX(this, bits, bits, static_cast<X64Reg>(0));
    Write8(0x0F);
    Write8(static_cast<u8>(0xC8 + RegLow(reg)));
  }
  else if (bits == 16)
  {
    ROL(16, R(reg), Imm8(8));
  }
  else if (bits != 8)
  {
    ASSERT_MSG(JIT, 0, "BSWAP - Wrong number of bits");
  }
}

void X64Emitter::CMOVcc(int bits, X64Reg dest, X64OpArg src, CCFlags flag)
{
  ASSERT_MSG(JIT, !src.IsImm(), "CMOVcc - Imm argument");
  ASSERT_MSG(JIT, bits != 8, "CMOVcc - 8 bits unsupported");
  if (bits == 16)
    Write8(0x66);
  src.operand_reg = static_cast<u16>(dest);
  src.WriteREX(this, bits, bits);
  Write8(0x0F);
  Write8(static_cast<u8>(0x40 + flag));
  src.WriteRest(this);
}

void X64Emitter::SETcc(CCFlags flag, X64OpArg dest)
{
  ASSERT_MSG(JIT, !dest.IsImm(), "SETcc - Imm argument");
  dest.operand_reg = 0;
  dest.WriteREX(this, 0, 8);
  Write8(0x0F);
  Write8(static_cast<u8>(0x90 + flag));
  dest.WriteRest(this);
}

void X64Emitter::CMP_or_TEST(int bits, const X64OpArg& a1, const X64OpArg& a2)
{
  // TEST and CMP check the flags lock themselves.
  if (a1.IsSimpleReg() && a2.IsImm() && a2.offset == 0)
    TEST(bits, a1, a1);
  else
    CMP(bits, a1, a2);
}

void X64Emitter::MOVSum(int bits, X64Reg dest, const X64OpArg& a, const X64OpArg& b)
{
  const auto is_zero = [](const X64OpArg& arg) { return arg.IsImm() && arg.offset == 0; };
  if (is_zero(a))
  {
    if (!b.IsSimpleReg(dest))
      MOV(bits, R(dest), b);
  }
  else if (is_zero(b))
  {
    if (!a.IsSimpleReg(dest))
      MOV(bits, R(dest), a);
  }
  else if (a.IsSimpleReg(dest))
  {
    ADD(bits, R(dest), b);
  }
  else if (b.IsSimpleReg(dest))
  {
    ADD(bits, R(dest), a);
  }
  else if (bits == 32 && a.IsSimpleReg() && b.IsSimpleReg())
  {
    LEA(32, dest, MComplex(a.GetSimpleReg(), b.GetSimpleReg(), SCALE_1, 0));
  }
  else if (bits == 32 && a.IsSimpleReg() && b.IsImm())
  {
    LEA(32, dest, MDisp(a.GetSimpleReg(), static_cast<s32>(b.offset)));
  }
  else if (bits == 32 && a.IsImm() && b.IsSimpleReg())
  {
    LEA(32, dest, MDisp(b.GetSimpleReg(), static_cast<s32>(a.offset)));
  }
  else if (bits == 32 && a.IsImm() && b.IsImm())
  {
    MOV(32, R(dest), Imm32(static_cast<u32>(a.offset + b.offset)));
  }
  else
  {
    MOV(bits, R(dest), a);
    ADD(bits, R(dest), b);
  }
}

void X64Emitter::PUSHReg(X64Reg reg)
{
  if (reg > 7)
    Write8(0x41);
  Write8(static_cast<u8>(0x50 + RegLow(reg)));
}

void X64Emitter::POPReg(X64Reg reg)
{
  if (reg > 7)
    Write8(0x41);
  Write8(static_cast<u8>(0x58 + RegLow(reg)));
}

void X64Emitter::PUSH(int bits, const X64OpArg& reg)
{
  if (reg.IsSimpleReg())
  {
    PUSHReg(reg.GetSimpleReg());
  }
  else if (reg.IsImm())
  {
    switch (reg.GetImmBits())
    {
    case 8:
      Write8(0x6A);
      Write8(static_cast<u8>(reg.offset));
      break;
    case 16:
      Write8(0x66);
      Write8(0x68);
      Write16(static_cast<u16>(reg.offset));
      break;
    case 32:
      Write8(0x68);
      Write32(static_cast<u32>(reg.offset));
      break;
    default:
      ASSERT_MSG(JIT, 0, "PUSH - Bad imm bits");
      break;
    }
  }
  else
  {
    if (bits == 16)
      Write8(0x66);
    reg.WriteREX(this, bits, bits);
    Write8(0xFF);
    reg.WriteRest(this, 0, static_cast<X64Reg>(6));
  }
}

void X64Emitter::POP(int /*bits*/, const X64OpArg& reg)
{
  if (reg.IsSimpleReg())
    POPReg(reg.GetSimpleReg());
  else
    ASSERT_MSG(JIT, 0, "POP - Unsupported encoding");
}

void X64Emitter::CALL(const void* fnptr)
{
  const u64 distance = reinterpret_cast<u64>(fnptr) - (reinterpret_cast<u64>(m_code) + 5);
  ASSERT_MSG(JIT, distance < 0x0000000080000000ULL || distance >= 0xFFFFFFFF80000000ULL,
             "CALL out of range ({} calls {})", fmt::ptr(m_code), fmt::ptr(fnptr));
  Write8(0xE8);
  Write32(static_cast<u32>(distance));
}

X64JumpFixup X64Emitter::CALLForward()
{
  Write8(0xE8);
  Write32(0);
  return {m_write_failed ? nullptr : m_code, 1};
}

void X64Emitter::CALLptr(X64OpArg arg)
{
  if (arg.IsImm())
    ASSERT_MSG(JIT, 0, "CALLptr - Imm argument");
  arg.operand_reg = 2;
  arg.WriteREX(this, 0, 0);
  Write8(0xFF);
  arg.WriteRest(this);
}

void X64Emitter::JMP(const u8* addr, bool force5bytes)
{
  const s64 distance = addr - m_code;
  if (FitsS8(distance - 2))
  {
    Write8(0xEB);
    Write8(static_cast<u8>(distance - 2));
    if (force5bytes)
      WriteFiller(3);
    return;
  }
  const s64 near_distance = distance - 5;
  ASSERT_MSG(JIT, near_distance >= -0x80000000LL && near_distance < 0x80000000LL,
             "Jump target too far away ({}), needs indirect register", near_distance);
  Write8(0xE9);
  Write32(static_cast<u32>(near_distance));
}

X64JumpFixup X64Emitter::JForward(Jump jump)
{
  if (jump == Jump::Near)
  {
    Write8(0xE9);
    Write32(0);
  }
  else
  {
    Write8(0xEB);
    Write8(0);
  }
  return {m_write_failed ? nullptr : m_code, jump == Jump::Near ? 1u : 0u};
}

void X64Emitter::JMPptr(const X64OpArg& arg)
{
  if (arg.IsImm())
    ASSERT_MSG(JIT, 0, "JMPptr - Imm argument");
  X64OpArg target = arg;
  target.operand_reg = 4;
  target.WriteREX(this, 0, 0);
  Write8(0xFF);
  target.WriteRest(this);
}

void X64Emitter::J_CC(CCFlags conditionCode, const u8* addr, bool force6bytes)
{
  const s64 distance = addr - m_code;
  if (!force6bytes && FitsS8(distance - 2))
  {
    Write8(static_cast<u8>(0x70 + conditionCode));
    Write8(static_cast<u8>(distance - 2));
    return;
  }
  const s64 near_distance = distance - 6;
  ASSERT_MSG(JIT, near_distance >= -0x80000000LL && near_distance < 0x80000000LL,
             "Jump target too far away ({}), needs indirect register", near_distance);
  Write8(0x0F);
  Write8(static_cast<u8>(0x80 + conditionCode));
  Write32(static_cast<u32>(near_distance));
}

X64JumpFixup X64Emitter::J_CCForward(CCFlags conditionCode, Jump jump)
{
  if (jump == Jump::Near)
  {
    Write8(0x0F);
    Write8(static_cast<u8>(0x80 + conditionCode));
    Write32(0);
  }
  else
  {
    Write8(static_cast<u8>(0x70 + conditionCode));
    Write8(0);
  }
  return {m_write_failed ? nullptr : m_code, jump == Jump::Near ? 1u : 0u};
}

void X64Emitter::SetJumpTarget(const X64JumpFixup& fixup)
{
  if (fixup.ptr == nullptr)
    return;
  const s64 distance = m_code - fixup.ptr;
  if (fixup.type == 0)
  {
    ASSERT_MSG(JIT, distance >= -0x80 && distance < 0x80,
               "Jump::Short target too far away ({}), needs Jump::Near", distance);
    fixup.ptr[-1] = static_cast<u8>(distance);
  }
  else
  {
    ASSERT_MSG(JIT, distance >= -0x80000000LL && distance < 0x80000000LL,
               "Jump::Near target too far away ({}), needs indirect register", distance);
    const u32 value = static_cast<u32>(distance);
    for (int i = 0; i < 4; ++i)
      fixup.ptr[i - 4] = static_cast<u8>(value >> (8 * i));
  }
}

void X64Emitter::LoadWithSwap(int size, X64Reg dst, const X64OpArg& src, bool sign_extend,
                              X64MoveInfo* info)
{
  if (info != nullptr)
  {
    info->address = m_code;
    info->non_atomic_swap_store = false;
  }
  switch (size)
  {
  case 8:
    if (sign_extend)
      MOVSX(32, 8, dst, src);
    else
      MOVZX(32, 8, dst, src);
    break;
  case 16:
    MOVZX(32, 16, dst, src);
    if (sign_extend)
    {
      BSWAP(32, dst);
      SAR(32, R(dst), Imm8(16));
    }
    else
    {
      ROL(16, R(dst), Imm8(8));
    }
    break;
  case 32:
  case 64:
    if (cpu_info.bMOVBE)
    {
      WriteMOVBE(size, 0xF0, dst, src);
    }
    else
    {
      MOV(size, R(dst), src);
      BSWAP(size, dst);
    }
    break;
  default:
    break;
  }
}

void X64Emitter::StoreWithSwap(int size, const X64OpArg& dst, X64Reg src, X64MoveInfo* info)
{
  if (cpu_info.bMOVBE)
  {
    if (info != nullptr)
    {
      info->address = m_code;
      info->non_atomic_swap_store = false;
    }
    WriteMOVBE(size, 0xF1, src, dst);
    return;
  }
  BSWAP(size, src);
  if (info != nullptr)
  {
    info->address = m_code;
    info->non_atomic_swap_store = true;
    info->non_atomic_swap_store_src = src;
  }
  MOV(size, dst, R(src));
}

void X64Emitter::WriteMOVBE(int bits, u8 op, X64Reg reg, const X64OpArg& arg)
{
  ASSERT_MSG(JIT, cpu_info.bMOVBE, "Generating MOVBE on a system that does not support it.");
  if (bits == 8)
  {
    if (op == 0xF1)
      MOV(8, arg, R(reg));
    else
      MOV(8, R(reg), arg);
    return;
  }
  if (bits == 16)
    Write8(0x66);
  ASSERT_MSG(JIT, !arg.IsSimpleReg() && !arg.IsImm(), "MOVBE: need r<-m or m<-r!");
  arg.WriteREX(this, bits, bits, reg);
  Write8(0x0F);
  Write8(0x38);
  Write8(op);
  arg.WriteRest(this, 0, reg);
}

void X64Emitter::WriteBMIOp(int size, int prefix, u16 op, X64Reg reg1, X64Reg reg2,
                            const X64OpArg& arg, int extra_bytes)
{
  if (arg.IsImm())
    PanicAlertFmt("BMI1/2 instructions don't support immediate operands.");
  if (size != 32 && size != 64)
    PanicAlertFmt("BMI1/2 instructions only support 32-bit and 64-bit modes!");
  WriteAVXOp(prefix, op, reg1, reg2, arg, size == 64 ? 1 : 0, extra_bytes);
}

void X64Emitter::WriteBMI1Op(int size, int prefix, u16 op, X64Reg reg1, X64Reg reg2,
                             const X64OpArg& arg, int extra_bytes)
{
  CheckFlags();
  if (!cpu_info.bBMI1)
    PanicAlertFmt("Trying to use BMI1 on a system that doesn't support it. Bad programmer.");
  WriteBMIOp(size, prefix, op, reg1, reg2, arg, extra_bytes);
}

void X64Emitter::WriteBMI2Op(int size, int prefix, u16 op, X64Reg reg1, X64Reg reg2,
                             const X64OpArg& arg, int extra_bytes)
{
  if (!cpu_info.bBMI2)
    PanicAlertFmt("Trying to use BMI2 on a system that doesn't support it. Bad programmer.");
  WriteBMIOp(size, prefix, op, reg1, reg2, arg, extra_bytes);
}

void X64Emitter::ANDN(int bits, X64Reg dest, X64Reg src1, const X64OpArg& src2)
{
  WriteBMI1Op(bits, 0x00, 0x38F2, dest, src1, src2);
}

void X64Emitter::BEXTR(int bits, X64Reg dest, const X64OpArg& src, X64Reg control)
{
  WriteBMI1Op(bits, 0x00, 0x38F7, dest, control, src);
}

void X64Emitter::PDEP(int bits, X64Reg dest, X64Reg src1, const X64OpArg& src2)
{
  WriteBMI2Op(bits, 0xF2, 0x38F5, dest, src1, src2);
}

void X64Emitter::PEXT(int bits, X64Reg dest, X64Reg src1, const X64OpArg& src2)
{
  WriteBMI2Op(bits, 0xF3, 0x38F5, dest, src1, src2);
}

void X64Emitter::SARX(int bits, X64Reg dest, const X64OpArg& src, X64Reg shift)
{
  WriteBMI2Op(bits, 0xF3, 0x38F7, dest, shift, src);
}

void X64Emitter::SHLX(int bits, X64Reg dest, const X64OpArg& src, X64Reg shift)
{
  WriteBMI2Op(bits, 0x66, 0x38F7, dest, shift, src);
}

void X64Emitter::SHRX(int bits, X64Reg dest, const X64OpArg& src, X64Reg shift)
{
  WriteBMI2Op(bits, 0xF2, 0x38F7, dest, shift, src);
}

void X64Emitter::RORX(int bits, X64Reg dest, const X64OpArg& src, u8 rotate)
{
  WriteBMI2Op(bits, 0xF2, 0x3AF0, dest, INVALID_REG, src, 1);
  Write8(rotate);
}

void X64Emitter::WriteSSEOp(u8 prefix, u16 op, X64Reg reg, X64OpArg arg, int extra_bytes)
{
  if (prefix != 0)
    Write8(prefix);
  arg.operand_reg = static_cast<u16>(reg);
  u8 rex = 0x40;
  if (reg & 8)
    rex |= 4;
  if (!arg.IsSimpleReg() && (arg.index_reg & 8))
    rex |= 2;
  if (arg.base_or_reg & 8)
    rex |= 1;
  if (rex != 0x40)
    Write8(rex);
  Write8(0x0F);
  if (op > 0xFF)
    Write8(static_cast<u8>(op >> 8));
  Write8(static_cast<u8>(op & 0xFF));
  arg.WriteRest(this, extra_bytes);
}

void X64Emitter::WriteSSE41Op(u8 prefix, u16 op, X64Reg reg, const X64OpArg& arg, int extra_bytes)
{
  if (!cpu_info.bSSE4_1)
    PanicAlertFmt("Trying to use SSE4.1 on a system that doesn't support it. Bad programmer.");
  WriteSSEOp(prefix, op, reg, arg, extra_bytes);
}

void X64Emitter::WriteFMA3Op(u8 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg, int W)
{
  if (!cpu_info.bFMA)
  {
    PanicAlertFmt("Trying to use FMA3 on a system that doesn't support it. Computer is v. f'n "
                  "madd.");
  }
  WriteAVXOp(0x66, static_cast<u16>(0x3800 | op), reg1, reg2, arg, W);
}

void X64Emitter::WriteMXCSR(X64OpArg arg, int ext)
{
  if (arg.IsImm() || arg.IsSimpleReg())
    ASSERT_MSG(JIT, 0, "MXCSR - invalid operand");
  arg.operand_reg = static_cast<u16>(ext);
  arg.WriteREX(this, 0, 0);
  Write8(0x0F);
  Write8(0xAE);
  arg.WriteRest(this);
}

// clang-format off
void X64Emitter::CVTDQ2PS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x5B, dest, arg); }
void X64Emitter::CVTPS2PD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x5A, dest, arg); }
void X64Emitter::MAXPS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x5F, dest, arg); }
void X64Emitter::MINPS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x5D, dest, arg); }
void X64Emitter::MOVAPS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x28, dest, arg); }
void X64Emitter::MOVAPSStore(const X64OpArg& arg, X64Reg src) { WriteSSEOp(0x00, 0x29, src, arg); }
void X64Emitter::MOVHLPS(X64Reg dest, X64Reg src) { WriteSSEOp(0x00, 0x12, dest, R(src)); }
void X64Emitter::MOVLHPS(X64Reg dest, X64Reg src) { WriteSSEOp(0x00, 0x16, dest, R(src)); }
void X64Emitter::MOVLPSStore(const X64OpArg& arg, X64Reg src) { WriteSSEOp(0x00, 0x13, src, arg); }
void X64Emitter::MOVUPSStore(const X64OpArg& arg, X64Reg src) { WriteSSEOp(0x00, 0x11, src, arg); }
void X64Emitter::MULPS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x59, dest, arg); }
void X64Emitter::SHUFPS(X64Reg dest, const X64OpArg& arg, u8 shuffle) { WriteSSEOp(0x00, 0xC6, dest, arg, 1); Write8(shuffle); }
void X64Emitter::UCOMISS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x2E, dest, arg); }
void X64Emitter::UNPCKLPS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x14, dest, arg); }
void X64Emitter::XORPS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x00, 0x57, dest, arg); }

void X64Emitter::ADDPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x58, dest, arg); }
void X64Emitter::ANDNPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x55, dest, arg); }
void X64Emitter::ANDPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x54, dest, arg); }
void X64Emitter::CMPPD(X64Reg dest, const X64OpArg& arg, u8 compare) { WriteSSEOp(0x66, 0xC2, dest, arg, 1); Write8(compare); }
void X64Emitter::CVTPD2PS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x5A, dest, arg); }
void X64Emitter::CVTTPD2DQ(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0xE6, dest, arg); }
void X64Emitter::DIVPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x5E, dest, arg); }
void X64Emitter::MOVD_xmm(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x6E, dest, arg); }
void X64Emitter::MOVD_xmmStore(const X64OpArg& arg, X64Reg src) { WriteSSEOp(0x66, 0x7E, src, arg); }
void X64Emitter::MOVLPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x12, dest, arg); }
void X64Emitter::MOVMSKPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x50, dest, arg); }
void X64Emitter::MULPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x59, dest, arg); }
void X64Emitter::ORPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x56, dest, arg); }
void X64Emitter::PACKSSDW(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x6B, dest, arg); }
void X64Emitter::PACKSSWB(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x63, dest, arg); }
void X64Emitter::PACKUSWB(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x67, dest, arg); }
void X64Emitter::PADDQ(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0xD4, dest, arg); }
void X64Emitter::PAND(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0xDB, dest, arg); }
void X64Emitter::PANDN(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0xDF, dest, arg); }
void X64Emitter::PCMPEQW(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x75, dest, arg); }
void X64Emitter::PINSRW(X64Reg dest, const X64OpArg& arg, u8 subreg) { WriteSSEOp(0x66, 0xC4, dest, arg, 1); Write8(subreg); }
void X64Emitter::PMOVMSKB(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0xD7, dest, arg); }
void X64Emitter::POR(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0xEB, dest, arg); }
void X64Emitter::PSHUFD(X64Reg dest, const X64OpArg& arg, u8 shuffle) { WriteSSEOp(0x66, 0x70, dest, arg, 1); Write8(shuffle); }
void X64Emitter::PSRLQReg(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0xD3, dest, arg); }
void X64Emitter::PUNPCKLBW(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x60, dest, arg); }
void X64Emitter::PUNPCKLQDQ(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x6C, dest, arg); }
void X64Emitter::PUNPCKLWD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x61, dest, arg); }
void X64Emitter::PXOR(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0xEF, dest, arg); }
void X64Emitter::SHUFPD(X64Reg dest, const X64OpArg& arg, u8 shuffle) { WriteSSEOp(0x66, 0xC6, dest, arg, 1); Write8(shuffle); }
void X64Emitter::SUBPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x5C, dest, arg); }
void X64Emitter::UCOMISD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x2E, dest, arg); }
void X64Emitter::UNPCKHPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x15, dest, arg); }
void X64Emitter::UNPCKLPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x14, dest, arg); }
void X64Emitter::XORPD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0x66, 0x57, dest, arg); }

void X64Emitter::ADDSD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF2, 0x58, dest, arg); }
void X64Emitter::CMPSD(X64Reg dest, const X64OpArg& arg, u8 compare) { WriteSSEOp(0xF2, 0xC2, dest, arg, 1); Write8(compare); }
void X64Emitter::CVTPD2DQ(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF2, 0xE6, dest, arg); }
void X64Emitter::CVTSD2SS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF2, 0x5A, dest, arg); }
void X64Emitter::DIVSD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF2, 0x5E, dest, arg); }
void X64Emitter::MINSD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF2, 0x5D, dest, arg); }
void X64Emitter::MOVSD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF2, 0x10, dest, arg); }
void X64Emitter::MOVSDStore(const X64OpArg& arg, X64Reg src) { WriteSSEOp(0xF2, 0x11, src, arg); }
void X64Emitter::MULSD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF2, 0x59, dest, arg); }
void X64Emitter::PSHUFLW(X64Reg dest, const X64OpArg& arg, u8 shuffle) { WriteSSEOp(0xF2, 0x70, dest, arg, 1); Write8(shuffle); }
void X64Emitter::SUBSD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF2, 0x5C, dest, arg); }

void X64Emitter::CVTSI2SS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x2A, dest, arg); }
void X64Emitter::CVTSS2SD(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x5A, dest, arg); }
void X64Emitter::CVTSS2SI(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x2D, dest, arg); }
void X64Emitter::CVTTSS2SI(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x2C, dest, arg); }
void X64Emitter::CVTTPS2DQ(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x5B, dest, arg); }
void X64Emitter::MAXSS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x5F, dest, arg); }
void X64Emitter::MINSS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x5D, dest, arg); }
void X64Emitter::MOVDQU(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x6F, dest, arg); }
void X64Emitter::MOVSSStore(const X64OpArg& arg, X64Reg src) { WriteSSEOp(0xF3, 0x11, src, arg); }
void X64Emitter::MULSS(X64Reg dest, const X64OpArg& arg) { WriteSSEOp(0xF3, 0x59, dest, arg); }

void X64Emitter::BLENDVPD(X64Reg dest, const X64OpArg& arg) { WriteSSE41Op(0x66, 0x3815, dest, arg); }
void X64Emitter::PTEST(X64Reg dest, const X64OpArg& arg) { WriteSSE41Op(0x66, 0x3817, dest, arg); }
void X64Emitter::PMOVSXBD(X64Reg dest, const X64OpArg& arg) { WriteSSE41Op(0x66, 0x3821, dest, arg); }
void X64Emitter::PMOVSXWD(X64Reg dest, const X64OpArg& arg) { WriteSSE41Op(0x66, 0x3823, dest, arg); }
void X64Emitter::PCMPEQQ(X64Reg dest, const X64OpArg& arg) { WriteSSE41Op(0x66, 0x3829, dest, arg); }
void X64Emitter::PACKUSDW(X64Reg dest, const X64OpArg& arg) { WriteSSE41Op(0x66, 0x382B, dest, arg); }
void X64Emitter::PMOVZXBD(X64Reg dest, const X64OpArg& arg) { WriteSSE41Op(0x66, 0x3831, dest, arg); }
void X64Emitter::PMOVZXWD(X64Reg dest, const X64OpArg& arg) { WriteSSE41Op(0x66, 0x3833, dest, arg); }
void X64Emitter::PINSRD(X64Reg dest, const X64OpArg& arg, u8 subreg) { WriteSSE41Op(0x66, 0x3A22, dest, arg, 1); Write8(subreg); }
// clang-format on

void X64Emitter::MOVDDUP(X64Reg dest, const X64OpArg& arg)
{
  if (cpu_info.bSSE3)
  {
    WriteSSEOp(0xF2, 0x12, dest, arg);
    return;
  }
  if (!arg.IsSimpleReg())
    MOVSD(dest, arg);
  else if (!arg.IsSimpleReg(dest))
    MOVAPS(dest, arg);
  UNPCKLPD(dest, R(dest));
}

void X64Emitter::PSHUFB(X64Reg dest, const X64OpArg& arg)
{
  if (!cpu_info.bSSSE3)
    PanicAlertFmt("Trying to use SSSE3 on a system that doesn't support it. Bad programmer.");
  WriteSSEOp(0x66, 0x3800, dest, arg);
}

void X64Emitter::MOVQ_xmm(X64Reg dest, const X64OpArg& src)
{
  X64OpArg arg = src;
  Write8(0x66);
  arg.operand_reg = static_cast<u16>(dest);
  arg.WriteREX(this, 64, 0);
  Write8(0x0F);
  Write8(0x6E);
  arg.WriteRest(this);
}

void X64Emitter::MOVQ_xmmStore(const X64OpArg& dest, X64Reg src)
{
  X64OpArg arg = dest;
  // 0F D6 carries no REX.R here, so only XMM0-XMM7 to memory use it.
  Write8(0x66);
  arg.operand_reg = static_cast<u16>(src);
  if (src < 8 && !arg.IsSimpleReg())
  {
    arg.WriteREX(this, 0, 0);
    Write8(0x0F);
    Write8(0xD6);
  }
  else
  {
    arg.WriteREX(this, 64, 0);
    Write8(0x0F);
    Write8(0x7E);
  }
  arg.WriteRest(this);
}

void X64Emitter::WriteVectorShiftImm(u8 opcode, int ext, X64Reg reg, u8 shift)
{
  Write8(0x66);
  if (reg > 7)
    Write8(0x41);
  Write8(0x0F);
  Write8(opcode);
  Write8(static_cast<u8>(0xC0 | (ext << 3) | RegLow(reg)));
  Write8(shift);
}

void X64Emitter::PSLLQ(X64Reg reg, u8 shift)
{
  WriteVectorShiftImm(0x73, 6, reg, shift);
}

void X64Emitter::PSRLQ(X64Reg reg, u8 shift)
{
  WriteVectorShiftImm(0x73, 2, reg, shift);
}

void X64Emitter::PSRLD(X64Reg reg, u8 shift)
{
  WriteVectorShiftImm(0x72, 2, reg, shift);
}

void X64Emitter::PSRAD(X64Reg reg, u8 shift)
{
  if (reg > 7)
    PanicAlertFmt("The PSRAD-emitter does not support regs above 7");
  Write8(0x66);
  Write8(0x0F);
  Write8(0x72);
  Write8(static_cast<u8>(0xE0 + RegLow(reg)));
  Write8(shift);
}

void X64Emitter::LDMXCSR(const X64OpArg& arg)
{
  WriteMXCSR(arg, 2);
}

void X64Emitter::WriteAVXMember(int prefix, u16 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg,
                                int extra_bytes)
{
  CheckAVX();
  WriteAVXOp(prefix, op, reg1, reg2, arg, 0, extra_bytes);
}

// clang-format off
void X64Emitter::VADDPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x58, r1, r2, arg); }
void X64Emitter::VADDSD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0xF2, 0x58, r1, r2, arg); }
void X64Emitter::VANDPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x54, r1, r2, arg); }
void X64Emitter::VDIVPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x5E, r1, r2, arg); }
void X64Emitter::VDIVSD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0xF2, 0x5E, r1, r2, arg); }
void X64Emitter::VMULPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x59, r1, r2, arg); }
void X64Emitter::VMULSD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0xF2, 0x59, r1, r2, arg); }
void X64Emitter::VORPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x56, r1, r2, arg); }
void X64Emitter::VPAND(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0xDB, r1, r2, arg); }
void X64Emitter::VSUBPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x5C, r1, r2, arg); }
void X64Emitter::VSUBSD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0xF2, 0x5C, r1, r2, arg); }
void X64Emitter::VUNPCKHPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x15, r1, r2, arg); }
void X64Emitter::VUNPCKLPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x14, r1, r2, arg); }
void X64Emitter::VXORPD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x66, 0x57, r1, r2, arg); }
void X64Emitter::VXORPS(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteAVXMember(0x00, 0x57, r1, r2, arg); }
// clang-format on

void X64Emitter::VBLENDVPD(X64Reg r1, X64Reg r2, const X64OpArg& arg, X64Reg mask)
{
  WriteAVXMember(0x66, 0x3A4B, r1, r2, arg, 1);
  Write8(static_cast<u8>((mask & 0xF) << 4));
}

void X64Emitter::VCMPPD(X64Reg r1, X64Reg r2, const X64OpArg& arg, u8 compare)
{
  WriteAVXMember(0x66, 0xC2, r1, r2, arg, 1);
  Write8(compare);
}

void X64Emitter::VMOVAPSStore(const X64OpArg& arg, X64Reg regOp)
{
  WriteAVXMember(0x00, 0x29, regOp, INVALID_REG, arg);
}

void X64Emitter::VPSLLQ(X64Reg r1, X64Reg r2, u8 shift)
{
  // The /6 extension sits in the reg field; the destination goes to vvvv.
  CheckAVX();
  const X64OpArg src = R(r2);
  src.WriteVEX(this, static_cast<X64Reg>(6), r1, (r1 & 0x100) ? 1 : 0, 1, 1, 0);
  Write8(0x73);
  src.WriteRest(this, 1, static_cast<X64Reg>(6));
  Write8(shift);
}

void X64Emitter::VSHUFPD(X64Reg r1, X64Reg r2, const X64OpArg& arg, u8 shuffle)
{
  WriteAVXMember(0x66, 0xC6, r1, r2, arg, 1);
  Write8(shuffle);
}

void X64Emitter::VZEROUPPER()
{
  CheckAVX();
  Write8(0xC5);
  Write8(0xF8);
  Write8(0x77);
}

// clang-format off
void X64Emitter::VFMADD132PD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteFMA3Op(0x98, r1, r2, arg); }
void X64Emitter::VFMADD132SD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteFMA3Op(0x99, r1, r2, arg); }
void X64Emitter::VFMSUB132PD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteFMA3Op(0x9A, r1, r2, arg); }
void X64Emitter::VFMSUB132SD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteFMA3Op(0x9B, r1, r2, arg); }
void X64Emitter::VFMSUB231PD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteFMA3Op(0xBA, r1, r2, arg); }
void X64Emitter::VFMSUB231SD(X64Reg r1, X64Reg r2, const X64OpArg& arg) { WriteFMA3Op(0xBB, r1, r2, arg); }
// clang-format on
} // namespace Common
