// The DSP recompiler against the interpreter, block by block, and its block machinery: block
// ends, cycle charges, links, instruction-RAM invalidation, a full code region and the register
// cache's bookkeeping.

#include "Core/DSP/Jit/x64/DSPEmitter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/x64/x64Emitter.h"
#include "Core/Config/MainSettings.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/DSP/DSPAssembler.h"
#include "TestSupport/DSP/FreeDSPRom.h"
#include "TestSupport/LogCapture.h"

namespace
{
using DSP::JIT::x64::DSPEmitter;
using DSP::JIT::x64::DSPJitRegCache;

void LoadIRAM(DSP::DSPCore& core, const std::vector<u16>& words, u16 at = 0)
{
  DSP::DSPState& s = core.GetDSPState();
  s.iram->Protect(false);
  std::memset(s.iram->Words(), 0, DSP::kIRAMBytes);
  for (std::size_t i = 0; i < words.size() && at + i < DSP::kIRAMWords; ++i)
    s.iram->Words()[at + i] = words[i];
  s.iram->Protect(true);
  core.InvalidateJITCode();
}

DSP::CoreInitOptions Options(DSP::CoreType type, const std::vector<u16>& irom = {})
{
  DSP::CoreInitOptions options;
  options.core_type = type;
  for (std::size_t i = 0; i < irom.size() && i < options.irom_contents.size(); ++i)
    options.irom_contents[i] = irom[i];
  return options;
}

// Every difference between two machines' architectural state, one per line.
std::string Differences(const DSP::DSPState& a, const DSP::DSPState& b)
{
  std::string out;
  const auto check = [&out](const char* what, u64 x, u64 y)
  {
    if (x != y)
      out += fmt::format("{}: interpreter {:#x}, recompiler {:#x}\n", what, x, y);
  };
  check("pc", a.pc, b.pc);
  check("control", a.control_reg, b.control_reg);
  check("exceptions", a.exceptions, b.exceptions);
  for (int i = 0; i < 4; ++i)
  {
    check(fmt::format("ar{}", i).c_str(), a.r.ar[i], b.r.ar[i]);
    check(fmt::format("ix{}", i).c_str(), a.r.ix[i], b.r.ix[i]);
    check(fmt::format("wr{}", i).c_str(), a.r.wr[i], b.r.wr[i]);
    check(fmt::format("st{}", i).c_str(), a.r.st[i], b.r.st[i]);
    check(fmt::format("stack pointer {}", i).c_str(), a.reg_stack_ptrs[i], b.reg_stack_ptrs[i]);
    check(fmt::format("prod[{}]", i).c_str(), a.r.prod[i], b.r.prod[i]);
    if (a.reg_stacks[i] != b.reg_stacks[i])
    {
      for (std::size_t k = 0; k < DSP::kStackDepth; ++k)
        check(fmt::format("stack {}[{}]", i, k).c_str(), a.reg_stacks[i][k], b.reg_stacks[i][k]);
    }
  }
  // The register cache clears bit 8 whenever compiled code changes sr; everything else of sr
  // must match.
  const u16 sr_a = (b.r.sr & DSP::SR_100) == 0 ? a.r.sr & ~DSP::SR_100 : a.r.sr;
  check("sr", sr_a, b.r.sr);
  check("cr", a.r.cr, b.r.cr);
  for (int i = 0; i < 2; ++i)
  {
    check(fmt::format("ac{}", i).c_str(), static_cast<u64>(a.r.ac[i]), static_cast<u64>(b.r.ac[i]));
    check(fmt::format("ax{}.l", i).c_str(), a.r.ax[i][0], b.r.ax[i][0]);
    check(fmt::format("ax{}.h", i).c_str(), a.r.ax[i][1], b.r.ax[i][1]);
    check(fmt::format("mailbox {}", i).c_str(), a.mbox[i].load(), b.mbox[i].load());
  }
  if (std::memcmp(a.dram->Words(), b.dram->Words(), DSP::kDRAMBytes) != 0)
  {
    for (std::size_t i = 0; i < DSP::kDRAMWords; ++i)
      check(fmt::format("dram[{:#x}]", i).c_str(), a.dram->Words()[i], b.dram->Words()[i]);
  }
  if (a.ifx_regs != b.ifx_regs)
  {
    for (std::size_t i = 0; i < a.ifx_regs.size(); ++i)
      check(fmt::format("hardware register {:#x}", i).c_str(), a.ifx_regs[i], b.ifx_regs[i]);
  }
  return out;
}

// One machine on the interpreter, one on the recompiler, started alike.
class DSPJitPair
{
public:
  explicit DSPJitPair(const std::vector<u16>& irom = {})
  {
    DSP::BuildOpcodeLookupTables();
    EXPECT_TRUE(m_interpreter.Initialize(Options(DSP::CoreType::Interpreter, irom)));
    EXPECT_TRUE(m_jit.Initialize(Options(DSP::CoreType::JIT, irom)));
    EXPECT_TRUE(m_jit.IsJITCreated());
  }

  void Load(const std::vector<u16>& code, std::mt19937* random)
  {
    for (DSP::DSPCore* core : {&m_interpreter, &m_jit})
    {
      LoadIRAM(*core, code);
      core->Reset();
      core->GetDSPState().pc = 0;
      core->GetDSPState().control_reg &= ~DSP::CR_HALT;
    }
    if (random == nullptr)
      return;
    // Registers and data memory alike on both; addresses stay in data memory and loops short.
    DSP::DSPState& a = m_interpreter.GetDSPState();
    for (std::size_t i = 0; i < DSP::kDRAMWords; ++i)
      a.dram->Words()[i] = static_cast<u16>((*random)());
    for (int i = 0; i < 4; ++i)
    {
      a.r.ar[i] = static_cast<u16>((*random)() & 0x0FFF);
      a.r.ix[i] = static_cast<u16>((*random)() & 0x000F);
    }
    // A quarter of the accumulators, AX pairs and products start at a limit of their range,
    // so carries, overflows, zero results and the 40-bit wrap come up often.
    constexpr s64 kEdgeAccumulators[] = {
        0, 1, -1, 0x7FFFFFFFFF, -0x8000000000, 0x7FFFFFFF, -0x80000000, 0x18000, 0x28000};
    constexpr u16 kEdgeWords[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF, 0x4000, 0xC000};
    const auto edge = [random] { return (*random)() % 4 == 0; };
    const auto pick_word = [random, &kEdgeWords]
    { return kEdgeWords[(*random)() % std::size(kEdgeWords)]; };
    for (int i = 0; i < 2; ++i)
    {
      a.r.ac[i] = DSP::Interpreter::SignExtend40(static_cast<s64>((*random)()) << 8 ^
                                                 static_cast<s64>((*random)()));
      if (edge())
        a.r.ac[i] = kEdgeAccumulators[(*random)() % std::size(kEdgeAccumulators)];
      a.r.ax[i] = {static_cast<u16>((*random)()), static_cast<u16>((*random)())};
      if (edge())
        a.r.ax[i] = {pick_word(), pick_word()};
    }
    for (u16& p : a.r.prod)
      p = static_cast<u16>((*random)());
    if (edge())
    {
      for (u16& p : a.r.prod)
        p = pick_word();
    }
    a.r.prod[2] &= 0xFF;
    a.r.sr = static_cast<u16>((*random)() & 0x60FF);
    // Drawn after the rest, so every seed keeps its earlier draws: buffers of every wrap size
    // with addresses at their ends, index registers at their limits, address registers in
    // every memory (the coefficient ROM, hardware registers, instruction ROM and unmapped
    // space) and the unsigned multiply mode.
    constexpr u16 kEdgeIndexes[] = {0x8000, 0x8001, 0x7FFF, 0xFFFF, 0x0000, 0x0001};
    for (int i = 0; i < 4; ++i)
    {
      u16& ar = a.r.ar[i];
      u16& wr = a.r.wr[i];
      wr = static_cast<u16>((1u << ((*random)() % 17)) - 1);
      if (edge())
        wr = static_cast<u16>((*random)());
      if (edge())
        a.r.ix[i] = kEdgeIndexes[(*random)() % std::size(kEdgeIndexes)];
      const u16 bits = static_cast<u16>((*random)());
      switch ((*random)() % 8)
      {
      case 0:
        ar = static_cast<u16>(0x1000 | (bits & 0x0FFF));
        break;
      case 1:
        // Plain hardware registers, far below the ones that reach the CPU.
        ar = static_cast<u16>(0xFF00 | (bits & 0x003F));
        break;
      case 2:
        ar = static_cast<u16>(0x8000 | (bits & 0x0FFF));
        break;
      case 3:
        ar = static_cast<u16>(bits % 0xF000);
        break;
      case 4:
        ar |= wr;
        break;
      case 5:
        ar = static_cast<u16>(ar & ~wr);
        break;
      default:
        break;
      }
    }
    if ((*random)() % 2 == 0)
      a.r.sr |= DSP::SR_MUL_UNSIGNED;
    Mirror();
  }

  // The recompiler runs one block; the interpreter runs as many instructions as it charged.
  // Returns the differences after that block, or after the interpreter ran into a halt.
  std::string StepBlock()
  {
    DSP::DSPState& j = m_jit.GetDSPState();
    const u16 start = j.pc;
    const u16 left = static_cast<u16>(m_jit.RunCycles(1));
    const u16 charged = static_cast<u16>(1 - left);
    DSP::DSPState& i = m_interpreter.GetDSPState();
    const auto halted = [&i] { return (i.control_reg & DSP::CR_HALT) != 0; };
    if (charged == DSPEmitter::kIdleSkipCharge && m_jit.GetAnalyzer().IsIdleSkip(start))
    {
      // An idle loop is charged a page of cycles for one pass, or for its way out.
      m_interpreter.GetInterpreter().Step();
      for (int n = 0; n < DSPEmitter::kIdleSkipCharge && i.pc != j.pc && !halted(); ++n)
        m_interpreter.GetInterpreter().Step();
    }
    else
    {
      for (u16 n = 0; n < charged && !halted(); ++n)
        m_interpreter.GetInterpreter().Step();
    }
    // The interpreter takes a raised exception as its next step begins; the recompiler right
    // after the access that raised it.
    m_interpreter.CheckExceptions();
    return Differences(i, j);
  }

