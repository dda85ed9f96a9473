// Direct guest accesses of translated code that fault: the fault handler sends each through a
// trampoline to the slow path once, the site becomes a jump, and the results are the
// interpreter's. Faults that are not the JIT's still reach the process.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <bit>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "Common/Host/CPUDetect.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/MemTools.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "GuestMachine.h"
#include "TestSupport/PowerPC/Jit64MemoryFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using namespace Asm;

// The processor interface's interrupt mask: a hardware register both cores read and write.
constexpr u32 kMmioMask = 0xCC003004;
// RAM ends at 24 MiB; the BAT maps on past it.
constexpr u32 kRamEnd = 0x81800000;
constexpr u32 kPlain = 0x80100000;
// Not translated under the MMU.
constexpr u32 kUnmapped = 0x00001000;
// The CPU's write-gather pipe to the GPU.
constexpr u32 kGatherPipe = 0xCC008000;

struct Result
{
  std::array<u32, 32> gpr{};
  u32 pc = 0;
  u32 cr = 0;
  u32 srr0 = 0;
  u32 dar = 0;
  u32 mask = 0;
  u32 word = 0;         // the word at kPlain
  std::vector<u8> pipe; // the gather pipe's state: its bytes and their count
  u32 pipe_count = 0;
};

class Jit64BackpatchTest : public Jit64MemoryFixture
{
protected:
  void Start()
  {
    ResetMSR();
    for (u32 i = 0; i < 32; ++i)
      m_ppc.gpr[i] = 0x1000 * i;
    m_ppc.gpr[4] = kMmioMask;
    m_ppc.gpr[5] = 0x0000F0F5;
    m_ppc.gpr[6] = kRamEnd - 2;
    m_ppc.gpr[7] = kUnmapped;
    m_ppc.gpr[8] = kPlain;
    m_ppc.gpr[11] = kGatherPipe;
    m_ppc.SetPS0(1, static_cast<double>(std::bit_cast<float>(0x4000F0F5u)));
    m_ppc.spr[SPR_SRR0] = 0;
    m_ppc.spr[SPR_DAR] = 0;
    m_ppc.pc = kCodeAddress;
    m_memory.Write_U32(0x11223344, kPlain & 0x3FFFFFFF);
    m_memory.Write_U32(0xA1B2C3D4, (kRamEnd - 4) & 0x3FFFFFFF);
    m_system.GetMMU().Write_U32(0, kMmioMask);
    m_system.GetGPFifo().ResetGatherPipe();
  }

  Result Capture() const
  {
    Result result;
    for (u32 i = 0; i < 32; ++i)
      result.gpr[i] = m_ppc.gpr[i];
    result.pc = m_ppc.pc;
    result.cr = m_ppc.cr_fields.Get();
    result.srr0 = m_ppc.spr[SPR_SRR0];
    result.dar = m_ppc.spr[SPR_DAR];
    result.mask = m_system.GetProcessorInterface().GetInterruptMask();
    result.word = m_memory.Read_U32(kPlain & 0x3FFFFFFF);
    result.pipe_count = m_system.GetGPFifo().GetGatherPipeCount();
    result.pipe = SaveToBuffer([this](PointerWrap& p) { m_system.GetGPFifo().DoState(p); });
    return result;
  }

  Result RunInterpreter(const std::vector<u32>& words)
  {
    WriteProgram(words);
    Start();
    StepInterpreter(words.size());
    return Capture();
  }

  // Runs the already compiled (or patched) program again from the start.
  Result RunJit(const std::vector<u32>& words, bool fresh)
  {
    if (fresh)
    {
      WriteProgram(words);
      m_jit->ClearCache();
    }
    Start();
    RunJitToHalt();
    return Capture();
  }

  static void ExpectSame(const Result& jit, const Result& reference)
  {
    for (u32 i = 0; i < 32; ++i)
      EXPECT_EQ(jit.gpr[i], reference.gpr[i]) << "r" << i;
    EXPECT_EQ(jit.pc, reference.pc);
    EXPECT_EQ(jit.cr, reference.cr) << "condition register";
    EXPECT_EQ(jit.srr0, reference.srr0);
    EXPECT_EQ(jit.dar, reference.dar);
    EXPECT_EQ(jit.mask, reference.mask) << "interrupt mask";
    EXPECT_EQ(jit.word, reference.word);
    EXPECT_EQ(jit.pipe, reference.pipe) << "gather pipe";
  }

