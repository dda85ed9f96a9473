// The JIT's condition-register, branch and system-register compilers against the interpreter:
// random streams of branches mixed with integer and CR instructions, every branch form, the CR
// logic over every bit pair and the field values a compare leaves, mtcrf masks, and a guest
// program whose system calls go through its own handler and return with rfi.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PPCCache.h"
#include "Core/PowerPC/SystemRegisters.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "PPCDecode/PPCTables.h"
#include "TestSupport/PowerPC/Jit64Fixture.h"

namespace
{
using namespace Asm;

constexpr u32 kSPRG0 = 272;

struct GuestState
{
  std::array<u32, 32> gpr{};
  // Raw field values when loaded, the fields' 4-bit values when captured.
  std::array<u64, 8> cr{0x8000000100000001, 0x8000000100000001, 0x8000000100000001,
                        0x8000000100000001, 0x8000000100000001, 0x8000000100000001,
                        0x8000000100000001, 0x8000000100000001};
  u32 xer = 0;
  u32 lr = 0;
  u32 ctr = 0;
  u32 sprg0 = 0;
  u32 msr = 0;
  u32 srr0 = 0;
  u32 srr1 = 0;
  u32 pc = 0;
  u32 pending_exceptions = 0; // raised once the MSR is in place
  u32 fpscr = 0;
  std::array<std::pair<u64, u64>, 8> fpr{}; // f0-f7, captured only
};

// Field values as compares, record forms and the conversion leave them: the table's, and raw
// sign-extended results (zero, positive, negative, negative with bit 59 clear).
constexpr u64 kFieldValues[] = {
    0x8000000100000001, 0x8800000100000001, 0x8000000100000000, 0x4800000100000000,
    0x0000000100000001, 0xC000000100000001, 0x0800000100000000, 0xC800000100000000,
    0x0000000000000000, 0x0000000000000005, 0xFFFFFFFF80000000, 0xF7FFFFFFFFFFFFFB,
    0x8000000000000000, 0x0000000100000000, 0x0800000000000000, 0x0000000080000000,
};

class Jit64BranchTest : public Jit64Fixture
{
protected:
  void TearDown() override
  {
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, false);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, false);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_BRANCH_OFF, false);
    Jit64Fixture::TearDown();
  }

  void Load(const GuestState& state)
  {
    for (u32 i = 0; i < 32; ++i)
      m_ppc.gpr[i] = state.gpr[i];
    for (u32 i = 0; i < 8; ++i)
      m_ppc.cr_fields[i] = state.cr[i];
    m_ppc.SetXER(state.xer);
    m_ppc.spr[SPR_LR] = state.lr;
    m_ppc.spr[SPR_CTR] = state.ctr;
    m_ppc.spr[kSPRG0] = state.sprg0;
    m_ppc.spr[SPR_SRR0] = state.srr0;
    m_ppc.spr[SPR_SRR1] = state.srr1;
    ResetMSR();
    if (state.msr != 0)
    {
      m_ppc.msr = state.msr;
      m_power_pc.MSRUpdated();
    }
    m_ppc.pending_exceptions = state.pending_exceptions;
    m_ppc.fpscr = state.fpscr;
    for (u32 i = 0; i < 32; ++i)
      m_ppc.ps[i] = {0x4000000000000000 | (0x9E3779B9u * (i + 1)), 0x3FF0000000000000 + i};
    m_ppc.pc = kCodeAddress;
    m_ppc.npc = kCodeAddress + 4;
  }

  GuestState Capture() const
  {
    GuestState state;
    for (u32 i = 0; i < 32; ++i)
      state.gpr[i] = m_ppc.gpr[i];
    for (u32 i = 0; i < 8; ++i)
      state.cr[i] = m_ppc.cr_fields.GetField(i);
    state.xer = m_ppc.GetXER();
    state.lr = m_ppc.spr[SPR_LR];
    state.ctr = m_ppc.spr[SPR_CTR];
    state.sprg0 = m_ppc.spr[kSPRG0];
    state.msr = m_ppc.msr;
    state.srr0 = m_ppc.spr[SPR_SRR0];
    state.srr1 = m_ppc.spr[SPR_SRR1];
    state.pc = m_ppc.pc;
    state.pending_exceptions = m_ppc.pending_exceptions;
    state.fpscr = m_ppc.fpscr;
    for (u32 i = 0; i < 8; ++i)
      state.fpr[i] = m_ppc.ps[i];
    return state;
  }

  bool AtHalt() { return ReadWord(m_ppc.pc) == kHalt; }

  GuestState RunInterpreter(const std::vector<u32>& words, const GuestState& start)
  {
    WriteProgram(words);
    Load(start);
    for (u32 i = 0; i < 100000 && !AtHalt(); ++i)
      Step(1);
    EXPECT_TRUE(AtHalt()) << "interpreter stopped at " << std::hex << m_ppc.pc;
    return Capture();
  }

  // One block per step, until the guest reaches its halt; exception vectors are run through.
  GuestState RunJit(const std::vector<u32>& words, const GuestState& start)
  {
    WriteProgram(words);
    Load(start);
    for (u32 i = 0; i < 100000 && !AtHalt(); ++i)
      m_power_pc.SingleStep();
    EXPECT_TRUE(AtHalt()) << "JIT stopped at " << std::hex << m_ppc.pc;
    return Capture();
  }

  static void ExpectSame(const GuestState& jit, const GuestState& reference)
  {
    for (u32 i = 0; i < 32; ++i)
      EXPECT_EQ(jit.gpr[i], reference.gpr[i]) << "r" << i;
    for (u32 i = 0; i < 8; ++i)
      EXPECT_EQ(jit.cr[i], reference.cr[i]) << "CR field " << i;
    EXPECT_EQ(jit.xer, reference.xer) << "XER";
    EXPECT_EQ(jit.lr, reference.lr) << "LR";
    EXPECT_EQ(jit.ctr, reference.ctr) << "CTR";
    EXPECT_EQ(jit.sprg0, reference.sprg0) << "SPRG0";
    EXPECT_EQ(jit.msr, reference.msr) << "MSR";
    EXPECT_EQ(jit.srr0, reference.srr0) << "SRR0";
    EXPECT_EQ(jit.srr1, reference.srr1) << "SRR1";
    EXPECT_EQ(jit.pc, reference.pc) << "PC";
    EXPECT_EQ(jit.fpscr, reference.fpscr) << "FPSCR";
    for (u32 i = 0; i < 8; ++i)
    {
      EXPECT_EQ(jit.fpr[i].first, reference.fpr[i].first) << "f" << i << " ps0";
      EXPECT_EQ(jit.fpr[i].second, reference.fpr[i].second) << "f" << i << " ps1";
    }
    EXPECT_EQ(jit.pending_exceptions, reference.pending_exceptions) << "pending exceptions";
  }

  void CompareWithInterpreter(const std::vector<u32>& words, const GuestState& start)
  {
    const GuestState expected = RunInterpreter(words, start);
    ExpectSame(RunJit(words, start), expected);
  }

  void ExpectNoAlerts() { EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front(); }
};

u32 Address(u32 index)
{
  return 0x80003100 + index * 4;
}

u32 CRLogic(u32 xo, u32 d, u32 a, u32 b)
{
  return X(19, d, a, b, xo);
}
constexpr u32 kCRLogic[] = {33, 129, 193, 225, 257, 289, 417, 449};

