#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"
#include "Common/x64/x64Reg.h"

namespace Common
{
class X64Emitter;

// Operand kinds, stored in X64OpArg::scale.
enum : u8
{
  SCALE_NONE = 0,
  SCALE_1 = 1,
  SCALE_2 = 2,
  SCALE_4 = 4,
  SCALE_8 = 8,
  SCALE_ATREG = 16,
  SCALE_NOBASE_2 = 34,
  SCALE_NOBASE_4 = 36,
  SCALE_NOBASE_8 = 40,
  SCALE_IMM8 = 0xF0,
  SCALE_IMM16 = 0xF1,
  SCALE_IMM32 = 0xF2,
  SCALE_IMM64 = 0xF3,
  SCALE_RIP = 0xFF,
};

// Rows of the two-operand integer encoding table.
enum class NormalOp : int
{
  ADD = 0,
  ADC = 1,
  SUB = 2,
  SBB = 3,
  AND = 4,
  OR = 5,
  XOR = 6,
  MOV = 7,
  TEST = 8,
  CMP = 9,
  XCHG = 10,
};

enum class Jump : int
{
  Short = 0,
  Near = 1,
};

struct X64OpArg
{
  u64 offset = 0;
  u16 base_or_reg = 0;
  u16 index_reg = 0;
  u16 operand_reg = 0;
  u8 scale = SCALE_NONE;

  constexpr X64OpArg() = default;
  constexpr X64OpArg(u8 scale_, u64 offset_, u32 base = 0, u32 index = 0)
      : offset(offset_), base_or_reg(static_cast<u16>(base)), index_reg(static_cast<u16>(index)),
        scale(scale_)
  {
  }

  // custom_op is the register for the ModRM reg field; INVALID_REG takes operand_reg.
  void WriteREX(X64Emitter* emit, int op_bits, int bits, X64Reg custom_op = INVALID_REG) const;
  void WriteVEX(X64Emitter* emit, X64Reg reg1, X64Reg reg2, int L, int pp, int map_code,
                int W) const;
  void WriteRest(X64Emitter* emit, int extra_bytes = 0, X64Reg operand_reg_ = INVALID_REG,
                 bool warn_64bit_offset = true) const;
  void WriteNormalOp(X64Emitter* emit, bool to_rm, NormalOp op, const X64OpArg& operand,
                     int bits) const;