  bool Halted() const { return (m_jit.GetDSPState().control_reg & DSP::CR_HALT) != 0; }

  DSP::DSPCore m_interpreter;
  DSP::DSPCore m_jit;

private:
  void Mirror()
  {
    const DSP::DSPState& a = m_interpreter.GetDSPState();
    DSP::DSPState& b = m_jit.GetDSPState();
    b.r = a.r;
    std::memcpy(b.dram->Words(), a.dram->Words(), DSP::kDRAMBytes);
  }
};

// Templates a generated program draws from; words whose fields select a different template
// are drawn again.
std::vector<u16> GenerateProgram(std::mt19937& random, std::size_t length)
{
  const auto opcodes = DSP::GetMainOpcodes();
  std::vector<u16> code;
  while (code.size() + 3 < length)
  {
    const DSP::OpcodeTemplate& t = opcodes[random() % opcodes.size()];
    const std::string name = t.name;
    // A halt in the middle ends the program early; a return from interrupt pops a random sr.
    if (name == "HALT" || name == "RTI")
      continue;
    const u16 word = static_cast<u16>(t.opcode | (random() & ~t.mask));
    const DSP::OpcodeTemplate* found = DSP::LookupOpcode(word);
    if (found == nullptr || found->opcode != t.opcode || found->mask != t.mask)
      continue;
    code.push_back(word);
    if (t.size == 2)
    {
      // Branch targets and loop ends stay inside the program; other immediates are random.
      const u16 second =
          t.branch ? static_cast<u16>(random() % length) : static_cast<u16>(random());
      code.push_back(second);
    }
  }
  while (code.size() < length)
    code.push_back(0x0021); // HALT
  return code;
}

std::string Disassembly(const std::vector<u16>& code)
{
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i)
    out += fmt::format("{:04x}: {:04x}\n", i, code[i]);
  return out;
}

// Seeds that once found a difference; they run before the random ones.
constexpr u32 kFixtureSeeds[] = {0u};

TEST(DSPJitDifferentialTest, GeneratedProgramsMatchTheInterpreterAfterEveryBlock)
{
  AlertRecorder alerts;
  LogCapture log;
  const auto unexpected_alerts = [&alerts]
  {
    std::string out;
    for (const std::string& text : alerts.texts())
    {
      if (text.find("Event type is nullptr") == std::string::npos)
        out += text + "\n";
    }
    return out;
  };
  std::vector<u32> seeds(std::begin(kFixtureSeeds), std::end(kFixtureSeeds));
  for (u32 seed = 1; seed <= 96; ++seed)
    seeds.push_back(seed);
  for (const u32 seed : seeds)
  {
    std::mt19937 random(seed);
    // The ROM check's question is declined: the bare ROMs are used as they are.
    alerts.AnswerQuestions(false);
    DSPJitPair pair;
    const std::vector<u16> code = GenerateProgram(random, 48);
    pair.Load(code, &random);
    // A store to the interrupt register reaches for the machine's scheduler, which bare cores
    // lack: the one report that may come up, on both engines alike.
    alerts.clear();
    alerts.AnswerQuestions(true);
    for (int block = 0; block < 400 && !pair.Halted(); ++block)
    {
      const std::string differences = pair.StepBlock();
      ASSERT_TRUE(differences.empty()) << "seed " << seed << ", block " << block << " ending at pc "
                                       << pair.m_jit.GetDSPState().pc << ":\n"
                                       << differences << "program:\n"
                                       << Disassembly(code);
    }
    ASSERT_EQ(unexpected_alerts(), "") << "seed " << seed;
  }
  alerts.clear();
}

// Random words: unknown words, wild jumps through all of instruction memory, stack overruns
// and hardware registers, the same on both engines.
TEST(DSPJitDifferentialTest, RandomWordsMatchTheInterpreter)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  LogCapture log;
  for (u32 seed = 0; seed < 8; ++seed)
  {
    std::mt19937 random(seed);
    DSPJitPair pair;
    std::vector<u16> code(DSP::kIRAMWords);
    for (u16& word : code)
      word = static_cast<u16>(random());
    pair.Load(code, &random);
    for (int block = 0; block < 300 && !pair.Halted(); ++block)
    {
      const DSP::DSPState& i = pair.m_interpreter.GetDSPState();
      const DSP::DSPState& j = pair.m_jit.GetDSPState();
      const u8 data_stack = i.reg_stack_ptrs[DSP::DATA];
      const std::string differences = pair.StepBlock();
      // The recompiler takes exceptions only where the analyzer expects them (after data
      // accesses), the interpreter before every instruction: from the first one raised or
      // enabled elsewhere the two may part by design.
      const bool exception = i.exceptions != 0 || j.exceptions != 0 ||
                             i.reg_stack_ptrs[DSP::DATA] != data_stack ||
                             j.reg_stack_ptrs[DSP::DATA] != data_stack;
      if (!differences.empty() && exception)
        break;
      ASSERT_TRUE(differences.empty()) << "seed " << seed << ", block " << block << ":\n"
                                       << differences;
    }
  }
  alerts.clear();
}

// The project's free ROM from reset: its greeting, then an echo of a mail, then the wait.
TEST(DSPJitDifferentialTest, FreeRomBootMatchesTheInterpreter)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  LogCapture log;
  std::string error;
  const std::vector<u8> rom_bytes = BuildFreeDSPRom(error);
  ASSERT_TRUE(error.empty()) << error;
  std::vector<u16> rom(rom_bytes.size() / 2);
  for (std::size_t i = 0; i < rom.size(); ++i)
    rom[i] = static_cast<u16>(rom_bytes[2 * i] << 8 | rom_bytes[2 * i + 1]);
  DSPJitPair pair(rom);
  pair.Load({}, nullptr);
  for (DSP::DSPCore* core : {&pair.m_interpreter, &pair.m_jit})
    core->GetDSPState().pc = 0x8000;

  std::vector<u32> mails[2];
  const auto collect = [&pair, &mails]
  {
    for (int k = 0; k < 2; ++k)
    {
      DSP::DSPState& s = (k == 0 ? pair.m_interpreter : pair.m_jit).GetDSPState();
      if ((s.ReadMailboxHigh(DSP::kDSPMailbox) & 0x8000) != 0)
      {
        const u16 high = s.ReadMailboxHigh(DSP::kDSPMailbox);
        mails[k].push_back(u32{high} << 16 | s.ReadMailboxLow(DSP::kDSPMailbox));
      }
    }
  };
  for (int block = 0; block < 3000; ++block)
  {
    if (block == 1500)
    {
      for (DSP::DSPCore* core : {&pair.m_interpreter, &pair.m_jit})
      {
        core->GetDSPState().WriteMailboxHigh(DSP::kCPUMailbox, 0x0000);
        core->GetDSPState().WriteMailboxLow(DSP::kCPUMailbox, 0x4321);
      }
    }
    const std::string differences = pair.StepBlock();
    ASSERT_TRUE(differences.empty()) << "block " << block << ":\n" << differences;
    collect();
  }
  EXPECT_EQ(mails[0], (std::vector<u32>{0x8071FEED, 0xFEEE4321}));
  EXPECT_EQ(mails[1], mails[0]);
}

