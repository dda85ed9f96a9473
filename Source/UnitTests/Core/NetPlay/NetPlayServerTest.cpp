/*
 * Drives a NetPlay server running in this process from outside and checks what its players see.
 * One group of tests runs a Python script as the player and compares the lines it prints, message
 * bytes as hex, with expected lists. The others connect real clients whose user interface records
 * each call as text. Running the script blocks the calling thread until it exits, so a test that
 * must act on the server meanwhile uses a second thread. Network work happens on other threads, so
 * the tests poll with a time limit before they check a result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "Core/NetPlay/AutoPadBuffer.h"
#include "Core/NetPlay/Hello.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/NetplayPeerAnswers.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace std::chrono_literals;

// Set in this process before a server is made and passed to the script as its last argument, so
// both sides work from the same text.
constexpr const char* kCompatibility = "velmora-test-compat";

// A server on an ephemeral loopback-reachable port, and the Python player that talks to it.
class NetPlayServerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    NetPlay::SetCompatibilityText(kCompatibility);
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; RunPeer asks
    // the server for the real number.
    m_server = std::make_unique<NetPlay::NetPlayServer>(0, &m_ui, NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_server->IsConnected());
    ASSERT_NE(m_server->GetPort(), 0);
  }

  std::vector<std::string> RunPeer(const std::string& mode)
  {
    const TestPeer::PeerResult result = TestPeer::RunProgram(
        {"/usr/bin/python3", std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/NetPlay/netplay_peer.py",
         mode, std::to_string(m_server->GetPort()), NetPlay::NetPlayVersion(), kCompatibility});
    // An ASSERT cannot be used in a function that returns a value, so a failed script is recorded
    // here and its lines are still returned.
    EXPECT_EQ(result.status, 0) << result.out;
    return PeerLines(result.out);
  }

  // Declared before the server, which holds a pointer to it: members are destroyed in reverse
  // order, so the server goes first.
  RecordingNetPlayUI m_ui;
  std::unique_ptr<NetPlay::NetPlayServer> m_server;
};

// Gives a string as eight hex digits of length, then its bytes: "first" becomes 00000005 followed
// by 6669727374.
std::string Text(const std::string& value)
{
  return fmt::format("{:08x}", value.size()) +
         TestPeer::Hex({reinterpret_cast<const u8*>(value.data()), value.size()});
}

// Four ports without a Game Boy Advance: enabled, has ROM, empty title, 20 zero bytes.
std::string NoGBAs()
{
  // Each port adds 26 bytes: two for the flags, four for the title's length and 20 zeros. With the
  // leading 64 the message has 105 bytes.
  std::string configs = "64";
  for (int port = 0; port < 4; ++port)
    configs += "0000" + Text("") + std::string(40, '0');
  return configs;
}
} // namespace

TEST_F(NetPlayServerTest, AdmissionAnswersTheFirstFailingCheck)
{
  EXPECT_EQ(RunPeer("admission"), kAdmissionAnswers);
}

TEST_F(NetPlayServerTest, NewPlayerLearnsTheSessionInOrder)
{
  std::vector<std::string> first;
  std::vector<std::string> second;
  // The order between the two connections is not fixed, so the lines are split by player and only
  // the order within each is checked. A line with neither prefix lands in the first list and fails
  // the comparison there.
  for (const std::string& line : RunPeer("sequence"))
  {
    // Ping cycles interleave at their own pace.
    if (line.starts_with("drained ") || line.find(" e0") != std::string::npos)
      continue;
    (line.starts_with("second ") ? second : first).push_back(line);
  }
  // One byte per port: player 1 has the first, player 2 the second, and the last two are free.
  const std::string maps = "01020000";
  const std::vector<std::string> expected_second = {
      "second 0002",        "second 6200000005",
      "second a600",        "second 1001" + Text("first") + Text("test build"),
      "second a40106",      "second d101",
      "second 730101",      "second d102",
      "second 730201",      "second 61" + maps,
      "second " + NoGBAs(), "second 71" + maps,
  };
  // After its own 0001, the player who was there first hears only of the newcomer, then gets the
  // same three closing messages. Its 1002 with the name "second" mirrors the 1001 with "first" in
  // the other list.
  const std::vector<std::string> expected_first = {
      "first 0001",      "first 1002" + Text("second") + Text("test build"),
      "first d102",      "first 730201",
      "first 61" + maps, "first " + NoGBAs(),
      "first 71" + maps,
  };
  EXPECT_EQ(second, expected_second);
  EXPECT_EQ(first, expected_first);
}

TEST_F(NetPlayServerTest, BadHellosAreRefusedAndTheServerKeepsServing)
{
  std::vector<std::string> lines = RunPeer("bad-input");
  // The checks below index from both ends; with a single line, size() - 2 would wrap around.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "witness 0001");
  EXPECT_EQ(lines.back(), "witness kept");
  EXPECT_EQ(lines[lines.size() - 2], "still-serving 0002");
  // Covers the lines between the witness's admission and the last two: with six lines, indexes 1
  // to 3.
  for (size_t i = 1; i + 2 < lines.size(); ++i)
  {
    // A cut or garbled hello fails a check: never admitted, always answered.
    EXPECT_FALSE(lines[i].ends_with(" 0002")) << lines[i];
    EXPECT_FALSE(lines[i].ends_with(" none")) << lines[i];
  }
  EXPECT_EQ(m_server->GetWiimoteMapping(), (NetPlay::PortMap{0, 0, 0, 0}));
}

// The Python players send the faults the server drops a sender for, then the relays the others
// must see, then input of a game they have not started yet.
TEST_F(NetPlayServerTest, RelaysInputAndDropsOnlyTheFaultySender)
{
  AlertRecorder alerts;
  // Shared by both threads. Setting it once the script has ended lets the starter give up early,
  // so the join does not sit out the 60 seconds.
  std::atomic<bool> done{false};
  std::thread starter(
      [&]
      {
        // The wait also succeeds when the script is already over, so done is tested again before a
        // game is started.
        if (WaitFor(
                [&] {
                  return done || m_server->GetWiimoteMapping() == NetPlay::PortMap{1, 2, 3, 4};
                },
                60s) &&
            !done)
        {
          m_server->StartGameForTests(NetPlay::NetSettings{});
        }
      });
  const std::vector<std::string> lines = RunPeer("relays");
  done = true;
  starter.join();

  const std::string record = "00800000808080800000";
  const std::vector<std::string> expected = {
      "witness 0001",
      "other 0002",
      "foreign-port dropped",
      "port-4 dropped",
      "host-pad-from-non-golfer dropped",
      "foreign-wiimote-slot dropped",
      "wiimote-size-31 dropped",
      "wiimote-cut dropped",
      "unknown-id dropped",
      "unknown-save-sub-id dropped",
      "unknown-code-sub-id dropped",
      "pad-buffer-21 dropped",
      "pad-buffer-cut dropped",
      "chat 3001" + Text("hello"),
      "chat-echo no",
      "pad 60000123000080808080000001",
      "wiimote 7000026162" + std::string("0000"),
      "started yes",
      "after-start 60010043000080808080000001",
      "stale-wiimote ignored",
      "other kept",
      "witness kept",
  };
  EXPECT_EQ(lines, expected);
  // 254 is the unknown id and 3 the sender, so neither the witness (1) nor the other player (2)
  // was the one kicked.
  EXPECT_TRUE(alerts.Saw("Unknown message with id:254 received from player:3 Kicking player!"));
}

// While the host drives the inputs no buffer is announced; switching back announces it again,
// after the switch itself.
TEST(NetPlayPadBufferTest, AuthorityOffAnnouncesTheBufferAfterTheSwitch)
{
  NetPlay::SetCompatibilityText(kCompatibility);
  RecordingNetPlayUI server_ui;
  NetPlay::NetPlayServer server(0, &server_ui, NetPlay::TraversalSettings{});
  ASSERT_TRUE(server.IsConnected());
  RecordingNetPlayUI ui;
  NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1", server.GetPort(), &ui,
                                "alice", NetPlay::TraversalSettings{});
  ASSERT_TRUE(client.IsConnected());
  ASSERT_TRUE(WaitFor([&] { return ui.Saw("OnPadBufferChanged(5)"); }, 5s));

  server.SetHostInputAuthority(true);
  // Changed while the host has authority, so the new size must stay silent. An announcement here
  // would make the last three calls 9, false, 9 and fail the comparison below.
  server.AdjustPadBufferSize(9);
  server.SetHostInputAuthority(false);
  // This is the last call expected, so once it is seen the two switches before it are recorded
  // too.
  ASSERT_TRUE(WaitFor([&] { return ui.Saw("OnPadBufferChanged(9)"); }, 5s));
  std::vector<std::string> calls = ui.Calls();
  // Refresh calls are not part of the order under test and would shift the last three entries.
  std::erase_if(calls, [](const std::string& call) { return call == "Refresh()"; });
  const std::vector<std::string> tail(calls.end() - 3, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"OnHostInputAuthorityChanged(true)",
                                            "OnHostInputAuthorityChanged(false)",
                                            "OnPadBufferChanged(9)"}));
  EXPECT_EQ(server.GetPadBufferSize(), 9u);
}

// A joiner behind a relay that delays its datagrams: the measured ping rises, the automatic
// buffer rises with it at once, and once the delay is gone it falls a frame at a time, at least
// 2 seconds apart.
TEST(NetPlayPadBufferTest, AutomaticBufferFollowsTheMeasuredDelay)
{
  NetPlay::SetCompatibilityText(kCompatibility);
  TestPeer::ScratchDir dir;
  RecordingNetPlayUI server_ui;
  NetPlay::NetPlayServer server(0, &server_ui, NetPlay::TraversalSettings{});
  ASSERT_TRUE(server.IsConnected());
  RecordingNetPlayUI host_ui;
  NetPlay::NetPlayClient host(Core::System::GetInstance(), "127.0.0.1", server.GetPort(), &host_ui,
                              "host", NetPlay::TraversalSettings{});
  ASSERT_TRUE(host.IsConnected());

  const std::string delay_file = dir.File("delay");
  const std::string port_file = dir.File("relay-port");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // relay starts. Rewriting it later changes the delay while the relay runs.
  std::ofstream(delay_file) << 40;
  const std::string script =
      std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/NetPlay/udp_delay_relay.py";
  const std::string server_port = std::to_string(server.GetPort());
  BackgroundChild relay(
      [&]
      {
        execl("/usr/bin/python3", "python3", script.c_str(), port_file.c_str(), server_port.c_str(),
              delay_file.c_str(), nullptr);
        // Reached only if execl fails, since on success it does not return.
        return 127;
      });
  u16 relay_port = 0;
  ASSERT_TRUE(WaitFor(
      [&]
      {
        // Until the relay has written its port the read leaves 0, and the wait tries again.
        std::ifstream(port_file) >> relay_port;
        return relay_port != 0;
      },
      10s));
  RecordingNetPlayUI joiner_ui;
  NetPlay::NetPlayClient joiner(Core::System::GetInstance(), "127.0.0.1", relay_port, &joiner_ui,
                                "joiner", NetPlay::TraversalSettings{});
  ASSERT_TRUE(joiner.IsConnected());

  server.AdjustPadBufferSize(2);
  server.SetAutoPadBuffer(true);
  // 40 ms each way: a ping of at least 80 ms, and at most half as much again of variance.
  u32 ping = 0;
  ASSERT_TRUE(WaitFor(
      [&]
      {
        for (const NetPlay::Player& player : host.GetPlayers())
        {
          // The joiner connected after the host, so it is player 2, and only its traffic passes
          // through the relay.
          if (player.pid == 2)
            ping = player.ping;
        }
        return ping >= 80 && server.GetPadBufferSize() >= NetPlay::PadBufferForLatencies(80, 0);
      },
      15s));
  // Pins the helper to a known number, so the wait above is not measured only against the helper
  // itself.
  EXPECT_EQ(NetPlay::PadBufferForLatencies(80, 0), 4u);
  const u32 raised = server.GetPadBufferSize();
  // Taking the variance to be as large as the ping is more than the half expected above, which
  // makes this a generous upper limit.
  EXPECT_LE(raised, NetPlay::PadBufferForLatencies(NetPlay::PlayerLatency(ping, ping), 0));

  std::ofstream(delay_file) << 0;
  std::optional<std::chrono::steady_clock::time_point> last_fall;
  // Follows each fall down to the starting size of 2: from 4, the first round expects 3 and the
  // second 2. A fall of two frames at once fails the equality check.
  for (u32 target = raised; target > 2; --target)
  {
    ASSERT_TRUE(WaitFor([&] { return server.GetPadBufferSize() < target; }, 10s)) << target;
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(server.GetPadBufferSize(), target - 1);
    if (last_fall)
    {
      // Polling may notice one fall later than the next, which shortens the measured gap, so 100
      // ms of slack is allowed.
      EXPECT_GE(now - *last_fall, 1900ms) << target;
    }
    last_fall = now;
  }
  EXPECT_TRUE(WaitFor([&] { return joiner_ui.Saw("OnPadBufferChanged(2)"); }, 5s));
}

// A remote Wii Remote report that keeps the emulation waiting more than 4 ms makes the client
// ask for one more frame of buffer, once; the wait shows in the statistics.
TEST_F(NetPlayServerTest, LongWiimoteWaitAsksForMoreBuffer)
{
  LogCapture log({"NETPLAY"});
  RecordingNetPlayUI ui;
  NetPlay::NetPlayClient host(Core::System::GetInstance(), "127.0.0.1", m_server->GetPort(), &ui,
                              "host", NetPlay::TraversalSettings{});
  ASSERT_TRUE(host.IsConnected());
  std::vector<std::string> lines;
  // RunPeer blocks until the script exits, so it gets its own thread; lines may be read only after
  // the join.
  std::thread peer([&] { lines = RunPeer("late-wiimote"); });
  ASSERT_TRUE(WaitFor(
      [&] {
        return host.GetWiimoteMapping() == NetPlay::PortMap{1, 2, 0, 0};
      },
      10s));
  m_server->AdjustPadBufferSize(5);
  ASSERT_TRUE(WaitFor([&] { return ui.Saw("OnPadBufferChanged(5)"); }, 5s));
  m_server->StartGameForTests(NetPlay::NetSettings{});
  ASSERT_TRUE(WaitFor([&] { return ui.Saw("OnGameStarted()"); }, 5s));
  ASSERT_TRUE(host.StartGame("game.iso"));

  std::vector<std::string> reports;
  for (int frame = 0; frame < 3; ++frame)
  {
    // Entry 0 carries the host's own one-byte report; entry 1 starts empty and is filled with the
    // remote player's report for this frame.
    std::vector<NetPlay::WiimoteExchange> entries = {{0, {1, {0x11}}}, {1, {}}};
    ASSERT_TRUE(NetPlay::GetNetWiimoteData(entries));
    reports.push_back(fmt::format(
        "{:02x}", fmt::join(entries[1].input.data.begin(),
                            entries[1].input.data.begin() + entries[1].input.size, "")));
  }
  // The first byte counts the frames, so a lost, repeated or swapped report would show.
  EXPECT_EQ(reports, (std::vector<std::string>{"0055", "0155", "0255"}));
  const NetPlay::NetplayWaitStats stats = NetPlay::GetNetplayWaitStats();
  EXPECT_TRUE(stats.active);
  // Still 5: the client's request alone does not change the size.
  EXPECT_EQ(stats.pad_buffer_size, 5u);
  EXPECT_GE(stats.waits, 1u);
  EXPECT_GT(stats.longest_wait_ns, 4'000'000u);

  m_server->SendAsyncToClients(NetPlay::MessagePacket(NetPlay::MessageID::StopGame));
  peer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"late 0002", "started yes"}));
  EXPECT_EQ(log.Count("Got client message: 65 from client 1"), 1u);
  // The server's thread logs until it stops: it goes before the capture takes the log away.
  m_server.reset();
}
