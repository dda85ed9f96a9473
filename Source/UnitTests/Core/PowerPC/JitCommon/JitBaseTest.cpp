/*
 * Tests how the common JIT base turns settings into fastmem, DCBZ and BLR-cache state, when a
 * settings change clears the block cache, and how a stack fault is split into a handler and a
 * later recovery. The fixture builds a CountingJit on the emulated system, and the tests read its
 * clears and last_compiled fields to see what the base code asked of it. Settings take effect
 * through RefreshConfig, or through Change, which goes by way of the config callbacks.
 */
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "Core/PowerPC/JitCommon/JitBase.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PowerPC/CountingJit.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"

namespace
{
class JitBaseTest : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    PowerPCFixture::SetUp();
    m_jit = std::make_unique<CountingJit>(m_system);
    m_jit->m_fastmem_arena_available = true;
    m_jit->Init();
  }
  void TearDown() override
  {
    // The core was built on m_system, so it goes before the base fixture takes the system down.
    m_jit.reset();
    PowerPCFixture::TearDown();
  }

  // Announces a change and runs the waiting callbacks on the calling thread, so their effect can
  // be checked as soon as this returns.
  void Change()
  {
    Config::OnConfigChangedForCPUThread();
    Config::RunPendingCPUThreadConfigCallbacks();
  }

  std::unique_ptr<CountingJit> m_jit;
};
} // namespace

TEST_F(JitBaseTest, AccurateCPUCacheTurnsFastmemAndDCBZHackOff)
{
  Config::SetCurrent(Config::MAIN_FASTMEM, true);
  Config::SetCurrent(Config::MAIN_LOW_DCBZ_HACK, true);
  m_jit->RefreshConfig();
  EXPECT_TRUE(m_jit->m_fastmem_enabled);
  EXPECT_TRUE(m_jit->m_low_dcbz_hack);
  EXPECT_TRUE(m_jit->WantsPageTableMappings());

  // The two options set above stay true in the config, so the false results below come from the
  // accurate cache overriding them.
  Config::SetCurrent(Config::MAIN_ACCURATE_CPU_CACHE, true);
  m_jit->RefreshConfig();
  EXPECT_FALSE(m_jit->m_fastmem_enabled);
  EXPECT_FALSE(m_jit->m_low_dcbz_hack);
  EXPECT_FALSE(m_jit->m_fastmem_effective);
}

TEST_F(JitBaseTest, StaticCoreTurnsFastmemOff)
{
  Config::SetCurrent(Config::MAIN_CPU_CORE, PowerPC::CPUCore::StaticRecomp);
  m_jit->RefreshConfig();
  EXPECT_FALSE(m_jit->m_fastmem_enabled);
  EXPECT_FALSE(m_jit->m_page_table_fastmem_enabled);
  EXPECT_FALSE(m_jit->WantsPageTableMappings());
}

TEST_F(JitBaseTest, ChangingAnOptionClearsTheCacheOnce)
{
  Change();
  EXPECT_EQ(m_jit->clears, 0);
  // Inverting the current value makes this a real change whatever the default is, and still no
  // clear is expected.
  Config::SetCurrent(Config::MAIN_MMU, !Config::Get(Config::MAIN_MMU));
  Change();
  EXPECT_EQ(m_jit->clears, 0);

  Config::SetCurrent(Config::MAIN_DEBUG_JIT_PAIRED_OFF, true);
  Change();
  EXPECT_EQ(m_jit->clears, 1);
  EXPECT_TRUE(m_jit->bJITPairedOff);
  // A notification without a new value: the count stays at 1 because the clear depends on a
  // difference, not on the callback running.
  Change();
  EXPECT_EQ(m_jit->clears, 1);
}

TEST_F(JitBaseTest, StackFaultIsHandledOnlyOnTheCPUThreadWithTheBLRCache)
{
  LogCapture log;
  m_jit->UpdateBlrCacheOption();
  ASSERT_TRUE(m_jit->IsBlrCacheEnabled());

  // Starts as true so that the check below proves the call really returned false; the join makes
  // the read race-free.
  bool off_thread = true;
  std::thread([&] { off_thread = m_jit->HandleStackFault(); }).join();
  EXPECT_FALSE(off_thread);

  EXPECT_TRUE(m_jit->HandleStackFault());
  EXPECT_FALSE(m_jit->IsBlrCacheEnabled());
  EXPECT_TRUE(m_jit->IsCleanupAfterStackFaultPending());
  // The first fault already turned the BLR cache off, so a second one is refused.
  EXPECT_FALSE(m_jit->HandleStackFault());
  // The handler logs and clears nothing (neither is signal-safe): the recovery does both.
  EXPECT_EQ(log.Take().find("BLR cache disabled"), std::string::npos);
  EXPECT_EQ(m_jit->clears, 0);

  m_jit->RecoverFromStackFault();
  EXPECT_TRUE(log.Contains("BLR cache disabled due to excessive BL in the emulated program."));
  EXPECT_EQ(m_jit->clears, 1);
  EXPECT_FALSE(m_jit->IsCleanupAfterStackFaultPending());
  // The first recovery used up the pending flag, so this call must not clear again.
  m_jit->RecoverFromStackFault();
  EXPECT_EQ(m_jit->clears, 1);
}

TEST_F(JitBaseTest, StackGuaranteeInstallsAnAlternateSignalStack)
{
  m_jit->UpdateBlrCacheOption();
  m_jit->ReserveStackGuarantee();
  // An alternate signal stack belongs to one thread, so the query has to run on the thread that
  // reserved it.
  stack_t current{};
  ASSERT_EQ(sigaltstack(nullptr, &current), 0);
  EXPECT_EQ(current.ss_size, 0x40000u);
  EXPECT_TRUE(m_jit->IsBlrCacheEnabled());
  EXPECT_TRUE(m_alerts.texts().empty());

  m_jit.reset();
  ASSERT_EQ(sigaltstack(nullptr, &current), 0);
  EXPECT_NE(current.ss_flags & SS_DISABLE, 0);
}

TEST_F(JitBaseTest, CompileThunkCompilesTheAddress)
{
  JitBase::CompileThunk(*m_jit, 0x80003100);
  EXPECT_EQ(m_jit->last_compiled, 0x80003100u);
}

TEST_F(JitBaseTest, MergingNeedsEnoughInstructionsLeft)
{
  m_jit->js.instructionsLeft = 1;
  EXPECT_TRUE(m_jit->CanMergeNextInstructions(1));
  EXPECT_FALSE(m_jit->CanMergeNextInstructions(2));
}
