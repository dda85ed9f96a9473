// The emitter declares a TEST method: its header comes before the test framework's macro.
#include "Common/x64/x64Emitter.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include <immintrin.h>

#include "Common/x64/CodeBlock.h"
#include "Common/x64/x64ABI.h"
#include "TestSupport/AlertRecorder.h"

using namespace Common;

namespace
{
using Bytes = std::vector<u8>;

// Runs write on a fresh emitter over a 512-byte local buffer and returns the bytes up to the final
// write pointer. They are copied out before the buffer dies and are only compared, never executed.
Bytes Emit(const std::function<void(X64Emitter&)>& write)
{
  std::array<u8, 512> buffer{};
  X64Emitter emit;
  emit.SetCodePtr(buffer.data(), buffer.data() + buffer.size());
  write(emit);
  return Bytes(buffer.data(), emit.GetWritableCodePtr());
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr auto kWin64 = CallingConvention::Win64;
constexpr auto kSysV = CallingConvention::SysV;
} // namespace

TEST(x64ABI, Win64FramesMatchTheConvention)
{
  // One frame and its exact bytes. In the first case RSP enters 8 off a 16-byte boundary and two
  // pushes leave it 8 off; the SUB of 0x38 then covers 0x20 of shadow, 0x10 for XMM6 and 8 of
  // padding, and 8 + 0x10 + 0x38 = 0x50 is aligned again.
  struct FrameCase
  {
    const char* name;
    u32 mask;
    size_t alignment;
    // Bytes wanted in the frame besides the shadow space. 0x60 + 0x20 = 0x80 is past the signed
    // imm8 limit of 0x7F, hence the 0x81 opcode in the large case.
    size_t needed;
    Bytes push;
    // Mirrors push backwards: XMM loads, then the ADD to RSP, then the pops in opposite order, so
    // 0x53 0x56 is answered by 0x5E 0x5B.
    Bytes pop;
  };
  const FrameCase cases[] = {
      {"rbx rsi xmm6", ABIGpr(RBX) | ABIGpr(RSI) | ABIXmm(XMM6), 8, 0,
       Concat({{0x53, 0x56}, {0x48, 0x83, 0xEC, 0x38}, {0x0F, 0x29, 0x74, 0x24, 0x20}}),
       Concat({{0x0F, 0x28, 0x74, 0x24, 0x20}, {0x48, 0x83, 0xC4, 0x38}, {0x5E, 0x5B}})},
      {"rbp as frame pointer", ABIGpr(RBP), 8, 0,
       Concat({{0x55}, {0x48, 0x8B, 0xEC}, {0x48, 0x83, 0xEC, 0x20}}),
       Concat({{0x48, 0x83, 0xC4, 0x20}, {0x5D}})},
      {"shadow only", 0, 0, 0, {0x48, 0x83, 0xEC, 0x20}, {0x48, 0x83, 0xC4, 0x20}},
      {"shadow and alignment", 0, 8, 0, {0x48, 0x83, 0xEC, 0x28}, {0x48, 0x83, 0xC4, 0x28}},
      {"large frame takes imm32",
       0,
       0,
       0x60,
       {0x48, 0x81, 0xEC, 0x80, 0x00, 0x00, 0x00},
       {0x48, 0x81, 0xC4, 0x80, 0x00, 0x00, 0x00}},
      {"rsp is never pushed",
       ABIGpr(RSP),
       0,
       0,
       {0x48, 0x83, 0xEC, 0x20},
       {0x48, 0x83, 0xC4, 0x20}},
      {"r12 and r15", ABIGpr(R12) | ABIGpr(R15), 0, 0,
       Concat({{0x41, 0x54, 0x41, 0x57}, {0x48, 0x83, 0xEC, 0x20}}),
       Concat({{0x48, 0x83, 0xC4, 0x20}, {0x41, 0x5F, 0x41, 0x5C}})},
  };
  for (const FrameCase& c : cases)
  {
    size_t shadow = 0;
    EXPECT_EQ(
        Emit([&](X64Emitter& e)
             { shadow = e.PushRegistersAndAdjustStack(c.mask, c.alignment, c.needed, kWin64); }),
        c.push)
        << c.name;
    EXPECT_EQ(shadow, 0x20u) << c.name;
    EXPECT_EQ(Emit([&](X64Emitter& e)
                   { e.PopRegistersAndAdjustStack(c.mask, c.alignment, c.needed, kWin64); }),
              c.pop)
        << c.name;
  }
}

TEST(x64ABI, SysVFramesHaveNoShadowSpace)
{
  EXPECT_EQ(
      Emit([](X64Emitter& e) { EXPECT_EQ(e.PushRegistersAndAdjustStack(0, 0, 0, kSysV), 0u); }),
      Bytes{});
  EXPECT_EQ(Emit([](X64Emitter& e) { e.PushRegistersAndAdjustStack(0, 8, 0, kSysV); }),
            (Bytes{0x48, 0x83, 0xEC, 0x08}));
  // Pushing RBX already makes up the 8 bytes of misalignment, so no SUB follows.
  EXPECT_EQ(Emit([](X64Emitter& e) { e.PushRegistersAndAdjustStack(ABIGpr(RBX), 8, 0, kSysV); }),
            (Bytes{0x53}));
  // With no shadow space below it, the XMM6 slot is at [rsp] itself, not at +0x20 as in the Win64
  // frame.
  EXPECT_EQ(Emit([](X64Emitter& e)
                 { e.PushRegistersAndAdjustStack(ABIGpr(RBX) | ABIXmm(XMM6), 8, 0, kSysV); }),
            Concat({{0x53}, {0x48, 0x83, 0xEC, 0x10}, {0x0F, 0x29, 0x34, 0x24}}));
}

TEST(x64ABI, ParallelMoveTwoOrdersTheMoves)
{
  // MOV R8, RDX first, then MOV RDX, RCX.
  EXPECT_EQ(Emit([](X64Emitter& e) { e.ParallelMoveTwo(64, RDX, RCX, 0, R8, RDX); }),
            (Bytes{0x4C, 0x8B, 0xC2, 0x48, 0x8B, 0xD1}));
  // Crossing moves exchange, then add the offset.
  EXPECT_EQ(Emit([](X64Emitter& e) { e.ParallelMoveTwo(64, RDX, R8, 8, R8, RDX); }),
            (Bytes{0x49, 0x87, 0xD0, 0x48, 0x83, 0xC2, 0x08}));
}

namespace
{
// In the order of the first five SysV integer arguments, so a generated snippet finds its inputs
// in these registers on entry. The sixth argument, R9, carries the output pointer and must stay
// out of this list, or a move could destroy it before the stores.
constexpr X64Reg kParallelRegs[] = {RDI, RSI, RDX, RCX, R8};

// Runs every ParallelMoveTwo over five registers and compares with moving "at once".
class ParallelMoveRunner
{
public:
  ParallelMoveRunner() { m_code.CreateCodeSpace(1 << 20); }

