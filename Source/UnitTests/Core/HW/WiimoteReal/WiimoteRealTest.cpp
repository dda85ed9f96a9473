#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/HW/WiimoteReal/HidapiWiimote.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "Core/HW/WiimoteReal/WiimoteScanner.h"
#include "Core/System.h"
#include "EmulatedRemotePeer.h"
#include "FakeHidapi.h"
#include "HidPeer.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/Wiimote/WiimoteController.h"
#include "ScriptedRemote.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/MemoryLayerLoader.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace std::chrono_literals;
using WiimoteReal::HidapiWiimote;
using WiimoteRealTest::HidPeer;
using WiimoteRealTest::Written;

// A real remote ignores the emulated input.
const WiimoteEmu::InputSnapshot kNoInput{};

std::string Hex(const std::vector<u8>& bytes)
{
  return TestPeer::Hex(std::span(bytes.data(), bytes.size()));
}

class WiimoteRealTest : public testing::Test
{
protected:
  void SetUp() override
  {
    Config::ClearLayers();
    Config::Init();
    Config::AddLayer(std::make_unique<MemoryLayerLoader>(
        Config::LayerType::Base, std::make_shared<MemoryLayerLoader::Store>()));
    g_controller_interface.Initialize(WindowSystemInfo{});
    for (int slot = 0; slot < 5; ++slot)
      Config::SetBase(Config::GetInfoForWiimoteSource(slot), 0);
  }
  void TearDown() override
  {
    WiimoteReal::Shutdown();
    WiimoteReal::GetScanner().SetBackendFactory({});
    FakeHidapi::SetInitResult(0);
    g_controller_interface.Shutdown();
    Config::ClearLayers();
  }
  static void SetSource(int slot, int source)
  {
    Config::SetBase(Config::GetInfoForWiimoteSource(slot), source);
  }
  // Starts the scanner on hidapi alone, so a pass does not wait for the inert back-ends.
  void StartScanner()
  {
    WiimoteReal::GetScanner().SetBackendFactory(
        []
        {
          std::vector<std::unique_ptr<WiimoteReal::ScannerBackend>> backends;
          backends.push_back(std::make_unique<WiimoteReal::WiimoteScannerHidapi>());
          return backends;
        });
    WiimoteReal::Initialize(m_system, 1);
  }

  // A capture the scanner's threads may write to: it ends after TearDown has stopped them.
  LogCapture& Capture()
  {
    if (!m_capture)
      m_capture.emplace(std::initializer_list<const char*>{"Wiimote"});
    return *m_capture;
  }

  TempFolder m_folder;
  Core::System& m_system = Core::System::GetInstance();
  std::optional<LogCapture> m_capture;
};
} // namespace

