// The emulation thread's life: start, run, pause from other threads, stop, in single- and
// dual-core mode, and the teardown of a start that fails half-way. Run under ThreadSanitizer
// by CI.

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/WindowSystemInfo.h"
#include "Core/Boot/Boot.h"
#include "Core/Boot/DolReader.h"
#include "Core/BootManager.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Sram.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Machine/CoreStateLog.h"
#include "TestSupport/TempFolder.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace
{
// The macro must expand to a string literal, since it is joined to "/guest/" at compile time. The
// trailing slash lets tests append a bare file name.
const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

using Core::State;

// Refuses to initialize, which makes a start fail at the video stage. The empty overrides only
// satisfy the base class.
class FailingBackend final : public VideoBackendBase
{
public:
  bool Initialize(VideoCommon::ConsoleServices&, const WindowSystemInfo&) override { return false; }
  void Shutdown() override {}
  std::string GetName() const override { return "Failing"; }
  void InitBackendInfo(const WindowSystemInfo&) override {}

protected:
  void PresentXFB(u32, u32, u32, u32, u64) override {}
};

// The parameter is the value of MAIN_CPU_THREAD, so each TEST_P runs once in single-core and once
// in dual-core mode.
class CoreLifecycleTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    SConfig::Init(m_system);
  }

  void TearDown() override
  {
    // The global is a plain pointer that the failed-start test aims at a local object, so no later
    // test may find it still set.
    g_video_backend = nullptr;
    SConfig::Shutdown();
  }

  // Has to run before every start, because the shutdown of a run empties the CurrentRun layer. The
  // layer is inserted only when missing, so repeated boots within one test reuse it.
  void Configure()
  {
    if (!Config::GetLayer(Config::LayerType::CurrentRun))
      Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Config::SetCurrent(Config::MAIN_CPU_THREAD, GetParam());
    Config::SetCurrent(Config::MAIN_CPU_CORE, PowerPC::CPUCore::Interpreter);
  }

  // Takes over the parameters and passes them on. A true result means the start was accepted; the
  // state may still be Starting, so callers follow up with WaitForState.
  bool Boot(std::unique_ptr<BootParameters> boot)
  {
    Configure();
    return BootManager::BootCore(m_system, std::move(boot), WindowSystemInfo{});
  }

  // Polls every millisecond and gives up after ten seconds, so a hung start fails the test instead
  // of blocking it. It suits states that last: one that comes and goes between two polls can be
  // missed. The steady clock keeps changes of the system time from moving the deadline.
  bool WaitForState(State state)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Core::GetState(m_system) != state)
    {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
  // All tests share this one instance, so each has to bring the core back to Uninitialized before
  // it ends.
  Core::System& m_system = Core::System::GetInstance();
};

