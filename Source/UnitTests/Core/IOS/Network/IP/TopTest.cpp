// "/dev/net/ip/top" through request blocks in guest memory: sockets against socat peers on
// 127.0.0.1, name look-ups through the real resolver for loopback names and through a table of
// the test for the rest, the interface answers against the machine's own "ip" tables, and the
// guest's malformed requests.

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../SocketTestFixture.h"
#include "Core/Core.h"
#include "Core/IOS/Network/HostSocketTables.h"
#include "Core/IOS/Network/IP/HostNetwork.h"
#include "Core/IOS/Network/IP/Top.h"
#include "Core/IOS/Network/WC24PatchList.h"
#include "Core/Movie.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using namespace IOS::HLE;
using LoopbackPeers::SocatEcho;

u32 IPv4(const char* text)
{
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

// Host tables and look-ups of the test's own; loopback names still reach the real resolver.
class TableHost : public HostNetwork
{
public:
  HostNetworkTables ReadTables() const override { return tables; }
  std::optional<u32> ReadNameServer() const override { return name_server; }
  std::optional<HostLookup> LookupHost(const std::string& name) const override
  {
    // Counted before the map is searched, so failed look-ups count as well as those that find a
    // host.
    ++lookups;
    const auto it = hosts.find(name);
    if (it != hosts.end())
      return it->second;
    return IsLoopbackName(name) ? HostNetwork::LookupHost(name) : std::nullopt;
  }
  std::optional<std::vector<HostAddressInfo>>
  GetAddressInfo(const std::optional<std::string>& node, const std::optional<std::string>& service,
                 const std::optional<HostAddressHints>& hints) const override
  {
    // Recorded before any answer is chosen, so a test can see which name the device asked for
    // after redirection, even when the look-up fails.
    asked_node = node.value_or("<none>");
    const auto it = address_lists.find(asked_node);
    if (it != address_lists.end())
      return it->second;
    // An absent node fails here, since there is no name to test for loopback. An empty list found
    // in the map above is different: it is a successful look-up with no entries.
    return node && IsLoopbackName(*node) ? HostNetwork::GetAddressInfo(node, service, hints)
                                         : std::nullopt;
  }

  static bool IsLoopbackName(const std::string& name)
  {
    return name == "localhost" || name == "127.0.0.1";
  }

  HostNetworkTables tables;
  std::optional<u32> name_server;
  std::map<std::string, HostLookup> hosts;
  std::map<std::string, std::vector<HostAddressInfo>> address_lists;
  mutable std::string asked_node;
  mutable int lookups = 0;
};

class NetIPTopTest : public SocketTestFixture
{
protected:
  // The table host goes in before the device is opened, so no request of a test can reach the
  // default one. The descriptor from the open is then used by the request helpers below.
  void SetUp() override
  {
    SocketTestFixture::SetUp();
    m_host = std::make_shared<TableHost>();
    Device().SetHostNetwork(m_host);
    const u32 block = NextBlock();
    WriteOpen(block, "/dev/net/ip/top");
    const std::optional<IPCReply> reply = Kernel().HandleIPCCommand(block);
    ASSERT_TRUE(reply && reply->return_value >= 0);
    m_fd = static_cast<u32>(reply->return_value);
  }

  NetIPTopDevice& Device()
  {
    return static_cast<NetIPTopDevice&>(*Kernel().GetDeviceByName("/dev/net/ip/top"));
  }

  u32 Buffer(u32 size = 0x100)
  {
    // The compound assignment gives the advanced value, so the address returned lies past the old
    // position by the size, at least 0x100, plus another 0x100.
    const u32 address = m_next_buffer += std::max<u32>(size, 0x100) + 0x100;
    // The fill runs 0x40 bytes past the requested size. A word that still reads 0xEEEEEEEE was not
    // written, which is how the tests check both untouched outputs and the bytes just after a
    // buffer's end.
    Memory().Memset(address, 0xEE, size + 0x40);
    return address;
  }

  // Lays out a request structure word by word. Bytes after the last word keep the 0xEE fill, so a
  // request size larger than the words given passes that fill to the device.
  u32 Words(std::initializer_list<u32> words)
  {
    const u32 address = Buffer();
    u32 at = address;
    for (const u32 word : words)
    {
      Memory().Write_U32(word, at);
      at += 4;
    }
    return address;
  }

  // The terminating NUL is copied too. Callers pass a size that counts it, such as 10 for
  // "localhost", and leave it out on purpose to test unterminated text.
  u32 Text(const std::string& text)
  {
    const u32 address = Buffer(static_cast<u32>(text.size()) + 1);
    Memory().CopyToEmu(address, text.c_str(), text.size() + 1);
    return address;
  }

  // The request's answer: at once, after the worker, or after the socket updates it needs.
  s32 Run(u32 block)
  {
    const std::optional<IPCReply> reply = Kernel().HandleIPCCommand(block);
    if (reply)
      return reply->return_value;
    // Up to 500 rounds with a 10 ms pause give a slow request about five seconds. Waiting for the
    // worker comes before the update and the check, so a finished look-up can be answered in the
    // same round. A request that never completes gives kUnanswered instead of hanging the test.
    for (int i = 0; i < 500; ++i)
    {
      Device().WaitForWorker();
      Device().Update();
      if (Answered(block))
        return Result(block);
      poll(nullptr, 0, 10);
    }
    return kUnanswered;
  }

  s32 IOCtl(u32 number, u32 in, u32 in_size, u32 out, u32 out_size)
  {
    const u32 block = NextBlock();
    WriteRequest(block, IPC_CMD_IOCTL, m_fd, {number, in, in_size, out, out_size});
    return Run(block);
  }

  s32 IOCtlV(u32 number, const std::vector<Vector>& in, const std::vector<Vector>& io)
  {
    const u32 block = WriteIOCtlV(number, in, io);
    // WriteIOCtlV is not given a descriptor, so the descriptor word at offset 8 of the block is
    // filled in here, before the request is handed over.
    Memory().Write_U32(m_fd, block + 8);
    return Run(block);
  }

  // The words are family 2 (IPv4), the type (1 for a stream, 2 for datagrams) and protocol 0,
  // which leaves the protocol to the type.
  s32 Socket(u32 type) { return IOCtl(15, Words({2, type, 0}), 12, 0, 0); }

  s32 AddressRequest(u32 number, s32 socket, u16 port)
  {
    const u32 in = Words({static_cast<u32>(socket), 1, 0, 0});
    // The address record replaces the two zero words at offset 8, which makes up the 16 bytes of
    // the request. Bind (2) and connect (4) share this layout.
    WriteAddress(in + 8, port);
    return IOCtl(number, in, 16, 0, 0);
  }

  std::string ReadText(u32 address, u32 size)
  {
    std::string text(size, '\0');
    Memory().CopyFromEmu(text.data(), address, size);
    return text;
  }

  // Shared with the device, so a test can change the tables after SetUp and the next request sees
  // the change, unless the test has installed another host.
  std::shared_ptr<TableHost> m_host;
  u32 m_fd = 0;
};

TEST_F(NetIPTopTest, TcpListenAcceptNamesAndEchoThroughTheDevice)
{
  const s32 listener = Socket(1);
  ASSERT_GE(listener, 0);
  // Port 0 lets the host pick a free port, so parallel runs do not collide. The number picked is
  // read back below through the socket's name.
  ASSERT_EQ(AddressRequest(2, listener, 0), 0);
  ASSERT_EQ(IOCtl(10, Words({static_cast<u32>(listener), 4}), 8, 0, 0), 0);
  const u32 name = Buffer();
  ASSERT_EQ(IOCtl(7, Words({static_cast<u32>(listener)}), 4, name, 8), 0);
  EXPECT_EQ(Memory().Read_U8(name), 8);
  EXPECT_EQ(Memory().Read_U8(name + 1), AF_INET);
  EXPECT_EQ(Memory().Read_U32(name + 4), 0x7F000001u);
  const u16 port = Memory().Read_U16(name + 2);
  ASSERT_NE(port, 0);

  // A socat client connects and sends its file; the guest accepts and reads it.
  TestPeer::ScratchDir scratch;
  const std::string file =
      scratch.Write("hello", std::span<const u8>(reinterpret_cast<const u8*>("hello guest"), 11));
  // The client finishes before the guest accepts. That works because the listening socket queues
  // the connection and the host keeps the bytes already sent, so accept and receive both find
  // something waiting.
  const TestPeer::PeerResult client = TestPeer::RunProgram(
      {"socat", "-u", "OPEN:" + file, "TCP4:127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(client.status, 0) << client.out;
  const u32 peer_address = Buffer();
  const s32 accepted = IOCtl(1, Words({static_cast<u32>(listener)}), 4, peer_address, 8);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(Memory().Read_U32(peer_address + 4), 0x7F000001u);

  const u32 data = Buffer();
  const u32 parameters = Words({static_cast<u32>(accepted), 0});
  // The buffer has room for 64 bytes, but the answer is the 11 that arrived.
  ASSERT_EQ(IOCtlV(12, {{parameters, 8}}, {{data, 64}}), 11);
  EXPECT_EQ(ReadText(data, 11), "hello guest");

  const u32 peer = Buffer();
  ASSERT_EQ(IOCtl(6, Words({static_cast<u32>(accepted)}), 4, peer, 8), 0);
  EXPECT_EQ(Memory().Read_U8(peer), 8);
  EXPECT_EQ(Memory().Read_U8(peer + 1), 2);
  EXPECT_EQ(Memory().Read_U32(peer + 4), 0x7F000001u);
  // A short record is cut and flagged by its length byte.
  const u32 short_name = Buffer();
  ASSERT_EQ(IOCtl(6, Words({static_cast<u32>(accepted)}), 4, short_name, 4), 0);
  EXPECT_EQ(Memory().Read_U8(short_name), 4);
  // With an output of 4 bytes the record stops after its port. The byte at offset 4, where the
  // address would begin, must keep its fill.
  EXPECT_EQ(Memory().Read_U8(short_name + 4), 0xEE);

  EXPECT_EQ(IOCtl(3, Words({static_cast<u32>(accepted)}), 4, 0, 0), 0);
  EXPECT_EQ(IOCtl(3, Words({static_cast<u32>(listener)}), 4, 0, 0), 0);
  // The first close released the number, so closing it again must answer a bad descriptor rather
  // than succeed twice.
  EXPECT_EQ(IOCtl(3, Words({static_cast<u32>(listener)}), 4, 0, 0), SO_EBADF);
}

TEST_F(NetIPTopTest, EchoOverTcpAndUdpWithNonBlockingReceive)
{
  for (const SocatEcho::Kind kind : {SocatEcho::Kind::Tcp, SocatEcho::Kind::Udp})
  {
    const bool tcp = kind == SocatEcho::Kind::Tcp;
    SocatEcho echo(kind);
    ASSERT_TRUE(echo.IsRunning());
    const s32 number = Socket(tcp ? 1 : 2);
    ASSERT_GE(number, 0);
    if (tcp)
    {
      ASSERT_EQ(AddressRequest(4, number, echo.Port()), 0);
    }

    const std::string text = tcp ? "over tcp" : "over udp";
    const u32 data = Text(text);
    // The third word says whether a destination follows: 1 for the unconnected UDP socket, 0 for
    // TCP, which is already connected. The 8-byte address written at offset 12 completes the 20
    // bytes in both cases.
    const u32 send = Words({static_cast<u32>(number), 0, tcp ? 0u : 1u, 0, 0});
    WriteAddress(send + 12, echo.Port());
    ASSERT_EQ(IOCtlV(13, {{data, static_cast<u32>(text.size())}, {send, 20}}, {}),
              static_cast<s32>(text.size()));
    const u32 received = Buffer();
    const u32 source = Buffer();
    const u32 receive = Words({static_cast<u32>(number), 0});
    // The second output vector receives the sender's address. It is checked for UDP alone, where
    // the datagram's source must be the echo's port.
    ASSERT_EQ(IOCtlV(12, {{receive, 8}}, {{received, 64}, {source, 8}}),
              static_cast<s32>(text.size()));
    EXPECT_EQ(ReadText(received, static_cast<u32>(text.size())), text);
    if (!tcp)
    {
      EXPECT_EQ(Memory().Read_U16(source + 2), echo.Port());
    }

    // Non-blocking: a receive with nothing waiting answers "would block".
    ASSERT_EQ(IOCtl(5, Words({static_cast<u32>(number), 4, 4}), 12, 0, 0), 0);
    // The echoed text was read in full above, so nothing is left and the request must be answered
    // at once instead of staying queued.
    EXPECT_EQ(IOCtlV(12, {{receive, 8}}, {{received, 64}}), SO_EWOULDBLOCK);
    EXPECT_EQ(IOCtl(3, Words({static_cast<u32>(number)}), 4, 0, 0), 0);
  }
}

// The console's own timers drive the device: a queued send and receive are answered through
// the IPC registers without the test updating anything.
TEST_F(NetIPTopTest, ARunningConsoleAdvancesQueuedRequests)
{
  SocatEcho echo(SocatEcho::Kind::Udp);
  ASSERT_TRUE(echo.IsRunning());
  const s32 number = Socket(2);
  ASSERT_GE(number, 0);
  // Unlike Run, this calls neither WaitForWorker nor Update: progress has to come from the
  // emulated console running inside NextReply. The poll on the host socket lets real time pass for
  // the echo's answer, up to 10 ms a round.
  const auto post_and_wait = [&](u32 block)
  {
    Post(block);
    for (int i = 0; i < 500; ++i)
    {
      if (NextReply(1'000'000) == block)
        return Result(block);
      LoopbackPeers::WaitFor(Kernel().GetSocketManager()->LookupHostSocket(number), POLLIN, 10);
    }
    return kUnanswered;
  };

  const u32 data = Text("timed");
  const u32 send = Words({static_cast<u32>(number), 0, 1, 0, 0});
  WriteAddress(send + 12, echo.Port());
  const u32 send_block = WriteIOCtlV(13, {{data, 5}, {send, 20}}, {});
  // The descriptor must be in the block before it is posted, because the device is found through
  // it once the console runs.
  Memory().Write_U32(m_fd, send_block + 8);
  EXPECT_EQ(post_and_wait(send_block), 5);

  const u32 received = Buffer();
  const u32 receive_block =
      WriteIOCtlV(12, {{Words({static_cast<u32>(number), 0}), 8}}, {{received, 64}});
  Memory().Write_U32(m_fd, receive_block + 8);
  EXPECT_EQ(post_and_wait(receive_block), 5);
  EXPECT_EQ(ReadText(received, 5), "timed");
}

TEST_F(NetIPTopTest, SocketOptions)
{
  const s32 number = Socket(1);
  ASSERT_GE(number, 0);
  // Receive buffer, set then read back.
  const u32 set = Words({static_cast<u32>(number), 0xFFFF, 0x1002, 64, 0x00800000});
  // The request is 36 bytes, so 20 bytes follow the four leading words, while the length word
  // claims 64. The call is still expected to succeed.
  EXPECT_EQ(IOCtl(9, set, 36, 0, 0), 0);
  // TCP options the host has no counterpart for succeed without a host call.
  EXPECT_EQ(IOCtl(9, Words({static_cast<u32>(number), 6, 0x2001, 4, 1}), 20, 0, 0), 0);

  // This request has no input buffer: socket, level and option are read from the output buffer,
  // which then receives the length at offset 12 and the value at 16. The fill in those two words
  // shows whether they were written.
  const u32 get = Words({static_cast<u32>(number), 0xFFFF, 0x1002, 0xEEEEEEEE, 0xEEEEEEEE});
  EXPECT_EQ(IOCtl(8, 0, 0, get, 20), 0);
  EXPECT_EQ(Memory().Read_U32(get + 12), 4u);
  // The host may round or cap a buffer size, so the test asks for a written value and not for the
  // one set above.
  EXPECT_NE(Memory().Read_U32(get + 16), 0xEEEEEEEEu);

  // An output that cannot hold the value gets nothing, not a write past its end.
  const u32 small = Words({static_cast<u32>(number), 0xFFFF, 0x1002, 0xEEEEEEEE, 0xEEEEEEEE});
  // Sixteen bytes end just before the value at offset 16. The request is refused as a whole, so
  // the length word, which would still fit, stays untouched as well.
  EXPECT_EQ(IOCtl(8, 0, 0, small, 16), SO_EINVAL);
  EXPECT_EQ(Memory().Read_U32(small + 12), 0xEEEEEEEEu);
  EXPECT_EQ(Memory().Read_U32(small + 16), 0xEEEEEEEEu);

  // The guest's pending-error option answers the last result.
  const u32 error = Words({static_cast<u32>(number), 0xFFFF, 0x1007, 0, 0});
  IOCtl(8, 0, 0, error, 20);
  EXPECT_EQ(Memory().Read_U32(error + 12), 4u);
  // The value is compared with the socket manager's own last result, not with an option read from
  // the host socket.
  EXPECT_EQ(static_cast<s32>(Memory().Read_U32(error + 16)),
            Kernel().GetSocketManager()->LastResult());
}

TEST_F(NetIPTopTest, MalformedRequestsAreRefused)
{
  LogCapture log({"IOS_NET"});
  // Two words are in memory, but the declared size of 4 covers one. The size given by the guest
  // decides, even where readable data follows.
  EXPECT_EQ(IOCtl(14, Words({0, 2}), 4, 0, 0), SO_EINVAL);
  EXPECT_EQ(IOCtl(14, 0, 0, 0, 0), SO_EINVAL);
  // A socket request needs three words, 12 bytes; 8 leave out the protocol.
  EXPECT_EQ(IOCtl(15, Words({2, 1}), 8, 0, 0), SO_EINVAL);
  // ICMP sockets are refused: the protocol, or the family first.
  EXPECT_EQ(IOCtl(48, Words({2}), 4, 0, 0), SO_EPROTONOSUPPORT);
  EXPECT_EQ(IOCtl(48, Words({7}), 4, 0, 0), SO_EAFNOSUPPORT);
  EXPECT_EQ(IOCtl(31, 0, 0, 0, 0), 0);
  EXPECT_EQ(IOCtl(99, 0, 0, 0, 0), 0);
  // The level differs from the 0xfffe used elsewhere and gives -51. The next request has the right
  // level but no output vectors, which is an invalid argument instead.
  EXPECT_EQ(IOCtlV(28, {{Words({0xfffd, 0x1003}), 8}}, {{Buffer(), 4}, {Buffer(), 4}}), -51);
  EXPECT_EQ(IOCtlV(28, {{Words({0xfffe, 0x1003}), 8}}, {}), SO_EINVAL);
  EXPECT_TRUE(log.Contains("IOCTL_SO_SHUTDOWN = EINVAL"));
}

TEST_F(NetIPTopTest, EveryIOCtlFailsWhileDeterminismIsWanted)
{
  Movie::MovieManager& movie = m_system.GetMovie();
  // Recording a movie is what makes the core want determinism. The state is worked out again only
  // by the update call that follows, so the order matters.
  ASSERT_TRUE(movie.BeginRecordingInput({Movie::ControllerType::Pad}, {}));
  Core::UpdateWantDeterminism(m_system);
  ASSERT_TRUE(Core::WantsDeterminism());
  // The same request answers 0 in normal running, so -1 here comes from the determinism check and
  // not from the request.
  EXPECT_EQ(IOCtl(31, 0, 0, 0, 0), -1);
  EXPECT_EQ(IOCtl(15, Words({2, 1, 0}), 12, 0, 0), -1);
  const u32 value = Buffer();
  // Vectored requests still work in this state. The MAC address must then be a fixed value, since
  // the machine's own would make recordings differ between hosts.
  EXPECT_EQ(IOCtlV(28, {{Words({0xfffe, 0x1004}), 8}}, {{value, 8}, {Buffer(), 4}}), 0);
  const std::array<u8, 6> fixed = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
  std::array<u8, 6> mac{};
  Memory().CopyFromEmu(mac.data(), value, mac.size());
  EXPECT_EQ(mac, fixed);
  // Recording has to end before the second update, or determinism would still be wanted when the
  // fixture is torn down.
  movie.EndPlayInput(false);
  Core::UpdateWantDeterminism(m_system);
}

// Texts the guest parses: INETPTON is the strict dotted quad of inet_pton, INETATON the
// resolver's numeric forms of inet_aton.
TEST_F(NetIPTopTest, AddressTextsMatchPython)
{
  // The table host would turn away a text such as "1.2.3", which is neither in its map nor a
  // loopback name, so this test installs the real resolver.
  Device().SetHostNetwork(std::make_shared<HostNetwork>());
  const std::vector<std::string> texts = {"1.2.3.4", "1.2.3",  "0x7f.1",    "256.1.1.1",
                                          "",        "1..2.3", "1.2.3.4.5", "1.2.3.4."};
  std::string list;
  for (const std::string& text : texts)
    list += text + "\n";
  // The texts travel as one argument separated by newlines, and the script drops the empty piece
  // after the last one, so the empty text keeps its place. A failure prints "-", which keeps two
  // words on every line for the reads below.
  const TestPeer::PeerResult python = TestPeer::RunProgram(
      {"python3", "-c",
       "import socket,sys\n"
       "for t in sys.argv[1].split('\\n')[:-1]:\n"
       "  def go(f):\n"
       "    try: return f(t).hex()\n"
       "    except OSError: return '-'\n"
       "  print(go(socket.inet_aton), go(lambda x: socket.inet_pton(socket.AF_INET, x)))\n",
       list});
  ASSERT_EQ(python.status, 0) << python.out;
  std::istringstream lines(python.out);
  for (const std::string& text : texts)
  {
    SCOPED_TRACE(text);
    std::string aton, pton;
    ASSERT_TRUE(lines >> aton >> pton);
    const u32 out = Buffer();
    // The output is 8 bytes with the address in its second word. A text that is refused answers 0
    // and leaves that word as filled, hence the "eeeeeeee" expected below.
    const s32 parsed = IOCtl(22, Text(text), static_cast<u32>(text.size()) + 1, out, 8);
    EXPECT_EQ(parsed, pton != "-" ? 1 : 0);
    const std::string written = fmt::format("{:08x}", Memory().Read_U32(out + 4));
    EXPECT_EQ(written, pton != "-" ? pton : "eeeeeeee");

    // The empty text is no address for the resolver either (it would be this host).
    const u32 aton_out = Buffer();
    const s32 resolved = IOCtl(21, Text(text), static_cast<u32>(text.size()) + 1, aton_out, 4);
    EXPECT_EQ(resolved, aton != "-" && !text.empty() ? 1 : 0);
    if (resolved == 1)
    {
      EXPECT_EQ(fmt::format("{:08x}", Memory().Read_U32(aton_out)), aton);
    }
  }

  const u32 address = Words({0, 0, 0xC0A80001});
  const u32 out = Buffer();
  EXPECT_EQ(IOCtl(23, address, 12, out, 16), 0);
  // The text has 11 characters, so the twelfth byte read still holds the fill: no terminating NUL
  // is written.
  EXPECT_EQ(ReadText(out, 12), std::string("192.168.0.1") + '\xEE');
  // A text without its NUL within the buffer is no text.
  const u32 unterminated = Text("1.2.3.4");
  EXPECT_EQ(IOCtl(22, unterminated, 7, Buffer(), 8), 0);
}

TEST_F(NetIPTopTest, HostByNameRecords)
{
  const u32 out = Buffer(0x460);
  ASSERT_EQ(IOCtl(17, Text("localhost"), 10, out, 0x460), 0);
  // The record points into itself: the name is at offset 16, the addresses at 272 and the list of
  // pointers to them at 832. The pointers are guest addresses, so they include the buffer's own
  // address.
  EXPECT_EQ(Memory().Read_U32(out), out + 16);
  EXPECT_EQ(Memory().Read_U16(out + 8), 2);
  EXPECT_EQ(Memory().Read_U16(out + 10), 4);
  EXPECT_EQ(Memory().Read_U32(out + 12), out + 832);
  EXPECT_EQ(Memory().Read_U32(out + 272), 0x7F000001u);
  EXPECT_EQ(Memory().Read_U32(out + 832), out + 272);
  const u32 alias = Memory().Read_U32(out + 4);
  EXPECT_EQ(Memory().Read_U32(alias), 0u) << "the alias list is empty";
  // 0x460 is 1120 bytes, and the pointer list from 832 fills the rest: 288 bytes, or 72 words,
  // which is 71 pointers and the closing zero. The word after it must stay as filled.
  EXPECT_EQ(Memory().Read_U32(out + 0x460), 0xEEEEEEEEu);

  // 80 addresses: 71 kept, each with its pointer, then the end of the list.
  HostLookup many{"many.example", {}};
  for (u32 i = 0; i < 80; ++i)
    many.addresses.push_back(htonl(0x0A000000 + i));
  m_host->hosts["many.example"] = many;
  m_host->hosts["long.example"] = {std::string(300, 'a'), {IPv4("10.0.0.1")}};
  const u32 record = Buffer(0x460);
  ASSERT_EQ(IOCtl(17, Text("many.example"), 13, record, 0x460), 0);
  // The last address kept has index 70, and 70 is 0x46, so it is 10.0.0.70. The word after its
  // pointer must be the zero that ends the list.
  EXPECT_EQ(Memory().Read_U32(record + 272 + 4 * 70), 0x0A000046u);
  EXPECT_EQ(Memory().Read_U32(record + 832 + 4 * 70), record + 272 + 4 * 70);
  EXPECT_EQ(Memory().Read_U32(record + 832 + 4 * 71), 0u);

  LogCapture log({"IOS_NET"});
  // One buffer serves all four failing requests, so the check of its first word afterwards covers
  // them together.
  const u32 untouched = Buffer(0x460);
  // The name has 256 bytes, from offset 16 to the addresses at 272, so 300 characters cannot fit
  // and the look-up fails although the host is known.
  EXPECT_EQ(IOCtl(17, Text("long.example"), 13, untouched, 0x460), -1);
  // One byte less than the record's 0x460 is already refused.
  EXPECT_EQ(IOCtl(17, Text("localhost"), 10, untouched, 0x45F), -1);
  EXPECT_EQ(IOCtl(17, Text("unknown.example"), 16, untouched, 0x460), -1);
  EXPECT_EQ(IOCtl(17, Text("localhost"), 9, untouched, 0x460), -1) << "no NUL";
  EXPECT_EQ(Memory().Read_U32(untouched), 0xEEEEEEEEu);
  EXPECT_TRUE(log.Contains("Hostname too long in IOCTL_SO_GETHOSTBYNAME"));
}

TEST_F(NetIPTopTest, AddressInfoLists)
{
  // The real resolver, with hints: IPv4 streams.
  const u32 hints = Words({0, 2, 1, 0, 0});
  const u32 list = Buffer(0x800);
  // The middle vector is an empty service, given as address 0 and size 0. The hints come third, so
  // the place has to be kept.
  ASSERT_EQ(IOCtlV(24, {{Text("localhost"), 10}, {0, 0}, {hints, 20}}, {{list, 0x800}}), 0);
  EXPECT_EQ(Memory().Read_U32(list + 4), static_cast<u32>(AF_INET));
  EXPECT_EQ(Memory().Read_U32(list + 8), 1u);
  const u32 address = Memory().Read_U32(list + 24);
  // Entries are 32 bytes each from the start of the buffer, with the address pointer at 24 and the
  // next entry at 28. Socket addresses begin at 0x460, which leaves room for 35 entries before
  // them.
  EXPECT_EQ(address, list + 0x460);
  EXPECT_EQ(Memory().Read_U8(address + 1), AF_INET);
  EXPECT_EQ(Memory().Read_U32(address + 4), 0x7F000001u);
  // Without hints.
  EXPECT_EQ(IOCtlV(24, {{Text("127.0.0.1"), 10}}, {{Buffer(0x800), 0x800}}), 0);

  // A redirected socket host is what the resolver is asked for; a KD redirection is not.
  WC24PatchList::Publish({{"socket", "old.example", "new.example", true, false},
                          {"kd", "kd.example", "other.example", true, true}});
  // An empty list makes the look-up succeed with no entries, so the answer is 0. The KD name below
  // has no list and is not a loopback name, so its look-up fails with -305.
  m_host->address_lists["new.example"] = {};
  EXPECT_EQ(IOCtlV(24, {{Text("old.example"), 12}}, {{Buffer(0x800), 0x800}}), 0);
  EXPECT_EQ(m_host->asked_node, "new.example");
  EXPECT_EQ(IOCtlV(24, {{Text("kd.example"), 11}}, {{Buffer(0x800), 0x800}}), -305);
  EXPECT_EQ(m_host->asked_node, "kd.example");
  // The published list is not part of the fixture, so it is emptied here to keep the redirections
  // out of later tests.
  WC24PatchList::Publish({});

  // Three entries with addresses, a buffer with room for one whole: one written and ended.
  HostAddressInfo entry{
      .family = AF_INET, .socket_type = 1, .address_length = 16, .address_family = AF_INET};
  m_host->address_lists["three.example"] = {entry, entry, entry};
  // After the first address and its 28-byte step, 15 bytes remain, one less than the 16 a second
  // address needs. The second entry is therefore dropped even though the entry area has plenty of
  // room.
  const u32 size = 0x460 + 28 + 15;
  const u32 small = Buffer(0x800);
  ASSERT_EQ(IOCtlV(24, {{Text("three.example"), 14}}, {{small, size}}), 0);
  EXPECT_EQ(Memory().Read_U32(small + 24), small + 0x460);
  EXPECT_EQ(Memory().Read_U32(small + 28), 0u) << "the last entry written ends the list";
  EXPECT_EQ(Memory().Read_U32(small + 32), 0xEEEEEEEEu);
  EXPECT_EQ(Memory().Read_U32(small + size), 0xEEEEEEEEu);
  // No room for an address: nothing at all.
  const u32 tiny = Buffer(0x100);
  // The buffer ends before 0x460, where addresses begin. The answer is still 0, so the untouched
  // first word is what shows that nothing was written.
  ASSERT_EQ(IOCtlV(24, {{Text("three.example"), 14}}, {{tiny, 0x100}}), 0);
  EXPECT_EQ(Memory().Read_U32(tiny), 0xEEEEEEEEu);
}

TEST_F(NetIPTopTest, InterfaceOptionsFromTheTables)
{
  // The second route has neither destination nor mask, which makes it the default route, and it
  // names interface 2. The address row for interface 2 then supplies the guest's address,
  // 192.168.5.20.
  m_host->tables.routes = std::vector<HostRoute>{
      {2, IPv4("192.168.5.0"), IPv4("255.255.255.0"), 0},
      {2, 0, 0, IPv4("192.168.5.1")},
      {3, IPv4("10.9.0.0"), IPv4("255.255.0.0"), 0},
  };
  m_host->tables.addresses = std::vector<HostAddressRow>{
      {1, IPv4("127.0.0.1"), IPv4("255.0.0.0"), 0},
      {2, IPv4("192.168.5.20"), IPv4("255.255.255.0"), IPv4("192.168.5.255")},
  };
  const auto option = [&](u32 number, u32 value, u32 value_size, u32 length) {
    return IOCtlV(28, {{Words({0xfffe, number}), 8}}, {{value, value_size}, {length, 4}});
  };

  const u32 value = Buffer();
  const u32 length = Buffer();
  ASSERT_EQ(option(0x4003, value, 12, length), 0);
  EXPECT_EQ(Memory().Read_U32(value), 0xC0A80514u);
  EXPECT_EQ(Memory().Read_U32(value + 4), 0xFFFFFF00u);
  EXPECT_EQ(Memory().Read_U32(value + 8), 0xC0A805FFu);
  EXPECT_EQ(Memory().Read_U32(length), 12u);
  EXPECT_EQ(IOCtl(16, 0, 0, 0, 0), static_cast<s32>(0xC0A80514));

  // The routes from offset p5 until p4 is reached.
  const u32 routes = Words({0, 0});
  const u32 limit = Words({24});
  // A route takes 24 bytes. Starting at offset 0, the first one reaches the limit of 24, so the
  // second is not written.
  ASSERT_EQ(option(0x4006, routes, 0x100, limit), 0);
  EXPECT_EQ(Memory().Read_U32(limit), 24u);
  EXPECT_EQ(Memory().Read_U32(routes), 0xC0A80500u);
  EXPECT_EQ(Memory().Read_U32(routes + 24), 0xEEEEEEEEu);
  const u32 all = Words({0, 8});
  const u32 far = Words({1000});
  ASSERT_EQ(option(0x4006, all, 0x100, far), 0);
  // The second word of the value buffer is the starting offset, here 8. Three routes end at 8 + 3
  // * 24 = 80, short of the limit of 1000, and that end is handed back in the length word.
  EXPECT_EQ(Memory().Read_U32(far), 8u + 3 * 24);
  EXPECT_EQ(Memory().Read_U32(all + 8 + 24 + 8), 0xC0A80501u);
  EXPECT_EQ(Memory().Read_U32(all + 8 + 24 + 12), 1u);
  // A buffer that ends inside the second route keeps its end.
  const u32 cut = Words({0, 0});
  const u32 cut_limit = Words({1000});
  // The second route would end at 48, past the 40 bytes given, so it is left out whole and the end
  // reported is 24. The request takes fresh buffers because the answers overwrite both the offset
  // and the limit.
  ASSERT_EQ(option(0x4006, cut, 40, cut_limit), 0);
  EXPECT_EQ(Memory().Read_U32(cut_limit), 24u);
  EXPECT_EQ(Memory().Read_U32(cut + 24), 0xEEEEEEEEu);

  // DNS: the host's name server while the public one is routed.
  m_host->name_server = IPv4("192.168.5.53");
  const u32 dns = Buffer();
  ASSERT_EQ(option(0xB003, dns, 8, Buffer()), 0);
  EXPECT_EQ(Memory().Read_U32(dns), 0xC0A80535u);
  EXPECT_EQ(Memory().Read_U32(dns + 4), 0x08080404u);

  // No default route: the fixed interface, its one route, and the public name servers.
  m_host->tables.routes = std::vector<HostRoute>{{3, IPv4("10.9.0.0"), IPv4("255.255.0.0"), 0}};
  EXPECT_EQ(IOCtl(16, 0, 0, 0, 0), 0x0A00011E);
  const u32 fallback = Words({0, 0});
  const u32 fallback_limit = Words({1000});
  ASSERT_EQ(option(0x4006, fallback, 0x100, fallback_limit), 0);
  EXPECT_EQ(Memory().Read_U32(fallback_limit), 24u);
  EXPECT_EQ(Memory().Read_U32(fallback + 8), 0x0A000101u);
  ASSERT_EQ(option(0xB003, dns, 8, Buffer()), 0);
  EXPECT_EQ(Memory().Read_U32(dns), 0x08080808u);

  // Fixed values, and the MAC address.
  for (const auto& [number, expected] :
       std::vector<std::pair<u32, u32>>{{0x1003, 0}, {0x1005, 1}, {0x3001, 16}, {0xB002, 2}})
  {
    const u32 fixed = Buffer();
    ASSERT_EQ(option(number, fixed, 4, Buffer()), 0);
    EXPECT_EQ(Memory().Read_U32(fixed), expected) << number;
  }
  // A MAC address is 6 bytes, so a 4-byte output is refused rather than filled in part.
  EXPECT_EQ(option(0x1004, Buffer(), 4, Buffer()), SO_EINVAL);
}

TEST(HostInterfaceTest, ChoiceFollowsTheFirstDefaultRoute)
{
  const HostInterfaceInfo fallback = FallbackHostInterface();
  EXPECT_EQ(fallback.address, IPv4("10.0.1.30"));
  const std::vector<HostAddressRow> rows = {{2, IPv4("10.1.1.1"), IPv4("255.0.0.0"), 0}};
  // An absent optional means the host could not supply that table, which is a different case from
  // an empty table.
  struct Case
  {
    const char* what;
    std::optional<std::vector<HostRoute>> routes;
    std::optional<std::vector<HostAddressRow>> addresses;
    u32 address;
  };
  const std::vector<Case> cases = {
      {"a default route", std::vector<HostRoute>{{2, 0, 0, IPv4("10.0.0.1")}}, rows,
       IPv4("10.1.1.1")},
      {"no default route", std::vector<HostRoute>{{2, IPv4("10.0.0.0"), IPv4("255.0.0.0"), 0}},
       rows, fallback.address},
      {"interface 0", std::vector<HostRoute>{{0, 0, 0, 0}}, rows, fallback.address},
      {"no address row", std::vector<HostRoute>{{5, 0, 0, 0}}, rows, fallback.address},
      {"no address table", std::vector<HostRoute>{{2, 0, 0, 0}}, std::nullopt, fallback.address},
      {"no route table", std::nullopt, rows, fallback.address},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseHostInterface({c.routes, c.addresses}).address, c.address) << c.what;

  const std::vector<HostRoute> routes = {{1, 0, 0, 0},
                                         {2, IPv4("8.8.0.0"), IPv4("255.255.0.0"), 0}};
  EXPECT_EQ(BestRouteInterface(routes, IPv4("8.8.8.8")), 2u);
  EXPECT_EQ(BestRouteInterface(routes, IPv4("9.9.9.9")), 1u);
  EXPECT_EQ(BestRouteInterface({}, IPv4("9.9.9.9")), std::nullopt);
}

// The machine's own tables, as "ip" shows them.
TEST(HostInterfaceTest, MatchesTheMachinesDefaultRoute)
{
  // The script makes the same choice from the output of "ip": the first default route's device,
  // then that device's first IPv4 address. With no such route or address it prints the fixed
  // interface, so the test also holds on a machine without a network.
  const TestPeer::PeerResult python = TestPeer::RunProgram(
      {"python3", "-c",
       "import subprocess,ipaddress\n"
       "def run(*a): return subprocess.run(['ip','-4',*a],capture_output=True,text=True).stdout\n"
       "words=run('route','show','default').split()\n"
       "if 'dev' not in words: print('10.0.1.30 255.255.255.0'); raise SystemExit\n"
       "dev=words[words.index('dev')+1]\n"
       "for w in [l.split() for l in run('-o','addr','show','dev',dev).splitlines()]:\n"
       "  i=ipaddress.ip_interface(w[w.index('inet')+1])\n"
       "  print(i.ip, i.network.netmask); break\n"
       "else: print('10.0.1.30 255.255.255.0')\n"});
  ASSERT_EQ(python.status, 0) << python.out;
  std::istringstream words(python.out);
  std::string address, netmask;
  ASSERT_TRUE(words >> address >> netmask);
  const HostInterfaceInfo info = ChooseHostInterface(HostNetwork().ReadTables());
  EXPECT_EQ(info.address, IPv4(address.c_str()));
  EXPECT_EQ(info.netmask, IPv4(netmask.c_str()));
}

TEST_F(NetIPTopTest, LookupsQueuedAtShutdownRunBeforeTheDeviceGoes)
{
  // A device of the test's own, so that the test runs its destructor.
  auto device = std::make_unique<NetIPTopDevice>(Kernel(), "/dev/net/ip/top");
  // The test keeps its own reference to the host, so the count of look-ups can be read after the
  // device is gone.
  const auto host = std::make_shared<TableHost>();
  host->hosts["queued.example"] = {"queued.example", {IPv4("10.0.0.7")}};
  device->SetHostNetwork(host);
  std::vector<u32> records;
  for (int i = 0; i < 3; ++i)
  {
    const u32 block = NextBlock();
    records.push_back(Buffer(0x460));
    WriteRequest(block, IPC_CMD_IOCTL, m_fd,
                 {17, Text("queued.example"), 15, records.back(), 0x460});
    // The request goes straight to this device and not through the kernel, whose own device holds
    // the descriptor. An empty reply means the look-up was queued for the worker.
    EXPECT_FALSE(device->IOCtl(IOCtlRequest(Memory(), block)));
  }
  // The destructor has to finish the queued look-ups before it returns. The count and the records
  // are read after it, so no worker is still changing them.
  device.reset();
  EXPECT_EQ(host->lookups, 3);
  for (const u32 record : records)
    EXPECT_EQ(Memory().Read_U32(record + 272), 0x0A000007u);
}
} // namespace