TEST_F(WiimoteRealTest, AcceptedDeviceNames)
{
  const struct
  {
    const char* name;
    bool accepted;
    bool remote;
    bool board;
  } cases[] = {
      {"Nintendo RVL-CNT-01", true, true, false},
      {"Nintendo RVL-CNT-01-TR", true, true, false},
      {"Nintendo RVL-WBC-01", true, false, true},
      {"Nintendo RVL-CNT", true, true, false},
      {"Nintendo RVL-CN", false, false, false},
      {"Nintendo RVL-WB", false, false, false},
      {"nintendo rvl-cnt-01", false, false, false},
      {"Pro Controller", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(WiimoteReal::IsAcceptedDeviceName(c.name), c.accepted) << c.name;
    EXPECT_EQ(WiimoteReal::IsRemoteDeviceName(c.name), c.remote) << c.name;
    EXPECT_EQ(WiimoteReal::IsBalanceBoardDeviceName(c.name), c.board) << c.name;
  }
  EXPECT_TRUE(WiimoteReal::IsWiiRemoteDeviceId({0x057E, 0x0306}));
  EXPECT_TRUE(WiimoteReal::IsWiiRemoteDeviceId({0x057E, 0x0330}));
  EXPECT_FALSE(WiimoteReal::IsWiiRemoteDeviceId({0x057E, 0x0337}));
  EXPECT_FALSE(WiimoteReal::IsWiiRemoteDeviceId({0x054C, 0x0306}));
}

TEST_F(WiimoteRealTest, UpdateDeliversTheNewestDataReportAndNeverSkipsOthers)
{
  // Without threads: the read path is driven one read at a time.
  for (const bool repeat : {true, false})
  {
    Config::SetBase(Config::MAIN_REAL_WII_REMOTE_REPEAT_REPORTS, repeat);
    ScriptedRemote remote;
    ASSERT_TRUE(remote.OpenDevice());
    std::vector<std::string> delivered;
    remote.m_input_callback = [&](u8 header, const u8* data, u32 size) {
      delivered.push_back(fmt::format("{:02x}:", header) + Hex(std::vector<u8>(data, data + size)));
    };

    // Reports before the link are dropped.
    remote.Feed({0x30, 0x00, 0x01});
    ASSERT_TRUE(remote.ReadOnce());
    remote.OnLinked();
    remote.Update(kNoInput);
    EXPECT_TRUE(delivered.empty());

    // Two data reports, a status, a data report: the newer data report wins, the status ends
    // the pass, what follows waits for the next one.
    for (std::vector<u8> report : {std::vector<u8>{0x30, 0x00, 0x02},
                                   {0x30, 0x00, 0x08},
                                   {0x20, 0x00, 0x00, 0x02, 0x00, 0x00, 0xc0},
                                   {0x31, 0x10, 0x00}})
    {
      remote.Feed(report);
      ASSERT_TRUE(remote.ReadOnce());
    }
    remote.Update(kNoInput);
    remote.Update(kNoInput);
    remote.Update(kNoInput);
    std::vector<std::string> expected{"a1:200000020000c0", "a1:311000"};
    if (repeat)
      expected.push_back("a1:311000");
    EXPECT_EQ(delivered, expected) << "repeat " << repeat;
    EXPECT_EQ(remote.GetPressedButtons(), repeat ? 0x0010 : 0x0000);

    // A report id below the data reports is delivered once and not repeated; a zero-length
    // answer is no report, and a read that finds the device gone ends the read loop.
    delivered.clear();
    remote.Feed({0x22, 0x00, 0x00, 0x16, 0x00});
    ASSERT_TRUE(remote.ReadOnce());
    remote.Update(kNoInput);
    remote.Update(kNoInput);
    EXPECT_EQ(delivered, std::vector<std::string>{"a1:2200001600"});
    remote.Feed({});
    EXPECT_FALSE(remote.ReadOnce());
  }
}

TEST_F(WiimoteRealTest, OutputReportsKeepTheLedsLitAndTheLinkFree)
{
  Config::SetBase(Config::MAIN_WIIMOTE_ENABLE_SPEAKER, false);
  ScriptedRemote remote;
  ASSERT_TRUE(remote.Connect(0));
  const std::vector<std::vector<u8>> sent{
      {0x11, 0x00},       // every LED off
      {0x11, 0x30},       // two LEDs on
      {0x14, 0x04},       // speaker enabled, but not allowed here
      {0x18, 0xa1, 0x55}, // speaker data with the rumble bit: a rumble report
      {0x18, 0xa1, 0x66}, // the same rumble again: dropped
      {0x10, 0x00},       // rumble off
      {0x10, 0x00},       // rumble off again: dropped
  };
  for (const auto& report : sent)
    remote.OutputData(report.data(), static_cast<u32>(report.size()));
  ASSERT_TRUE(remote.AwaitWrites(5));
  std::vector<std::string> writes;
  for (const auto& write : remote.Writes())
    writes.push_back(Hex(write));
  EXPECT_EQ(writes, (std::vector<std::string>{"11f0", "1130", "1404", "1001", "1000"}));
}

TEST_F(WiimoteRealTest, IsBalanceBoardAsksTheDevice)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  const struct
  {
    const char* kind;
    bool board;
    const char* log;
  } cases[] = {
      {"board", true, nullptr},
      {"nunchuk", false, nullptr},
      {"remote", false, nullptr},
      {"wrongaddr", false, "IsBalanceBoard(): Received unexpected data reply for address FA"},
      {"nack", false, "Failed to read from 0xa400fe, assuming Wiimote is not a Balance Board."},
      {"failwrite", false, "IsBalanceBoard(): Failed to initialise extension."},
      {"refuse", false, "Do you have permission to access the device?"},
      {"silent", false, "IsBalanceBoard(): no answer from /dev/hidraw-silent."},
  };
  for (const auto& c : cases)
  {
    const std::string path = std::string("/dev/hidraw-") + c.kind;
    peer.Add(path, "0330", c.kind);
    LogCapture capture({"Wiimote"});
    HidapiWiimote device(path);
    EXPECT_EQ(device.IsBalanceBoard(), c.board) << c.kind;
    if (c.log != nullptr)
    {
      EXPECT_TRUE(capture.Contains(c.log)) << c.kind;
    }
  }
  // The two register writes, the status request and the identifier read, in this order.
  const auto writes = peer.Writes("/dev/hidraw-board");
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].hex, "1604a400f00155" + std::string(30, '0'));
  EXPECT_EQ(writes[1].hex, "1604a400fb0100" + std::string(30, '0'));
  EXPECT_EQ(writes[2].hex, "1500");
  EXPECT_EQ(writes[3].hex, "1704a400fe0200");
}

