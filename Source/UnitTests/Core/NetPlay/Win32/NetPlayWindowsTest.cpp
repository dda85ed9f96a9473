// The netplay server and client over Winsock under wine: the Linux suite's Python player (a Linux
// program on Debian's ENet binding) questions the Windows server, and Windows clients join and
// leave a Windows server in one process, as the runner's host and its own player do.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/NetPlay/Hello.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/NetplayPeerAnswers.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "Core/NetPlay/Transport.h"
#include "Core/System.h"
#include "TestSupport/WaitFor.h"
#include "TestSupport/Win32/UnixCommand.h"

namespace
{
using namespace std::chrono_literals;

constexpr const char* kCompatibility = "velmora-test-compat";

class NetPlayWindowsTest : public testing::Test
{
protected:
  void SetUp() override
  {
    NetPlay::SetCompatibilityText(kCompatibility);
    server = std::make_unique<NetPlay::NetPlayServer>(0, &server_ui, NetPlay::TraversalSettings{});
    ASSERT_TRUE(server->IsConnected());
    ASSERT_NE(server->GetPort(), 0);
  }
  void TearDown() override { NetPlay::SetPeerTimeoutForTests(0); }

  std::unique_ptr<NetPlay::NetPlayClient> Join(RecordingNetPlayUI& ui, const std::string& name)
  {
    auto client = std::make_unique<NetPlay::NetPlayClient>(Core::System::GetInstance(), "127.0.0.1",
                                                           server->GetPort(), &ui, name,
                                                           NetPlay::TraversalSettings{});
    EXPECT_TRUE(client->IsConnected());
    return client;
  }

  RecordingNetPlayUI server_ui;
  std::unique_ptr<NetPlay::NetPlayServer> server;
};

TEST_F(NetPlayWindowsTest, TheLinuxPlayerIsAdmittedAsByTheLinuxServer)
{
  const std::string command = fmt::format(
      "/usr/bin/python3 {}/Core/NetPlay/netplay_peer.py admission {} '{}' {} 2>&1",
      VELMORA_TEST_SOURCE_DIR, server->GetPort(), NetPlay::NetPlayVersion(), kCompatibility);
  EXPECT_EQ(PeerLines(RunUnixCommand(command, 120000)), kAdmissionAnswers);
}

TEST_F(NetPlayWindowsTest, PlayersJoinAndLeave)
{
  NetPlay::SetPeerTimeoutForTests(1000);
  RecordingNetPlayUI host_ui;
  RecordingNetPlayUI guest_ui;
  const auto host = Join(host_ui, "host");
  auto guest = Join(guest_ui, "guest");
  ASSERT_TRUE(host->IsConnected() && guest->IsConnected());
  EXPECT_EQ(host->GetLocalPlayerId(), 1);
  EXPECT_EQ(guest->GetLocalPlayerId(), 2);

  ASSERT_TRUE(WaitFor([&] { return host_ui.Saw("OnPlayerJoined(guest)"); }, 10s));
  ASSERT_TRUE(WaitFor([&] { return guest->GetPlayers().size() == 2; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return host->GetPadMapping() == NetPlay::PortMap{1, 2, 0, 0}; }, 10s));

  guest.reset();
  EXPECT_TRUE(WaitFor([&] { return host_ui.Saw("OnPlayerLeft(guest)"); }, 10s));
  EXPECT_TRUE(WaitFor([&] { return host->GetPadMapping() == NetPlay::PortMap{1, 0, 0, 0}; }, 10s));
  EXPECT_FALSE(host_ui.Saw("OnConnectionLost()"));

  // The server going away is a lost connection for the player still there, at the latest once
  // ENet gives up on the silent peer (after a second here).
  server.reset();
  EXPECT_TRUE(WaitFor([&] { return host_ui.Saw("OnConnectionLost()"); }, 20s));
}
} // namespace