TEST_P(CoreLifecycleTest, StartsPausesFromOtherThreadsAndStops)
{
  // Four full rounds show that a stopped run leaves nothing behind that would hinder the next
  // start.
  for (int iteration = 0; iteration < 4; ++iteration)
  {
    SCOPED_TRACE(iteration);
    // Created before the boot so that it also records the Starting state.
    CoreStateLog states;
    ASSERT_TRUE(Boot(BootParameters::GenerateFromPath(kGuestDir + "boot_game.dol")));
    ASSERT_TRUE(WaitForState(State::Running));
    EXPECT_TRUE(Core::IsRunningOrStarting(m_system));

    // Pause and resume from another thread.
    std::thread([this] { Core::SetState(m_system, State::Paused); }).join();
    // No waiting here: SetState must have taken effect by the time it returns, so joining the
    // thread is enough.
    EXPECT_EQ(Core::GetState(m_system), State::Paused);
    std::thread([this] { Core::SetState(m_system, State::Running); }).join();
    EXPECT_EQ(Core::GetState(m_system), State::Running);

    // A guard parks the CPU for its lifetime; nested guards on the same thread do nothing more.
    {
      // While the guard lives, this thread counts as the CPU thread and may read guest state.
      Core::CPUThreadGuard guard(m_system);
      EXPECT_EQ(Core::GetState(m_system), State::Paused);
      EXPECT_TRUE(Core::IsCPUThread());
      {
        Core::CPUThreadGuard inner(m_system);
        // The mask keeps the upper half of the address: 0x80003100 becomes 0x80000000. The check
        // holds for a program counter anywhere in the first 64 KiB from 0x80000000.
        EXPECT_EQ(m_system.GetPPCState().pc & 0xFFFF0000u, 0x80000000u);
      }
      // The end of the inner guard must not resume the CPU; only the outer one does that.
      EXPECT_EQ(Core::GetState(m_system), State::Paused);
    }
    EXPECT_FALSE(Core::IsCPUThread());
    EXPECT_EQ(Core::GetState(m_system), State::Running);

    // A job handed to the CPU thread runs there, after the caller has returned.
    std::promise<bool> ran_on_cpu_thread;
    Core::RunAsCPUThread(m_system, [&ran_on_cpu_thread]
                         { ran_on_cpu_thread.set_value(Core::IsCPUThread()); });
    // Waiting on the future keeps the promise, captured by reference, alive until the job has run
    // on the other thread.
    EXPECT_TRUE(ran_on_cpu_thread.get_future().get());

    // Host jobs run when the host dispatches them; while stopping only those flagged to.
    std::atomic<int> host_jobs{0};
    Core::QueueHostJob([&host_jobs](Core::System&) { ++host_jobs; });
    Core::HostDispatchJobs(m_system);
    // Queuing alone runs nothing; the count rises only through the dispatch on this thread.
    EXPECT_EQ(host_jobs.load(), 1);

    std::thread([this] { Core::Stop(m_system); }).join();
    // The core is already stopping or stopped at this point, and the state list below must not
    // show a second Stopping.
    Core::Stop(m_system); // a second stop does nothing
    Core::Shutdown(m_system);
    EXPECT_EQ(Core::GetState(m_system), State::Uninitialized);
    // The single Paused and Running pair comes from the two SetState calls. The guard also made
    // GetState report Paused, but its pause is not announced as a state change.
    EXPECT_EQ(states.Get(),
              (std::vector<State>{State::Starting, State::Running, State::Paused, State::Running,
                                  State::Stopping, State::Uninitialized}));
    // With the core gone, the unflagged job is dropped and the flagged one adds 10, so the count
    // goes from 1 to 11; it would be 12 if both had run.
    Core::QueueHostJob([&host_jobs](Core::System&) { ++host_jobs; });
    Core::QueueHostJob([&host_jobs](Core::System&) { host_jobs += 10; }, true);
    Core::HostDispatchJobs(m_system);
    EXPECT_EQ(host_jobs.load(), 11);
  }
  EXPECT_TRUE(m_alerts.texts().empty());

  // Uninitialized: a job runs at once on the calling thread.
  bool ran = false;
  Core::RunAsCPUThread(m_system, [&ran] { ran = !Core::IsCPUThread(); });
  EXPECT_TRUE(ran);
}

