// The JIT's integer compilers (register-immediate group, compares, logical instructions, sign
// extension, leading zeros, shifts and rotates, multiplies, divides and traps) against the
// interpreter, over random
// instruction streams and with each host CPU feature they use forced off.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Host/CPUDetect.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "GuestMachine.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/Jit64Fixture.h"
#include "TestSupport/SanitizedBuild.h"
#include "TestSupport/TempFolder.h"

namespace
{
using namespace Asm;

struct GuestState
{
  std::array<u32, 32> gpr{};
  u32 cr = 0;
  u8 xer_ca = 0;
  u8 xer_so_ov = 0;
};

// Host features the compilers choose forms by; each run forces some of them off.
struct FeatureSet
{
  const char* name;
  bool lzcnt;
  bool bmi1;
  bool bmi2;
  bool cache_off = false;
};

class Jit64IntegerTest : public Jit64Fixture
{
public:
  void SetUp() override
  {
    Jit64Fixture::SetUp();
    m_host = {"host", Common::cpu_info.bLZCNT, Common::cpu_info.bBMI1, Common::cpu_info.bBMI2};
  }

  void TearDown() override
  {
    UseFeatures(m_host);
    Jit64Fixture::TearDown();
  }

  void UseFeatures(const FeatureSet& features)
  {
    Common::cpu_info.bLZCNT = features.lzcnt;
    Common::cpu_info.bBMI1 = features.bmi1;
    Common::cpu_info.bBMI2 = features.bmi2;
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, features.cache_off);
    m_jit->ClearCache();
  }

  // The host's features, then each one forced off, then all, then the register cache off.
  std::vector<FeatureSet> FeatureSets() const
  {
    return {m_host,
            {"LZCNT off", false, m_host.bmi1, m_host.bmi2},
            {"BMI1 off", m_host.lzcnt, false, m_host.bmi2},
            {"BMI2 off", m_host.lzcnt, m_host.bmi1, false},
            {"all off", false, false, false},
            {"register cache off", m_host.lzcnt, m_host.bmi1, m_host.bmi2, true}};
  }

  void Load(const GuestState& state)
  {
    for (u32 i = 0; i < 32; ++i)
      m_ppc.gpr[i] = state.gpr[i];
    m_ppc.cr_fields.Set(state.cr);
    m_ppc.xer_ca = state.xer_ca;
    m_ppc.xer_so_ov = state.xer_so_ov;
    m_ppc.pc = kCodeAddress;
  }

  GuestState Capture() const
  {
    GuestState state;
    for (u32 i = 0; i < 32; ++i)
      state.gpr[i] = m_ppc.gpr[i];
    state.cr = m_ppc.cr_fields.Get();
    state.xer_ca = m_ppc.xer_ca;
    state.xer_so_ov = m_ppc.xer_so_ov;
    return state;
  }

  GuestState RunInterpreter(const std::vector<u32>& words, const GuestState& start)
  {
    WriteProgram(words);
    Load(start);
    Step(static_cast<u32>(words.size()));
    return Capture();
  }

  GuestState RunJit(const std::vector<u32>& words, const GuestState& start)
  {
    WriteProgram(words);
    m_jit->ClearCache();
    Load(start);
    EXPECT_EQ(GuestMachine::RunUntilHalt(m_system, 100000).reason,
              GuestMachine::StopReason::Halted);
    return Capture();
  }

  static void ExpectSame(const GuestState& jit, const GuestState& reference)
  {
    for (u32 i = 0; i < 32; ++i)
      EXPECT_EQ(jit.gpr[i], reference.gpr[i]) << "r" << i;
    EXPECT_EQ(jit.cr, reference.cr) << "CR";
    EXPECT_EQ(jit.xer_ca, reference.xer_ca) << "XER.CA";
    EXPECT_EQ(jit.xer_so_ov, reference.xer_so_ov) << "XER.SO/OV";
  }

  // The host code of the words compiled from an empty cache.
  std::string FreshCode(const std::vector<u32>& words)
  {
    WriteProgram(words);
    m_jit->ClearCache();
    return CompiledCode();
  }

  FeatureSet m_host{};
};

// Values where shifts, rotates, sign extension and compares change behaviour.
constexpr u32 kInteresting[] = {0,          1,          2,          31,         32,
                                33,         63,         64,         0x7FFFFFFF, 0x80000000,
                                0xFFFFFFFF, 0xFFFFFFFE, 0x80000001, 0x000000FF, 0x0000FF80,
                                0xFFFF8000, 0x12345678, 0x00010000};

// One random instruction of the families under test. Registers come from r0-r7 so that the
// destination often is a source; addo sets SO and the interpreted mfcr reads CR between the
// others.
u32 RandomInstruction(std::mt19937& rng)
{
  auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
  const u32 d = pick(8);
  const u32 a = pick(8);
  const u32 b = pick(8);
  const u32 rc = pick(2);
  const u32 simm = pick(4) == 0 ? kInteresting[pick(std::size(kInteresting))] : rng();
  constexpr u32 kLogical[] = {28, 60, 124, 284, 316, 412, 444, 476};
  constexpr u32 kShiftCounts[] = {0, 1, 31, 32, 33, 40, 63};
  switch (pick(16))
  {
  case 0:
  case 1:
    return X(31, d, a, b, kLogical[pick(8)], rc);
  case 2:
    return X(31, d, a, 0, pick(3) == 0 ? 26 : (pick(2) ? 922 : 954), rc);
  case 3:
    // A shift count from the edges: a register loaded with li.
    return D(14, b, 0, kShiftCounts[pick(std::size(kShiftCounts))]);
  case 4:
  case 5:
  {
    constexpr u32 kShifts[] = {24, 536, 792};
    return X(31, d, a, b, kShifts[pick(3)], rc);
  }
  case 6:
    return X(31, d, a, pick(2) ? kShiftCounts[pick(4)] : pick(32), 824, rc);
  case 7:
  case 8:
    return M(20 + pick(2), d, a, pick(32), pick(32), pick(32), rc); // rlwimi, rlwinm
  case 9:
    return M(23, d, a, b, pick(32), pick(32), rc); // rlwnm
  case 10:
  case 11:
  {
    constexpr u32 kImmediate[] = {12, 13, 14, 15, 24, 25, 26, 27, 28, 29};
    return D(kImmediate[pick(std::size(kImmediate))], d, a, simm);
  }
  case 12:
  case 13:
  {
    const u32 crf = pick(8);
    switch (pick(4))
    {
    case 0:
      return X(31, crf << 2, a, b, 0); // cmpw
    case 1:
      return X(31, crf << 2, a, b, 32); // cmplw
    case 2:
      return D(11, crf << 2, a, simm); // cmpwi
    default:
      return D(10, crf << 2, a, simm); // cmplwi
    }
  }
  case 14:
    return XO(d, a, b, 266, 1, rc); // addo(.)
  default:
    return X(31, d, 0, 0, 19); // mfcr, interpreted
  }
}

