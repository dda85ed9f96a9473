// Stores to the write-gather pipe in translated code: a GPR that holds the pipe's address when
// the block is compiled is assumed behind a check at the entry, in-line appends are counted and
// the pipe is checked once a burst may be complete, at the exits, on each pass of a loop and at
// a barrier. Every program gives the interpreter's command FIFO, pending bytes and registers.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "TestSupport/PowerPC/Jit64MemoryFixture.h"

namespace
{
using namespace Asm;

constexpr u32 kFifoBase = 0x00300000;
constexpr u32 kFifoSize = 0x400;
constexpr u32 kPlain = 0x80100000;

constexpr u32 kLisPipe = D(15, 4, 0, 0xCC00); // lis r4, 0xCC00
constexpr u32 kOriPipe = D(24, 4, 4, 0x8000); // ori r4, r4, 0x8000
constexpr u32 kStwPipe = D(36, 5, 4, 0);      // stw r5, 0(r4)
constexpr u32 kAddi = D(14, 8, 8, 1);         // addi r8, r8, 1
constexpr u32 kEieio = X(31, 0, 0, 0, 854);

struct Outcome
{
  std::vector<u8> fifo;
  std::vector<u8> pending;
  u32 write_pointer = 0;
  std::array<u32, 32> gpr{};
  u32 word = 0; // at kPlain
};

class Jit64GatherPipeTest : public Jit64MemoryFixture
{
protected:
  // r4 = `r4`, r5 a word, r8 a counter; `pending` bytes already wait in the pipe.
  void Start(u32 r4, u32 pending)
  {
    ResetMSR();
    StartCommandFifo(kFifoBase, kFifoSize);
    for (u32 i = 0; i < pending; ++i)
      m_system.GetMMU().Write_U8(0xA0 + i, 0xCC008000);
    m_memory.Write_U32(0, kPlain & 0x3FFFFFFF);
    m_ppc.gpr[4] = r4;
    m_ppc.gpr[5] = 0x11223344;
    m_ppc.gpr[8] = 0;
    m_ppc.pc = kCodeAddress;
  }

  Outcome Capture() const
  {
    Outcome outcome;
    for (u32 i = 0; i < kFifoSize; ++i)
      outcome.fifo.push_back(m_memory.Read_U8(kFifoBase + i));
    outcome.pending.assign(m_ppc.gather_pipe_base_ptr, m_ppc.gather_pipe_ptr);
    outcome.write_pointer = m_system.GetProcessorInterface().GetFifoWritePointer();
    for (u32 i = 0; i < 32; ++i)
      outcome.gpr[i] = m_ppc.gpr[i];
    outcome.word = m_memory.Read_U32(kPlain & 0x3FFFFFFF);
    return outcome;
  }

  Outcome RunInterpreter(const std::vector<u32>& words, u32 r4, u32 pending, std::size_t steps)
  {
    WriteProgram(words);
    Start(r4, pending);
    StepInterpreter(steps);
    return Capture();
  }

  // `fresh`: a new cache; otherwise the blocks compiled so far run again.
  Outcome RunJit(const std::vector<u32>& words, u32 r4, u32 pending, bool fresh = true)
  {
    if (fresh)
    {
      WriteProgram(words);
      m_jit->ClearCache();
    }
    Start(r4, pending);
    RunJitToHalt();
    return Capture();
  }

  static void ExpectSame(const Outcome& jit, const Outcome& reference)
  {
    EXPECT_EQ(jit.fifo, reference.fifo) << "command FIFO";
    EXPECT_EQ(jit.pending, reference.pending) << "pending bytes";
    EXPECT_EQ(jit.write_pointer, reference.write_pointer);
    for (u32 i = 0; i < 32; ++i)
      EXPECT_EQ(jit.gpr[i], reference.gpr[i]) << "r" << i;
    EXPECT_EQ(jit.word, reference.word);
  }

  // The calls in the near code of the program's block (far code holds the rare paths).
  std::size_t NearCalls(const std::vector<u32>& words, u32 r4)
  {
    WriteProgram(words);
    m_jit->ClearCache();
    Start(r4, 0);
    return CallCount(CompiledCode());
  }

  static bool HasLine(const std::string& code, std::string_view first, std::string_view second)
  {
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);)
    {
      if (line.find(first) != std::string::npos && line.find(second) != std::string::npos)
        return true;
    }
    return false;
  }

  static std::vector<u32> Repeat(u32 word, u32 count, std::vector<u32> tail = {})
  {
    std::vector<u32> words(count, word);
    words.insert(words.end(), tail.begin(), tail.end());
    return words;
  }
};
} // namespace

