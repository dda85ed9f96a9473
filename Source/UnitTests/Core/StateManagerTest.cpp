#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "Common/Thread/Thread.h"
#include "Core/Core.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Wiimote.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/State.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/HW/StateFixture.h"
#include "TestSupport/LogCapture.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
using StateManagerTest = StateFixture;

std::vector<std::string> FilesIn(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace

// A compiled C program is stopped half-way and saved; the finish it reaches is the reference.
// Loading the state and saving again gives the same payload, and the program then reaches
// the same finish.
TEST_F(StateManagerTest, GuestProgramContinuesAfterLoad)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/c_program.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  ASSERT_EQ(GuestMachine::RunUntilHalt(m_system, 20000).reason,
            GuestMachine::StopReason::BudgetExhausted);
  State::Save(m_system, 1);
  FinishSaves();

  const auto finish = [this]
  {
    const GuestMachine::RunResult result = GuestMachine::RunUntilHalt(m_system, 50'000'000);
    EXPECT_EQ(result.reason, GuestMachine::StopReason::Halted);
    const u32 count = Read32(0x80002000);
    const u32 words = Read32(0x80002004);
    EXPECT_GT(count, 0u);
    return GuestMachine::FormatRegisters(m_system, result) +
           GuestMachine::FormatMemory(m_system, words, count * 4);
  };
  const std::string reference = finish();

  State::Load(m_system, 1);
  State::Save(m_system, 2);
  FinishSaves();
  const std::vector<u8> first = Payload(StateFolder() + "DKVN35.s01");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == Payload(StateFolder() + "DKVN35.s02"));
  EXPECT_EQ(finish(), reference);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(StateManagerTest, SecondSaveRotatesThePreviousFile)
{
  const std::string slot = StateFolder() + "DKVN35.s03";
  Write32(0x80001000, 0x11111111);
  State::Save(m_system, 3);
  FinishSaves();
  const std::vector<u8> first = ReadFile(slot);
  File::WriteStringToFile(slot + ".dtm", "movie");

  Write32(0x80001000, 0x22222222);
  OSD::ClearMessages();
  State::Save(m_system, 3);
  FinishSaves();
  EXPECT_TRUE(std::ranges::count(OSD::GetMessageTexts(), "Saved State to DKVN35.s03"))
      << fmt::format("{}", fmt::join(OSD::GetMessageTexts(), " | "));
  EXPECT_EQ(ReadFile(StateFolder() + "lastState.sav"), first);
  std::string movie;
  EXPECT_TRUE(File::ReadFileToString(StateFolder() + "lastState.sav.dtm", movie));
  EXPECT_EQ(movie, "movie");
  EXPECT_EQ(FilesIn(StateFolder()),
            (std::vector<std::string>{"DKVN35.s03", "lastState.sav", "lastState.sav.dtm"}));

  Write32(0x80001000, 0);
  State::Load(m_system, 3);
  EXPECT_EQ(Read32(0x80001000), 0x22222222u);
  EXPECT_TRUE(std::ranges::count(OSD::GetMessageTexts(), "Loaded State from DKVN35.s03"));
}

TEST_F(StateManagerTest, SaveSkipsATakenTemporaryName)
{
  const std::string target = StateFolder() + "named.sav";
  const std::string taken = target + std::to_string(Common::CurrentThreadId()) + ".tmp";
  File::WriteStringToFile(taken, "someone else's");
  std::vector<u8> state;
  ASSERT_NE(State::SerializeToBuffer(m_system, state), 0u);
  State::CompressAndDumpStateArgs args{state, target};
  State::CompressAndDumpState(m_system, args);
  EXPECT_EQ(Payload(target), state);
  std::string text;
  EXPECT_TRUE(File::ReadFileToString(taken, text));
  EXPECT_EQ(text, "someone else's");
}

// The disk fills up while a save is written: the previous state stays in place, no partial
// file is left behind and the player is told.
TEST_F(StateManagerTest, FailedWriteKeepsThePreviousState)
{
  const std::string target = StateFolder() + "DKVN35.s01";
  State::Save(m_system, 1);
  FinishSaves();
  const std::vector<u8> good = ReadFile(target);

  LogCapture log;
  const int status = RunInChild(
      [&]
      {
        // Bytes that do not compress, so the file must outgrow the limit.
        std::vector<u8> state(1 << 20);
        u32 x = 12345;
        for (u8& byte : state)
        {
          x = x * 1103515245 + 12345;
          byte = static_cast<u8>(x >> 24);
        }
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return 2;
        State::CompressAndDumpStateArgs args{std::move(state), target};
        State::CompressAndDumpState(m_system, args);
        return 0;
      });
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(log.Contains("Failed to write state file"));
  EXPECT_FALSE(log.Contains("Saved State to"));
  EXPECT_EQ(ReadFile(target), good);
  EXPECT_EQ(FilesIn(StateFolder()), std::vector<std::string>{"DKVN35.s01"});
}

// The "PowerPC" marker comes after guest memory: the load has already replaced memory when it
// finds the damage, so the machine must come back from the undo copy.
TEST_F(StateManagerTest, FailedLoadIsUndone)
{
  Write32(0x80001000, 0xAAAAAAAA);
  m_ppc.gpr[3] = 0x1234;
  std::vector<u8> state;
  ASSERT_NE(State::SerializeToBuffer(m_system, state), 0u);
  // The last sections: "PowerPC", the Wii Remote slots' five source bytes (no remote is emulated
  // here), "Wiimote", the code handler state and "Gecko".
  const std::size_t marker = state.size() - 16 - Wiimote::kSlotCount;
  ASSERT_EQ(state[marker], 0x42);
  state[marker] = 0x43;
  const std::string path = StateFolder() + "damaged.sav";
  WriteFile(path, UncompressedFile(state));

  Write32(0x80001000, 0xBBBBBBBB);
  m_ppc.gpr[3] = 0x5678;
  OSD::ClearMessages();
  State::LoadAs(m_system, path);
  EXPECT_EQ(OSD::GetMessageTexts(), std::vector<std::string>{"The savestate could not be loaded"});
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0], "Error: After \"PowerPC\", found 67 (0x43) instead of save marker "
                                 "66 (0x42). Aborting savestate load...");
  EXPECT_EQ(Read32(0x80001000), 0xBBBBBBBBu);
  EXPECT_EQ(m_ppc.gpr[3], 0x5678u);
}