TEST_F(WiimoteRealTest, ARemoteReachesItsRealSlotWithThePulseAndItsReports)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  const std::string path = "/dev/hidraw-remote";
  peer.Add(path, "0306", "remote", "Nintendo RVL-CNT-01");
  SetSource(1, WiimoteReal::kRealSource);
  LogCapture& capture = Capture();
  StartScanner();
  ASSERT_TRUE(WaitFor(
      [&]
      {
        const auto lock = WiimoteReal::GetLock();
        return WiimoteReal::GetSlotRemote(1) != nullptr;
      },
      20s));

  // The probe's status request, then the pulse: core buttons with rumble, the status request
  // 200 ms later; the slot's LED.
  ASSERT_TRUE(WaitFor([&] { return peer.Count(path, "1120") == 1; }, 10s));
  const auto writes = peer.Writes(path);
  const auto at = [&](const std::string& hex)
  { return std::ranges::find_if(writes, [&](const Written& w) { return w.hex == hex; }); };
  ASSERT_NE(at("120130"), writes.end());
  const auto pulse_end =
      std::find_if(at("120130"), writes.end(), [](const Written& w) { return w.hex == "1500"; });
  ASSERT_NE(pulse_end, writes.end());
  // The peer stamps each write when it reads it, so a first write read late (a loaded machine, a
  // sanitizer) shortens what it sees of the 200 ms; a pulse that does not wait shows about 0.
  EXPECT_GE(pulse_end->ms - at("120130")->ms, 100);

  // Linked, its data reports reach the slot's callback.
  std::mutex mutex;
  std::vector<std::string> delivered;
  {
    const auto lock = WiimoteReal::GetLock();
    WiimoteReal::Wiimote* const remote = WiimoteReal::GetSlotRemote(1);
    remote->m_input_callback = [&](u8, const u8* data, u32 size)
    {
      std::lock_guard guard(mutex);
      delivered.push_back(Hex(std::vector<u8>(data, data + size)));
    };
    remote->OnLinked();
  }
  // A status report the remote sent while it was being set up may come first.
  peer.Push(path, "300008");
  EXPECT_TRUE(WaitFor(
      [&]
      {
        const auto lock = WiimoteReal::GetLock();
        WiimoteReal::GetSlotRemote(1)->Update(kNoInput);
        std::lock_guard guard(mutex);
        return std::ranges::find(delivered, "300008") != delivered.end();
      },
      10s))
      << fmt::format("{}", fmt::join(delivered, " "));

  // Left idle, it is kept awake once a second.
  ASSERT_TRUE(WaitFor([&] { return peer.Count(path, "1000") >= 2; }, 10s));
  std::vector<int> keep_alive;
  for (const Written& w : peer.Writes(path))
  {
    if (w.hex == "1000")
      keep_alive.push_back(w.ms);
  }
  EXPECT_GE(keep_alive[1] - keep_alive[0], 900);

  // Gone: the read fails, the threads end, the scanner empties the slot.
  peer.Vanish(path);
  ASSERT_TRUE(WaitFor(
      [&]
      {
        const auto lock = WiimoteReal::GetLock();
        return WiimoteReal::GetSlotRemote(1) == nullptr;
      },
      10s));
  EXPECT_TRUE(capture.Contains("Wiimote::Read failed on Wiimote 2."));
}

TEST_F(WiimoteRealTest, PooledRemotesBlinkAndExpire)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  const std::string path = "/dev/hidraw-pooled";
  peer.Add(path, "0306", "remote", "Nintendo RVL-CNT-01");
  LogCapture& capture = Capture();
  StartScanner();
  // Wanted for the controller interface, but with nothing there to take real remotes.
  WiimoteReal::SetControllerInterfaceHandOver({});
  Config::SetBase(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, true);
  ASSERT_TRUE(WaitFor([&] { return WiimoteReal::PoolSize() == 1; }, 20s));
  ASSERT_TRUE(
      WaitFor([&] { return peer.Count(path, "11a0") + peer.Count(path, "1150") >= 4; }, 10s));
  std::vector<Written> blinks;
  for (const Written& w : peer.Writes(path))
  {
    if (w.hex == "11a0" || w.hex == "1150")
      blinks.push_back(w);
  }
  for (std::size_t i = 1; i < blinks.size(); ++i)
  {
    EXPECT_NE(blinks[i].hex, blinks[i - 1].hex);
    EXPECT_GE(blinks[i].ms - blinks[i - 1].ms, 200);
  }

  // Nobody takes it: it leaves the pool after five seconds, its id is free again, and the next
  // pass finds it anew.
  ASSERT_TRUE(WaitFor([&] { return WiimoteReal::PoolSize() == 0; }, 20s));
  EXPECT_TRUE(capture.Contains("Removing expired wiimote pool entry."));
  ASSERT_TRUE(WaitFor([&] { return WiimoteReal::PoolSize() == 1; }, 20s));
}