  // A short loop program from the state `start` sets: 40 steps of the interpreter, then the
  // JIT twice from an empty cache, in the dispatcher's own loop (so that the passes stay in the
  // block) until the downcount runs out at the halt.
  template <typename Start>
  void ExpectLoopMatchesInterpreter(const std::vector<u32>& words, const Start& start)
  {
    WriteProgram(words);
    start();
    StepInterpreter(40);
    const Result reference = Capture();
    WriteProgram(words);
    m_jit->ClearCache();
    for (int run = 0; run < 2; ++run)
    {
      start();
      m_ppc.cycles_left = 100000;
      m_jit->Run();
      ExpectSame(Capture(), reference);
    }
  }

  // The program compiled with `room` bytes of trampoline space left, run twice: its faults
  // find that little room, the cache is cleared at the exit, and both runs are right.
  void RunWithTrampolineRoom(const std::vector<u32>& words, std::size_t room)
  {
    const Result reference = RunInterpreter(words);
    WriteProgram(words);
    m_jit->ClearCache();
    Start();
    m_jit->Jit(kCodeAddress);
    auto& trampolines = const_cast<TrampolineCache&>(m_jit->GetTrampolineCache());
    u8* const end = const_cast<u8*>(trampolines.GetCodeEnd());
    trampolines.SetCodePtr(end - room, end);
    ExpectSame(RunJit(words, false), reference);
    EXPECT_FALSE(m_jit->IsTrampolineClearPending());
    EXPECT_GT(TrampolineSpace(), Jit64::kMinimumTrampolineSpace) << "the cache was not cleared";
    ExpectSame(RunJit(words, false), reference);
  }

  std::size_t TrampolineSpace() const { return m_jit->GetTrampolineCache().GetSpaceLeft(); }

  // The near code of the program's block: a patched site is a jump into the trampolines
  // (nothing else jumps there), breakpoint bytes after it up to the end of the access.
  // The MSR goes back to the program's: a DSI left translation off.
  bool BlockHasPatchedSite()
  {
    ResetMSR();
    const CachedBlock* block =
        m_jit->GetBlockCache()->GetBlockFromStartAddress(kCodeAddress, m_ppc.feature_flags);
    if (block == nullptr)
    {
      ADD_FAILURE() << "no block";
      return false;
    }
    const TrampolineCache& trampolines = m_jit->GetTrampolineCache();
    for (const u8* at = block->normalEntry; at + 5 <= block->near_end; ++at)
    {
      const u8* target = nullptr;
      const u8* after = nullptr;
      if (at[0] == 0xE9)
      {
        s32 displacement;
        std::memcpy(&displacement, at + 1, 4);
        after = at + 5;
        target = after + displacement;
      }
      if (target != nullptr && trampolines.ContainsCode(target))
        return true;
    }
    return false;
  }
};

struct Case
{
  const char* name;
  std::vector<u32> words;
  bool mmu_only = false;
  u32 pipe_bytes = 0; // what the interpreter leaves in the gather pipe
};

