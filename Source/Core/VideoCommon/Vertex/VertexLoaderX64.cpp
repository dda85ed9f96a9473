#include "VideoCommon/Vertex/VertexLoaderX64.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/x64/JitRegister.h"
#include "Common/x64/x64ABI.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderUtils.h"

using namespace Common;

namespace
{
// The loader works in the System V argument registers: RDI (source), RSI (destination), RDX
// (count) and RCX (base). The count goes to the stack and the base to RBX, so RDX and RCX are free
// for the out-of-line bounded read. Windows passes the arguments in RCX, RDX, R8 and R9 and keeps
// RSI and RDI for its caller: there the entry saves those two and moves the arguments over.
constexpr X64Reg kSrc = RDI;
constexpr X64Reg kDst = RSI;
constexpr X64Reg kCountArg = RDX;
constexpr X64Reg kBaseArg = RCX;
constexpr bool kArgumentsInPlan =
    ABI_PARAM1 == kSrc && ABI_PARAM2 == kDst && ABI_PARAM3 == kCountArg && ABI_PARAM4 == kBaseArg;
static_assert(kArgumentsInPlan ||
                  (ABI_PARAM1 == RCX && ABI_PARAM2 == RDX && ABI_PARAM3 == R8 && ABI_PARAM4 == R9),
              "the arguments arrive in the System V or the Windows registers");
constexpr X64Reg kBase = RBX;
constexpr X64Reg kScratch1 = RAX;
constexpr X64Reg kScratch2 = R8;
constexpr X64Reg kScratch3 = R9;
// Vertices left after the current one, and vertices skipped so far.
constexpr X64Reg kLeft = R10;
constexpr X64Reg kSkipped = R11;
constexpr X64Reg kCopyCount = RDX;
constexpr X64Reg kCopyDst = RCX;
// RBX holds the base; RBP makes a frame for stack walkers.
constexpr u32 kSavedRegisters =
    ABIGpr(RBX) | ABIGpr(RBP) | (kArgumentsInPlan ? 0 : ABIGpr(RSI) | ABIGpr(RDI));
// On entry the return address leaves RSP 8 bytes off 16-byte alignment.
constexpr std::size_t kEntryAlignment = 8;

// Byte-shuffle controls that put the big-endian elements of one component into 32-bit lanes
// (signed formats at the top, for an arithmetic shift), and the power-of-two scales.
struct Tables
{
  // [format * 3 + elements - 1]
  alignas(16) std::array<std::array<u8, 16>, 24> shuffle;
  // [n] holds 2^-n in every lane.
  alignas(16) std::array<std::array<float, 4>, 32> scale;
};

Tables BuildTables()
{
  Tables tables{};
  for (u32 format = 0; format < 8; ++format)
  {
    for (u32 count = 1; count <= 3; ++count)
    {
      std::array<u8, 16>& control = tables.shuffle[format * 3 + count - 1];
      control.fill(0xFF);
      for (u32 i = 0; i < count; ++i)
      {
        u8* lane = &control[4 * i];
        switch (format)
        {
        case 0:
          lane[0] = static_cast<u8>(i);
          break;
        case 1:
          lane[3] = static_cast<u8>(i);
          break;
        case 2:
          lane[0] = static_cast<u8>(2 * i + 1);
          lane[1] = static_cast<u8>(2 * i);
          break;
        case 3:
          lane[2] = static_cast<u8>(2 * i + 1);
          lane[3] = static_cast<u8>(2 * i);
          break;
        default:
          for (u32 b = 0; b < 4; ++b)
            lane[b] = static_cast<u8>(4 * i + 3 - b);
          break;
        }
      }
    }
  }
  for (u32 n = 0; n < 32; ++n)
    tables.scale[n].fill(1.0f / static_cast<float>(1ull << n));
  return tables;
}

const Tables& GetTables()
{
  static const Tables tables = BuildTables();
  return tables;
}

// What the generated code reads besides the guest data, reached from the base register: the
// bytes readable behind each array's host pointer for the current run, and the record that a
// read crossing its array's end is completed in (with zeros, as the generic loader does).
alignas(16) std::array<u64, 12> s_array_available;
alignas(16) std::array<u8, 48> s_record_scratch;
static_assert(VertexLoaderUtils::kMaxRecordBytes <= sizeof(s_record_scratch));

bool IsIndexed(VertexComponentFormat field)
{
  return field == VertexComponentFormat::Index8 || field == VertexComponentFormat::Index16;
}

X64OpArg Displaced(X64OpArg arg, s32 delta)
{
  arg.offset += static_cast<u64>(static_cast<s64>(delta));
  return arg;
}

using GeneratedLoader = int (*)(const u8* src, u8* dst, int count, const void* base);

const void* BaseAddress()
{
  return g_main_cp_state.array_strides.data();
}
} // namespace

