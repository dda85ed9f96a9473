/*
 * Tests the lockstep checker, which replays in the interpreter the guest code that a native
 * dispatch has just run and compares the two results. Each program exists twice: as guest words in
 * RAM for the replay, and as a C++ body that a loaded module library calls in place of native
 * code. A test makes the two agree or differ on purpose, runs the core until it reaches the stop
 * address, then reads the checker's counters and log. The core has to be started before the
 * program is set up, since starting builds a new machine. The body and store pointers are static
 * and are shared with the library's callback.
 */
#include <dlfcn.h>

#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Host/Environment.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompLockstep.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "PPCDecode/Gekko.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PowerPC/StaticRecompFixture.h"

namespace
{
constexpr u32 kData = 0x80100000;
constexpr u32 kAddi3 = 0x38630001;   // addi r3,r3,1
constexpr u32 kStwR3R4 = 0x90640000; // stw r3,0(r4)
constexpr u32 kMftbR3 = 0x7C6C42E6;  // mftb r3
// Primary opcode 31 with extended opcode 491 is divw; the fields give divw r5,r6,r7, which is
// 0x7CA63BD6.
constexpr u32 kDivw = (31u << 26) | (5u << 21) | (6u << 16) | (7u << 11) | (491u << 1);

// Encodes a relative branch without link. The mask keeps the signed 26-bit displacement and clears
// the two low bits, so backward targets work through unsigned wraparound: 0x80003108 to 0x80003F00
// gives 0x48000DF8, and 0x80003108 to 0x80003100 gives 0x4BFFFFF8. Both addresses must be word
// aligned and within 32 MB of each other.
constexpr u32 Branch(u32 from, u32 to)
{
  return 0x48000000 | ((to - from) & 0x03FFFFFC);
}

using SetBody = void (*)(void (*)(CPUState*));
using Store32 = void (*)(CPUState*, u32, u32);

class StaticRecompLockstepTest : public StaticRecompFixture
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    StaticRecompFixture::SetUp();
    // The core is later given this same path. The tests depend on both loads reaching one instance
    // of the library, because the body is set through this handle and called through the core's.
    m_library = dlopen(VELMORA_LOCKSTEP_MODULE_PATH, RTLD_NOW);
    ASSERT_NE(m_library, nullptr) << dlerror();
    m_set_body = reinterpret_cast<SetBody>(dlsym(m_library, "lockstep_fixture_set_body"));
    s_store = reinterpret_cast<Store32>(dlsym(m_library, "lockstep_fixture_store32"));
    // The library takes a plain function pointer, so this lambda captures nothing and reaches the
    // test's body through the static s_body. A test can therefore replace s_body at any time
    // without registering it again.
    m_set_body([](CPUState* ctx) { s_body(*ctx); });
  }

  void TearDown() override
  {
    // The handle is null when the set-up ended before or at dlopen; m_set_body is then null too
    // and must not be called.
    if (m_library != nullptr)
    {
      // Has to come before dlclose, after which the library's code, this setter included, may be
      // unmapped.
      m_set_body(nullptr);
      dlclose(m_library);
    }
    s_body = nullptr;
    StaticRecompFixture::TearDown();
  }

  // The checker's options as the program's start-up reads them from the environment.
  StaticRecompCore* StartLibrary(const Common::Environment& environment)
  {
    // No hook handler is set here, so Start adds the one that stops the CPU at kStopPC.
    StaticRecompModuleSource source;
    source.kind = StaticRecompModuleSource::LibraryPath;
    source.path = VELMORA_LOCKSTEP_MODULE_PATH;
    return Start(source, ReadStaticRecompOptions(environment));
  }

  // first; stw r3,0(r4); b stop: native code for the first two words, with `first_native`
  // standing for the first, then the branch as a dispatch of its own.
  void StoreProgram(u32 first, std::function<void(CPUState&)> first_native)
  {
    // These words are what the replay executes; the body below has to do the same work for a
    // dispatch to match. Call this after starting the core, because words and registers set
    // earlier belong to the machine that Start discards.
    WriteWord(TestModule::kBegin, first);
    WriteWord(TestModule::kBegin + 4, kStwR3R4);
    WriteWord(TestModule::kBegin + 8, Branch(TestModule::kBegin + 8, kStopPC));
    s_body = [first_native = std::move(first_native)](CPUState& ctx)
    {
      if (ctx.pc == TestModule::kBegin)
      {
        first_native(ctx);
        // Stores r3 after first_native has changed it, so a wrong r3 also shows up as a wrong word
        // in memory. The body charges one cycle for this store; first_native has to charge for its
        // own instruction.
        s_store(&ctx, ctx.gpr[4], ctx.gpr[3]);
        ctx.cycle_counter -= 1;
        ctx.pc = TestModule::kBegin + 8;
      }
      else
      {
        ctx.cycle_counter -= 1;
        ctx.pc = kStopPC;
      }
    };
    m_ppc.pc = TestModule::kBegin;
    m_ppc.gpr[3] = 5;
    m_ppc.gpr[4] = kData;
  }

  // addi r3,r3,1 as the first word, with r3 grown by `step` natively.
  void IncrementProgram(u32 step)
  {
    // The guest word adds 1 whatever the step is, so a step of 1 matches the replay. With a step
    // of 2, r3 goes from 5 to 7 natively and to 6 in the replay.
    StoreProgram(kAddi3,
                 [step](CPUState& ctx)
                 {
                   ctx.gpr[3] += step;
                   ctx.cycle_counter -= 1;
                 });
  }

  static inline std::function<void(CPUState&)> s_body;
  static inline Store32 s_store = nullptr;
  void* m_library = nullptr;
  SetBody m_set_body = nullptr;
};
} // namespace

