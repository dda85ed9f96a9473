/*
 * Checks the DSP core from start to shutdown: its start state, stacks, exceptions, mailboxes and
 * savestate, and the capture of register accesses to a file. The fixture initialises a core on
 * synthetic ROMs, and the tests then act on its state directly through S() without running any
 * instructions. Initialize creates the memories and Shutdown releases them, so memory pointers are
 * usable only between the two. The answer to the ROM question has to be set before Initialize,
 * which asks it.
 */
#include "Core/DSP/DSPCore.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/DSP/DSPCaptureLogger.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/TempFolder.h"

namespace
{
// Synthetic ROM images: no console ROM is available, so their hashes meet the question, which
// the recorder answers "No" (carry on).
DSP::CoreInitOptions SyntheticRoms()
{
  DSP::CoreInitOptions options;
  // Each word depends on its index, so a shifted or swapped image shows up: IROM word 3 is 21 and
  // coefficient word 1 is 0x7FFF.
  for (std::size_t i = 0; i < options.irom_contents.size(); ++i)
    options.irom_contents[i] = static_cast<u16>(i * 7);
  for (std::size_t i = 0; i < options.coef_contents.size(); ++i)
    options.coef_contents[i] = static_cast<u16>(0x8000 - i);
  return options;
}

class DSPCoreTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_alerts.AnswerQuestions(false);
    ASSERT_TRUE(m_core.Initialize(SyntheticRoms()));
  }

  DSP::DSPState& S() { return m_core.GetDSPState(); }

  AlertRecorder m_alerts;
  DSP::DSPCore m_core;
};

TEST_F(DSPCoreTest, InitializeSetsTheStartState)
{
  EXPECT_TRUE(m_alerts.Saw("Your DSP ROMs have incorrect hashes."));
  EXPECT_EQ(m_core.GetCoreState(), DSP::State::Running);
  EXPECT_EQ(S().r.sr, 0x0A00);
  EXPECT_EQ(S().control_reg, 0x0804);
  for (const u16 wr : S().r.wr)
    EXPECT_EQ(wr, 0xFFFF);
  EXPECT_TRUE(std::all_of(S().iram->Words(), S().iram->Words() + DSP::kIRAMWords,
                          [](u16 w) { return w == 0x0021; }));
  EXPECT_EQ(S().irom->Words()[3], 21);
  EXPECT_EQ(S().coef->Words()[1], 0x7FFF);
  EXPECT_EQ(S().pc, 0);
  m_core.Reset();
  // Initialize leaves the program counter at 0; only Reset moves it to the start of the ROM.
  EXPECT_EQ(S().pc, 0x8000);
  m_core.Shutdown();
  EXPECT_EQ(m_core.GetCoreState(), DSP::State::Stopped);
  EXPECT_EQ(S().iram, nullptr);
}

TEST_F(DSPCoreTest, StoppingAtTheRomQuestionFailsInitialize)
{
  m_core.Shutdown();
  // Answering yes means stop, so Initialize must fail and leave no memories behind.
  m_alerts.AnswerQuestions(true);
  DSP::DSPCore core;
  EXPECT_FALSE(core.Initialize(SyntheticRoms()));
  EXPECT_EQ(core.GetCoreState(), DSP::State::Stopped);
  EXPECT_EQ(core.GetDSPState().iram, nullptr);
}

TEST_F(DSPCoreTest, StacksHoldThirtyThreeValuesAndWrap)
{
  for (u16 v = 1; v <= 33; ++v)
    S().PushStack(DSP::DATA, v);
  for (u16 v = 33; v >= 1; --v)
    EXPECT_EQ(S().PopStack(DSP::DATA), v);
  // The newest value sits in r.st and the 32 older ones in a ring behind it. The 33 pushes filled
  // the ring completely, so one pop more than was pushed finds the slot holding 32 again.
  EXPECT_EQ(S().PopStack(DSP::DATA), 32);
}

TEST_F(DSPCoreTest, ExceptionsByPriorityAndEnable)
{
  S().r.sr = 0x0800;
  S().pc = 0x0123;
  S().SetException(5);
  S().SetException(7);
  ASSERT_TRUE(S().CheckExceptions());
  // 7 goes before 5, and the handler address is twice the exception number: 7 gives 0x000E and 5
  // gives 0x000A. The status register is saved on the data stack and the old program counter on
  // the call stack.
  EXPECT_EQ(S().pc, 0x000E);
  EXPECT_EQ(S().r.st[DSP::DATA], 0x0800);
  EXPECT_EQ(S().r.st[DSP::CALL], 0x0123);
  EXPECT_EQ(S().r.sr, 0x0000);
  EXPECT_EQ(S().exceptions, 1 << 5);
  // Interrupts disabled: 5 waits.
  EXPECT_FALSE(S().CheckExceptions());
  S().r.sr = DSP::SR_INT_ENABLE;
  ASSERT_TRUE(S().CheckExceptions());
  EXPECT_EQ(S().pc, 0x000A);
  EXPECT_EQ(S().r.sr, 0);

  S().r.sr = 0;
  S().SetException(3);
  const u16 pc = S().pc;
  EXPECT_FALSE(S().CheckExceptions());
  EXPECT_EQ(S().pc, pc);
  // A disabled exception is not lost; it stays pending and the program counter does not move.
  EXPECT_EQ(S().exceptions, 1 << 3);
}

