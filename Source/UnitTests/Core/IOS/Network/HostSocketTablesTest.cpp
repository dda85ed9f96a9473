// Each row of the host tables against the host call that produces it, on loopback.

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Core/IOS/Network/HostSocketTables.h"
#include "LoopbackPeers.h"

namespace
{
using namespace IOS::HLE;
using LoopbackPeers::Loopback;

// Sockets and listeners closed at the end of the test.
class HostSocketTablesTest : public ::testing::Test
{
protected:
  ~HostSocketTablesTest() override
  {
    for (const int socket : m_open)
      close(socket);
  }

  // Returns its argument so that it can wrap the call that makes the descriptor. A failed call's
  // -1 may be kept too: closing it merely fails.
  int Keep(int socket)
  {
    m_open.push_back(socket);
    return socket;
  }

  int Stream(int flags = 0) { return Keep(socket(AF_INET, SOCK_STREAM | flags, 0)); }

  // A connected pair: the client and the accepted end.
  std::pair<int, int> Connected()
  {
    // The listener's backlog lets the blocking connect finish before accept is called, so one
    // thread can make both ends.
    const int listener = Keep(LoopbackPeers::Listener(1));
    const int client = Stream();
    const sockaddr_in address = Loopback(LoopbackPeers::PortOf(listener));
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return {client, Keep(accept(listener, nullptr, nullptr))};
  }