TEST_F(StaticRecompLockstepTest, OffUnlessAskedAndOnlyWithTheJournalExport)
{
  {
    LogCapture log;
    StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "0"}});
    EXPECT_FALSE(core->GetLockstep()->IsEnabled());
    EXPECT_EQ(log.Take().find("[lockstep]"), std::string::npos);
  }
  {
    // An in-process record has no library to look the journal export up in, so the checker stays
    // off even though the option asks for it.
    TestModule in_process;
    LogCapture log;
    StaticRecompCore* core =
        Start(in_process.Source(), ReadStaticRecompOptions({{"STATICRECOMP_LOCKSTEP", "1"}}));
    EXPECT_FALSE(core->GetLockstep()->IsEnabled());
    EXPECT_TRUE(log.Contains("[lockstep] module lacks ppc_set_mem_write_journal export; lockstep "
                             "DISABLED (rebuild the module).\n"));
  }
}

TEST_F(StaticRecompLockstepTest, TakesItsOptionsFromTheEnvironmentReadAtStartUp)
{
  // The values also cover number parsing: 0x10 is read as 16, 010 as octal 8, and 0x180003100 is
  // cut to its low 32 bits, 0x80003100. The whitelist accepts a space after the comma.
  const Common::Environment environment{
      {"STATICRECOMP_LOCKSTEP", "1"},
      {"STATICRECOMP_LOCKSTEP_START", "0x10"},
      {"STATICRECOMP_LOCKSTEP_LIMIT", "100"},
      {"STATICRECOMP_LOCKSTEP_MAXREPORT", "010"},
      {"STATICRECOMP_LOCKSTEP_STEPCAP", "77"},
      {"STATICRECOMP_LOCKSTEP_TRACE", "0x180003100"},
      {"STATICRECOMP_LOCKSTEP_FILTER", "r3:"},
      {"STATICRECOMP_LOCKSTEP_WHITELIST", "0x80003100, 0x80003108"}};
  // Capturing begins before the core starts because the ENABLED line is printed during the start.
  LogCapture log;
  StaticRecompLockstep* lockstep = StartLibrary(environment)->GetLockstep();
  ASSERT_TRUE(lockstep->IsEnabled());
  EXPECT_EQ(lockstep->GetStartDispatch(), 16u);
  EXPECT_EQ(lockstep->GetLimitDispatch(), 100u);
  EXPECT_EQ(lockstep->GetMaxReports(), 8u);
  EXPECT_EQ(lockstep->GetStepCap(), 77);
  EXPECT_EQ(lockstep->GetTracePC(), 0x80003100u);
  EXPECT_EQ(lockstep->GetFilter(), "r3:");
  EXPECT_EQ(lockstep->GetWhitelist(), (std::set<u32>{0x80003100, 0x80003108}));
  EXPECT_TRUE(
      log.Contains("[lockstep] ENABLED: start=16 limit=100 maxreport=8 stepcap=77 whitelist=2\n"));
}