// Single instructions at the limits of their operands, against the interpreter. Each case
// runs the words given, then a HALT, from the registers given on both engines.
TEST(DSPJitDifferentialTest, ArithmeticAtTheLimitsMatchesTheInterpreter)
{
  struct Case
  {
    const char* what;
    std::vector<u16> code;
    s64 ac0;
    s64 ac1;
    u32 ax0;
    u32 ax1;
    std::array<u16, 4> prod;
    u16 sr;
  };
  constexpr s64 kMax = 0x7FFFFFFFFF;
  constexpr s64 kMin = -0x8000000000;
  const std::array<u16, 4> no_prod = {0, 0, 0, 0};
  // L, M1, H, M2: H's bit 7 makes the product negative; M2 is added on top.
  const std::array<u16, 4> wide_prod = {0x8000, 0xFFFF, 0x7F, 0xFFFF};
  const std::array<u16, 4> tie_prod = {0x8000, 0x0001, 0x00, 0x0000};
  const std::array<u16, 4> negative_prod = {0x0000, 0x0000, 0x80, 0x0001};
  const Case cases[] = {
      {"ADD overflows into the sign", {0x4C00}, kMax, 1, 0, 0, no_prod, 0},
      {"ADD carries out of 40 bits", {0x4C00}, -1, 1, 0, 0, no_prod, 0},
      {"ADD of the most negative values", {0x4D00}, kMin, kMin, 0, 0, no_prod, 0},
      {"ADDAX of a negative pair", {0x4A00}, 0x80000000, 0, 0x80000000, 0, no_prod, 0},
      {"ADDAXL adds the low word unsigned", {0x7000}, -0xFFFF, 0, 0xFFFF, 0, no_prod, 0},
      {"ADDI with a negative immediate", {0x0200, 0x8000}, 0x7FFF0000, 0, 0, 0, no_prod, 0},
      {"ADDIS with a negative byte", {0x0580}, 0, 0x800000, 0, 0, no_prod, 0},
      {"ADDP of a wide product", {0x4E00}, kMax, 0, 0, 0, wide_prod, 0},
      {"ADDR of AX1.H", {0x4600}, kMax - 0x7FFF0000, 0, 0, 0x7FFF0000, no_prod, 0},
      {"INC to the most negative", {0x7600}, kMax, 0, 0, 0, no_prod, 0},
      {"INCM of -0x10000 gives zero", {0x7500}, 0, -0x10000, 0, 0, no_prod, 0},
      {"SUB of equal values", {0x5C00}, 0x1234, 0x1234, 0, 0, no_prod, 0},
      {"SUB underflows", {0x5C00}, kMin, 1, 0, 0, no_prod, 0},
      {"SUBAX of the most negative pair", {0x5A00}, 0, 0, 0x80000000, 0, no_prod, 0},
      {"SUBP of a negative product", {0x5E00}, 0, 0, 0, 0, negative_prod, 0},
      {"SUBR of AX0.L", {0x5100}, 0, 0, 0x8000, 0, no_prod, 0},
      {"DEC of zero", {0x7A00}, 0, 0, 0, 0, no_prod, 0},
      {"DECM of the most negative", {0x7800}, kMin, 0, 0, 0, no_prod, 0},
      {"NEG of zero", {0x7C00}, 0, 0, 0, 0, no_prod, 0},
      {"NEG of the most negative", {0x7D00}, 0, kMin, 0, 0, no_prod, 0},
      {"NEG of one", {0x7C00}, 1, 0, 0, 0, no_prod, 0},
      {"CMP of equal values", {0x8200}, -5, -5, 0, 0, no_prod, 0},
      {"CMP across the 40-bit wrap", {0x8200}, kMax, -1, 0, 0, no_prod, 0},
      {"CMPAXH", {0xC100}, 0x80000000, 0, 0x80000000, 0, no_prod, 0},
      {"CMPI", {0x0280, 0x7FFF}, 0x7FFF0000, 0, 0, 0, no_prod, 0},
      {"CMPIS", {0x0781}, 0, -0x7F0000, 0, 0, no_prod, 0},
      {"TST of the most negative", {0xB100}, kMin, 0, 0, 0, no_prod, 0},
      {"TST of a value beyond 32 bits", {0xB900}, 0, 0x100000000, 0, 0, no_prod, 0},
      {"TSTAXH of 0x4000", {0x8600}, 0, 0, 0x40000000, 0, no_prod, 0},
      {"TSTAXH of 0xC000", {0x8700}, 0, 0, 0, 0xC0000000, no_prod, 0},
      {"TSTPROD of a wide product", {0x8500}, 0, 0, 0, 0, wide_prod, 0},
      {"CLR keeps the high flag bits", {0x8100}, kMax, 0, 0, 0, no_prod, 0xE0FF},
      {"CLRL rounds a tie up to even", {0xFC00}, 0x18000, 0, 0, 0, no_prod, 0},
      {"CLRL rounds a tie down to even", {0xFD00}, 0, 0x28000, 0, 0, no_prod, 0},
      {"CLRL rounds past the top", {0xFC00}, kMax, 0, 0, 0, no_prod, 0},
      {"MOV", {0x6C00}, 0, kMin, 0, 0, no_prod, 0},
      {"MOVAX", {0x6A00}, 0, 0, 0, 0xFFFFFFFF, no_prod, 0},
      {"MOVR of AX1.H", {0x6700}, 0, 0, 0, 0x80000000, no_prod, 0},
      {"MOVP of a wide product", {0x6E00}, 0, 0, 0, 0, wide_prod, 0},
      {"MOVNP of a negative product", {0x7F00}, 0, 0, 0, 0, negative_prod, 0},
      {"MOVPZ rounds the product", {0xFE00}, 0, 0, 0, 0, tie_prod, 0},
      {"ANDR to zero above 32 bits", {0x3400}, 0x100FF0000, 0, 0xFF000000, 0, no_prod, 0},
      {"ORR sets the sign of the word", {0x3A00}, 0, 0, 0, 0x80000000, no_prod, 0},
      {"XORR", {0x3100}, 0, 0xC0000000, 0x40000000, 0, no_prod, 0},
      {"ANDC", {0x3C00}, 0xFFFF0000, 0x0F0F0000, 0, 0, no_prod, 0},
      {"ORC", {0x3F00}, 0x40000000, 0, 0, 0, no_prod, 0},
      {"XORC to zero", {0x3080}, 0x12340000, 0x12340000, 0, 0, no_prod, 0},
      {"NOT", {0x3280}, -1, 0, 0, 0, no_prod, 0},
      {"ANDI", {0x0240, 0x00FF}, 0xFF0000, 0, 0, 0, no_prod, 0},
      {"ORI", {0x0360, 0x4000}, 0, 0, 0, 0, no_prod, 0},
      {"XORI", {0x0220, 0xFFFF}, 0x7FFF0000, 0, 0, 0, no_prod, 0},
      {"ANDF with immediate 0", {0x02A0, 0x0000}, 0xFFFF0000, 0, 0, 0, no_prod, 0},
      {"ANDF with a set bit", {0x02A0, 0x0100}, 0x01000000, 0, 0, 0, no_prod, DSP::SR_LOGIC_ZERO},
      {"ANDCF with immediate 0", {0x02C0, 0x0000}, 0, 0, 0, 0, no_prod, 0},
      {"ANDCF with a clear bit",
       {0x03C0, 0x0003},
       0,
       0x00010000,
       0,
       0,
       no_prod,
       DSP::SR_LOGIC_ZERO},
      {"LSR by 1", {0x147F}, kMin, 0, 0, 0, no_prod, 0},
      {"LSR by 63", {0x1441}, -1, 0, 0, 0, no_prod, 0},
      {"LSR by 0 flags a negative value", {0x1440}, -1, 0, 0, 0, no_prod, 0},
      {"ASR by 1", {0x14FF}, kMin, 0, 0, 0, no_prod, 0},
      {"ASR by 0", {0x15C0}, 0, 0, 0, 0, no_prod, 0},
      {"LSR16 of a negative value", {0xF400}, kMin, 0, 0, 0, no_prod, 0},
      {"ASR16 of a negative value", {0x9900}, 0, -0x10000, 0, 0, no_prod, 0},
      // Left shifts flag the stored 40-bit value: nothing but bits above bit 39 is zero.
      {"LSL by 1 of the most negative", {0x1401}, kMin, 0, 0, 0, no_prod, 0},
      {"ASL by 63", {0x14BF}, 1, 0, 0, 0, no_prod, 0},
      {"LSL16 beyond 40 bits", {0xF100}, 0, 0x12345678, 0, 0, no_prod, 0},
      {"ABS of the most negative", {0xA100}, kMin, 0, 0, 0, no_prod, 0},
      {"ABS of a negative value", {0xA900}, 0, -5, 0, 0, no_prod, 0},
      {"ADDPAXZ wrapping below the product", {0xF800}, 0, 0, 0xFFFF0000, 0, wide_prod, 0},
      {"ADDPAXZ of a tie", {0xF900}, 0, 0, 0x00010000, 0, tie_prod, 0},
      // Counts: 0x0040 has k = 0, 0x007F is -1, 0x0001 is +1, 0x0041 is -63.
      {"LSRN with k = 0 keeps a negative value", {0x02CA}, kMin, 0x00400000, 0, 0, no_prod, 0},
      {"LSRN by -1 shifts left", {0x02CA}, kMin, 0x007F0000, 0, 0, no_prod, 0},
      {"LSRN by 1", {0x02CA}, -2, 0x00010000, 0, 0, no_prod, 0},
      {"ASRN by 1", {0x02CB}, -2, 0x00010000, 0, 0, no_prod, 0},
      {"ASRN by -63 shifts left 1", {0x02CB}, 0x4000000000, 0x00410000, 0, 0, no_prod, 0},
      {"LSRNR by 1 shifts left", {0x3C80}, 0x4000000000, 0x00010000, 0, 0, no_prod, 0},
      {"LSRNR by -1 shifts right 1", {0x3D80}, 0x007F0000, -1, 0, 0, no_prod, 0},
      {"ASRNR by -63", {0x3E80}, kMin, 0x00410000, 0, 0, no_prod, 0},
      {"ASRNR with k = 0", {0x3F80}, 0x00400000, kMin, 0, 0, no_prod, 0},
      {"LSRNRX by AX1.H = -64", {0x3680}, kMin, 0, 0, 0xFFC00000, no_prod, 0},
      {"LSRNRX by AX0.H = 63", {0x3480}, 1, 0, 0x003F0000, 0, no_prod, 0},
      {"ASRNRX by AX0.H = -2", {0x3980}, 0, kMin, 0x007E0000, 0, no_prod, 0},
      // With an extension that writes a register the main part reads.
      {"ADDAX with a parallel move into its AX pair",
       {0x481A},
       0x12340000,
       0,
       0x00010002,
       0,
       no_prod,
       0},
      // The sign-extension and saturation modes change no arithmetic result.
      {"ADD in the 16-bit sign-extension mode", {0x4C00}, kMax, 1, 0, 0, no_prod, 0x4000},
      {"ANDR in the saturation mode", {0x3400}, kMax, 0, 0xFFFF0000, 0, no_prod, 0xE000},
  };
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  LogCapture log;
  for (const Case& c : cases)
  {
    DSPJitPair pair;
    std::vector<u16> code = c.code;
    code.push_back(0x0021); // HALT
    pair.Load(code, nullptr);
    for (DSP::DSPCore* core : {&pair.m_interpreter, &pair.m_jit})
    {
      DSP::DSPState& s = core->GetDSPState();
      s.r.ac[0] = c.ac0;
      s.r.ac[1] = c.ac1;
      s.r.ax[0] = {static_cast<u16>(c.ax0), static_cast<u16>(c.ax0 >> 16)};
      s.r.ax[1] = {static_cast<u16>(c.ax1), static_cast<u16>(c.ax1 >> 16)};
      std::copy(c.prod.begin(), c.prod.end(), s.r.prod);
      s.r.sr = c.sr;
    }
    for (int block = 0; block < 4 && !pair.Halted(); ++block)
    {
      const std::string differences = pair.StepBlock();
      EXPECT_TRUE(differences.empty()) << c.what << ":\n" << differences;
    }
    EXPECT_TRUE(pair.Halted()) << c.what;
  }
}

