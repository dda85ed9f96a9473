// The low-level DSP on its own thread with the recompiler: the same mails and memory as inline,
// pauses and savestates against the running thread, and the way back to the CPU thread.

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/DSP/DSPCore.h"
#include "Core/HW/DSPLLE/DSPLLE.h"
#include "Core/Movie.h"
#include "Core/System.h"
#include "TestSupport/DSP/DSPAssembler.h"
#include "TestSupport/HW/DSPLLEFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
// Fills 0x40-0x5F with a running sum, mails twice, waits for the CPU to take each mail.
constexpr char kProgram[] = R"(
        lri $AR0, #0x0040
        clr $ACC1
        lri $AC1.M, #0x0003
        bloopi #0x20, last
        addis $AC1.M, #0x05
last:   srri @$AR0, $AC1.M
        si @DMBH, #0x1357
        si @DMBL, #0x2468
wait:   lr $AC0.M, @DMBH
        andcf $AC0.M, #0x8000
        jlz wait
        si @DMBH, #0x4afe
        sr @DMBL, $AC1.M
        halt)";

class DSPLLEThreadTest : public DSPLLEFixture
{
protected:
  // Holds the settings layer the setting below goes into, from before the machine starts.
  LogCapture m_log;

  void SetUp() override
  {
    Config::SetBase(Config::MAIN_DSP_THREAD, true);
    DSPLLEFixture::SetUp();
  }
  void TearDown() override
  {
    DSPLLEFixture::TearDown();
    Config::SetBase(Config::MAIN_DSP_THREAD, false);
  }

  // Loads and starts the program while the DSP thread is held, and returns its mails and the
  // words it stored.
  std::pair<std::vector<u32>, std::vector<u16>> RunOnce()
  {
    LLE().EnterPause();
    std::fill_n(State().dram->Words() + 0x40, 0x20, u16{0});
    RunProgram(AssembleDSPOrFail(kProgram));
    LLE().LeavePause();
    std::vector<u32> mails;
    for (int n = 0; n < 2; ++n)
    {
      if (const auto mail = WaitForMail())
        mails.push_back(*mail);
    }
    // Let the DSP reach its halt, then hold it to read its memory.
    for (int n = 0; n < 4; ++n)
      AdvanceTicks(LLE().UpdatePeriod());
    LLE().EnterPause();
    std::vector<u16> words(State().dram->Words() + 0x40, State().dram->Words() + 0x60);
    LLE().LeavePause();
    return {mails, words};
  }
};

TEST_F(DSPLLEThreadTest, TheThreadGivesTheMailsAndMemoryOfAnInlineRunUntilAskedToLeave)
{
  ASSERT_TRUE(LLE().GetCore().IsJITCreated());
  ASSERT_TRUE(LLE().IsOnThread());
  const auto threaded = RunOnce();
  EXPECT_EQ(threaded.first, (std::vector<u32>{0x93572468, 0xCAFE00A3}));
  ASSERT_EQ(threaded.second.size(), 0x20u);
  EXPECT_EQ(threaded.second[0], 0x0008);
  EXPECT_EQ(threaded.second[0x1F], 0x00A3);
  EXPECT_TRUE(LLE().IsOnThread());

  // An external interrupt request from the CPU: the next slice runs inline, for good.
  LLE().WriteControlRegister(static_cast<u16>(State().control_reg | DSP::CR_EXTERNAL_INT));
  AdvanceTicks(2 * LLE().UpdatePeriod());
  EXPECT_FALSE(LLE().IsOnThread());
  EXPECT_FALSE(Config::Get(Config::MAIN_DSP_THREAD));

  EXPECT_EQ(RunOnce(), threaded);
}

// A run that must replay exactly (a movie recording here) wants determinism: the next slice leaves
// the thread and turns the setting off, and the program gives what it gave on the thread.
TEST_F(DSPLLEThreadTest, DeterminismWantedLeavesTheThread)
{
  ASSERT_TRUE(LLE().IsOnThread());
  const auto threaded = RunOnce();
  Movie::MovieManager& movie = m_system.GetMovie();
  ASSERT_TRUE(movie.BeginRecordingInput({Movie::ControllerType::Pad}, {}));
  Core::UpdateWantDeterminism(m_system);
  ASSERT_TRUE(Core::WantsDeterminism());
  AdvanceTicks(2 * LLE().UpdatePeriod());
  EXPECT_FALSE(LLE().IsOnThread());
  EXPECT_FALSE(Config::Get(Config::MAIN_DSP_THREAD));
  EXPECT_EQ(RunOnce(), threaded);

  movie.EndPlayInput(false);
  Core::UpdateWantDeterminism(m_system);
  EXPECT_FALSE(Core::WantsDeterminism());
}

// Savestates and pauses taken while the thread runs a long loop: the loop's count survives and
// the thread goes on after each.
TEST_F(DSPLLEThreadTest, PausesAndSavestatesMeetTheRunningThread)
{
  ASSERT_TRUE(LLE().IsOnThread());
  LLE().EnterPause();
  RunProgram(AssembleDSPOrFail(R"(
loop:   iar $AR0
        nop
        jmp loop)"));
  State().r.wr[0] = 0xFFFF;
  LLE().LeavePause();
  u16 last = State().r.ar[0];
  for (int round = 0; round < 20; ++round)
  {
    AdvanceTicks(3 * LLE().UpdatePeriod());
    LLE().EnterPause();
    const u16 now = State().r.ar[0];
    EXPECT_NE(now, last) << round;
    last = now;
    std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { LLE().DoState(p); });
    EXPECT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { LLE().DoState(p); }));
    EXPECT_EQ(State().r.ar[0], now);
    LLE().LeavePause();
  }
}
} // namespace
