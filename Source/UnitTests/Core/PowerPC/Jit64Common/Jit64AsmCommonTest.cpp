// The JIT's shared routines run as emitted code, against the interpreter's rules for the same
// values: the estimates, store-single conversion and the packed condition register.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Host/CPUDetect.h"
#include "Common/x64/CodeBlock.h"
#include "Common/x64/HostCodeDumper.h"
#include "Common/x64/x64ABI.h"
#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitInterface.h"
#include "GuestFloat/GuestFloat.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/Jit64Fixture.h"
#include "TestSupport/TempFolder.h"

namespace
{
using namespace Common;

// Registers a routine must leave alone, each preset with its own value by the thunk.
constexpr std::array<X64Reg, 6> kKeptGprs = {RSI, RDI, R8, R9, R10, R11};
constexpr u64 kKeptBase = 0x5A5A000000000000;

// What a routine left: its results and every register the thunk checks afterwards.
struct RoutineResult
{
  u64 rax;
  u64 xmm0;
  u64 gprs[kKeptGprs.size()];
  u64 xmms[14]; // XMM2-XMM15
};

class Jit64AsmCommonTest : public Jit64Fixture
{
protected:
  void SetUp() override
  {
    Jit64Fixture::SetUp();
    m_thunks.CreateCodeSpace(4096);
  }

  // Calls `routine` as generated code does: RBP at the guest state, XMM0 = bits, the stack
  // 8 bytes off 16 at the call; then stores RAX, XMM0 and the registers it must keep.
  RoutineResult Call(const u8* routine, u64 bits)
  {
    m_thunks.UnprotectRegion();
    m_thunks.RewindCodePtr();
    const u8* thunk = m_thunks.GetCodePtr();
    m_thunks.PushRegistersAndAdjustStack(ABI_ALL_CALLEE_SAVED, 8, 16);
    m_thunks.MOV(64, MatR(RSP), R(ABI_PARAM1)); // the result record
    m_thunks.MOVQ_xmm(XMM0, R(ABI_PARAM2));
    m_thunks.MOV(64, R(RBP), ImmPtr(reinterpret_cast<u8*>(&m_ppc) + kPPCStateBias));
    for (size_t i = 0; i < kKeptGprs.size(); ++i)
      m_thunks.MOV(64, R(kKeptGprs[i]), Imm64(kKeptBase + i));
    for (int x = 2; x < 16; ++x)
    {
      m_thunks.MOV(64, R(RAX), Imm64(kKeptBase + 0x100 + x));
      m_thunks.MOVQ_xmm(static_cast<X64Reg>(XMM0 + x), R(RAX));
    }
    m_thunks.MOV(64, R(RAX), ImmPtr(routine));
    m_thunks.CALLptr(R(RAX));
    m_thunks.MOV(64, R(RCX), MatR(RSP));
    m_thunks.MOV(64, MDisp(RCX, offsetof(RoutineResult, rax)), R(RAX));
    m_thunks.MOVQ_xmmStore(MDisp(RCX, offsetof(RoutineResult, xmm0)), XMM0);
    for (size_t i = 0; i < kKeptGprs.size(); ++i)
    {
      m_thunks.MOV(64, MDisp(RCX, static_cast<s32>(offsetof(RoutineResult, gprs) + 8 * i)),
                   R(kKeptGprs[i]));
    }
    for (int x = 2; x < 16; ++x)
    {
      m_thunks.MOVQ_xmmStore(R(RAX), static_cast<X64Reg>(XMM0 + x));
      m_thunks.MOV(64, MDisp(RCX, static_cast<s32>(offsetof(RoutineResult, xmms) + 8 * (x - 2))),
                   R(RAX));
    }
    m_thunks.PopRegistersAndAdjustStack(ABI_ALL_CALLEE_SAVED, 8, 16);
    m_thunks.RET();
    EXPECT_FALSE(m_thunks.WriteFailed());
    m_thunks.ProtectRegion();

    RoutineResult result{};
    reinterpret_cast<void (*)(RoutineResult*, u64)>(const_cast<u8*>(thunk))(&result, bits);
    for (size_t i = 0; i < kKeptGprs.size(); ++i)
      EXPECT_EQ(result.gprs[i], kKeptBase + i) << "general register " << kKeptGprs[i];
    for (int x = 2; x < 16; ++x)
      EXPECT_EQ(result.xmms[x - 2], kKeptBase + 0x100 + x) << "XMM" << x;
    return result;
  }