TEST_F(StateManagerTest, MissingSlotAndEmptyUndo)
{
  State::UndoLoadState(m_system);
  EXPECT_EQ(m_alerts.texts(), std::vector<std::string>{"There is nothing to undo!"});
  m_alerts.clear();

  Write32(0x80001000, 0x5A5A5A5A);
  LogCapture log;
  State::Load(m_system, 9);
  EXPECT_EQ(Read32(0x80001000), 0x5A5A5A5Au);
  EXPECT_TRUE(m_alerts.texts().empty());
  EXPECT_FALSE(log.Contains("savestate"));

  // The missing load still took an undo copy.
  Write32(0x80001000, 0);
  State::UndoLoadState(m_system);
  EXPECT_EQ(Read32(0x80001000), 0x5A5A5A5Au);
}

TEST_F(StateManagerTest, RequestsFromAnotherThreadWhileTheCPURuns)
{
  Core::UndeclareAsCPUThread();
  CPU::CPUManager& cpu = m_system.GetCPU();
  std::thread cpu_thread(
      [&cpu]
      {
        Core::DeclareAsCPUThread();
        cpu.Run();
        Core::UndeclareAsCPUThread();
      });
  // The program is a branch to itself at the reset vector.
  Write32(0x80000100, 0x48000000);
  m_ppc.pc = 0x100;
  m_ppc.msr = 0;
  cpu.SetStepping(false);

  State::SaveAs(m_system, StateFolder() + "a.sav");
  State::SaveAs(m_system, StateFolder() + "b.sav");
  State::LoadAs(m_system, StateFolder() + "a.sav");
  // Jobs run in order on the CPU thread, so this one runs last.
  std::promise<void> done;
  Core::RunAsCPUThread(m_system, [&done] { done.set_value(); });
  done.get_future().wait();
  cpu.Stop();
  cpu_thread.join();
  Core::DeclareAsCPUThread();
  FinishSaves();
  EXPECT_FALSE(Payload(StateFolder() + "a.sav").empty());
  EXPECT_FALSE(Payload(StateFolder() + "b.sav").empty());
  EXPECT_TRUE(m_alerts.texts().empty());
}

namespace
{
// A netplay game as the entry points see one; the requests below never reach its pads.
class RefusingGame final : public NetPlay::RunningGame
{
public:
  u64 InitialRTCValue() const override { return 0; }
  bool GetNetPads(int, bool, GCPadStatus*) override { return false; }
  int PortToLocalPad(int port) const override { return port; }
  int WiimoteSlotForIndex(int index) const override { return index; }
  bool ExchangeWiimoteInputs(std::span<NetPlay::WiimoteExchange>) override { return false; }
  void SendTimeBase() override {}
};

std::vector<std::pair<bool, std::string>> s_outcomes;
void RecordOutcome(bool success, const std::string& message)
{
  s_outcomes.emplace_back(success, message);
}
} // namespace

// While a netplay game runs, every save and load request is refused with its message and the
// requester's failure; nothing is written or changed. Once the game ends, both work again.
TEST_F(StateManagerTest, NetplayGameRefusesSavesAndLoads)
{
  const std::string slot = StateFolder() + "DKVN35.s04";
  Write32(0x80001000, 0x11111111);
  State::Save(m_system, 4);
  FinishSaves();
  const std::vector<u8> saved = ReadFile(slot);
  ASSERT_FALSE(saved.empty());

  RefusingGame game;
  NetPlay::SetRunningGame(&game);
  s_outcomes.clear();
  State::SetOutcomeCallback(RecordOutcome);
  OSD::ClearMessages();
  Write32(0x80001000, 0x22222222);
  {
    LogCapture log;
    State::Save(m_system, 4);
    State::SaveAs(m_system, StateFolder() + "new.sav");
    State::Load(m_system, 4);
    EXPECT_FALSE(State::CanLoad(m_system));
    FinishSaves();
    EXPECT_EQ(log.Count("Saving savestates is disabled in Netplay to prevent desyncs"), 2u);
  }
  NetPlay::ClearRunningGame(&game);

  const std::string save_refusal = "Saving savestates is disabled in Netplay to prevent desyncs";
  const std::string load_refusal = "Loading savestates is disabled in Netplay to prevent desyncs";
  EXPECT_EQ(OSD::GetMessageTexts(),
            (std::vector<std::string>{save_refusal, save_refusal, load_refusal, load_refusal}));
  EXPECT_EQ(s_outcomes, (std::vector<std::pair<bool, std::string>>{{false, save_refusal},
                                                                   {false, save_refusal},
                                                                   {false, load_refusal},
                                                                   {false, load_refusal}}));
  EXPECT_EQ(ReadFile(slot), saved);
  EXPECT_EQ(FilesIn(StateFolder()), std::vector<std::string>{"DKVN35.s04"});
  EXPECT_EQ(Read32(0x80001000), 0x22222222u);

  State::Load(m_system, 4);
  EXPECT_EQ(Read32(0x80001000), 0x11111111u);
  State::SetOutcomeCallback(nullptr);
}