u32 Mcrf(u32 d, u32 s)
{
  return (19u << 26) | (d << 23) | (s << 18);
}
u32 Mtcrf(u32 crm, u32 s)
{
  return (31u << 26) | (s << 21) | (crm << 12) | (144u << 1);
}
u32 Mcrxr(u32 d)
{
  return (31u << 26) | (d << 23) | (512u << 1);
}
u32 Mfcr(u32 d)
{
  return X(31, d, 0, 0, 19);
}
u32 Lis(u32 d, u32 value)
{
  return D(15, d, 0, value >> 16);
}
u32 Ori(u32 a, u32 s, u32 value)
{
  return D(24, s, a, value & 0xFFFF);
}

// A random program of gadgets whose branches all go forward, so that every path reaches the
// halt after the last word. r31 is the gadgets' own register; the others come from r0-r7.
std::vector<u32> RandomProgram(std::mt19937& rng, u32 gadgets)
{
  auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
  // A compare or record form that writes `field`, for a branch on it right after (the pair the
  // JIT compiles as one compare-and-jump).
  auto compare_into = [&pick](u32 field)
  {
    const u32 a = pick(8);
    const u32 b = pick(8);
    if (field == 0 && pick(2) == 0)
      return XO(pick(8), a, b, 266, pick(2), 1);      // add. / addo.
    return X(31, field << 2, a, b, pick(2) ? 0 : 32); // cmpw, cmplw
  };
  constexpr u32 kMergeKinds = 0x4000;
  std::vector<std::vector<u32>> parts;
  for (u32 g = 0; g < gadgets; ++g)
  {
    const u32 d = pick(8);
    const u32 a = pick(8);
    const u32 b = pick(8);
    switch (pick(14))
    {
    case 0:
      parts.push_back({CRLogic(kCRLogic[pick(8)], pick(32), pick(32), pick(32))});
      break;
    case 1:
      parts.push_back({Mcrf(pick(8), pick(8))});
      break;
    case 2:
      parts.push_back({Mtcrf(pick(256), a)});
      break;
    case 3:
      parts.push_back({pick(2) ? Mfcr(d) : Mcrxr(pick(8))});
      break;
    case 4:
      parts.push_back({X(31, pick(8) << 2, a, b, pick(2) ? 0 : 32)}); // cmpw, cmplw
      break;
    case 5:
      parts.push_back({XO(d, a, b, 266, pick(2), 1)}); // add. / addo.
      break;
    case 6:
      parts.push_back({D(13, d, a, rng())}); // addic.
      break;
    case 7:
    {
      constexpr u32 kSPRs[] = {SPR_XER, SPR_LR, SPR_CTR, kSPRG0};
      const u32 spr = kSPRs[pick(4)];
      parts.push_back({pick(2) ? MTSPR(spr, a) : MFSPR(d, spr)});
      break;
    }
    case 8:
      // A small count for the decrementing forms.
      parts.push_back({D(14, 31, 0, pick(4)), MTSPR(SPR_CTR, 31)});
      break;
    default:
    {
      // A branch: its target is filled in once the program is laid out (marker in the low
      // bits of the placeholder's displacement).
      const u32 kind = pick(5);
      // Half the conditional branches test one bit alone right after the compare that wrote
      // its field.
      constexpr u32 kConditionOnly[] = {12, 4, 13, 5};
      const bool merge = kind != 0 && pick(2) == 0;
      const u32 bo = merge ? kConditionOnly[pick(4)] : pick(32);
      const u32 bi = pick(32);
      const u32 lk = pick(2);
      if (merge && kind <= 2)
        parts.push_back({compare_into(bi >> 2)});
      if (kind == 0)
        parts.push_back({0xFFFF0000u | lk}); // b / bl
      else if (kind <= 2)
        parts.push_back({0xFFFE0000u | (bo << 6) | (bi << 1) | lk}); // bc
      else
        parts.push_back({0xFFFD0000u | (kind == 3 ? 0x8000u : 0) | (merge ? kMergeKinds : 0) |
                         (bo << 6) | (bi << 1) | lk});
      break;
    }
    }
  }

  // Final lengths: an indirect branch takes its set-up (lis, ori, mtlr/mtctr) with it.
  auto is_branch = [](const std::vector<u32>& part)
  {
    const u32 tag = part[0] >> 16;
    return part.size() == 1 && (tag == 0xFFFF || tag == 0xFFFE || tag == 0xFFFD);
  };
  std::vector<u32> starts;
  u32 length = 0;
  for (const auto& part : parts)
  {
    starts.push_back(length);
    const bool indirect = is_branch(part) && (part[0] >> 16) == 0xFFFD;
    length += indirect ? ((part[0] & kMergeKinds) != 0 ? 5 : 4) : static_cast<u32>(part.size());
  }
  starts.push_back(length); // the halt

  std::vector<u32> out;
  for (std::size_t p = 0; p < parts.size(); ++p)
  {
    if (!is_branch(parts[p]))
    {
      for (u32 x : parts[p])
        out.push_back(x);
      continue;
    }
    const u32 w = parts[p][0];
    const u32 tag = w >> 16;
    const u32 lk = w & 1;
    const u32 bo = (w >> 6) & 31;
    const u32 bi = (w >> 1) & 31;
    // A forward target: the start of a later gadget or the halt.
    const u32 target_index = starts[p + 1 + rng() % (parts.size() - p)];
    const u32 index = static_cast<u32>(out.size());
    if (tag == 0xFFFF)
    {
      out.push_back((18u << 26) | (((target_index - index) * 4) & 0x03FFFFFC) | lk);
    }
    else if (tag == 0xFFFE)
    {
      out.push_back(B(bo, bi, (target_index - index) * 4, 0, lk));
    }
    else
    {
      const bool to_lr = (w & 0x8000) != 0;
      const u32 target = Address(target_index) | static_cast<u32>(rng() % 4);
      out.push_back(Lis(31, target));
      out.push_back(Ori(31, 31, target));
      out.push_back(MTSPR(to_lr ? SPR_LR : SPR_CTR, 31));
      if ((w & kMergeKinds) != 0)
        out.push_back(compare_into(bi >> 2));
      out.push_back(XL(bo, bi, to_lr ? 16 : 528, lk));
    }
  }
  return out;
}

GuestState RandomStart(std::mt19937& rng)
{
  constexpr u32 kValues[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x20000000, 0x12345678};
  GuestState state;
  for (u32& reg : state.gpr)
    reg = rng() % 2 ? kValues[rng() % std::size(kValues)] : static_cast<u32>(rng());
  for (u64& field : state.cr)
    field = kFieldValues[rng() % std::size(kFieldValues)];
  state.xer = (static_cast<u32>(rng()) & 0xE000FF7F);
  state.ctr = rng() % 4;
  state.lr = static_cast<u32>(rng());
  state.sprg0 = static_cast<u32>(rng());
  return state;
}
} // namespace

// Random gadget programs from fixed seeds end with the interpreter's registers, CR, XER, LR,
// CTR and PC, with the register cache on and off.
TEST_F(Jit64BranchTest, RandomStreamsMatchTheInterpreter)
{
  ASSERT_EQ(Address(0), kCodeAddress);
  for (const bool cache_off : {false, true})
  {
    SCOPED_TRACE(cache_off ? "register cache off" : "register cache on");
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, cache_off);
    m_jit->ClearCache();
    for (u32 seed = 1; seed <= 200; ++seed)
    {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      std::mt19937 rng(seed);
      const std::vector<u32> words = RandomProgram(rng, 24);
      CompareWithInterpreter(words, RandomStart(rng));
      if (HasFailure())
        return;
    }
  }
  ExpectNoAlerts();
}