VertexLoaderX64::VertexLoaderX64(const VtxDesc& vtx_desc, const VAT& vtx_attr)
    : VertexLoaderBase(vtx_desc, vtx_attr)
{
  CreateCodeSpace(kCodeSize);
  if (GetRegion() == nullptr)
    return;
  FillWithTraps();
  GenerateVertexLoader();
  m_code_size = static_cast<std::size_t>(GetCodePtr() - GetRegion());
  m_usable = !WriteFailed();
  WriteProtectMemory(GetRegion(), kCodeSize, true);

  if (JitRegister::IsEnabled())
  {
    // The symbol map holds one symbol a line.
    std::string name = fmt::format("VertexLoaderX64\nVtx desc: \n{}\nVAT:\n{}",
                                   FormatVtxDesc(m_VtxDesc), FormatVAT(m_VtxAttr));
    std::replace(name.begin(), name.end(), '\n', ' ');
    JitRegister::Register(GetRegion(), static_cast<u32>(m_code_size), name);
  }
}

s32 VertexLoaderX64::Offset(const void* ptr) const
{
  return PtrOffset(ptr, BaseAddress());
}

int VertexLoaderX64::RunVertices(const u8* src, u8* dst, int count)
{
  CountLoadedVertices(count);
  if (count <= 0)
    return count;
  if (!m_usable)
    return 0;
  for (u32 array = 0; array < s_array_available.size(); ++array)
    s_array_available[array] = VertexLoaderUtils::ArrayBytesAvailable(array);
  return reinterpret_cast<GeneratedLoader>(GetRegion())(src, dst, count, BaseAddress());
}

X64OpArg VertexLoaderX64::GetVertexAddr(u32 array, VertexComponentFormat field, u32 record_bytes,
                                        s32 displacement)
{
  if (!IsIndexed(field))
    return MDisp(kSrc, m_src_ofs);

  if (field == VertexComponentFormat::Index8)
  {
    MOVZX(32, 8, kScratch1, MDisp(kSrc, m_src_ofs));
    m_src_ofs += 1;
  }
  else
  {
    LoadWithSwap(16, kScratch1, MDisp(kSrc, m_src_ofs));
    m_src_ofs += 2;
  }
  if (array == ARRAY_POSITION)
  {
    CMP(32, R(kScratch1), Imm32(field == VertexComponentFormat::Index8 ? 0xFF : 0xFFFF));
    m_skip_jump = J_CCForward(CC_E, Jump::Near);
  }
  // The offset is index * stride in 32 bits, as the generic loader computes it.
  IMUL(32, kScratch1, MDisp(kBase, Offset(&g_main_cp_state.array_strides[array])));
  if (displacement != 0)
    ADD(64, R(kScratch1), Imm8(static_cast<u8>(displacement)));
  // Records that end past the array's memory are completed out of line.
  LEA(64, kScratch2, MDisp(kScratch1, static_cast<s32>(record_bytes)));
  CMP(64, R(kScratch2), MDisp(kBase, Offset(&s_array_available[array])));
  BoundedRead read{J_CCForward(CC_A, Jump::Near), nullptr, array, record_bytes};
  ADD(64, R(kScratch1), MDisp(kBase, Offset(&VertexLoaderManager::array_host_pointers[array])));
  read.resume = GetCodePtr();
  m_bounded_reads.push_back(read);
  return MatR(kScratch1);
}