  // Emits the move, stores the five registers through R9, returns, and then calls the snippet. d1
  // and d2 must differ, because two values for one destination have no "at once" result. A failed
  // ASSERT leaves only this method, not the test that called it.
  void Check(X64Reg d1, X64Reg s1, s32 offset, X64Reg d2, X64Reg s2)
  {
    using Fn = void (*)(u64, u64, u64, u64, u64, u64*);
    const u8* start = m_code.AlignCode16();
    m_code.ParallelMoveTwo(64, d1, s1, offset, d2, s2);
    for (size_t i = 0; i < 5; ++i)
      m_code.MOV(64, MDisp(R9, static_cast<s32>(8 * i)), R(kParallelRegs[i]));
    m_code.RET();
    ASSERT_FALSE(m_code.WriteFailed());

    const std::array<u64, 5> in = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000};
    std::array<u64, 5> expected = in;
    // Maps a register to its argument index. One outside kParallelRegs would give 5, which is past
    // the end of the arrays.
    const auto slot = [](X64Reg reg)
    {
      return static_cast<size_t>(
          std::find(std::begin(kParallelRegs), std::end(kParallelRegs), reg) -
          std::begin(kParallelRegs));
    };
    // Both results are read from in, never from expected, which is what "at once" means. The
    // offset is sign-extended before the wrapping add: RDI's 0x1000 with -0x1000 gives 0.
    expected[slot(d1)] = in[slot(s1)] + static_cast<u64>(static_cast<s64>(offset));
    expected[slot(d2)] = in[slot(s2)];
    std::array<u64, 5> out{};
    reinterpret_cast<Fn>(const_cast<u8*>(start))(in[0], in[1], in[2], in[3], in[4], out.data());
    EXPECT_EQ(out, expected) << d1 << " " << s1 << " " << offset << " " << d2 << " " << s2;
  }

private:
  CodeBlock<X64Emitter> m_code;
};
} // namespace