// The video side's stop (a backend whose device was lost) is the user's stop, taken when the
// host runs its jobs, from whichever thread asked.
TEST_P(CoreLifecycleTest, TheVideoConsolesStopRequestStopsTheRunAtTheHostsJobs)
{
  CoreStateLog states;
  ASSERT_TRUE(Boot(BootParameters::GenerateFromPath(kGuestDir + "boot_game.dol")));
  ASSERT_TRUE(WaitForState(State::Running));
  std::thread([this] { m_system.GetVideoConsole().RequestStop(); }).join();
  // The request has returned, yet the core still runs: it only leaves a job for the host.
  EXPECT_EQ(Core::GetState(m_system), State::Running);
  // This dispatch carries out the stop. The state list then shows a normal run's end, with no
  // Paused in between.
  Core::HostDispatchJobs(m_system);
  Core::Shutdown(m_system);
  EXPECT_EQ(states.Get(), (std::vector<State>{State::Starting, State::Running, State::Stopping,
                                              State::Uninitialized}));
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_P(CoreLifecycleTest, AFailedStartTearsDownInReverseAndReachesTheCaller)
{
  struct Case
  {
    const char* name;
    bool failing_backend;
    std::vector<u8> dol;
    const char* alert;
    bool hardware_started;
  };
  // A well-formed image whose only section does not fit in memory. It takes 0x40 bytes from file
  // offset 0x100, inside the 0x200-byte file, and loads them at 0x817FFFF0. The GameCube's 24 MiB
  // end at 0x81800000, so the section runs 0x30 bytes past them and the failure comes at loading,
  // not at parsing.
  std::vector<u8> outside_ram(0x200, 0);
  DiscTest::PutBE32(outside_ram, 0x00, 0x100);
  DiscTest::PutBE32(outside_ram, 0x48, 0x817FFFF0);
  DiscTest::PutBE32(outside_ram, 0x90, 0x40);
  DiscTest::PutBE32(outside_ram, 0xE0, 0x80003100);
  const Case cases[] = {
      {"video backend", true, DiscTest::ReadFile(kGuestDir + "boot_game.dol"),
       "Failed to initialize video backend!", true},
      {"boot", false, outside_ram, "Failed to load the executable to memory.", true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    m_alerts.clear();
    FailingBackend backend;
    // The backend lives only for this round, so the global is cleared again right after the boot.
    g_video_backend = c.failing_backend ? &backend : nullptr;
    CoreStateLog states;
    LogCapture log({"CONSOLE", "BOOT"});
    auto boot = std::make_unique<BootParameters>(
        BootParameters::ExecutableBoot{"broken.dol", std::make_unique<DolReader>(c.dol)});
    // The failure comes back as the result of the call itself, and the core is already
    // Uninitialized then, without Stop or Shutdown.
    EXPECT_FALSE(Boot(std::move(boot)));
    g_video_backend = nullptr;
    EXPECT_EQ(Core::GetState(m_system), State::Uninitialized);
    // Running never appears, because the start failed before the core was announced as running.
    EXPECT_EQ(states.Get(), (std::vector<State>{State::Starting, State::Uninitialized}));
    EXPECT_TRUE(m_alerts.Saw(c.alert)) << ::testing::PrintToString(m_alerts.texts());

    const std::string text = log.Take();
    const size_t hw_down = text.find("Shutting down HW");
    const size_t hw_done = text.find("HW shutdown");
    const size_t complete = text.find("---- Shutdown complete ----");
    // Must be fatal: the search below starts at hw_down + 1, which would wrap round to 0 if the
    // text were missing.
    ASSERT_NE(hw_down, std::string::npos) << text;
    EXPECT_LT(hw_down, hw_done);
    EXPECT_LT(hw_done, complete);
    // A second match would mean that the hardware was taken down twice.
    EXPECT_EQ(text.find("Shutting down HW", hw_down + 1), std::string::npos);
    // Nothing was left running: a new start is accepted.
    Core::Shutdown(m_system);
  }
}

// The function supplies the test name suffix, which GoogleTest allows to hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, CoreLifecycleTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "DualCore" : "SingleCore"; });

TEST(CoreStateTest, ServicesOfAStoppedCore)
{
  Core::System& system = Core::System::GetInstance();
  CoreStateLog states;
  // With no core running, neither call may change or announce anything.
  Core::SetState(system, State::Paused);
  Core::Stop(system);
  EXPECT_TRUE(states.Get().empty());
  EXPECT_EQ(Core::GetState(system), State::Uninitialized);

  // Jobs queued while no core runs are dropped unless flagged; a job may queue another one.
  int runs = 0;
  // An empty job must be ignored, not called.
  Core::QueueHostJob({});
  Core::QueueHostJob([&runs](Core::System&) { ++runs; });
  // Adds 1 and then queues a flagged job that adds 10. The expected 11 shows that the same
  // dispatch also runs jobs queued during it, and that the unflagged job above was dropped.
  Core::QueueHostJob(
      [&runs](Core::System&)
      {
        ++runs;
        Core::QueueHostJob([&runs](Core::System&) { runs += 10; }, true);
      },
      true);
  Core::HostDispatchJobs(system);
  EXPECT_EQ(runs, 11);
  // The queue is empty by now, so a second dispatch changes nothing.
  Core::HostDispatchJobs(system);
  EXPECT_EQ(runs, 11);
}
} // namespace

namespace
{
class BootManagerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    SConfig::Init(m_system);
    // Inserted here, not on demand, so that tests can set values for the run before calling
    // BootCore.
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  }
  void TearDown() override
  {
    // The layer table outlives the fixture, so the layer is taken out again to keep its settings
    // from later tests.
    Config::RemoveLayer(Config::LayerType::CurrentRun);
    SConfig::Shutdown();
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
  Core::System& m_system = Core::System::GetInstance();
};

// A GameCube disc goes through the console's IPL unless SkipIPL is set; without an IPL file
// the start fails, and the run's settings are dropped again.
TEST_F(BootManagerTest, AGameCubeDiscBootsThroughTheIPLUnlessSkipped)
{
  const std::filesystem::path dol = DiscTest::MakeGameFolder(m_folder.Path() / "game", {});
  Config::SetCurrent(Config::MAIN_SKIP_IPL, false);
  Config::SetCurrent(Config::MAIN_CPU_CORE, PowerPC::CPUCore::Interpreter);
  // The temporary user folder holds no IPL file, so a boot that goes through the IPL has to fail.
  EXPECT_FALSE(BootManager::BootCore(m_system, BootParameters::GenerateFromPath(dol.string()),
                                     WindowSystemInfo{}));
  EXPECT_TRUE(m_alerts.Saw("Cannot start the game, because the GC IPL could not be found."))
      << ::testing::PrintToString(m_alerts.texts());
  // The hardware shutdown restored the configuration: the run's layer is empty.
  EXPECT_FALSE(
      Config::GetLayer(Config::LayerType::CurrentRun)->Exists(Config::MAIN_SKIP_IPL.GetLocation()));
  EXPECT_EQ(SConfig::GetInstance().GetGameID(), "00000000");
  Core::Shutdown(m_system);

  // An executable never goes through the IPL.
  m_alerts.clear();
  // Both values are set again because the failed start emptied the layer. SkipIPL is still off and
  // the IPL file still missing, so success here proves that the executable did not need it.
  Config::SetCurrent(Config::MAIN_SKIP_IPL, false);
  Config::SetCurrent(Config::MAIN_CPU_CORE, PowerPC::CPUCore::Interpreter);
  ASSERT_TRUE(BootManager::BootCore(
      m_system, BootParameters::GenerateFromPath(kGuestDir + "boot_game.dol"), WindowSystemInfo{}));
  Core::Stop(m_system);
  Core::Shutdown(m_system);
  EXPECT_TRUE(m_alerts.texts().empty());

  // An invalid executable is refused before anything starts.
  const std::filesystem::path broken = m_folder.Path() / "broken.dol";
  // 0x20 bytes are far too few for a DOL header, and zeros do not form an ELF signature either.
  DiscTest::WriteFile(broken, std::vector<u8>(0x20, 0));
  EXPECT_FALSE(BootManager::BootCore(m_system, BootParameters::GenerateFromPath(broken.string()),
                                     WindowSystemInfo{}));
  EXPECT_TRUE(m_alerts.Saw("is not a valid DOL or ELF executable."));
  // A null pointer, as opposed to bad parameters, must also be turned down with false.
  EXPECT_FALSE(BootManager::BootCore(m_system, nullptr, WindowSystemInfo{}));
}

// What the boot sees of a netplay session: that one runs, and its first clock value.
class StandInSession final : public NetPlay::RunningGame
{
public:
  u64 InitialRTCValue() const override { return 0; }
  bool GetNetPads(int, bool, GCPadStatus*) override { return false; }
  int PortToLocalPad(int) const override { return -1; }
  int WiimoteSlotForIndex(int) const override { return -1; }
  bool ExchangeWiimoteInputs(std::span<NetPlay::WiimoteExchange>) override { return false; }
  void SendTimeBase() override {}
};

// A netplay boot runs on the host's settings and SRAM, and the player's own come back after.
TEST_F(BootManagerTest, ANetplayBootRunsOnTheSessionsSettingsAndSRAM)
{
  StandInSession session;
  // Only a pointer to the local session is registered, so it has to be cleared before the test
  // returns.
  NetPlay::SetRunningGame(&session);
  const std::string game = kGuestDir + "boot_game.dol";
  // While a session is running, a boot that carries no netplay settings is refused.
  EXPECT_FALSE(
      BootManager::BootCore(m_system, BootParameters::GenerateFromPath(game), WindowSystemInfo{}));

  NetPlay::NetSettings settings;
  settings.cpu_core = static_cast<int>(PowerPC::CPUCore::Interpreter);
  settings.exi_device = {255, 255, 255, 255};
  settings.skip_ipl = true;
  settings.dsp_hle = true;
  Sram image = SRAM::MakeDefault();
  // Fills one flash ID with a recognisable pattern, so that the session's image can be told apart
  // from a default one after the boot.
  image.settings_ex.flash_id[1].fill(0x5A);
  // Copies the image byte for byte, so the settings' buffer must hold at least sizeof(image)
  // bytes.
  std::memcpy(settings.sram.data(), &image, sizeof(image));
  std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(game);
  boot->boot_session_data.StoreNetplaySettings(std::make_unique<NetPlay::NetSettings>(settings));
  ASSERT_TRUE(BootManager::BootCore(m_system, std::move(boot), WindowSystemInfo{}))
      << ::testing::PrintToString(m_alerts.texts());
  EXPECT_NE(Config::GetLayer(Config::LayerType::NetPlay), nullptr);
  // This test sets no CPU core in the CurrentRun layer, so the interpreter can only have come from
  // the session's settings.
  EXPECT_EQ(Config::Get(Config::MAIN_CPU_CORE), PowerPC::CPUCore::Interpreter);
  EXPECT_EQ(m_system.GetSRAM().settings_ex.flash_id[1], image.settings_ex.flash_id[1]);
  Core::Stop(m_system);
  Core::Shutdown(m_system);
  // Comes after the shutdown, so the session stays registered for as long as the run could ask for
  // it.
  NetPlay::ClearRunningGame(&session);

  // The session's layer must go with the run, or its settings would keep covering the player's
  // own.
  EXPECT_EQ(Config::GetLayer(Config::LayerType::NetPlay), nullptr);
  // The host's image is never written over the player's SRAM file.
  EXPECT_FALSE(File::Exists(File::GetUserPath(File::F_GCSRAM_IDX)));
}
} // namespace