// bc, bclr and bcctr with every BO, each bit of a field in both states, CTR decrementing to
// zero or not, with and without the link: the not-taken path sets r3, the taken one r4.
TEST_F(Jit64BranchTest, EveryBranchFormMatchesTheInterpreter)
{
  enum class Kind
  {
    Bc,
    Bclr,
    Bcctr
  };
  for (const Kind kind : {Kind::Bc, Kind::Bclr, Kind::Bcctr})
  {
    for (u32 bo = 0; bo < 32; ++bo)
    {
      for (u32 bit = 0; bit < 4; ++bit)
      {
        // Every bit clear, every bit set, a raw negative compare result (LT, not SO).
        for (const u64 field : {kFieldValues[0], kFieldValues[3], kFieldValues[10]})
        {
          for (const u32 ctr : {1u, 2u})
          {
            for (const u32 lk : {0u, 1u})
            {
              SCOPED_TRACE(testing::Message()
                           << "kind " << static_cast<int>(kind) << " BO " << bo << " bit " << bit
                           << " field " << std::hex << field << " CTR " << ctr << " LK " << lk);
              const u32 bi = 4 + bit; // field 1
              u32 branch = 0;
              GuestState start;
              start.cr = {kFieldValues[0], field,           kFieldValues[0], kFieldValues[0],
                          kFieldValues[0], kFieldValues[0], kFieldValues[0], kFieldValues[0]};
              start.ctr = ctr;
              // The taken target, with low bits that the indirect forms clear.
              start.lr = Address(2) | 3;
              switch (kind)
              {
              case Kind::Bc:
                branch = B(bo, bi, 8, 0, lk);
                break;
              case Kind::Bclr:
                branch = XL(bo, bi, 16, lk);
                break;
              case Kind::Bcctr:
                // The CTR-decrement forms of bcctr are invalid.
                if ((bo & 4) == 0)
                  continue;
                branch = XL(bo, bi, 528, lk);
                start.ctr = Address(2) | 2;
                break;
              }
              CompareWithInterpreter({branch, D(14, 3, 0, 1), D(14, 4, 0, 1)}, start);
              if (HasFailure())
                return;
            }
          }
        }
      }
    }
  }
  ExpectNoAlerts();
}

// Each CR-logical instruction over every pair of source bits, the field values including raw
// compare results; mfcr after each keeps every intermediate CR.
TEST_F(Jit64BranchTest, CRLogicOnEveryBitPair)
{
  std::mt19937 rng(7);
  for (const u32 xo : kCRLogic)
  {
    for (u32 a = 0; a < 32; ++a)
    {
      SCOPED_TRACE(testing::Message() << "xo " << xo << " crbA " << a);
      std::vector<u32> words;
      for (u32 b = 0; b < 32; ++b)
      {
        words.push_back(CRLogic(xo, (b * 7 + a) % 32, a, b));
        words.push_back(Mfcr(b));
      }
      GuestState start;
      for (u64& field : start.cr)
        field = kFieldValues[rng() % std::size(kFieldValues)];
      CompareWithInterpreter(words, start);
      if (HasFailure())
        return;
    }
  }
  ExpectNoAlerts();
}

// mtcrf with every mask, the source in a register and known at compile time; mcrf between
// every pair of fields.
TEST_F(Jit64BranchTest, FieldMovesMatchTheInterpreter)
{
  std::mt19937 rng(11);
  for (u32 crm = 0; crm < 256; ++crm)
  {
    SCOPED_TRACE(testing::Message() << "CRM " << crm);
    const u32 value = static_cast<u32>(rng());
    GuestState start;
    start.gpr[5] = value;
    for (u64& field : start.cr)
      field = kFieldValues[rng() % std::size(kFieldValues)];
    CompareWithInterpreter({Mtcrf(crm, 5), Mfcr(3)}, start);
    CompareWithInterpreter({Lis(6, value), Ori(6, 6, value), Mtcrf(crm, 6), Mfcr(3)}, start);
    if (HasFailure())
      return;
  }
  for (u32 d = 0; d < 8; ++d)
  {
    for (u32 s = 0; s < 8; ++s)
    {
      GuestState start;
      for (u64& field : start.cr)
        field = kFieldValues[rng() % std::size(kFieldValues)];
      CompareWithInterpreter({Mcrf(d, s), Mfcr(3)}, start);
    }
  }
  ExpectNoAlerts();
}

// Fixed cases with their values.
TEST_F(Jit64BranchTest, EdgeCasesGiveTheirValues)
{
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    GuestState start;
    u32 r3; // expected
    u32 cr; // expected packed CR
  };
  GuestState so_clear;
  so_clear.gpr[4] = 0x7FFFFFFF;
  so_clear.gpr[5] = 1;
  GuestState fields;
  fields.cr[0] = 5;
  fields.cr[1] = 0;
  GuestState xer;
  xer.xer = 0xA0000000; // SO, CA
  GuestState ctr_one;
  ctr_one.ctr = 1;
  const Case kCases[] = {
      // An overflowing addo. sets SO; the SO branch is taken.
      {"addo. then bso",
       {XO(6, 4, 5, 266, 1, 1), B(12, 3, 8, 0, 0), D(14, 3, 0, 1)},
       so_clear,
       0,
       0x90000000},
      // add. of a negative value with SO clear: LT only.
      {"add. negative then mfcr",
       {XO(6, 4, 5, 266, 0, 1), Mfcr(3)},
       so_clear,
       0x80000000,
       0x80000000},
      // creqv 2,2,2 on the raw positive 5 sets EQ and keeps GT; crxor 6,6,6 on a zero field
      // clears EQ and leaves GT clear.
      {"creqv EQ on 5, crxor EQ on 0",
       {CRLogic(289, 2, 2, 2), CRLogic(193, 6, 6, 6), Mfcr(3)},
       fields,
       0x60000000,
       0x60000000},
      {"mcrxr SO and CA", {Mcrxr(2), Mfcr(3)}, xer, 0x00A00000, 0x00A00000},
      {"mtcrf 0xFF known",
       {Lis(6, 0x20000000), Mtcrf(0xFF, 6), Mfcr(3)},
       {},
       0x20000000,
       0x20000000},
      // bdnz with CTR 1 falls through (r3 = 1) and leaves CTR 0.
      {"bdnz CTR 1", {B(16, 0, 8, 0, 0), D(14, 3, 0, 1)}, ctr_one, 1, 0},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    const GuestState& start = c.start;
    const GuestState result = RunJit(c.words, start);
    EXPECT_EQ(result.gpr[3], c.r3);
    u32 cr = 0;
    for (u32 i = 0; i < 8; ++i)
      cr |= static_cast<u32>(result.cr[i]) << (28 - 4 * i);
    EXPECT_EQ(cr, c.cr);
    ExpectSame(result, RunInterpreter(c.words, start));
  }
  EXPECT_EQ(RunJit({B(16, 0, 8, 0, 0), D(14, 3, 0, 1)}, ctr_one).ctr, 0u);
  ExpectNoAlerts();
}

