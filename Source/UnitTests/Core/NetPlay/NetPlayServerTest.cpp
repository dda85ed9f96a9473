#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Core/NetPlay/Hello.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace std::chrono_literals;

constexpr const char* kCompatibility = "velmora-test-compat";

std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size())
  {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// A server on an ephemeral loopback-reachable port, and the Python player that talks to it.
class NetPlayServerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    NetPlay::SetCompatibilityText(kCompatibility);
    m_server = std::make_unique<NetPlay::NetPlayServer>(0, &m_ui, NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_server->IsConnected());
    ASSERT_NE(m_server->GetPort(), 0);
  }

  std::vector<std::string> RunPeer(const std::string& mode)
  {
    const TestPeer::PeerResult result = TestPeer::RunProgram(
        {"/usr/bin/python3", std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/NetPlay/netplay_peer.py",
         mode, std::to_string(m_server->GetPort()), NetPlay::NetPlayVersion(), kCompatibility});
    EXPECT_EQ(result.status, 0) << result.out;
    return Lines(result.out);
  }

  RecordingNetPlayUI m_ui;
  std::unique_ptr<NetPlay::NetPlayServer> m_server;
};

std::string Text(const std::string& value)
{
  return fmt::format("{:08x}", value.size()) +
         TestPeer::Hex({reinterpret_cast<const u8*>(value.data()), value.size()});
}

// Four ports without a Game Boy Advance: enabled, has ROM, empty title, 20 zero bytes.
std::string NoGBAs()
{
  std::string configs = "64";
  for (int port = 0; port < 4; ++port)
    configs += "0000" + Text("") + std::string(40, '0');
  return configs;
}
} // namespace

TEST_F(NetPlayServerTest, AdmissionAnswersTheFirstFailingCheck)
{
  const std::vector<std::string> expected = {
      "version 03",        "compatibility 05", "no-pads 06",      "five-pads 06",
      "name-31 04",        "name-30x2 0001",   "fill-0 0001",     "fill-1 0002",
      "fill-2 0003",       "fill-3 0004",      "slots-full 06",   "after-3-left 0003",
      "after-1-left 0001", "two-pads 0001",    "three-pads 0002", "granted 2",
  };
  EXPECT_EQ(RunPeer("admission"), expected);
}

TEST_F(NetPlayServerTest, NewPlayerLearnsTheSessionInOrder)
{
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (const std::string& line : RunPeer("sequence"))
  {
    // Ping cycles interleave at their own pace.
    if (line.starts_with("drained ") || line.find(" e0") != std::string::npos)
      continue;
    (line.starts_with("second ") ? second : first).push_back(line);
  }
  const std::string maps = "01020000";
  const std::vector<std::string> expected_second = {
      "second 0002",        "second 6200000005",
      "second a600",        "second 1001" + Text("first") + Text("test build"),
      "second a40106",      "second d101",
      "second 730101",      "second d102",
      "second 730201",      "second 61" + maps,
      "second " + NoGBAs(), "second 71" + maps,
  };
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
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "witness 0001");
  EXPECT_EQ(lines.back(), "witness kept");
  EXPECT_EQ(lines[lines.size() - 2], "still-serving 0002");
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
  std::atomic<bool> done{false};
  std::thread starter(
      [&]
      {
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
  NetPlay::NetPlayClient client("127.0.0.1", server.GetPort(), &ui, "alice",
                                NetPlay::TraversalSettings{});
  ASSERT_TRUE(client.IsConnected());
  ASSERT_TRUE(WaitFor([&] { return ui.Saw("OnPadBufferChanged(5)"); }, 5s));

  server.SetHostInputAuthority(true);
  server.AdjustPadBufferSize(9);
  server.SetHostInputAuthority(false);
  ASSERT_TRUE(WaitFor([&] { return ui.Saw("OnPadBufferChanged(9)"); }, 5s));
  std::vector<std::string> calls = ui.Calls();
  std::erase_if(calls, [](const std::string& call) { return call == "Refresh()"; });
  const std::vector<std::string> tail(calls.end() - 3, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"OnHostInputAuthorityChanged(true)",
                                            "OnHostInputAuthorityChanged(false)",
                                            "OnPadBufferChanged(9)"}));
  EXPECT_EQ(server.GetPadBufferSize(), 9u);
}