  constexpr bool IsImm() const { return scale >= SCALE_IMM8 && scale <= SCALE_IMM64; }
  constexpr bool IsSimpleReg() const { return scale == SCALE_NONE; }
  constexpr bool IsSimpleReg(X64Reg reg) const
  {
    return IsSimpleReg() && base_or_reg == static_cast<u16>(reg);
  }
  constexpr bool IsRIPRelative() const { return scale == SCALE_RIP; }
  constexpr X64Reg GetSimpleReg() const
  {
    return base_or_reg == 0xFFFF ? INVALID_REG : static_cast<X64Reg>(base_or_reg);
  }
  int GetImmBits() const;
  // The immediate's value, zero-extended from its width.
  constexpr u64 ImmValue() const { return offset; }
};

constexpr X64OpArg R(X64Reg reg)
{
  return X64OpArg(SCALE_NONE, 0, reg);
}
constexpr X64OpArg MatR(X64Reg base)
{
  return X64OpArg(SCALE_ATREG, 0, base);
}
constexpr X64OpArg MDisp(X64Reg base, s32 disp)
{
  return X64OpArg(SCALE_ATREG, static_cast<u64>(static_cast<s64>(disp)), base);
}
// base + index * scale + disp, scale 1, 2, 4 or 8.
constexpr X64OpArg MComplex(X64Reg base, X64Reg index, int scale, s32 disp)
{
  return X64OpArg(static_cast<u8>(scale), static_cast<u64>(static_cast<s64>(disp)), base, index);
}
// index * scale + disp without base; a scale of 1 is the register itself as base.
constexpr X64OpArg MScaled(X64Reg index, int scale, s32 disp)
{
  if (scale == 1)
    return MDisp(index, disp);
  return X64OpArg(static_cast<u8>(32 + scale), static_cast<u64>(static_cast<s64>(disp)), RBP,
                  index);
}
inline X64OpArg MRip(const void* target)
{
  return X64OpArg(SCALE_RIP, reinterpret_cast<u64>(target));
}
constexpr X64OpArg Imm8(u8 value)
{
  return X64OpArg(SCALE_IMM8, value);
}
constexpr X64OpArg Imm16(u16 value)
{
  return X64OpArg(SCALE_IMM16, value);
}
constexpr X64OpArg Imm32(u32 value)
{
  return X64OpArg(SCALE_IMM32, value);
}
constexpr X64OpArg Imm64(u64 value)
{
  return X64OpArg(SCALE_IMM64, value);
}
inline X64OpArg ImmPtr(const void* ptr)
{
  return Imm64(reinterpret_cast<u64>(ptr));
}

// ptr - base as a signed 32-bit value; asserts and gives 0 when it does not fit.
s32 PtrOffset(const void* ptr, const void* base);

// A forward jump or call whose displacement SetJumpTarget fills in later.
struct X64JumpFixup
{
  u8* ptr = nullptr; // right after the displacement; null when the write failed
  u32 type = 0;      // 0: 8-bit displacement, 1: 32-bit
};

// Where a byte-swapping access touched memory, for fault handling in the recompiler.
struct X64MoveInfo
{
  const u8* address = nullptr;
  bool non_atomic_swap_store = false;
  X64Reg non_atomic_swap_store_src = INVALID_REG;
};

enum class CallingConvention
{
  Win64,
  SysV,
};

class X64Emitter
{
public:
  X64Emitter() = default;
  virtual ~X64Emitter() = default;
  X64Emitter(const X64Emitter&) = delete;
  X64Emitter& operator=(const X64Emitter&) = delete;

  void SetCodePtr(u8* ptr, u8* end, bool write_failed = false);
  const u8* GetCodePtr() const { return m_code; }
  u8* GetWritableCodePtr() { return m_code; }
  const u8* GetCodeEnd() const { return m_code_end; }
  bool WriteFailed() const { return m_write_failed; }
  void SetFlagsLocked(bool locked) { flags_locked = locked; }
  bool FlagsLocked() const { return flags_locked; }

  void Write8(u8 value);
  void Write16(u16 value);
  void Write32(u32 value);
  void Write64(u64 value);

  void CheckFlags();
  void CheckAVX();

  void WriteNormalOp(int bits, NormalOp op, const X64OpArg& a1, const X64OpArg& a2);
  void WriteAVXOp(int prefix, u16 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg, int W = 0,
                  int extra_bytes = 0);