TEST_F(WiimoteRealTest, BalanceBoardTrafficIsCopiedToTheDumpPort)
{
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const timeval timeout{0, 200000};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  Config::SetBase(Config::MAIN_BB_DUMP_PORT, static_cast<int>(ntohs(address.sin_port)));

  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  // No product string: the board is told apart by asking it.
  const std::string path = "/dev/hidraw-board";
  peer.Add(path, "0330", "board");
  SetSource(4, WiimoteReal::kRealSource);
  StartScanner();
  ASSERT_TRUE(WaitFor(
      [&]
      {
        const auto lock = WiimoteReal::GetLock();
        return WiimoteReal::GetSlotRemote(4) != nullptr;
      },
      20s));
  {
    const auto lock = WiimoteReal::GetLock();
    WiimoteReal::GetSlotRemote(4)->OnLinked();
  }
  peer.Push(path, "3200000102030405060708");

  std::vector<std::string> datagrams;
  bool input_seen = false;
  // The LED report follows the pulse, whose second report is due 200 ms after the first.
  const auto seen = [&](const char* hex)
  { return std::ranges::find(datagrams, hex) != datagrams.end(); };
  for (int reads = 0; reads < 100 && !(input_seen && seen("521110")); ++reads)
  {
    u8 buffer[64];
    const ssize_t got = recv(receiver, buffer, sizeof(buffer), 0);
    if (got <= 0)
      continue;
    datagrams.push_back(Hex(std::vector<u8>(buffer, buffer + got)));
    input_seen |= got == 23 && buffer[1] == 0x32;
  }
  close(receiver);
  EXPECT_TRUE(input_seen);
  // Output goes out whole, header included; input as the whole 23-byte buffer.
  EXPECT_TRUE(seen("52120130"));
  EXPECT_TRUE(seen("521110"));
  EXPECT_NE(std::ranges::find(datagrams, "513200000102030405060708" + std::string(22, '0')),
            datagrams.end());
}

TEST_F(WiimoteRealTest, ShutdownEndsAStalledProbe)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  // A device that never answers the balance board probe.
  const std::string path = "/dev/hidraw-stalled";
  peer.Add(path, "0330", "silent");
  SetSource(0, WiimoteReal::kRealSource);
  StartScanner();
  ASSERT_TRUE(WaitFor([&] { return peer.Count(path, "1500") >= 1; }, 20s));
  auto stopped = std::async(std::launch::async, [] { WiimoteReal::Shutdown(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  stopped.wait();
  EXPECT_FALSE(WiimoteReal::GetScanner().IsRunning());
}

TEST_F(WiimoteRealTest, WithoutHidapiTheSearchesFindNothing)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  peer.Add("/dev/hidraw-remote", "0306", "remote", "Nintendo RVL-CNT-01");
  FakeHidapi::SetInitResult(-1);
  LogCapture capture({"Wiimote"});
  WiimoteReal::WiimoteScannerHidapi backend;
  EXPECT_FALSE(backend.IsUsable());
  const WiimoteReal::ScanResults results = backend.FindAttachedRemotes();
  EXPECT_TRUE(results.remotes.empty());
  EXPECT_TRUE(results.balance_boards.empty());
  EXPECT_TRUE(capture.Contains("Couldn't initialise hidapi."));
  EXPECT_TRUE(peer.Writes("/dev/hidraw-remote").empty());
}

TEST_F(WiimoteRealTest, AClaimedDeviceIsNotFoundTwice)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  const std::string path = "/dev/hidraw-claimed";
  peer.Add(path, "0306", "epipe", "Nintendo RVL-CNT-01");
  peer.Add("/dev/hidraw-second", "0306", "remote", "Nintendo RVL-CNT-01");
  LogCapture capture({"Wiimote"});
  WiimoteReal::WiimoteScannerHidapi backend;
  // The probe's EPIPE skips the device without a message.
  WiimoteReal::ScanResults results = backend.FindAttachedRemotes();
  ASSERT_EQ(results.remotes.size(), 1u);
  EXPECT_EQ(results.remotes[0]->GetDeviceId(), "/dev/hidraw-second");
  EXPECT_FALSE(capture.Contains("Couldn't write to Wii Remote"));
  WiimoteReal::ClaimDeviceId("/dev/hidraw-second");
  EXPECT_TRUE(backend.FindAttachedRemotes().remotes.empty());
  // Its object's end frees the id.
  results.remotes.clear();
  EXPECT_EQ(backend.FindAttachedRemotes().remotes.size(), 1u);
}

namespace
{
std::size_t BluetoothDevices()
{
  ciface::Core::DeviceQualifier qualifier;
  qualifier.FromString("Bluetooth/0/Wii Remote");
  return g_controller_interface.FindDevice(qualifier) ? 1 : 0;
}
} // namespace