TEST_F(StaticRecompLockstepTest, ACorrectDispatchGivesNoReportAndKeepsNativeResults)
{
  StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}});
  IncrementProgram(1);
  LogCapture log;
  RunCore(core);
  EXPECT_EQ(ReadWord(kData), 6u);
  EXPECT_EQ(m_ppc.gpr[3], 6u);
  StaticRecompLockstep* lockstep = core->GetLockstep();
  // One check for the addi and stw at 0x80003100 and one for the branch at 0x80003108. Reaching
  // the stop address adds none.
  EXPECT_EQ(lockstep->GetChecks(), 2u);
  EXPECT_EQ(lockstep->GetReports(), 0u);
  // The summary is printed when the machine is torn down, so the log is taken after this and the
  // checker's counters are read before it.
  m_machine.reset();
  const std::string text = log.Take();
  EXPECT_EQ(text.find("DIVERGE"), std::string::npos) << text;
  EXPECT_NE(text.find("[lockstep] summary: checks=2 reports=0 skipped_fallback=0 skipped_zero=0 "
                      "cap_hits=0 filtered=0 undercharges=0 max_deficit=0 distinct_pcs=2\n"),
            std::string::npos)
      << text;
}

TEST_F(StaticRecompLockstepTest, AMiscompiledDispatchIsReportedByRegisterAndMemory)
{
  StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}});
  IncrementProgram(2);
  LogCapture log;
  RunCore(core);
  // The game goes on with native code's results.
  EXPECT_EQ(ReadWord(kData), 7u);
  EXPECT_EQ(m_ppc.gpr[3], 7u);
  // Only the first dispatch is reported. The branch that follows starts from the native r3 of 7 on
  // both sides and matches. In the big-endian word at 0x80100000, 7 and 6 differ only in the last
  // byte, hence the address 0x80100003.
  EXPECT_EQ(core->GetLockstep()->GetReports(), 1u);
  EXPECT_TRUE(log.Contains("[lockstep] DIVERGE #1 entry=0x80003100 end=0x80003108: "
                           "r3:N=0x7,I=0x6 mem[0x80100003]:N=0x07,I=0x06\n"));
}

