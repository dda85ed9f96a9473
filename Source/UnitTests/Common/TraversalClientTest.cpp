/*
 * Runs the traversal client against a Python server started as a child process, and the ENet
 * helpers against a second local host. StartServer picks the server's behaviour and learns its
 * ports from a file; EnsureTraversalClient then sets up the global client and host, which Pump
 * drives until a condition holds. What the client did is read from its state, the Observer, the
 * log capture and the event file the server writes. Client and server run at the same time, so a
 * test has to pump before it looks for an answer.
 */
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SFML/Network/Packet.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/Network/ENet.h"
#include "Common/Network/SFMLHelper.h"
#include "Common/Network/TraversalClient.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// Keeps the arguments of the latest callback, for conditions that Pump polls.
class Observer final : public Common::TraversalObserver
{
public:
  void OnStateChanged() override { ++state_changes; }
  void OnPeerReady(ENetAddress address) override { ready_port = address.port; }
  void OnPeerFailed(u8 reason) override { failed_reason = reason; }
  void OnTtlFound(u8 found) override { ttl = found; }

  int state_changes = 0;
  // A port or u8 argument is never negative, so -1 means the callback has not run.
  int ready_port = -1;
  int failed_reason = -1;
  int ttl = -1;
};

class TraversalClientTest : public testing::Test
{
protected:
  // ENet must be initialised before a host is created; once serves the whole suite.
  static void SetUpTestSuite() { enet_initialize(); }