// Moves to and from XER, MSR and the plain SPRs; supervisor moves in user mode raise the
// program exception as the interpreter does.
TEST_F(Jit64BranchTest, SystemRegisterMoves)
{
  GuestState start;
  start.xer = 0xE0000012;
  start.gpr[5] = 0xFFFFFFFF;
  start.gpr[6] = 0x12345678;
  const GuestState moved =
      RunJit({MFSPR(3, SPR_XER), MTSPR(SPR_XER, 5), MFSPR(4, SPR_XER), MTSPR(kSPRG0, 6),
              MFSPR(7, kSPRG0), MTSPR(SPR_SRR0, 6), X(31, 8, 0, 0, 83)},
             start);
  EXPECT_EQ(moved.gpr[3], 0xE0000012u);
  EXPECT_EQ(moved.gpr[4], 0xE000FF7Fu);
  EXPECT_EQ(moved.gpr[7], 0x12345678u);
  EXPECT_EQ(moved.srr0, 0x12345678u);
  EXPECT_EQ(moved.gpr[8], moved.msr);

  struct Case
  {
    const char* name;
    u32 word;
  };
  const Case kSupervisor[] = {
      {"mfmsr", X(31, 3, 0, 0, 83)},      {"mtmsr", X(31, 5, 0, 0, 146)},
      {"mfspr SRR0", MFSPR(3, SPR_SRR0)}, {"mtspr SPRG0", MTSPR(kSPRG0, 5)},
      {"rfi", XL(0, 0, 50, 0)},           {"mfspr LR (user)", MFSPR(3, SPR_LR)},
  };
  for (const Case& c : kSupervisor)
  {
    SCOPED_TRACE(c.name);
    GuestState user;
    user.msr = MSR::FP | MSR::IR | MSR::DR | MSR::RI | MSR::PR;
    user.gpr[5] = 0x1234;
    user.lr = 0x5678;
    // The program exception leaves for its vector, where the run ends. The reference is the
    // interpreter's instruction as the JIT falls back to it, which delivers the exception at
    // the instruction.
    WriteWord(0x80000700, kHalt);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, true);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_BRANCH_OFF, true);
    m_jit->ClearCache();
    const GuestState expected = RunJit({c.word}, user);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, false);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_BRANCH_OFF, false);
    m_jit->ClearCache();
    ExpectSame(RunJit({c.word}, user), expected);
  }
  ExpectNoAlerts();
}

// rfi takes SRR1's bits under its mask (POW cleared) and goes to SRR0; mtmsr takes a pending
// interrupt it enables at once, and one that clears DR switches the memory base and the feature
// flags before the block ends.
TEST_F(Jit64BranchTest, MSRChangesTakeEffect)
{
  const u32 boot = MSR::FP | MSR::IR | MSR::DR | MSR::RI;
  GuestState start;
  start.srr0 = Address(2);
  start.srr1 = boot | MSR::POW | MSR::EE | MSR::ILE;
  const GuestState returned = RunJit({XL(0, 0, 50, 0), D(14, 3, 0, 1), D(14, 4, 0, 1)}, start);
  EXPECT_EQ(returned.gpr[3], 0u);
  EXPECT_EQ(returned.gpr[4], 1u);
  // ILE is kept from the old MSR, EE comes from SRR1.
  EXPECT_EQ(returned.msr, boot | MSR::EE);
  ExpectSame(returned, RunInterpreter({XL(0, 0, 50, 0), D(14, 3, 0, 1), D(14, 4, 0, 1)}, start));

  // Setting EE with a decrementer exception pending takes it at the next instruction.
  WriteWord(0x80000900, kHalt);
  GuestState pending;
  pending.gpr[5] = boot | MSR::EE;
  pending.pending_exceptions = PowerPC::ExceptionBit::Decrementer;
  const GuestState interrupted = RunJit({X(31, 5, 0, 0, 146), D(14, 3, 0, 1)}, pending);
  EXPECT_EQ(interrupted.pc, 0x900u);
  EXPECT_EQ(interrupted.srr0, Address(1));
  EXPECT_EQ(interrupted.gpr[3], 0u);
  ExpectSame(interrupted, RunInterpreter({X(31, 5, 0, 0, 146), D(14, 3, 0, 1)}, pending));

  GuestState real;
  real.gpr[5] = boot & ~MSR::DR;
  RunJit({X(31, 5, 0, 0, 146)}, real);
  EXPECT_EQ(m_ppc.msr, boot & ~MSR::DR);
  EXPECT_EQ(m_ppc.feature_flags & 1, 0u);
  EXPECT_EQ(m_ppc.mem_ptr, m_jit->m_fastmem_arena_available
                               ? m_memory.GetPhysicalBase()
                               : m_memory.GetPhysicalPageMappingsBase());
  ExpectNoAlerts();
}

// mftb reads the time base through the scheduler's rule: from the same scheduler state the
// compiled mftb reads what the interpreter's instruction reads inside a JIT block.
TEST_F(Jit64BranchTest, TimeBaseComesFromTheScheduler)
{
  const std::vector<u32> words = {X(31, 3, 12, 8, 371), X(31, 4, 13, 8, 371)};
  const s32 downcount = m_ppc.cycles_left;
  Config::SetCurrent(Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, true);
  m_jit->ClearCache();
  const GuestState expected = RunJit(words, {});
  Config::SetCurrent(Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, false);
  m_jit->ClearCache();
  m_ppc.cycles_left = downcount;
  const GuestState result = RunJit(words, {});
  EXPECT_NE(result.gpr[3], 0u);
  EXPECT_EQ(result.gpr[3], expected.gpr[3]);
  EXPECT_EQ(result.gpr[4], expected.gpr[4]);
  ExpectNoAlerts();
}

// mftbl followed by mftbu into another register reads the time base once, the second half
// from what that read stored; into the same register, or with anything between, each reads
// for itself. A register known before the pair holds the read half afterwards.
TEST_F(Jit64BranchTest, TimeBasePairReadsOnce)
{
  const u32 mftbl3 = X(31, 3, 12, 8, 371);
  const u32 mftbu4 = X(31, 4, 13, 8, 371);
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    std::size_t calls;
  };
  const Case kCases[] = {
      {"pair", {D(14, 4, 0, 5), mftbl3, mftbu4, D(14, 5, 4, 0)}, 1},
      {"upper first", {X(31, 4, 13, 8, 371), X(31, 3, 12, 8, 371), D(14, 5, 3, 0)}, 1},
      {"same register", {mftbl3, X(31, 3, 13, 8, 371)}, 2},
      {"apart", {mftbl3, D(14, 6, 0, 1), mftbu4}, 2},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    WriteProgram(c.words);
    m_jit->ClearCache();
    const std::string text = CompiledCode();
    std::size_t calls = 0;
    for (std::size_t at = text.find("\tcall "); at != std::string::npos;
         at = text.find("\tcall ", at + 1))
      ++calls;
    EXPECT_EQ(calls, c.calls) << text;

    const s32 downcount = m_ppc.cycles_left;
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, true);
    m_jit->ClearCache();
    const GuestState expected = RunJit(c.words, {});
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, false);
    m_jit->ClearCache();
    m_ppc.cycles_left = downcount;
    ExpectSame(RunJit(c.words, {}), expected);
  }
  ExpectNoAlerts();
}

// mtspr HID0 stores the value; with the flash-invalidate bit it resets the instruction cache
// and leaves the bit clear, as the interpreter's write does.
TEST_F(Jit64BranchTest, HID0WriteInvalidatesOnlyWhenAsked)
{
  constexpr u32 kHID0 = 1008;
  // A set of the cache away from the program's lines.
  const u32 set = ((kCodeAddress >> 5) + 64) % PowerPC::CACHE_SETS;
  for (const u32 value : {0x0011C964u, 0x0011CC64u})
  {
    SCOPED_TRACE(testing::Message() << std::hex << value);
    const bool invalidate = (value & 0x800) != 0;
    GuestState start;
    start.gpr[5] = value;
    const std::vector<u32> words = {MTSPR(kHID0, 5), MFSPR(6, kHID0)};
    m_ppc.instruction_cache.valid[set] = 0xFF;
    const GuestState result = RunJit(words, start);
    EXPECT_EQ(result.gpr[6], value & ~0x800u);
    EXPECT_EQ(m_ppc.instruction_cache.valid[set], invalidate ? 0 : 0xFF);
    m_ppc.instruction_cache.valid[set] = 0xFF;
    ExpectSame(result, RunInterpreter(words, start));
    EXPECT_EQ(m_ppc.instruction_cache.valid[set], invalidate ? 0 : 0xFF);
  }
  ExpectNoAlerts();
}