  const Jit64RoutineTable& Routines() const { return m_jit->GetRoutineTable(); }

  CodeBlock<X64Emitter> m_thunks;
};

constexpr u64 kPositiveZero = 0;
constexpr u64 kNegativeZero = 0x8000000000000000;
constexpr u64 kPositiveInfinity = 0x7FF0000000000000;
constexpr u64 kNegativeInfinity = 0xFFF0000000000000;

// Zeros, infinities, quiet and signalling NaNs, denormals, the ends of the estimate tables'
// exponent ranges, and a spread of ordinary values of both signs.
std::vector<u64> EstimateInputs()
{
  std::vector<u64> inputs = {kPositiveZero,      kNegativeZero,      kPositiveInfinity,
                             kNegativeInfinity,  0x7FF8000000000000, 0xFFF8000000000001,
                             0x7FF0000000000001, 0xFFF4000000000000, 0x0000000000000001,
                             0x800FFFFFFFFFFFFF, 0x0008000000000000, 0x0010000000000000,
                             0x3FF0000000000000, 0xBFF0000000000000, 0x3FEFFFFFFFFFFFFF,
                             0x7FEFFFFFFFFFFFFF, 0x47EFFFFFE0000000};
  // Exponents around the fast paths' bounds (894-895, 1148-1149, 1 and 2046).
  for (u64 e : {1u, 2u, 894u, 895u, 896u, 1021u, 1022u, 1023u, 1148u, 1149u, 2045u, 2046u})
  {
    for (u64 fraction : {0x0ull, 0x8421084210842ull, 0xFFFFFFFFFFFFFull})
    {
      inputs.push_back(e << 52 | fraction);
      inputs.push_back(kNegativeZero | e << 52 | fraction);
    }
  }
  u64 state = 0x9E3779B97F4A7C15;
  for (int i = 0; i < 2000; ++i)
  {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    inputs.push_back(state);
    // Mostly exponents of ordinary magnitude, where the tables are used.
    inputs.push_back((state & 0x800FFFFFFFFFFFFF) | (u64{0x380 + (state >> 52) % 0x100} << 52));
  }
  return inputs;
}

// The FPSCR bits an estimate routine raises for b (from FPSCR 0).
u32 ExpectedFresFpscr(u64 b)
{
  return b == kPositiveZero ? GUEST_FPSCR_FX | GUEST_FPSCR_ZX : 0;
}

u32 ExpectedFrsqrteFpscr(u64 b)
{
  const bool nan = (b & 0x7FF0000000000000) == 0x7FF0000000000000 && (b << 12) != 0;
  if ((b << 1) == 0)
    return GUEST_FPSCR_FX | GUEST_FPSCR_ZX;
  if (!nan && (b & kNegativeZero) != 0)
    return GUEST_FPSCR_FX | GUEST_FPSCR_VXSQRT;
  return 0;
}

TEST_F(Jit64AsmCommonTest, EstimatesGiveTheInterpretersValues)
{
  struct Case
  {
    const char* name;
    const u8* routine;
    double (*reference)(double);
    u32 (*fpscr)(u64);
  };
  const Case cases[] = {
      {"fres", Routines().fres, &guest_fp_reciprocal_estimate, &ExpectedFresFpscr},
      {"frsqrte", Routines().frsqrte, &guest_fp_reciprocal_sqrt_estimate, &ExpectedFrsqrteFpscr},
  };
  for (const Case& c : cases)
  {
    for (u64 b : EstimateInputs())
    {
      m_ppc.fpscr = 0;
      const RoutineResult result = Call(c.routine, b);
      const u64 expected = std::bit_cast<u64>(c.reference(std::bit_cast<double>(b)));
      ASSERT_EQ(result.xmm0, expected) << fmt::format("{} of {:#018x}", c.name, b);
      ASSERT_EQ(m_ppc.fpscr, c.fpscr(b)) << fmt::format("{} of {:#018x}", c.name, b);
    }
  }
}

// A raised exception bit is not raised again: FX, cleared by the guest, stays clear.
TEST_F(Jit64AsmCommonTest, EstimatesRaiseOnlyBitsThatAreClear)
{
  struct Case
  {
    const u8* routine;
    u64 input;
    u32 raised;
    u64 result;
  };
  const Case cases[] = {
      {Routines().fres, kPositiveZero, GUEST_FPSCR_ZX, kPositiveInfinity},
      {Routines().frsqrte, kNegativeZero, GUEST_FPSCR_ZX, kNegativeInfinity},
      {Routines().frsqrte, 0xBFF0000000000000, GUEST_FPSCR_VXSQRT, 0x7FF8000000000000},
      {Routines().frsqrte, kNegativeInfinity, GUEST_FPSCR_VXSQRT, 0x7FF8000000000000},
  };
  for (const Case& c : cases)
  {
    m_ppc.fpscr = c.raised;
    EXPECT_EQ(Call(c.routine, c.input).xmm0, c.result);
    EXPECT_EQ(m_ppc.fpscr, c.raised) << fmt::format("{:#018x}", c.input);
  }
  // -0.0 takes fres's general path and leaves FPSCR alone.
  m_ppc.fpscr = 0;
  EXPECT_EQ(Call(Routines().fres, kNegativeZero).xmm0, kNegativeInfinity);
  EXPECT_EQ(m_ppc.fpscr, 0u);
}

TEST_F(Jit64AsmCommonTest, ConvertDoubleToSingleTruncatesAsStoresDo)
{
  std::vector<u64> inputs = EstimateInputs();
  // Every exponent of the single denormal range and one on each side.
  for (u64 e = 872; e <= 898; ++e)
  {
    for (u64 fraction : {0x0ull, 0x1ull, 0x123456789ABCDull, 0xFFFFFFFFFFFFFull})
    {
      inputs.push_back(e << 52 | fraction);
      inputs.push_back(kNegativeZero | e << 52 | fraction);
    }
  }
  // The bit selection with PEXT (when the host has a fast one) and with SSE masks.
  const bool host_pext = cpu_info.bFastBMI2;
  for (bool pext : {false, host_pext})
  {
    cpu_info.bFastBMI2 = pext;
    m_jit->ClearCache();
    for (u64 b : inputs)
    {
      const RoutineResult result = Call(Routines().cdts, b);
      ASSERT_EQ(static_cast<u32>(result.rax), guest_fp_double_to_single_bits(b))
          << fmt::format("{:#018x} pext {}", b, pext);
    }
  }
  cpu_info.bFastBMI2 = host_pext;
  m_jit->ClearCache();
  // 2^-149 and 2^-127: the smallest and the largest exponent of the denormal path.
  EXPECT_EQ(static_cast<u32>(Call(Routines().cdts, 874ull << 52).rax), 0x00000001u);
  EXPECT_EQ(static_cast<u32>(Call(Routines().cdts, 896ull << 52).rax), 0x00400000u);
  // A signalling NaN stays signalling.
  EXPECT_EQ(static_cast<u32>(Call(Routines().cdts, 0x7FF4000000000000).rax), 0x7FA00000u);
}

TEST_F(Jit64AsmCommonTest, CrToWordPacksEveryField)
{
  const u64 kFieldWords[] = {
      0,                  // EQ only
      0xC000000100000001, // LT: bit 62 set, negative, low word non-zero
      0x0000000100000000, // GT and EQ
      0x0800000000000001, // GT and SO
      0x8800000100000001, // SO, negative
      0x4000000000000000, // LT, GT and EQ
      0x8000000000000001, // nothing
      0xFFFFFFFFFFFFFFFF, // LT and SO
  };
  for (int rotation = 0; rotation < 8; ++rotation)
  {
    u32 expected = 0;
    for (u32 field = 0; field < 8; ++field)
    {
      m_ppc.cr_fields.fields[field] = kFieldWords[(field + rotation) % 8];
      expected |= m_ppc.cr_fields.GetField(field) << (28 - 4 * field);
    }
    EXPECT_EQ(static_cast<u32>(Call(Routines().mfcr, 0).rax), expected);
    EXPECT_EQ(static_cast<u32>(Call(Routines().mfcr, 0).rax), m_ppc.cr_fields.Get());
  }
  for (u8 value = 0; value < 16; ++value)
  {
    m_ppc.cr_fields.fields.fill(PowerPC::ConditionRegister::PPCToInternal(value));
    EXPECT_EQ(static_cast<u32>(Call(Routines().mfcr, 0).rax), 0x11111111u * value);
  }
}

// The routines are registered under their names and rebuilt at their addresses by a clear.
TEST_F(Jit64AsmCommonTest, RoutinesSurviveACacheClearAtTheirAddresses)
{
  const Jit64RoutineTable before = Routines();
  m_jit->ClearCache();
  EXPECT_EQ(Routines().fres, before.fres);
  EXPECT_EQ(Routines().frsqrte, before.frsqrte);
  EXPECT_EQ(Routines().mfcr, before.mfcr);
  EXPECT_EQ(Routines().cdts, before.cdts);
  for (const u8* routine : {before.frsqrte, before.fres, before.mfcr, before.cdts})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(routine) % 4, 0u);
  EXPECT_EQ(Call(Routines().fres, 0x3FF0000000000000).xmm0,
            std::bit_cast<u64>(guest_fp_reciprocal_estimate(1.0)));
}