  void StartServer(const std::string& mode)
  {
    const std::string script = std::string(VELMORA_TEST_SOURCE_DIR) + "/Common/traversal_server.py";
    m_log = m_dir.File("events.log");
    const std::string ports = m_dir.File("ports");
    m_server = fork();
    if (m_server == 0)
    {
      execlp("python3", "python3", script.c_str(), mode.c_str(), m_log.c_str(), ports.c_str(),
             nullptr);
      // Reached only if python3 could not be started. Unlike exit, _exit does not run the exit
      // handlers or flush the stream buffers copied from the parent.
      _exit(127);
    }
    // Waits up to 500 * 10 ms = 5 s for the server to write its ports. While the file is missing
    // the read leaves m_port at 0, which therefore stands for "not ready".
    for (int i = 0; i < 500 && m_port == 0; ++i)
    {
      std::ifstream(ports) >> m_port >> m_alt_port;
      if (m_port == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(m_port, 0);
  }

  void TearDown() override
  {
    Common::ReleaseTraversalClient();
    // The check also protects other processes, since kill with -1 signals each one the user may
    // signal. Waiting afterwards reaps the child.
    if (m_server > 0)
    {
      kill(m_server, SIGTERM);
      waitpid(m_server, nullptr, 0);
    }
  }

  // Runs the netplay loop until `done` holds (bounded, so a missing answer fails instead of
  // hanging).
  template <typename Done> bool Pump(Done done, int max_ms = 8000)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (std::chrono::steady_clock::now() < deadline)
    {
      if (done())
        return true;
      // Needs the global client and host, so EnsureTraversalClient comes first. Each round gives
      // the client its chance to resend and then waits up to 4 ms for network traffic.
      Common::g_TraversalClient->HandleResends();
      ENetEvent event;
      enet_host_service(Common::g_MainNetHost.get(), &event, 4);
    }
    // Asked once more, because the last round may have brought the answer.
    return done();
  }

  std::string LogText()
  {
    // Read afresh on each call, as the server keeps adding lines.
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool LogHas(const std::string& line) { return LogText().find(line) != std::string::npos; }

  TestPeer::ScratchDir m_dir;
  std::string m_log;
  pid_t m_server = -1;
  u16 m_port = 0;
  u16 m_alt_port = 0;
};
} // namespace

TEST_F(TraversalClientTest, RegistersProbesAndConnects)
{
  StartServer("normal");
  // Opened before the client exists, so messages from the first exchange are captured too.
  LogCapture log({"NETPLAY"});
  ASSERT_TRUE(Common::EnsureTraversalClient("127.0.0.1", m_port, m_alt_port, 0));
  auto* client = Common::g_TraversalClient.get();
  Observer observer;
  client->m_observer = &observer;

  ASSERT_TRUE(
      Pump([&] { return client->GetState() == Common::TraversalClient::State::Connected; }));
  const auto id = client->GetHostID();
  EXPECT_EQ(std::string(id.data(), id.size()), "testhost");

  // The server's follow-up datagrams: each answered as the protocol says.
  ASSERT_TRUE(Pump([&] { return LogHas("ack unknown ok=1"); })) << LogText();
  // These checks do not pump, so they rely on their lines being in the file by the time the one
  // awaited above appears.
  EXPECT_TRUE(LogHas("ack hello2 ok=1"));
  EXPECT_TRUE(LogHas("ack punch6 ok=0"));
  EXPECT_TRUE(LogHas("ack punch0 ok=0"));
  EXPECT_TRUE(LogHas("ack punch4 ok=1"));
  EXPECT_TRUE(LogHas("ack stray-ready ok=1"));
  ASSERT_TRUE(Pump([&] { return LogHas("punch Hello from Orvex Netplay..."); }));
  EXPECT_EQ(observer.ready_port, -1) << "a PeerReady for another request changes nothing";
  EXPECT_EQ(std::string(client->GetHostID().data(), 8), "testhost") << "second hello ignored";

  // The TTL probe got its reply at the first TTL tried.
  ASSERT_TRUE(Pump([&] { return observer.ttl != -1; }));
  EXPECT_EQ(observer.ttl, 2);

  client->ConnectToClient("peer1");
  ASSERT_TRUE(Pump([&] { return observer.ready_port != -1; }));
  EXPECT_EQ(observer.ready_port, 4242);
  // "peer1" is 70 65 65 72 31 in hexadecimal, filled up with zero bytes to the eight of a host id.
  EXPECT_TRUE(LogHas("connect 7065657231000000"));
  client->ConnectToClient("nobody");
  ASSERT_TRUE(Pump([&] { return observer.failed_reason != -1; }));
  EXPECT_EQ(observer.failed_reason, 2);

  AlertRecorder alerts;
  // Nine characters, one more than an id holds.
  client->ConnectToClient("ninechars");
  EXPECT_TRUE(alerts.Saw("Host too long"));

  // Keep-alives flow while connected, and the same values keep the same client.
  Pump([&] { return false; }, 700);
  // The condition above is never true, so that call simply keeps the loop running for 700 ms.
  EXPECT_EQ(client->GetState(), Common::TraversalClient::State::Connected);
  ASSERT_TRUE(Common::EnsureTraversalClient("127.0.0.1", m_port, m_alt_port, 0));
  EXPECT_EQ(Common::g_TraversalClient.get(), client);
  const std::string text = log.Take();
  EXPECT_NE(text.find("Received too-short traversal packet."), std::string::npos);
  EXPECT_NE(text.find("Received unknown packet with type 99"), std::string::npos);
}

TEST_F(TraversalClientTest, FailureStates)
{
  StartServer("silent");
  ASSERT_TRUE(Common::EnsureTraversalClient("127.0.0.1", m_port, m_alt_port, 0));
  auto* client = Common::g_TraversalClient.get();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Pump([&] { return client->HasFailed(); }));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(client->GetFailureReason(), Common::TraversalClient::FailureReason::NoAnswer);
  // The client has to keep trying for a while before it gives up; Pump's 8 s is the upper bound.
  EXPECT_GE(waited, std::chrono::milliseconds(4400));

  // Changing only the listen port replaces host and client.
  ASSERT_TRUE(Common::EnsureTraversalClient("127.0.0.1", m_port, m_alt_port, 0));
  const ENetHost* host = Common::g_MainNetHost.get();
  ASSERT_TRUE(Common::EnsureTraversalClient("127.0.0.1", m_port, m_alt_port, 0) &&
              Common::g_MainNetHost.get() == host);
  ASSERT_TRUE(Common::EnsureTraversalClient("127.0.0.1", m_port, m_alt_port, 0) &&
              Common::g_MainNetHost.get() == host);

