// The broadband adapter's host sides: a TAP device in a private network namespace (with tcpdump
// and a packet socket on the device), the XLink Kai tunnel against a Python client on
// 127.0.0.1:34523 (in a network namespace of its own, so the fixed port is free), and the
// shared-memory segment between several instances of the adapter.

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AdapterRegisters.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/EXI/BBA/IPCNetworkInterface.h"
#include "Core/HW/EXI/BBA/SharedMemoryChannel.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/EXI/EXI_Channel.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"
#include "Core/HW/Memmap.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "PcapFile.h"
#include "TapserverPeer.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaitFor.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
using namespace AdapterRegisters;
using ExpansionInterface::CEXIETHERNET;
using ExpansionInterface::IPCNetworkInterface;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::array<u8, 6> kStation{0x00, 0x09, 0xbf, 0x12, 0x34, 0x56};
constexpr std::array<u8, 6> kBroadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

std::vector<u8> FrameTo(const std::array<u8, 6>& destination, std::size_t length, u8 fill)
{
  std::vector<u8> frame(length, fill);
  std::copy(destination.begin(), destination.end(), frame.begin());
  return frame;
}

std::vector<u8> Bytes(std::string_view text)
{
  return std::vector<u8>(text.begin(), text.end());
}

std::vector<u8> Concat(std::vector<u8> first, const std::vector<u8>& second)
{
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The first frame to reach the ring, waiting for it.
std::optional<std::vector<u8>> AwaitFrame(CEXIETHERNET& bba)
{
  std::optional<std::vector<u8>> frame;
  WaitFor(
      [&]
      {
        frame = TakeFrame(bba);
        return frame.has_value();
      },
      std::chrono::seconds(20));
  return frame;
}

std::size_t CountMessages(const std::string& text)
{
  const std::vector<std::string> texts = OSD::GetMessageTexts();
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// A namespace of its own held by a sleeping program started in it. For a network namespace the
// calling thread enters it (and the threads and programs it starts later are in it too) until
// the object goes; a mount namespace, which a process with threads cannot enter, is for
// programs started through Wrap. Missing() tells why the namespace could not be made.
class PrivateNamespace
{
public:
  enum class Kind
  {
    Loopback,
    LoopbackAndTap,
    SharedMemory,
  };

  PrivateNamespace(const TempFolder& folder, Kind kind)
  {
    if (kind == Kind::LoopbackAndTap && !std::filesystem::exists("/dev/net/tun"))
    {
      m_missing = "this machine has no /dev/net/tun";
      return;
    }
    for (const char* program : {"unshare", "ip", "nsenter", "sleep"})
    {
      if (!TestPeer::ProgramOnPath(program))
      {
        m_missing = std::string("the namespace needs ") + program;
        return;
      }
    }
    const std::string ready = folder / "ns.ready";
    const std::string failed = folder / "ns.failed";
    const std::string pid = folder / "ns.pid";
    std::string steps;
    std::vector<std::string> argv;
    if (kind == Kind::SharedMemory)
    {
      argv = {"unshare", "-m", "sh", "-c"};
      steps = "mount -t tmpfs -o mode=1777 tmpfs /dev/shm";
    }
    else
    {
      argv = {"unshare", "-rn", "sh", "-c"};
      steps = "ip link set lo up";
      if (kind == Kind::LoopbackAndTap)
      {
        steps += " && ip tuntap add dev tap0 mode tap"
                 " && { sysctl -qw net.ipv6.conf.tap0.disable_ipv6=1 || true; }"
                 " && ip link set tap0 up";
      }
    }
    argv.push_back("{ " + steps + "; } 2>" + TestPeer::ShellQuote(failed + ".log") +
                   " && echo $$ >" + TestPeer::ShellQuote(pid) + " && touch " +
                   TestPeer::ShellQuote(ready) + " && exec sleep 600 || touch " +
                   TestPeer::ShellQuote(failed));
    m_holder = std::make_unique<TestPeer::BackgroundProgram>(argv);
    // Settled when the namespace stands, its set-up failed, or unshare itself gave up.
    const bool settled = WaitFor(
        [&]
        {
          m_holder->Wait(milliseconds(10));
          return std::filesystem::exists(ready) || std::filesystem::exists(failed) ||
                 !m_holder->Started();
        },
        seconds(20));
    if (!settled || !std::filesystem::exists(ready))
    {
      m_missing = "no private namespace here: " + (std::filesystem::exists(failed)
                                                       ? TapserverTest::ReadFile(failed + ".log")
                                                       : std::string("unshare is not permitted"));
      return;
    }
    m_pid = TapserverTest::ReadFile(pid);
    m_pid.erase(m_pid.find_last_not_of("\n") + 1);
    if (kind == Kind::SharedMemory)
      return;

    m_own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/proc/" + m_pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    m_entered = m_own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (!m_entered)
      m_missing = std::string("cannot enter the private network namespace: ") + strerror(errno);
    if (target >= 0)
      close(target);
  }

  ~PrivateNamespace()
  {
    if (m_entered)
    {
      EXPECT_EQ(setns(m_own, CLONE_NEWNET), 0);
    }
    if (m_own >= 0)
      close(m_own);
  }

  const std::string& Missing() const { return m_missing; }

  // The program's command line run inside the mount namespace.
  std::vector<std::string> Wrap(std::vector<std::string> argv) const
  {
    argv.insert(argv.begin(), {"nsenter", "-t", m_pid, "-m", "--"});
    return argv;
  }

private:
  std::string m_missing;
  std::string m_pid;
  int m_own = -1;
  bool m_entered = false;
  std::unique_ptr<TestPeer::BackgroundProgram> m_holder;
};

// The Python XLink Kai client: the datagrams it received, and bytes it sends to the emulator.
class XLinkPeer
{
public:
  explicit XLinkPeer(const TempFolder& folder)
      : m_ready(folder / "xlink.ready"), m_commands(folder / "xlink.commands"),
        m_log(folder / "xlink.log")
  {
    m_program = std::make_unique<TestPeer::BackgroundProgram>(std::vector<std::string>{
        "/usr/bin/python3", VELMORA_TEST_SOURCE_DIR "/Core/HW/EXI/BBA/xlink_peer.py", m_ready,
        m_commands, m_log});
  }

  bool Ready() const
  {
    return WaitFor([&] { return std::filesystem::exists(m_ready); }, seconds(20));
  }
  void Send(const std::vector<u8>& bytes) const
  {
    std::ofstream(m_commands, std::ios::app) << "send " << TestPeer::Hex(bytes) << "\n";
  }
  void Send(std::string_view text) const { Send(Bytes(text)); }

  // The datagrams as text, in order.
  std::vector<std::string> Datagrams() const
  {
    std::vector<std::string> datagrams;
    for (const std::string& line : TapserverTest::Lines(m_log))
    {
      const std::string hex = line.substr(line.find(' ') + 1);
      std::string bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      datagrams.push_back(bytes);
    }
    return datagrams;
  }
  // The emulator's port, from the last datagram.
  u16 ClientPort() const
  {
    const std::vector<std::string> lines = TapserverTest::Lines(m_log);
    return lines.empty() ? 0 : static_cast<u16>(std::stoi(lines.back()));
  }
  // The n-th datagram once it has come; empty when it does not.
  std::string Await(std::size_t index) const
  {
    std::vector<std::string> datagrams;
    WaitFor(
        [&]
        {
          datagrams = Datagrams();
          return datagrams.size() > index;
        },
        seconds(20));
    return datagrams.size() > index ? datagrams[index] : std::string("(none)");
  }

private:
  std::string m_ready;
  std::string m_commands;
  std::string m_log;
  std::unique_ptr<TestPeer::BackgroundProgram> m_program;
};

class BBAInterfacesTest : public BlockFixture
{
protected:
  void SetUp() override
  {
    BlockFixture::SetUp();
    Config::SetCurrent(Config::MAIN_BBA_MAC, std::string("00:09:bf:12:34:56"));
    Config::SetCurrent(Config::MAIN_BBA_XLINK_IP, std::string("127.0.0.1"));
    Config::SetCurrent(Config::MAIN_BBA_XLINK_CHAT_OSD, true);
    Config::SetCurrent(Config::MAIN_BBA_TAP_DEVICE, std::string("tap0"));
    OSD::ClearMessages();
  }
  void TearDown() override
  {
    OSD::ClearMessages();
    BlockFixture::TearDown();
  }

  std::unique_ptr<CEXIETHERNET> Make(CEXIETHERNET::InterfaceKind kind)
  {
    return std::make_unique<CEXIETHERNET>(m_system, kind);
  }
};

const std::string kConnect = "connect;orvex00:09:bf:12:34:56;orvex;" + std::string(42, '0');

// The adapter with the tunnel interface, reset, and the client on a loopback of its own.
class XLinkTunnelTest : public BBAInterfacesTest
{
protected:
  void SetUp() override
  {
    BBAInterfacesTest::SetUp();
    m_network = std::make_unique<PrivateNamespace>(m_folder, PrivateNamespace::Kind::Loopback);
    if (!m_network->Missing().empty())
      GTEST_SKIP() << m_network->Missing();
    m_peer = std::make_unique<XLinkPeer>(m_folder);
    ASSERT_TRUE(m_peer->Ready());
    m_bba = Make(CEXIETHERNET::InterfaceKind::XLink);
    StartAdapter(*m_bba);
  }
  void TearDown() override
  {
    m_bba.reset();
    m_peer.reset();
    m_network.reset();
    BBAInterfacesTest::TearDown();
  }

  TempFolder m_folder;
  std::unique_ptr<PrivateNamespace> m_network;
  std::unique_ptr<XLinkPeer> m_peer;
  std::unique_ptr<CEXIETHERNET> m_bba;
};

TEST_F(XLinkTunnelTest, SpeaksTheClientProtocol)
{
  XLinkPeer& peer = *m_peer;
  CEXIETHERNET& bba = *m_bba;
  SetCommand(bba, CEXIETHERNET::NCRA_SR);
  EXPECT_EQ(peer.Await(0), kConnect);
  EXPECT_EQ(kConnect.size(), 79u);

  // "connecte" is not "connected"; the keepalive answer shows it was read.
  peer.Send("connecte");
  peer.Send("keepalive;0123456789abcdef");
  EXPECT_EQ(peer.Await(1), "keepalive;");
  EXPECT_EQ(CountMessages("XLink Kai BBA connected"), 0u);

  peer.Send("connected;");
  EXPECT_EQ(peer.Await(2), "setting;chat;true;");
  EXPECT_EQ(CountMessages("XLink Kai BBA connected"), 1u);
  const std::vector<u8> frame = FrameTo(kBroadcast, 64, 0x22);
  EXPECT_TRUE(Transmit(bba, frame));
  EXPECT_EQ(ReadMx(bba, CEXIETHERNET::BBA_IR) & CEXIETHERNET::INT_T, CEXIETHERNET::INT_T);
  const std::string sent = peer.Await(3);
  EXPECT_EQ(sent.size(), 68u);
  EXPECT_EQ(Bytes(sent), Concat(Bytes("e;e;"), frame));

  // Cut and oversized datagrams and bare control words change nothing; of the frames, only the
  // one that fits the receive buffer reaches the ring.
  const std::vector<u8> reply = FrameTo(kStation, 60, 0x33);
  for (const char* bad : {"", "e", "e;", "e;e", "e;e;", "message", "chat", "directmessage"})
    peer.Send(bad);
  peer.Send(Concat(Bytes("e;e;"), FrameTo(kStation, 2048, 0x44)));
  peer.Send(Concat(Bytes("e;e;"), reply));
  peer.Send("message;harbour closes at dusk");
  peer.Send("chat;ahoy");
  peer.Send("directmessage;psst");
  peer.Send("keepalive;barrier...");
  EXPECT_EQ(peer.Await(4), "keepalive;");
  EXPECT_EQ(TakeFrame(bba), reply);
  EXPECT_EQ(TakeFrame(bba), std::nullopt);
  for (const char* text : {"harbour closes at dusk", "ahoy", "psst"})
    EXPECT_EQ(CountMessages(text), 1u) << text;

  // The client ends the link: the read thread stops, and the guest's next reset registers
  // anew, after which frames flow again.
  peer.Send("disconnected");
  EXPECT_TRUE(
      WaitFor([] { return CountMessages("XLink Kai BBA disconnected") == 1; }, seconds(20)));
  StartAdapter(bba);
  SetCommand(bba, CEXIETHERNET::NCRA_SR);
  EXPECT_EQ(peer.Await(5), kConnect);
  peer.Send("connected;");
  EXPECT_EQ(peer.Await(6), "setting;chat;true;");
  EXPECT_TRUE(Transmit(bba, frame));
  EXPECT_EQ(Bytes(peer.Await(7)), Concat(Bytes("e;e;"), frame));
  peer.Send(Concat(Bytes("e;e;"), reply));
  EXPECT_EQ(AwaitFrame(bba), reply);

  // Destruction while the read thread waits for a datagram unregisters and ends it.
  m_bba.reset();
  EXPECT_EQ(peer.Await(8), "disconnect;orvex00:09:bf:12:34:56;" + std::string(43, '0'));
}

TEST_F(XLinkTunnelTest, DropsFramesUntilTheClientConnects)
{
  XLinkPeer& peer = *m_peer;
  CEXIETHERNET& bba = *m_bba;
  ASSERT_EQ(peer.Await(0), kConnect);

  // A "connected" from anyone but the client does not bring the link up.
  const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(stranger, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(peer.ClientPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(sendto(stranger, "connected;", 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
            10);
  close(stranger);

  // While the link is down frames vanish unfinished, with one notice however many there are.
  peer.Send("keepalive;barrier...");
  EXPECT_EQ(peer.Await(1), "keepalive;");
  EXPECT_FALSE(Transmit(bba, FrameTo(kBroadcast, 60, 1)));
  EXPECT_FALSE(Transmit(bba, FrameTo(kBroadcast, 60, 2)));
  EXPECT_EQ(CountMessages("XLink Kai BBA not connected"), 1u);
  EXPECT_EQ(CountMessages("XLink Kai BBA connected"), 0u);
  peer.Send("keepalive;barrier...");
  EXPECT_EQ(peer.Await(2), "keepalive;");
  EXPECT_EQ(peer.Datagrams().size(), 3u) << "no frame went out";
}

TEST_F(BBAInterfacesTest, XLinkWarnsOfAMacOutsideTheConsoleRanges)
{
  struct Case
  {
    const char* mac;
    bool warned;
  };
  for (const Case& c : {Case{"02:00:00:00:00:01", true}, Case{"00:09:BF:12:34:56", true},
                        Case{"00:17:ab:00:00:01", false}, Case{"00:09:bf:12:34:56", false}})
  {
    SCOPED_TRACE(c.mac);
    Config::SetCurrent(Config::MAIN_BBA_MAC, std::string(c.mac));
    AlertRecorder alerts;
    auto bba = Make(CEXIETHERNET::InterfaceKind::XLink);
    EXPECT_EQ(alerts.Saw(std::string("BBA MAC address ") + c.mac +
                         " invalid for XLink Kai. A valid Nintendo GameCube MAC address must be "
                         "used. Generate a new MAC address starting with 00:09:bf or 00:17:ab."),
              c.warned);
  }
}
} // namespace

namespace
{
// A packet socket on tap0: what it sends enters the adapter, what the adapter writes it reads.
class TapSocket
{
public:
  TapSocket()
  {
    m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex("tap0"));
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~TapSocket()
  {
    if (m_fd >= 0)
      close(m_fd);
  }
  bool Valid() const { return m_fd >= 0; }
  bool Send(const std::vector<u8>& frame) const
  {
    return send(m_fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
  }

private:
  int m_fd = -1;
};

using TapserverTest::PcapFrames;

TEST_F(BBAInterfacesTest, TapDeviceCarriesTheGuestProgramsFrames)
{
  TempFolder folder;
  PrivateNamespace network(folder, PrivateNamespace::Kind::LoopbackAndTap);
  if (!network.Missing().empty())
    GTEST_SKIP() << network.Missing();
  if (!TestPeer::ProgramOnPath("tcpdump"))
    GTEST_SKIP() << "tcpdump reads the device";
  const std::string capture = folder / "tap0.pcap";
  const std::string tcpdump_log = folder / "tcpdump.log";
  TestPeer::BackgroundProgram tcpdump({"sh", "-c",
                                       "exec tcpdump -i tap0 -U -w " +
                                           TestPeer::ShellQuote(capture) + " arp 2>" +
                                           TestPeer::ShellQuote(tcpdump_log)});
  ASSERT_TRUE(WaitFor(
      [&]
      { return TapserverTest::ReadFile(tcpdump_log).find("listening on") != std::string::npos; },
      seconds(20)))
      << TapserverTest::ReadFile(tcpdump_log);
  TapSocket tap;
  ASSERT_TRUE(tap.Valid());

  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/bba_guest.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  // The guest's request, as it builds it, and the reply sent once tcpdump saw both copies.
  constexpr std::array<u8, 6> station{0x00, 0x09, 0xbf, 0xaa, 0xbb, 0xcc};
  std::vector<u8> request(kBroadcast.begin(), kBroadcast.end());
  request.insert(request.end(), station.begin(), station.end());
  request = Concat(request, {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01});
  request.insert(request.end(), station.begin(), station.end());
  request = Concat(request, {192, 168, 1, 10, 0, 0, 0, 0, 0, 0, 192, 168, 1, 1});
  request.resize(60, 0);
  const std::vector<u8> reply = FrameTo(station, 60, 0x5A);
  std::thread replier(
      [&]
      {
        if (WaitFor([&] { return PcapFrames(capture).size() >= 2; }, seconds(60)))
          tap.Send(reply);
      });

  auto& channel = *m_system.GetExpansionInterface().GetChannel(0);
  channel.AddDevice(ExpansionInterface::EXIDeviceKind::Ethernet, 2);
  const auto result = [this](u32 index)
  { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); };
  GuestMachine::StepInterpreterWhile(m_system, 2'000'000'000, [&] { return result(0) != 1; });
  channel.AddDevice(ExpansionInterface::EXIDeviceKind::None, 2);
  replier.join();
  ASSERT_EQ(result(0), 1u) << "the program did not finish";

  EXPECT_EQ(result(3) >> 24, CEXIETHERNET::INT_T);
  EXPECT_EQ(result(5), 0x02000000u) << "the reply filled page 1";
  EXPECT_EQ(result(8), 0x02000400u);
  EXPECT_EQ(result(9), 0x0009bfaau);
  EXPECT_EQ(result(10), 0xbbcc5a5au);
  EXPECT_EQ(PcapFrames(capture),
            (std::vector<std::string>{TestPeer::Hex(request), TestPeer::Hex(request)}));
  const std::string decoded =
      TestPeer::Run("tcpdump -n -r " + TestPeer::ShellQuote(capture) + " 2>&1");
  EXPECT_NE(decoded.find("Request who-has 192.168.1.1 tell 192.168.1.10"), std::string::npos)
      << decoded;
}

TEST_F(BBAInterfacesTest, TapDeviceDeliversOnlyWhileReceiveIsOn)
{
  TempFolder folder;
  PrivateNamespace network(folder, PrivateNamespace::Kind::LoopbackAndTap);
  if (!network.Missing().empty())
    GTEST_SKIP() << network.Missing();
  TapSocket tap;
  ASSERT_TRUE(tap.Valid());

  auto bba = Make(CEXIETHERNET::InterfaceKind::TAP);
  StartAdapter(*bba);

  // A second adapter finds the device taken: it stays inactive (a transmission fails), and
  // its next reset, once the device is free, attaches it.
  auto second = Make(CEXIETHERNET::InterfaceKind::TAP);
  {
    AlertRecorder alerts;
    StartAdapter(*second);
    EXPECT_TRUE(alerts.Saw("Failed to open any TAP"));
  }
  EXPECT_FALSE(Transmit(*second, FrameTo(kBroadcast, 60, 9)));

  const std::vector<u8> early = FrameTo(kStation, 60, 0x01);
  const std::vector<u8> late = FrameTo(kStation, 60, 0x02);
  ASSERT_TRUE(tap.Send(early));
  ASSERT_TRUE(tap.Send(FrameTo(kBroadcast, 70, 0x03)));
  // The read thread takes and drops them at once, well before receive is turned on; the frame
  // sent after that arrives alone.
  std::this_thread::sleep_for(milliseconds(300));
  SetCommand(*bba, CEXIETHERNET::NCRA_SR);
  ASSERT_TRUE(tap.Send(late));
  EXPECT_EQ(AwaitFrame(*bba), late);
  EXPECT_EQ(TakeFrame(*bba), std::nullopt);

  const auto before = std::chrono::steady_clock::now();
  bba.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(100))
      << "the read thread ends as soon as it is woken";

  StartAdapter(*second);
  EXPECT_TRUE(Transmit(*second, FrameTo(kBroadcast, 60, 9)));
}
} // namespace

namespace
{
TEST_F(BBAInterfacesTest, IPCInterfaceCarriesWholeFramesBetweenMembers)
{
  // A channel of this test's own, so parallel runs do not meet.
  const std::string channel = "velmora-test-bba-ipc-" + std::to_string(getpid());
  Config::SetCurrent(Config::MAIN_BBA_TAPSERVER_DESTINATION, std::string());
  auto host_a = Make(CEXIETHERNET::InterfaceKind::TAPServer);
  auto host_b = Make(CEXIETHERNET::InterfaceKind::TAPServer);
  StartAdapter(*host_a);
  StartAdapter(*host_b);
  IPCNetworkInterface a(host_a.get(), channel);
  IPCNetworkInterface b(host_b.get(), channel);
  const std::vector<u8> frame = FrameTo(kBroadcast, 60, 0x61);

  EXPECT_FALSE(a.SendFrame(frame.data(), static_cast<u32>(frame.size()))) << "not active yet";
  ASSERT_TRUE(a.Activate());
  EXPECT_FALSE(a.Activate()) << "already active";
  EXPECT_TRUE(a.IsActivated());
  ASSERT_TRUE(b.Activate());
  a.RecvStart();
  b.RecvStart();

  // An empty message and one too long for the receive buffer never reach the ring.
  EXPECT_TRUE(a.SendFrame(frame.data(), 0));
  const std::vector<u8> huge = FrameTo(kBroadcast, 2049, 0x62);
  {
    LogCapture capture({"SP1"});
    EXPECT_FALSE(a.SendFrame(huge.data(), static_cast<u32>(huge.size())));
    EXPECT_TRUE(capture.Contains("Failed to send frame"));
  }
  EXPECT_TRUE(a.SendFrame(frame.data(), static_cast<u32>(frame.size())));
  EXPECT_EQ(AwaitFrame(*host_b), frame);
  EXPECT_EQ(TakeFrame(*host_b), std::nullopt);
  EXPECT_EQ(TakeFrame(*host_a), std::nullopt) << "a member never receives its own frames";

  a.Deactivate();
  EXPECT_FALSE(a.IsActivated());
  EXPECT_FALSE(a.SendFrame(frame.data(), static_cast<u32>(frame.size())));
  b.Deactivate();
  shm_unlink(("/" + channel).c_str());
}

TEST_F(BBAInterfacesTest, SharedMemoryChannelKeepsTheLatestRingOfMessages)
{
  using ExpansionInterface::SharedMemoryChannel;
  const std::string name = "velmora-test-bba-channel-" + std::to_string(getpid());
  SharedMemoryChannel x;
  SharedMemoryChannel y;
  ASSERT_TRUE(x.Connect(name));
  ASSERT_TRUE(y.Connect(name));

  EXPECT_FALSE(x.Send(std::vector<u8>(SharedMemoryChannel::kMaxMessageSize + 1, 1), seconds(1)));
  const std::vector<u8> largest(SharedMemoryChannel::kMaxMessageSize, 2);
  EXPECT_TRUE(x.Send(largest, seconds(1)));
  EXPECT_EQ(y.Receive(milliseconds(50)), largest);

  // A reader a whole ring behind finds the oldest messages gone, the rest whole and in order.
  constexpr std::size_t sent = SharedMemoryChannel::kSlotCount + 6;
  for (std::size_t i = 0; i < sent; ++i)
    ASSERT_TRUE(x.Send(std::vector<u8>{static_cast<u8>(i)}, seconds(1)));
  for (std::size_t i = sent - SharedMemoryChannel::kSlotCount; i < sent; ++i)
    ASSERT_EQ(y.Receive(milliseconds(50)), std::vector<u8>{static_cast<u8>(i)});
  EXPECT_EQ(y.Receive(milliseconds(50)), std::nullopt);
  EXPECT_EQ(x.Receive(milliseconds(0)), std::nullopt) << "the sender hears none of its own";
  shm_unlink(("/" + name).c_str());
}

// One adapter instance in a program of its own (bba-peer), inside the shared-memory namespace.
class Instance
{
public:
  Instance(const TempFolder& folder, const PrivateNamespace& ns, const std::string& name)
      : m_commands(folder / (name + ".commands")), m_log(folder / (name + ".log"))
  {
    std::ofstream(m_commands) << "";
    m_program = std::make_unique<TestPeer::BackgroundProgram>(
        ns.Wrap({VELMORA_BBA_PEER, m_commands, m_log}));
  }
  ~Instance() { Command("quit"); }

  void Command(const std::string& line) const
  {
    std::ofstream(m_commands, std::ios::app) << line << "\n";
  }
  // Runs the command and waits until the program logged its answer.
  bool Do(const std::string& line, const std::string& answer) const
  {
    const std::size_t before = Count(answer);
    Command(line);
    return WaitFor([&] { return Count(answer) > before; }, seconds(30));
  }
  bool Start() const { return Do("reset", "reset") && Do("recv on", "recv on"); }
  bool Send(const std::vector<u8>& frame) const
  {
    return Do("send " + TestPeer::Hex(frame), "sent 1");
  }
  std::vector<std::string> Frames() const
  {
    std::vector<std::string> frames;
    for (const std::string& line : TapserverTest::Lines(m_log))
    {
      if (line.starts_with("frame "))
        frames.push_back(line.substr(6));
    }
    return frames;
  }
  bool AwaitFrames(std::size_t count) const
  {
    return WaitFor([&] { return Frames().size() >= count; }, seconds(30));
  }
  void Kill() const
  {
    for (const std::string& line : TapserverTest::Lines(m_log))
    {
      if (line.starts_with("pid "))
        kill(std::stoi(line.substr(4)), SIGKILL);
    }
  }

private:
  std::size_t Count(const std::string& answer) const
  {
    const std::vector<std::string> lines = TapserverTest::Lines(m_log);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), answer));
  }

  std::string m_commands;
  std::string m_log;
  std::unique_ptr<TestPeer::BackgroundProgram> m_program;
};

TEST_F(BBAInterfacesTest, IPCInstancesShareOneSegment)
{
  TempFolder folder;
  PrivateNamespace ns(folder, PrivateNamespace::Kind::SharedMemory);
  if (!ns.Missing().empty())
    GTEST_SKIP() << ns.Missing();
  const auto frame = [](u8 fill) { return TestPeer::Hex(FrameTo(kBroadcast, 60, fill)); };

  Instance a(folder, ns, "a");
  Instance b(folder, ns, "b");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  std::vector<u8> arp(kBroadcast.begin(), kBroadcast.end());
  arp = Concat(arp, {0x00, 0x09, 0xbf, 0xaa, 0xbb, 0xcc, 0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06,
                     0x04, 0x00, 0x01});
  arp.resize(60, 0);
  ASSERT_TRUE(a.Send(arp));
  ASSERT_TRUE(b.AwaitFrames(1));

  // A frame sent while b's receive is off is lost to b; b's reader drops it at once, well
  // before receive is back on.
  ASSERT_TRUE(b.Do("recv off", "recv off"));
  ASSERT_TRUE(a.Send(FrameTo(kBroadcast, 60, 1)));
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_TRUE(b.Do("recv on", "recv on"));
  ASSERT_TRUE(a.Send(FrameTo(kBroadcast, 60, 2)));
  ASSERT_TRUE(b.AwaitFrames(2));

  // A late member hears only what is sent after it joined.
  ASSERT_TRUE(a.Send(FrameTo(kBroadcast, 60, 3)));
  ASSERT_TRUE(b.AwaitFrames(3));
  Instance c(folder, ns, "c");
  ASSERT_TRUE(c.Start());
  ASSERT_TRUE(a.Send(FrameTo(kBroadcast, 60, 4)));
  ASSERT_TRUE(c.AwaitFrames(1));

  // A member killed outright leaves the others, and new ones, working.
  a.Kill();
  ASSERT_TRUE(b.Send(FrameTo(kBroadcast, 60, 5)));
  ASSERT_TRUE(c.AwaitFrames(2));
  Instance d(folder, ns, "d");
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(c.Send(FrameTo(kBroadcast, 60, 6)));
  ASSERT_TRUE(b.AwaitFrames(5));
  ASSERT_TRUE(d.AwaitFrames(1));

  // A member killed in the middle of a send, holding the lock: while it holds it sending fails
  // after its timeout; once it is gone the lock is recovered and its half message never shows.
  Instance holder(folder, ns, "holder");
  ASSERT_TRUE(holder.Do("hold", "holding"));
  EXPECT_TRUE(d.Do("send " + frame(7), "sent 0"));
  holder.Kill();
  ASSERT_TRUE(b.Send(FrameTo(kBroadcast, 60, 8)));
  ASSERT_TRUE(d.AwaitFrames(2));
  ASSERT_TRUE(c.AwaitFrames(3));

  EXPECT_EQ(b.Frames(),
            (std::vector<std::string>{TestPeer::Hex(arp), frame(2), frame(3), frame(4), frame(6)}));
  EXPECT_EQ(c.Frames(), (std::vector<std::string>{frame(4), frame(5), frame(8)}));
  EXPECT_EQ(d.Frames(), (std::vector<std::string>{frame(6), frame(8)}));
  EXPECT_TRUE(a.Frames().empty()) << "no member hears its own frames";
}
} // namespace