TEST_F(WiimoteRealTest, TheControllerInterfaceTakesPooledRemotesAndGivesThemBack)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  const std::string path = "/dev/hidraw-interface";
  peer.Add(path, "0306", "remote", "Nintendo RVL-CNT-01");
  Config::SetBase(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, true);
  StartScanner();
  ASSERT_TRUE(WaitFor([&] { return BluetoothDevices() == 1; }, 20s));
  EXPECT_EQ(WiimoteReal::PoolSize(), 0u);

  // The device's first step asks for the status; once it came, the first device's LED follows.
  ASSERT_TRUE(WaitFor(
      [&]
      {
        g_controller_interface.UpdateInput();
        return peer.Count(path, "1500") >= 1;
      },
      10s));
  peer.Push(path, "2000000000000080");
  ASSERT_TRUE(WaitFor(
      [&]
      {
        g_controller_interface.UpdateInput();
        return peer.Count(path, "1112") == 1;
      },
      10s));

  // Not wanted any more: the device goes and its remote is back in the pool.
  Config::SetBase(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, false);
  WiimoteReal::RequestPopulateDevices();
  ASSERT_TRUE(WaitFor([&] { return BluetoothDevices() == 0; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return WiimoteReal::PoolSize() == 1; }, 10s));
}

TEST_F(WiimoteRealTest, ARemoteThatVanishesTakesItsDeviceWithIt)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  const std::string path = "/dev/hidraw-vanishing";
  peer.Add(path, "0306", "remote", "Nintendo RVL-CNT-01");
  Config::SetBase(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, true);
  StartScanner();
  ASSERT_TRUE(WaitFor([&] { return BluetoothDevices() == 1; }, 20s));
  peer.Vanish(path);
  ASSERT_TRUE(WaitFor(
      [&]
      {
        g_controller_interface.UpdateInput();
        return BluetoothDevices() == 0;
      },
      10s));
  EXPECT_EQ(WiimoteReal::PoolSize(), 0u) << "a closed remote does not go back to the pool";
}

namespace
{
// A device that only takes an id of the controller interface: its remote never answers.
class IdleConnection final : public ciface::WiimoteController::RemoteConnection
{
public:
  bool Connect() override { return true; }
  bool IsConnected() const override { return true; }
  void QueueReport(u8, const u8*, u32) override {}
  bool TakeReport(std::vector<u8>&) override { return false; }
  void ReturnToPool() override {}
};

std::shared_ptr<ciface::Core::Device> FindRemoteDevice(int id)
{
  ciface::Core::DeviceQualifier qualifier;
  qualifier.FromString(fmt::format("Bluetooth/{}/Wii Remote", id));
  return g_controller_interface.FindDevice(qualifier);
}

double InputState(const ciface::Core::Device& device, const std::string& name)
{
  for (const auto* input : device.Inputs())
  {
    if (input->GetName() == name)
      return input->GetState();
  }
  ADD_FAILURE() << "no input " << name;
  return -1;
}

// The requests of a remote's device as a peer recorded them: what was written after the
// hand-over (the pool's pulse, the status request that ends it and the link's mode write), less
// the pool's keep-alive rumble. Nothing while the hand-over is not through.
std::optional<std::vector<std::string>> DeviceRequests(const std::vector<Written>& writes)
{
  const auto pulse = std::find_if(writes.rbegin(), writes.rend(),
                                  [](const Written& w) { return w.hex == "120130"; });
  if (pulse == writes.rend())
    return std::nullopt;
  const auto linked =
      std::find_if(pulse.base(), writes.end(), [](const Written& w) { return w.hex == "120030"; });
  if (linked == writes.end())
    return std::nullopt;
  std::vector<std::string> requests;
  for (auto it = linked + 1; it != writes.end(); ++it)
  {
    if (it->hex != "1000")
      requests.push_back(it->hex);
  }
  return requests;
}

std::optional<std::vector<std::string>> DeviceRequests(const HidPeer& peer, const std::string& path)
{
  return DeviceRequests(peer.Writes(path));
}

std::size_t RequestCount(const HidPeer& peer, const std::string& path)
{
  const auto requests = DeviceRequests(peer, path);
  return requests ? requests->size() : 0;
}

// Remotes of kind "full" whose answers the peer holds back from their hand-over on, so that the
// requests of their devices can be followed one exchange at a time.
class SteppedRemotes
{
public:
  SteppedRemotes(HidPeer& peer, std::vector<std::string> paths)
      : m_peer(peer), m_paths(std::move(paths))
  {
    for (const std::string& path : m_paths)
      m_peer.Hold(path, "120130");
  }

  // Drops the answer to the hand-over pulse's status request, so that each device starts from
  // its own.
  bool SkipHandOver()
  {
    const bool through = WaitFor(
        [&]
        {
          return std::ranges::all_of(
              m_paths, [&](const std::string& path)
              { return DeviceRequests(m_peer, path) && m_peer.Held(path).size() == 1; });
        },
        20s);
    return through &&
           std::ranges::all_of(m_paths, [&](const std::string& p) { return m_peer.Drop(p); });
  }