TEST(x64ABI, ParallelMoveTwoActsAsIfAtOnce)
{
  AlertRecorder alerts; // MOV of a register to itself is never requested here
  ParallelMoveRunner runner;
  for (X64Reg d1 : kParallelRegs)
    for (X64Reg s1 : kParallelRegs)
      for (X64Reg d2 : kParallelRegs)
        for (X64Reg s2 : kParallelRegs)
          for (s32 offset : {0, 8, -0x1000})
          {
            if (d1 != d2)
              runner.Check(d1, s1, offset, d2, s2);
          }
  EXPECT_TRUE(alerts.texts().empty());
}

namespace
{
// Written by the generated function just before its call. The test presets it to 1, which is no
// multiple of 16, so a store that never ran fails the alignment check.
u64 g_rsp_at_call;

// Stores through MOVAPS to its own stack, which faults unless the caller kept RSP aligned,
// and clobbers two XMM registers that the frame under test saved.
u64 AlignedCallee(u64 x)
{
  alignas(16) float buffer[4];
  // Each lane holds x, so the first plus the last give 2x: the harness passes 20 and expects 40
  // back through the frame.
  const __m128 value = _mm_set1_ps(static_cast<float>(x));
  __asm__ volatile("movaps %1, %0" : "=m"(buffer) : "x"(value));
  __asm__ volatile("xorps %%xmm8, %%xmm8\n\txorps %%xmm12, %%xmm12" ::: "xmm8", "xmm12");
  return static_cast<u64>(buffer[0] + buffer[3]);
}

constexpr u64 kSentinels[] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
                              0x4444444444444444, 0x5555555555555555, 0x6666666666666666,
                              0x7777777777777777, 0x8888888888888888};
// Index i here pairs with kSentinels[i] and FrameRun::saved[i]. The harness pushes in this order
// and pops through reverse iterators.
constexpr X64Reg kCalleeSaved[] = {RBX, RBP, R12, R13, R14, R15};

// Generated code fills this by fixed offsets: result at 0, saved from 8, xmm8 at 56 and xmm12 at
// 64. Reordering or resizing a field means changing those stores as well.
struct FrameRun
{
  u64 result;
  u64 saved[6];
  u64 xmm8, xmm12;
};
} // namespace