// PROD.L, PROD.M1, PROD.H, PROD.M2.
void SetProduct(DSP::DSPState& s, const std::array<u16, 4>& words)
{
  std::copy(words.begin(), words.end(), s.r.prod);
}

// Multiplies, loads, stores and address-register steps at their limits, against the
// interpreter. Each case runs its words, then a HALT, from the state its setup gives both
// engines (after a reset: WRn = 0xFFFF, everything else 0 but SR's interrupt bits).
TEST(DSPJitDifferentialTest, MultipliesAndMemoryAtTheLimitsMatchTheInterpreter)
{
  using S = DSP::DSPState;
  struct Case
  {
    const char* what;
    std::vector<u16> code;
    void (*setup)(S&);
  };
  constexpr s64 kMax = 0x7FFFFFFFFF;
  constexpr s64 kMin = -0x8000000000;
  constexpr u16 k40 = DSP::SR_40_MODE_BIT;
  constexpr u16 kUnsigned = DSP::SR_MUL_UNSIGNED;
  const Case cases[] = {
      // Products: doubled unless M0, the MULX operand rules, the old product accumulated.
      {"MUL of -32768 by -32768, doubled",
       {0x9000},
       [](S& s) {
         s.r.ax[0] = {0x8000, 0x8000};
       }},
      {"MUL in M0 mode",
       {0x9800},
       [](S& s)
       {
         s.r.ax[1] = {0x8000, 0x8000};
         s.r.sr = DSP::SR_MUL_MODIFY;
       }},
      {"MULX of unsigned low words",
       {0xA000},
       [](S& s)
       {
         s.r.ax[0] = {0xFFFF, 0};
         s.r.ax[1] = {0xFFFF, 0};
         s.r.sr = kUnsigned;
       }},
      {"MULX of low words without the unsigned mode",
       {0xA000},
       [](S& s)
       {
         s.r.ax[0] = {0xFFFF, 0};
         s.r.ax[1] = {0xFFFF, 0};
       }},
      {"MULX of a high word by an unsigned low word",
       {0xB000},
       [](S& s)
       {
         s.r.ax[0] = {0, 0xFFFF};
         s.r.ax[1] = {0xFFFF, 0};
         s.r.sr = kUnsigned;
       }},
      {"MULX of an unsigned low word by a high word",
       {0xA800},
       [](S& s)
       {
         s.r.ax[0] = {0xFFFF, 0};
         s.r.ax[1] = {0, 0x8000};
         s.r.sr = kUnsigned;
       }},
      {"MULX of high words in the unsigned mode",
       {0xB800},
       [](S& s)
       {
         s.r.ax[0] = {0, 0xFFFF};
         s.r.ax[1] = {0, 0x8000};
         s.r.sr = kUnsigned | DSP::SR_MUL_MODIFY;
       }},
      {"MULXAC adds the old product beyond 40 bits",
       {0xA500},
       [](S& s)
       {
         s.r.ac[1] = kMax;
         s.r.ax[0] = {0xFFFF, 0};
         s.r.ax[1] = {0xFFFF, 0};
         s.r.prod[1] = 0x0001;
         s.r.sr = kUnsigned;
       }},
      {"MULXMVZ moves the rounded old product",
       {0xA200},
       [](S& s)
       {
         s.r.prod[0] = 0x8000;
         s.r.prod[1] = 0x0001;
       }},
      {"MULXMV moves a negative old product",
       {0xBE00},
       [](S& s)
       {
         s.r.prod[2] = 0x80;
         s.r.prod[3] = 0xFFFF;
         s.r.ax[0] = {0, 0x7FFF};
         s.r.ax[1] = {0, 0x7FFF};
       }},
      {"MULAC twice accumulates the first product",
       {0x9400, 0x9400},
       [](S& s)
       {
         s.r.ac[0] = kMax;
         s.r.ax[0] = {0x7FFF, 0x8000};
         s.r.prod[0] = 0x0001;
       }},
      {"MULMVZ moves the rounded old product",
       {0x9200},
       [](S& s)
       {
         s.r.prod[0] = 0x8000;
         s.r.prod[1] = 0x0001;
       }},
      {"MULMV into ACC1 from AX1",
       {0x9F00},
       [](S& s)
       {
         s.r.ax[1] = {0x8000, 0x7FFF};
         SetProduct(s, {0xFFFF, 0xFFFF, 0x7F, 0x0001});
       }},
      {"MULC of a middle word, not its saturated read",
       {0xC000},
       [](S& s)
       {
         s.r.ac[0] = 0x7F80000000;
         s.r.ax[0] = {0, 0x8000};
         s.r.sr = k40;
       }},
      {"MULCAC of AC1.M by AX1.H",
       {0xDC00},
       [](S& s)
       {
         s.r.ac[1] = kMin;
         s.r.ax[1] = {0, 0x8000};
         s.r.prod[2] = 0x80;
       }},
      {"MULCMVZ of a tie",
       {0xC300},
       [](S& s)
       {
         s.r.prod[0] = 0x8000;
         s.r.prod[1] = 0x0002;
       }},
      {"MULCMV",
       {0xC600},
       [](S& s) {
         SetProduct(s, {0x1234, 0x5678, 0x12, 0});
       }},
      {"MULAXH of -32768",
       {0x8300},
       [](S& s) {
         s.r.ax[0] = {0x1234, 0x8000};
       }},
      {"MADD keeps 40 bits of the sum",
       {0xF200},
       [](S& s)
       {
         s.r.ax[0] = {0x7FFF, 0x7FFF};
         SetProduct(s, {0xFFFF, 0xFFFF, 0x7F, 0});
       }},
      {"MSUB below the most negative product",
       {0xF700},
       [](S& s)
       {
         s.r.ax[1] = {0x7FFF, 0x7FFF};
         SetProduct(s, {0, 0, 0x80, 0});
       }},
      {"MADDC of AC1.M by AX1.H",
       {0xEB00},
       [](S& s)
       {
         s.r.ac[1] = 0x0080000000;
         s.r.ax[1] = {0, 0x8000};
         s.r.prod[3] = 0x0010;
       }},
      {"MSUBC of AC0.M by AX0.H",
       {0xEC00},
       [](S& s)
       {
         s.r.ac[0] = 0x00FFFF0000;
         s.r.ax[0] = {0, 0x8000};
       }},
      {"MADDX is signed in the unsigned mode",
       {0xE000},
       [](S& s)
       {
         s.r.ax[0] = {0xFFFF, 0};
         s.r.ax[1] = {0xFFFF, 0};
         s.r.sr = kUnsigned;
       }},
      {"MSUBX of the high words",
       {0xE700},
       [](S& s)
       {
         s.r.ax[0] = {0, 0x8000};
         s.r.ax[1] = {0, 0x8000};
       }},
      {"CLRP, then TSTPROD",
       {0x8400, 0x8500},
       [](S& s) {
         SetProduct(s, {1, 2, 3, 4});
       }},
      {"M2, SET15, SET40, then MULX",
       {0x8A00, 0x8D00, 0x8F00, 0xA000},
       [](S& s)
       {
         s.r.ax[0] = {0xFFFF, 0};
         s.r.ax[1] = {0xFFFF, 0};
         s.r.sr = DSP::SR_MUL_MODIFY;
       }},
      {"M0, CLR15, SET16, then MULX",
       {0x8B00, 0x8C00, 0x8E00, 0xA000},
       [](S& s)
       {
         s.r.ax[0] = {0xFFFF, 0};
         s.r.ax[1] = {0xFFFF, 0};
         s.r.sr = kUnsigned | k40;
       }},
      // Loads and stores: the register rules and every memory.
      {"LRI into AC0.M in 40-bit mode", {0x009E, 0x8000}, [](S& s) { s.r.sr = k40; }},
      {"LRI into AC0.M in 16-bit mode", {0x009E, 0x8000}, [](S& s) { s.r.ac[0] = kMax; }},
      {"LRI into AC1.H keeps 8 bits", {0x0091, 0x1280}, [](S& s) { s.r.ac[1] = 0x1234; }},
      {"LRI into SR and CR", {0x0093, 0xFFFF, 0x0092, 0xFFFF}, [](S&) {}},
      {"LRI into PROD.H keeps 8 bits", {0x0096, 0xFFFF}, [](S&) {}},
      {"LRI pushes ST3", {0x008F, 0x1234}, [](S&) {}},
      {"LRIS of 0x80 into AX0.H", {0x0A80}, [](S&) {}},
      {"LRIS into AC1.M in 40-bit mode", {0x0F7F}, [](S& s) { s.r.sr = k40; }},
      {"MRR from ST0 pops",
       {0x1C0C},
       [](S& s)
       {
         s.PushStack(DSP::CALL, 0x1111);
         s.PushStack(DSP::CALL, 0x2222);
       }},
      {"MRR of a saturated AC0.M",
       {0x1F3E},
       [](S& s)
       {
         s.r.ac[0] = 0x0100000000;
         s.r.sr = k40;
       }},
      {"MRR of a negative saturated AC1.M into AC0.M",
       {0x1FDF},
       [](S& s)
       {
         s.r.ac[1] = -0x0100000000;
         s.r.sr = k40;
       }},
      {"MRR into AC0.H",
       {0x1E18},
       [](S& s) {
         s.r.ax[0] = {0x00F0, 0};
       }},
      {"MRR from ST1 into ST2", {0x1DCD}, [](S& s) { s.PushStack(DSP::DATA, 0x4321); }},
      {"LR from the coefficient ROM", {0x00D8, 0x1001}, [](S&) {}},
      {"LR from the coefficient ROM's mirror", {0x00D8, 0x1FFF}, [](S&) {}},
      {"LR from unmapped memory reads 0",
       {0x00D8, 0x2000},
       [](S& s) {
         s.r.ax[0] = {5, 5};
       }},
      {"LR from a hardware register", {0x00D8, 0xFF10}, [](S& s) { s.ifx_regs[0x10] = 0xBEEF; }},
      {"LR into AC0.M in 40-bit mode",
       {0x00DE, 0x0010},
       [](S& s)
       {
         s.dram->Words()[0x10] = 0x8000;
         s.r.sr = k40;
       }},
      {"SR of a saturated AC0.M",
       {0x00FE, 0x0010},
       [](S& s)
       {
         s.r.ac[0] = 0x0100000000;
         s.r.sr = k40;
       }},
      {"SR to the coefficient ROM is dropped", {0x00FE, 0x1000}, [](S& s) { s.r.ac[0] = 0x10000; }},
      {"SR to a hardware register",
       {0x00F8, 0xFF20},
       [](S& s) {
         s.r.ax[0] = {0x1234, 0};
       }},
      {"SR pops ST1", {0x00ED, 0x0FFF}, [](S& s) { s.PushStack(DSP::DATA, 0x4321); }},
      {"SI to data memory and a hardware register", {0x1610, 0x1234, 0x1690, 0x5678}, [](S&) {}},
      {"LRRI into the register it reads through",
       {0x1921},
       [](S& s)
       {
         s.r.ar[1] = 0x0010;
         s.r.wr[1] = 0x000F;
         s.dram->Words()[0x10] = 0x001F;
       }},
      {"LRRD from the coefficient ROM wraps up",
       {0x1898},
       [](S& s)
       {
         s.r.ar[0] = 0x1000;
         s.r.wr[0] = 0x000F;
       }},
      {"LRRN with IX = -32768",
       {0x19B8},
       [](S& s)
       {
         s.r.ar[1] = 0x0100;
         s.r.ix[1] = 0x8000;
       }},
      {"LRR from 0x0FFF", {0x1818}, [](S& s) { s.r.ar[0] = 0x0FFF; }},
      {"LRR from 0x2000", {0x1818}, [](S& s) { s.r.ar[0] = 0x2000; }},
      {"LRR from a hardware register",
       {0x1858},
       [](S& s)
       {
         s.r.ar[2] = 0xFF01;
         s.ifx_regs[1] = 0x7777;
       }},
      {"LRR into AC0.M in 40-bit mode",
       {0x181E},
       [](S& s)
       {
         s.r.ar[0] = 0x0123;
         s.dram->Words()[0x123] = 0x8001;
         s.r.sr = k40;
       }},
      {"LRR pushes ST0", {0x180C}, [](S& s) { s.dram->Words()[0] = 0x0042; }},
      {"SRR of AC0.H", {0x1A10}, [](S& s) { s.r.ac[0] = kMin; }},
      {"SRRI to the coefficient ROM is dropped and the step wraps",
       {0x1B1C},
       [](S& s)
       {
         s.r.ar[0] = 0x1000;
         s.r.wr[0] = 0;
         s.r.ac[0] = 0x1234;
       }},
      {"SRRN with a negative index",
       {0x1BDC},
       [](S& s)
       {
         s.r.ar[2] = 0x0105;
         s.r.ix[2] = 0xFFF0;
         s.r.wr[2] = 0x00FF;
         s.r.ac[0] = 0x5678;
       }},
      {"SRRD pops ST1 before it reads AR0",
       {0x1A8D},
       [](S& s)
       {
         s.PushStack(DSP::DATA, 0xAAAA);
         s.r.ar[0] = 0x0000;
         s.r.wr[0] = 0x0007;
       }},
      {"SRR to a hardware register", {0x1A7E}, [](S& s) { s.r.ar[3] = 0xFF30; }},
      {"LRS from the page in CR",
       {0x2010, 0x2110},
       [](S& s)
       {
         s.r.cr = 0xFF;
         s.ifx_regs[0x10] = 0x1357;
       }},
      {"LRS into AC1.M in 40-bit mode",
       {0x27F0},
       [](S& s)
       {
         s.r.cr = 0x00;
         s.dram->Words()[0xF0] = 0xFFFF;
         s.r.sr = k40;
       }},
      {"SRS of a saturated AC0.M",
       {0x2E10},
       [](S& s)
       {
         s.r.ac[0] = 0x0100000000;
         s.r.sr = k40;
       }},
      {"SRS of AC1.L to page 0x0F",
       {0x2D20},
       [](S& s)
       {
         s.r.cr = 0x0F;
         s.r.ac[1] = 0xABCD;
       }},
      {"SRSH of AC1.H", {0x2910}, [](S& s) { s.r.ac[1] = kMin; }},
      {"ILRR from IRAM", {0x0210}, [](S& s) { s.r.ar[0] = 0; }},
      {"ILRRI from IROM",
       {0x0218},
       [](S& s)
       {
         s.r.ar[0] = 0x8001;
         s.r.sr = k40;
       }},
      {"ILRRD from unmapped memory reads 0",
       {0x0315},
       [](S& s)
       {
         s.r.ar[1] = 0x1234;
         s.r.ac[1] = kMax;
       }},
      {"ILRRN across the end of IRAM",
       {0x021E},
       [](S& s)
       {
         s.r.ar[2] = 0x0FFF;
         s.r.ix[2] = 1;
       }},
      // Address registers: wrapping at the buffer's ends, the index limits.
      {"ADDARN wraps within its buffer",
       {0x0014},
       [](S& s)
       {
         s.r.wr[0] = 0x00FF;
         s.r.ar[0] = 0x01F0;
         s.r.ix[1] = 0x0020;
       }},
      {"ADDARN with IX = -32768",
       {0x0011},
       [](S& s)
       {
         s.r.ix[0] = 0x8000;
         s.r.wr[1] = 0x0FFF;
         s.r.ar[1] = 0x0123;
       }},
      {"ADDARN with a negative index below the buffer",
       {0x001E},
       [](S& s)
       {
         s.r.ix[3] = 0xFFF8;
         s.r.wr[2] = 0x000F;
         s.r.ar[2] = 0x0103;
       }},
      {"DAR wraps to the buffer's end",
       {0x0004},
       [](S& s)
       {
         s.r.wr[0] = 0x000F;
         s.r.ar[0] = 0x1000;
       }},
      {"DAR below 0", {0x0005}, [](S& s) { s.r.ar[1] = 0; }},
      {"DAR with an even WR at the edge of its wrap",
       {0x0006},
       [](S& s)
       {
         s.r.ar[2] = 0;
         s.r.wr[2] = 0x0002;
       }},
      {"IAR wraps to the buffer's start",
       {0x000A},
       [](S& s)
       {
         s.r.ar[2] = 0x001F;
         s.r.wr[2] = 0x000F;
       }},
      {"IAR with WR = 0",
       {0x000B},
       [](S& s)
       {
         s.r.ar[3] = 0x1234;
         s.r.wr[3] = 0;
       }},
      {"IAR past 0xFFFF", {0x0008}, [](S& s) { s.r.ar[0] = 0xFFFF; }},
      {"SUBARN with IX = -32768",
       {0x000C},
       [](S& s)
       {
         s.r.ix[0] = 0x8000;
         s.r.ar[0] = 0x0010;
         s.r.wr[0] = 0x00FF;
       }},
      {"SUBARN with a negative index",
       {0x000D},
       [](S& s)
       {
         s.r.ix[1] = 0xFFFF;
         s.r.ar[1] = 0x00FF;
         s.r.wr[1] = 0x00FF;
       }},
      {"SUBARN with a positive index",
       {0x000E},
       [](S& s)
       {
         s.r.ix[2] = 0x0010;
         s.r.ar[2] = 0x0105;
         s.r.wr[2] = 0x00FF;
       }},
      // Extended operations: stores and steps at once, register results after the main part.
      {"ADD with L into the AC0.M it writes, in 40-bit mode",
       {0x4C70},
       [](S& s)
       {
         s.r.ac[0] = 0x0012345678;
         s.r.ac[1] = 0x0100000000;
         s.dram->Words()[0] = 0x8000;
         s.r.sr = k40;
       }},
      {"SET16 with L into AC0.M extends by the mode before it",
       {0x8E70},
       [](S& s)
       {
         s.r.ac[0] = 0x0012345678;
         s.dram->Words()[0] = 0x8000;
         s.r.sr = k40;
       }},
      {"SET40 with LN into AC1.M does not extend",
       {0x8F7D},
       [](S& s)
       {
         s.r.ac[1] = 0x0012345678;
         s.r.ar[1] = 0x0FFF;
         s.r.ix[1] = 0x0002;
       }},
      {"NX with MV of a saturated AC0.M",
       {0x801E},
       [](S& s)
       {
         s.r.ac[0] = 0x0100000000;
         s.r.sr = k40;
       }},
      {"MOVR with S stores the middle word from before it",
       {0x6030},
       [](S& s)
       {
         s.r.ac[0] = 0x0012340000;
         s.r.ax[0] = {0x7777, 0};
         s.r.ar[0] = 0x0010;
       }},
      {"NX with SN to a hardware register",
       {0x803D},
       [](S& s)
       {
         s.r.ar[1] = 0xFF05;
         s.r.ix[1] = 0xFFFF;
         s.r.ac[1] = 0xABCD;
       }},
      {"NX with LD in one 1024-word area",
       {0x80F0},
       [](S& s)
       {
         s.r.ar[0] = 0x0010;
         s.r.ar[3] = 0x0200;
       }},
      {"NX with LDNM through AR2 across areas",
       {0x80CE},
       [](S& s)
       {
         s.r.ar[2] = 0x0010;
         s.r.ar[3] = 0x0400;
         s.r.ix[2] = 0x8000;
         s.r.ix[3] = 0x0003;
         s.r.wr[3] = 0x0003;
       }},
      {"NX with LDAX of code 0xC3",
       {0x80C3},
       [](S& s)
       {
         s.r.ar[0] = 0x1004;
         s.r.ar[3] = 0x0FFF;
       }},
      {"NX with LDAXM into AX1 through AR1",
       {0x80FB},
       [](S& s)
       {
         s.r.ar[1] = 0x0400;
         s.r.ar[3] = 0x07FF;
         s.r.ix[3] = 0x0010;
       }},
      {"NX with LS through equal AR0 and AR3 loads what it stored",
       {0x8080},
       [](S& s)
       {
         s.r.ar[0] = 0x0020;
         s.r.ar[3] = 0x0020;
         s.r.ac[0] = 0x00BEEF0000;
       }},
      {"NX with SLNM",
       {0x80BF},
       [](S& s)
       {
         s.r.ar[0] = 0x0030;
         s.r.ar[3] = 0x1000;
         s.r.ix[0] = 0xFFFF;
         s.r.ix[3] = 0x0005;
         s.r.ac[1] = 0x0055AA0000;
       }},
      {"NX with LSM",
       {0x8098},
       [](S& s)
       {
         s.r.ar[3] = 0x0001;
         s.r.ix[3] = 0xFFFE;
         s.r.wr[3] = 0x0007;
       }},
      {"NX with DR and IR on AR1", {0x8005, 0x8009}, [](S& s) { s.r.wr[1] = 0x0003; }},
      {"XORR uses seven extension bits",
       {0x30F2},
       [](S& s)
       {
         s.r.ar[2] = 0x0005;
         s.r.sr = k40;
       }},
      {"SBSET of bit 13, SBCLR of logic zero",
       {0x1307, 0x1200},
       [](S& s) { s.r.sr = DSP::SR_LOGIC_ZERO; }},
  };
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  LogCapture log;
  for (const Case& c : cases)
  {
    DSPJitPair pair;
    std::vector<u16> code = c.code;
    code.push_back(0x0021); // HALT
    pair.Load(code, nullptr);
    for (DSP::DSPCore* core : {&pair.m_interpreter, &pair.m_jit})
    {
      // Every data word different, so a load from the wrong address shows.
      DSP::DSPState& s = core->GetDSPState();
      for (std::size_t i = 0; i < DSP::kDRAMWords; ++i)
        s.dram->Words()[i] = static_cast<u16>(i * 0x9E3B + 0x1234);
      c.setup(s);
    }
    for (int block = 0; block < 4 && !pair.Halted(); ++block)
    {
      const std::string differences = pair.StepBlock();
      EXPECT_TRUE(differences.empty()) << c.what << ":\n" << differences;
    }
    EXPECT_TRUE(pair.Halted()) << c.what;
  }
}