TEST_F(DSPCoreTest, ExternalInterruptNeedsItsEnable)
{
  S().exceptions = 0;
  S().control_reg |= DSP::CR_EXTERNAL_INT;
  S().r.sr = 0;
  S().CheckExternalInterrupt();
  EXPECT_EQ(S().exceptions, 0);
  // The request stays in the control register while interrupts are disabled. Once enabled it
  // becomes exception 7 and the request bit is cleared, so it is raised once.
  EXPECT_NE(S().control_reg & DSP::CR_EXTERNAL_INT, 0);
  S().r.sr = DSP::SR_EXT_INT_ENABLE;
  S().CheckExternalInterrupt();
  EXPECT_EQ(S().exceptions, 1 << 7);
  EXPECT_EQ(S().control_reg & DSP::CR_EXTERNAL_INT, 0);
}

TEST_F(DSPCoreTest, MailboxFlagBits)
{
  // The top bit shows that mail is waiting and cannot be set by the high half. Writing the low
  // half sets it and reading the low half clears it, so a sender has to write high first, then
  // low. PeekMailbox leaves it alone.
  S().WriteMailboxHigh(0, 0x8123);
  EXPECT_EQ(S().ReadMailboxHigh(0), 0x0123);
  S().WriteMailboxLow(0, 0x4567);
  EXPECT_EQ(S().ReadMailboxHigh(0), 0x8123);
  EXPECT_EQ(S().PeekMailbox(0), 0x81234567u);
  EXPECT_EQ(S().ReadMailboxLow(0), 0x4567);
  EXPECT_EQ(S().ReadMailboxHigh(0), 0x0123);
  EXPECT_EQ(S().PeekMailbox(1), 0u);
}

TEST_F(DSPCoreTest, SavestateRoundTripsTheState)
{
  S().r.ac[1] = -5;
  S().pc = 0x0042;
  S().PushStack(DSP::LOOP_COUNTER, 9);
  S().WriteMailboxLow(1, 0xBEEF);
  S().iram->Protect(false);
  S().iram->Words()[0x0FFF] = 0x1234;
  S().iram->Protect(true);
  S().dram->Words()[7] = 0x5678;
  const std::vector<u8> saved = SaveToBuffer([&](PointerWrap& p) { m_core.DoState(p); });

  DSP::DSPCore other;
  ASSERT_TRUE(other.Initialize(SyntheticRoms()));
  std::vector<u8> copy = saved;
  ASSERT_TRUE(LoadFromBuffer(copy, [&](PointerWrap& p) { other.DoState(p); }));
  const DSP::DSPState& o = other.GetDSPState();
  EXPECT_EQ(o.r.ac[1], -5);
  EXPECT_EQ(o.pc, 0x0042);
  EXPECT_EQ(o.r.st[DSP::LOOP_COUNTER], 9);
  // Only the low half was written, so the high half is just the waiting bit, 0x8000.
  EXPECT_EQ(o.PeekMailbox(1), 0x8000BEEFu);
  EXPECT_EQ(o.iram->Words()[0x0FFF], 0x1234);
  EXPECT_EQ(o.dram->Words()[7], 0x5678);
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { other.DoState(p); }), saved);

  // A state without memories saves nothing and says so.
  DSP::DSPCore stopped;
  std::vector<u8> buffer = saved;
  EXPECT_FALSE(LoadFromBuffer(buffer, [&](PointerWrap& p) { stopped.DoState(p); }));
}
} // namespace

namespace
{
// The capture file read back by tcpdump holds each register access as a 6-byte record.
TEST(DSPCaptureLoggerTest, RegisterAccessesReadBackByTcpdump)
{
  if (!TestPeer::ProgramOnPath("tcpdump"))
    GTEST_SKIP() << "tcpdump is needed";
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  TempFolder folder;
  const std::string path = folder / "dsp.pcap";
  {
    DSP::CoreInitOptions options = SyntheticRoms();
    options.capture_logger = std::make_unique<DSP::PCAPCaptureLogger>(path);
    DSP::DSPCore core;
    ASSERT_TRUE(core.Initialize(std::move(options)));
    core.GetDSPState().WriteDataMemory(0xFFCE, 0x1234);
    EXPECT_EQ(core.GetDSPState().ReadDataMemory(0xFFCE), 0x1234);
    // DRAM accesses are no register accesses.
    core.GetDSPState().WriteDataMemory(0x0010, 0x5555);
    // Shutting down closes the file.
    core.Shutdown();
  }
  bool ok = false;
  const std::string text =
      TestPeer::Run("tcpdump -r " + TestPeer::ShellQuote(path) + " -x 2>&1", &ok);
  ASSERT_TRUE(ok) << text;
  // Fields are stored low byte first: ceff is address 0xFFCE and 3412 is value 0x1234. The two
  // accesses differ in the first field, 0000 against 0001.
  EXPECT_NE(text.find("0x0000:  0000 ceff 3412"), std::string::npos) << text;
  EXPECT_NE(text.find("0x0000:  0001 ceff 3412"), std::string::npos) << text;
  EXPECT_EQ(text.find("5555"), std::string::npos) << text;
}
} // namespace
