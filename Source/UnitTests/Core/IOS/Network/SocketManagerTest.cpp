// The socket manager against real peers on 127.0.0.1: socat echo servers, listeners the test
// accepts on itself, a listener whose queue is full and a closed port.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "Core/IOS/Network/HostSocketTables.h"
#include "SocketTestFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using namespace IOS::HLE;
using LoopbackPeers::SocatEcho;
using ConnectState = WiiSocket::ConnectState;

// Runs guest socket operations against real loopback peers and checks reply codes, guest memory
// and connection states. An operation is written into guest memory as a request and queued; one
// that has to wait for the host makes progress when Manager().Update() runs, so tests call that
// themselves or go through UpdateUntilAnswered. Shutdown and closing answer a waiting receive at
// once. Peer descriptors collect in m_peers and are closed at the end of a test. SocketStateTest
// extends the fixture to savestates taken with polls still pending.
class SocketManagerTest : public SocketTestFixture
{
protected:
  // A guest socket connected to a listener of the test, and the test's end of it.
  std::pair<s32, int> ConnectedPair(int listener)
  {
    // The guest connect finishes first: the kernel completes it in the listener's queue, so accept
    // finds a connection waiting and one thread is enough.
    const s32 number = ConnectedSocket(LoopbackPeers::PortOf(listener));
    const int peer = accept(listener, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    m_peers.push_back(peer);
    return {number, peer};
  }

  void TearDown() override
  {
    for (const int peer : m_peers)
      close(peer);
    SocketTestFixture::TearDown();
  }

  std::vector<int> m_peers;
};

TEST_F(SocketManagerTest, EchoRoundTripsOverTcpAndUdp)
{
  for (const SocatEcho::Kind kind : {SocatEcho::Kind::Tcp, SocatEcho::Kind::Udp})
  {
    const bool tcp = kind == SocatEcho::Kind::Tcp;
    SocatEcho echo(kind);
    ASSERT_TRUE(echo.IsRunning());
    const s32 number = Manager().CreateSocket(2, tcp ? 1 : 2, 0);
    ASSERT_GE(number, 0);
    if (tcp)
    {
      ASSERT_EQ(UpdateUntilAnswered(QueueConnect(number, echo.Port()), number, POLLOUT), 0);
    }

    const std::string text = tcp ? "hello over tcp" : "hello over udp";
    EXPECT_EQ(
        UpdateUntilAnswered(QueueSend(number, text, 0, tcp ? 0 : echo.Port()), number, POLLOUT),
        static_cast<s32>(text.size()));
    // The source address is asked for with UDP only. It lands at kSourceAddress with the family at
    // byte 1, the port at 2 and the address at 4, where 0x7F000001 is 127.0.0.1.
    const u32 receive = QueueReceive(number, 64, 0, !tcp);
    ASSERT_EQ(UpdateUntilAnswered(receive, number), static_cast<s32>(text.size()));
    EXPECT_EQ(Received(text.size()), text);
    if (!tcp)
    {
      EXPECT_EQ(Memory().Read_U8(kSourceAddress + 1), 2);
      EXPECT_EQ(Memory().Read_U16(kSourceAddress + 2), echo.Port());
      EXPECT_EQ(Memory().Read_U32(kSourceAddress + 4), 0x7F000001u);
    }
    EXPECT_EQ(Manager().RemoveSocket(number), 0);
  }
}

TEST_F(SocketManagerTest, ConnectResultsAndStates)
{
  // Blocking, to a closed port: in progress at first, then refused.
  const s32 refused = Manager().CreateSocket(2, 1, 0);
  EXPECT_EQ(
      UpdateUntilAnswered(QueueConnect(refused, LoopbackPeers::ClosedPort()), refused, POLLOUT),
      SO_ECONNREFUSED);
  EXPECT_EQ(Manager().GetSocket(refused)->GetConnectState(), ConnectState::Error);

  // Non-blocking: answered "in progress" at the next update, connected once the host says so.
  const int listener = LoopbackPeers::Listener(4);
  const s32 number = Manager().CreateSocket(2, 1, 0);
  // Sets flag 4, non-blocking, which the fcntl with command 3 at the end reads back as 4.
  const u32 fcntl = QueueFcntl(number, 4, 4);
  Manager().Update();
  ASSERT_EQ(Result(fcntl), 0);
  const u32 connect = QueueConnect(number, LoopbackPeers::PortOf(listener));
  EXPECT_FALSE(Answered(connect)) << "attempted before the update";
  Manager().Update();
  ASSERT_TRUE(Answered(connect));
  EXPECT_EQ(Result(connect), SO_EINPROGRESS);
  WiiSocket& socket = const_cast<WiiSocket&>(*Manager().GetSocket(number));
  EXPECT_EQ(socket.GetConnectState(), ConnectState::Connecting);
  // Writability of the host socket means the connect has ended. No Update runs in between, so it
  // is RefreshConnectState that turns Connecting into Connected.
  ASSERT_TRUE(LoopbackPeers::WaitFor(socket.GetHostSocket(), POLLOUT));
  EXPECT_EQ(socket.RefreshConnectState(), ConnectState::Connected);
  const u32 flags = QueueFcntl(number, 3, 0);
  Manager().Update();
  EXPECT_EQ(Result(flags), 4);
  close(listener);
}

TEST_F(SocketManagerTest, ABlockingConnectThatNeverCompletesTimesOut)
{
  Config::SetCurrent(Config::MAIN_NETWORK_TIMEOUT, 2);
  // Backlog 0 takes one connection; the SYNs of the others are dropped.
  const int listener = LoopbackPeers::Listener(0);
  const sockaddr_in address = LoopbackPeers::Loopback(LoopbackPeers::PortOf(listener));
  std::vector<int> fillers;
  // The fillers occupy the listener's queue before the guest connects. They are non-blocking, so
  // these calls return at once even for connections that never complete.
  for (int i = 0; i < 3; ++i)
  {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(fillers.back(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
  const s32 number = Manager().CreateSocket(2, 1, 0);
  const auto start = std::chrono::steady_clock::now();
  // The limit of 10'000 leaves room beyond the configured 2 seconds; the elapsed time then shows
  // that the error was not an early failure.
  const s32 result =
      UpdateUntilAnswered(QueueConnect(number, ntohs(address.sin_port)), number, POLLOUT, 10'000);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, SO_ENETUNREACH);
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_EQ(Manager().GetSocket(number)->GetConnectState(), ConnectState::Error);
  for (const int filler : fillers)
    close(filler);
  close(listener);
  Config::SetCurrent(Config::MAIN_NETWORK_TIMEOUT, 190);
}

TEST_F(SocketManagerTest, ReceivesWaitPeekAndDontWait)
{
  const int listener = LoopbackPeers::Listener(4);
  const auto [number, peer] = ConnectedPair(listener);

  const u32 blocking = QueueReceive(number, 64);
  Manager().Update();
  Manager().Update();
  EXPECT_FALSE(Answered(blocking)) << "a blocking receive was answered before any data";
  // Flag 4 asks not to wait. This receive is answered although an older blocking one on the same
  // socket is still queued, so a waiting operation does not hold up later ones.
  const u32 dont_wait = QueueReceive(number, 64, 4);
  Manager().Update();
  EXPECT_EQ(Result(dont_wait), SO_EWOULDBLOCK);
  EXPECT_FALSE(Answered(blocking));

  ASSERT_EQ(send(peer, "abcd", 4, 0), 4);
  ASSERT_EQ(UpdateUntilAnswered(blocking, number), 4);
  EXPECT_EQ(Received(4), "abcd");

  ASSERT_EQ(send(peer, "xyz", 3, 0), 3);
  ASSERT_TRUE(LoopbackPeers::WaitFor(Manager().LookupHostSocket(number), POLLIN));
  // Clears the earlier abcd; otherwise bytes left from that receive could not be told from bytes
  // copied by the peek.
  Memory().Memset(kReceiveBuffer, 0, 8);
  // Flag 2 peeks: the reply gives the size, 3, but the guest buffer stays untouched and the data
  // stays queued for the next receive.
  const u32 peek = QueueReceive(number, 64, 2);
  Manager().Update();
  EXPECT_EQ(Result(peek), 3);
  EXPECT_EQ(Received(3), std::string(3, '\0')) << "a peek copied data";
  EXPECT_EQ(UpdateUntilAnswered(QueueReceive(number, 64), number), 3) << "the peek took data";
  EXPECT_EQ(Received(3), "xyz");
  close(listener);
}

TEST_F(SocketManagerTest, PollAnswersTheReadySocketAndWaitsOtherwise)
{
  const int listener = LoopbackPeers::Listener(4);
  std::vector<std::pair<s32, int>> pairs;
  for (int i = 0; i < 3; ++i)
    pairs.push_back(ConnectedPair(listener));

  const u32 timeout = 0x00500000;
  const u32 array = 0x00500100;
  // Writes a poll over the three sockets: a 64-bit timeout and an array of 12-byte entries with
  // the socket number, the wanted events and the returned events, 36 bytes in all. The returned
  // events start as 0xFFFFFFFF, so a field the poll never wrote would not pass for 0. StartPoll
  // gives no reply for a valid poll; a later Update answers it.
  auto write_poll = [&](s64 milliseconds)
  {
    Memory().Write_U64(static_cast<u64>(milliseconds), timeout);
    for (u32 i = 0; i < 3; ++i)
    {
      Memory().Write_U32(static_cast<u32>(pairs[i].first), array + 12 * i);
      Memory().Write_U32(0x1, array + 12 * i + 4);
      Memory().Write_U32(0xFFFFFFFF, array + 12 * i + 8);
    }
    const u32 block = NextBlock();
    WriteRequest(block, IPC_CMD_IOCTL, 0, {11, timeout, 8, array, 36});
    EXPECT_FALSE(Manager().StartPoll(IOCtlRequest(Memory(), block)));
    return block;
  };

  // A timeout of 0 is answered at the next Update with 0 ready entries. The -1 below waits until
  // data arrives, and its result 1 counts the ready sockets.
  const u32 nothing_ready = write_poll(0);
  Manager().Update();
  EXPECT_EQ(Result(nothing_ready), 0);

  const u32 forever = write_poll(-1);
  Manager().Update();
  EXPECT_FALSE(Answered(forever));
  ASSERT_EQ(send(pairs[1].second, "!", 1, 0), 1);
  ASSERT_EQ(UpdateUntilAnswered(forever, pairs[1].first), 1);
  EXPECT_EQ(Memory().Read_U32(array + 4 + 8), 0x1u) << "the ready entry";
  EXPECT_EQ(Memory().Read_U32(array + 8), 0u);
  EXPECT_EQ(Memory().Read_U32(array + 24 + 8), 0u);
  close(listener);
}

TEST_F(SocketManagerTest, ShutdownCutsOffPendingOperations)
{
  const int listener = LoopbackPeers::Listener(4);
  const auto [number, peer] = ConnectedPair(listener);
  const u32 receive = QueueReceive(number, 64);
  Manager().Update();
  ASSERT_FALSE(Answered(receive));
  // Shutting down with 0 answers the waiting receive inside the call, before any further Update.
  EXPECT_EQ(Manager().ShutdownGuestSocket(number, 0), 0);
  ASSERT_TRUE(Answered(receive));
  EXPECT_EQ(Result(receive), SO_ENOTCONN);
  // Tried once more, but not answered again.
  Memory().Write_U32(0, receive);
  // The request's first word was zeroed, so a second reply would make Answered true again.
  Manager().Update();
  EXPECT_FALSE(Answered(receive));

  const s32 datagram = Manager().CreateSocket(2, 2, 0);
  EXPECT_EQ(Manager().ShutdownGuestSocket(datagram, 2), 0);
  EXPECT_EQ(Manager().ShutdownGuestSocket(number, 3), SO_EINVAL);
  close(listener);
}

TEST_F(SocketManagerTest, ClosingAnswersQueuedOperationsAndDeterminismClosesAll)
{
  const int listener = LoopbackPeers::Listener(4);
  const auto [number, peer] = ConnectedPair(listener);
  const u32 receive = QueueReceive(number, 64);
  // No Update has run, so the receive is still waiting in the queue; closing answers it, and the
  // guest is not left waiting for a reply.
  EXPECT_EQ(Manager().RemoveSocket(number), 0);
  EXPECT_EQ(Result(receive), SO_ENOTCONN);
  EXPECT_EQ(Manager().RemoveSocket(number), SO_EBADF) << "closed twice";

  const auto [second, second_peer] = ConnectedPair(listener);
  const u32 pending = QueueReceive(second, 64);
  // Switching determinism on closes the open sockets and answers the pending receive in the same
  // call. LookupHostSocket gives -9 for a number without a socket.
  Kernel().UpdateWantDeterminism(true);
  EXPECT_EQ(Result(pending), SO_ENOTCONN);
  EXPECT_EQ(Manager().LookupHostSocket(second), -9);

  // A socket without a host socket is a bad socket number, not a success.
  WiiSocket empty(Manager());
  EXPECT_EQ(empty.CloseFd(), SO_EBADF);
  EXPECT_EQ(Manager().LastResult(), SO_EBADF);
  close(listener);
}

TEST_F(SocketManagerTest, TheTwentyFifthSocketIsRefusedAndNumbersAreReused)
{
  std::vector<s32> numbers;
  for (s32 i = 0; i < SocketManager::kMaxSockets; ++i)
    numbers.push_back(Manager().CreateSocket(2, 2, 0));
  for (s32 i = 0; i < SocketManager::kMaxSockets; ++i)
    EXPECT_EQ(numbers[static_cast<size_t>(i)], i);
  const int open_before = LoopbackPeers::OpenDescriptors();
  EXPECT_EQ(Manager().CreateSocket(2, 2, 0), SO_EMFILE);
  EXPECT_EQ(LoopbackPeers::OpenDescriptors(), open_before) << "the refused host socket leaked";
  EXPECT_EQ(Manager().RemoveSocket(7), 0);
  EXPECT_EQ(Manager().RemoveSocket(3), 0);
  // Numbers are not reused in the order of closing: 7 was closed before 3, yet the lower 3 is
  // handed out first.
  EXPECT_EQ(Manager().CreateSocket(2, 1, 0), 3);
  EXPECT_EQ(Manager().CreateSocket(2, 1, 0), 7);
}

TEST_F(SocketManagerTest, CreateSocketRefusals)
{
  struct Case
  {
    s32 family, type, protocol, result;
  };
  // The order of checks shows in {2, 3, 1}: type and protocol are both bad, and the protocol error
  // wins. Protocol 6 is refused even for a stream socket. The last two rows expect the socket
  // numbers 0 and 1, since the refused calls use up no number.
  const Case cases[] = {
      {2, 1, 6, SO_EPROTONOSUPPORT},
      {2, 3, 0, SO_EPROTOTYPE},
      {7, 1, 0, SO_EAFNOSUPPORT},
      {2, 3, 1, SO_EPROTONOSUPPORT},
      {23, 2, 0, 0},
      {2, 2, 0, 1},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(Manager().CreateSocket(c.family, c.type, c.protocol), c.result)
        << c.family << " " << c.type << " " << c.protocol;
  }
}

TEST_F(SocketManagerTest, BadInputIsRefused)
{
  const s32 number = Manager().CreateSocket(2, 1, 0);
  LogCapture log({"IOS_NET"});
  const u32 unknown = QueueReceive(9, 64);
  EXPECT_EQ(Result(unknown), SO_EBADF);
  EXPECT_EQ(Manager().ShutdownGuestSocket(9, 0), SO_EBADF);
  EXPECT_EQ(Manager().RemoveSocket(9), SO_EBADF);
  EXPECT_EQ(Manager().LookupHostSocket(9), -9);

  struct PollCase
  {
    const char* what;
    u32 in, in_size, out, out_size;
  };
  // Each row breaks one rule: there must be an entry, 25 * 12 bytes is one entry above the limit
  // of 24, the timeout needs its 8 bytes, and the array must lie in guest memory.
  const PollCase polls[] = {
      {"no entries", 0x00500000, 8, 0x00500100, 0},
      {"25 entries", 0x00500000, 8, 0x00500100, 25 * 12},
      {"no input buffer", 0, 0, 0x00500100, 12},
      {"a timeout shorter than 8 bytes", 0x00500000, 4, 0x00500100, 12},
      {"an array outside RAM", 0x00500000, 8, 0x03000000, 12},
  };
  for (const PollCase& c : polls)
  {
    const u32 block = NextBlock();
    WriteRequest(block, IPC_CMD_IOCTL, 0, {11, c.in, c.in_size, c.out, c.out_size});
    const auto reply = Manager().StartPoll(IOCtlRequest(Memory(), block));
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->return_value, SO_EINVAL) << c.what;
  }

  // A receive into a buffer that runs past the end of MEM1.
  const u32 parameters = 0x00500200;
  Memory().Write_U32(static_cast<u32>(number), parameters);
  Memory().Write_U32(4, parameters + 4);
  // 0x017FFF00 + 0x1000 is 0x01800F00, past MEM1's end at 0x01800000, so a valid start address
  // alone is not enough.
  const u32 outside =
      QueueIOCtlV(number, NetworkOperation::ReceiveFrom, {{parameters, 8}}, {{0x017FFF00, 0x1000}});
  Manager().Update();
  EXPECT_EQ(Result(outside), SO_EINVAL);
  EXPECT_TRUE(log.Contains("DoSock: Error, fd not found (00000009, "));
}

TEST_F(SocketManagerTest, PollEventsMapBothWays)
{
  using Direction = SocketManager::PollDirection;
  for (const auto& [host, guest] : kPollEventPairs)
  {
    EXPECT_EQ(SocketManager::MapPollEvents(static_cast<s32>(guest), Direction::GuestToHost), host);
    EXPECT_EQ(SocketManager::MapPollEvents(host, Direction::HostToGuest), static_cast<s32>(guest));
  }
  LogCapture log({"IOS_NET"});
  // 0x101 holds a known bit, 0x1, and an unknown one, 0x100. The known bit is still mapped; the
  // other is dropped and logged as 0100.
  EXPECT_EQ(SocketManager::MapPollEvents(0x101, Direction::GuestToHost), POLLRDNORM);
  EXPECT_TRUE(log.Contains("SO_POLL: unhandled Wii event types: 0100"));
}

class SocketStateTest : public SocketManagerTest
{
protected:
  // Serves both saving and loading, which must visit the parts in the same order.
  void DoMachineState(PointerWrap& p)
  {
    m_system.GetCoreTiming().DoState(p);
    HW::DoState(m_system, p);
  }
};

TEST_F(SocketStateTest, APendingPollIsAnsweredOnceAfterALoad)
{
  const int listener = LoopbackPeers::Listener(4);
  const auto [number, peer] = ConnectedPair(listener);
  const u32 timeout = 0x00500000;
  const u32 array = 0x00500100;
  Memory().Write_U64(static_cast<u64>(-1), timeout);
  Memory().Write_U32(static_cast<u32>(number), array);
  Memory().Write_U32(0x1, array + 4);
  const u32 block = NextBlock();
  WriteRequest(block, IPC_CMD_IOCTL, 0, {11, timeout, 8, array, 12});
  ASSERT_FALSE(Manager().StartPoll(IOCtlRequest(Memory(), block)));
  Manager().Update();
  ASSERT_FALSE(Answered(block));
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { DoMachineState(p); });

  // The load goes into a restarted machine, where the poll's socket no longer exists, while the
  // pending poll itself comes back from the state.
  StartWii();
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { DoMachineState(p); }));
  EXPECT_EQ(Manager().LookupHostSocket(number), -9) << "sockets are not in a savestate";
  Memory().Write_U32(0, block);
  Manager().Update();
  // The timeout was -1, yet the restored poll is answered at the first Update: its one entry
  // counts as ready, with returned events 0x60.
  ASSERT_TRUE(Answered(block));
  EXPECT_EQ(Result(block), 1);
  EXPECT_EQ(Memory().Read_U32(array + 8), 0x60u);
  Memory().Write_U32(0, block);
  Manager().Update();
  EXPECT_FALSE(Answered(block)) << "answered twice";
  close(listener);
}

TEST_F(SocketStateTest, DamagedPollCountsFailTheLoad)
{
  const u32 array = 0x00500100;
  SocketManager::PendingPoll poll;
  poll.request_address = NextBlock();
  poll.poll_array = array;
  poll.timeout = -1;
  poll.descriptors.resize(2);
  Manager().QueuePoll(poll);
  const std::vector<u8> good = SaveToBuffer([this](PointerWrap& p) { Manager().DoState(p); });

  struct Damage
  {
    const char* what;
    size_t offset;
    std::vector<u8> bytes;
  };
  // The offsets point into the saved bytes: an 8-byte poll count at 0 and a 4-byte descriptor
  // count at 16, both low byte first, so {25, 0, 0, 0} is 25. Counts above 24 are refused, and so
  // is a poll without descriptors.
  const Damage damages[] = {
      {"a poll count past every bound", 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"25 polls", 0, {25, 0, 0, 0, 0, 0, 0, 0}},
      {"25 descriptors", 16, {25, 0, 0, 0}},
      {"no descriptors", 16, {0, 0, 0, 0}},
  };
  for (const Damage& damage : damages)
  {
    std::vector<u8> state = good;
    std::copy(damage.bytes.begin(), damage.bytes.end(), state.begin() + damage.offset);
    EXPECT_FALSE(LoadFromBuffer(state, [this](PointerWrap& p) { Manager().DoState(p); }))
        << damage.what;
  }
  // The running state is kept: the poll is still pending, not marked as restored.
  Memory().Write_U32(0, array);
  // A restored poll would be answered by this Update, as in the test above, and the timeout of -1
  // cannot expire, so silence means the failed loads left the original in place.
  Manager().Update();
  EXPECT_FALSE(Answered(poll.request_address));
}
} // namespace