TEST_F(StaticRecompLockstepTest, HandedBackInstructionsAndRunawayReplaysAreNotReported)
{
  {
    StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}});
    IncrementProgram(1);
    // Copied before s_body is reassigned, so that the wrapper calls the old body and not itself.
    const auto plain = s_body;
    s_body = [plain](CPUState& ctx)
    {
      if (ctx.pc == TestModule::kBegin)
        ctx.interpret_fn(&ctx, kAddi3, TestModule::kBegin);
      plain(ctx);
    };
    RunCore(core);
    // The dispatch that called interpret_fn is counted as skipped and not compared; the branch
    // dispatch after it hands nothing back.
    EXPECT_EQ(core->GetLockstep()->GetSkippedFallback(), 1u);
    EXPECT_EQ(core->GetLockstep()->GetReports(), 0u);
  }
  {
    // A time-base read in the middle of a dispatch sees the cycles run before it, which the
    // replay, pinned to the dispatch's start, cannot.
    StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}});
    StoreProgram(kMftbR3,
                 [](CPUState& ctx)
                 {
                   ctx.cycle_counter -= 120;
                   ctx.gpr[3] = ctx.mfspr_fn(&ctx, SPR_TL, TestModule::kBegin);
                 });
    RunCore(core);
    EXPECT_EQ(core->GetLockstep()->GetSkippedFallback(), 1u);
    EXPECT_EQ(core->GetLockstep()->GetReports(), 0u);
  }
  {
    // The replay needs two steps, addi and stw, to reach 0x80003108, so a cap of 1 ends it early.
    // The wrong r3 then goes unreported, because the two sides stopped at different places. The
    // branch dispatch needs one step and stays within the cap.
    StaticRecompCore* core =
        StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}, {"STATICRECOMP_LOCKSTEP_STEPCAP", "1"}});
    IncrementProgram(2);
    LogCapture log;
    RunCore(core);
    EXPECT_EQ(core->GetLockstep()->GetCapHits(), 1u);
    EXPECT_EQ(core->GetLockstep()->GetReports(), 0u);
    EXPECT_EQ(log.Take().find("DIVERGE"), std::string::npos);
  }
}

// Native code charges 10 cycles for divisions (40 each in the interpreter) and nops; more than
// 1200 cycles short is an undercharge.
TEST_F(StaticRecompLockstepTest, ANativeChargeFarBelowTheInterpretersIsAnUndercharge)
{
  constexpr u32 kNop = 0x60000000;
  struct Case
  {
    u32 divisions;
    u32 nops;
    u64 undercharges;
  };
  // 33 divisions cost 33 * 40 = 1320 cycles in the interpreter, 1310 more than the 10 charged
  // natively. 30 divisions and 10 nops cost 1200 + 10 = 1210, exactly 1200 more, which is still
  // allowed.
  for (const Case c : {Case{33, 0, 1}, Case{30, 10, 0}})
  {
    SCOPED_TRACE(c.divisions);
    StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}});
    const u32 end = TestModule::kBegin + 4 * (c.divisions + c.nops);
    for (u32 i = 0; i < c.divisions + c.nops; ++i)
      WriteWord(TestModule::kBegin + 4 * i, i < c.divisions ? kDivw : kNop);
    WriteWord(end, Branch(end, kStopPC));
    s_body = [end](CPUState& ctx)
    {
      if (ctx.pc == TestModule::kBegin)
      {
        // One division stands for all of them: r6 and r7 never change, so each guest divw leaves
        // the same 100 / 7 = 14 in r5. Registers therefore match and only the cycle charge
        // differs.
        ctx.gpr[5] = ctx.gpr[6] / ctx.gpr[7];
        ctx.cycle_counter -= 10;
        ctx.pc = end;
      }
      else
      {
        ctx.cycle_counter -= 1;
        ctx.pc = kStopPC;
      }
    };
    m_ppc.pc = TestModule::kBegin;
    m_ppc.gpr[6] = 100;
    m_ppc.gpr[7] = 7;
    LogCapture log;
    RunCore(core);
    EXPECT_EQ(core->GetLockstep()->GetUndercharges(), c.undercharges);
    EXPECT_EQ(core->GetLockstep()->GetReports(), 0u);
    const std::string text = log.Take();
    if (c.undercharges != 0)
    {
      EXPECT_EQ(core->GetLockstep()->GetMaxDeficit(), 1310);
      EXPECT_NE(text.find(fmt::format("[lockstep] UNDERCHARGE #1 entry=0x80003100 end=0x{:08X}: "
                                      "N_cyc=10 I_cyc=1320 deficit=1310 (regs/mem exact)\n",
                                      end)),
                std::string::npos)
          << text;
    }
    else
    {
      EXPECT_EQ(text.find("UNDERCHARGE"), std::string::npos) << text;
    }
  }
}