// Multiplies and divides, with factors and divisors often made known by a preceding li or lis
// so that the constant forms run, mixed with the add and subtract family: carry chains, addo.
u32 RandomArithmeticInstruction(std::mt19937& rng)
{
  auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
  const u32 d = pick(8);
  const u32 a = pick(8);
  const u32 b = pick(8);
  const u32 rc = pick(2);
  const u32 oe = pick(2);
  constexpr u32 kConstants[] = {0,      1,      2,      3,      4,      5,      7,      8,
                                9,      16,     25,     0xFFFF, 0xFFFE, 0xFFFD, 0xFFF9, 0xFFF2,
                                0xFFFC, 0x8000, 0x7FFF, 100,    641,    0xFFF0, 6,      10};
  switch (pick(15))
  {
  case 14:
    return D(8, d, a, pick(2) ? kConstants[pick(std::size(kConstants))] : rng()); // subfic
  case 0:
  case 1:
    return D(14, b, 0, kConstants[pick(std::size(kConstants))]); // li
  case 2:
    return D(15, b, 0, pick(2) ? 0x8000 : pick(0x10000)); // lis
  case 3:
    return D(7, d, a, pick(2) ? kConstants[pick(std::size(kConstants))] : rng()); // mulli
  case 4:
    return XO(d, a, b, 235, oe, rc); // mullw
  case 5:
    return XO(d, a, b, pick(2) ? 75 : 11, 0, rc); // mulhw, mulhwu
  case 6:
  case 7:
    return XO(d, a, b, 491, oe, rc); // divw
  case 8:
  case 9:
    return XO(d, a, b, 459, oe, rc); // divwu
  case 10:
  {
    // Carry chains: addc, adde, subfc, subfe, then the other forms of the family.
    constexpr u32 kCarry[] = {10, 138, 8, 136, 10, 138, 8, 136, 266, 234, 202, 40, 232, 200, 104};
    const u32 op = kCarry[pick(std::size(kCarry))];
    // addme, addze, subfme, subfze and neg have no rB: the field is zero in a valid form.
    const bool no_b = op == 234 || op == 202 || op == 232 || op == 200 || op == 104;
    return XO(d, a, no_b ? 0 : b, op, oe, rc);
  }
  case 11:
    return XO(d, a, b, 266, 1, rc); // addo
  case 12:
    return X(31, 5 << 2, a, b, pick(2) ? 0 : 32); // cmpw, cmplw into CR5
  default:
    return X(31, d, 0, 0, 19); // mfcr
  }
}

// The same without divides: a divide by zero, or of 0x80000000 by -1, leaves rD undefined, and
// the console's processor and qemu-ppc's model fill it differently.
u32 RandomArithmeticInstructionWithoutDivides(std::mt19937& rng)
{
  for (;;)
  {
    const u32 word = RandomArithmeticInstruction(rng);
    const u32 extended = word >> 1 & 0x1FF;
    if (word >> 26 != 31 || (extended != 491 && extended != 459))
      return word;
  }
}

// The CR field an instruction of RandomInstruction writes, or -1.
int WrittenCRField(u32 word)
{
  const u32 opcode = word >> 26;
  const u32 extended = word >> 1 & 0x3FF;
  if (opcode == 10 || opcode == 11 || (opcode == 31 && (extended == 0 || extended == 32)))
    return static_cast<int>(word >> 23 & 7);
  const bool record = opcode == 13 || opcode == 28 || opcode == 29 ||
                      ((opcode == 20 || opcode == 21 || opcode == 23 || opcode == 31) && word & 1);
  return record ? 0 : -1;
}

// RandomInstruction's words with a conditional branch after most compares and record forms:
// mostly on the field just written, on each of its bits (SO too), if true or false or always,
// forward over up to three words or to the stream's end, so both sides run and the fields are
// read afterwards. CTR stays untouched (the qemu-ppc program keeps r31 there).
std::vector<u32> RandomCompareBranchStream(std::mt19937& rng)
{
  auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
  constexpr u32 kBOs[] = {12, 4, 13, 5, 12, 4, 20};
  std::vector<u32> words;
  std::vector<std::size_t> branches;
  while (words.size() < 24)
  {
    const u32 word = RandomInstruction(rng);
    words.push_back(word);
    const int written = WrittenCRField(word);
    if (written < 0 || pick(5) == 0)
      continue;
    const u32 field = pick(4) == 0 ? pick(8) : static_cast<u32>(written);
    branches.push_back(words.size());
    words.push_back(B(kBOs[pick(std::size(kBOs))], field * 4 + pick(4), 0, 0, 0));
  }
  for (const std::size_t at : branches)
  {
    const u32 skip = std::min<u32>(1 + pick(4), static_cast<u32>(words.size() - at));
    words[at] |= skip * 4;
  }
  return words;
}

