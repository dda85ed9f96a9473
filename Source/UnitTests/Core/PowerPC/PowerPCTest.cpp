/*
 * Checks the CPU manager's handling of registers, exceptions, floating-point state, performance
 * counters, savestates and the choice of core. Most tests write the CPU state directly, call one
 * function of the manager and compare the registers afterwards. Since direct writes bypass the
 * usual bookkeeping, tests that depend on derived state also call the matching update function.
 * The data cache tests boot the machine again with other options, and the tests of core selection
 * start from a CPU that has been shut down.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Core/CoreTiming.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/JitInterface.h"
#include "GuestFloat/GuestFloat.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
namespace EB = PowerPC::ExceptionBit;

// Adds nothing to the fixture; it gives these tests their own suite and PowerPCInitTest a base.
class PowerPCTest : public PowerPCFixture
{
};

// A core the manager can have injected; counts the calls it gets.
class CountingCore final : public CPUCoreBase
{
public:
  void Init() override { ++inits; }
  void Shutdown() override { ++shutdowns; }
  void ClearCache() override {}
  void Run() override { ++runs; }
  void SingleStep() override {}
  const char* GetName() const override { return "Counting"; }

  int inits = 0;
  int shutdowns = 0;
  int runs = 0;
};
} // namespace

TEST_F(PowerPCTest, ResetGivesPowerOnValues)
{
  // These fields are set to other values first, so the checks can't pass on what the boot left
  // there.
  m_ppc.gpr[5] = 7;
  m_ppc.msr = 0x8000;
  m_ppc.pending_exceptions = EB::DSI;
  m_ppc.soft_tlb[1][9].tag[1] = 3;
  m_power_pc.ResetRegisters();

  EXPECT_EQ(m_ppc.spr[SPR_PVR], 0x00083214u);
  EXPECT_EQ(m_ppc.spr[SPR_HID1], 0x80000000u);
  EXPECT_EQ(m_ppc.spr[SPR_ECID_U], 0x0D96E200u);
  EXPECT_EQ(m_ppc.spr[SPR_ECID_M], 0x1840C00Du);
  EXPECT_EQ(m_ppc.spr[SPR_ECID_L], 0x82BB08E8u);
  EXPECT_EQ(m_ppc.spr[SPR_DEC], 0xFFFFFFFFu);
  EXPECT_EQ(m_ppc.gpr[5], 0u);
  EXPECT_EQ(m_ppc.msr, 0u);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
  EXPECT_EQ(m_ppc.cr_fields.Get(), 0u);
  // A condition field is kept as an expanded 64-bit value. This nonzero pattern stands for a clear
  // field, as Get() returning 0 shows.
  EXPECT_EQ(m_ppc.cr_fields[7], 0x8000000000000001u);
  EXPECT_EQ(m_ppc.soft_tlb[1][9].tag[1], PowerPC::TLB_TAG_INVALID);

  Boot({.wii = true});
  EXPECT_EQ(m_ppc.spr[SPR_PVR], 0x00087102u);
}

TEST_F(PowerPCTest, SynchronousExceptionsFollowPriority)
{
  // Old MSR with EE, IR, DR, PR, FP, ILE, IP and ME set, plus bit 30 that SRR1 keeps.
  constexpr u32 old_msr =
      0x40000000 | MSR::EE | MSR::IR | MSR::DR | MSR::PR | MSR::FP | MSR::ILE | MSR::IP | MSR::ME;
  // Each case has at least two exceptions pending. One call takes just the most urgent, and left
  // holds the bits that must remain for later calls.
  struct Case
  {
    u32 pending;
    u32 vector;
    u32 srr0;
    u32 srr1;
    u32 left;
  };
  constexpr u32 pc = 0x80001000;
  constexpr u32 npc = 0x80001004;
  constexpr u32 reason = ProgramExceptionCause_Trap;
  // SRR0 is npc for an ISI and a system call, and pc for the others, which return to the
  // instruction that raised them. Only the ISI case shows 0x40000000 in SRR1, since the mask
  // 0x87C0FFFF takes it out elsewhere. External and Decrementer stay pending even though EE was
  // set, because the synchronous exception comes first.
  const std::vector<Case> cases{
      {EB::ISI | EB::DSI, 0x400, npc, (old_msr & 0xC7C0FFFF) | 0x40000000, EB::DSI},
      {EB::Program | EB::SystemCall, 0x700, pc, reason | (old_msr & 0x87C0FFFF), EB::SystemCall},
      {EB::SystemCall | EB::FPUnavailable, 0xC00, npc, old_msr & 0x87C0FFFF, EB::FPUnavailable},
      {EB::FPUnavailable | EB::DSI, 0x800, pc, old_msr & 0x87C0FFFF, EB::DSI},
      {EB::DSI | EB::Alignment | EB::External, 0x300, pc, old_msr & 0x87C0FFFF,
       EB::Alignment | EB::External},
      {EB::Alignment | EB::Decrementer, 0x600, pc, old_msr & 0x87C0FFFF, EB::Decrementer},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.pending);
    // CheckExceptions changes all of these, so they are set again for each case.
    m_ppc.pc = pc;
    m_ppc.npc = npc;
    m_ppc.msr = old_msr;
    // SRR1 already holds the trap cause when a program exception is taken. That case must keep it,
    // and the others must overwrite it.
    m_ppc.spr[SPR_SRR1] = reason;
    m_ppc.pending_exceptions = c.pending;
    m_power_pc.CheckExceptions();
    EXPECT_EQ(m_ppc.pc, c.vector);
    EXPECT_EQ(m_ppc.npc, c.vector);
    EXPECT_EQ(m_ppc.spr[SPR_SRR0], c.srr0);
    EXPECT_EQ(m_ppc.spr[SPR_SRR1], c.srr1);
    // Supervisor real mode with LE from ILE; IP, ME and ILE stay.
    EXPECT_EQ(m_ppc.msr, 0x40000000 | MSR::ILE | MSR::IP | MSR::ME | MSR::LE);
    EXPECT_EQ(m_ppc.pending_exceptions, c.left);
    // The two lowest flags mirror DR and IR, so they must clear along with the MSR bits.
    EXPECT_EQ(m_ppc.feature_flags & 3, 0u);
  }
}

TEST_F(PowerPCTest, MemcheckHitAbandonsTheInstructionWithoutAnInterrupt)
{
  m_ppc.pc = 0x80003000;
  m_ppc.npc = 0x80003004;
  m_ppc.msr = MSR::EE | MSR::DR;
  // The DSI alone would go to vector 0x300. The memcheck bit takes precedence and clears both,
  // leaving pc, npc and the MSR untouched.
  m_ppc.pending_exceptions = EB::FakeMemcheckHit | EB::DSI;
  m_power_pc.CheckExceptions();
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
  EXPECT_EQ(m_ppc.pc, 0x80003000u);
  EXPECT_EQ(m_ppc.npc, 0x80003004u);
  EXPECT_EQ(m_ppc.msr, MSR::EE | MSR::DR);
}

TEST_F(PowerPCTest, ExternalInterruptsNeedEEAndComeInOrder)
{
  m_ppc.npc = 0x80004000;
  m_ppc.msr = 0;
  m_ppc.pending_exceptions = EB::External | EB::PerformanceMonitor | EB::Decrementer;
  // With EE clear nothing is taken and nothing is lost: the three bits wait for a later call.
  m_power_pc.CheckExceptions();
  EXPECT_EQ(m_ppc.npc, 0x80004000u);
  EXPECT_EQ(m_ppc.pending_exceptions, EB::External | EB::PerformanceMonitor | EB::Decrementer);

  // The three exceptions still pending are taken one per call, in the order external, performance
  // monitor, decrementer.
  for (const u32 vector : {0x500u, 0xF00u, 0x900u})
  {
    // Taking an interrupt clears EE, so it has to be set again before the next one can be
    // accepted.
    m_ppc.msr = MSR::EE | MSR::DR | 0x40000000;
    m_ppc.npc = 0x80004000;
    m_power_pc.CheckExceptions();
    EXPECT_EQ(m_ppc.pc, vector);
    // Interrupts are taken between instructions, so execution resumes at npc and not at pc.
    EXPECT_EQ(m_ppc.spr[SPR_SRR0], 0x80004000u);
    EXPECT_EQ(m_ppc.spr[SPR_SRR1], (MSR::EE | MSR::DR | 0x40000000) & 0x87C0FFFF);
    EXPECT_EQ(m_ppc.msr & (MSR::EE | MSR::DR), 0u);
  }
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
}

TEST_F(PowerPCTest, ExternalCheckWithOnlySynchronousBitsLogsAndKeepsState)
{
  LogCapture log;
  m_ppc.msr = MSR::EE;
  m_ppc.npc = 0x1234;
  m_ppc.pending_exceptions = 0x400;
  // Called directly, without the synchronous checks that CheckExceptions makes first. A bit it
  // doesn't handle is reported and causes no jump.
  m_power_pc.CheckExternalExceptions();
  EXPECT_EQ(m_ppc.npc, 0x1234u);
  EXPECT_EQ(m_ppc.msr, MSR::EE);
  EXPECT_TRUE(log.Contains("Unknown EXTERNAL INTERRUPT exception: Exceptions == 00000400"));
}

TEST_F(PowerPCTest, ProcessorInterfaceDrivesTheExternalBit)
{
  auto& pi = m_system.GetProcessorInterface();
  pi.SetInterruptMask(ProcessorInterface::INT_CAUSE_VI);
  // DI is raised but not enabled in the mask, so the CPU doesn't see it.
  pi.SetInterrupt(ProcessorInterface::INT_CAUSE_DI);
  EXPECT_EQ(m_ppc.pending_exceptions & EB::External, 0u);
  pi.SetInterrupt(ProcessorInterface::INT_CAUSE_VI);
  EXPECT_NE(m_ppc.pending_exceptions & EB::External, 0u);
  // DI is still raised here, so the external bit follows cause and mask together, not the cause
  // alone.
  pi.SetInterrupt(ProcessorInterface::INT_CAUSE_VI, false);
  EXPECT_EQ(m_ppc.pending_exceptions & EB::External, 0u);
}

TEST_F(PowerPCTest, RoundingModeFollowsFPSCR)
{
  struct Case
  {
    u32 fpscr;
    u32 mxcsr;
  };
  // The two registers number the modes differently. Guest mode 1, toward zero, is 3 in MXCSR bits
  // 13-14 (0x7F80), 2 is upward in both (0x5F80), and guest mode 3, downward, is 1 (0x3F80). NI
  // adds the flush-to-zero bit, 0x8000.
  for (const Case& c : {Case{0, 0x1F80}, Case{1, 0x7F80}, Case{2, 0x5F80}, Case{3, 0x3F80},
                        Case{GUEST_FPSCR_NI | 1, 0xFF80}})
  {
    m_ppc.fpscr = c.fpscr;
    PowerPC::RoundingModeUpdated(m_ppc);
    // The low six bits are sticky exception flags that earlier arithmetic may have set, so they
    // are masked out.
    EXPECT_EQ(_mm_getcsr() & 0xFFC0, c.mxcsr);
  }
}

TEST_F(PowerPCTest, FPRFClassifiesResults)
{
  struct Case
  {
    double value;
    u32 fprf;
  };
  const Case cases[] = {
      {1.0, 0x04},
      {-2.5, 0x08},
      {std::numeric_limits<double>::denorm_min(), 0x14},
      {-std::numeric_limits<double>::denorm_min(), 0x18},
      {0.0, 0x02},
      {-0.0, 0x12},
      {INFINITY, 0x05},
      {-INFINITY, 0x09},
      {std::numeric_limits<double>::signaling_NaN(), 0x11},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    // Starting from all ones shows that the update clears old FPRF bits and leaves the rest of
    // FPSCR alone.
    m_ppc.fpscr = 0xFFFFFFFF;
    PowerPC::UpdateFPRFDouble(m_ppc, c.value);
    EXPECT_EQ(m_ppc.fpscr, (0xFFFFFFFF & ~GUEST_FPSCR_FPRF) | (c.fprf << 12));
  }
  // Widened to double, this value would be a normal number with class 0x04, so 0x14 shows that it
  // is judged in single precision.
  PowerPC::UpdateFPRFSingle(m_ppc, std::numeric_limits<float>::denorm_min());
  EXPECT_EQ((m_ppc.fpscr >> 12) & 0x1F, 0x14u);
}

TEST_F(PowerPCTest, PerformanceMonitorCountsAndInterruptsOnlyWhenEnabled)
{
  // PMC1 counts cycles, PMC2 load/stores; PMC3 FP instructions, PMC4 cycles.
  m_ppc.spr[SPR_MMCR0] = (1 << 6) | 11;
  // PMC1 and PMC2 are selected in MMCR0, PMC3 and PMC4 here. Select value 1 counts cycles on PMC1
  // and PMC4, while 11 means something else on each counter that uses it.
  m_ppc.spr[SPR_MMCR1] = (11u << 27) | (1u << 22);
  // Adding 5 cycles gives 0x80000003, which sets the top bit, the overflow condition. No exception
  // follows yet because the interrupt isn't enabled.
  m_ppc.spr[SPR_PMC1] = 0x7FFFFFFE;
  PowerPC::UpdatePerformanceMonitor(5, 1, 2, m_ppc);
  EXPECT_EQ(m_ppc.spr[SPR_PMC1], 0x80000003u);
  EXPECT_EQ(m_ppc.spr[SPR_PMC2], 1u);
  EXPECT_EQ(m_ppc.spr[SPR_PMC3], 2u);
  EXPECT_EQ(m_ppc.spr[SPR_PMC4], 5u);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);

  m_ppc.spr[SPR_MMCR0] |= 0x8000;
  // PMC1 only moves from 0x80000003 to 0x80000004, so the exception depends on the top bit being
  // set, not on the moment it becomes set.
  PowerPC::UpdatePerformanceMonitor(1, 0, 0, m_ppc);
  EXPECT_EQ(m_ppc.pending_exceptions, EB::PerformanceMonitor);

  EXPECT_TRUE(PowerPC::UpdatePerfMonitorFlag(m_ppc));
  EXPECT_NE(m_ppc.feature_flags & PowerPC::FEATURE_FLAG_PERFMON, 0u);
}

TEST_F(PowerPCTest, MSRUpdatedRecomputesFeatureFlags)
{
  // DR gives 1, IR 2 and this flag 4, hence 7 and then 6. The performance monitor flag is set
  // beforehand to show that MSRUpdated keeps it.
  m_ppc.feature_flags = PowerPC::FEATURE_FLAG_PERFMON;
  m_ppc.msr = MSR::DR | MSR::IR;
  m_power_pc.MSRUpdated();
  EXPECT_EQ(m_ppc.feature_flags, 7u);
  m_ppc.msr = MSR::IR;
  m_power_pc.MSRUpdated();
  EXPECT_EQ(m_ppc.feature_flags, 6u);
}

TEST_F(PowerPCTest, SavestateRoundTripsTheCPUSection)
{
  m_ppc.gpr[3] = 0xDEADBEEF;
  m_ppc.pc = 0x80003100;
  m_ppc.cr_fields.Set(0x24000088);
  m_ppc.SetXER(0xE000001F);
  m_ppc.spr[SPR_SRR0] = 0x1234;
  m_ppc.sr[7] = 0x00ABCDEF;
  m_ppc.soft_tlb[0][5].tag[0] = 0x80005;
  m_ppc.reserve = true;
  m_ppc.reserve_address = 0x80000040;
  m_ppc.SetPS1(4, 2.5);

  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_power_pc.DoState(p); });
  m_power_pc.ResetRegisters();
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_power_pc.DoState(p); }));

  EXPECT_EQ(m_ppc.gpr[3], 0xDEADBEEFu);
  EXPECT_EQ(m_ppc.pc, 0x80003100u);
  EXPECT_EQ(m_ppc.cr_fields.Get(), 0x24000088u);
  EXPECT_EQ(m_ppc.GetXER(), 0xE000001Fu);
  EXPECT_EQ(m_ppc.sr[7], 0x00ABCDEFu);
  EXPECT_EQ(m_ppc.soft_tlb[0][5].tag[0], 0x80005u);
  EXPECT_TRUE(m_ppc.reserve);
  EXPECT_EQ(m_ppc.PS1AsDouble(4), 2.5);
  // Saving again and comparing the bytes also covers saved fields without a check of their own,
  // such as SRR0.
  std::vector<u8> again = SaveToBuffer([this](PointerWrap& p) { m_power_pc.DoState(p); });
  EXPECT_EQ(saved, again);
}

TEST_F(PowerPCTest, ShortSavestateKeepsTheRemainingFields)
{
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_power_pc.DoState(p); });
  // Ten bytes end long before the whole state is read. Fields after that point keep their current
  // values, so SRR0 stays at the 0x55 set after saving.
  saved.resize(10);
  m_ppc.spr[SPR_SRR0] = 0x55;
  EXPECT_FALSE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_power_pc.DoState(p); }));
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], 0x55u);
}

TEST_F(PowerPCTest, TurningTheDataCacheOffWritesDirtyLines)
{
  LogCapture log;
  Boot({.dcache = true});
  // Boot resets the registers, so the BATs are set up after it. They make 0x80000100 refer to
  // physical 0x100, where RAM is checked.
  MapKernelBATs();
  m_ppc.msr = MSR::DR;
  m_mmu.Write_U32(0xCAFEF00D, 0x80000100);
  EXPECT_EQ(m_memory.Read_U32(0x100), 0u);
  // The setting takes effect at RefreshConfig, which has to write dirty lines to RAM as it turns
  // the cache off, or the word would be lost.
  Config::SetCurrent(Config::MAIN_ACCURATE_CPU_CACHE, false);
  m_power_pc.RefreshConfig();
  EXPECT_FALSE(m_ppc.m_enable_dcache);
  EXPECT_EQ(m_memory.Read_U32(0x100), 0xCAFEF00Du);
  EXPECT_TRUE(log.Contains("Flushing data cache"));
}

TEST_F(PowerPCTest, SavestateFromDataCacheRunLoadedWithoutItEndsInRAM)
{
  Boot({.dcache = true});
  MapKernelBATs();
  m_ppc.msr = MSR::DR;
  m_mmu.Write_U32(0x11223344, 0x80000200);
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_power_pc.DoState(p); });
  Config::SetCurrent(Config::MAIN_ACCURATE_CPU_CACHE, false);
  m_power_pc.RefreshConfig();
  // RefreshConfig has just flushed this word to RAM. Clearing it means that the value found at the
  // end can only come from the savestate.
  m_memory.Write_U32(0, 0x200);
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_power_pc.DoState(p); }));
  EXPECT_EQ(m_memory.Read_U32(0x200), 0x11223344u);
}

// Boots like the other tests and then shuts the CPU and the scheduler down, so that Init can be
// called with any core.
class PowerPCInitTest : public PowerPCTest
{
protected:
  void SetUp() override
  {
    PowerPCTest::SetUp();
    // The tests start the CPU themselves, on a fresh scheduler.
    m_power_pc.Shutdown();
    m_system.GetCoreTiming().Shutdown();
    m_system.GetCoreTiming().Init();
  }
};

TEST_F(PowerPCInitTest, UnknownCoreFallsBackWithWarning)
{
  LogCapture log;
  m_power_pc.Init(static_cast<PowerPC::CPUCore>(7));
  EXPECT_TRUE(log.Contains("CPU core 7 not available. Falling back to default."));
  // The default is the JIT.
  EXPECT_STREQ(m_power_pc.GetCoreName(), "JIT64");
}

TEST_F(PowerPCInitTest, ModeSelectionAndInjection)
{
  m_power_pc.Init(PowerPC::CPUCore::Interpreter);
  EXPECT_EQ(m_power_pc.GetMode(), PowerPC::CoreMode::Interpreter);
  // The JIT mode selects the main core, and that is the interpreter given to Init, so the name
  // doesn't change.
  m_power_pc.SetMode(PowerPC::CoreMode::JIT);
  EXPECT_STREQ(m_power_pc.GetCoreName(), "Interpreter64");

  // This core lives on the stack and the manager holds a pointer to it, so it has to be taken out
  // again before the test returns.
  CountingCore core;
  m_power_pc.InjectCore(&core);
  EXPECT_EQ(core.inits, 1);
  // The mode reads Interpreter as long as the injected core is in place, though JIT was set
  // before.
  EXPECT_EQ(m_power_pc.GetMode(), PowerPC::CoreMode::Interpreter);
  m_power_pc.RunCore();
  EXPECT_EQ(core.runs, 1);
  // Null removes the injected core, which is shut down once, and the main core takes over in JIT
  // mode.
  m_power_pc.InjectCore(nullptr);
  EXPECT_EQ(core.shutdowns, 1);
  EXPECT_EQ(m_power_pc.GetMode(), PowerPC::CoreMode::JIT);
  EXPECT_STREQ(m_power_pc.GetCoreName(), "Interpreter64");
}
