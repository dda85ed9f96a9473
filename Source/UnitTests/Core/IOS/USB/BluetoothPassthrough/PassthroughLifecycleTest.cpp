// A Wii program run by the real core that opens the Bluetooth device with pass-through on and
// no adapter on the (emulated, empty) USB bus: the alert, the guest still answered, and a core
// that the queued host job stops and that leaves no thread behind. Run under ThreadSanitizer
// by CI.

#include <algorithm>
#include <chrono>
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
#include "Core/BootManager.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/CoreStateLog.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/ThreadNames.h"
#include "TestSupport/WaitFor.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace BTPassthroughTest
{
namespace
{
using Core::State;
using namespace std::chrono_literals;

// The guest's records (see ios_bluetooth.c), physical addresses.
constexpr u32 kDone = 0x00002000;
constexpr u32 kOpenResult = 0x00002004;

class PassthroughLifecycleTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    SConfig::Init(m_system);
  }

  void TearDown() override
  {
    Core::Shutdown(m_system);
    g_video_backend = nullptr;
    SConfig::Shutdown();
  }

  // Reads a guest word with the CPU parked.
  u32 GuestWord(u32 address)
  {
    Core::CPUThreadGuard guard(m_system);
    return m_system.GetMemory().Read_U32(address);
  }

  // The run's settings go with the run: the core restores the configuration when it ends.
  bool Boot(bool passthrough)
  {
    if (!Config::GetLayer(Config::LayerType::CurrentRun))
      Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Config::SetCurrent(Config::MAIN_CPU_THREAD, GetParam());
    Config::SetCurrent(Config::MAIN_CPU_CORE, PowerPC::CPUCore::Interpreter);
    Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_ENABLED, passthrough);
    // A headless run's sound: no probe of the host's sound cards on the emulated bus.
    Config::SetCurrent(Config::MAIN_AUDIO_BACKEND, std::string("No Audio Output"));
    return BootManager::BootCore(
        m_system,
        BootParameters::GenerateFromPath(VELMORA_TEST_BINARY_DIR "/guest/ios_bluetooth.dol"),
        WindowSystemInfo{});
  }

  // The threads that outlive a core in this process (the USB scanner's libusb context, the
  // statistics sender), after one run of the same program with the emulated Bluetooth host.
  std::vector<std::string> ThreadsAfterAPlainRun()
  {
    EXPECT_TRUE(Boot(false));
    EXPECT_TRUE(WaitFor([this] { return GuestWord(kDone) == 1; }, 60s));
    Core::Stop(m_system);
    Core::Shutdown(m_system);
    return SortedThreadNames();
  }

  static std::vector<std::string> SortedThreadNames()
  {
    std::vector<std::string> names = ThreadNames();
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
  Core::System& m_system = Core::System::GetInstance();
};

TEST_P(PassthroughLifecycleTest, WithoutAnAdapterTheCoreStopsAndLeavesNoThread)
{
  const std::vector<std::string> threads_before = ThreadsAfterAPlainRun();
  ASSERT_TRUE(m_alerts.texts().empty()) << ::testing::PrintToString(m_alerts.texts());
  CoreStateLog states;
  ASSERT_TRUE(Boot(true));

  // The device's open raised the alert on the CPU thread and was still answered.
  ASSERT_TRUE(WaitFor([this] { return Core::GetState(m_system) == State::Running; }, 60s));
  ASSERT_TRUE(WaitFor([this] { return GuestWord(kDone) == 1; }, 60s))
      << "the guest's open was never answered";
  EXPECT_LT(static_cast<s32>(GuestWord(kOpenResult)), 32) << "a descriptor";
  EXPECT_GE(static_cast<s32>(GuestWord(kOpenResult)), 0) << "a descriptor";
  {
    Core::CPUThreadGuard guard(m_system);
    ASSERT_EQ(m_alerts.texts().size(), 1u) << ::testing::PrintToString(m_alerts.texts());
    EXPECT_EQ(m_alerts.texts()[0],
              "Could not find any usable Bluetooth USB adapter for Bluetooth Passthrough.\n\n"
              "The emulated console will now stop.");
  }
  // The stop is the host's job: the core runs on until the host dispatches it.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Core::GetState(m_system), State::Running);

  Core::HostDispatchJobs(m_system);
  ASSERT_TRUE(WaitFor([this] { return Core::GetState(m_system) == State::Uninitialized; }, 60s));
  Core::Shutdown(m_system);
  EXPECT_EQ(states.Get(), (std::vector<State>{State::Starting, State::Running, State::Stopping,
                                              State::Uninitialized}));
  // The emulation, CPU and video threads and the adapter's libusb event thread are all gone.
  EXPECT_EQ(SortedThreadNames(), threads_before);
  EXPECT_EQ(m_alerts.texts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PassthroughLifecycleTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "DualCore" : "SingleCore"; });
} // namespace
} // namespace BTPassthroughTest