GuestState RandomStart(std::mt19937& rng)
{
  GuestState state;
  for (u32& reg : state.gpr)
    reg = rng() % 2 ? kInteresting[rng() % std::size(kInteresting)] : static_cast<u32>(rng());
  state.cr = static_cast<u32>(rng());
  state.xer_ca = static_cast<u8>(rng() % 2);
  state.xer_so_ov = static_cast<u8>(rng() % 4 == 0 ? 2 : 0);
  return state;
}
} // namespace

// 24 words of one generator.
template <u32 (*Generate)(std::mt19937&)> std::vector<u32> Stream(std::mt19937& rng)
{
  std::vector<u32> words(24);
  for (u32& word : words)
    word = Generate(rng);
  return words;
}

// 150 streams from fixed seeds end with the interpreter's GPRs, CR and XER, with every feature
// set.
template <typename Generator>
void ExpectStreamsMatch(Jit64IntegerTest& test, u32 seed_factor, Generator generate)
{
  for (const FeatureSet& features : test.FeatureSets())
  {
    SCOPED_TRACE(features.name);
    test.UseFeatures(features);
    for (u32 seed = 1; seed <= 150; ++seed)
    {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      std::mt19937 rng(seed * seed_factor);
      const std::vector<u32> words = generate(rng);
      const GuestState start = RandomStart(rng);
      const GuestState expected = test.RunInterpreter(words, start);
      Jit64IntegerTest::ExpectSame(test.RunJit(words, start), expected);
      if (testing::Test::HasFailure())
        return;
    }
  }
}