// The FPSCR moves (mcrfs, mtfsb0, mtfsb1, mtfsfi, mtfsf) over random streams, with mffs reading the
// FPSCR back into registers whose ps1 it keeps, and an fmr (interpreted) that brings a register
// into the FPR cache's view; from random FPSCR values, with MSR enabling floating-point
// exceptions and without, the recorded exception must match too.
TEST_F(Jit64BranchTest, FPSCRMovesMatchTheInterpreter)
{
  auto x63 = [](u32 d, u32 a, u32 b, u32 xo)
  { return (63u << 26) | (d << 21) | (a << 16) | (b << 11) | (xo << 1); };
  for (const u32 fe : {0u, MSR::FE0 | MSR::FE1})
  {
    for (u32 seed = 1; seed <= 200; ++seed)
    {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " FE " << fe);
      std::mt19937 rng(seed);
      std::vector<u32> words;
      for (u32 i = 0; i < 16; ++i)
      {
        switch (rng() % 6)
        {
        case 5:
          // mtfsf FM, frB: the mask's fields from frB's low word.
          words.push_back((63u << 26) | ((rng() % 256) << 17) | ((rng() % 8) << 11) | (711u << 1));
          break;
        case 0:
          words.push_back(x63((rng() % 8) << 2, (rng() % 8) << 2, 0, 64)); // mcrfs
          break;
        case 1:
          words.push_back(x63(rng() % 32, 0, 0, 70)); // mtfsb0
          break;
        case 2:
          words.push_back(x63(rng() % 32, 0, 0, 38)); // mtfsb1
          break;
        case 3:
          words.push_back(x63((rng() % 8) << 2, 0, (rng() % 16) << 1, 134)); // mtfsfi
          break;
        default:
          words.push_back(x63(rng() % 8, 0, 0, 583)); // mffs
          words.push_back(Mfcr(rng() % 8));
          if (rng() % 2)
            words.push_back(x63(rng() % 8, 0, rng() % 8, 72)); // fmr
          break;
        }
      }
      GuestState start;
      start.fpscr = static_cast<u32>(rng()) & ~0x00000800u;
      start.msr = MSR::FP | MSR::IR | MSR::DR | MSR::RI | fe;
      CompareWithInterpreter(words, start);
      if (HasFailure())
        return;
    }
  }
  ExpectNoAlerts();
}

// A guest program with its own system-call handler: the calls, their SRR0 and SRR1, the
// handler's results and the stores made with data translation off equal the interpreter's.
TEST_F(Jit64BranchTest, SystemCallHandlerRunsAsInTheInterpreter)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/syscall_guest.dol", error);
  ASSERT_TRUE(image) << error;

  auto run = [&](bool jit)
  {
    for (u32 i = 0; i < 1024; ++i)
      WriteWord(0x80002000 + 4 * i, 0);
    std::string load_error;
    EXPECT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, load_error)) << load_error;
    ResetMSR();
    m_jit->ClearCache();
    for (u32 i = 0; i < 2'000'000 && !AtHalt(); ++i)
    {
      if (jit)
      {
        m_power_pc.SingleStep();
      }
      else
      {
        Step(1);
      }
    }
    EXPECT_TRUE(AtHalt()) << "stopped at " << std::hex << m_ppc.pc;
    std::vector<u32> words(1024);
    for (u32 i = 0; i < words.size(); ++i)
      words[i] = ReadWord(0x80002000 + 4 * i);
    return std::make_pair(words, Capture());
  };
  const auto [reference, reference_state] = run(false);
  const auto [words, state] = run(true);

  // Four calls, each saved with SRR0 after its sc and the supervisor MSR it had.
  ASSERT_EQ(reference[0], 4u);
  for (u32 call = 1; call <= 4; ++call)
  {
    SCOPED_TRACE(call);
    EXPECT_EQ(ReadWord(reference[call * 4] - 4), 0x44000002u); // sc
    EXPECT_EQ(reference[call * 4 + 2], call * 7);
  }
  EXPECT_EQ(reference[0x100 / 4], 0u + 15 + 29 + 43 + 57); // handler results: 2 * r3 + 1
  // With data translation off the store went to physical 0x2110 and the load read it back.
  EXPECT_NE(reference[0x46], 0u);
  EXPECT_EQ(reference[0x44], reference[0x46]);
  EXPECT_EQ(reference[0x45], reference[0x46]);
  for (u32 i = 0; i < words.size(); ++i)
    EXPECT_EQ(words[i], reference[i]) << "result word " << i;
  ExpectSame(state, reference_state);
  ExpectNoAlerts();
}