// r4 holds the pipe's address (or that address + 0x8000, used with a negative offset) when the
// block is compiled and is read before the block writes it: the block compares it at its entry
// and appends in line. When it later holds RAM, the comparison fails, the block is compiled
// again without the guess and the store goes to RAM.
TEST_P(Jit64GatherPipeTest, GuessedPipeAddressesAreGuardedAndAppendInLine)
{
  struct Case
  {
    u32 r4;
    s16 offset;
  };
  for (const Case& c : {Case{0xCC008000, 0}, Case{0xCC010000, -0x8000}})
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.r4);
    const u32 store = D(36, 5, 4, static_cast<u16>(c.offset));
    const std::vector<u32> words = Repeat(store, 9, {kAddi});
    const u32 ram = kPlain - static_cast<u32>(static_cast<s32>(c.offset));

    WriteProgram(words);
    m_jit->ClearCache();
    Start(c.r4, 0);
    const std::string code = CompiledCode();
    EXPECT_TRUE(HasLine(code, "cmp dword ptr [rbp", fmt::format("0x{:x}", c.r4))) << code;
    // Nine stores and one check of the pipe before the addi, no call of the MMU.
    EXPECT_EQ(NearCalls(words, c.r4), 1u) << code;

    ExpectSame(RunJit(words, c.r4, 0), RunInterpreter(words, c.r4, 0, words.size()));
    EXPECT_FALSE(
        m_jit->GetExceptionCheckSet(ExceptionCheckKind::ConstantGuess).contains(kCodeAddress));

    // The same block with RAM behind r4.
    const Outcome reference = RunInterpreter(words, ram, 0, words.size());
    WriteProgram(words);
    m_jit->ClearCache();
    Start(c.r4, 0);
    m_jit->Jit(kCodeAddress);
    ExpectSame(RunJit(words, ram, 0, false), reference);
    EXPECT_EQ(reference.word, 0x11223344u);
    EXPECT_TRUE(
        m_jit->GetExceptionCheckSet(ExceptionCheckKind::ConstantGuess).contains(kCodeAddress))
        << "the wrong guess asked for no new block";
    // Compiled again without the guess.
    const CachedBlock* block =
        m_jit->GetBlockCache()->GetBlockFromStartAddress(kCodeAddress, m_ppc.feature_flags);
    ASSERT_NE(block, nullptr);
    std::ostringstream rebuilt;
    m_jit->PrintMainCode(*block, rebuilt);
    EXPECT_FALSE(HasLine(rebuilt.str(), "cmp dword ptr [rbp", fmt::format("0x{:x}", c.r4)))
        << rebuilt.str();
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// The pipe is checked before the instruction after each 32 bytes appended in line (the halt
// ends each block); the exit checks the rest in far code. The results are the interpreter's.
TEST_P(Jit64GatherPipeTest, ThePipeIsCheckedWhereABurstMayBeComplete)
{
  struct Case
  {
    u32 stores;
    bool then_addi;
    std::size_t near_calls;
  };
  const Case cases[] = {{7, true, 0}, {8, true, 1}, {16, true, 2}, {17, true, 2}, {17, false, 2}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.stores << " stores" << (c.then_addi ? ", addi" : ""));
    std::vector<u32> words = {kLisPipe, kOriPipe};
    for (u32 i = 0; i < c.stores; ++i)
      words.push_back(kStwPipe);
    if (c.then_addi)
      words.push_back(kAddi);
    EXPECT_EQ(NearCalls(words, 0), c.near_calls);
    // Bytes already pending: the exit moves the burst they complete.
    for (const u32 pending : {0u, 20u})
    {
      ExpectSame(RunJit(words, 0, pending), RunInterpreter(words, 0, pending, words.size()));
    }
  }
}

// A loop of the block that appends to the pipe on every pass, far more than the pipe holds:
// each pass checks it at the back edge.
TEST_P(Jit64GatherPipeTest, LoopsAppendingToThePipeCheckItEachPass)
{
  constexpr u32 kPasses = 200;
  // r3 = passes; ctr = r3; loop: lis/ori r4; 4 x stw; addi; bdnz loop.
  std::vector<u32> words = {D(14, 3, 0, kPasses), 0x7C6903A6, kLisPipe, kOriPipe};
  for (u32 i = 0; i < 4; ++i)
    words.push_back(kStwPipe);
  words.push_back(kAddi);
  words.push_back(0x42000000 | ((0u - 4 * 7) & 0xFFFC));
  const Outcome reference = RunInterpreter(words, 0, 0, 2 + 8 * kPasses);
  EXPECT_EQ(reference.gpr[8], kPasses);
  ExpectSame(RunJit(words, 0, 0), reference);
}

// eieio: the bytes appended in line before it are checked before the next instruction, here a
// read of the FIFO's write pointer, which sees the burst they completed with those waiting.
TEST_P(Jit64GatherPipeTest, EieioChecksThePipeBeforeTheNextInstruction)
{
  std::vector<u32> words = {kLisPipe, kOriPipe};
  for (u32 i = 0; i < 4; ++i)
    words.push_back(kStwPipe);
  words.insert(words.end(), {kEieio, D(15, 9, 0, 0xCC00), D(32, 10, 9, 0x3014)});
  const Outcome reference = RunInterpreter(words, 0, 20, words.size());
  EXPECT_EQ(reference.gpr[10], kFifoBase + 32);
  ExpectSame(RunJit(words, 0, 20), reference);
}