const Case kCases[] = {
    // A hardware register written and read back through a register address; r5 is used
    // again after the store.
    {"MMIO stw then lwz", {D(36, 5, 4, 0), D(32, 3, 4, 0), D(14, 12, 5, 0)}},
    {"MMIO sth then lhz", {D(44, 5, 4, 2), D(40, 3, 4, 2)}},
    // The value goes through RAX, which a store without MOVBE swaps in place.
    {"MMIO stfs", {D(52, 1, 4, 0), D(32, 3, 4, 0)}},
    {"MMIO stw indexed, byte-reversed", {X(31, 5, 0, 4, 662), D(32, 3, 4, 0)}},
    // Each width into the gather pipe, 11 bytes: less than a burst, so they stay in the pipe.
    {"gather pipe stw, sth, stb, stfs",
     {D(36, 5, 11, 0), D(44, 5, 11, 0), D(38, 5, 11, 0), D(52, 1, 11, 0)},
     false,
     11},
    // A byte access shorter than the patch's jump, padded by prefixes in front: it faults
    // where its site starts.
    {"lbzx unmapped", {D(14, 9, 0, 1), X(31, 3, 0, 7, 87), D(14, 10, 0, 1)}, true},
    // A double-word store faults as one 64-bit write; a second one shows the first's value
    // came back whole (swapped back without MOVBE).
    {"gather pipe stfd twice", {D(54, 1, 11, 0), D(54, 1, 11, 0)}, false, 16},
    // No translation: the DSI ends the block at the access.
    {"lwz unmapped", {D(14, 9, 0, 1), D(32, 3, 7, 4), D(14, 10, 0, 1)}, true},
    {"stw unmapped", {D(14, 9, 0, 1), D(36, 5, 7, 8), D(14, 10, 0, 1)}, true},
    {"stwu unmapped", {D(37, 5, 7, 8), D(14, 10, 0, 1)}, true},
    // Loads whose displacement rides in the access: the trampoline adds it again, an update
    // waits for the value, and a failed one leaves the base as it was.
    {"lwzu MMIO", {D(14, 12, 4, 0xFFFC), D(33, 3, 12, 4), D(14, 13, 12, 1)}},
    {"lhau MMIO", {D(14, 12, 4, 0xFFFE), D(43, 3, 12, 4), D(14, 13, 12, 1)}},
    {"lbzu unmapped", {D(35, 3, 7, 8), D(14, 10, 0, 1)}, true},
    {"lhau unmapped, a negative displacement", {D(43, 3, 7, 0xFFFC), D(14, 10, 0, 1)}, true},
    // r13 = r1 - 0x1004 = 0xFFFFFFFC, a base the compiler cannot know: base plus displacement
    // wraps past 4 GiB, beyond the arena's guest half, and the DSI's DAR is the wrapped address.
    {"lwz wrapping past 4 GiB", {D(14, 13, 1, 0xEFFC), D(32, 3, 13, 0x10), D(14, 10, 0, 1)}, true},
    {"lbzu wrapping past 4 GiB", {D(14, 13, 1, 0xEFFC), D(35, 3, 13, 0x13), D(14, 10, 0, 1)}, true},
    // The widest displacements ride in the access too: 0xFFFFFFFC + 0x7FF0 wraps to 0x7FEC.
    {"lwz wrapping past 4 GiB, a wide displacement",
     {D(14, 13, 1, 0xEFFC), D(32, 3, 13, 0x7FF0), D(14, 10, 0, 1)},
     true},
    {"lhzu wrapping past 4 GiB, a wide displacement",
     {D(14, 13, 1, 0xEFFC), D(41, 3, 13, 0x7FF0), D(14, 10, 0, 1)},
     true},
    // r13 = r1 - 0xFFE = 2: a negative displacement wraps below 0.
    {"lbz wrapping below 0", {D(14, 13, 1, 0xF002), D(34, 3, 13, 0xFFF8), D(14, 10, 0, 1)}, true},
};
} // namespace