TEST_F(StaticRecompLockstepTest, MaxReportLimitsThePrintedReportsNotTheCount)
{
  // The repeat option names the loop's entry, and all four passes through that one address are
  // expected to be checked.
  StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"},
                                         {"STATICRECOMP_LOCKSTEP_REPEAT", "0x80003100"},
                                         {"STATICRECOMP_LOCKSTEP_MAXREPORT", "2"}});
  // A loop: addi, stw, b back; native code adds 2 per pass and leaves after four. The last
  // replay never reaches the stop address and ends at the step cap, unreported.
  WriteWord(TestModule::kBegin, kAddi3);
  WriteWord(TestModule::kBegin + 4, kStwR3R4);
  WriteWord(TestModule::kBegin + 8, Branch(TestModule::kBegin + 8, TestModule::kBegin));
  int passes = 0;
  s_body = [&passes](CPUState& ctx)
  {
    ctx.gpr[3] += 2;
    s_store(&ctx, ctx.gpr[4], ctx.gpr[3]);
    ctx.cycle_counter -= 3;
    // Passes 1 to 3 end at kBegin, which the replay reaches after its three instructions with r3
    // one lower than native: three reports, two of them printed. Pass 4 ends at kStopPC, where the
    // guest loop never goes.
    ctx.pc = ++passes == 4 ? kStopPC : TestModule::kBegin;
  };
  m_ppc.pc = TestModule::kBegin;
  m_ppc.gpr[4] = kData;
  LogCapture log;
  RunCore(core);
  EXPECT_EQ(passes, 4);
  EXPECT_EQ(core->GetLockstep()->GetReports(), 3u);
  EXPECT_EQ(core->GetLockstep()->GetCapHits(), 1u);
  const std::string text = log.Take();
  EXPECT_NE(text.find("[lockstep] DIVERGE #2 "), std::string::npos) << text;
  EXPECT_EQ(text.find("[lockstep] DIVERGE #3 "), std::string::npos) << text;
}

// Register reads are replayed from what native code saw; register writes are compared.
TEST_F(StaticRecompLockstepTest, HardwareRegisterAccessesAreReplayedAndCompared)
{
  constexpr u32 kLwzR5R6 = 0x80A60000; // lwz r5,0(r6)
  constexpr u32 kStwR5R7 = 0x90A70000; // stw r5,0(r7)
  constexpr u32 kCause = 0xCC003000;   // the processor interface's interrupt cause
  constexpr u32 kMask = 0xCC003004;
  for (const u32 skew : {0u, 1u})
  {
    SCOPED_TRACE(skew);
    StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}});
    // The uncached mirror of the hardware registers.
    m_ppc.spr[SPR_DBAT1U] = 0xC0001FFF;
    // Maps the 256 MB at 0xC0000000 to physical 0, uncached and writable, so 0xCC003004 is
    // physical 0x0C003004. DBATUpdated must follow for the new register values to take effect.
    m_ppc.spr[SPR_DBAT1L] = 0x0000002A;
    m_mmu.DBATUpdated();
    WriteWord(TestModule::kBegin, kLwzR5R6);
    WriteWord(TestModule::kBegin + 4, kStwR5R7);
    WriteWord(TestModule::kBegin + 8, Branch(TestModule::kBegin + 8, kStopPC));
    s_body = [skew](CPUState& ctx)
    {
      if (ctx.pc != TestModule::kBegin)
      {
        ctx.cycle_counter -= 1;
        ctx.pc = kStopPC;
        return;
      }
      ctx.pc = TestModule::kBegin;
      ctx.gpr[5] = static_cast<u32>(ctx.read_fn(&ctx, ctx.gpr[6], 4));
      ctx.pc = TestModule::kBegin + 4;
      // The skew goes into the written value only, not into r5, so the registers still agree and
      // the write is the one difference to report.
      ctx.write_fn(&ctx, ctx.gpr[7], ctx.gpr[5] + skew, 4);
      ctx.cycle_counter -= 2;
      ctx.pc = TestModule::kBegin + 8;
    };
    m_ppc.pc = TestModule::kBegin;
    m_ppc.gpr[6] = kCause;
    m_ppc.gpr[7] = kMask;
    LogCapture log;
    RunCore(core);
    const std::string text = log.Take();
    if (skew == 0)
    {
      EXPECT_EQ(core->GetLockstep()->GetReports(), 0u) << text;
    }
    else
    {
      EXPECT_EQ(core->GetLockstep()->GetReports(), 1u);
      // Native code wrote through the mirror, the replay's write arrives physical; the
      // addresses are compared on their low 28 bits.
      EXPECT_NE(text.find(fmt::format("[lockstep] DIVERGE #1 entry=0x80003100 end=0x80003108: "
                                      "mmio[0]:N=0xcc003004={:#x}/4,I=0xc003004={:#x}/4\n",
                                      m_ppc.gpr[5] + 1, m_ppc.gpr[5])),
                std::string::npos)
          << text;
    }
  }
}