// Loads exactly the component's bytes into the low bytes of XMM0, the rest zero, so that no read
// passes the end of the guest data or of an array.
void VertexLoaderX64::LoadExact(X64OpArg data, int bytes)
{
  switch (bytes)
  {
  case 1:
    MOVZX(32, 8, kScratch3, data);
    MOVD_xmm(XMM0, R(kScratch3));
    break;
  case 2:
    MOVZX(32, 16, kScratch3, data);
    MOVD_xmm(XMM0, R(kScratch3));
    break;
  case 3:
    MOVZX(32, 16, kScratch3, data);
    MOVZX(32, 8, kScratch2, Displaced(data, 2));
    SHL(32, R(kScratch2), Imm8(16));
    OR(32, R(kScratch3), R(kScratch2));
    MOVD_xmm(XMM0, R(kScratch3));
    break;
  case 4:
    MOVD_xmm(XMM0, data);
    break;
  case 6:
    MOVD_xmm(XMM0, data);
    PINSRW(XMM0, Displaced(data, 4), 2);
    break;
  case 8:
    MOVQ_xmm(XMM0, data);
    break;
  case 12:
    MOVQ_xmm(XMM0, data);
    MOVD_xmm(XMM1, Displaced(data, 8));
    PUNPCKLQDQ(XMM0, R(XMM1));
    break;
  default:
    ASSERT_MSG(VIDEO, false, "No exact load of {} bytes", bytes);
    break;
  }
}

void VertexLoaderX64::StoreCache(const void* cache, bool by_row)
{
  if (by_row)
  {
    // Row R10 of the position cache, for the last three vertices.
    CMP(32, R(kLeft), Imm8(3));
    const X64JumpFixup not_cached = J_CCForward(CC_AE);
    MOV(32, R(kScratch3), R(kLeft));
    SHL(32, R(kScratch3), Imm8(4));
    MOVUPSStore(MComplex(kBase, kScratch3, 1, Offset(cache)), XMM0);
    SetJumpTarget(not_cached);
  }
  else
  {
    // The normal caches hold the last vertex.
    TEST(32, R(kLeft), R(kLeft));
    const X64JumpFixup not_cached = J_CCForward(CC_NZ);
    MOVUPSStore(MDisp(kBase, Offset(cache)), XMM0);
    SetJumpTarget(not_cached);
  }
}