// (offset, mnemonic) of each instruction, as capstone and as objdump see the routines' bytes.
using Listing = std::vector<std::pair<u64, std::string>>;

Listing CapstoneListing(const u8* begin, const u8* end)
{
  std::ostringstream out;
  HostCodeDumperX86().Dump(begin, end, out);
  Listing listing;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);)
  {
    const size_t tab = line.find('\t');
    const u64 address = std::stoull(line.substr(0, tab), nullptr, 16);
    const std::string text = line.substr(tab + 1);
    listing.emplace_back(address - reinterpret_cast<u64>(begin), text.substr(0, text.find(' ')));
  }
  return listing;
}

Listing ObjdumpListing(const u8* begin, const u8* end)
{
  TempFolder folder;
  const std::string path = folder / "routines.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(begin), static_cast<std::streamsize>(end - begin));
  Listing listing;
  for (const std::string& line : TestPeer::RunLines(
           fmt::format("objdump -D -b binary -mi386:x86-64 -M intel --insn-width=15 {}", path)))
  {
    unsigned long long offset = 0;
    char mnemonic[32] = {};
    // "  1c:\t48 89 c8             \tmov    rax,rcx"
    const size_t text = line.rfind('\t');
    if (text == std::string::npos || std::sscanf(line.c_str(), " %llx:", &offset) != 1 ||
        std::sscanf(line.c_str() + text + 1, "%31s", mnemonic) != 1)
    {
      continue;
    }
    listing.emplace_back(offset, mnemonic);
  }
  return listing;
}