// An interrupt pending when a burst has moved to the command FIFO is taken before the next
// instruction, if it is one the FIFO raises (command processor, pixel-engine finish or token):
// the program unmasks the cause, stores eight words to the pipe and counts in r8. A burst
// appended in line is checked at once; one that went through the MMU has its store asked for a
// check, which the block compiled again then holds.
TEST_P(Jit64GatherPipeTest, AnInterruptRaisedByTheFifoIsTakenAfterTheBurst)
{
  constexpr u32 kExternalVector = 0x80000500;
  constexpr u32 kBurstEnd = kCodeAddress + 4 * 11;
  struct Case
  {
    const char* name;
    bool loaded_address;
    u32 cause;
    bool taken;
  };
  const Case cases[] = {
      {"in line, token", false, ProcessorInterface::INT_CAUSE_PE_TOKEN, true},
      {"in line, finish", false, ProcessorInterface::INT_CAUSE_PE_FINISH, true},
      {"in line, video", false, ProcessorInterface::INT_CAUSE_VI, false},
      {"through the MMU, command processor", true, ProcessorInterface::INT_CAUSE_CP, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // stw r6, 4(r7) unmasks; r4 the pipe, built or loaded from kPlain; eight stores; counts.
    std::vector<u32> words = {D(36, 6, 7, 4)};
    if (c.loaded_address)
      words.insert(words.end(), {D(32, 4, 9, 0), D(14, 0, 0, 0)});
    else
      words.insert(words.end(), {kLisPipe, kOriPipe});
    words.insert(words.end(), 8, kStwPipe);
    words.insert(words.end(), {kAddi, kAddi});
    WriteProgram(words);
    WriteWord(kExternalVector, kHalt);
    m_power_pc.ScheduleCacheLineInvalidation(kExternalVector);
    m_jit->ClearCache();
    m_jit->GetExceptionCheckSet(ExceptionCheckKind::GatherPipe).clear();

    const auto run = [&]
    {
      Start(0, 0);
      m_memory.Write_U32(0xCC008000, kPlain & 0x3FFFFFFF);
      m_ppc.gpr[6] = c.cause;
      m_ppc.gpr[7] = 0xCC003000;
      m_ppc.gpr[9] = kPlain;
      m_ppc.msr |= MSR::EE;
      m_ppc.spr[SPR_SRR0] = 0;
      ProcessorInterface::ProcessorInterfaceManager& pi = m_system.GetProcessorInterface();
      pi.SetInterruptMask(0);
      pi.SetInterrupt(~0u, false);
      pi.SetInterrupt(c.cause);
      RunJitToHalt();
    };
    run();
    if (c.loaded_address)
    {
      // The store that completed the burst is asked for a check; this run had none yet.
      EXPECT_TRUE(
          m_jit->GetExceptionCheckSet(ExceptionCheckKind::GatherPipe).contains(kBurstEnd - 4));
      EXPECT_EQ(m_ppc.gpr[8], 2u);
      run();
    }
    if (c.taken)
    {
      EXPECT_EQ(m_ppc.pc, kExternalVector & 0x3FFFFFFF);
      EXPECT_EQ(m_ppc.spr[SPR_SRR0], kBurstEnd);
      EXPECT_EQ(m_ppc.gpr[8], 0u) << "the instructions after the burst ran first";
    }
    else
    {
      EXPECT_EQ(m_ppc.gpr[8], 2u);
    }
    EXPECT_EQ(m_system.GetProcessorInterface().GetFifoWritePointer(), kFifoBase + 32);
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A breakpoint that stops the CPU ends the block there: the bursts that the stores appended in
// line before it completed are in the FIFO then, as the interpreter has them when it stops.
TEST_P(Jit64GatherPipeTest, ABreakpointExitMovesTheCompletedBursts)
{
  std::vector<u32> words = {kLisPipe, kOriPipe};
  words.insert(words.end(), 4, kStwPipe);
  words.push_back(kAddi);
  const Outcome reference = RunInterpreter(words, 0, 20, words.size() - 2);
  EXPECT_EQ(reference.write_pointer, kFifoBase + 32);

  Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, true);
  m_power_pc.GetBreakPoints().Add(kCodeAddress + 4 * 6);
  WriteProgram(words);
  m_jit->ClearCache();
  Start(0, 20);
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4 * 6);
  ExpectSame(Capture(), reference);
  m_power_pc.GetBreakPoints().Clear();
  Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, false);
}

INSTANTIATE_TEST_SUITE_P(Machines, Jit64GatherPipeTest,
                         ::testing::Values(Jit64MemoryMachine{"default"},
                                           Jit64MemoryMachine{"arena_off", false, false},
                                           Jit64MemoryMachine{"mmu", true}),
                         [](const auto& info) { return std::string(info.param.name); });