// Both engines from one register state: pc 0, sr given, the call stack holding 0x0010 and the
// data stack 0xFFFF, AR0 = 0x0010; then block by block until both halt.
std::string RunFlowPair(DSPJitPair& pair, u16 sr, u16 ax0h = 0, u16 ax1h = 0)
{
  for (DSP::DSPCore* core : {&pair.m_interpreter, &pair.m_jit})
  {
    DSP::DSPState& s = core->GetDSPState();
    s.r = DSP::DSPRegisters{};
    std::fill(std::begin(s.r.wr), std::end(s.r.wr), u16{0xFFFF});
    s.reg_stack_ptrs = {};
    s.reg_stacks = {};
    s.PushStack(DSP::CALL, 0x0010);
    s.PushStack(DSP::DATA, 0xFFFF);
    s.r.ar[0] = 0x0010;
    s.r.ax[0][1] = ax0h;
    s.r.ax[1][1] = ax1h;
    s.r.sr = sr;
    s.pc = 0;
    s.control_reg &= ~DSP::CR_HALT;
  }
  for (int block = 0; block < 0x20000 && !pair.Halted(); ++block)
  {
    std::string differences = pair.StepBlock();
    if (!differences.empty())
      return fmt::format("block {}:\n{}", block, differences);
  }
  if (!pair.Halted())
    return "the recompiler did not halt\n";
  return "";
}