  // Updates the devices until the one of `path` has made `count` requests.
  bool PumpUntil(const std::string& path, std::size_t count, std::chrono::milliseconds limit = 10s)
  {
    return WaitFor(
        [&]
        {
          g_controller_interface.UpdateInput();
          return RequestCount(m_peer, path) >= count;
        },
        limit);
  }

  // Updates the devices a while; true when the one of `path` made no request beyond `count`.
  bool StaysAt(const std::string& path, std::size_t count)
  {
    for (int i = 0; i < 25; ++i)
    {
      g_controller_interface.UpdateInput();
      std::this_thread::sleep_for(2ms);
    }
    return RequestCount(m_peer, path) == count;
  }

  // Follows the requests of `path` from `from` on: each must be the expected one and stay the
  // last while its answer is held; then its answer goes.
  void AnswerInTurn(const std::string& path, const std::vector<std::string>& expected,
                    std::size_t from = 0)
  {
    for (std::size_t step = from; step < expected.size(); ++step)
    {
      SCOPED_TRACE(step);
      ASSERT_TRUE(PumpUntil(path, step + 1));
      EXPECT_EQ(Request(path, step), expected[step]);
      ASSERT_TRUE(StaysAt(path, step + 1)) << "a request went out before its answer";
      ASSERT_TRUE(m_peer.Release(path));
    }
  }

  std::string Request(const std::string& path, std::size_t index) const
  {
    const auto requests = DeviceRequests(m_peer, path);
    return requests && index < requests->size() ? (*requests)[index] : std::string{};
  }

private:
  HidPeer& m_peer;
  std::vector<std::string> m_paths;
};

std::string Zeros(std::size_t bytes)
{
  return std::string(bytes * 2, '0');
}

// What a device asks of a remote with a Nunchuk and no MotionPlus once its LEDs are set, at the
// default IR sensitivity, each request sent only after the answer to the one before.
const std::vector<std::string> kRequestsAfterLeds{
    "120237",                                    // reporting mode 0x37
    "1700000016000a",                            // accelerometer calibration
    "1a06",                                      // IR enable 2
    "1306",                                      // IR enable
    "1604b0000009020000710100aa0064" + Zeros(7), // IR sensitivity block 1
    "1604b0001a026303" + Zeros(14),              // IR sensitivity block 2
    "1604b000330101" + Zeros(15),                // IR basic mode
    "1604b000300108" + Zeros(15),                // IR object tracking
    "1906",                                      // speaker muted
    "1402",                                      // speaker off
    "1604a400fb0100" + Zeros(15),                // extension set up unencrypted
    "1704a400fa0006",                            // extension identifier
    "1704a600fe0001",                            // MotionPlus probe
    "1704a400200010",                            // Nunchuk calibration
};
} // namespace

TEST_F(WiimoteRealTest, TheConfigurationGoesOutInOrderEachRequestAfterItsAnswer)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  // Devices 0 to 3, 6 and 9 to 11 are taken, so the remotes become devices 4, 5, 7, 8, 12, 13:
  // rows 4-6, 7-8 and 9 on of the LED table.
  for (int i = 0; i < 12; ++i)
  {
    ASSERT_TRUE(g_controller_interface.AddDevice(
        std::make_shared<ciface::WiimoteController::Device>(std::make_unique<IdleConnection>())));
  }
  g_controller_interface.RemoveDevice(
      [](const ciface::Core::Device* device)
      {
        const int id = device->GetId();
        return id == 4 || id == 5 || id == 7 || id == 8;
      });
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i)
  {
    paths.push_back(fmt::format("/dev/hidraw-order{}", i));
    peer.Add(paths.back(), "0306", "full", "Nintendo RVL-CNT-01");
    peer.Extension(paths.back(), "nunchuk");
  }
  SteppedRemotes remotes(peer, paths);
  Config::SetBase(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, true);
  StartScanner();
  ASSERT_TRUE(WaitFor([] { return FindRemoteDevice(13) != nullptr; }, 30s));
  ASSERT_TRUE(remotes.SkipHandOver());

  std::vector<int> patterns;
  for (const std::string& path : paths)
  {
    SCOPED_TRACE(path);
    // The first request is the status alone; nothing follows while its answer is held.
    ASSERT_TRUE(remotes.PumpUntil(path, 1));
    EXPECT_EQ(remotes.Request(path, 0), "1500");
    ASSERT_TRUE(remotes.StaysAt(path, 1));
    const std::vector<std::string> held = peer.Held(path);
    ASSERT_EQ(held.size(), 1u);
    // The LEDs the status shows (the pool may have left its blink pattern lit).
    const int shown = std::stoi(held[0].substr(6, 1), nullptr, 16);
    ASSERT_TRUE(peer.Release(path));

    std::vector<std::string> expected = kRequestsAfterLeds;
    ASSERT_TRUE(remotes.PumpUntil(path, 2));
    const std::string second = remotes.Request(path, 1);
    if (second.starts_with("11"))
    {
      // LED bits in the high nibble, the acknowledgement bit set.
      ASSERT_EQ(second.size(), 4u);
      EXPECT_EQ(second[3], '2');
      patterns.push_back(std::stoi(second.substr(2, 1), nullptr, 16));
      EXPECT_NE(patterns.back(), shown);
      expected.insert(expected.begin(), second);
    }
    else
    {
      // Already lit as wanted: the step has nothing to do.
      patterns.push_back(shown);
    }
    expected.insert(expected.begin(), "1500");

    ASSERT_NO_FATAL_FAILURE(remotes.AnswerInTurn(path, expected, 1));
    // Configured: nothing more until the next status is due.
    EXPECT_TRUE(remotes.StaysAt(path, expected.size()));
  }
  std::ranges::sort(patterns);
  EXPECT_EQ(patterns, (std::vector<int>{0x9, 0xA, 0xD, 0xE, 0xF, 0xF}));
  for (const int id : {4, 5, 7, 8, 12, 13})
  {
    const auto device = FindRemoteDevice(id);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(InputState(*device, "Attached Extension"), 1) << "device " << id;
  }
}