  // Integer operations.
  void ADD(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void ADC(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void SUB(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void SBB(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void AND(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void OR(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void XOR(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void MOV(int bits, const X64OpArg& a1, const X64OpArg& a2);
  // The name in parentheses is not taken for a function-like TEST macro (the test framework's),
  // so tests may include this header after the framework's.
  void(TEST)(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void CMP(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void XCHG(int bits, const X64OpArg& a1, const X64OpArg& a2);

  void INT3();
  void RET();
  void UD2();
  void LOCK();
  void CLC();
  void STC();
  void CMC();
  void CWD(int bits = 16);
  void NOP(size_t size = 1);
  const u8* AlignCodeTo(size_t alignment);
  const u8* AlignCode4();
  const u8* AlignCode16();
  void ReserveCodeSpace(size_t bytes);

  void WriteMulDivType(int bits, X64OpArg src, int ext);
  void NOT(int bits, const X64OpArg& src);
  void NEG(int bits, const X64OpArg& src);
  void MUL(int bits, const X64OpArg& src);
  void IMULOneOperand(int bits, const X64OpArg& src);
  void DIV(int bits, const X64OpArg& src);
  void IDIV(int bits, const X64OpArg& src);
  void IMUL(int bits, X64Reg reg, const X64OpArg& src);
  void IMUL3(int bits, X64Reg reg, const X64OpArg& src, const X64OpArg& imm);

  void WriteShift(int bits, X64OpArg dest, const X64OpArg& shift, int ext);
  void ROL(int bits, const X64OpArg& dest, const X64OpArg& shift);
  void ROR(int bits, const X64OpArg& dest, const X64OpArg& shift);
  void SHL(int bits, const X64OpArg& dest, const X64OpArg& shift);
  void SHR(int bits, const X64OpArg& dest, const X64OpArg& shift);
  void SAR(int bits, const X64OpArg& dest, const X64OpArg& shift);

  void WriteBitTest(int bits, const X64OpArg& dest, const X64OpArg& index, int ext);
  void BT(int bits, const X64OpArg& dest, const X64OpArg& index);
  void BTS(int bits, const X64OpArg& dest, const X64OpArg& index);
  void BTR(int bits, const X64OpArg& dest, const X64OpArg& index);

  void WriteBitSearchType(int bits, X64Reg dest, X64OpArg src, u8 byte2, bool rep = false);
  void BSR(int bits, X64Reg dest, const X64OpArg& src);
  void LZCNT(int bits, X64Reg dest, const X64OpArg& src);

  void MOVZX(int dbits, int sbits, X64Reg dest, X64OpArg src);
  void MOVSX(int dbits, int sbits, X64Reg dest, X64OpArg src);
  void LEA(int bits, X64Reg dest, X64OpArg src);
  void BSWAP(int bits, X64Reg reg);
  void CMOVcc(int bits, X64Reg dest, X64OpArg src, CCFlags flag);
  void SETcc(CCFlags flag, X64OpArg dest);
  void CMP_or_TEST(int bits, const X64OpArg& a1, const X64OpArg& a2);
  void MOVSum(int bits, X64Reg dest, const X64OpArg& a, const X64OpArg& b);

  void PUSHReg(X64Reg reg);
  void POPReg(X64Reg reg);
  void PUSH(int bits, const X64OpArg& reg);
  void POP(int bits, const X64OpArg& reg);

  void CALL(const void* fnptr);
  X64JumpFixup CALLForward();
  void CALLptr(X64OpArg arg);
  void JMP(const u8* addr, bool force5bytes = false);
  X64JumpFixup JForward(Jump jump = Jump::Short);
  void JMPptr(const X64OpArg& arg);
  // force6bytes: always the near form (0F 8x rel32), which a 5-byte jmp can later replace.
  void J_CC(CCFlags conditionCode, const u8* addr, bool force6bytes = false);
  X64JumpFixup J_CCForward(CCFlags conditionCode, Jump jump = Jump::Short);
  void SetJumpTarget(const X64JumpFixup& fixup);

  void LoadWithSwap(int size, X64Reg dst, const X64OpArg& src, bool sign_extend = false,
                    X64MoveInfo* info = nullptr);
  void StoreWithSwap(int size, const X64OpArg& dst, X64Reg src, X64MoveInfo* info = nullptr);
  void WriteMOVBE(int bits, u8 op, X64Reg reg, const X64OpArg& arg);

  void WriteBMIOp(int size, int prefix, u16 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg,
                  int extra_bytes = 0);
  void WriteBMI1Op(int size, int prefix, u16 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg,
                   int extra_bytes = 0);
  void WriteBMI2Op(int size, int prefix, u16 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg,
                   int extra_bytes = 0);
  void ANDN(int bits, X64Reg dest, X64Reg src1, const X64OpArg& src2);
  void BEXTR(int bits, X64Reg dest, const X64OpArg& src, X64Reg control);
  void PDEP(int bits, X64Reg dest, X64Reg src1, const X64OpArg& src2);
  void PEXT(int bits, X64Reg dest, X64Reg src1, const X64OpArg& src2);
  void SARX(int bits, X64Reg dest, const X64OpArg& src, X64Reg shift);
  void SHLX(int bits, X64Reg dest, const X64OpArg& src, X64Reg shift);
  void SHRX(int bits, X64Reg dest, const X64OpArg& src, X64Reg shift);
  void RORX(int bits, X64Reg dest, const X64OpArg& src, u8 rotate);

  // Vector operations.
  void WriteSSEOp(u8 prefix, u16 op, X64Reg reg, X64OpArg arg, int extra_bytes = 0);
  void WriteSSE41Op(u8 prefix, u16 op, X64Reg reg, const X64OpArg& arg, int extra_bytes = 0);
  void WriteFMA3Op(u8 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg, int W = 1);
  void WriteMXCSR(X64OpArg arg, int ext);

  void CVTDQ2PS(X64Reg dest, const X64OpArg& arg);
  void CVTPS2PD(X64Reg dest, const X64OpArg& arg);
  void MAXPS(X64Reg dest, const X64OpArg& arg);
  void MINPS(X64Reg dest, const X64OpArg& arg);
  void MOVAPS(X64Reg dest, const X64OpArg& arg);
  void MOVAPSStore(const X64OpArg& arg, X64Reg src);
  void MOVHLPS(X64Reg dest, X64Reg src);
  void MOVLHPS(X64Reg dest, X64Reg src);
  void MOVLPSStore(const X64OpArg& arg, X64Reg src);
  void MOVUPSStore(const X64OpArg& arg, X64Reg src);
  void MULPS(X64Reg dest, const X64OpArg& arg);
  void SHUFPS(X64Reg dest, const X64OpArg& arg, u8 shuffle);
  void UCOMISS(X64Reg dest, const X64OpArg& arg);
  void UNPCKLPS(X64Reg dest, const X64OpArg& arg);
  void XORPS(X64Reg dest, const X64OpArg& arg);

  void ADDPD(X64Reg dest, const X64OpArg& arg);
  void ANDNPD(X64Reg dest, const X64OpArg& arg);
  void ANDPD(X64Reg dest, const X64OpArg& arg);
  void CMPPD(X64Reg dest, const X64OpArg& arg, u8 compare);
  void CVTPD2PS(X64Reg dest, const X64OpArg& arg);
  void CVTTPD2DQ(X64Reg dest, const X64OpArg& arg);
  void DIVPD(X64Reg dest, const X64OpArg& arg);
  void MOVD_xmm(X64Reg dest, const X64OpArg& arg);
  void MOVD_xmmStore(const X64OpArg& arg, X64Reg src);
  void MOVLPD(X64Reg dest, const X64OpArg& arg);
  void MOVMSKPD(X64Reg dest, const X64OpArg& arg);
  void MULPD(X64Reg dest, const X64OpArg& arg);
  void ORPD(X64Reg dest, const X64OpArg& arg);
  void PACKSSDW(X64Reg dest, const X64OpArg& arg);
  void PACKSSWB(X64Reg dest, const X64OpArg& arg);
  void PACKUSWB(X64Reg dest, const X64OpArg& arg);
  void PADDQ(X64Reg dest, const X64OpArg& arg);
  void PAND(X64Reg dest, const X64OpArg& arg);
  void PANDN(X64Reg dest, const X64OpArg& arg);
  void PCMPEQW(X64Reg dest, const X64OpArg& arg);
  void PINSRW(X64Reg dest, const X64OpArg& arg, u8 subreg);
  void PMOVMSKB(X64Reg dest, const X64OpArg& arg);
  void POR(X64Reg dest, const X64OpArg& arg);
  void PSHUFD(X64Reg dest, const X64OpArg& arg, u8 shuffle);
  void PSRLQReg(X64Reg dest, const X64OpArg& arg);
  void PUNPCKLBW(X64Reg dest, const X64OpArg& arg);
  void PUNPCKLQDQ(X64Reg dest, const X64OpArg& arg);
  void PUNPCKLWD(X64Reg dest, const X64OpArg& arg);
  void PXOR(X64Reg dest, const X64OpArg& arg);
  void SHUFPD(X64Reg dest, const X64OpArg& arg, u8 shuffle);
  void SUBPD(X64Reg dest, const X64OpArg& arg);
  void UCOMISD(X64Reg dest, const X64OpArg& arg);
  void UNPCKHPD(X64Reg dest, const X64OpArg& arg);
  void UNPCKLPD(X64Reg dest, const X64OpArg& arg);
  void XORPD(X64Reg dest, const X64OpArg& arg);

  void ADDSD(X64Reg dest, const X64OpArg& arg);
  void CMPSD(X64Reg dest, const X64OpArg& arg, u8 compare);
  void CVTPD2DQ(X64Reg dest, const X64OpArg& arg);
  void CVTSD2SS(X64Reg dest, const X64OpArg& arg);
  void DIVSD(X64Reg dest, const X64OpArg& arg);
  void MINSD(X64Reg dest, const X64OpArg& arg);
  void MOVSD(X64Reg dest, const X64OpArg& arg);
  void MOVSDStore(const X64OpArg& arg, X64Reg src);
  void MULSD(X64Reg dest, const X64OpArg& arg);
  void PSHUFLW(X64Reg dest, const X64OpArg& arg, u8 shuffle);
  void SUBSD(X64Reg dest, const X64OpArg& arg);

  void CVTSI2SS(X64Reg dest, const X64OpArg& arg);
  void CVTSS2SD(X64Reg dest, const X64OpArg& arg);
  void CVTSS2SI(X64Reg dest, const X64OpArg& arg);
  void CVTTSS2SI(X64Reg dest, const X64OpArg& arg);
  void CVTTPS2DQ(X64Reg dest, const X64OpArg& arg);
  void MAXSS(X64Reg dest, const X64OpArg& arg);
  void MINSS(X64Reg dest, const X64OpArg& arg);
  void MOVDQU(X64Reg dest, const X64OpArg& arg);
  void MOVSSStore(const X64OpArg& arg, X64Reg src);
  void MULSS(X64Reg dest, const X64OpArg& arg);

  void MOVDDUP(X64Reg dest, const X64OpArg& arg);
  void PSHUFB(X64Reg dest, const X64OpArg& arg);
  void BLENDVPD(X64Reg dest, const X64OpArg& arg);
  void PTEST(X64Reg dest, const X64OpArg& arg);
  void PMOVSXBD(X64Reg dest, const X64OpArg& arg);
  void PMOVSXWD(X64Reg dest, const X64OpArg& arg);
  void PCMPEQQ(X64Reg dest, const X64OpArg& arg);
  void PACKUSDW(X64Reg dest, const X64OpArg& arg);
  void PMOVZXBD(X64Reg dest, const X64OpArg& arg);
  void PMOVZXWD(X64Reg dest, const X64OpArg& arg);
  void PINSRD(X64Reg dest, const X64OpArg& arg, u8 subreg);

  void MOVQ_xmm(X64Reg dest, const X64OpArg& arg);
  void MOVQ_xmmStore(const X64OpArg& arg, X64Reg src);
  void PSLLQ(X64Reg reg, u8 shift);
  void PSRLQ(X64Reg reg, u8 shift);
  void PSRLD(X64Reg reg, u8 shift);
  void PSRAD(X64Reg reg, u8 shift);
  void LDMXCSR(const X64OpArg& arg);

  void VADDPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VADDSD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VANDPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VBLENDVPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg, X64Reg mask);
  void VCMPPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg, u8 compare);
  void VDIVPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VDIVSD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VMOVAPSStore(const X64OpArg& arg, X64Reg regOp);
  void VMULPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VMULSD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VORPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VPAND(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VPSLLQ(X64Reg regOp1, X64Reg regOp2, u8 shift);
  void VSHUFPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg, u8 shuffle);
  void VSUBPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VSUBSD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VUNPCKHPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VUNPCKLPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VXORPD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VXORPS(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VZEROUPPER();

  void VFMADD132PD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VFMADD132SD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VFMSUB132PD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VFMSUB132SD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VFMSUB231PD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);
  void VFMSUB231SD(X64Reg regOp1, X64Reg regOp2, const X64OpArg& arg);

  // Calls of host functions from generated code (x64ABI.cpp), arguments in the host
  // convention's registers: a direct call when the target is within a signed 32-bit
  // displacement of the call's end, else a 64-bit move into RAX and a call through it.
  void ABI_CallFunction(const void* func);
  void ABI_CallFunctionP(const void* func, const void* param);
  void ABI_CallFunctionPC(const void* func, const void* param, u32 constant);
  void ABI_CallFunctionCCP(const void* func, u32 constant1, u32 constant2, const void* param);
  void ABI_CallFunctionCCCP(const void* func, u32 constant1, u32 constant2, u32 constant3,
                            const void* param);
  template <typename F> void ABI_CallFunction(F func)
  {
    ABI_CallFunction(reinterpret_cast<const void*>(func));
  }
  template <typename F> void ABI_CallFunctionP(F func, const void* param)
  {
    ABI_CallFunctionP(reinterpret_cast<const void*>(func), param);
  }
  template <typename F> void ABI_CallFunctionPC(F func, const void* param, u32 constant)
  {
    ABI_CallFunctionPC(reinterpret_cast<const void*>(func), param, constant);
  }
  template <typename F>
  void ABI_CallFunctionCCP(F func, u32 constant1, u32 constant2, const void* param)
  {
    ABI_CallFunctionCCP(reinterpret_cast<const void*>(func), constant1, constant2, param);
  }
  template <typename F>
  void ABI_CallFunctionCCCP(F func, u32 constant1, u32 constant2, u32 constant3, const void* param)
  {
    ABI_CallFunctionCCCP(reinterpret_cast<const void*>(func), constant1, constant2, constant3,
                         param);
  }
  // A register that generated code keeps as the live copy of a 32-bit memory word the called
  // functions may read or change: while one is set, each ABI call stores it to the word before
  // the call and loads it back after. It must be a callee-saved register, which no frame around
  // the call pushes and pops. INVALID_REG: none.
  void SetCallSyncedRegister(X64Reg reg, const X64OpArg& word)
  {
    m_call_synced_register = reg;
    m_call_synced_word = word;
  }
  X64Reg GetCallSyncedRegister() const { return m_call_synced_register; }
  const X64OpArg& GetCallSyncedWord() const { return m_call_synced_word; }

  // Stack frames around calls into C++ (x64ABI.cpp). The mask holds general registers in
  // bits 0-15 and XMM registers in bits 16-31. Returns the shadow space size.
  size_t PushRegistersAndAdjustStack(u32 mask, size_t rsp_alignment, size_t needed_frame_size = 0,
                                     CallingConvention convention = kHostConvention);
  void PopRegistersAndAdjustStack(u32 mask, size_t rsp_alignment, size_t needed_frame_size = 0,
                                  CallingConvention convention = kHostConvention);
  void ParallelMoveTwo(int bits, X64Reg dst1, X64Reg src1, s32 offset1, X64Reg dst2, X64Reg src2);

#ifdef _WIN32
  static constexpr CallingConvention kHostConvention = CallingConvention::Win64;
#else
  static constexpr CallingConvention kHostConvention = CallingConvention::SysV;
#endif

private:
  void WriteFlagsOp(int bits, NormalOp op, const X64OpArg& a1, const X64OpArg& a2);
  void WriteVectorShiftImm(u8 opcode, int ext, X64Reg reg, u8 shift);
  void WriteFiller(size_t bytes);
  void WriteAVXMember(int prefix, u16 op, X64Reg reg1, X64Reg reg2, const X64OpArg& arg,
                      int extra_bytes = 0);
  bool CanWrite(size_t bytes);

  u8* m_code = nullptr;
  u8* m_code_end = nullptr;
  bool flags_locked = false;
  bool m_write_failed = false;
  X64Reg m_call_synced_register = INVALID_REG;
  X64OpArg m_call_synced_word;
};
} // namespace Common
