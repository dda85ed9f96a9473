// Netplay's socket helpers over Winsock: two ENet hosts on loopback, the service call woken by
// its one-byte datagram, and the QoS flow of a connected peer, which must leave the connection
// working whether or not the system grants it.

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <SFML/Network/Packet.hpp>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Network/ENet.h"
#include "Common/Network/QoSSession.h"

namespace
{
using namespace std::chrono_literals;
using Common::ENet::ENetHostPtr;

class NetplaySocketWindowsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_EQ(enet_initialize(), 0);
    initialized = true;
    // Loopback only, on a port the system picks.
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    server.reset(enet_host_create(&address, 2, 1, 0, 0));
    ASSERT_NE(server, nullptr);
    server->intercept = Common::ENet::InterceptCallback;
    ENetAddress bound{};
    ASSERT_EQ(enet_socket_get_address(server->socket, &bound), 0);
    ASSERT_NE(bound.port, 0);
    client.reset(enet_host_create(nullptr, 1, 1, 0, 0));
    ASSERT_NE(client, nullptr);
    client->intercept = Common::ENet::InterceptCallback;

    bound.host = address.host;
    client_peer = enet_host_connect(client.get(), &bound, 1, 0);
    ASSERT_NE(client_peer, nullptr);
    // Both sides serviced until each has seen the connection.
    bool client_connected = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!client_connected || server_peer == nullptr) &&
           std::chrono::steady_clock::now() < deadline)
    {
      ENetEvent event;
      if (enet_host_service(server.get(), &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
        server_peer = event.peer;
      if (enet_host_service(client.get(), &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
        client_connected = true;
    }
    ASSERT_TRUE(client_connected);
    ASSERT_NE(server_peer, nullptr);
  }
  void TearDown() override
  {
    client.reset();
    server.reset();
    if (initialized)
      enet_deinitialize();
  }

  // Sends one reliable packet from the client and services both hosts until the server has it.
  bool ClientReachesServer(u32 value)
  {
    sf::Packet packet;
    packet << value;
    if (!Common::ENet::SendPacket(client_peer, packet, 0))
      return false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline)
    {
      ENetEvent event;
      enet_host_service(client.get(), &event, 5);
      if (enet_host_service(server.get(), &event, 5) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
      {
        u32 received = 0;
        bool same = false;
        if (event.packet->dataLength == sizeof(received))
        {
          std::memcpy(&received, event.packet->data, sizeof(received));
          same = ENET_NET_TO_HOST_32(received) == value;
        }
        enet_packet_destroy(event.packet);
        return same;
      }
    }
    return false;
  }

  bool initialized = false;
  ENetHostPtr server;
  ENetHostPtr client;
  ENetPeer* client_peer = nullptr;
  ENetPeer* server_peer = nullptr;
};

TEST_F(NetplaySocketWindowsTest, AWakeUpEndsABlockedServiceCall)
{
  std::atomic<int> result{-2};
  std::atomic<int> type{-1};
  std::thread waiter(
      [&]
      {
        ENetEvent event{};
        // Long enough that only the wake-up can end it within the wait below.
        result = enet_host_service(server.get(), &event, 60000);
        type = static_cast<int>(event.type);
      });
  // The wake-up may land before the call blocks: the datagram then waits in the socket.
  std::this_thread::sleep_for(100ms);
  Common::ENet::WakeupThread(server.get());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (result == -2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (result == -2)
  {
    // The call did not return: end it the way the test can, then fail.
    Common::ENet::WakeupThread(server.get());
  }
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(type, Common::ENet::kSkipEventType);
  // The connection is unharmed.
  EXPECT_TRUE(ClientReachesServer(0x12345678));
}

TEST_F(NetplaySocketWindowsTest, AQoSFlowLeavesThePeerConnected)
{
  {
    Common::QoSSession inert(nullptr);
    EXPECT_FALSE(inert.Successful());
  }
  for (ENetPeer* peer : {client_peer, server_peer})
  {
    Common::QoSSession session(peer, 184);
    const bool granted = session.Successful();
    // A flow moves with its session; the one moved from closes nothing.
    Common::QoSSession moved(std::move(session));
    EXPECT_EQ(moved.Successful(), granted);
    EXPECT_FALSE(session.Successful());
    Common::QoSSession assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Successful(), granted);
    EXPECT_TRUE(ClientReachesServer(granted ? 1 : 2)) << "with the flow " << granted;
  }
  // And after the flows are gone.
  EXPECT_TRUE(ClientReachesServer(3));
}
} // namespace