TEST_F(WiimoteRealTest, ARefusedLedWriteIsRetriedAndALostAnswerExpires)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  const std::string path = "/dev/hidraw-refusing";
  peer.Add(path, "0306", "full", "Nintendo RVL-CNT-01");
  // With an extension, what the scanner's probe leaves unread is a read reply, which the device
  // does not take for the answer to its first status request.
  peer.Extension(path, "nunchuk");
  peer.Refuse(path, "11", 1);
  SteppedRemotes remotes(peer, {path});
  LogCapture& log = Capture();
  Config::SetBase(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, true);
  StartScanner();
  ASSERT_TRUE(WaitFor([] { return FindRemoteDevice(0) != nullptr; }, 20s));
  ASSERT_TRUE(remotes.SkipHandOver());

  // Status, the LEDs of device 0 refused once and asked for again, the reporting mode.
  const std::vector<std::string> answered{"1500", "1112", "1112", "120237"};
  ASSERT_NO_FATAL_FAILURE(remotes.AnswerInTurn(path, answered));

  // The calibration read is never answered: the device waits, past the handler's five seconds,
  // as long as the remote sends nothing.
  ASSERT_TRUE(remotes.PumpUntil(path, 5));
  EXPECT_EQ(remotes.Request(path, 4), "1700000016000a");
  ASSERT_TRUE(peer.Drop(path));
  std::this_thread::sleep_for(5100ms);
  ASSERT_TRUE(remotes.StaysAt(path, 5));

  // The next report drops the expired handler and the read goes out again.
  peer.Push(path, "37" + Zeros(21));
  ASSERT_TRUE(remotes.PumpUntil(path, 6));
  EXPECT_EQ(remotes.Request(path, 5), "1700000016000a");
  ASSERT_TRUE(peer.Release(path));
  ASSERT_TRUE(remotes.PumpUntil(path, 7));
  EXPECT_EQ(remotes.Request(path, 6), "1a06") << "calibrated, the IR camera is next";

  EXPECT_EQ(log.Count("WiiRemote: Failed to set LEDs."), 1u);
  EXPECT_EQ(log.Count("WiiRemote: Removing expired handler."), 1u);
}