namespace
{
// Loops within one block at kCodeAddress, with r4 counting from 300 (CTR from 200).
constexpr u32 kAddR3R4 = XO(3, 3, 4, 266, 0, 0); // add r3, r3, r4
constexpr u32 kDecR4 = D(14, 4, 4, 0xFFFF);      // addi r4, r4, -1
constexpr u32 kCmpR4 = D(11, 0, 4, 0);           // cmpwi r4, 0
u32 BackBy(u32 bo, u32 bi, u32 words)            // bc bo, bi, to the word that many words before it
{
  return B(bo, bi, static_cast<u32>(-static_cast<s32>(words * 4)), 0, 0);
}
u32 BackTo(u32 bo, u32 bi, u32 index) // bc bo, bi, to the start from index
{
  return BackBy(bo, bi, index);
}

struct LoopCase
{
  const char* name;
  std::vector<u32> words;
};

std::vector<u32> InnerLoopAmongManyRegisters()
{
  std::vector<u32> words = {D(14, 22, 0, 4), XO(20, 20, 21, 266, 0, 0), D(14, 22, 22, 0xFFFF),
                            D(11, 0, 22, 0), BackTo(4, 2, 3)};
  for (u32 pass = 0; pass < 2; ++pass)
  {
    for (u32 r = 5; r <= 11; ++r)
      words.push_back(D(14, r, r, 1));
  }
  words.push_back(kDecR4);
  words.push_back(kCmpR4);
  words.push_back(BackTo(4, 2, static_cast<u32>(words.size())));
  return words;
}

std::vector<LoopCase> LoopCases()
{
  return {
      {"compare and bne", {kAddR3R4, kDecR4, D(24, 6, 6, 7), kCmpR4, BackTo(4, 2, 4)}},
      {"bdnz", {kAddR3R4, D(14, 4, 4, 3), X(31, 4, 6, 3, 316), BackTo(16, 0, 3)}},
      // The head behind the block's start: r7 and r3 are set before it, r7 to a constant.
      {"head inside the block",
       {D(14, 7, 0, 5), D(14, 3, 3, 1), kAddR3R4, XO(7, 7, 4, 266, 0, 0), kDecR4, kCmpR4,
        BackTo(4, 2, 4)}},
      // twi eq, r4, 50: the program exception in the 251st pass, before that pass writes r3.
      {"trap", {D(3, 4, 4, 50), kAddR3R4, kDecR4, kCmpR4, BackTo(4, 2, 4)}},
      // Four passes of the inner loop (r5) in each pass of the outer one (r4): two heads.
      {"nested",
       {D(14, 5, 0, 4), kAddR3R4, D(14, 5, 5, 0xFFFF), D(11, 0, 5, 0), BackTo(4, 2, 3), kDecR4,
        kCmpR4, BackTo(4, 2, 7)}},
      // A bl behind the loop, followed into its callee (which skips a word), runs once.
      {"call after the loop",
       {kAddR3R4, kDecR4, kCmpR4, BackTo(4, 2, 3), (18u << 26) | 8u | 1u, D(14, 7, 7, 1),
        D(14, 8, 8, 1)}},
      // The nested loops again (the outer one while r4 > 0), then a call and a bne back to the
      // outer head, which goes round three times: the passes with the call keep no registers.
      {"nested loops before a call",
       {D(14, 5, 0, 4), kAddR3R4, D(14, 5, 5, 0xFFFF), D(11, 0, 5, 0), BackTo(4, 2, 3), kDecR4,
        kCmpR4, BackTo(12, 1, 7), (18u << 26) | 8u | 1u, D(14, 7, 7, 1), D(14, 8, 8, 1),
        D(11, 0, 8, 3), BackTo(4, 2, 12)}},
      // The head is a compare that moves behind the addi after it: the passes must still run
      // that addi. The bne back sees CR0 from before the decrement.
      {"head moved by a merge", {kAddR3R4, kCmpR4, D(14, 6, 6, 7), kDecR4, BackBy(4, 2, 3)}},
      // A bdnz loop whose 101st pass traps (twi eq, r4, 199): the exception sees that pass's CTR.
      {"bdnz with a trap", {kAddR3R4, kDecR4, D(3, 4, 4, 199), BackTo(16, 0, 3)}},
      // Nine GPRs, the loop's only ones: all nine kept, and the downcount in the tenth host
      // register.
      {"nine registers",
       {kAddR3R4, XO(5, 5, 6, 266, 0, 0), XO(7, 7, 8, 266, 0, 0), XO(9, 9, 10, 266, 0, 0),
        XO(11, 11, 3, 266, 0, 0), kDecR4, kCmpR4, BackTo(4, 2, 7)}},
      // r5 is dead at the head inside the block (written there before it is read).
      {"register dead at the head",
       {D(14, 5, 3, 9), D(14, 5, 4, 1), XO(3, 3, 5, 266, 0, 0), kDecR4, kCmpR4, BackBy(4, 2, 4)}},
      // CR0 is compared again at the head and after the loop: only the bne reads the loop's
      // compare. The cmpwi r3 after the loop is the last write.
      {"compare written again on both ways on",
       {kAddR3R4, kDecR4, kCmpR4, BackTo(4, 2, 3), D(11, 0, 3, 0)}},
      // The same with a store at the head (stw r3, 0x1000(r9), r9 = 0x80000000).
      {"store at the head",
       {D(15, 9, 0, 0x8000), D(36, 3, 9, 0x1000), kAddR3R4, kDecR4, kCmpR4, BackTo(4, 2, 4),
        D(11, 0, 3, 0)}},
      // CR1 is read after the loop (mfcr r7) before the cmpwi cr1 writes it again.
      // An inner loop of three registers (r20-r22, used once or twice a pass) in an outer one
      // of eight (r5-r11 twice a pass, and r4): eleven GPRs, and the inner loop's are kept.
      {"inner loop among many registers", InnerLoopAmongManyRegisters()},
      {"field read after the loop",
       {kAddR3R4, kDecR4, D(11, 4, 4, 0), BackTo(4, 6, 3), X(31, 7, 0, 0, 19), D(11, 4, 3, 0)}},
      // While r4 > -3 (cmpwi r4, -3; bgt): a signed bound below zero, the field left to the
      // back edge as in the case before last but one.
      {"signed bound below zero",
       {kAddR3R4, kDecR4, D(11, 0, 4, 0xFFFD), BackTo(12, 1, 3), D(11, 0, 3, 0)}},
      // A load (lwz r9, 0x1000(r10), r10 = 0x80000000) keeps the compare from its bne: the bne
      // compares r4 with 0 again rather than reading CR0 back.
      {"load between compare and branch",
       {D(15, 10, 0, 0x8000), kAddR3R4, kDecR4, kCmpR4, D(32, 9, 10, 0x1000), BackTo(4, 2, 4)}},
      // r4 and r3 are bound before the head each in the other's host register: the head
      // exchanges them.
      {"registers exchanged at the head",
       {D(14, 4, 4, 1), D(14, 3, 3, 2), kAddR3R4, kDecR4, kCmpR4, BackBy(4, 2, 3)}},
      // Two loops one after the other: a bne loop, then a bdnz loop (r5, r7) that keeps CTR in
      // its host register and the downcount in another.
      {"two loops one after the other",
       {kAddR3R4, kDecR4, kCmpR4, BackBy(4, 2, 3), D(14, 5, 5, 3), XO(7, 7, 5, 266, 0, 0),
        BackBy(16, 0, 2)}},
      // A beq forward past two words of the pass (every fourth pass takes it) to the words it
      // joins with the head's bindings: r8, a constant at the beq, is in its host register there.
      {"forward branch within the loop",
       {kAddR3R4, D(14, 8, 0, 5), D(28, 4, 6, 3), B(12, 2, 12, 0, 0), D(14, 5, 5, 7),
        X(31, 5, 7, 4, 316), XO(3, 3, 8, 266, 0, 0), kDecR4, kCmpR4, BackTo(4, 2, 9)}},
      // A b over an inner loop to the outer loop's tail, as an insertion sort's: the block goes
      // on with the inner loop's words and the b jumps to its target's head. A beq enters the
      // inner loop at its second word when r4 is even (two passes of it, r5 from 3).
      {"b over an inner loop",
       {D(14, 5, 0, 3), D(28, 4, 6, 1), B(12, 2, 12, 0, 0), (18u << 26) | 20u, kAddR3R4,
        D(14, 5, 5, 0xFFFF), D(11, 0, 5, 0), BackBy(12, 1, 3), kDecR4, kCmpR4, BackTo(4, 2, 10)}},
      // A b over a loop that nothing enters, in front of the span: its target is no head, so
      // the b leaves the block, and the loop behind it is compiled but never runs.
      {"b over a loop in front of the span",
       {D(14, 5, 0, 3), (18u << 26) | 16u, kAddR3R4, D(13, 5, 5, 0xFFFF), BackBy(12, 1, 2),
        kAddR3R4, kDecR4, kCmpR4, BackBy(4, 2, 3)}},
  };
}

GuestState LoopStart()
{
  GuestState start;
  start.gpr[4] = 300;
  start.gpr[6] = 0x1234;
  start.ctr = 200;
  return start;
}
} // namespace