void VertexLoaderX64::ReadVertex(X64OpArg data, VertexComponentFormat field, ComponentFormat format,
                                 int count_in, int count_out, bool dequantize, u32 exponent,
                                 VertexAttribute* attribute, const void* cache)
{
  const u32 format_index = static_cast<u32>(format) & 7;
  const int bytes = static_cast<int>(GetElementSize(format_index)) * count_in;
  const bool is_float = format_index >= 4;
  *attribute = {ComponentFormat::Float, count_out, m_dst_ofs, true, false, {}};
  const X64OpArg dst = MDisp(kDst, m_dst_ofs);
  m_dst_ofs += 4 * count_out;
  if (field == VertexComponentFormat::Direct)
    m_src_ofs += bytes;

  bool stored = false;
  if (cpu_info.bSSSE3)
  {
    LoadExact(data, bytes);
    PSHUFB(XMM0, MDisp(kBase, Offset(&GetTables().shuffle[format_index * 3 + count_in - 1])));
    if (format_index == 1)
      PSRAD(XMM0, 24);
    else if (format_index == 3)
      PSRAD(XMM0, 16);
  }
  else if (is_float)
  {
    for (int i = 0; i < count_in; ++i)
    {
      LoadWithSwap(32, kScratch3, Displaced(data, 4 * i));
      MOV(32, Displaced(dst, 4 * i), R(kScratch3));
      if (cache == nullptr)
        continue;
      if (cpu_info.bSSE4_1)
      {
        PINSRD(XMM0, R(kScratch3), static_cast<u8>(i));
      }
      else
      {
        PINSRW(XMM0, R(kScratch3), static_cast<u8>(2 * i));
        SHR(32, R(kScratch3), Imm8(16));
        PINSRW(XMM0, R(kScratch3), static_cast<u8>(2 * i + 1));
      }
    }
    // A coordinate widened for its matrix index gets 0.0 in the elements it lacks.
    for (int i = count_in; i < count_out; ++i)
      MOV(32, Displaced(dst, 4 * i), Imm32(0));
    stored = true;
  }
  else if (format_index <= 1)
  {
    LoadExact(data, bytes);
    if (format_index == 0)
    {
      PXOR(XMM1, R(XMM1));
      PUNPCKLBW(XMM0, R(XMM1));
      PUNPCKLWD(XMM0, R(XMM1));
    }
    else
    {
      PUNPCKLBW(XMM0, R(XMM0));
      PUNPCKLWD(XMM0, R(XMM0));
      PSRAD(XMM0, 24);
    }
  }
  else
  {
    // 16-bit elements: each lands in the top half of its lane, then shifts down.
    if (count_in == 1)
    {
      MOVZX(32, 16, kScratch3, data);
      BSWAP(32, kScratch3);
      MOVD_xmm(XMM0, R(kScratch3));
    }
    else if (count_in == 2)
    {
      LoadWithSwap(32, kScratch3, data);
      MOVD_xmm(XMM0, R(kScratch3));
      PSHUFLW(XMM0, R(XMM0), 0x24);
    }
    else
    {
      LoadWithSwap(32, kScratch3, data);
      SHL(64, R(kScratch3), Imm8(32));
      MOVZX(32, 16, kScratch2, Displaced(data, 4));
      BSWAP(32, kScratch2);
      OR(64, R(kScratch3), R(kScratch2));
      MOVQ_xmm(XMM0, R(kScratch3));
      PUNPCKLQDQ(XMM0, R(XMM0));
      PSHUFLW(XMM0, R(XMM0), 0xAC);
    }
    if (format_index == 3)
      PSRAD(XMM0, 16);
    else
      PSRLD(XMM0, 16);
  }

  if (!is_float)
  {
    CVTDQ2PS(XMM0, R(XMM0));
    if (dequantize && exponent != 0)
      MULPS(XMM0, MDisp(kBase, Offset(&GetTables().scale[exponent])));
  }

  if (!stored)
  {
    if (count_out == 1)
      MOVSSStore(dst, XMM0);
    else if (count_out == 2)
      MOVLPSStore(dst, XMM0);
    else
      MOVUPSStore(dst, XMM0); // the fourth lane lands in the next component or the slack
  }

  if (cache != nullptr)
    StoreCache(cache, cache == VertexLoaderManager::position_cache.data());
}

