// The guest socket layer's host side on Windows: Winsock's error numbers and poll bits reach the
// guest as the console's, and the host's network tables come from the IP helper.
#include <array>

#include <gtest/gtest.h>

#include "Common/Network/SocketContext.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/IOS/Network/HostSocketTables.h"
#include "Core/IOS/Network/IP/HostNetwork.h"
#include "Core/IOS/Network/Socket.h"

namespace
{
using IOS::HLE::SocketManager;

class SocketWindowsTest : public ::testing::Test
{
protected:
  // A listening loopback socket and a connected pair through it.
  void SetUp() override
  {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(m_listener, Common::kInvalidHostSocket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(m_listener, 1), 0);
    int length = sizeof(m_address);
    ASSERT_EQ(getsockname(m_listener, reinterpret_cast<sockaddr*>(&m_address), &length), 0);
  }

  void TearDown() override
  {
    for (const Common::HostSocket socket : {m_listener, m_client, m_server})
    {
      if (socket != Common::kInvalidHostSocket)
        Common::CloseHostSocket(socket);
    }
  }

  void Connect()
  {
    m_client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(m_client, reinterpret_cast<sockaddr*>(&m_address), sizeof(m_address)), 0);
    m_server = accept(m_listener, nullptr, nullptr);
    ASSERT_NE(m_server, Common::kInvalidHostSocket);
  }

  Common::SocketContext m_context;
  Common::HostSocket m_listener = Common::kInvalidHostSocket;
  Common::HostSocket m_client = Common::kInvalidHostSocket;
  Common::HostSocket m_server = Common::kInvalidHostSocket;
  sockaddr_in m_address{};
};

TEST_F(SocketWindowsTest, WinsockErrorsReachTheGuestAsTheConsolesResults)
{
  // A closed port refuses the connection.
  sockaddr_in closed = m_address;
  Common::CloseHostSocket(m_listener);
  m_listener = Common::kInvalidHostSocket;
  m_client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(connect(m_client, reinterpret_cast<sockaddr*>(&closed), sizeof(closed)), 0);
  EXPECT_EQ(IOS::HLE::HostErrorToSocketResult(Common::LastSocketError(), false),
            IOS::HLE::SO_ECONNREFUSED);

  // A read with nothing to read would block: -6 for reads and writes, "in progress" otherwise.
  const Common::HostSocket idle = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_TRUE(Common::SetHostSocketNonBlocking(idle));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(idle, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  char byte = 0;
  ASSERT_LT(recv(idle, &byte, 1, 0), 0);
  const int would_block = Common::LastSocketError();
  EXPECT_TRUE(Common::LastSocketErrorIsTransient());
  EXPECT_EQ(IOS::HLE::HostErrorToSocketResult(would_block, true), IOS::HLE::SO_EWOULDBLOCK);
  EXPECT_EQ(IOS::HLE::HostErrorToSocketResult(would_block, false), IOS::HLE::SO_EINPROGRESS);
  Common::CloseHostSocket(idle);

  // A number that is no socket is the guest's bad socket number.
  ASSERT_NE(shutdown(static_cast<Common::HostSocket>(-9), SD_BOTH), 0);
  EXPECT_EQ(IOS::HLE::HostErrorToSocketResult(Common::LastSocketError(), false),
            IOS::HLE::SO_EBADF);
}

TEST_F(SocketWindowsTest, PollBitsTravelBetweenTheGuestAndWSAPoll)
{
  Connect();
  ASSERT_EQ(send(m_client, "frame", 5, Common::kSendWithoutSignal), 5);
  int readable = 0;
  for (int i = 0; i < 100 && readable == 0; ++i)
  {
    ASSERT_TRUE(Common::HostSocketReadableBytes(m_server, &readable));
    if (readable == 0)
      Sleep(10);
  }
  EXPECT_EQ(readable, 5);

  // The guest asks for read-normal (1) and write-normal (8).
  pollfd descriptor{m_server,
                    static_cast<short>(SocketManager::MapPollEvents(
                                           0x9, SocketManager::PollDirection::GuestToHost) &
                                       ~IOS::HLE::kPollReturnedOnly),
                    0};
  ASSERT_EQ(Common::PollHostSockets(&descriptor, 1, 1000), 1);
  EXPECT_EQ(
      SocketManager::MapPollEvents(descriptor.revents, SocketManager::PollDirection::HostToGuest),
      0x9);

  // The peer's close is told as a hang-up with data still to read, or as readable end of stream.
  Common::CloseHostSocket(m_client);
  m_client = Common::kInvalidHostSocket;
  char buffer[8];
  ASSERT_EQ(recv(m_server, buffer, sizeof(buffer), 0), 5);
  descriptor.revents = 0;
  ASSERT_EQ(Common::PollHostSockets(&descriptor, 1, 1000), 1);
  EXPECT_NE(
      SocketManager::MapPollEvents(descriptor.revents, SocketManager::PollDirection::HostToGuest) &
          (0x1 | 0x40),
      0);
}

TEST(HostNetworkWindowsTest, TheTablesComeFromTheIPHelper)
{
  const IOS::HLE::HostNetworkTables tables = IOS::HLE::HostNetwork().ReadTables();
  ASSERT_TRUE(tables.routes.has_value());
  ASSERT_TRUE(tables.addresses.has_value());
  bool loopback = false;
  for (const IOS::HLE::HostAddressRow& row : *tables.addresses)
  {
    EXPECT_NE(row.interface_index, 0u);
    // The subnet's broadcast has every host bit set, in network order.
    EXPECT_EQ(row.broadcast, row.address | ~row.netmask);
    loopback |= row.address == htonl(INADDR_LOOPBACK);
  }
  EXPECT_TRUE(loopback);
  // Whatever the machine's routes, the console gets an interface with an address.
  EXPECT_NE(IOS::HLE::ChooseHostInterface(tables).address, 0u);
}
} // namespace