// Each access faults on the first run, leaves a jump at its site and one trampoline; a rerun
// of the patched block takes the trampoline without a new fault. Both runs give the
// interpreter's registers, memory and hardware state.
// Without MOVBE a store swaps its source register before the write that faults: the handler
// swaps it back before the trampoline stores it.
TEST_P(Jit64BackpatchTest, FaultingAccessesArePatchedOnceAndMatchTheInterpreter)
{
  ASSERT_TRUE(MemTools::IsExceptionHandlerInstalled());
  const bool movbe = Common::cpu_info.bMOVBE;
  for (const Case& c : kCases)
  {
    for (const bool use_movbe : {movbe, false})
    {
      if (c.mmu_only && !GetParam().mmu)
        continue;
      Common::cpu_info.bMOVBE = use_movbe;
      SCOPED_TRACE(testing::Message() << c.name << (use_movbe ? "" : ", MOVBE off"));
      const Result reference = RunInterpreter(c.words);
      EXPECT_EQ(reference.pipe_count, c.pipe_bytes);
      WriteProgram(c.words);
      m_jit->ClearCache();
      // The block's guess of the pipe's address in r11 failed before: the stores go through
      // the register.
      m_jit->GetExceptionCheckSet(ExceptionCheckKind::ConstantGuess).insert(kCodeAddress);
      const std::size_t space = TrampolineSpace();
      const Result first = RunJit(c.words, false);
      ExpectSame(first, reference);
      const std::size_t after_first = TrampolineSpace();
      if (GetParam().arena)
      {
        EXPECT_LT(after_first, space) << "no trampoline was written";
        EXPECT_TRUE(BlockHasPatchedSite());
      }
      else
      {
        EXPECT_EQ(after_first, space) << "a trampoline without the arena";
      }
      const Result second = RunJit(c.words, false);
      ExpectSame(second, reference);
      EXPECT_EQ(TrampolineSpace(), after_first) << "the patched site faulted again";
    }
  }
  Common::cpu_info.bMOVBE = movbe;
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A loop whose compare leaves its field to the back edge alone (the field is stored only where
// the loop is left) and whose store, through a register, reaches a hardware register or an
// unmapped page on its third pass. Outside memory checks the trampoline completes the store and
// the loop goes on; under the MMU the store's DSI leaves in the middle of a pass, where the field
// must be the last pass's compare (LT), not the one before the loop (EQ).
TEST_P(Jit64BackpatchTest, AFieldLeftToItsLoopsBranchIsInPlaceWhereAStoreLeaves)
{
  const std::vector<u32> words = {
      X(31, 0, 0, 0, 0),      // cmpw r0, r0: EQ
      D(14, 12, 0, 0),        // li r12, 0
      D(14, 17, 0, 0),        // li r17, 0
      X(31, 5, 15, 17, 151),  // head: stwx r5, r15, r17
      X(31, 20, 15, 20, 444), // mr r15, r20: the next pass's address
      X(31, 21, 20, 21, 444), // mr r20, r21
      D(14, 12, 12, 4),       // addi r12, r12, 4
      X(31, 0, 12, 18, 32),   // cmplw r12, r18
      B(12, 0, 0xFFEC, 0, 0), // blt head
      D(11, 0, 12, 0),        // cmpwi r12, 0: GT
  };
  for (const u32 last : {kMmioMask, kUnmapped, kPlain + 0x18})
  {
    if (last == kUnmapped && !GetParam().mmu)
      continue;
    SCOPED_TRACE(testing::Message() << std::hex << "third store at " << last);
    const auto start = [this, last]
    {
      Start();
      m_ppc.gpr[15] = kPlain + 0x10;
      m_ppc.gpr[20] = kPlain + 0x14;
      m_ppc.gpr[21] = last;
      m_ppc.gpr[18] = 12;
    };
    ExpectLoopMatchesInterpreter(words, start);
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A loop whose compare is held for its back edge past a load and a store through registers
// (nothing is emitted for the compare; the branch compares its operands). Its second pass stores
// to a hardware register, to RAM or to an unmapped page, and its third loads from there.
// Outside memory checks the accesses are completed and the loop goes on; under the MMU the
// store's DSI leaves between the compare and its branch, where the field must be that pass's
// compare (LT), not the one before the loop (EQ).
TEST_P(Jit64BackpatchTest, AFieldHeldPastAccessesIsInPlaceWhereOneLeaves)
{
  const std::vector<u32> words = {
      X(31, 0, 0, 0, 0),      // cmpw r0, r0: EQ
      D(14, 12, 0, 0),        // li r12, 0
      D(14, 17, 0, 0),        // li r17, 0
      D(14, 12, 12, 4),       // head: addi r12, r12, 4
      X(31, 0, 12, 18, 32),   // cmplw r12, r18
      X(31, 3, 15, 17, 23),   // lwzx r3, r15, r17
      X(31, 3, 20, 17, 151),  // stwx r3, r20, r17
      X(31, 20, 15, 20, 444), // mr r15, r20: the next pass's address
      X(31, 21, 20, 21, 444), // mr r20, r21
      B(12, 0, 0xFFE8, 0, 0), // blt head
      D(11, 0, 12, 0),        // cmpwi r12, 0: GT
  };
  for (const u32 last : {kMmioMask, kUnmapped, kPlain + 0x18})
  {
    if (last == kUnmapped && !GetParam().mmu)
      continue;
    SCOPED_TRACE(testing::Message() << std::hex << "second store to " << last);
    const auto start = [this, last]
    {
      Start();
      m_ppc.gpr[9] = 0;
      m_ppc.gpr[15] = kPlain;
      m_ppc.gpr[20] = kPlain + 0x14;
      m_ppc.gpr[21] = last;
      m_ppc.gpr[18] = 16;
    };
    ExpectLoopMatchesInterpreter(words, start);
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A fault in compiled code that leaves the trampoline cache nearly full, with no compile to
// come that would clear it: the block leaves at its exit, the cache is cleared there, and the
// program still gives the interpreter's result (the site patched again when it next faults).
TEST_P(Jit64BackpatchTest, ANearlyFullTrampolineCacheIsClearedAtTheNextExit)
{
  if (!GetParam().arena)
    GTEST_SKIP() << "no trampolines without the arena";
  RunWithTrampolineRoom(kCases[0].words, Jit64::kMinimumTrampolineSpace + 64);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A fault that finds the trampoline region truly full: the sites patched so far get their
// direct accesses back, the region starts over with the new trampoline, and the cache is
// cleared at the next exit. The program's two hardware accesses fault into a region that holds
// one trampoline; each run still gives the interpreter's result.
TEST_P(Jit64BackpatchTest, AFullTrampolineRegionStartsOver)
{
  if (!GetParam().arena)
    GTEST_SKIP() << "no trampolines without the arena";
  const std::vector<u32>& words = kCases[0].words;
  const std::size_t space = TrampolineSpace();
  RunJit(words, true);
  const std::size_t both = space - TrampolineSpace();
  RunWithTrampolineRoom(words, both - 1);
  EXPECT_FALSE(m_alerts.texts().empty()) << "no \"Trampoline cache full\"";
}

// RAM itself never faults, up to its last byte: nothing is patched.
TEST_P(Jit64BackpatchTest, RamAccessesLeaveNoTrampoline)
{
  const std::vector<u32> words = {D(36, 5, 8, 0), D(32, 3, 8, 0), X(31, 5, 0, 8, 662),
                                  D(40, 11, 8, 2), D(40, 12, 6, 0)};
  const Result reference = RunInterpreter(words);
  WriteProgram(words);
  m_jit->ClearCache();
  const std::size_t space = TrampolineSpace();
  ExpectSame(RunJit(words, false), reference);
  EXPECT_EQ(TrampolineSpace(), space);
  EXPECT_FALSE(BlockHasPatchedSite());

  // Byte accesses through a register address are shorter than the patch's jump: their sites
  // are padded in front, and no nop runs after them.
  const std::vector<u32> bytes = {X(31, 5, 0, 8, 215), X(31, 3, 0, 8, 87), D(38, 5, 8, 1)};
  const Result byte_reference = RunInterpreter(bytes);
  WriteProgram(bytes);
  m_jit->ClearCache();
  ExpectSame(RunJit(bytes, false), byte_reference);
  if (GetParam().arena)
  {
    ResetMSR();
    const std::string code = CompiledCode();
    EXPECT_EQ(code.find("nop"), std::string::npos) << code;
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, Jit64BackpatchTest,
                         ::testing::Values(Jit64MemoryMachine{"default"},
                                           Jit64MemoryMachine{"arena_off", false, false},
                                           Jit64MemoryMachine{"mmu", true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{
sigjmp_buf s_escape;
volatile sig_atomic_t s_foreign_faults = 0;

void ForeignHandler(int, siginfo_t*, void*)
{
  s_foreign_faults = s_foreign_faults + 1;
  siglongjmp(s_escape, 1);
}

int ReadThrough(const volatile int* pointer)
{
  return *pointer;
}

// A page no access may touch: its read faults as a null read would, without being undefined
// behaviour the sanitizers stop at.
class NoAccessPage
{
public:
  NoAccessPage() : m_page(mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~NoAccessPage()
  {
    if (m_page != MAP_FAILED)
      munmap(m_page, kSize);
  }
  NoAccessPage(const NoAccessPage&) = delete;
  NoAccessPage& operator=(const NoAccessPage&) = delete;

  const volatile int* Get() const
  {
    return m_page == MAP_FAILED ? nullptr : static_cast<const volatile int*>(m_page);
  }

private:
  static constexpr std::size_t kSize = 4096;
  void* m_page;
};

using JitBackpatchDeathTest = Jit64BackpatchTest;
} // namespace

// A fault outside generated code goes to the handler the process had before, and with none
// takes the default action: a read of a page without access and a jump into the arena both
// still kill.
TEST_P(JitBackpatchDeathTest, FaultsOutsideGeneratedCodeAreNotSwallowed)
{
  ASSERT_TRUE(MemTools::IsExceptionHandlerInstalled());
  MemTools::UninstallExceptionHandler();
  struct sigaction foreign
  {
  };
  struct sigaction before
  {
  };
  foreign.sa_sigaction = &ForeignHandler;
  foreign.sa_flags = SA_SIGINFO;
  sigemptyset(&foreign.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &foreign, &before), 0);
  MemTools::InstallExceptionHandler();
  const NoAccessPage page;
  ASSERT_NE(page.Get(), nullptr);
  s_foreign_faults = 0;
  if (sigsetjmp(s_escape, 1) == 0)
    ReadThrough(page.Get());
  EXPECT_EQ(s_foreign_faults, 1);
  MemTools::UninstallExceptionHandler();
  sigaction(SIGSEGV, &before, nullptr);
  MemTools::InstallExceptionHandler();

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ReadThrough(page.Get()), "");
  u8* arena = m_memory.GetLogicalBase();
  ASSERT_NE(arena, nullptr);
  EXPECT_DEATH(reinterpret_cast<void (*)()>(arena + 0xC0003000)(), "");
}

INSTANTIATE_TEST_SUITE_P(Machines, JitBackpatchDeathTest,
                         ::testing::Values(Jit64MemoryMachine{"default"}),
                         [](const auto& info) { return std::string(info.param.name); });