void VertexLoaderX64::ReadColor(X64OpArg data, VertexComponentFormat field, ColorFormat format)
{
  const X64OpArg dst = MDisp(kDst, m_dst_ofs);
  // Every path ends with the colour in R9 as R << 24 | G << 16 | B << 8 | A, stored swapped.
  switch (format)
  {
  case ColorFormat::RGB888:
    MOVZX(32, 16, kScratch3, data);
    MOVZX(32, 8, kScratch2, Displaced(data, 2));
    SHL(32, R(kScratch2), Imm8(16));
    OR(32, R(kScratch3), R(kScratch2));
    OR(32, R(kScratch3), Imm32(0xFF000000));
    MOV(32, dst, R(kScratch3));
    break;
  case ColorFormat::RGB888x:
  case ColorFormat::RGBA8888:
    MOV(32, R(kScratch3), data);
    if (format == ColorFormat::RGB888x)
      OR(32, R(kScratch3), Imm32(0xFF000000));
    MOV(32, dst, R(kScratch3));
    break;
  case ColorFormat::RGB565:
    LoadWithSwap(16, kScratch3, data);
    if (cpu_info.bBMI1 && cpu_info.bFastBMI2)
    {
      // The low bits of each channel (its top bits repeated), then the top bits.
      MOV(32, R(kScratch1), Imm32(0x07C3F7C0));
      PDEP(32, kScratch2, kScratch3, R(kScratch1));
      MOV(32, R(kScratch1), Imm32(0xF8FCF800));
      PDEP(32, kScratch3, kScratch3, R(kScratch1));
      ANDN(32, kScratch2, kScratch1, R(kScratch2));
      OR(32, R(kScratch3), R(kScratch2));
    }
    else
    {
      SHL(32, R(kScratch3), Imm8(11));
      LEA(32, kScratch2, MScaled(kScratch3, 4, 0));
      LEA(32, kScratch1, MScaled(kScratch2, 8, 0));
      AND(32, R(kScratch3), Imm32(0x0000F800));
      AND(32, R(kScratch2), Imm32(0x00FC0000));
      AND(32, R(kScratch1), Imm32(0xF8000000));
      OR(32, R(kScratch3), R(kScratch2));
      OR(32, R(kScratch3), R(kScratch1));
      MOV(32, R(kScratch2), R(kScratch3));
      SHR(32, R(kScratch2), Imm8(5));
      AND(32, R(kScratch2), Imm32(0x07000700));
      MOV(32, R(kScratch1), R(kScratch3));
      SHR(32, R(kScratch1), Imm8(6));
      AND(32, R(kScratch1), Imm32(0x00030000));
      OR(32, R(kScratch3), R(kScratch2));
      OR(32, R(kScratch3), R(kScratch1));
    }
    OR(32, R(kScratch3), Imm32(0xFF));
    StoreWithSwap(32, dst, kScratch3);
    break;
  case ColorFormat::RGBA4444:
    LoadWithSwap(16, kScratch3, data);
    if (cpu_info.bFastBMI2)
    {
      MOV(32, R(kScratch1), Imm32(0x0F0F0F0F));
      PDEP(32, kScratch3, kScratch3, R(kScratch1));
    }
    else
    {
      MOV(32, R(kScratch2), R(kScratch3));
      SHL(32, R(kScratch2), Imm8(8));
      OR(32, R(kScratch3), R(kScratch2));
      AND(32, R(kScratch3), Imm32(0x00FF00FF));
      MOV(32, R(kScratch2), R(kScratch3));
      SHL(32, R(kScratch2), Imm8(4));
      OR(32, R(kScratch3), R(kScratch2));
      AND(32, R(kScratch3), Imm32(0x0F0F0F0F));
    }
    // Every nibble doubled: x * 17.
    MOV(32, R(kScratch2), R(kScratch3));
    SHL(32, R(kScratch2), Imm8(4));
    OR(32, R(kScratch3), R(kScratch2));
    StoreWithSwap(32, dst, kScratch3);
    break;
  case ColorFormat::RGBA6666:
    // The three bytes as a big-endian 24-bit value.
    MOVZX(32, 8, kScratch3, data);
    SHL(32, R(kScratch3), Imm8(16));
    LoadWithSwap(16, kScratch2, Displaced(data, 1));
    OR(32, R(kScratch3), R(kScratch2));
    if (cpu_info.bFastBMI2)
    {
      MOV(32, R(kScratch1), Imm32(0xFCFCFCFC));
      PDEP(32, kScratch3, kScratch3, R(kScratch1));
    }
    else
    {
      // A and B to bits 2-13, G and R to bits 18-29, then B and R up two more.
      MOV(32, R(kScratch2), R(kScratch3));
      SHL(32, R(kScratch3), Imm8(2));
      AND(32, R(kScratch3), Imm32(0x00003FFC));
      SHL(32, R(kScratch2), Imm8(6));
      AND(32, R(kScratch2), Imm32(0x3FFC0000));
      OR(32, R(kScratch3), R(kScratch2));
      LEA(32, kScratch2, MScaled(kScratch3, 4, 0));
      AND(32, R(kScratch2), Imm32(0xFC00FC00));
      AND(32, R(kScratch3), Imm32(0x00FC00FC));
      OR(32, R(kScratch3), R(kScratch2));
    }
    // The top two bits of each channel repeated below it.
    MOV(32, R(kScratch2), R(kScratch3));
    SHR(32, R(kScratch2), Imm8(6));
    AND(32, R(kScratch2), Imm32(0x03030303));
    OR(32, R(kScratch3), R(kScratch2));
    StoreWithSwap(32, dst, kScratch3);
    break;
  default:
    break;
  }
  if (field == VertexComponentFormat::Direct)
    m_src_ofs += GetColorFormatBytes(format);
}

