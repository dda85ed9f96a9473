// The code-generating vertex loader under the Windows calling convention: its arguments arrive in
// other registers there, and RSI and RDI belong to the caller.

// The emitter has an instruction of that name.
#define GTEST_DONT_DEFINE_TEST 1

#include <array>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "Common/x64/CodeBlock.h"
#include "Common/x64/x64Emitter.h"
#include "TestSupport/VertexLoader/LoaderComparison.h"
#include "TestSupport/VertexLoader/LoaderState.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoaderX64.h"

namespace
{
class VertexLoaderX64WindowsTest : public LoaderStateTest
{
};

struct ProbeCall
{
  const u8* src;
  u8* dst;
  u64 count;
  const void* base;
  const void* loader;
  // The stack pointer before the call, each callee-saved register after it, the stack pointer
  // after it.
  std::array<u64, 10>* record;
};

constexpr s32 kSrcAt = static_cast<s32>(offsetof(ProbeCall, src));
constexpr s32 kDstAt = static_cast<s32>(offsetof(ProbeCall, dst));
constexpr s32 kCountAt = static_cast<s32>(offsetof(ProbeCall, count));
constexpr s32 kBaseAt = static_cast<s32>(offsetof(ProbeCall, base));
constexpr s32 kLoaderAt = static_cast<s32>(offsetof(ProbeCall, loader));
constexpr s32 kRecordAt = static_cast<s32>(offsetof(ProbeCall, record));

// Calls a generated loader the way compiled Windows code does, with every callee-saved general
// register set to a pattern, and records what they hold afterwards.
class CalleeSavedProbe : public Common::CodeBlock<Common::X64Emitter>
{
public:
  static constexpr Common::X64Reg kSaved[] = {Common::RBX, Common::RBP, Common::RSI, Common::RDI,
                                              Common::R12, Common::R13, Common::R14, Common::R15};
  static constexpr int kSavedCount = static_cast<int>(std::size(kSaved));
  static u64 Pattern(int i) { return 0x0123456789ABCDEFull ^ (0x1111111111111111ull * (i + 1)); }

  CalleeSavedProbe()
  {
    using namespace Common;
    CreateCodeSpace(4096);
    for (X64Reg reg : kSaved)
      PUSHReg(reg);
    // Eight pushes and this one leave RSP 16-byte aligned; then the callee's shadow space.
    PUSHReg(RCX);
    SUB(64, R(RSP), Imm8(32));
    MOV(64, R(R10), R(RCX));
    for (int i = 0; i < kSavedCount; ++i)
      MOV(64, R(kSaved[i]), Imm64(Pattern(i)));
    MOV(64, R(R11), MDisp(R10, kRecordAt));
    MOV(64, MatR(R11), R(RSP));
    MOV(64, R(RCX), MDisp(R10, kSrcAt));
    MOV(64, R(RDX), MDisp(R10, kDstAt));
    MOV(64, R(R8), MDisp(R10, kCountAt));
    MOV(64, R(R9), MDisp(R10, kBaseAt));
    CALLptr(MDisp(R10, kLoaderAt));
    MOV(64, R(R10), MDisp(RSP, 32));
    MOV(64, R(R11), MDisp(R10, kRecordAt));
    for (int i = 0; i < kSavedCount; ++i)
      MOV(64, MDisp(R11, 8 * (i + 1)), R(kSaved[i]));
    MOV(64, MDisp(R11, 8 * (kSavedCount + 1)), R(RSP));
    ADD(64, R(RSP), Imm8(32));
    POPReg(RCX);
    for (int i = kSavedCount - 1; i >= 0; --i)
      POPReg(kSaved[i]);
    RET();
  }

  int Call(const ProbeCall& call)
  {
    using Fn = int (*)(const ProbeCall*);
    return reinterpret_cast<Fn>(GetRegion())(&call);
  }
};
} // namespace

TEST_F(VertexLoaderX64WindowsTest, MatchesTheGenericLoaderOverRandomFormatsAndData)
{
  ExpectGeneratedLoaderMatchesGeneric(0xC0DE, 150, m_alerts);
}

TEST_F(VertexLoaderX64WindowsTest, CalleeSavedRegistersSurvive)
{
  std::vector<u8> positions(64, 3);
  SetArray(ARRAY_POSITION, positions, 4);
  CalleeSavedProbe probe;
  for (const FeatureSet& features : kFeatureSets)
  {
    SCOPED_TRACE(features.name);
    const ScopedFeatures scoped(features);
    // Indexed 16-bit positions: the loader reads through its base and the array table.
    VtxDesc desc;
    VAT vat;
    desc.low.hex = 3 << 9;
    vat.g0.hex = 1 | 3 << 1 | 1u << 30;
    VertexLoaderX64 loader(desc, vat);
    ASSERT_TRUE(loader.IsUsable());
    const std::vector<u8> src(loader.m_vertex_size * 3, 0x01);
    std::vector<u8> dst(3 * loader.m_native_vtx_decl.stride + 4);
    std::array<u64, 10> record{};
    const int written = probe.Call({src.data(), dst.data(), 3, g_main_cp_state.array_strides.data(),
                                    loader.GetCodeStart(), &record});
    EXPECT_EQ(written, 3);
    for (int i = 0; i < CalleeSavedProbe::kSavedCount; ++i)
      EXPECT_EQ(record[i + 1], CalleeSavedProbe::Pattern(i)) << i;
    EXPECT_EQ(record[9], record[0]) << "the stack pointer is restored";
  }
}
