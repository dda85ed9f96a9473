/*
 * Runs the real client against a Python host that plays a scripted scenario, against the real
 * server, and through a Python traversal server. Results are read from the calls recorded by
 * RecordingNetPlayUI, from the getters of the client and from the log files of the Python peers.
 * Client and server work on threads of their own, so the tests poll with WaitFor for effects that
 * arrive later. Peers in child processes tell their ports through files, which the helpers poll as
 * well, and the compatibility text has to be set before a client is made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/Config/Config.h"
#include "Common/Network/TraversalClient.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Movie.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/MemoryLayerLoader.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kCompatibility = "velmora-test-compat";

// A file that does not exist yet reads as empty, so callers can poll a log before its writer has
// created it.
std::string ReadText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The port a process wrote to a file once it listens.
u16 WaitForPort(const std::string& path)
{
  u16 port = 0;
  WaitFor(
      [&]
      {
        // Opens the file afresh on each poll. Until there is a number in it the port stays 0, and
        // 0 is also what the caller gets when the 10 seconds run out, so callers have to check for
        // it.
        std::ifstream(path) >> port;
        return port != 0;
      },
      10s);
  return port;
}

// Whether a thread of this process has the name; the kernel keeps at most 15 bytes of it.
bool ThreadRuns(const std::string& name)
{
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
  {
    // The kernel ends the name in "comm" with a newline. Comparing the whole text keeps a longer
    // name with the same beginning from matching. "NetPlayClient" and "NetPlayServer" have 13
    // bytes each and so are not cut.
    if (ReadText((task.path() / "comm").string()) == name + "\n")
      return true;
  }
  return false;
}

// A loopback port that nothing listens on.
u16 ClosedPort()
{
  // A datagram socket, because ENet runs over UDP. The zeroed address has port 0, so bind picks a
  // free port, getsockname reads it back, and closing the socket leaves it without a listener.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Our client against the Python host of netplay_peer.py, which plays one scenario.
class NetPlayClientTest : public testing::Test
{
protected:
  void SetUp() override { NetPlay::SetCompatibilityText(kCompatibility); }

  void StartHost(const std::string& scenario)
  {
    m_log = m_dir.File("host.log");
    const std::string port_file = m_dir.File("port");
    const std::string script =
        std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/NetPlay/netplay_peer.py";
    m_host = std::make_unique<BackgroundChild>(
        [&]
        {
          // On success execl replaces the child and does not return. The 127 is reached only when
          // Python could not be started, and is the status shells use for that.
          execl("/usr/bin/python3", "python3", script.c_str(), "serve", port_file.c_str(),
                m_log.c_str(), scenario.c_str(), nullptr);
          return 127;
        });
    m_port = WaitForPort(port_file);
    ASSERT_NE(m_port, 0);
  }

  // Returns once the scenario has played out: messages arrive in order, so when the final pad
  // buffer shows up, those sent before it have been handled. The client keeps a pointer to `ui`,
  // which must outlive it.
  std::unique_ptr<NetPlay::NetPlayClient> Join(RecordingNetPlayUI& ui, u8 pads = 1)
  {
    auto client =
        std::make_unique<NetPlay::NetPlayClient>(Core::System::GetInstance(), "127.0.0.1", m_port,
                                                 &ui, "alice", NetPlay::TraversalSettings{}, pads);
    EXPECT_TRUE(client->IsConnected());
    // The scenario ends with a pad buffer of 77.
    EXPECT_TRUE(WaitFor([&] { return ui.Saw("OnPadBufferChanged(77)"); }, 5s));
    return client;
  }

  bool HostLogHas(const std::string& line) const
  {
    // The added newline ties the match to the end of a line, so that "hello pads 1" does not match
    // a longer number. The start is not tied: the text may follow other words.
    return ReadText(m_log).find(line + "\n") != std::string::npos;
  }

  TestPeer::ScratchDir m_dir;
  std::string m_log;
  std::unique_ptr<BackgroundChild> m_host;
  u16 m_port = 0;
};
} // namespace

TEST_F(NetPlayClientTest, FollowsTheHostsMessages)
{
  StartHost("dispatch");
  AlertRecorder alerts;
  auto settings = std::make_shared<MemoryLayerLoader::Store>();
  // The ping is shown on screen only with this setting, so the layer must be in place before the
  // client joins and can go once the scenario is over.
  settings->values[Config::GFX_SHOW_NET_PLAY_PING.GetLocation()] = "True";
  Config::AddLayer(std::make_unique<MemoryLayerLoader>(Config::LayerType::CurrentRun, settings));
  // On-screen messages are global to the process; leftovers of another test would break the exact
  // comparison below.
  OSD::ClearMessages();
  RecordingNetPlayUI ui;
  const auto client = Join(ui);
  Config::RemoveLayer(Config::LayerType::CurrentRun);
  // The largest ping of all players shows on screen.
  EXPECT_EQ(OSD::GetMessageTexts(), std::vector<std::string>{"Ping: 80"});
  OSD::ClearMessages();
  EXPECT_EQ(client->GetLocalPlayerId(), 1);
  EXPECT_TRUE(WaitFor([] { return ThreadRuns("NetPlayClient"); }, 5s));

  const std::vector<std::string> expected = {
      "Refresh()",
      "AppendChat(Quality of Service (QoS) was successfully enabled.)",
      "OnPlayerJoined(bob)",
      "Refresh()",
      "AppendChat(bob[2]: hi all)",
      // The leave of unknown player 9 changes nothing; its readiness only refreshes.
      "Refresh()",
      "Refresh()",
      "Refresh()",
      "AppendChat([5]: ghost)",
      "OnPlayerLeft(bob)",
      "Refresh()",
      "OnPadBufferChanged(77)",
  };
  // Compares the whole list, so an additional or reordered call fails as well.
  EXPECT_EQ(ui.Calls(), expected);
  EXPECT_TRUE(alerts.Saw("Unknown message received with id : 254"));

  // Status and ping of players the client never heard of make records of their own.
  const std::vector<NetPlay::Player> players = client->GetPlayers();
  // Bob has left by now, so the four are alice and three records made by messages about unknown
  // ids. The first of those reads back with pid 0 and no name, so the pid in a record does not
  // tell which id it was made for.
  ASSERT_EQ(players.size(), 4u);
  EXPECT_EQ(players[0].name, "alice");
  EXPECT_EQ(players[1].pid, 0);
  EXPECT_EQ(players[1].name, "");
  EXPECT_EQ(players[2].game_status, NetPlay::GameStatus::DifferentHash);
  EXPECT_EQ(players[3].ping, 80u);
  EXPECT_EQ(client->GetCurrentGolferName(), "alice");
}

TEST_F(NetPlayClientTest, AsksForOneToFourPads)
{
  StartHost("none");
  // Requests are clamped to 1 through 4: 0 is sent as 1 and 7 as 4. One host serves the four
  // rounds, and the client of a round is gone at the end of its Join statement, while its `ui`
  // still exists.
  for (const auto& [wanted, sent] : {std::pair{0, 1}, {1, 1}, {4, 4}, {7, 4}})
  {
    RecordingNetPlayUI ui;
    Join(ui, static_cast<u8>(wanted));
    EXPECT_TRUE(WaitFor([&] { return HostLogHas(fmt::format("hello pads {}", sent)); }, 5s))
        << wanted;
  }
}

TEST_F(NetPlayClientTest, StartingTwiceStillTellsTheHost)
{
  StartHost("none");
  AlertRecorder alerts;
  RecordingNetPlayUI ui;
  const auto client = Join(ui);
  EXPECT_TRUE(client->StartGame("game.iso"));
  EXPECT_TRUE(ui.Saw("LaunchGame(game.iso, session)"));
  // The second start fails locally and raises an alert, yet the message to the host goes out
  // again. That is why the log is searched for two equal lines.
  EXPECT_FALSE(client->StartGame("game.iso"));
  EXPECT_TRUE(alerts.Saw("Game is already running!"));
  EXPECT_TRUE(WaitFor(
      [&]
      {
        const std::string log = ReadText(m_log);
        const size_t first = log.find("got a000000000\n");
        // Searching from first + 1 finds the second line, not the first one again.
        return first != std::string::npos &&
               log.find("got a000000000\n", first + 1) != std::string::npos;
      },
      5s));

  // Without a port or slot the player stops at once and asks nobody.
  client->RequestStopGame();
  EXPECT_TRUE(ui.Saw("EndGame()"));
  EXPECT_FALSE(client->IsRunning());
}

TEST_F(NetPlayClientTest, PlayerWithASlotOnlyAsksToStop)
{
  StartHost("slot");
  RecordingNetPlayUI ui;
  const auto client = Join(ui);
  EXPECT_TRUE(client->LocalPlayerHasControllerMapped());
  ASSERT_TRUE(client->StartGame("game.iso"));
  client->RequestStopGame();
  // Waiting for the host's log first gives the next check its meaning: the request has
  // demonstrably gone out, and still the game was not ended here. With a mapped slot the player
  // leaves that to the host.
  EXPECT_TRUE(WaitFor([&] { return HostLogHas("got a2"); }, 5s));
  EXPECT_FALSE(ui.Saw("EndGame()"));
}

// The user interface asked for a movie: the start records the session's controllers in it,
// writable even when the movie was read-only.
TEST_F(NetPlayClientTest, StartRecordsTheSessionsControllersIntoTheMovie)
{
  StartHost("slot");
  RecordingNetPlayUI ui;
  ui.recording_movie = true;
  const auto client = Join(ui);
  // The movie manager belongs to the global System, not to this client, so its state would outlast
  // the test. EndPlayInput and StopGame at the end bring recording and game to a stop.
  Movie::MovieManager& movie = Core::System::GetInstance().GetMovie();
  movie.SetReadOnly(true);
  ASSERT_TRUE(client->StartGame("game.iso"));
  EXPECT_TRUE(movie.IsRecordingInput());
  EXPECT_FALSE(movie.IsReadOnly());
  // The scenario maps the first GameCube port and the first Wiimote slot and leaves the second
  // ones free. The recorded set must mirror that, not the controllers set up on this machine.
  EXPECT_TRUE(movie.IsUsingPad(0));
  EXPECT_FALSE(movie.IsUsingPad(1));
  EXPECT_TRUE(movie.IsUsingWiimote(0));
  EXPECT_FALSE(movie.IsUsingWiimote(1));
  movie.EndPlayInput(false);
  client->StopGame();
}

// Transfers that a host of this system never sends: each is logged and dropped, nothing is
// confirmed that was not received, and the client goes on.
TEST_F(NetPlayClientTest, BrokenTransfersAreDroppedWithoutConfirmation)
{
  // Set before joining, because the scenario sends its transfers at once. The limit is static and
  // holds for every client in the process, so it is set back to 0 after the wait.
  NetPlay::NetPlayClient::SetChunkedReceiveLimitForTests(6000);
  StartHost("chunked");
  LogCapture log({"NETPLAY"});
  RecordingNetPlayUI ui;
  const auto client = Join(ui);
  // The end mark came after the last transfer message; the answers are on their way.
  ASSERT_TRUE(WaitFor([&] { return HostLogHas("got 4400000002"); }, 5s));
  NetPlay::NetPlayClient::SetChunkedReceiveLimitForTests(0);

  const std::string host_log = ReadText(m_log);
  // Counts in one snapshot of the log, so the checks below see the same state. Stepping by one
  // character also finds overlapping matches.
  const auto count = [&](const std::string& text)
  {
    size_t found = 0;
    for (size_t at = host_log.find(text); at != std::string::npos; at = host_log.find(text, at + 1))
      ++found;
    return found;
  };
  // A progress answer is 43, the transfer's id in 4 bytes and the bytes received so far in 8; a
  // confirmation is 44 and the id. Transfer 7 was never started, so neither may appear for it.
  EXPECT_EQ(count("got 4300000007"), 0u);
  EXPECT_EQ(count("got 4400000007"), 0u);
  // Transfer 1 arrives whole, 5 bytes, and is confirmed. What it carries is itself a transfer
  // message, which is logged and not acted on.
  EXPECT_EQ(count("got 430000000100000000000000"
                  "05\n"),
            1u);
  EXPECT_EQ(count("got 4400000001\n"), 1u);
  // The 8 bytes of transfer 2 are a chat message: id, sender, a 4-byte length and "hi". They are
  // fewer than announced, but the transfer is still confirmed and the chat line shown.
  EXPECT_EQ(count("got 430000000200000000000000"
                  "08\n"),
            1u);
  // Transfer 3 reports hex 9c4 and 1388, that is 2500 and 5000 bytes. What follows passes the
  // limit of 6000, so the transfer is dropped and its id forgotten: later messages for it count as
  // invalid, and no confirmation is sent.
  EXPECT_EQ(count("got 43000000030000000000000"
                  "9c4\n"),
            1u);
  EXPECT_EQ(count("got 43000000030000000000001"
                  "388\n"),
            1u);
  EXPECT_EQ(count("got 4300000003"), 2u);
  EXPECT_EQ(count("got 4400000003"), 0u);
  // What arrived of the short transfer is handled.
  EXPECT_TRUE(ui.Saw("AppendChat([2]: hi)"));

  EXPECT_EQ(log.Count("Invalid data chunk ID 7."), 2u);
  EXPECT_EQ(log.Count("Data chunk 1 carries transfer message 65; dropped."), 1u);
  EXPECT_EQ(log.Count("Dropping data chunk 3"), 1u);
  EXPECT_EQ(log.Count("Invalid data chunk ID 3."), 2u);
}

// A queued packet wakes the client's service call: the host's answer comes back well before
// the 250 ms the call would otherwise wait. Several rounds, so that a lucky timeout cannot pass.
TEST_F(NetPlayClientTest, QueuedPacketLeavesAtOnce)
{
  StartHost("none");
  RecordingNetPlayUI ui;
  const auto client = Join(ui);
  for (int round = 0; round < 8; ++round)
  {
    // The host answers each chat line with the same pad buffer of 99, so Saw() would be true at
    // once from the second round on. The growing number of calls tells the rounds apart.
    const size_t before = ui.Calls().size();
    const auto start = Clock::now();
    client->SendChatMessage("echo");
    ASSERT_TRUE(WaitFor([&] { return ui.Calls().size() > before; }, 5s));
    EXPECT_LT(Clock::now() - start, 150ms) << round;
    EXPECT_EQ(ui.Calls().back(), "OnPadBufferChanged(99)");
  }
}

TEST_F(NetPlayClientTest, ClosedPortIsReportedWithinTheWait)
{
  RecordingNetPlayUI ui;
  const auto start = Clock::now();
  NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1", ClosedPort(), &ui,
                                "alice", NetPlay::TraversalSettings{});
  // The constructor itself waits for the connection, so its duration is the time under test. It
  // returns normally after a failure; callers learn of it from IsConnected() and the one recorded
  // error.
  EXPECT_LT(Clock::now() - start, 6s);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(ui.Calls(),
            std::vector<std::string>{"OnConnectionError(Could not communicate with host.)"});
}

// Our server in a process of its own, two of our clients in this one.
class NetPlaySessionTest : public testing::Test
{
protected:
  // The server gets a process of its own so that a test can kill it without taking the clients
  // along.
  void SetUp() override
  {
    NetPlay::SetCompatibilityText(kCompatibility);
    const std::string port_file = m_dir.File("port");
    m_server = std::make_unique<BackgroundChild>(
        [port_file]
        {
          RecordingNetPlayUI ui;
          NetPlay::NetPlayServer server(0, &ui, NetPlay::TraversalSettings{});
          if (!server.IsConnected())
            return 1;
          // The temporary stream is closed at the end of the statement, before the rename, so the
          // parent finds either no file or the complete port.
          std::ofstream(port_file + ".tmp") << server.GetPort();
          std::rename((port_file + ".tmp").c_str(), port_file.c_str());
          // Server and user interface live on this stack, so the child must not return. The loop
          // is there because pause() comes back after a handled signal.
          while (true)
            pause();
        });
    m_port = WaitForPort(port_file);
    ASSERT_NE(m_port, 0);
  }
  // The timeout is process-wide, so it is set back even if a test did not change it.
  void TearDown() override { NetPlay::SetPeerTimeoutForTests(0); }

  std::unique_ptr<NetPlay::NetPlayClient> Join(RecordingNetPlayUI& ui, const std::string& name)
  {
    auto client = std::make_unique<NetPlay::NetPlayClient>(
        Core::System::GetInstance(), "127.0.0.1", m_port, &ui, name, NetPlay::TraversalSettings{});
    EXPECT_TRUE(client->IsConnected());
    return client;
  }

  TestPeer::ScratchDir m_dir;
  std::unique_ptr<BackgroundChild> m_server;
  u16 m_port = 0;
};

TEST_F(NetPlaySessionTest, PlayersJoinAndLeave)
{
  RecordingNetPlayUI host_ui;
  RecordingNetPlayUI guest_ui;
  const auto host = Join(host_ui, "host");
  auto guest = Join(guest_ui, "guest");
  EXPECT_EQ(host->GetLocalPlayerId(), 1);
  EXPECT_EQ(guest->GetLocalPlayerId(), 2);

  ASSERT_TRUE(WaitFor([&] { return host_ui.Saw("OnPlayerJoined(guest)"); }, 5s));
  ASSERT_TRUE(WaitFor([&] { return guest->GetPlayers().size() == 2; }, 5s));
  EXPECT_EQ(guest->GetPlayers()[0].name, "host");
  // Each granted slot brings the GameCube port of its number.
  ASSERT_TRUE(WaitFor([&] { return host->GetPadMapping() == NetPlay::PortMap{1, 2, 0, 0}; }, 5s));
  EXPECT_EQ(host->GetWiimoteMapping(), (NetPlay::PortMap{1, 2, 0, 0}));
  EXPECT_TRUE(WaitFor([&] { return guest->GetLocalPadCount() == 1; }, 5s));

  // Destroying the client ends its connection. The host must see a player who left and a freed
  // port, and must not take it for the loss of its own connection.
  guest.reset();
  EXPECT_TRUE(WaitFor([&] { return host_ui.Saw("OnPlayerLeft(guest)"); }, 5s));
  EXPECT_TRUE(WaitFor([&] { return host->GetPadMapping() == NetPlay::PortMap{1, 0, 0, 0}; }, 5s));
  EXPECT_FALSE(host_ui.Saw("OnConnectionLost()"));
}

TEST_F(NetPlaySessionTest, KilledServerIsNoticedOnceENetTimesOut)
{
  // Set before joining, so that the connection is made with the short timeout. SIGKILL leaves the
  // server no chance to disconnect, so silence is the sole sign of its end.
  NetPlay::SetPeerTimeoutForTests(1000);
  RecordingNetPlayUI ui;
  const auto client = Join(ui, "alone");
  m_server->Kill(SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return ui.Saw("OnConnectionLost()"); }, 15s));
}

// A packet the server queues from another thread wakes its service call, which otherwise waits
// up to 1000 ms.
TEST(NetPlayServerWakeupTest, QueuedPacketLeavesAtOnce)
{
  NetPlay::SetCompatibilityText(kCompatibility);
  RecordingNetPlayUI server_ui;
  NetPlay::NetPlayServer server(0, &server_ui, NetPlay::TraversalSettings{});
  ASSERT_TRUE(server.IsConnected());
  EXPECT_TRUE(WaitFor([] { return ThreadRuns("NetPlayServer"); }, 5s));
  RecordingNetPlayUI ui;
  NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1", server.GetPort(), &ui,
                                "alice", NetPlay::TraversalSettings{});
  ASSERT_TRUE(client.IsConnected());
  // Lets the messages of the join go out first, so that they are not mixed up with the packets
  // timed below.
  ASSERT_TRUE(WaitFor([&] { return client.GetPadMapping() == NetPlay::PortMap{1, 0, 0, 0}; }, 5s));
  for (u32 round = 0; round < 3; ++round)
  {
    // A number of its own for each round, 40 to 42, so that Saw() cannot be satisfied by an
    // earlier one.
    const std::string call = fmt::format("OnPadBufferChanged({})", 40 + round);
    sf::Packet packet = NetPlay::MessagePacket(NetPlay::MessageID::PadBuffer);
    // Addition binds tighter than the shift, so the sum goes into the packet. `round` is a u32,
    // which makes the sum a u32 too and fixes the width of the field.
    packet << 40 + round;
    const auto start = Clock::now();
    server.SendAsyncToClients(std::move(packet));
    ASSERT_TRUE(WaitFor([&] { return ui.Saw(call); }, 5s));
    EXPECT_LT(Clock::now() - start, 150ms) << round;
  }
}

// The traversal server of the traversal client's own tests, on loopback.
class NetPlayTraversalTest : public testing::Test
{
protected:
  void SetUp() override { NetPlay::SetCompatibilityText(kCompatibility); }
  // The traversal client is a global shared by clients and servers. It is released after each
  // test, so the next one does not go on with a connection to a traversal server that has ended.
  void TearDown() override { Common::ReleaseTraversalClient(); }

  // Connect requests for "peer1..." are answered with `ready_port` on loopback.
  void StartTraversalServer(u16 ready_port = 4242)
  {
    m_log = m_dir.File("traversal.log");
    const std::string ports = m_dir.File("ports");
    // A test may start the server several times. Without removing the file and resetting the port,
    // the wait below would accept the port of the previous server.
    std::remove(ports.c_str());
    m_port = 0;
    const std::string script = std::string(VELMORA_TEST_SOURCE_DIR) + "/Common/traversal_server.py";
    const std::string ready = std::to_string(ready_port);
    m_server = std::make_unique<BackgroundChild>(
        [&]
        {
          execl("/usr/bin/python3", "python3", script.c_str(), "normal", m_log.c_str(),
                ports.c_str(), ready.c_str(), nullptr);
          return 127;
        });
    ASSERT_TRUE(WaitFor(
        [&]
        {
          std::ifstream(ports) >> m_port >> m_alt_port;
          return m_port != 0;
        },
        10s));
  }

  // Valid only after StartTraversalServer, which fills in both ports.
  NetPlay::TraversalSettings Traversal() const { return {true, "127.0.0.1", m_port, m_alt_port}; }

  TestPeer::ScratchDir m_dir;
  std::string m_log;
  std::unique_ptr<BackgroundChild> m_server;
  u16 m_port = 0;
  u16 m_alt_port = 0;
};

TEST_F(NetPlayTraversalTest, HostCodeOfNineCharactersIsRefusedBeforeAnyDatagram)
{
  StartTraversalServer();
  RecordingNetPlayUI ui;
  NetPlay::NetPlayClient client(Core::System::GetInstance(), "ninechars", 0, &ui, "alice",
                                Traversal());
  EXPECT_FALSE(client.IsConnected());
  // No traversal client was made at all, and the server's log is empty: the length is checked
  // before the network is touched. The limit is 8 characters.
  EXPECT_EQ(Common::g_TraversalClient, nullptr);
  EXPECT_EQ(ui.Calls(), std::vector<std::string>{"OnConnectionError(The host code is too "
                                                 "long.\nPlease recheck that you have the "
                                                 "correct code.)"});
  EXPECT_EQ(ReadText(m_log), "");
}

TEST_F(NetPlayTraversalTest, EightCharacterCodeReachesTheHost)
{
  RecordingNetPlayUI server_ui;
  NetPlay::NetPlayServer server(0, &server_ui, NetPlay::TraversalSettings{});
  ASSERT_TRUE(server.IsConnected());
  // The game server has to exist first, because the traversal server hands out its port. It does
  // not register there itself.
  StartTraversalServer(server.GetPort());

  RecordingNetPlayUI ui;
  NetPlay::NetPlayClient client(Core::System::GetInstance(), "peer1abc", 0, &ui, "alice",
                                Traversal());
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.ConnectionState(), 4);
  EXPECT_EQ(client.GetLocalPlayerId(), 1);
  // The digits are the bytes of "peer1abc" in hex, 70 for 'p' to 63 for 'c', which shows that the
  // code was sent unchanged.
  EXPECT_NE(ReadText(m_log).find("connect 7065657231616263"), std::string::npos);
  EXPECT_TRUE(ui.Saw("OnTraversalStateChanged(1)"));
}

TEST_F(NetPlayTraversalTest, FailedConnectsExplainTheReason)
{
  const std::pair<const char*, const char*> cases[] = {
      {"fail0", "Traversal server timed out connecting to the host"},
      {"fail1", "Server rejected traversal attempt"},
      {"fail2", "Invalid host"},
  };
  for (const auto& [code, text] : cases)
  {
    // The host code selects the failure the server answers with. Each case gets a fresh server,
    // and the reset at the end of the loop ends it before the next one starts.
    StartTraversalServer();
    AlertRecorder alerts;
    RecordingNetPlayUI ui;
    {
      NetPlay::NetPlayClient client(Core::System::GetInstance(), code, 0, &ui, "alice",
                                    Traversal());
      EXPECT_FALSE(client.IsConnected());
      EXPECT_EQ(client.ConnectionState(), 5);
    }
    EXPECT_TRUE(alerts.Saw(text)) << code;
    EXPECT_TRUE(ui.Saw("OnConnectionError(Could not communicate with host.)")) << code;
    m_server.reset();
  }
}

TEST_F(NetPlayTraversalTest, ServerRegistersWithTheTraversalServer)
{
  StartTraversalServer();
  RecordingNetPlayUI ui;
  NetPlay::NetPlayServer server(0, &ui, Traversal());
  ASSERT_TRUE(server.IsConnected());
  EXPECT_TRUE(WaitFor([&] { return ui.Saw("OnTraversalStateChanged(1)"); }, 5s));
}

TEST(NetPlayHelloTest, RefusedHelloIsExplainedAndLeavesTheClientUnconnected)
{
  NetPlay::SetCompatibilityText(kCompatibility);
  RecordingNetPlayUI server_ui;
  NetPlay::NetPlayServer server(0, &server_ui, NetPlay::TraversalSettings{});
  ASSERT_TRUE(server.IsConnected());

  // The text is process-wide, so it is changed only once the server is up. The hello is exchanged
  // within the client's constructor, so the old text can be restored right after it.
  NetPlay::SetCompatibilityText("another build");
  RecordingNetPlayUI ui;
  NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1", server.GetPort(), &ui,
                                "alice", NetPlay::TraversalSettings{});
  NetPlay::SetCompatibilityText(kCompatibility);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.LastHelloResult(), 5);
  // The expected text comes from ConnectResultText, so the test pins the result code 5 and not its
  // wording.
  EXPECT_EQ(ui.Calls(), std::vector<std::string>{
                            fmt::format("OnConnectionError({})", NetPlay::ConnectResultText(5))});

  // The server is none the worse: the next player gets the first id.
  RecordingNetPlayUI next_ui;
  NetPlay::NetPlayClient next(Core::System::GetInstance(), "127.0.0.1", server.GetPort(), &next_ui,
                              "bob", NetPlay::TraversalSettings{});
  EXPECT_TRUE(next.IsConnected());
  EXPECT_EQ(next.GetLocalPlayerId(), 1);
}