void VertexLoaderX64::EmitBoundedReads()
{
  if (m_bounded_reads.empty())
    return;

  // RAX: the record's offset from its array's host pointer; R9: the array; R8: the record's
  // bytes. Copies the bytes that lie inside the array's memory into the zeroed scratch record
  // and returns it in RAX. Touches RCX, RDX, R8 and XMM1 besides.
  const u8* const routine = GetCodePtr();
  const s32 scratch = Offset(s_record_scratch.data());
  PXOR(XMM1, R(XMM1));
  for (s32 part = 0; part < static_cast<s32>(sizeof(s_record_scratch)); part += 16)
    MOVUPSStore(MDisp(kBase, scratch + part), XMM1);
  MOV(64, R(kCopyCount), MComplex(kBase, kScratch3, 8, Offset(s_array_available.data())));
  SUB(64, R(kCopyCount), R(kScratch1));
  const X64JumpFixup nothing_inside = J_CCForward(CC_BE);
  CMP(64, R(kCopyCount), R(kScratch2));
  CMOVcc(64, kCopyCount, R(kScratch2), CC_A);
  ADD(64, R(kScratch1),
      MComplex(kBase, kScratch3, 8, Offset(VertexLoaderManager::array_host_pointers.data())));
  LEA(64, kCopyDst, MDisp(kBase, scratch));
  const u8* const copy = GetCodePtr();
  MOVZX(32, 8, kScratch2, MatR(kScratch1));
  MOV(8, MatR(kCopyDst), R(kScratch2));
  ADD(64, R(kScratch1), Imm8(1));
  ADD(64, R(kCopyDst), Imm8(1));
  SUB(64, R(kCopyCount), Imm8(1));
  J_CC(CC_NZ, copy);
  SetJumpTarget(nothing_inside);
  LEA(64, kScratch1, MDisp(kBase, scratch));
  RET();

  for (const BoundedRead& read : m_bounded_reads)
  {
    SetJumpTarget(read.branch);
    MOV(32, R(kScratch3), Imm32(read.array));
    MOV(32, R(kScratch2), Imm32(read.bytes));
    CALL(routine);
    JMP(read.resume, true);
  }
}