// A loop keeps its registers in host registers across its back edge: before the jump back to
// the head the loop's GPRs are neither stored nor loaded again; the one load of each is the
// head's, and the downcount is still charged and tested. Once the block is retired the back
// edge leaves it. CTR of a bdnz loop is kept the same way.
TEST_F(Jit64BranchTest, LoopBackEdgeKeepsItsRegisters)
{
  WriteProgram(LoopCases()[0].words);
  Load(LoopStart());
  const std::string code = CompiledCode();
  auto field = [](int offset)
  { return fmt::format("[rbp {} {:#x}]", offset < 0 ? '-' : '+', offset < 0 ? -offset : offset); };
  auto slot = [&field](u32 r) { return field(PPCSTATE_OFF(gpr) + static_cast<int>(4 * r)); };
  auto count = [](const std::string& text, const std::string& what)
  {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  // The back edge: the downcount charged in its host register, then the jg back to the head. The
  // guest copy is loaded once in front of the head and written by no pass.
  const size_t charge = code.find("sub r12d, ");
  ASSERT_NE(charge, std::string::npos) << code;
  const size_t back_edge = code.find("jg ", charge);
  ASSERT_NE(back_edge, std::string::npos) << code;
  const std::string pass = code.substr(0, back_edge);
  for (const u32 r : {3u, 4u, 6u})
  {
    SCOPED_TRACE(r);
    EXPECT_EQ(count(pass, "dword ptr " + slot(r)), 1u) << code;
    EXPECT_EQ(count(pass, slot(r) + ","), 0u) << "a store of the loop's GPR\n" << code;
  }
  const std::string downcount = "dword ptr " + field(PPCSTATE_OFF(cycles_left));
  EXPECT_EQ(count(pass, downcount), 1u) << code;
  EXPECT_EQ(count(pass, downcount + ","), 0u) << "a store of the downcount\n" << code;

  // The jump's address and target, from its line ("address\tjmp target").
  const size_t line = code.rfind('\n', back_edge) + 1;
  u8* const jump = reinterpret_cast<u8*>(std::stoull(code.substr(line), nullptr, 16));
  // A 6-byte jg (0F 8F rel32), or once retired a 5-byte jump: E9 rel32, or EB rel8 padded with
  // breakpoints.
  auto target = [](const u8* at)
  {
    if (at[0] == 0xEB)
      return at + 2 + static_cast<s8>(at[1]);
    const int length = at[0] == 0x0F ? 6 : 5;
    s32 displacement;
    std::memcpy(&displacement, at + length - 4, sizeof(displacement));
    return at + length + displacement;
  };
  const u8* const head = target(jump);
  CachedBlock* block =
      m_jit->GetBlockCache()->GetBlockFromStartAddress(kCodeAddress, m_ppc.feature_flags);
  ASSERT_NE(block, nullptr);
  EXPECT_GT(head, block->normalEntry) << code;
  EXPECT_LT(head, block->near_end);
  const u8* const far_begin = block->far_begin;
  const u8* const far_end = block->far_end;
  m_jit->EraseBlock(*block);
  const u8* const way_out = target(jump);
  EXPECT_GE(way_out, far_begin);
  EXPECT_LT(way_out, far_end);

  // A bdnz loop decrements CTR in a host register, loaded once; the guest copy is written only on
  // the ways out, none of them in the pass.
  m_jit->ClearCache();
  WriteProgram(LoopCases()[1].words);
  Load(LoopStart());
  const std::string bdnz = CompiledCode();
  const std::string ctr = field(PPCSTATE_OFF(spr) + static_cast<int>(4 * SPR_CTR));
  const std::string bdnz_pass = bdnz.substr(0, bdnz.find("jg "));
  EXPECT_EQ(count(bdnz_pass, "dword ptr " + ctr), 1u) << bdnz;
  EXPECT_EQ(count(bdnz_pass, "dword ptr " + ctr + ","), 0u) << bdnz;
  EXPECT_NE(count(bdnz, "dword ptr " + ctr + ","), 0u) << bdnz;

  // Nested loops and a loop with a call behind it keep their GPRs the same way: up to the last
  // back edge no loop GPR is stored, and each is loaded once. A bc back to a head from behind a
  // call is an exit.
  // The charges of the back edges: in the downcount's host register (R12, or R15 beside a kept
  // CTR), or in its guest copy.
  const std::string charge_in_memory = "sub dword ptr " + field(PPCSTATE_OFF(cycles_left));
  struct KeptCase
  {
    size_t n;
    size_t back_edges;
    std::vector<u32> registers;
    // Charge forms that some back edge must use.
    std::vector<std::string> charges;
  };
  const KeptCase kept[] = {{4, 2, {3, 4}, {}},
                           {5, 1, {3, 4}, {}},
                           {6, 2, {3, 4}, {}},
                           {7, 1, {4, 6}, {}},
                           {9, 1, {3, 4, 5, 6, 7, 8, 9, 10}, {"sub r12d, "}},
                           {10, 1, {3, 4}, {}},
                           {11, 1, {3, 4}, {}},
                           {13, 2, {20, 21}, {"sub r12d, "}},
                           {17, 1, {3, 4}, {"sub r12d, "}},
                           {18, 2, {5, 7}, {"sub r12d, ", "sub r15d, "}}};
  // The code of LoopCases()[n], compiled from an empty cache.
  auto compile = [this](size_t n)
  {
    m_jit->ClearCache();
    WriteProgram(LoopCases()[n].words);
    Load(LoopStart());
    return CompiledCode();
  };
  for (const auto& [n, back_edges, registers, charges] : kept)
  {
    SCOPED_TRACE(LoopCases()[n].name);
    const std::string loops = compile(n);
    size_t last_edge = 0;
    size_t edges = 0;
    for (const std::string& charge_cycles :
         {std::string("sub r12d, "), std::string("sub r15d, "), charge_in_memory})
    {
      size_t form_edges = 0;
      for (size_t at = loops.find(charge_cycles); at != std::string::npos;
           at = loops.find(charge_cycles, at + 1))
      {
        const size_t jg = loops.find("jg ", at);
        // A back edge: the charge and the jg back on two lines (a linked exit writes pc between
        // them, a head charges without a test).
        auto next_line = [&loops](size_t from) { return loops.find('\n', from) + 1; };
        if (jg != std::string::npos && next_line(at) == loops.rfind('\n', jg) + 1)
        {
          last_edge = std::max(last_edge, jg);
          ++form_edges;
        }
      }
      edges += form_edges;
      if (std::ranges::find(charges, charge_cycles) != charges.end())
      {
        EXPECT_NE(form_edges, 0u) << charge_cycles << "\n" << loops;
      }
    }
    EXPECT_EQ(edges, back_edges) << loops;
    ASSERT_NE(last_edge, 0u) << loops;
    const std::string passes = loops.substr(0, last_edge);
    for (const u32 r : registers)
    {
      SCOPED_TRACE(r);
      EXPECT_EQ(count(passes, "dword ptr " + slot(r)), 1u) << loops;
      EXPECT_EQ(count(passes, slot(r) + ","), 0u) << "a store of the loop's GPR\n" << loops;
    }
  }

  // A compare whose field is written again on both ways on, before anything could see it,
  // leaves it to its bne: the pass stores no field, also past a store through a register (no
  // memory checks: nothing leaves the block there). A read on one of the ways keeps the field's
  // store in the pass.
  const auto cr_field = [&field](u32 n)
  { return "qword ptr " + field(PPCSTATE_OFF(cr_fields) + static_cast<int>(8 * n)) + ","; };
  const struct
  {
    size_t n;
    u32 field;
    bool stored;
  } fields[] = {{11, 0, false}, {12, 0, false}, {14, 1, true}, {4, 0, false}, {15, 0, false}};
  for (const auto& [n, cr, stored] : fields)
  {
    SCOPED_TRACE(LoopCases()[n].name);
    const std::string loops = compile(n);
    const size_t jg = loops.find("jg ", loops.find(field(PPCSTATE_OFF(cycles_left))));
    ASSERT_NE(jg, std::string::npos) << loops;
    const std::string pass = loops.substr(0, jg);
    EXPECT_EQ(pass.find(cr_field(cr)) != std::string::npos, stored) << loops;
    if (stored)
      continue;
    // The way out stores the field, then tests the downcount again for the timing code.
    const CachedBlock* block =
        m_jit->GetBlockCache()->GetBlockFromStartAddress(kCodeAddress, m_ppc.feature_flags);
    ASSERT_NE(block, nullptr);
    std::ostringstream far_code;
    m_jit->PrintFarCode(*block, far_code);
    const std::string way_out = far_code.str();
    const size_t store = way_out.find(cr_field(cr));
    ASSERT_NE(store, std::string::npos) << way_out;
    const size_t test = way_out.find("cmp dword ptr " + field(PPCSTATE_OFF(cycles_left)), store);
    ASSERT_NE(test, std::string::npos) << way_out;
    EXPECT_LT(test, way_out.find("jle", store)) << way_out;
  }
  ExpectNoAlerts();
}

// Each loop, run one block per step (every pass leaves through the downcount's timing path) and
// through the dispatcher's loop (passes go round within a slice), ends as in the interpreter,
// also when an exception stops it in the middle of a pass.
// A loop that keeps the downcount in a host register writes it to the guest copy before each
// call and reads it back after: the time base that each pass reads (mftbl, a call) advances with
// the cycles the passes charged, as when the loop keeps nothing in host registers.
TEST_F(Jit64BranchTest, KeptDowncountIsSeenByCalls)
{
  // mftbl r7 (and li r9, 1, which keeps the next read apart) before the loop; mftbl r5 in each
  // of its 300 passes; r8 = r5 - r7 after it.
  const std::vector<u32> words = {
      X(31, 7, 12, 8, 371), D(14, 9, 0, 1),       X(31, 5, 12, 8, 371), kDecR4, kCmpR4,
      BackTo(4, 2, 3),      XO(8, 7, 5, 40, 0, 0)};
  WriteWord(0x80000700, kHalt);
  WriteWord(0x80000900, kHalt);
  auto run = [this, &words]
  {
    m_jit->ClearCache();
    WriteProgram(words);
    Load(LoopStart());
    m_ppc.cycles_left = 100000;
    m_jit->Run();
    EXPECT_TRUE(AtHalt()) << std::hex << m_ppc.pc;
    return m_ppc.gpr[8];
  };
  WriteProgram(words);
  m_jit->ClearCache();
  const std::string code = CompiledCode();
  ASSERT_NE(code.find("sub r12d, "), std::string::npos) << code;
  const u32 kept = run();
  Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, true);
  const u32 in_memory = run();
  Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, false);
  // 299 passes of at least three cycles between the reads: tens of ticks. The two runs may start
  // at different phases of a tick.
  EXPECT_GT(in_memory, 50u);
  EXPECT_LE(kept > in_memory ? kept - in_memory : in_memory - kept, 1u)
      << kept << " against " << in_memory;
  ExpectNoAlerts();
}