TEST_F(StaticRecompLockstepTest, WhitelistAndFilterSelectWhatIsPrinted)
{
  struct Case
  {
    const char* variable;
    const char* value;
    u64 reports;
    u64 filtered;
  };
  // Every case runs the same wrong program, whose difference is in r3. A whitelisted entry counts
  // neither as a report nor as filtered; a filter that does not match the report's text counts it
  // as filtered.
  const Case cases[] = {
      {"STATICRECOMP_LOCKSTEP_WHITELIST", "0x80003100", 0, 0},
      {"STATICRECOMP_LOCKSTEP_FILTER", "lr:", 0, 1},
      {"STATICRECOMP_LOCKSTEP_FILTER", "r3:", 1, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    StaticRecompCore* core = StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}, {c.variable, c.value}});
    IncrementProgram(2);
    RunCore(core);
    EXPECT_EQ(core->GetLockstep()->GetReports(), c.reports);
    EXPECT_EQ(core->GetLockstep()->GetFiltered(), c.filtered);
  }
}

TEST_F(StaticRecompLockstepTest, TracingPrintsTheEntryAndEveryReplayStep)
{
  StaticRecompCore* core =
      StartLibrary({{"STATICRECOMP_LOCKSTEP", "1"}, {"STATICRECOMP_LOCKSTEP_TRACE", "0x80003100"}});
  IncrementProgram(1);
  // The dispatch itself overwrites this word with 6, so finding the old bytes in the trace shows
  // that they were saved beforehand.
  WriteWord(kData, 0xA1B2C3D4);
  LogCapture log;
  RunCore(core);
  const std::string text = log.Take();
  EXPECT_NE(text.find("[ls-trace] ENTRY r3=0x00000005 r4=0x80100000 r5=0x00000000 "
                      "r13=0x00000000 charge=2\n"),
            std::string::npos)
      << text;
  // r4 points into RAM: its first bytes as they were before the dispatch.
  EXPECT_NE(text.find("[ls-trace] entry r4=0x80100000 bytes: A1 B2 C3 D4 00"), std::string::npos);
  // A step line pairs the address of the instruction with the registers after it: r3 is already 6
  // at the addi.
  EXPECT_NE(text.find("[ls-trace] step 1: pc=0x80003100 r3=0x00000006 r4=0x80100000"),
            std::string::npos);
  EXPECT_NE(text.find("[ls-trace] step 2: pc=0x80003104 r3=0x00000006"), std::string::npos);
  // The branch at 0x80003108 is a dispatch with another entry address, so it adds no third step.
  EXPECT_EQ(text.find("[ls-trace] step 3"), std::string::npos);
}