void VertexLoaderX64::GenerateVertexLoader()
{
  const VtxDesc::Low& low = m_VtxDesc.low;
  const VtxDesc::High& high = m_VtxDesc.high;
  const VAT::GroupA& g0 = m_VtxAttr.g0;
  VertexDeclaration& decl = m_native_vtx_decl;
  const bool position_indexed = IsIndexed(low.Position());

  PushRegistersAndAdjustStack(kSavedRegisters, kEntryAlignment);
  if constexpr (!kArgumentsInPlan)
  {
    // RCX and RDX are read before they are written.
    MOV(64, R(kSrc), R(ABI_PARAM1));
    MOV(64, R(kDst), R(ABI_PARAM2));
    MOV(64, R(kCountArg), R(ABI_PARAM3));
    MOV(64, R(kBaseArg), R(ABI_PARAM4));
  }
  PUSHReg(kCountArg);
  LEA(32, kLeft, MDisp(kCountArg, -1));
  MOV(64, R(kBase), R(kBaseArg));
  if (position_indexed)
    XOR(32, R(kSkipped), R(kSkipped));
  const u8* const loop_start = GetCodePtr();

  if (low.PosMatIdx())
  {
    MOVZX(32, 8, kScratch1, MDisp(kSrc, m_src_ofs));
    AND(32, R(kScratch1), Imm8(0x3F));
    MOV(32, MDisp(kDst, m_dst_ofs), R(kScratch1));
    CMP(32, R(kLeft), Imm8(3));
    const X64JumpFixup not_cached = J_CCForward(CC_AE);
    MOV(32,
        MComplex(kBase, kLeft, 4, Offset(VertexLoaderManager::position_matrix_index_cache.data())),
        R(kScratch1));
    SetJumpTarget(not_cached);
    decl.posmtx = {ComponentFormat::UByte, 4, m_dst_ofs, true, true, {}};
    m_src_ofs += 1;
    m_dst_ofs += 4;
  }

  // Texture matrix indices are read where their coordinates are written.
  std::array<u32, 8> texmtx_ofs{};
  for (u32 i = 0; i < 8; ++i)
  {
    if (low.TexMatIdx(i))
      texmtx_ofs[i] = m_src_ofs++;
  }

  const int position_elements = g0.PosElements() == CoordComponentCount::XYZ ? 3 : 2;
  if (low.Position() == VertexComponentFormat::NotPresent)
  {
    // Nothing else expects position-less vertices: a zero position, as the generic loader
    // writes, keeps every declared byte written.
    decl.position = {ComponentFormat::Float, position_elements, m_dst_ofs, true, false, {}};
    PXOR(XMM0, R(XMM0));
    if (position_elements == 2)
      MOVLPSStore(MDisp(kDst, m_dst_ofs), XMM0);
    else
      MOVUPSStore(MDisp(kDst, m_dst_ofs), XMM0);
    m_dst_ofs += 4 * position_elements;
  }
  else
  {
    const u32 bytes = GetElementSize(static_cast<u32>(g0.PosFormat())) * position_elements;
    const X64OpArg data = GetVertexAddr(ARRAY_POSITION, low.Position(), bytes);
    ReadVertex(data, low.Position(), g0.PosFormat(), position_elements, position_elements,
               g0.ByteDequant(), g0.PosFrac(), &decl.position,
               VertexLoaderManager::position_cache.data());
  }

  if (low.Normal() != VertexComponentFormat::NotPresent)
  {
    static constexpr u32 kNormalExponents[8] = {7, 6, 15, 14, 0, 0, 0, 0};
    const std::array<const void*, 3> caches = {VertexLoaderManager::normal_cache.data(),
                                               VertexLoaderManager::tangent_cache.data(),
                                               VertexLoaderManager::binormal_cache.data()};
    const ComponentFormat format = g0.NormalFormat();
    const u32 exponent = kNormalExponents[static_cast<u32>(format) & 7];
    const s32 vector_bytes = 3 * static_cast<s32>(GetElementSize(static_cast<u32>(format) & 7));
    const bool ntb = g0.NormalElements() == NormalComponentCount::NTB;
    const bool three_indices = ntb && IsIndexed(low.Normal()) && g0.NormalIndex3();
    const X64OpArg data =
        GetVertexAddr(ARRAY_NORMAL, low.Normal(), (ntb && !three_indices ? 3 : 1) * vector_bytes);
    for (int v = 0; v < (ntb ? 3 : 1); ++v)
    {
      X64OpArg vector = Displaced(data, v * vector_bytes);
      if (v > 0 && three_indices)
      {
        vector = GetVertexAddr(ARRAY_NORMAL, low.Normal(), static_cast<u32>(vector_bytes),
                               v * vector_bytes);
      }
      ReadVertex(vector, low.Normal(), format, 3, 3, true, exponent, &decl.normals[v], caches[v]);
    }
  }

  for (u32 i = 0; i < 2; ++i)
  {
    decl.colors[i].type = ComponentFormat::UByte;
    decl.colors[i].components = 4;
    decl.colors[i].integer = false;
    const VertexComponentFormat field = low.Color(i);
    if (field == VertexComponentFormat::NotPresent)
      continue;
    decl.colors[i].offset = m_dst_ofs;
    decl.colors[i].enable = true;
    const ColorFormat format = m_VtxAttr.GetColorFormat(i);
    if (const u32 bytes = GetColorFormatBytes(format); bytes != 0)
    {
      const X64OpArg data = GetVertexAddr(ARRAY_COLOR0 + i, field, bytes);
      ReadColor(data, field, format);
    }
    else
    {
      // An invalid format reads nothing; its slot is zeroed as the generic loader does.
      MOV(32, MDisp(kDst, m_dst_ofs), Imm32(0));
    }
    m_dst_ofs += 4;
  }

  for (u32 i = 0; i < 8; ++i)
  {
    VertexAttribute& texcoord = decl.texcoords[i];
    // As in the generic loader's declaration, a slot carries its offset even while disabled.
    texcoord.offset = m_dst_ofs;
    texcoord.type = ComponentFormat::Float;
    texcoord.integer = false;
    const VertexComponentFormat field = high.TexCoord(i);
    const bool matrix = low.TexMatIdx(i);
    if (field != VertexComponentFormat::NotPresent)
    {
      const ComponentFormat format = m_VtxAttr.GetTexFormat(i);
      const int elements = m_VtxAttr.GetTexElements(i) == TexComponentCount::ST ? 2 : 1;
      const u32 bytes = GetElementSize(static_cast<u32>(format) & 7) * elements;
      const X64OpArg data = GetVertexAddr(ARRAY_TEXCOORD0 + i, field, bytes);
      ReadVertex(data, field, format, elements, matrix ? 2 : elements, g0.ByteDequant(),
                 m_VtxAttr.GetTexFrac(i), &texcoord, nullptr);
    }
    if (matrix)
    {
      texcoord.enable = true;
      texcoord.components = 3;
      MOVZX(32, 8, kScratch3, MDisp(kSrc, texmtx_ofs[i]));
      if (field != VertexComponentFormat::NotPresent)
      {
        CVTSI2SS(XMM0, R(kScratch3));
        MOVSSStore(MDisp(kDst, m_dst_ofs), XMM0);
        m_dst_ofs += 4;
      }
      else
      {
        // (0, 0, index, 0): the fourth lane lands in the next component or the slack.
        PXOR(XMM0, R(XMM0));
        CVTSI2SS(XMM0, R(kScratch3));
        PSHUFD(XMM0, R(XMM0), 0x45);
        MOVUPSStore(MDisp(kDst, m_dst_ofs), XMM0);
        m_dst_ofs += 12;
      }
    }
    if (field == VertexComponentFormat::NotPresent)
    {
      bool later = false;
      for (u32 j = i + 1; j < 8; ++j)
        later |= high.TexCoord(j) != VertexComponentFormat::NotPresent || low.TexMatIdx(j);
      if (!later)
        break;
    }
  }

  ADD(64, R(kDst), Imm32(static_cast<u32>(m_dst_ofs)));
  const u8* const next_vertex = GetCodePtr();
  ADD(64, R(kSrc), Imm32(static_cast<u32>(m_src_ofs)));
  SUB(32, R(kLeft), Imm8(1));
  J_CC(CC_AE, loop_start);

  POPReg(ABI_RETURN);
  PopRegistersAndAdjustStack(kSavedRegisters, kEntryAlignment);
  if (position_indexed)
  {
    SUB(32, R(ABI_RETURN), R(kSkipped));
    RET();
    // A skipped vertex advances the source only; the next vertex overwrites its start.
    SetJumpTarget(m_skip_jump);
    ADD(32, R(kSkipped), Imm8(1));
    JMP(next_vertex, true);
  }
  else
  {
    RET();
  }
  EmitBoundedReads();

  ASSERT_MSG_WHERE(VIDEO, m_vertex_size == m_src_ofs,
                   "Vertex size from vertex loader ({}) does not match expected vertex size "
                   "({})!\nVtx desc: {:08x} {:08x}\nVtx attr: {:08x} {:08x} {:08x}",
                   m_src_ofs, m_vertex_size, m_VtxDesc.low.hex, m_VtxDesc.high.hex,
                   m_VtxAttr.g0.hex, m_VtxAttr.g1.hex, m_VtxAttr.g2.hex);
  decl.stride = m_dst_ofs;
}