  // Closes the socket with a reset sent to its peer.
  void Reset(int socket)
  {
    // Lingering switched on with a time of zero makes close send a reset instead of the usual
    // orderly end.
    const linger abort{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(socket);
    // The number must leave the list: the host may hand it out again, and the destructor would
    // then close it twice.
    std::erase(m_open, socket);
  }

  static int ConnectTo(int socket, u16 port)
  {
    const sockaddr_in address = Loopback(port);
    return connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }

  std::vector<int> m_open;
};

TEST_F(HostSocketTablesTest, EachHostErrorMapsToItsResult)
{
  struct Row
  {
    const char* what;
    int error;
    s32 result;
    // Runs when the loop reaches the row, not when the table is built. The call under test has to
    // come last in it, because the loop reads the errno it leaves behind.
    std::function<int()> call;
  };
  const std::vector<Row> rows = {
      {"a refused connect", ECONNREFUSED, SO_ECONNREFUSED,
       [&] { return ConnectTo(Stream(), LoopbackPeers::ClosedPort()); }},
      {"a second connect while the first is in progress", EALREADY, SO_EALREADY,
       [&]
       {
         // Backlog 0 takes one connection and drops the SYNs of the rest.
         const int listener = Keep(LoopbackPeers::Listener(0));
         // Nothing accepts these connections, so the queue stays full and the next connect cannot
         // complete. On a listener with room, loopback would finish it at once and the second
         // connect would not see EALREADY.
         for (int i = 0; i < 3; ++i)
           ConnectTo(Stream(SOCK_NONBLOCK), LoopbackPeers::PortOf(listener));
         const int socket = Stream(SOCK_NONBLOCK);
         EXPECT_EQ(ConnectTo(socket, LoopbackPeers::PortOf(listener)), -1);
         EXPECT_EQ(errno, EINPROGRESS);
         // The loop sees just the last errno of a row, so the result for EINPROGRESS is checked
         // here, between the two connects.
         EXPECT_EQ(HostErrorToSocketResult(errno, false), SO_EINPROGRESS);
         return ConnectTo(socket, LoopbackPeers::PortOf(listener));
       }},
      {"a connect on a connected socket", EISCONN, SO_EISCONN,
       [&]
       {
         const auto [client, server] = Connected();
         // Port 0 does no harm, as the host refuses a connected socket before it tries the
         // address.
         const sockaddr_in peer = Loopback(0);
         return connect(client, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
       }},
      {"a receive on a socket never connected", ENOTCONN, SO_ENOTCONN,
       [&]
       {
         char byte;
         return static_cast<int>(recv(Stream(), &byte, 1, 0));
       }},
      {"a bind to a port in use", EADDRINUSE, SO_EADDRINUSE,
       [&]
       {
         const sockaddr_in address =
             Loopback(LoopbackPeers::PortOf(Keep(LoopbackPeers::Listener(1))));
         return bind(Stream(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
       }},
      {"a receive on a pipe", ENOTSOCK, SO_EBADF,
       [&]
       {
         // A pipe's end is an open descriptor but no socket, so the host says ENOTSOCK. The guest
         // gets SO_EBADF for it, the same result as for the bad number in the next row.
         int ends[2];
         EXPECT_EQ(pipe(ends), 0);
         Keep(ends[0]);
         Keep(ends[1]);
         char byte;
         return static_cast<int>(recv(ends[0], &byte, 1, 0));
       }},
      {"a receive on the number of an unknown guest socket", EBADF, SO_EBADF,
       [&]
       {
         char byte;
         return static_cast<int>(recv(-9, &byte, 1, 0));
       }},
      {"a broadcast without SO_BROADCAST", EACCES, SO_EACCES,
       [&]
       {
         sockaddr_in broadcast = Loopback(9);
         broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
         return static_cast<int>(sendto(Keep(socket(AF_INET, SOCK_DGRAM, 0)), "x", 1, 0,
                                        reinterpret_cast<const sockaddr*>(&broadcast),
                                        sizeof(broadcast)));
       }},
      {"a datagram larger than UDP carries", EMSGSIZE, SO_EFAILURE,
       [&]
       {
         // UDP over IPv4 carries at most 65,535 - 20 - 8 = 65,507 bytes, so 70,000 fail in sendto
         // itself and nothing needs to listen on the port.
         const std::vector<char> data(70'000);
         const sockaddr_in to = Loopback(9);
         return static_cast<int>(sendto(Keep(socket(AF_INET, SOCK_DGRAM, 0)), data.data(),
                                        data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                        sizeof(to)));
       }},
      {"a receive after the peer reset the connection", ECONNRESET, SO_ECONNRESET,
       [&]
       {
         const auto [client, server] = Connected();
         Reset(server);
         // The reset makes the socket readable, so this wait ensures it has arrived before the
         // receive.
         EXPECT_TRUE(LoopbackPeers::WaitFor(client, POLLIN));
         char byte;
         return static_cast<int>(recv(client, &byte, 1, 0));
       }},
      {"a send on a connection the host closed", EPIPE, SO_EFAILURE,
       [&]
       {
         const auto [client, server] = Connected();
         shutdown(client, SHUT_WR);
         // With the sending side shut down, send would also raise SIGPIPE and end the test
         // program; MSG_NOSIGNAL leaves just the EPIPE error.
         return static_cast<int>(send(client, "x", 1, MSG_NOSIGNAL));
       }},
  };
  for (const Row& row : rows)
  {
    // Cleared so that an error left by an earlier row cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(row.call(), -1) << row.what;
    EXPECT_EQ(errno, row.error) << row.what;
    EXPECT_EQ(HostErrorToSocketResult(errno, false), row.result) << row.what;
  }

  // Would-block is -6 for reads and writes and "in progress" for the other calls.
  const auto [client, server] = Connected();
  char byte;
  EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(HostErrorToSocketResult(errno, true), SO_EWOULDBLOCK);
  EXPECT_EQ(HostErrorToSocketResult(errno, false), SO_EINPROGRESS);

  // Errors loopback cannot produce.
  EXPECT_EQ(HostErrorToSocketResult(ENOMEM, true), SO_ENOMEM);
  // ENOBUFS and ENOMEM share one guest result.
  EXPECT_EQ(HostErrorToSocketResult(ENOBUFS, true), SO_ENOMEM);
  EXPECT_EQ(HostErrorToSocketResult(ENETUNREACH, false), SO_ENETUNREACH);
  EXPECT_EQ(HostErrorToSocketResult(ENETRESET, false), SO_ENETRESET);
  EXPECT_EQ(HostErrorToSocketResult(EHOSTUNREACH, false), SO_EHOSTUNREACH);
}

TEST_F(HostSocketTablesTest, PollBitsAreTheHostsOwn)
{
  // Polls once without waiting and gathers the guest bit of each host bit that came back, so
  // whatever is to be seen must already have happened. A connected client asked for POLLWRNORM,
  // for example, gives 0x8.
  const auto guest_events = [](int socket, short requested)
  {
    pollfd descriptor{socket, requested, 0};
    // A bad descriptor counts as ready too, since poll reports it through revents, so 1 is
    // expected in each use below.
    EXPECT_EQ(poll(&descriptor, 1, 0), 1);
    u32 guest = 0;
    for (const auto& [host, guest_bit] : kPollEventPairs)
    {
      if (descriptor.revents & host)
        guest |= guest_bit;
    }
    return guest;
  };
  const auto [client, server] = Connected();
  EXPECT_EQ(guest_events(client, POLLWRNORM), 0x8u) << "writable";
  ASSERT_EQ(send(server, "x", 1, 0), 1);
  // The byte has to reach the client first, because guest_events does not wait for it.
  ASSERT_TRUE(LoopbackPeers::WaitFor(client, POLLIN));
  EXPECT_EQ(guest_events(client, POLLRDNORM), 0x1u) << "readable";

  const auto [reset, reset_peer] = Connected();
  Reset(reset_peer);
  ASSERT_TRUE(LoopbackPeers::WaitFor(reset, POLLIN));
  // No events are requested: the host reports errors and hang-ups regardless. The mask keeps those
  // two bits, 0x20 and 0x40, and both must be set.
  EXPECT_EQ(guest_events(reset, 0) & 0x60u, 0x60u) << "error and hang-up";
  EXPECT_EQ(guest_events(1000, 0), 0x80u) << "a number that is no descriptor";
  EXPECT_EQ(kPollRestoredMarker, POLLERR | POLLHUP);
}

TEST_F(HostSocketTablesTest, SocketOptionsAndFamiliesReachTheHost)
{
  const int socket = Stream();
  for (const u32 option :
       {0x4u, 0x80u, 0x100u, 0x1001u, 0x1002u, 0x1003u, 0x1004u, 0x1008u, 0x1009u})
  {
    // Large enough for the options that return a structure, such as linger, as well as for plain
    // integers.
    u8 value[20] = {};
    socklen_t length = sizeof(value);
    // Success shows that the host knows the translated name, not that it is the right one. The
    // type read below settles that for 0x1008, which must give SOCK_STREAM.
    EXPECT_EQ(getsockopt(socket, GuestSocketLevelToHost(0xFFFF), GuestSocketOptionToHost(option),
                         value, &length),
              0)
        << std::hex << option;
  }
  int type = 0;
  socklen_t length = sizeof(type);
  getsockopt(socket, GuestSocketLevelToHost(0xFFFF), GuestSocketOptionToHost(0x1008), &type,
             &length);
  EXPECT_EQ(type, SOCK_STREAM);
  EXPECT_EQ(GuestSocketOptionToHost(0x2001), 0x2001) << "unknown names pass unchanged";
  EXPECT_TRUE(IsKnownGuestSocketOption(0x1009));
  EXPECT_FALSE(IsKnownGuestSocketOption(0x1007)) << "the host's own number is no guest name";
  EXPECT_EQ(GuestSocketLevelToHost(6), 6) << "unknown levels pass unchanged";

  EXPECT_EQ(GuestFamilyToHost(2), AF_INET);
  EXPECT_EQ(GuestFamilyToHost(7), std::nullopt);
  // The local variable named socket hides the function, hence the leading colons. Family 23 must
  // have a host counterpart, as the optional is dereferenced unchecked.
  const int ipv6 = Keep(::socket(*GuestFamilyToHost(23), SOCK_DGRAM, 0));
  ASSERT_GE(ipv6, 0);
  sockaddr_storage address{};
  socklen_t address_length = sizeof(address);
  // An unbound socket already reports its family, so 23 makes the full round trip: to the host's
  // number, through a real socket and back.
  ASSERT_EQ(getsockname(ipv6, reinterpret_cast<sockaddr*>(&address), &address_length), 0);
  EXPECT_EQ(HostFamilyToGuest(address.ss_family), 23);
  EXPECT_EQ(HostFamilyToGuest(AF_INET), 2);
}
} // namespace