// Every conditional family with every condition code against every combination of the seven
// flags the conditions read: taken paths land at 0x0010, the skip jumps a 2-word instruction.
TEST(DSPJitDifferentialTest, EveryConditionAgainstEveryFlagCombinationMatchesTheInterpreter)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  LogCapture log;
  struct Family
  {
    const char* what;
    u16 opcode;
    bool two_words;
  };
  const Family families[] = {
      {"Jcc", 0x0290, true},      {"CALLcc", 0x02B0, true}, {"JMPRcc", 0x1700, false},
      {"CALLRcc", 0x1710, false}, {"RETcc", 0x02D0, false}, {"RTIcc", 0x02F0, false},
      {"IFcc", 0x0270, false},
  };
  DSPJitPair pair;
  for (const Family& f : families)
  {
    for (u16 c = 0; c < 16; ++c)
    {
      // W [0x0010]; LRI $AX0.L, #0x1111; HALT ... 0x0010: LRI $AX1.L, #0x2222; HALT
      std::vector<u16> code = {static_cast<u16>(f.opcode | c)};
      if (f.two_words)
        code.push_back(0x0010);
      for (u16 w : {0x0098, 0x1111, 0x0021})
        code.push_back(w);
      code.resize(0x10, 0x0000);
      for (u16 w : {0x0099, 0x2222, 0x0021})
        code.push_back(w);
      pair.Load(code, nullptr);
      for (u16 flags = 0; flags < 0x80; ++flags)
      {
        const std::string differences = RunFlowPair(pair, flags);
        ASSERT_EQ(differences, "") << f.what << " condition " << c << ", sr " << flags;
        // The recompiler restores SR exactly, bit 8 included.
        ASSERT_EQ(pair.m_jit.GetDSPState().r.sr, pair.m_interpreter.GetDSPState().r.sr)
            << f.what << " condition " << c << ", sr " << flags;
      }
    }
  }
}

// Loops at their limits, nested to the stacks' depth, across block boundaries and left early;
// calls and returns across blocks.
TEST(DSPJitDifferentialTest, LoopsCallsAndReturnsMatchTheInterpreter)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  LogCapture log;
  static constexpr u16 kHalt = 0x0021;
  static constexpr u16 kIncAc0 = 0x7600;
  static constexpr u16 kIncAc1 = 0x7700;
  struct Case
  {
    const char* what;
    std::vector<u16> code;
    u16 ax0h;
    u16 ax1h;
    // Executions of INC $AC0 the interpreter must count; -1 for no check.
    s64 ac0;
  };
  // BLOOPI n at 0, ending at 'end' (the body from 2), the body all NOPs with INC $AC0 last.
  const auto block_loop = [](u16 count, u16 body_length)
  {
    std::vector<u16> code = {static_cast<u16>(0x1100 | count),
                             static_cast<u16>(2 + body_length - 1)};
    code.resize(2 + body_length - 1, 0x0000);
    code.push_back(kIncAc0);
    code.push_back(kHalt);
    return code;
  };
  // 32 nested BLOOPIs (the stacks' depth): level k at 2k ends at 95 - k; INC $AC0 innermost,
  // INC $AC1 at the other ends; levels 0, 8, 16 and 24 run twice.
  std::vector<u16> nested;
  for (u16 k = 0; k < 32; ++k)
  {
    nested.push_back(static_cast<u16>(0x1100 | (k % 8 == 0 ? 2 : 1)));
    nested.push_back(static_cast<u16>(95 - k));
  }
  nested.push_back(kIncAc0);
  for (int k = 0; k < 31; ++k)
    nested.push_back(kIncAc1);
  nested.push_back(kHalt);
  const Case cases[] = {
      {"LOOPI 0 skips a 2-word body", {0x1000, 0x0098, 0x5555, kHalt}, 0, 0, 0},
      {"LOOPI 1", {0x1001, kIncAc0, kHalt}, 0, 0, 1},
      {"LOOPI 255", {0x10FF, kIncAc0, kHalt}, 0, 0, 255},
      {"LOOP $AX0.H of 0 skips a 2-word body", {0x005A, 0x0098, 0x5555, kHalt}, 0, 0, 0},
      {"LOOP $AX0.H of 1", {0x005A, kIncAc0, kHalt}, 1, 0, 1},
      {"LOOP $AX0.H of 0x1234", {0x005A, kIncAc0, kHalt}, 0x1234, 0, 0x1234},
      {"LOOP $ST1 pops its count", {0x004D, kIncAc0, kHalt}, 0, 0, 0xFFFF},
      {"BLOOP $AX1.H of 0 goes on after the 2-word end",
       {0x007B, 0x0003, kIncAc0, 0x0098, 0x5555, kHalt},
       0,
       0,
       0},
      {"BLOOP $AX1.H of 1", {0x007B, 0x0003, kIncAc0, kIncAc1, kHalt}, 0, 1, 1},
      {"BLOOP $AX1.H of 0x300", {0x007B, 0x0003, kIncAc0, kIncAc1, kHalt}, 0, 0x300, 0x300},
      {"BLOOPI 0 goes on after the 2-word end",
       {0x1100, 0x0003, kIncAc0, 0x0098, 0x5555, kHalt},
       0,
       0,
       0},
      {"BLOOPI whose body ends a 250-instruction block", block_loop(3, 250), 0, 0, 3},
      {"BLOOPI whose body spans three blocks", block_loop(2, 600), 0, 0, 2},
      {"BLOOPI left by a jump at its end",
       {0x1103, 0x0003, kIncAc0, 0x029F, 0x0006, 0x0000, kHalt},
       0,
       0,
       1},
      {"a jump to a loop's last instruction",
       {0x1102, 0x0005, kIncAc0, 0x029F, 0x0005, kIncAc1, kHalt},
       0,
       0,
       2},
      {"a jump to right after a loop's end takes that end",
       {0x1102, 0x0004, 0x029F, 0x0005, kIncAc1, kIncAc0, kHalt},
       0,
       0,
       1},
      {"32 nested loops", nested, 0, 0, 16},
      // CALL 0x10 ... 0x10: CALLR $AR1 (0x20) ... RET; 0x20: INC $AC0; RET.
      {"calls and returns across blocks",
       [&]
       {
         std::vector<u16> code = {0x0081, 0x0020, 0x02BF, 0x0010, kIncAc1, kHalt};
         code.resize(0x10, 0x0000);
         for (u16 w : {0x173F, 0x173F, 0x02DF})
           code.push_back(w);
         code.resize(0x20, 0x0000);
         for (u16 w : {kIncAc0, u16{0x02DF}})
           code.push_back(w);
         return code;
       }(),
       0, 0, 2},
      {"a conditional return after a loop in a subroutine",
       {0x02BF, 0x0004, kHalt, 0x0000, 0x1003, kIncAc0, 0x02D5, kHalt},
       0,
       0,
       3},
  };
  for (const Case& c : cases)
  {
    DSPJitPair pair;
    pair.Load(c.code, nullptr);
    // Zero set: the conditional return is taken.
    EXPECT_EQ(RunFlowPair(pair, DSP::SR_ARITH_ZERO, c.ax0h, c.ax1h), "") << c.what;
    if (c.ac0 >= 0)
    {
      EXPECT_EQ(pair.m_interpreter.GetDSPState().r.ac[0], c.ac0) << c.what;
    }
  }
}