TEST_F(Jit64AsmCommonTest, ObjdumpAgreesWithCapstoneOnTheRoutines)
{
  // The routines follow each other in this order, then the four quantised tables, each its
  // eight pointers (data) before its routines; the last ends at the code pointer.
  const auto table_start = [](const u8* const* table)
  { return reinterpret_cast<const u8*>(table); };
  const std::array<const u8*, 5> ends = {
      table_start(Routines().quantized_load_paired), table_start(Routines().quantized_load_single),
      table_start(Routines().quantized_store_paired),
      table_start(Routines().quantized_store_single), m_jit->GetRoutineManager().GetCodePtr()};
  ASSERT_LT(Routines().fres, Routines().mfcr);
  ASSERT_LT(Routines().mfcr, Routines().cdts);
  ASSERT_LT(Routines().cdts, ends[0]);
  for (size_t range = 0; range < ends.size(); ++range)
  {
    SCOPED_TRACE(testing::Message() << "range " << range);
    const u8* begin = range == 0 ? Routines().frsqrte : ends[range - 1] + 8 * sizeof(void*);
    ASSERT_LT(begin, ends[range]);
    const Listing capstone = CapstoneListing(begin, ends[range]);
    const Listing objdump = ObjdumpListing(begin, ends[range]);
    ASSERT_GT(capstone.size(), range == 0 ? 100u : 8u);
    for (size_t i = 0; i < std::min(capstone.size(), objdump.size()); ++i)
      ASSERT_EQ(objdump[i], capstone[i]) << "instruction " << i;
    EXPECT_EQ(objdump.size(), capstone.size());
    for (const auto& [offset, mnemonic] : capstone)
      EXPECT_NE(mnemonic, "(bad)") << offset;
  }
}
} // namespace