TEST_F(Jit64BranchTest, LoopsEndWithTheInterpretersState)
{
  WriteWord(0x80000700, kHalt);
  WriteWord(0x80000900, kHalt);
  for (const LoopCase& c : LoopCases())
  {
    SCOPED_TRACE(c.name);
    const GuestState start = LoopStart();
    const GuestState expected = RunInterpreter(c.words, start);
    m_jit->ClearCache();
    ExpectSame(RunJit(c.words, start), expected);

    // Every step leaves the block where the interpreter passes with the same GPRs and CTR
    // (at a back edge's timing path, an exit or an exception): there the states agree.
    m_jit->ClearCache();
    WriteProgram(c.words);
    Load(start);
    std::vector<GuestState> stops;
    for (u32 i = 0; i < 100000 && !AtHalt(); ++i)
    {
      m_power_pc.SingleStep();
      stops.push_back(Capture());
    }
    Load(start);
    std::size_t matched = 0;
    for (u32 i = 0; i < 200000 && matched < stops.size(); ++i)
    {
      Step(1);
      const GuestState& stop = stops[matched];
      if (m_ppc.pc == stop.pc && m_ppc.spr[SPR_CTR] == stop.ctr &&
          std::ranges::equal(stop.gpr, m_ppc.gpr))
      {
        SCOPED_TRACE(testing::Message() << "step " << matched << " at " << std::hex << stop.pc);
        ExpectSame(stop, Capture());
        ++matched;
      }
    }
    EXPECT_EQ(matched, stops.size());

    // The dispatcher's own loop, until the downcount runs out at the halt.
    m_jit->ClearCache();
    WriteProgram(c.words);
    Load(start);
    m_ppc.cycles_left = 100000;
    m_jit->Run();
    EXPECT_TRUE(AtHalt()) << std::hex << m_ppc.pc;
    ExpectSame(Capture(), expected);
  }
  ExpectNoAlerts();
}

// The cycles a loop's block charges match the guest instructions it ran, as the JIT's own
// per-instruction table prices them: run one block per step, the charges (the scheduler's ticks,
// which add up each step's) equal the sum over the interpreter's trace of the same program. The
// program ends in a system call, whose vector halts: the block that reaches it runs no pass of
// the halt's own loop. A back edge, a forward jump to a later head or an exit that charges too
// little or twice shows here, though the registers agree.
TEST_F(Jit64BranchTest, LoopsChargeTheCyclesOfTheirInstructions)
{
  constexpr u32 kSystemCall = 0x44000002;
  WriteWord(0x80000700, kHalt);
  WriteWord(0x80000C00, kHalt);
  CoreTiming::CoreTimingManager& timing = m_system.GetCoreTiming();
  CoreTiming::EventType* const slice_end = timing.RegisterEvent("JitTestSliceEnd", [](u64, s64) {});
  for (const LoopCase& c : LoopCases())
  {
    SCOPED_TRACE(c.name);
    std::vector<u32> words = c.words;
    words.push_back(kSystemCall);
    const GuestState start = LoopStart();
    WriteProgram(words);
    Load(start);
    s64 expected = 0;
    for (u32 i = 0; i < 200000 && !AtHalt(); ++i)
    {
      expected += PPCTables::GetOpInfo(ReadWord(m_ppc.pc), m_ppc.pc)->num_cycles;
      Step(1);
    }
    ASSERT_TRUE(AtHalt());

    m_jit->ClearCache();
    WriteProgram(words);
    Load(start);
    timing.Advance();
    const s64 before = timing.GetTicks();
    for (u32 i = 0; i < 100000 && !AtHalt(); ++i)
      m_power_pc.SingleStep();
    ASSERT_TRUE(AtHalt());
    EXPECT_EQ(timing.GetTicks() - before, expected);

    // Within a slice: the passes go on in the block while the downcount lasts. Each slice,
    // ended by an event that many cycles on, charges what the interpreter's trace runs to the
    // place where the JIT stopped, and runs past the slice's end by less than one time through
    // the program's words (what a pass between two budget tests may run).
    s64 straight = 0;
    for (std::size_t i = 0; i < words.size(); ++i)
    {
      const u32 address = kCodeAddress + static_cast<u32>(4 * i);
      straight += PPCTables::GetOpInfo(words[i], address)->num_cycles;
    }
    m_jit->ClearCache();
    for (s64 slice = 1; slice < expected; slice += slice < 40 ? 1 : expected / 7)
    {
      SCOPED_TRACE(testing::Message() << "slice of " << slice);
      Load(start);
      timing.ScheduleEvent(slice, slice_end);
      timing.Advance();
      const s64 slice_start = timing.GetTicks();
      m_jit->Run();
      const s64 charged = timing.GetTicks() - slice_start;
      const GuestState stop = Capture();
      ASSERT_FALSE(AtHalt());
      Load(start);
      s64 ran = 0;
      for (u32 i = 0; i < 200000 && !(m_ppc.pc == stop.pc && m_ppc.spr[SPR_CTR] == stop.ctr &&
                                      std::ranges::equal(stop.gpr, m_ppc.gpr));
           ++i)
      {
        ran += PPCTables::GetOpInfo(ReadWord(m_ppc.pc), m_ppc.pc)->num_cycles;
        Step(1);
      }
      ASSERT_EQ(m_ppc.pc, stop.pc) << "the interpreter never passes where the JIT stopped";
      EXPECT_EQ(charged, ran);
      EXPECT_GE(charged, slice);
      EXPECT_LT(charged - slice, straight);
    }
  }
  timing.RemoveEvent(slice_end);
  ExpectNoAlerts();
}