TEST_F(Jit64IntegerTest, RandomStreamsMatchTheInterpreter)
{
  ExpectStreamsMatch(*this, 1, Stream<RandomInstruction>);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

namespace
{
// The streams as one Linux program for qemu-ppc: each sets every register, CR and XER, runs its
// words, and writes r0-r31, CR and XER to standard output (r31 goes through CTR, which no
// stream touches). Empty when the program cannot be built or run.
std::vector<GuestState> RunUnderQemu(const std::vector<std::vector<u32>>& streams,
                                     const std::vector<GuestState>& starts)
{
  TempFolder folder;
  std::ostringstream text;
  text << "\t.text\n\t.globl _start\n_start:\n";
  const auto load = [&text](u32 reg, u32 value)
  {
    text << "\tlis " << reg << "," << (value >> 16) << "\n\tori " << reg << "," << reg << ","
         << (value & 0xFFFF) << "\n";
  };
  for (std::size_t i = 0; i < streams.size(); ++i)
  {
    const GuestState& start = starts[i];
    load(0, start.cr);
    text << "\tmtcrf 255,0\n";
    load(0, (u32{start.xer_ca} << 29) | (u32{start.xer_so_ov} << 30));
    text << "\tmtxer 0\n";
    for (u32 reg = 0; reg < 32; ++reg)
      load(reg, start.gpr[reg]);
    for (const u32 word : streams[i])
      text << "\t.long " << word << "\n";
    text << "\tmtctr 31\n\tlis 31,results@ha\n\taddi 31,31,results@l\n";
    for (u32 reg = 0; reg < 31; ++reg)
      text << "\tstw " << reg << "," << reg * 4 << "(31)\n";
    text << "\tmfctr 0\n\tstw 0,124(31)\n\tmfcr 0\n\tstw 0,128(31)\n\tmfxer 0\n"
            "\tstw 0,132(31)\n\tli 0,4\n\tli 3,1\n\tmr 4,31\n\tli 5,136\n\tsc\n";
  }
  text << "\tli 0,1\n\tli 3,0\n\tsc\n\t.bss\n\t.align 2\nresults:\n\t.space 136\n";
  const std::filesystem::path source = folder.Path() / "streams.s";
  const std::filesystem::path program = folder.Path() / "streams";
  std::ofstream(source) << text.str();
  const TestPeer::PeerResult built = TestPeer::RunCommand(
      fmt::format("powerpc-linux-gnu-gcc -nostdlib -static -o {} {} 2>&1",
                  TestPeer::ShellQuote(program.string()), TestPeer::ShellQuote(source.string())));
  EXPECT_EQ(built.status, 0) << built.out;
  bool ok = false;
  const std::string out =
      TestPeer::Run("qemu-ppc -cpu 750cl " + TestPeer::ShellQuote(program.string()), &ok);
  if (built.status != 0 || !ok || out.size() != streams.size() * 136)
  {
    ADD_FAILURE() << "qemu-ppc printed " << out.size() << " bytes of " << streams.size() * 136;
    return {};
  }
  std::vector<GuestState> ends(streams.size());
  for (std::size_t i = 0; i < ends.size(); ++i)
  {
    const auto word = [&out, i](u32 n)
    {
      const auto byte = [&out, i, n](u32 k)
      { return static_cast<u32>(static_cast<u8>(out[i * 136 + n * 4 + k])); };
      return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    };
    for (u32 reg = 0; reg < 32; ++reg)
      ends[i].gpr[reg] = word(reg);
    ends[i].cr = word(32);
    const u32 xer = word(33);
    ends[i].xer_ca = static_cast<u8>(xer >> 29 & 1);
    ends[i].xer_so_ov = static_cast<u8>(xer >> 30 & 3);
  }
  return ends;
}
} // namespace

// The streams of the three tests (the arithmetic ones without their divides) on qemu-ppc's model of
// the console's processor: the JIT, which the tests above hold to the interpreter, ends where
// the hardware model does.
TEST_F(Jit64IntegerTest, RandomStreamsMatchQemu)
{
  std::vector<std::vector<u32>> streams;
  std::vector<GuestState> starts;
  for (u32 seed = 1; seed <= 150; ++seed)
  {
    for (const auto& [factor, generate] :
         {std::pair{1u, &Stream<RandomInstruction>},
          std::pair{7919u, &Stream<RandomArithmeticInstructionWithoutDivides>},
          std::pair{104729u, &RandomCompareBranchStream}})
    {
      std::mt19937 rng(seed * factor);
      streams.push_back(generate(rng));
      starts.push_back(RandomStart(rng));
    }
  }
  const std::vector<GuestState> ends = RunUnderQemu(streams, starts);
  ASSERT_EQ(ends.size(), streams.size()) << "qemu-ppc did not run the streams";
  for (std::size_t i = 0; i < streams.size(); ++i)
  {
    SCOPED_TRACE(testing::Message() << "stream " << i);
    ExpectSame(RunJit(streams[i], starts[i]), ends[i]);
    if (HasFailure())
      return;
  }
}

// Compares and record forms followed by branches on their fields, which the JIT compiles as one
// compare-and-jump (except on SO): the same paths, fields and registers as the interpreter.
TEST_F(Jit64IntegerTest, CompareBranchStreamsMatchTheInterpreter)
{
  ExpectStreamsMatch(*this, 104729, RandomCompareBranchStream);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

TEST_F(Jit64IntegerTest, MultiplyDivideStreamsMatchTheInterpreter)
{
  ExpectStreamsMatch(*this, 7919, Stream<RandomArithmeticInstruction>);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// divw and divwu by each divisor of the table, known at compile time (loaded by lis and ori)
// and only in a register, over sampled dividends: the quotients of host division, with 0 for
// unsigned division by 0 and the sign of the dividend for 0 and 0x80000000 / -1, OV set
// exactly for those, as the interpreter gives.
TEST_F(Jit64IntegerTest, DivisorTableGivesTheQuotients)
{
  constexpr u32 kDivisors[] = {
      0,          1,          0xFFFFFFFF, 2,          0xFFFFFFFE, 4,          0xFFFFFFFC,
      16,         0x40000000, 3,          0xFFFFFFFD, 5,          6,          7,
      0xFFFFFFF9, 0xFFFFFFF2, 25,         125,        641,        0x7FFFFFFF, 0x80000000,
      0x80000001, 0xFFFFFFFB, 0x55555555, 0xAAAAAAAB, 0x92492493, 0xC0000001, 0x0000FFFF};
  // Dividends in r6-r31.
  std::array<u32, 26> dividends = {0,          1,          0xFFFFFFFF, 2,          0xFFFFFFFE,
                                   3,          7,          100,        0xFFFFFF9C, 0x7FFFFFFF,
                                   0x80000000, 0x80000001, 0xFFFFFFF7, 0x7FFFFFFE, 0xFFFFFFFD};
  std::mt19937 rng(5);
  for (std::size_t i = 15; i < dividends.size(); ++i)
    dividends[i] = static_cast<u32>(rng());

  struct Form
  {
    const char* name;
    bool is_signed;
    u32 oe;
  };
  constexpr Form kForms[] = {
      {"divw", true, 0}, {"divwo", true, 1}, {"divwu", false, 0}, {"divwuo", false, 1}};
  for (const FeatureSet& features : {FeatureSets().front(), FeatureSets().back()})
  {
    SCOPED_TRACE(features.name);
    UseFeatures(features);
    for (const Form& form : kForms)
    {
      SCOPED_TRACE(form.name);
      for (const u32 divisor : kDivisors)
      {
        SCOPED_TRACE(testing::Message() << "divisor 0x" << std::hex << divisor);
        for (const bool known : {true, false})
        {
          SCOPED_TRACE(known ? "known" : "in a register");
          std::vector<u32> words;
          if (known)
          {
            words.push_back(D(15, 5, 0, divisor >> 16));    // lis r5
            words.push_back(D(24, 5, 5, divisor & 0xFFFF)); // ori r5, r5
          }
          for (u32 i = 0; i < dividends.size(); ++i)
          {
            // Each quotient to its own register; the last writes r31 with Rc to check CR0.
            const u32 reg = 6 + i;
            words.push_back(
                XO(reg, reg, 5, form.is_signed ? 491 : 459, form.oe, i + 1 == dividends.size()));
          }
          GuestState start;
          for (u32 i = 0; i < dividends.size(); ++i)
            start.gpr[6 + i] = dividends[i];
          start.gpr[5] = divisor;
          const GuestState result = RunJit(words, start);
          bool any_overflow = false;
          for (u32 i = 0; i < dividends.size(); ++i)
          {
            const u32 n = dividends[i];
            u32 expected;
            bool overflow;
            if (form.is_signed)
            {
              const s32 sn = static_cast<s32>(n);
              const s32 sd = static_cast<s32>(divisor);
              overflow = sd == 0 || (n == 0x80000000 && sd == -1);
              expected = overflow ? (sn < 0 ? 0xFFFFFFFF : 0) : static_cast<u32>(sn / sd);
            }
            else
            {
              overflow = divisor == 0;
              expected = overflow ? 0 : n / divisor;
            }
            any_overflow |= overflow;
            EXPECT_EQ(result.gpr[6 + i], expected) << "dividend 0x" << std::hex << n;
          }
          if (form.oe)
          {
            EXPECT_EQ(result.xer_so_ov >> 1, any_overflow ? 1 : 0) << "XER.SO";
          }
          ExpectSame(result, RunInterpreter(words, start));
        }
      }
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// tw and twi with each TO bit alone, with none and with all, over operand pairs that make
// each condition true and false: a trap goes to the program exception vector with the trap's
// address in SRR0 and the trap reason in SRR1, as in the interpreter; no trap runs on.
TEST_F(Jit64IntegerTest, TrapsRaiseTheProgramException)
{
  constexpr u32 kVector = 0x80000700;
  constexpr u32 kTOs[] = {0, 1, 2, 4, 8, 16, 31, 0x18, 0x06};
  struct Pair
  {
    u32 a;
    u32 b;
  };
  constexpr Pair kPairs[] = {{5, 5},          {5, 6},          {6, 5},
                             {0xFFFFFFFF, 1}, {1, 0xFFFFFFFF}, {0x80000000, 0x7FFFFFFF}};
  const u32 saved_vector = ReadWord(kVector);
  for (const bool immediate : {false, true})
  {
    for (const u32 to : kTOs)
    {
      for (const Pair& pair : kPairs)
      {
        SCOPED_TRACE(testing::Message() << (immediate ? "twi " : "tw ") << to << ", 0x" << std::hex
                                        << pair.a << ", 0x" << pair.b);
        if (immediate && static_cast<u32>(static_cast<s32>(static_cast<s16>(pair.b))) != pair.b)
          continue;
        const std::vector<u32> words = {
            D(14, 3, 0, 1), // li r3, 1
            immediate ? D(3, to, 4, pair.b) : X(31, to, 4, 5, 4),
            D(14, 3, 0, 2), // li r3, 2: only without a trap
        };
        auto run = [&](bool jit)
        {
          WriteWord(kVector, kHalt);
          m_power_pc.ScheduleCacheLineInvalidation(kVector);
          GuestState start;
          start.gpr[4] = pair.a;
          start.gpr[5] = pair.b;
          ResetMSR();
          m_ppc.spr[SPR_SRR0] = 0;
          m_ppc.spr[SPR_SRR1] = 0;
          if (jit)
          {
            WriteProgram(words);
            m_jit->ClearCache();
            Load(start);
            // The run loop stops at the delivery of an exception.
            const auto reason = GuestMachine::RunUntilHalt(m_system, 100000).reason;
            EXPECT_NE(reason, GuestMachine::StopReason::BudgetExhausted);
          }
          else
          {
            RunInterpreter(words, start);
          }
          const GuestState state = Capture();
          return std::array<u32, 4>{state.gpr[3], m_ppc.pc, m_ppc.spr[SPR_SRR0],
                                    m_ppc.spr[SPR_SRR1]};
        };
        const auto reference = run(false);
        const auto jit = run(true);
        const s32 sa = static_cast<s32>(pair.a);
        const s32 sb = static_cast<s32>(pair.b);
        const bool fires = ((to & 16) && sa < sb) || ((to & 8) && sa > sb) ||
                           ((to & 4) && sa == sb) || ((to & 2) && pair.a < pair.b) ||
                           ((to & 1) && pair.a > pair.b);
        EXPECT_EQ(jit[0], fires ? 1u : 2u) << "r3";
        if (fires)
        {
          EXPECT_EQ(jit[2], kCodeAddress + 4) << "SRR0";
          EXPECT_EQ(jit[3] & 0x20000, 0x20000u) << "SRR1";
        }
        EXPECT_EQ(jit, reference);
      }
    }
  }
  WriteWord(kVector, saved_vector);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// Fixed cases with their values: CR0's SO is XER.SO, not the sign of the result, for record
// forms and compares alike; the shift and sign-extension edges.
TEST_F(Jit64IntegerTest, EdgeCasesGiveTheirValues)
{
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    u32 r4;
    u32 r5;
    u8 so_ov;
    u32 r3;    // expected
    u32 cr0;   // expected field 0 (LT GT EQ SO)
    u8 xer_ca; // expected
  };
  const Case kCases[] = {
      {"addic. negative, SO clear", {D(13, 3, 4, 0)}, 0xFFFFFFFB, 0, 0, 0xFFFFFFFB, 0x8, 0},
      {"addic. negative, SO set", {D(13, 3, 4, 0)}, 0xFFFFFFFB, 0, 2, 0xFFFFFFFB, 0x9, 0},
      {"addic. zero, SO set", {D(13, 3, 4, 1)}, 0xFFFFFFFF, 0, 2, 0, 0x3, 1},
      {"addic. positive, SO set", {D(13, 3, 4, 0)}, 5, 0, 2, 5, 0x5, 0},
      {"or. negative, SO clear", {X(31, 4, 3, 5, 444, 1)}, 0x80000000, 0, 0, 0x80000000, 0x8, 0},
      {"cmpw less, SO clear", {X(31, 0, 4, 5, 0)}, 0xFFFFFFFF, 1, 0, 0xB, 0x8, 0},
      {"cmpw equal, SO set", {X(31, 0, 4, 5, 0)}, 7, 7, 2, 0xB, 0x3, 0},
      {"cmplw 0x80000000 > 1", {X(31, 0, 4, 5, 32)}, 0x80000000, 1, 0, 0xB, 0x4, 0},
      {"cmpwi -1 < 0, SO set", {D(11, 0, 4, 0)}, 0xFFFFFFFF, 0, 2, 0xB, 0x9, 0},
      {"slw by 32", {X(31, 4, 3, 5, 24)}, 0xFFFFFFFF, 32, 0, 0, 0, 0},
      {"srw by 63", {X(31, 4, 3, 5, 536)}, 0xFFFFFFFF, 63, 0, 0, 0, 0},
      {"slw by 31", {X(31, 4, 3, 5, 24)}, 0xFFFFFFFF, 31, 0, 0x80000000, 0, 0},
      {"sraw 0x80000000 by 40", {X(31, 4, 3, 5, 792)}, 0x80000000, 40, 0, 0xFFFFFFFF, 0, 1},
      {"sraw 0x7FFFFFFF by 40", {X(31, 4, 3, 5, 792)}, 0x7FFFFFFF, 40, 0, 0, 0, 0},
      {"sraw by 0", {X(31, 4, 3, 5, 792)}, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0, 0},
      {"srawi 1 of -1", {X(31, 4, 3, 1, 824)}, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0, 1},
      {"srawi 1 of -2", {X(31, 4, 3, 1, 824)}, 0xFFFFFFFE, 0, 0, 0xFFFFFFFF, 0, 0},
      {"cntlzw 0", {X(31, 4, 3, 0, 26)}, 0, 0, 0, 32, 0, 0},
      {"rlwinm me < mb", {M(21, 4, 3, 0, 28, 3)}, 0xFFFFFFFF, 0, 0, 0xF000000F, 0, 0},
      {"rlwimi me < mb", {M(20, 4, 3, 4, 30, 1)}, 0x12345678, 0, 0, 0x9, 0, 0},
      {"extsb.", {X(31, 4, 3, 0, 954, 1)}, 0x00000080, 0, 0, 0xFFFFFF80, 0x8, 0},
      // Byte and halfword extracts of a register that is only in the guest state.
      {"rlwinm 8, 24, 31", {M(21, 4, 3, 8, 24, 31)}, 0x12345678, 0, 0, 0x12, 0, 0},
      {"rlwinm 24, 24, 31", {M(21, 4, 3, 24, 24, 31)}, 0x12345678, 0, 0, 0x56, 0, 0},
      {"rlwinm 0, 24, 31", {M(21, 4, 3, 0, 24, 31)}, 0x12345678, 0, 0, 0x78, 0, 0},
      {"rlwinm. 16, 16, 31", {M(21, 4, 3, 16, 16, 31, 1)}, 0x89ABCDEF, 0, 0, 0x89AB, 0x4, 0},
      {"rlwinm 16, 24, 31", {M(21, 4, 3, 16, 24, 31)}, 0x89ABCDEF, 0, 0, 0xAB, 0, 0},
      // Overflow sets SO, which the record form's CR0 copies.
      {"addo. overflow", {XO(3, 4, 5, 266, 1, 1)}, 0x7FFFFFFF, 1, 0, 0x80000000, 0x9, 0},
      {"divwo. 0x80000000 / -1",
       {XO(3, 4, 5, 491, 1, 1)},
       0x80000000,
       0xFFFFFFFF,
       0,
       0xFFFFFFFF,
       0x9,
       0},
      {"divwuo. by 0", {XO(3, 4, 5, 459, 1, 1)}, 7, 0, 0, 0, 0x3, 0},
      {"mullwo. overflow", {XO(3, 4, 5, 235, 1, 1)}, 0x10000, 0x10000, 0, 0, 0x3, 0},
      {"subfc equal sets CA", {XO(3, 4, 5, 8, 0, 0)}, 5, 5, 0, 0, 0, 1},
      {"subfc borrow clears CA", {XO(3, 4, 5, 8, 0, 0)}, 6, 5, 0, 0xFFFFFFFF, 0, 0},
      {"nego 0x80000000", {XO(3, 4, 0, 104, 1, 0)}, 0x80000000, 0, 0, 0x80000000, 0, 0},
      {"mulhwu of -1, -1", {XO(3, 4, 5, 11, 0, 0)}, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFE, 0, 0},
      {"mulhw of -1, -1", {XO(3, 4, 5, 75, 0, 0)}, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0},
  };
  for (const FeatureSet& features : FeatureSets())
  {
    SCOPED_TRACE(features.name);
    UseFeatures(features);
    for (const Case& c : kCases)
    {
      SCOPED_TRACE(c.name);
      GuestState start;
      start.gpr[3] = 0x0000000B; // rlwimi's untouched bits
      start.gpr[4] = c.r4;
      start.gpr[5] = c.r5;
      start.xer_so_ov = c.so_ov;
      const GuestState result = RunJit(c.words, start);
      EXPECT_EQ(result.gpr[3], c.r3);
      EXPECT_EQ(result.cr >> 28, c.cr0);
      EXPECT_EQ(result.xer_ca, c.xer_ca);
      ExpectSame(result, RunInterpreter(c.words, start));
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// Each compiler picks the host feature's instruction when the host has it and the plain form
// when it is forced off.
TEST_F(Jit64IntegerTest, HostFeaturesChooseTheForms)
{
  struct Case
  {
    const char* name;
    u32 word;
    bool FeatureSet::*feature;
    const char* with;    // mnemonic emitted with the feature
    const char* without; // and without it
  };
  const Case kCases[] = {
      {"cntlzw", X(31, 4, 3, 0, 26), &FeatureSet::lzcnt, "lzcnt", "bsr"},
      {"andc", X(31, 4, 3, 5, 60), &FeatureSet::bmi1, "andn", "not"},
      {"slw", X(31, 4, 3, 5, 24), &FeatureSet::bmi2, "shlx", "shl"},
      {"srw", X(31, 4, 3, 5, 536), &FeatureSet::bmi2, "shrx", "shr"},
      {"sraw", X(31, 4, 3, 5, 792), &FeatureSet::bmi2, "sarx", "sar"},
      {"rlwinm", M(21, 4, 3, 5, 4, 20), &FeatureSet::bmi2, "rorx", "rol"},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    for (const bool on : {true, false})
    {
      FeatureSet features = {"", true, true, true};
      features.*c.feature = on;
      UseFeatures(features);
      WriteProgram({c.word});
      const std::string text = CompiledCode();
      ASSERT_FALSE(text.empty());
      const std::string mnemonic = std::string(on ? c.with : c.without) + " ";
      EXPECT_NE(text.find(mnemonic), std::string::npos) << text;
      if (!on)
      {
        EXPECT_EQ(text.find(std::string(c.with) + " "), std::string::npos) << text;
      }
    }
  }
}

// A divide by a register tests the divisor (zero, then 0x80000000 / -1) before the host divide;
// constant divisors and factors never divide: a magic-number multiply, a shift or an LEA.
TEST_F(Jit64IntegerTest, DividesAreGuardedAndConstantsNeverDivide)
{
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    std::vector<const char*> in_order; // mnemonics that appear, in this order
    const char* absent;
  };
  const Case kCases[] = {
      {"divw by a register",
       {XO(3, 4, 5, 491, 0, 0)},
       {"je ", "cmp eax, 0x80000000", "jne ", "jne ", "idiv "},
       "div "},
      {"divwu by a register", {XO(3, 4, 5, 459, 0, 0)}, {"jne ", "div "}, "idiv "},
      {"divwu by 7", {D(14, 5, 0, 7), XO(3, 4, 5, 459, 0, 0)}, {"imul ", "shr "}, "div "},
      {"divw by -7", {D(14, 5, 0, 0xFFF9), XO(3, 4, 5, 491, 0, 0)}, {"imul ", "sar "}, "div "},
      {"divw by 16", {D(14, 5, 0, 16), XO(3, 4, 5, 491, 0, 0)}, {"cmovs ", "sar "}, "div "},
      // With rA in a host register (the addi binds it).
      {"mullw by 9", {D(14, 5, 0, 9), D(14, 4, 4, 1), XO(3, 4, 5, 235, 0, 0)}, {"lea "}, "imul "},
      {"mulli by 8", {D(7, 3, 3, 8)}, {"shl "}, "imul "},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    const std::string text = FreshCode(c.words);
    ASSERT_FALSE(text.empty());
    std::size_t at = 0;
    for (const char* mnemonic : c.in_order)
    {
      at = text.find(std::string("\t") + mnemonic, at);
      ASSERT_NE(at, std::string::npos) << mnemonic << " in\n" << text;
      ++at;
    }
    EXPECT_EQ(text.find(std::string("\t") + c.absent), std::string::npos) << text;
  }
}

// Instructions compiled together pass their result in host state: a compare or record form
// hands its value to the branch on its field (no load of the field; never for SO, nor for a
// branch on another field or one that counts CTR), a carry goes from its producer to the next
// instruction in the host carry flag (no store and reload of XER.CA). Each case also ends with
// the interpreter's registers, CR and XER over the interesting operand pairs.
namespace
{
// Whether the code tests RDX, or compares a guest GPR in a 32-bit host register or in its slot
// (not a CR field).
bool HandsRelationToBranch(const std::string& text)
{
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
  {
    const std::string code = line.substr(line.find('\t') + 1);
    if (code == "test rdx, rdx")
      return true;
    const std::size_t space = code.find(' ');
    const std::string mnemonic = code.substr(0, space);
    const std::string operand = code.substr(space + 1, code.find(',') - space - 1);
    const bool register32 = (operand.size() == 3 && operand[0] == 'e') ||
                            (operand.size() >= 3 && operand[0] == 'r' && operand.back() == 'd');
    if ((mnemonic == "cmp" || mnemonic == "test") && register32)
      return true;
  }
  for (int r = 0; r < 32; ++r)
  {
    const int offset = PPCSTATE_OFF(gpr) + 4 * r;
    if (text.find(fmt::format("cmp dword ptr [rbp {} {:#x}], ", offset < 0 ? '-' : '+',
                              offset < 0 ? -offset : offset)) != std::string::npos)
    {
      return true;
    }
  }
  return false;
}
} // namespace

TEST_F(Jit64IntegerTest, MergedInstructionsPassHostState)
{
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    bool merged;
    const char* unmerged_code; // appears exactly when not merged
  };
  constexpr const char* kLoadCA = "movzx edx, byte ptr [rbp";
  const Case kCases[] = {
      {"add. then beq", {XO(3, 4, 5, 266, 0, 1), B(12, 2, 8, 0, 0)}, true, "cmp dword ptr [rbp"},
      {"cmpw cr3 then bgt cr3",
       {X(31, 12, 4, 5, 0), B(12, 13, 8, 0, 0)},
       true,
       "cmp qword ptr [rbp"},
      {"cmplwi then bge", {D(10, 0, 4, 7), B(4, 0, 8, 0, 0)}, true, "bt qword ptr [rbp"},
      {"cmplw then blt", {X(31, 0, 4, 5, 32), B(12, 0, 8, 0, 0)}, true, "bt qword ptr [rbp"},
      {"cmplw then ble", {X(31, 0, 4, 5, 32), B(4, 1, 8, 0, 0)}, true, "bt qword ptr [rbp"},
      {"andi. then bnelr", {D(28, 5, 3, 0xF0), XL(4, 2, 16, 0)}, true, "cmp dword ptr [rbp"},
      {"cmpw then bltctr", {X(31, 0, 4, 5, 0), XL(12, 0, 528, 0)}, true, "bt qword ptr [rbp"},
      {"addo. then bso", {XO(3, 4, 5, 266, 1, 1), B(12, 3, 8, 0, 0)}, false, "bt qword ptr [rbp"},
      {"cmpw cr1 then beq cr0",
       {X(31, 4, 4, 5, 0), B(12, 2, 8, 0, 0)},
       false,
       "cmp dword ptr [rbp"},
      {"cmpw then bdnzt", {X(31, 0, 4, 5, 0), B(8, 2, 8, 0, 0)}, false, "cmp dword ptr [rbp"},
      {"addc then adde", {XO(3, 4, 5, 10, 0, 0), XO(6, 4, 5, 138, 0, 0)}, true, kLoadCA},
      {"subfc then subfe", {XO(3, 4, 5, 8, 0, 0), XO(6, 5, 4, 136, 0, 0)}, true, kLoadCA},
      {"addic then addze", {D(12, 3, 4, 0xFFFF), XO(6, 5, 0, 202, 0, 0)}, true, kLoadCA},
      {"addc, adde, adde",
       {XO(3, 4, 5, 10, 0, 0), XO(6, 4, 5, 138, 0, 0), XO(7, 5, 4, 138, 0, 0)},
       true,
       kLoadCA},
      {"addc. then adde", {XO(3, 4, 5, 10, 0, 1), XO(6, 4, 5, 138, 0, 0)}, false, kLoadCA},
      {"addco then adde", {XO(3, 4, 5, 10, 1, 0), XO(6, 4, 5, 138, 0, 0)}, false, kLoadCA},
  };
  for (const Case& test_case : kCases)
  {
    // Each ends with an li that the branches jump over.
    Case c = test_case;
    c.words.push_back(D(14, 6, 0, 1));
    SCOPED_TRACE(c.name);
    const std::string text = FreshCode(c.words);
    ASSERT_FALSE(text.empty());
    // A merged compare hands its relation to the branch: its value in RDX, or the host flags of
    // a comparison of its operand registers after the field's store.
    if (c.unmerged_code != kLoadCA)
    {
      EXPECT_EQ(HandsRelationToBranch(text), c.merged) << text;
    }
    EXPECT_EQ(text.find(c.unmerged_code) != std::string::npos, !c.merged) << text;
    ASSERT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front() << "\n" << text;
    // Under a sanitizer every third pair of operands.
    constexpr std::size_t kPairStep = kSanitizedBuild ? 6 : 2;
    for (std::size_t i = 0; i < std::size(kInteresting); i += kPairStep)
    {
      const u32 a = kInteresting[i];
      for (const u32 b : {0u, 0xFFFFFFFFu, kInteresting[i + 1], a})
      {
        for (const u8 ca : {0, 1})
        {
          SCOPED_TRACE(testing::Message() << std::hex << a << ", " << b << " CA " << int{ca});
          GuestState start;
          start.gpr[3] = 0x10;
          start.gpr[4] = a;
          start.gpr[5] = b;
          start.xer_ca = ca;
          start.xer_so_ov = static_cast<u8>(a & 2);
          // The returns and indirect branches go to the halt.
          const u32 halt = kCodeAddress + static_cast<u32>(c.words.size()) * 4;
          m_ppc.spr[SPR_LR] = halt;
          m_ppc.spr[SPR_CTR] = halt;
          const GuestState reference = RunInterpreter(c.words, start);
          m_ppc.spr[SPR_LR] = halt;
          m_ppc.spr[SPR_CTR] = halt;
          ExpectSame(RunJit(c.words, start), reference);
          ASSERT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
          if (HasFailure())
            return;
        }
      }
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A block of CR field writes compiled with XER.SO clear tests SO once, at its entry, instead of
// at each field, unless one of its instructions may set SO. Entered later with SO set, it leaves
// before running anything and is compiled again without the guess.
TEST_F(Jit64IntegerTest, BlocksGuessSummaryOverflowClear)
{
  const int offset = PPCSTATE_OFF(xer_so_ov);
  const std::string so_test = fmt::format("test byte ptr [rbp {} {:#x}], 2", offset < 0 ? '-' : '+',
                                          offset < 0 ? -offset : offset);
  auto tests = [&so_test](const std::string& text)
  {
    size_t n = 0;
    for (size_t at = text.find(so_test); at != std::string::npos; at = text.find(so_test, at + 1))
      ++n;
    return n;
  };
  // cmpw cr0, r4, r5; cmpw cr1, r5, r4; add. r3, r4, r5 (and with an addo in the middle).
  const std::vector<u32> fields = {X(31, 0, 4, 5, 0), X(31, 4, 5, 4, 0), XO(3, 4, 5, 266, 0, 1)};
  const std::vector<u32> with_addo = {X(31, 0, 4, 5, 0), XO(6, 4, 5, 266, 1, 0), X(31, 4, 5, 4, 0),
                                      XO(3, 4, 5, 266, 0, 1)};
  // mtxer r6 or mtctr r6 between the compares.
  const std::vector<u32> with_mtxer = {X(31, 0, 4, 5, 0), X(31, 6, 1, 0, 467), X(31, 4, 5, 4, 0),
                                       XO(3, 4, 5, 266, 0, 1)};
  const std::vector<u32> with_mtctr = {X(31, 0, 4, 5, 0), X(31, 6, 9, 0, 467), X(31, 4, 5, 4, 0),
                                       XO(3, 4, 5, 266, 0, 1)};
  const struct
  {
    const char* name;
    const std::vector<u32>& words;
    u8 so_ov;
    size_t tests;
  } kCases[] = {{"SO clear", fields, 0, 1},
                {"SO set", fields, 2, 3},
                {"an addo in the block", with_addo, 0, 3},
                {"an mtxer in the block", with_mtxer, 0, 3},
                {"an mtctr in the block", with_mtctr, 0, 1}};
  for (const auto& c : kCases)
  {
    SCOPED_TRACE(c.name);
    m_ppc.xer_so_ov = c.so_ov;
    EXPECT_EQ(tests(FreshCode(c.words)), c.tests) << FreshCode(c.words);
  }

  GuestState start;
  start.gpr[4] = 0x80000000;
  start.gpr[5] = 7;
  m_jit->ClearCache();
  WriteProgram(fields);
  Load(start);
  ASSERT_EQ(GuestMachine::RunUntilHalt(m_system, 100000).reason, GuestMachine::StopReason::Halted);
  ExpectSame(Capture(), RunInterpreter(fields, start));
  EXPECT_FALSE(
      m_jit->GetExceptionCheckSet(ExceptionCheckKind::SummaryOverflowGuess).contains(kCodeAddress));
  // The same block, entered with SO set.
  start.xer_so_ov = 3;
  const GuestState expected = RunInterpreter(fields, start);
  m_jit->ClearCache();
  WriteProgram(fields);
  Load(GuestState{});
  ASSERT_EQ(GuestMachine::RunUntilHalt(m_system, 100000).reason, GuestMachine::StopReason::Halted);
  Load(start);
  ASSERT_EQ(GuestMachine::RunUntilHalt(m_system, 100000).reason, GuestMachine::StopReason::Halted);
  ExpectSame(Capture(), expected);
  EXPECT_TRUE(
      m_jit->GetExceptionCheckSet(ExceptionCheckKind::SummaryOverflowGuess).contains(kCodeAddress));
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}
