
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <picojson.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/HookableEvent.h"
#include "Core/ConfigLoaders/BaseConfigLoader.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/DualShockUDPClient/DualShockUDPClient.h"
#include "InputCommon/ControllerInterface/DualShockUDPClient/DualShockUDPProto.h"
#include "TestSupport/DsuServer.h"
#include "TestSupport/Input/InputConfigFixture.h"

namespace
{
namespace Proto = ciface::DualShockUDPClient::Proto;

constexpr double kG = 9.80665;
constexpr double kPi = 3.14159265358979323846;

// Loads DSUClient.ini through the settings' own loader, then starts the controller interface,
// whose input updates the test drives as the CPU thread would.
class DualShockUDPClientTest : public InputConfigFixture
{
protected:
  void SetUp() override
  {
    InputConfigFixture::SetUp();
    ASSERT_GT(m_server.Port(), 0) << "the DSU server did not start";
  }
  void TearDown() override
  {
    m_changes_hook.reset();
    g_controller_interface.Shutdown();
    InputConfigFixture::TearDown();
  }

  void StartClient(const std::string& server_section)
  {
    const std::string path = File::GetUserPath(File::F_DUALSHOCKUDPCLIENTCONFIG_IDX);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "[Server]\n" << server_section;
    Config::AddLayer(ConfigLoaders::MakeBaseConfigLoader());
    g_controller_interface.Initialize({});
    m_changes_hook = std::make_unique<Common::EventHook>(
        g_controller_interface.RegisterDevicesChangedCallback([this] { CountDeviceChange(); }));
  }
  void StartClientFor(int port)
  {
    StartClient(fmt::format("Enabled = True\nEntries = DS4:127.0.0.1:{};\n", port));
  }

  // Keeps updating input, as the CPU thread does, until the condition holds.
  static bool WaitFor(const std::function<bool()>& condition)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true)
    {
      g_controller_interface.UpdateInput();
      if (condition())
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static std::shared_ptr<ciface::Core::Device> Find(int slot = 0)
  {
    ciface::Core::DeviceQualifier qualifier;
    qualifier.FromString(fmt::format("DSUClient/{}/DS4", slot));
    return g_controller_interface.FindDevice(qualifier);
  }

  static double State(const ciface::Core::Device& device, const std::string& name)
  {
    const ciface::Core::Device::Input* input = device.FindInput(name);
    return input ? input->GetState() : std::nan("");
  }

  // Until the client has answered two more port-information rounds: the first is answered
  // after what came before, and the client reads that answer before it asks again.
  bool WaitPortInfoRounds()
  {
    const int start = m_server.Stat("port_info_requests");
    return WaitFor([&] { return m_server.Stat("port_info_requests") >= start + 2; });
  }

  void ConnectSlot0()
  {
    m_server.Command(R"({"cmd": "slot", "slot": 0, "state": 2, "model": 2, "connection": 1,
                        "mac": "0a0b0c0d0e0f", "battery": 3})");
  }

  // Counts the notifications after which the client's devices are other objects. The other
  // back-ends notify too, at times of their own: SDL populates on its own thread, from an event
  // that Initialize queues, and under load that notification can come at any point of a test.
  void CountDeviceChange()
  {
    std::lock_guard lock(m_seen_mutex);
    bool changed = false;
    for (int slot = 0; slot < static_cast<int>(m_seen.size()); ++slot)
    {
      const std::shared_ptr<ciface::Core::Device> device = Find(slot);
      // Held weakly, a destroyed device reads as null and is never mistaken for a new one that
      // took its address.
      Seen& seen = m_seen[slot];
      if (seen.present != (device != nullptr) || (device && seen.device.lock() != device))
        changed = true;
      seen = {device, device != nullptr};
    }
    if (changed)
      ++m_changes;
  }