// A frame built by PushRegistersAndAdjustStack around a call into C++: the call sees an aligned
// stack, and every register of the mask is back after the matching pop. The harness that
// checks this is written with plain pushes, so it does not rely on the routines under test.
TEST(x64ABI, GeneratedFramesCallIntoCxxForReal)
{
  CodeBlock<X64Emitter> code;
  code.CreateCodeSpace(0x10000);
  const u32 xmm_bits = ABIXmm(XMM8) | ABIXmm(XMM12);

  struct Variant
  {
    u32 mask;
    size_t extra_pushes; // pushes before the frame, changing the entry alignment
    size_t needed;
  };
  const Variant variants[] = {
      {ABI_ALL_CALLEE_SAVED | xmm_bits, 0, 0},
      {ABI_ALL_CALLEE_SAVED | xmm_bits, 1, 0x18},
      {ABI_ALL_CALLEE_SAVED | xmm_bits | ABIGpr(RSI), 0, 0x40},
      {(ABI_ALL_CALLEE_SAVED & ~ABIGpr(RBP)) | xmm_bits, 1, 8},
  };
  for (const Variant& v : variants)
  {
    code.WipeCodeSpace();
    // The function under test: u64 f(u64 x).
    const u8* function = code.GetCodePtr();
    for (size_t i = 0; i < v.extra_pushes; ++i)
      code.PUSH(64, R(RDI));
    // The return address counts for 8 bytes and each extra push for 8 more: no push gives 8, one
    // push gives 0.
    const size_t alignment = (8 + 8 * v.extra_pushes) % 16;
    const size_t shadow = code.PushRegistersAndAdjustStack(v.mask, alignment, v.needed);
    for (size_t i = 0; i < 6; ++i)
    {
      // Overwrites just the registers the frame promised to save, so the sentinels can come back
      // only from the stack. A register left out of the mask, like RBP in the last variant, keeps
      // its sentinel.
      if (v.mask & ABIGpr(kCalleeSaved[i]))
        code.MOV(64, R(kCalleeSaved[i]), Imm64(0xDEAD0000 + i));
    }
    // Fills the requested area, which starts right above the shadow space. If it overlapped the
    // saved registers, the pops would bring back 0xBADBAD. A size of 0x18 makes three stores.
    for (size_t i = 0; i < v.needed; i += 8)
      code.MOV(64, MDisp(RSP, static_cast<s32>(shadow + i)), Imm32(0xBADBAD));
    code.MOV(64, R(RAX), ImmPtr(&g_rsp_at_call));
    code.MOV(64, MatR(RAX), R(RSP));
    code.MOV(64, R(RAX), ImmPtr(reinterpret_cast<const void*>(&AlignedCallee)));
    code.CALLptr(R(RAX));
    code.PopRegistersAndAdjustStack(v.mask, alignment, v.needed);
    for (size_t i = 0; i < v.extra_pushes; ++i)
      code.POP(64, R(RDI));
    code.RET();

    // The harness: void h(FrameRun* run, f) with sentinels in the callee-saved registers.
    const u8* harness = code.AlignCode16();
    for (X64Reg reg : kCalleeSaved)
      code.PUSH(64, R(reg));
    code.PUSH(64, R(RDI)); // aligns the stack for the call, and keeps the record pointer
    for (size_t i = 0; i < 6; ++i)
      code.MOV(64, R(kCalleeSaved[i]), Imm64(kSentinels[i]));
    code.MOV(64, R(RAX), Imm64(kSentinels[6]));
    code.MOVQ_xmm(XMM8, R(RAX));
    code.MOV(64, R(RAX), Imm64(kSentinels[7]));
    code.MOVQ_xmm(XMM12, R(RAX));
    // The function's address must leave RSI for RAX, and RDI takes the argument 20; the record
    // pointer it held is on the stack until the POP after the call.
    code.MOV(64, R(RAX), R(RSI));
    code.MOV(64, R(RDI), Imm32(20));
    code.CALLptr(R(RAX));
    code.POP(64, R(RDI));
    code.MOV(64, MatR(RDI), R(RAX));
    for (size_t i = 0; i < 6; ++i)
      code.MOV(64, MDisp(RDI, static_cast<s32>(8 + 8 * i)), R(kCalleeSaved[i]));
    code.MOVQ_xmmStore(MDisp(RDI, 56), XMM8);
    code.MOVQ_xmmStore(MDisp(RDI, 64), XMM12);
    for (auto it = std::rbegin(kCalleeSaved); it != std::rend(kCalleeSaved); ++it)
      code.POP(64, R(*it));
    code.RET();
    ASSERT_FALSE(code.WriteFailed());

    FrameRun run{};
    g_rsp_at_call = 1;
    reinterpret_cast<void (*)(FrameRun*, const void*)>(const_cast<u8*>(harness))(&run, function);
    EXPECT_EQ(g_rsp_at_call % 16, 0u);
    EXPECT_EQ(run.result, 40u);
    for (size_t i = 0; i < 6; ++i)
      EXPECT_EQ(run.saved[i], kSentinels[i]) << "register " << kCalleeSaved[i];
    EXPECT_EQ(run.xmm8, kSentinels[6]);
    EXPECT_EQ(run.xmm12, kSentinels[7]);
  }
}