// No instruction leaves compiled code for the interpreter.
TEST(DSPJitEmitterTableTest, EveryInstructionCompilesNatively)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  LogCapture log({"DSPLLE"});
  DSP::BuildOpcodeLookupTables();
  DSP::DSPCore core;
  ASSERT_TRUE(core.Initialize(Options(DSP::CoreType::JIT)));
  auto& jit = *static_cast<DSPEmitter*>(core.GetJIT());
  std::string interpreted;
  for (const DSP::OpcodeTemplate& t : DSP::GetMainOpcodes())
  {
    LoadIRAM(core, {t.opcode, 0x0000, 0x0021});
    jit.Compile(0);
    if (log.Take().find("not JITed(main part)") != std::string::npos)
      interpreted += std::string(t.name) + "\n";
  }
  EXPECT_EQ(interpreted, "");
}

class DSPJitBlockTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_alerts.AnswerQuestions(false);
    DSP::BuildOpcodeLookupTables();
    ASSERT_TRUE(m_core.Initialize(Options(DSP::CoreType::JIT)));
  }

  void Run(const std::vector<u16>& code)
  {
    LoadIRAM(m_core, code);
    // A fresh region: the load's reset would otherwise discard the first run's blocks.
    S().reset_dspjit_codespace = false;
    m_core.Reset();
    S().pc = 0;
    S().control_reg &= ~DSP::CR_HALT;
  }

  DSP::DSPState& S() { return m_core.GetDSPState(); }
  DSPEmitter& Jit() { return *static_cast<DSPEmitter*>(m_core.GetJIT()); }

  AlertRecorder m_alerts;
  LogCapture m_log;
  DSP::DSPCore m_core;
};

TEST_F(DSPJitBlockTest, BlocksEndAfter250InstructionsOrTheTwoWordOneThatStartsAt249)
{
  std::vector<u16> code(600, 0x0000); // NOP
  Run(code);
  m_core.RunCycles(1);
  EXPECT_EQ(Jit().BlockLength(0), 250);
  EXPECT_EQ(S().pc, 250);

  code.assign(600, 0x0000);
  code[249] = 0x0080; // LRI $AR0, #0x1234
  code[250] = 0x1234;
  Run(code);
  m_core.RunCycles(1);
  EXPECT_EQ(Jit().BlockLength(0), 250);
  EXPECT_EQ(S().pc, 251);
  EXPECT_EQ(S().r.ar[0], 0x1234);

  // A block ends with the memory it starts in.
  Run(code);
  S().pc = 0x0FF0;
  m_core.RunCycles(1);
  EXPECT_EQ(Jit().BlockLength(0x0FF0), 0x10);
  EXPECT_EQ(S().pc, 0x1000);
}

TEST_F(DSPJitBlockTest, ABlockLongerThanTheBudgetRunsOnceAndWrapsTheRemainder)
{
  std::vector<u16> code(11, 0x0000);
  code.push_back(0x029F); // JMP 0
  code.push_back(0x0000);
  Run(code);
  EXPECT_EQ(m_core.RunCycles(10), 0xFFFE);
  EXPECT_EQ(Jit().BlockLength(0), 12);
  EXPECT_EQ(S().pc, 0);
}

TEST_F(DSPJitBlockTest, AJumpToAnUncompiledBlockLinksOnTheNextCompile)
{
  std::vector<u16> code(0x20, 0x0000);
  code[1] = 0x029F; // JMP 0x10
  code[2] = 0x0010;
  code[0x11] = 0x0021; // HALT
  Run(code);
  Jit().Compile(0);
  EXPECT_EQ(Jit().PendingLinks(0), std::vector<u16>{0x10});
  EXPECT_FALSE(Jit().IsLinkable(0));
  // The destination compiles, is linkable, and sends the waiting block back.
  Jit().Compile(0x10);
  EXPECT_TRUE(Jit().IsLinkable(0x10));
  EXPECT_FALSE(Jit().IsCompiled(0));
  // Through the dispatcher: block 0 compiles again, now with no pending link, and the run
  // links into the halting block.
  EXPECT_EQ(m_core.RunCycles(100), 100 - 2 - 2);
  EXPECT_TRUE(Jit().IsLinkable(0));
  EXPECT_TRUE(Jit().PendingLinks(0).empty());
  EXPECT_EQ(S().pc, 0x11);
  EXPECT_NE(S().control_reg & DSP::CR_HALT, 0);
}

TEST_F(DSPJitBlockTest, BlocksWaitingForEachOtherStillRun)
{
  // Two blocks that jump to each other; the budget ends the run.
  std::vector<u16> code(0x20, 0x0000);
  code[0] = 0x0080; // LRI $AR0
  code[1] = 0x0001;
  code[2] = 0x029F; // JMP 0x10
  code[3] = 0x0010;
  code[0x10] = 0x0081; // LRI $AR1
  code[0x11] = 0x0002;
  code[0x12] = 0x029F; // JMP 0
  code[0x13] = 0x0000;
  Run(code);
  EXPECT_EQ(static_cast<u16>(m_core.RunCycles(1000)), 0);
  EXPECT_EQ(S().r.ar[0], 1);
  EXPECT_EQ(S().r.ar[1], 2);
  // Neither becomes linkable; both keep leaving through the dispatcher.
  EXPECT_FALSE(Jit().IsLinkable(0));
  EXPECT_FALSE(Jit().IsLinkable(0x10));
  EXPECT_TRUE(Jit().IsCompiled(0) || Jit().IsCompiled(0x10));
}

TEST_F(DSPJitBlockTest, ClearingInstructionRAMResetsTheRegionAfterTheRun)
{
  std::vector<u16> code = {0x0080, 0x0001, 0x0021}; // LRI $AR0, #1; HALT
  Run(code);
  m_core.RunCycles(100);
  EXPECT_EQ(S().r.ar[0], 1);
  EXPECT_TRUE(Jit().IsCompiled(0));
  const u64 resets = Jit().CodeSpaceResets();

  code[1] = 0x0002;
  LoadIRAM(m_core, code);
  EXPECT_TRUE(S().reset_dspjit_codespace);
  EXPECT_FALSE(Jit().IsCompiled(0));
  EXPECT_EQ(Jit().CodeSpaceResets(), resets);
  S().pc = 0;
  S().control_reg &= ~DSP::CR_HALT;
  m_core.RunCycles(100);
  // The run saw the new code; the region was reset when it returned.
  EXPECT_EQ(S().r.ar[0], 2);
  EXPECT_EQ(Jit().CodeSpaceResets(), resets + 1);
  EXPECT_FALSE(S().reset_dspjit_codespace);
  EXPECT_FALSE(Jit().IsCompiled(0));
  S().pc = 0;
  S().control_reg &= ~DSP::CR_HALT;
  m_core.RunCycles(100);
  EXPECT_TRUE(Jit().IsCompiled(0));
}

// A ROM block linked into instruction RAM stops taking its link once that RAM changes.
TEST_F(DSPJitBlockTest, LinksIntoChangedInstructionRAMAreNotTaken)
{
  DSP::DSPCore core;
  std::vector<u16> rom = {0x029F, 0x0000}; // JMP 0
  ASSERT_TRUE(core.Initialize(Options(DSP::CoreType::JIT, rom)));
  DSP::DSPState& s = core.GetDSPState();
  const auto run = [&core, &s]
  {
    s.pc = 0x8000;
    s.control_reg &= ~DSP::CR_HALT;
    core.RunCycles(100);
  };
  LoadIRAM(core, {0x0080, 0x0001, 0x0021}); // LRI $AR0, #1; HALT
  core.Reset();
  s.reset_dspjit_codespace = false;
  run();
  run();
  auto& jit = *static_cast<DSPEmitter*>(core.GetJIT());
  ASSERT_TRUE(jit.IsLinkable(0));
  ASSERT_TRUE(jit.IsCompiled(0x8000));
  ASSERT_TRUE(jit.PendingLinks(0x8000).empty()) << "the ROM block links to 0";
  EXPECT_EQ(s.r.ar[0], 1);

  LoadIRAM(core, {0x0080, 0x0002, 0x0021}); // LRI $AR0, #2; HALT
  EXPECT_TRUE(jit.IsCompiled(0x8000));
  run();
  EXPECT_EQ(s.r.ar[0], 2);
}