  DsuServer m_server;
  std::atomic<int> m_changes{0};
  std::mutex m_seen_mutex;
  struct Seen
  {
    std::weak_ptr<ciface::Core::Device> device;
    bool present = false;
  };
  std::array<Seen, 4> m_seen;
  std::unique_ptr<Common::EventHook> m_changes_hook;
};

TEST_F(DualShockUDPClientTest, DeviceReadsWhatTheServerSends)
{
  ConnectSlot0();
  StartClientFor(m_server.Port());
  std::shared_ptr<ciface::Core::Device> device;
  ASSERT_TRUE(WaitFor([&] { return (device = Find()) != nullptr; }));
  EXPECT_EQ(device->GetQualifiedName(), "DSUClient/0/DS4");

  m_server.Command(R"({"cmd": "pad", "slot": 0, "buttons": 9, "ps": 1, "touch_button": 0,
                      "sticks": [0, 255, 64, 192],
                      "analog": [10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120],
                      "touch": [1, 1, 500, 100], "accel": [0.5, -1.0, 0.25],
                      "gyro": [90.0, -45.0, 180.0]})");
  ASSERT_TRUE(WaitFor([&] { return State(*device, "Share") == 1.0; }));

  struct Expected
  {
    const char* name;
    double value;
  };
  const Expected expected[] = {
      {"Pad W", 10 / 255.0},
      {"Pad S", 20 / 255.0},
      {"Pad E", 30 / 255.0},
      {"Pad N", 40 / 255.0},
      {"Square", 50 / 255.0},
      {"Cross", 60 / 255.0},
      {"Circle", 70 / 255.0},
      {"Triangle", 80 / 255.0},
      {"R1", 90 / 255.0},
      {"L1", 100 / 255.0},
      {"R2", 110 / 255.0},
      {"L2", 120 / 255.0},
      {"Share", 1},
      {"L3", 0},
      {"R3", 0},
      {"Options", 1},
      {"PS", 1},
      {"Touch Button", 0},
      {"Left X-", 1.0},
      {"Left X+", -128 / 127.0},
      {"Left Y-", 127 / -128.0},
      {"Left Y+", 1.0},
      {"Right X-", 0.5},
      {"Right X+", -64 / 127.0},
      {"Right Y+", 64 / 127.0},
      // The first touch only marks where the finger is: the centre of the area stays.
      {"Touch X+", 0.959},
      {"Touch X-", -0.959},
      {"Touch Y+", 0.94},
      {"Accel Up", kG},
      {"Accel Down", -kG},
      {"Accel Left", 0.5 * kG},
      {"Accel Right", -0.5 * kG},
      {"Accel Forward", 0.25 * kG},
      {"Accel Backward", -0.25 * kG},
      {"Gyro Pitch Up", kPi / 2},
      {"Gyro Pitch Down", -kPi / 2},
      {"Gyro Yaw Left", kPi / 4},
      {"Gyro Yaw Right", -kPi / 4},
      {"Gyro Roll Left", -kPi},
      {"Gyro Roll Right", kPi},
      {"Battery", 60},
  };
  for (const Expected& e : expected)
    EXPECT_NEAR(State(*device, e.name), e.value, 1e-6) << e.name;
  for (const char* name : {"Touch X+", "Accel Up", "Gyro Roll Left", "Battery"})
    EXPECT_FALSE(device->FindInput(name)->IsDetectable()) << name;
  EXPECT_TRUE(device->FindInput("Cross")->IsDetectable());

  // The finger moves by (-100, -50) with the same id; a new id starts again from where it is.
  m_server.Command(R"({"cmd": "pad", "slot": 0, "touch": [1, 1, 400, 50], "buttons": 0})");
  ASSERT_TRUE(WaitFor([&] { return State(*device, "Share") == 0.0; }));
  EXPECT_NEAR(State(*device, "Touch X+"), 0.859, 1e-9);
  EXPECT_NEAR(State(*device, "Touch Y+"), 0.84, 1e-9);
  m_server.Command(R"({"cmd": "pad", "slot": 0, "touch": [1, 2, 1900, 900], "buttons": 1})");
  ASSERT_TRUE(WaitFor([&] { return State(*device, "Share") == 1.0; }));
  EXPECT_NEAR(State(*device, "Touch X+"), 0.859, 1e-9);
  m_server.Command(R"({"cmd": "pad", "slot": 0, "touch": [1, 2, 1900, -100], "buttons": 0})");
  ASSERT_TRUE(WaitFor([&] { return State(*device, "Share") == 0.0; }));
  EXPECT_NEAR(State(*device, "Touch Y-"), 1.0, 1e-9) << "clamped at -500";

  // Every request the client sent carried a CRC that zlib agrees with, and one client id.
  const picojson::object stats = m_server.Command(R"({"cmd": "stats"})");
  EXPECT_EQ(stats.at("bad").get<double>(), 0) << picojson::value(stats).serialize();
  EXPECT_GE(stats.at("port_info_requests").get<double>(), 1);
  EXPECT_GE(stats.at("pad_requests").get<double>(), 1);
  EXPECT_EQ(stats.at("client_ids").get<picojson::array>().size(), 1u);

  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
  {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    named |= name == "DualShockUDPCli";
  }
  EXPECT_TRUE(named) << "the hot-plug thread's name, as the host keeps it";
}

