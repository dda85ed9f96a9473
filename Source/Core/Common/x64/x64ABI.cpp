#include "Common/x64/x64ABI.h"

#include <bit>

#include "Common/x64/x64Emitter.h"

namespace Common
{
namespace
{
constexpr u32 kGprMask = 0xFFEF; // RSP is never saved
constexpr u32 kRbpBit = 1u << RBP;

struct FrameGeometry
{
  size_t shadow_space;
  size_t subtraction;
  size_t xmm_offset;
};

// Push and pop must agree on this layout: shadow space at [RSP], the caller's frame area
// above it, then the XMM save area, 16-byte aligned, below the pushed general registers.
FrameGeometry ComputeFrameGeometry(u32 mask, size_t rsp_alignment, size_t needed_frame_size,
                                   CallingConvention convention)
{
  const size_t shadow = convention == CallingConvention::Win64 ? 0x20 : 0;
  const size_t gpr_count = std::popcount(mask & kGprMask);
  const size_t alignment = rsp_alignment - 8 * gpr_count;
  const size_t xmm_count = std::popcount(mask & 0xFFFF0000u);
  const size_t xmm_base = xmm_count == 0 ? 0 : (alignment & 15) + 16 * xmm_count;
  size_t subtraction = xmm_base + needed_frame_size;
  subtraction += shadow + ((alignment - subtraction) & 15);
  return {shadow, subtraction, subtraction - xmm_base};
}
} // namespace

size_t X64Emitter::PushRegistersAndAdjustStack(u32 mask, size_t rsp_alignment,
                                               size_t needed_frame_size,
                                               CallingConvention convention)
{
  const FrameGeometry frame =
      ComputeFrameGeometry(mask, rsp_alignment, needed_frame_size, convention);

  if (mask & kRbpBit)
  {
    PUSHReg(RBP);
    MOV(64, R(RBP), R(RSP));
  }
  for (u32 reg = 0; reg < 16; ++reg)
  {
    if (reg != RBP && (mask & kGprMask & (1u << reg)))
      PUSHReg(static_cast<X64Reg>(reg));
  }

  if (frame.subtraction != 0)
  {
    const u32 amount = static_cast<u32>(frame.subtraction);
    SUB(64, R(RSP), amount < 0x80 ? Imm8(static_cast<u8>(amount)) : Imm32(amount));
  }

  size_t xmm_offset = frame.xmm_offset;
  for (u32 reg = 0; reg < 16; ++reg)
  {
    if (mask & (1u << (16 + reg)))
    {
      MOVAPSStore(MDisp(RSP, static_cast<s32>(xmm_offset)), static_cast<X64Reg>(reg));
      xmm_offset += 16;
    }
  }
  return frame.shadow_space;
}

void X64Emitter::PopRegistersAndAdjustStack(u32 mask, size_t rsp_alignment,
                                            size_t needed_frame_size, CallingConvention convention)
{
  const FrameGeometry frame =
      ComputeFrameGeometry(mask, rsp_alignment, needed_frame_size, convention);

  size_t xmm_offset = frame.xmm_offset;
  for (u32 reg = 0; reg < 16; ++reg)
  {
    if (mask & (1u << (16 + reg)))
    {
      MOVAPS(static_cast<X64Reg>(reg), MDisp(RSP, static_cast<s32>(xmm_offset)));
      xmm_offset += 16;
    }
  }

  if (frame.subtraction != 0)
  {
    const u32 amount = static_cast<u32>(frame.subtraction);
    ADD(64, R(RSP), amount < 0x80 ? Imm8(static_cast<u8>(amount)) : Imm32(amount));
  }

  for (int reg = 15; reg >= 0; --reg)
  {
    if (reg != RBP && (mask & kGprMask & (1u << reg)))
      POPReg(static_cast<X64Reg>(reg));
  }
  if (mask & kRbpBit)
    POPReg(RBP);
}

void X64Emitter::ParallelMoveTwo(int bits, X64Reg dst1, X64Reg src1, s32 offset1, X64Reg dst2,
                                 X64Reg src2)
{
  const auto first_move = [&]
  {
    if (dst1 != src1)
    {
      if (offset1 != 0)
        LEA(bits, dst1, MDisp(src1, offset1));
      else
        MOV(bits, R(dst1), R(src1));
    }
    else if (offset1 != 0)
    {
      ADD(bits, R(dst1), Imm32(static_cast<u32>(offset1)));
    }
  };
  const auto second_move = [&]
  {
    if (dst2 != src2)
      MOV(bits, R(dst2), R(src2));
  };

  if (dst1 == src2 && dst2 == src1)
  {
    XCHG(bits, R(dst1), R(dst2));
    if (offset1 != 0)
      ADD(bits, R(dst1), Imm32(static_cast<u32>(offset1)));
  }
  else if (dst1 == src2)
  {
    second_move();
    first_move();
  }
  else
  {
    first_move();
    second_move();
  }
}
void X64Emitter::ABI_CallFunction(const void* func)
{
  const bool synced = m_call_synced_register != INVALID_REG;
  if (synced)
    MOV(32, m_call_synced_word, R(m_call_synced_register));
  const s64 distance = reinterpret_cast<s64>(func) - (reinterpret_cast<s64>(m_code) + 5);
  if (distance >= -0x80000000LL && distance <= 0x7FFFFFFFLL)
  {
    CALL(func);
  }
  else
  {
    MOV(64, R(RAX), ImmPtr(func));
    CALLptr(R(RAX));
  }
  if (synced)
    MOV(32, R(m_call_synced_register), m_call_synced_word);
}

void X64Emitter::ABI_CallFunctionP(const void* func, const void* param)
{
  MOV(64, R(ABI_PARAM1), ImmPtr(param));
  ABI_CallFunction(func);
}

void X64Emitter::ABI_CallFunctionPC(const void* func, const void* param, u32 constant)
{
  MOV(64, R(ABI_PARAM1), ImmPtr(param));
  MOV(32, R(ABI_PARAM2), Imm32(constant));
  ABI_CallFunction(func);
}

void X64Emitter::ABI_CallFunctionCCP(const void* func, u32 constant1, u32 constant2,
                                     const void* param)
{
  MOV(32, R(ABI_PARAM1), Imm32(constant1));
  MOV(32, R(ABI_PARAM2), Imm32(constant2));
  MOV(64, R(ABI_PARAM3), ImmPtr(param));
  ABI_CallFunction(func);
}

void X64Emitter::ABI_CallFunctionCCCP(const void* func, u32 constant1, u32 constant2, u32 constant3,
                                      const void* param)
{
  MOV(32, R(ABI_PARAM1), Imm32(constant1));
  MOV(32, R(ABI_PARAM2), Imm32(constant2));
  MOV(32, R(ABI_PARAM3), Imm32(constant3));
  MOV(64, R(ABI_PARAM4), ImmPtr(param));
  ABI_CallFunction(func);
}
} // namespace Common