TEST_F(DSPJitBlockTest, IdleLoopsChargeAPageOfCyclesUnlessOnTheDSPThread)
{
  // Polls the DSP mailbox until a mail has come, then polls again in a second idle loop, where
  // the first block ends.
  const std::vector<u16> code = {0x26FE, 0x02C0, 0x8000, 0x029C, 0x0000, 0x26FE,
                                 0x02C0, 0x8000, 0x029C, 0x0005, 0x0021};
  struct Case
  {
    bool dsp_thread;
    bool mail;
    u16 charge;
    u16 pc;
  };
  // The taken jump back leaves through the branch's exit, which charges a page whatever the
  // setting; the way out runs to the block's end, charged by the instruction count on the
  // thread.
  for (const Case& c : {Case{false, false, 0x1000, 0}, Case{true, false, 0x1000, 0},
                        Case{false, true, 0x1000, 5}, Case{true, true, 3, 5}})
  {
    Config::SetBase(Config::MAIN_DSP_THREAD, c.dsp_thread);
    DSP::DSPCore core;
    ASSERT_TRUE(core.Initialize(Options(DSP::CoreType::JIT)));
    LoadIRAM(core, code);
    core.Reset();
    core.GetDSPState().pc = 0;
    core.GetDSPState().control_reg &= ~DSP::CR_HALT;
    // The paged read reaches the hardware registers.
    core.GetDSPState().r.cr = 0xFF;
    if (c.mail)
      core.GetDSPState().WriteMailboxLow(DSP::kCPUMailbox, 0x4321);
    ASSERT_TRUE(core.GetAnalyzer().IsIdleSkip(0));
    // The first pass compiles, the second runs the block once.
    EXPECT_EQ(static_cast<u16>(core.RunCycles(1)), static_cast<u16>(1 - c.charge))
        << c.dsp_thread << c.mail;
    EXPECT_EQ(core.GetDSPState().pc, c.pc) << c.dsp_thread << c.mail;
  }
  Config::SetBase(Config::MAIN_DSP_THREAD, false);
}

TEST_F(DSPJitBlockTest, AnInterpretedConditionalBranchLeavesOnlyWhenTaken)
{
  // JZ 0x20; LRI $AR0, #5; HALT
  const std::vector<u16> code = {0x0295, 0x0020, 0x0080, 0x0005, 0x0021};
  struct Case
  {
    u16 sr;
    u16 pc_after_block;
    u16 ar0;
  };
  for (const Case& c : {Case{0, 4, 5}, Case{DSP::SR_ARITH_ZERO, 0x20, 0}})
  {
    Run(code);
    S().r.ar[0] = 0;
    S().r.sr = c.sr;
    m_core.RunCycles(1);
    EXPECT_EQ(S().pc, c.pc_after_block) << c.sr;
    EXPECT_EQ(S().r.ar[0], c.ar0) << c.sr;
  }
}

// A region with room for few blocks: the run stops where it must, the region resets, and the
// run goes on with the cycles it had left.
TEST(DSPJitCodeSpaceTest, AFullRegionResetsAndTheRunGoesOn)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  LogCapture log;
  DSPJitPair pair;
  // All of IRAM as one-word instructions (IAR $AR0), 17 blocks of 250, then back.
  std::vector<u16> code(DSP::kIRAMWords, 0x0048);
  pair.Load(code, nullptr);
  pair.m_interpreter.GetDSPState().r.wr[0] = 0xFFFF;
  DSP::DSPCore& core = pair.m_jit;
  DSPEmitter small(core, 2 * DSPEmitter::kMaxBlockBytes);
  DSP::DSPState& s = core.GetDSPState();
  u32 total = 0;
  for (int run = 0; run < 4; ++run)
  {
    const u16 left = small.RunCycles(5000);
    total += static_cast<u16>(5000 - left);
  }
  EXPECT_GT(small.CodeSpaceResets(), 0u);
  for (u32 n = 0; n < total; ++n)
    pair.m_interpreter.GetInterpreter().Step();
  EXPECT_EQ(Differences(pair.m_interpreter.GetDSPState(), s), "");
}

class DSPJitRegCacheTest : public DSPJitBlockTest
{
protected:
  // The bytes the cache emits for one operation.
  template <typename F> std::vector<u8> Emitted(F&& operation)
  {
    const u8* begin = Jit().GetCodePtr();
    operation();
    return std::vector<u8>(begin, Jit().GetCodePtr());
  }
};

TEST_F(DSPJitRegCacheTest, PartsRotateTheirWideRegister)
{
  DSPJitRegCache& c = Jit().Cache();
  c.ReloadRegs(true);
  c.GetReg(DSP::DSP_REG_ACL0);
  c.PutReg(DSP::DSP_REG_ACL0, false);
  EXPECT_EQ(c.ShiftOf(DSP::JIT::x64::DSP_REG_ACC0_64), 0);
  // ROR R8, 16
  EXPECT_EQ(Emitted(
                [&c]
                {
                  c.GetReg(DSP::DSP_REG_ACM0);
                  c.PutReg(DSP::DSP_REG_ACM0, true);
                }),
            (std::vector<u8>{0x49, 0xC1, 0xC8, 0x10}));
  EXPECT_EQ(c.ShiftOf(DSP::JIT::x64::DSP_REG_ACC0_64), 16);
  // ROL R8, 16, then the store.
  const std::vector<u8> store = Emitted([&c] { c.MovToMemory(DSP::JIT::x64::DSP_REG_ACC0_64); });
  ASSERT_GE(store.size(), 4u);
  EXPECT_EQ(std::vector<u8>(store.begin(), store.begin() + 4),
            (std::vector<u8>{0x49, 0xC1, 0xC0, 0x10}));
  EXPECT_EQ(c.ShiftOf(DSP::JIT::x64::DSP_REG_ACC0_64), 0);
  c.FlushRegs();
}

TEST_F(DSPJitRegCacheTest, TheRegisterReturnedLongestAgoIsSpilled)
{
  DSPJitRegCache& c = Jit().Cache();
  // Eight free host registers: R10-R14, RSI, RDI, RBP.
  const int guests[] = {DSP::DSP_REG_AR0,     DSP::DSP_REG_AR0 + 1, DSP::DSP_REG_AR0 + 2,
                        DSP::DSP_REG_AR0 + 3, DSP::DSP_REG_IX0,     DSP::DSP_REG_IX0 + 1,
                        DSP::DSP_REG_IX0 + 2, DSP::DSP_REG_IX0 + 3};
  for (const int g : guests)
  {
    c.GetReg(g);
    c.PutReg(g, false);
  }
  for (const int g : guests)
    EXPECT_TRUE(c.IsInHostReg(static_cast<std::size_t>(g))) << g;
  // AR0 went first into R10; touching it again makes AR1 the oldest.
  c.GetReg(DSP::DSP_REG_AR0);
  c.PutReg(DSP::DSP_REG_AR0, false);
  const Common::X64Reg ar1_host = c.HostRegOf(DSP::DSP_REG_AR0 + 1);
  const Common::X64Reg scratch = c.GetFreeXReg();
  EXPECT_EQ(scratch, ar1_host);
  EXPECT_FALSE(c.IsInHostReg(DSP::DSP_REG_AR0 + 1));
  EXPECT_TRUE(c.IsInHostReg(DSP::DSP_REG_AR0));
  c.PutXReg(scratch);
  c.FlushRegs();
}

TEST_F(DSPJitRegCacheTest, PushingAnOddNumberOfScratchRegistersKeepsTheStackAligned)
{
  DSPJitRegCache& c = Jit().Cache();
  c.ReloadRegs(true);
  const Common::X64Reg a = c.GetFreeXReg();
  const Common::X64Reg b = c.GetFreeXReg();
  const Common::X64Reg d = c.GetFreeXReg();
  EXPECT_EQ(a, Common::R10);
  EXPECT_EQ(b, Common::R11);
  EXPECT_EQ(d, Common::R12);
  // SUB RSP, 8; PUSH R10; PUSH R11; PUSH R12 (the accumulators are clean: no stores).
  EXPECT_EQ(Emitted([&c] { c.PushRegs(); }),
            (std::vector<u8>{0x48, 0x83, 0xEC, 0x08, 0x41, 0x52, 0x41, 0x53, 0x41, 0x54}));
  const std::vector<u8> restore = Emitted([&c] { c.RestorePushedRegs(); });
  ASSERT_GE(restore.size(), 10u);
  EXPECT_EQ(std::vector<u8>(restore.begin(), restore.begin() + 10),
            (std::vector<u8>{0x41, 0x5C, 0x41, 0x5B, 0x41, 0x5A, 0x48, 0x83, 0xC4, 0x08}));
  for (const Common::X64Reg r : {a, b, d})
    c.PutXReg(r);
  c.FlushRegs();
}

TEST_F(DSPJitRegCacheTest, AnUnmergedCopyAndABadRegisterAreReported)
{
  // Go on after each report.
  m_alerts.AnswerQuestions(true);
  {
    const DSPJitRegCache copy(Jit().Cache());
  }
  EXPECT_TRUE(m_alerts.Saw("temporary cache not merged"));
  Jit().Cache().GetRegisterPointer(37);
  EXPECT_TRUE(m_alerts.Saw("cannot happen"));
  m_alerts.clear();
}
} // namespace