TEST_F(DualShockUDPClientTest, FaultyDatagramsAreIgnored)
{
  ConnectSlot0();
  m_server.Command(R"({"cmd": "pad", "slot": 0, "touch": [1, 1, 500, 100]})");
  StartClientFor(m_server.Port());
  std::shared_ptr<ciface::Core::Device> device;
  ASSERT_TRUE(WaitFor([&] { return (device = Find()) != nullptr; }));

  const char* kinds[] = {"crc", "version", "type", "length", "magic", "foreign"};
  int round = 1;
  for (const char* kind : kinds)
  {
    SCOPED_TRACE(kind);
    // The faulty message moves the touch by -100 and presses R3; the good one after it starts a
    // new touch, so only an accepted faulty message leaves a trace in the touch position.
    m_server.Command(fmt::format(R"({{"cmd": "inject", "message": "pad", "slot": 0,
        "kind": "{}", "bad": {{"touch": [1, {}, 400, 100], "buttons": 4}},
        "then": {{"touch": [1, {}, 500, 100], "analog": [0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0]}}}})",
                                 kind, round, round + 1, round));
    ASSERT_TRUE(WaitFor([&] { return State(*device, "Cross") == round / 255.0; }));
    EXPECT_EQ(State(*device, "Touch X+"), 0.959);
    EXPECT_EQ(State(*device, "R3"), 0.0);
    ++round;
  }

  const int changes = m_changes;
  for (const char* kind : {"crc", "version", "type", "length", "magic", "foreign", "slot4"})
  {
    SCOPED_TRACE(kind);
    m_server.Command(fmt::format(R"({{"cmd": "inject", "message": "port", "slot": 0,
        "kind": "{}", "bad": {{"mac": "aabbccddeeff", "state": 2}}}})",
                                 kind));
    ASSERT_TRUE(WaitPortInfoRounds());
    EXPECT_EQ(Find(), device) << "the device was not recreated";
  }
  EXPECT_EQ(m_changes, changes);
}