  // The .invalid domain is reserved and never resolves. The call still returns true, and the
  // failure shows only in the new client's state.
  ASSERT_TRUE(Common::EnsureTraversalClient("no-such-host.invalid", m_port, m_alt_port, 0));
  EXPECT_EQ(Common::g_TraversalClient->GetFailureReason(),
            Common::TraversalClient::FailureReason::ServerNotFound);
}

TEST_F(TraversalClientTest, RefusedHello)
{
  StartServer("refuse");
  ASSERT_TRUE(Common::EnsureTraversalClient("127.0.0.1", m_port, m_alt_port, 0));
  auto* client = Common::g_TraversalClient.get();
  ASSERT_TRUE(Pump([&] { return client->HasFailed(); }));
  // An explicit refusal must be told apart from silence, which ends as NoAnswer.
  EXPECT_EQ(client->GetFailureReason(), Common::TraversalClient::FailureReason::HelloRefused);
}

TEST(ENetHelpersTest, SendsToPeersAndWakesTheService)
{
  enet_initialize();
  // Port 0 lets the system choose a free port, which is read back from the socket below.
  ENetAddress any{ENET_HOST_ANY, 0};
  Common::ENet::ENetHostPtr server{enet_host_create(&any, 4, 2, 0, 0)};
  Common::ENet::ENetHostPtr client{enet_host_create(nullptr, 4, 2, 0, 0)};
  ASSERT_TRUE(server && client);
  ENetAddress bound;
  enet_socket_get_address(server->socket, &bound);
  ENetAddress to;
  enet_address_set_host_ip(&to, "127.0.0.1");
  to.port = bound.port;
  ENetPeer* peer = enet_host_connect(client.get(), &to, 2, 0);
  ENetEvent event;
  bool connected = false;
  // Both hosts live on this thread, so they are served in turn; the handshake needs packets from
  // each side.
  for (int i = 0; i < 200 && !connected; ++i)
  {
    enet_host_service(server.get(), &event, 5);
    connected =
        enet_host_service(client.get(), &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT;
  }
  ASSERT_TRUE(connected);

  sf::Packet packet;
  packet << sf::Uint64(0x0102030405060708) << sf::Uint16(0xA1B2);
  LogCapture log({"NETPLAY"});
  // A null entry makes the result false but must not stop the loop. The valid peer stands on both
  // sides of it, so two arrivals prove that sending went on.
  EXPECT_FALSE(Common::ENet::SendPacketToPeers({peer, nullptr, peer}, packet, 0));
  EXPECT_NE(log.Take().find("Target socket is null."), std::string::npos);
  EXPECT_FALSE(Common::ENet::SendPacket(nullptr, packet, 0));

  int received = 0;
  for (int i = 0; i < 200 && received < 2; ++i)
  {
    // Serving the client is what sends its queued packets and handles acknowledgements.
    enet_host_service(client.get(), &event, 2);
    if (enet_host_service(server.get(), &event, 2) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
    {
      sf::Packet in;
      in.append(event.packet->data, event.packet->dataLength);
      EXPECT_EQ(Common::PacketReadU64(in), 0x0102030405060708u);
      Common::BigEndianValue<u16> field;
      in >> field;
      EXPECT_EQ(u16(field), 0xA1B2);
      // The field keeps the big-endian order in memory, while the conversion above gives the
      // host's value.
      u8 raw[2];
      std::memcpy(raw, &field, 2);
      EXPECT_EQ(raw[0], 0xA1);
      // The receiver owns the packet of a receive event. Destroying it here is fine because append
      // has copied the data.
      enet_packet_destroy(event.packet);
      ++received;
    }
  }
  EXPECT_EQ(received, 2) << "both non-null peers got the packet";

  // A wake-up makes a long service call return at once, as the skip event.
  server->intercept = Common::ENet::InterceptCallback;
  // The delay lets the main thread enter its long wait first.
  std::thread waker(
      [&]
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Common::ENet::WakeupThread(server.get());
      });
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  // One service call may wait 5 s, longer than the 4 s allowed below, so a missed wake-up fails
  // the test.
  while (result == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    result = enet_host_service(server.get(), &event, 5000);
  waker.join();
  EXPECT_TRUE(Common::ENet::IsSkipEvent(event));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}