TEST_F(WiimoteRealTest, AnUnknownExtensionIsSetUpAgainAndIdentifiedAgain)
{
  HidPeer peer(m_folder);
  ASSERT_TRUE(peer.Ready());
  const std::string path = "/dev/hidraw-unknown";
  peer.Add(path, "0306", "full", "Nintendo RVL-CNT-01");
  peer.Extension(path, "unknown");
  SteppedRemotes remotes(peer, {path});
  Config::SetBase(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, true);
  StartScanner();
  ASSERT_TRUE(WaitFor([] { return FindRemoteDevice(0) != nullptr; }, 20s));
  ASSERT_TRUE(remotes.SkipHandOver());

  // Up to its identifier as for a Nunchuk; then, unsupported, the extension is initialised again
  // and asked again, round after round, and never counts as attached.
  std::vector<std::string> expected{"1500", "1112"};
  expected.insert(expected.end(), kRequestsAfterLeds.begin(), kRequestsAfterLeds.begin() + 12);
  const std::string initialise = "1604a400f00155" + Zeros(15);
  for (int round = 0; round < 2; ++round)
    expected.insert(expected.end(), {initialise, kRequestsAfterLeds[10], kRequestsAfterLeds[11]});
  ASSERT_NO_FATAL_FAILURE(remotes.AnswerInTurn(path, expected));
  const auto device = FindRemoteDevice(0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(InputState(*device, "Attached Extension"), 0);
}

namespace
{
// What the user of an emulated remote does: buttons and an extension with its data bytes; the
// inputs of the device that then read a value, the last of them once the extension is decoded.
struct EmulatedCase
{
  const char* name;
  u16 buttons;
  WiimoteEmu::InputSnapshot::Extension extension;
  std::array<u8, 6> data;
  std::vector<std::pair<const char*, double>> inputs;
};

void PrintTo(const EmulatedCase& c, std::ostream* os)
{
  *os << c.name;
}

class EmulatedRemoteTest : public WiimoteRealTest, public testing::WithParamInterface<EmulatedCase>
{
};
} // namespace

TEST_P(EmulatedRemoteTest, AnswersTheSameConfiguration)
{
  const EmulatedCase& c = GetParam();
  WiimoteEmu::InputSnapshot snapshot;
  snapshot.buttons = c.buttons;
  snapshot.extension = c.extension;
  snapshot.extension_data = c.data;
  Config::SetBase(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, true);
  ::WiimoteRealTest::EmulatedRemotePeer peer(m_folder / "hid.sock", "/dev/hidraw-emulated",
                                             snapshot);
  ASSERT_TRUE(peer.Ready());
  StartScanner();
  ASSERT_TRUE(WaitFor([] { return FindRemoteDevice(0) != nullptr; }, 20s));

  // The requests the Python peer answers one by one, from the status to the extension's
  // calibration.
  std::vector<std::string> expected{"1500", "1112"};
  expected.insert(expected.end(), kRequestsAfterLeds.begin(), kRequestsAfterLeds.end());
  const auto device = FindRemoteDevice(0);
  const auto& [last_input, last_value] = c.inputs.back();
  ASSERT_TRUE(WaitFor(
      [&]
      {
        g_controller_interface.UpdateInput();
        const auto requests = DeviceRequests(peer.Writes());
        return requests && requests->size() >= expected.size() &&
               std::abs(InputState(*device, last_input) - last_value) < 1e-4;
      },
      20s));
  for (int i = 0; i < 25; ++i)
  {
    g_controller_interface.UpdateInput();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(DeviceRequests(peer.Writes()), expected);

  // What the emulated remote encodes, the device decodes with the calibration it read from it:
  // its EEPROM's accelerometer (0x200 at rest, 0x268 at 1 g) and the extension's own.
  const std::pair<const char*, double> common[] = {
      {"A", 1},          {"B", 0},         {"Accel Up", 9.80665},
      {"Accel Left", 0}, {"IR Hidden", 1}, {"Attached MotionPlus", 0},
  };
  for (const auto& [input, value] : common)
    EXPECT_NEAR(InputState(*device, input), value, 1e-4) << input;
  for (const auto& [input, value] : c.inputs)
    EXPECT_NEAR(InputState(*device, input), value, 1e-4) << input;
  // The emulated remote's default charge, 95 %, back within half a step of the status byte.
  EXPECT_NEAR(InputState(*device, "Battery"), 95, 2.46 / 255 * 100 / 2);
}

// The Nunchuk: C held, the stick full right (its calibration 0x20 to 0xE0 around 0x80), at 1 g
// up (0x200 at rest, 0x2CC at 1 g). The Classic Controller: A held, the left stick 56 of 63 to
// the right (224 widened, its calibration 0x1F to 0xE1 around 0x80), the right trigger full.
INSTANTIATE_TEST_SUITE_P(
    Extensions, EmulatedRemoteTest,
    testing::Values(EmulatedCase{"Nunchuk",
                                 0x0800,
                                 WiimoteEmu::InputSnapshot::Extension::Nunchuk,
                                 {0xE0, 0x80, 0x80, 0x80, 0xB3, 0x01},
                                 {{"Nunchuk C", 1},
                                  {"Nunchuk Z", 0},
                                  {"Nunchuk Y+", 0},
                                  {"Nunchuk Accel Up", 9.80665},
                                  {"Nunchuk Accel Left", 0},
                                  {"Attached Extension", 1},
                                  {"Nunchuk X+", 1}}},
                    EmulatedCase{"Classic",
                                 0x0800,
                                 WiimoteEmu::InputSnapshot::Extension::Classic,
                                 {0xB8, 0x20, 0x10, 0x1F, 0xFF, 0xEF},
                                 {{"Classic A", 1},
                                  {"Classic B", 0},
                                  {"Classic Left Y+", 0},
                                  {"Classic Right X+", 0},
                                  {"Classic Right Y+", 0},
                                  {"Classic L-Analog", 0},
                                  {"Classic R-Analog", 1},
                                  {"Attached Extension", 2},
                                  {"Classic Left X+", (224.0 - 128) / (225 - 128)}}}),
    [](const testing::TestParamInfo<EmulatedCase>& info) { return info.param.name; });