TEST_F(DualShockUDPClientTest, OnlyAControllerChangeRecreatesDevices)
{
  ConnectSlot0();
  StartClientFor(m_server.Port());
  std::shared_ptr<ciface::Core::Device> device;
  ASSERT_TRUE(WaitFor([&] { return (device = Find()) != nullptr; }));
  // The list hears of the first population from its own thread, possibly after the device is
  // found: the count is read once that notice has come.
  ASSERT_TRUE(WaitFor([&] { return m_changes > 0; }));

  const int changes = m_changes;
  m_server.Command(R"({"cmd": "slot", "slot": 0, "battery": 238})");
  ASSERT_TRUE(WaitPortInfoRounds());
  m_server.Command(R"({"cmd": "pad", "slot": 0})");
  ASSERT_TRUE(WaitFor([&] { return State(*device, "Battery") == 100.0; }));
  EXPECT_EQ(Find(), device);
  EXPECT_EQ(m_changes, changes);

  m_server.Command(R"({"cmd": "slot", "slot": 0, "mac": "aabbccddeeff"})");
  std::shared_ptr<ciface::Core::Device> renewed;
  ASSERT_TRUE(WaitFor([&] { return (renewed = Find()) != nullptr && renewed != device; }));
  // The list is told of the change after the population that made it, from its own thread.
  EXPECT_TRUE(WaitFor([&] { return m_changes > changes; }));

  // A second slot connecting renews the first slot's device too.
  m_server.Command(R"({"cmd": "slot", "slot": 1, "state": 2})");
  // Slot 0 is added before slot 1 in one population.
  ASSERT_TRUE(WaitFor([&] { return Find(1) != nullptr; }));
  EXPECT_NE(Find(), renewed);
  EXPECT_NE(Find(), nullptr);

  m_server.Command(R"({"cmd": "slot", "slot": 1, "state": 0})");
  // A population removes every device before it adds the connected ones again.
  EXPECT_TRUE(WaitFor([&] { return Find(1) == nullptr && Find() != nullptr; }));
}

TEST_F(DualShockUDPClientTest, SilenceRemovesDevicesAndAnswersBringThemBack)
{
  ConnectSlot0();
  StartClientFor(m_server.Port());
  ASSERT_TRUE(WaitFor([&] { return Find() != nullptr; }));

  m_server.Command(R"({"cmd": "mute", "on": true})");
  ASSERT_TRUE(WaitFor([&] { return Find() == nullptr; }));
  m_server.Command(R"({"cmd": "mute", "on": false})");
  ASSERT_TRUE(WaitFor([&] { return Find() != nullptr; }));
}

TEST_F(DualShockUDPClientTest, OlderSingleServerSettingsMoveIntoTheList)
{
  ConnectSlot0();
  // A host name, resolved on the hot-plug thread.
  StartClient(fmt::format("Enabled = True\nIPAddress = localhost\nPort = {}\n", m_server.Port()));
  namespace Settings = ciface::DualShockUDPClient::Settings;
  EXPECT_EQ(Config::Get(Settings::SERVER_ENTRIES),
            fmt::format("DS4:localhost:{};", m_server.Port()));
  EXPECT_EQ(Config::Get(Settings::SERVER_ADDRESS), "");
  EXPECT_EQ(Config::Get(Settings::SERVER_PORT), 0);
  ASSERT_TRUE(WaitFor([&] { return Find() != nullptr; }));

  // Turned off at run time, the client lets its devices go.
  Config::SetBase(Settings::SERVER_ENABLED, false);
  EXPECT_TRUE(WaitFor([&] { return Find() == nullptr; }));
}

TEST(DualShockUDPServerListTest, EntriesParse)
{
  struct Case
  {
    const char* text;
    std::vector<std::string> servers; // "description|address|port"
  };
  const Case cases[] = {
      {"DS4:127.0.0.1:26760;", {"DS4|127.0.0.1|26760"}},
      {"a:h:65534;b:h:65535;c:h:70000;", {"a|h|65534"}},
      {"a:h:1;b:h;c:h:x;d:h:-1;e:h:99999999999999999999;f:h:2", {"a|h|1", "f|h|2"}},
      {";;:::;one:two:3:extra;", {"one|two|3"}},
      {"", {}},
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> got;
    for (const Proto::ServerEntry& entry : Proto::ParseServerEntries(c.text))
      got.push_back(fmt::format("{}|{}|{}", entry.description, entry.address, entry.port));
    EXPECT_EQ(got, c.servers) << c.text;
  }
}
} // namespace
