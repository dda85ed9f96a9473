// The broadband adapter's built-in network, run in a private network namespace of its own so
// that its fixed ports are free and nothing reaches the machine's network. The guest's frames are
// made by scapy and every frame the interface stores in the adapter's ring is dissected by scapy,
// which also checks its checksums.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/EXI/BBA/BuiltIn.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/EXI/EXI_Channel.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"
#include "Core/HW/Memmap.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaitFor.h"

namespace
{
using ExpansionInterface::BuiltInNetworkInterface;
using ExpansionInterface::CEXIETHERNET;
using Fields = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// Script behind the Python peers. Its first argument picks the part it plays: "scapy", "tcp-sink",
// "udp-echo" or "upnp-client".
const std::string kPeer = VELMORA_TEST_SOURCE_DIR "/Core/HW/EXI/BBA/builtin_peer.py";
// Set for the child by RunInPrivateNetwork, where its presence stops a further re-run. Its value,
// "root" or "user", tells the DNS case which kind of namespace it runs in.
constexpr const char* kNamespaceVariable = "VELMORA_BBA_NETNS";
const std::string kGuestMac = "00:09:bf:12:34:56";
const std::string kGuestIp = "127.0.0.2";
const std::string kRouterIp = "127.0.0.1";
// Address in emulated memory where DmaRead has the adapter put its bytes. Each DmaRead overwrites
// the last one's, so they are copied out at once.
constexpr u32 kGuestBuffer = 0x00100000;
// First sequence number the cases expect from the interface, in its SYN-ACK as in its own SYN.
// Either uses up one number, so the stream's first data byte is kServerSequence + 1.
constexpr u32 kServerSequence = 0x01000000;

// Tells the process that must run the test body from the one that has merely started it in a
// child.
enum class Namespace
{
  Inside,
  Ran,
  Refused,
};

// Runs the current case again in a child inside a private network namespace with the loopback
// up (as root a plain network namespace, else one inside a user namespace), unless this already
// is that child.
Namespace RunInPrivateNetwork()
{
  // Without this guard the child would start a child of its own, and so on without end.
  if (std::getenv(kNamespaceVariable))
    return Namespace::Inside;
  // Creating a network namespace takes privileges. Without root, -r first makes a user namespace
  // in which the caller counts as root, which also lets it bring the loopback up.
  const bool root = geteuid() == 0;
  const std::string unshare = root ? "unshare -n" : "unshare -rn";
  // A trial with a harmless command, so that a machine that forbids namespaces skips the case
  // instead of failing it.
  if (TestPeer::RunCommand(unshare + " true 2>&1").status != 0)
    return Namespace::Refused;
  std::array<char, 4096> self{};
  // readlink writes no terminator; the length it returns bounds the path when the string is made
  // below.
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // A new network namespace starts with its loopback down. The shell hands its process over with
  // exec, so the test binary's exit status is the one that comes back, and the filter limits the
  // child to the current case.
  const std::string command = "ip link set lo up multicast on && exec " +
                              TestPeer::ShellQuote(std::string(self.data(), length)) +
                              " --gtest_filter=" + name;
  std::vector<std::string> argv{"unshare", root ? "-n" : "-rn"};
  argv.insert(argv.end(), {"env", fmt::format("{}={}", kNamespaceVariable, root ? "root" : "user"),
                           "sh", "-c", command});
  const TestPeer::PeerResult result = TestPeer::RunProgram(argv);
  EXPECT_EQ(result.status, 0) << result.out;
  // A skipped case also exits with 0, so the status alone would report it as passed. The child's
  // output decides, and the parent then skips as well.
  if (result.out.find("[  SKIPPED ] " + name) != std::string::npos)
    return Namespace::Refused;
  // A filter that matches no test can exit with 0 too; this line in the output shows that the case
  // really ran.
  EXPECT_NE(result.out.find("[       OK ] " + name), std::string::npos) << result.out;
  return Namespace::Ran;
}

// A macro because both the skip and the return have to leave the test body itself; from a function
// they would leave just that function. It stands first in each case, so the parent starts no
// adapter or peer of its own. The loop that runs once makes it a single statement.
#define IN_PRIVATE_NETWORK()                                                                       \
  do                                                                                               \
  {                                                                                                \
    const Namespace where = RunInPrivateNetwork();                                                 \
    if (where == Namespace::Refused)                                                               \
      GTEST_SKIP() << "no private network namespace here (unshare refused or a peer skipped)";     \
    if (where == Namespace::Ran)                                                                   \
      return;                                                                                      \
  } while (false)

// Two digits make one byte, so "70696e67" gives 70 69 6e 67. A single digit left at the end is
// dropped, and a pair that does not start with a hex digit makes stoi throw.
std::vector<u8> FromHex(const std::string& hex)
{
  std::vector<u8> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<u8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A file that does not exist yet reads as an empty string, which lets the cases poll a peer's log
// before the peer has written it.
std::string ReadText(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Peers announce themselves with a file named after their socket or log plus ".ready". Waiting for
// it keeps a case from connecting before the peer listens.
bool AwaitReady(const std::string& path)
{
  return WaitFor([&] { return std::ifstream(path + ".ready").good(); }, 20s);
}

// The scapy peer: builds frames from scapy expressions and dissects frames into fields.
class Scapy
{
public:
  // The member order matters: m_path is declared before m_program, so it is already set when the
  // program's arguments are built from it.
  explicit Scapy(const TempFolder& folder)
      : m_path(folder / "scapy.sock"),
        m_program(std::vector<std::string>{"/usr/bin/python3", kPeer, "scapy", m_path})
  {
  }
  // The body runs before the members are destroyed, so the connection is closed before m_program
  // goes.
  ~Scapy()
  {
    if (m_socket >= 0)
      close(m_socket);
  }
  // The object owns a socket descriptor; a copy would close it a second time.
  Scapy(const Scapy&) = delete;
  Scapy& operator=(const Scapy&) = delete;

  bool Connect()
  {
    if (!AwaitReady(m_path))
      return false;
    m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the copied path keeps its terminator.
    m_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    return connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }

  // One line out, one line back, and it blocks until the answer is there. A request must not
  // contain a line break of its own, which is why callers write \\r\\n inside Python literals and
  // leave it to Python to expand them.
  std::string Ask(const std::string& request)
  {
    const std::string line = request + "\n";
    // A partial write counts as a failure. The text starts with "error" like a failure reported by
    // the peer, so the checks in Build and Dissect catch both.
    if (write(m_socket, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return "error write";
    std::string answer;
    char c;
    // Reading ends at the line break, or with what has come so far when the peer closes the
    // connection or the read fails.
    while (read(m_socket, &c, 1) == 1 && c != '\n')
      answer += c;
    return answer;
  }

  std::vector<u8> Build(const std::string& expression)
  {
    const std::string hex = Ask("build " + expression);
    EXPECT_FALSE(hex.starts_with("error")) << expression << ": " << hex;
    return FromHex(hex);
  }

  // The answer is a row of key=value words. Each is split at its first '=', so a value may contain
  // more of them, and words without one are passed over. A layer the frame lacks simply leaves its
  // keys out, which Number and Field turn into 0 and "".
  Fields Dissect(const std::vector<u8>& frame)
  {
    const std::string answer = Ask("dissect " + TestPeer::Hex(frame));
    EXPECT_FALSE(answer.starts_with("error")) << answer;
    Fields fields;
    std::istringstream words(answer);
    for (std::string word; words >> word;)
    {
      const std::size_t equals = word.find('=');
      if (equals != std::string::npos)
        fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
  }

private:
  std::string m_path;
  TestPeer::BackgroundProgram m_program;
  int m_socket = -1;
};

// The guest's end of one TCP connection.
struct GuestTcp
{
  u16 port;
  std::string server;
  u16 server_port;
  // Number of the next byte the guest sends. The cases move it on by hand, by one for a SYN and by
  // the size for data; sending again without moving it is a retransmission.
  u32 sequence;
  // Number of the next byte expected from the server, and so the value that goes into the guest's
  // ACK field.
  u32 acknowledgement = 0;
};

// Makes a Python string literal without escaping anything, so the text must not contain a quote or
// a backslash.
std::string Quoted(const std::string& text)
{
  return "'" + text + "'";
}

// Ethernet and IP layers as an open-ended expression to which callers append "/UDP(...)" or
// "/TCP(...)". The destination MAC is a fixed one, so no case has to ask by ARP before it sends.
std::string GuestIp(const std::string& destination)
{
  return "Ether(src=" + Quoted(kGuestMac) + ",dst='02:00:00:00:00:01')/IP(src=" + Quoted(kGuestIp) +
         ",dst=" + Quoted(destination) + ")";
}

// The payload is a Python expression, such as b'ping' or b'L'*200, and not the bytes themselves.
std::string GuestUdp(u16 port, const std::string& destination, u16 destination_port,
                     const std::string& payload)
{
  return GuestIp(destination) +
         fmt::format("/UDP(sport={},dport={})/Raw({})", port, destination_port, payload);
}

// Leaves the connection's numbers as they are; the caller advances them once the segment counts as
// sent. Calling it twice with the same state therefore yields the same segment again. The data is
// a Python expression, and an empty one leaves the payload layer off.
std::string Segment(const GuestTcp& tcp, const std::string& flags, const std::string& data = "")
{
  std::string expression =
      GuestIp(tcp.server) + fmt::format("/TCP(sport={},dport={},flags='{}',seq={},ack={},window="
                                        "65535)",
                                        tcp.port, tcp.server_port, flags, tcp.sequence,
                                        tcp.acknowledgement);
  if (!data.empty())
    expression += "/Raw(" + data + ")";
  return expression;
}

// Wants exactly these flags, in any order: "SA" matches "AS", but neither "S" nor "SAP". The equal
// length rules out extra flags. A frame without TCP does not match.
bool HasFlags(const Fields& frame, const std::string& flags)
{
  const auto found = frame.find("tcp.flags");
  if (found == frame.end() || found->second.size() != flags.size())
    return false;
  return std::all_of(flags.begin(), flags.end(),
                     [&](char flag) { return found->second.find(flag) != std::string::npos; });
}

// A missing key gives 0, the same as a field that is 0, so a test for 0 needs a second condition
// to show that the layer is there. Values are read as decimal.
u32 Number(const Fields& frame, const std::string& key)
{
  const auto found = frame.find(key);
  return found == frame.end() ? 0 : static_cast<u32>(std::stoul(found->second));
}

std::string Field(const Fields& frame, const std::string& key)
{
  const auto found = frame.find(key);
  return found == frame.end() ? "" : found->second;
}

// A segment without data to the guest's connection that acknowledges up to `sequence`; data
// segments carry the same number and stay for the caller.
bool IsAcknowledgement(const Fields& frame, const GuestTcp& tcp, u32 sequence)
{
  // The port has to be compared as well: a frame without TCP also has a "tcp.size" of 0 here.
  return Number(frame, "tcp.dport") == tcp.port && Number(frame, "tcp.ack") == sequence &&
         Number(frame, "tcp.size") == 0;
}

// Holds one adapter with its receive ring, the scapy peer and any further peers. Send puts frames
// in through the FIFO or straight into the interface; in both cases the replies land in the
// adapter's ring, from where Drain moves them to m_frames and Expect picks them out. A case calls
// Start before any of these, except the guest program case, which brings its own adapter and calls
// StartScapy alone.
class BBABuiltInTest : public BlockFixture
{
protected:
  enum class Path
  {
    // Frames go through the adapter's transmit FIFO, delivery follows its receive-enable bit.
    Registers,
    // The test calls the interface itself (frames the FIFO cannot hold).
    Direct,
  };

  void SetUp() override
  {
    BlockFixture::SetUp();
    // The settings go in after the base fixture's set-up and before a case builds its adapter.
    Config::SetCurrent(Config::MAIN_BBA_MAC, kGuestMac);
    Config::SetCurrent(Config::MAIN_BBA_BUILTIN_IP, kGuestIp);
    Config::SetCurrent(Config::MAIN_BBA_BUILTIN_DNS, kRouterIp);
  }

  void TearDown() override
  {
    // m_direct keeps a plain pointer to the adapter, so it has to go first. The folder outlives
    // scapy and the peers, whose socket and logs are in it. Pointers that were never set, as in a
    // parent that only started the child, are reset without effect.
    m_direct.reset();
    m_adapter.reset();
    m_scapy.reset();
    m_peers.clear();
    m_folder.reset();
    BlockFixture::TearDown();
  }

  void StartScapy()
  {
    m_folder = std::make_unique<TempFolder>();
    m_scapy = std::make_unique<Scapy>(*m_folder);
    ASSERT_TRUE(m_scapy->Connect());
  }

  // On the direct path the adapter is built with another interface kind and is not reset, so that
  // it serves just as the ring, and the one built-in network at work is m_direct.
  void Start(Path path = Path::Registers)
  {
    StartScapy();
    m_path = path;
    m_adapter = std::make_unique<CEXIETHERNET>(
        m_system, path == Path::Registers ? CEXIETHERNET::InterfaceKind::BuiltIn
                                          : CEXIETHERNET::InterfaceKind::TAPServer);
    // The ring is pages 1 to 15, and equal read and write pointers mean that it is empty. Drain
    // has the same two page numbers written into it, so a change here must be made there too.
    WritePointer(CEXIETHERNET::BBA_BP, 1);
    WritePointer(CEXIETHERNET::BBA_RHBP, 15);
    WritePointer(CEXIETHERNET::BBA_RWP, 1);
    WritePointer(CEXIETHERNET::BBA_RRP, 1);
    WriteMx(CEXIETHERNET::BBA_NCRB, {CEXIETHERNET::NCRB_AB});
    WriteMx(CEXIETHERNET::BBA_IMR, {CEXIETHERNET::INT_R | CEXIETHERNET::INT_T});
    if (path == Path::Registers)
    {
      WriteMx(CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_RESET});
      SetDelivery(true);
    }
    else
    {
      // The interface is given the adapter whose ring it fills. RecvStart then does what the
      // receive-enable bit does on the register path.
      m_direct = std::make_unique<BuiltInNetworkInterface>(m_adapter.get(), kRouterIp, kGuestIp);
      ASSERT_TRUE(m_direct->Activate());
      m_direct->RecvStart();
    }
  }

  // Ends the interface and its read thread (before a log capture is read).
  void Stop()
  {
    m_direct.reset();
    m_adapter.reset();
  }

  void SetDelivery(bool on)
  {
    // Replaces the whole register instead of changing one bit, so switching off clears the others
    // as well.
    WriteMx(CEXIETHERNET::BBA_NCRA, {static_cast<u8>(on ? CEXIETHERNET::NCRA_SR : 0)});
  }

  // A peer that listens gets a ready path, and the call returns once it can be reached. Without
  // one the call returns at once, as for the UPnP client, whose first sign is the frame it causes.
  void StartPeer(const std::vector<std::string>& arguments, const std::string& ready = "")
  {
    std::vector<std::string> argv{"/usr/bin/python3", kPeer};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_peers.push_back(std::make_unique<TestPeer::BackgroundProgram>(argv));
    if (!ready.empty())
    {
      ASSERT_TRUE(AwaitReady(ready)) << arguments[0];
    }
  }

  // Sends one guest frame; true when the interface took it.
  bool Send(const std::vector<u8>& frame)
  {
    if (m_path == Path::Direct)
      return m_direct->SendFrame(frame.data(), static_cast<u32>(frame.size()));
    WriteMx(CEXIETHERNET::BBA_WRTXFIFOD, frame);
    // The write replaces the register, so the receive-enable bit has to be set again next to the
    // transmit bit; otherwise every frame sent would stop delivery.
    WriteMx(CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_SR | CEXIETHERNET::NCRA_ST1});
    // The count goes back to 0 when the interface has finished the frame; a refused one stays in
    // the FIFO.
    return ReadMx(CEXIETHERNET::BBA_TXFIFOCNT, 2) == 0;
  }
  bool Send(const std::string& expression) { return Send(m_scapy->Build(expression)); }

  // The next frame matching `wanted` (earlier ones stay for later calls), read from the ring
  // meanwhile; none when it does not come in time.
  std::optional<Fields> Expect(const std::function<bool(const Fields&)>& wanted,
                               std::chrono::milliseconds limit = 10s)
  {
    std::optional<Fields> match;
    WaitFor(
        [&]
        {
          // Emptying the ring on each poll frees its pages, so frames the interface still holds
          // back can follow. The search then covers the whole list, oldest first, including what
          // earlier calls left there.
          Drain();
          const auto found = std::find_if(m_frames.begin(), m_frames.end(), wanted);
          if (found == m_frames.end())
            return false;
          match = *found;
          m_frames.erase(found);
          return true;
        },
        limit);
    return match;
  }
  std::optional<Fields> ExpectTcp(const GuestTcp& tcp, const std::string& flags,
                                  std::chrono::milliseconds limit = 10s)
  {
    return Expect([&](const Fields& f)
                  { return Number(f, "tcp.dport") == tcp.port && HasFlags(f, flags); },
                  limit);
  }

  // Moves every frame in the ring to the list, dissected; each must be well formed.
  void Drain()
  {
    // Both pointers are read again for each frame, because the interface's thread can store more
    // while this loop runs.
    for (u16 read = ReadPointer(CEXIETHERNET::BBA_RRP); read != ReadPointer(CEXIETHERNET::BBA_RWP);
         read = ReadPointer(CEXIETHERNET::BBA_RRP))
    {
      const std::vector<u8> head = DmaRead(static_cast<u16>(read * 256), 4);
      // Low 12 bits: the page of the next frame. Upper 12 bits: the length, counting the 4-byte
      // descriptor itself. A 64-byte frame in page 1 starts with 02 40 04, which is 0x044002: next
      // page 2, length 0x44 = 68, less 4 = 64.
      const u32 descriptor = u32{head[0]} | u32{head[1]} << 8 | u32{head[2]} << 16;
      const u32 length = ((descriptor >> 12) & 0xFFF) - 4;
      std::vector<u8> frame;
      u16 page = read;
      u32 offset = 4;
      while (frame.size() < length)
      {
        // Reads up to the end of the page or of the frame, whichever comes first. A 300-byte frame
        // starting in page 15 gives 252 bytes there, behind the descriptor, and the other 48 from
        // the start of page 1.
        const u32 chunk = std::min<u32>(256 - offset, length - static_cast<u32>(frame.size()));
        const std::vector<u8> bytes = DmaRead(static_cast<u16>(page * 256 + offset), chunk);
        frame.insert(frame.end(), bytes.begin(), bytes.end());
        page = page == 15 ? 1 : page + 1;
        offset = 0;
      }
      // Moving the read pointer frees the frame's pages for new ones, so it waits until the bytes
      // have been copied out.
      WritePointer(CEXIETHERNET::BBA_RRP, static_cast<u16>(descriptor & 0xFFF));
      Fields fields = m_scapy->Dissect(frame);
      EXPECT_GE(frame.size(), 64u);
      for (const char* sum : {"ip.sum", "tcp.sum", "udp.sum"})
      {
        // Frames without such a layer, ARP for example, have no sum to check. Looking first also
        // keeps the [] below from adding an empty entry.
        if (fields.count(sum))
        {
          EXPECT_EQ(fields[sum], "ok") << sum << " of " << TestPeer::Hex(frame);
        }
      }
      m_frames.push_back(std::move(fields));
    }
  }

  // A TCP connection opened by the guest, up to the acknowledgement of the server's SYN-ACK.
  std::optional<Fields> Connect(GuestTcp& tcp)
  {
    EXPECT_TRUE(Send(Segment(tcp, "S")));
    std::optional<Fields> syn_ack = ExpectTcp(tcp, "SA");
    if (!syn_ack)
      return std::nullopt;
    // A SYN uses up one sequence number on each side. Starting from 1000, the guest goes on at
    // 1001 and acknowledges the server's first number plus one. Without a SYN-ACK the connection's
    // numbers stay as they were.
    tcp.sequence += 1;
    tcp.acknowledgement = Number(*syn_ack, "tcp.seq") + 1;
    EXPECT_TRUE(Send(Segment(tcp, "A")));
    return syn_ack;
  }

  void WriteMx(u16 address, const std::vector<u8>& bytes)
  {
    // Selecting the device starts a new transfer, so the next four bytes are taken as a command
    // with the address in its middle: address 0x0100 gives 0xC0010000. The data follows a byte at
    // a time, each in the top byte of the immediate word, and moves on from that address without a
    // new command.
    m_adapter->SetCS(1);
    m_adapter->ImmWrite(0xC0000000 | (u32{address} << 8), 4);
    for (u8 byte : bytes)
      m_adapter->ImmWrite(u32{byte} << 24, 1);
  }
  u32 ReadMx(u16 address, u32 size)
  {
    m_adapter->SetCS(1);
    m_adapter->ImmWrite(0x80000000 | (u32{address} << 8), 4);
    // Immediate data arrives at the top of the word and is shifted down. Two-byte registers hold
    // their low byte first, so those are swapped: 0F 00 arrives as 0x0F000000, becomes 0x0F00 and
    // is returned as 15.
    const u32 value = m_adapter->ImmRead(size) >> ((4 - size) * 8);
    return size == 2 ? ((value >> 8) | ((value & 0xFF) << 8)) : value;
  }
  u16 ReadPointer(u16 address) { return static_cast<u16>(ReadMx(address, 2)); }
  void WritePointer(u16 address, u16 value)
  {
    WriteMx(address, {static_cast<u8>(value), static_cast<u8>(value >> 8)});
  }
  // Gives the same read command as ReadMx but fetches the data by DMA through emulated memory, so
  // the case exercises that way out of the adapter as well.
  std::vector<u8> DmaRead(u16 address, u32 size)
  {
    m_adapter->SetCS(1);
    m_adapter->ImmWrite(0x80000000 | (u32{address} << 8), 4);
    m_adapter->DMARead(kGuestBuffer, size);
    std::vector<u8> bytes(size);
    m_system.GetMemory().CopyFromEmu(bytes.data(), kGuestBuffer, size);
    return bytes;
  }

  std::unique_ptr<TempFolder> m_folder;
  std::unique_ptr<Scapy> m_scapy;
  std::unique_ptr<CEXIETHERNET> m_adapter;
  // Points to m_adapter without owning it, so it must be destroyed before it.
  std::unique_ptr<BuiltInNetworkInterface> m_direct;
  std::vector<std::unique_ptr<TestPeer::BackgroundProgram>> m_peers;
  // Frames taken from the ring, dissected and not yet claimed by Expect, oldest first.
  std::deque<Fields> m_frames;
  Path m_path = Path::Registers;
};

std::string ArpRequest(const std::string& sender_ip, const std::string& target_ip)
{
  return "Ether(src=" + Quoted(kGuestMac) +
         ",dst='ff:ff:ff:ff:ff:ff')/ARP(op=1,hwsrc=" + Quoted(kGuestMac) +
         ",psrc=" + Quoted(sender_ip) + ",pdst=" + Quoted(target_ip) + ")";
}

std::string Dhcp(const std::string& type)
{
  return "Ether(src=" + Quoted(kGuestMac) +
         ",dst='ff:ff:ff:ff:ff:ff')/IP(src='0.0.0.0',dst='255.255.255.255')/UDP(sport=68,dport=67)/"
         "BOOTP(chaddr=bytes.fromhex('0009bf123456'),xid=0x1234)/DHCP(options=[('message-type','" +
         type + "'),'end'])";
}

bool IsArpReplyFor(const Fields& f, const std::string& address)
{
  return Field(f, "arp.op") == "2" && Field(f, "arp.psrc") == address;
}

TEST_F(BBABuiltInTest, AnswersArpAndDhcpAsTheRouter)
{
  IN_PRIVATE_NETWORK();
  Start();

  ASSERT_TRUE(Send(ArpRequest(kGuestIp, kRouterIp)));
  const std::optional<Fields> router =
      Expect([](const Fields& f) { return Field(f, "arp.op") == "2"; });
  ASSERT_TRUE(router);
  EXPECT_EQ(Field(*router, "arp.psrc"), kRouterIp);
  EXPECT_EQ(Field(*router, "arp.pdst"), kGuestIp);
  EXPECT_EQ(Field(*router, "arp.hwdst"), kGuestMac);
  EXPECT_EQ(Field(*router, "eth.dst"), kGuestMac);
  EXPECT_EQ(Field(*router, "eth.src"), Field(*router, "arp.hwsrc"));
  EXPECT_TRUE(Field(*router, "arp.hwsrc").starts_with("00:09:bf"));
  // The 42-byte reply, padded.
  EXPECT_EQ(Field(*router, "len"), "64");

  // Another address gets an invented MAC, the same one each time; the guest's probe of its own
  // address gets nothing, so the next reply is the one to the request behind it.
  std::vector<std::string> invented;
  for (int i = 0; i < 2; ++i)
  {
    ASSERT_TRUE(Send(ArpRequest(kGuestIp, "127.0.0.9")));
    const std::optional<Fields> other =
        Expect([](const Fields& f) { return Field(f, "arp.op") == "2"; });
    ASSERT_TRUE(other);
    EXPECT_EQ(Field(*other, "arp.psrc"), "127.0.0.9");
    invented.push_back(Field(*other, "arp.hwsrc"));
  }
  EXPECT_EQ(invented[0], invented[1]);
  EXPECT_NE(invented[0], Field(*router, "arp.hwsrc"));
  ASSERT_TRUE(Send(ArpRequest("0.0.0.0", kGuestIp)));
  ASSERT_TRUE(Send(ArpRequest(kGuestIp, kRouterIp)));
  const std::optional<Fields> next =
      Expect([](const Fields& f) { return Field(f, "arp.op") == "2"; });
  ASSERT_TRUE(next);
  EXPECT_EQ(Field(*next, "arp.psrc"), kRouterIp);

  // Each entry is an option's number and its value in hex, compared in the order they are sent;
  // 7f000001 is the router, 127.0.0.1. The message type, option 53, differs per reply and is put
  // in front in the loop.
  const std::string options = ",54:7f000001,51:00015180,58:00015180,59:00015180,1:ffffff00,"
                              "28:7f0000ff,6:7f000001,15:6c616e,3:7f000001,255";
  u32 last_id = 0;
  for (const auto& [request, type] : {std::pair{"discover", "02"}, std::pair{"request", "05"}})
  {
    SCOPED_TRACE(request);
    ASSERT_TRUE(Send(Dhcp(request)));
    const std::optional<Fields> reply =
        Expect([](const Fields& f) { return Number(f, "udp.sport") == 67; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(Field(*reply, "dhcp.options"), std::string("53:") + type + options);
    EXPECT_EQ(Field(*reply, "dhcp.yiaddr"), kGuestIp);
    EXPECT_EQ(Field(*reply, "dhcp.xid"), "4660");
    EXPECT_EQ(Field(*reply, "ip.src"), kRouterIp);
    EXPECT_EQ(Field(*reply, "ip.dst"), kGuestIp);
    EXPECT_EQ(Number(*reply, "udp.dport"), 68u);
    // The read thread numbers the IPv4 frames it delivers.
    if (last_id != 0)
    {
      EXPECT_EQ(Number(*reply, "ip.id"), last_id + 1);
    }
    last_id = Number(*reply, "ip.id");
  }
}

// A guest that stops reading: the read thread fills 8 pages of the ring and holds the rest back
// in its queue, whose 15 frames survive; later ones are lost with a warning.
TEST_F(BBABuiltInTest, HoldsFramesBackWhileTheRingFillsAndWarnsOfOverrun)
{
  IN_PRIVATE_NETWORK();
  LogCapture capture({"SP1"});
  Start();
  const std::vector<u8> request = m_scapy->Build(ArpRequest(kGuestIp, kRouterIp));
  // Plain subtraction is enough, as the write pointer only goes from 1 to 9 while nobody reads:
  // each padded reply takes one page, so the ring does not wrap. Reading the pointers leaves the
  // frames where they are.
  const auto in_use = [&]
  { return ReadPointer(CEXIETHERNET::BBA_RWP) - ReadPointer(CEXIETHERNET::BBA_RRP); };
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(Send(request));
  // The first eight must have reached the ring before the others are sent, so that the queue
  // starts empty and the counts below come out exactly.
  ASSERT_TRUE(WaitFor([&] { return in_use() == 8; }, 10s));
  for (int i = 0; i < 22; ++i)
    ASSERT_TRUE(Send(request));
  // Time for the read thread to store a ninth frame, if it were going to.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(in_use(), 8);

  std::size_t replies = 0;
  // Now the guest reads again, and each freed page lets a queued frame follow. A second without a
  // reply ends the count.
  while (Expect([](const Fields& f) { return IsArpReplyFor(f, kRouterIp); }, 1s))
    ++replies;
  EXPECT_EQ(replies, 8u + 15u);
  Stop();
  // Of 30 requests, 8 replies were in the ring and 15 in the queue; each of the 7 lost ones logs
  // one warning.
  EXPECT_EQ(capture.Count("BBA queue overrun, data might be lost"), 30u - 23u);
}

TEST_F(BBABuiltInTest, RefusesMalformedFramesWithoutAReply)
{
  IN_PRIVATE_NETWORK();
  LogCapture capture({"SP1"});
  Start(Path::Direct);
  const std::vector<u8> arp = m_scapy->Build(ArpRequest(kGuestIp, kRouterIp));
  const std::vector<u8> tcp = m_scapy->Build(GuestIp(kRouterIp) + "/TCP(sport=4000,dport=80)");
  const std::vector<u8> udp = m_scapy->Build(GuestUdp(4000, kRouterIp, 7, "b'x'*10"));
  // The header claims 15 words, or 60 bytes, but the frame has only 20 bytes of TCP, so even at
  // full length it has to be refused.
  const std::vector<u8> long_header =
      m_scapy->Build(GuestIp(kRouterIp) + "/TCP(sport=4000,dport=80,dataofs=15)");
  const std::vector<u8> ipx = m_scapy->Build("Ether(type=0x8137)/Raw(b'\\0'*50)");
  struct Case
  {
    const std::vector<u8>* frame;
    std::size_t from, to; // lengths cut from the frame
    const char* error;
  };
  // The ranges include both ends and stop one byte short of a complete header: Ethernet takes 14
  // bytes, ARP 28 more (42), IP 20 (34), then TCP 20 (54) or UDP 8 (42).
  const Case cases[] = {
      {&arp, 0, 13, "Unable to send frame with invalid ethernet header"},
      {&arp, 14, 41, "Unable to send frame with invalid ARP header"},
      {&tcp, 14, 33, "Unable to send frame with invalid IP header"},
      {&tcp, 34, 53, "Unable to send frame with invalid TCP header"},
      {&udp, 34, 41, "Unable to send frame with invalid UDP header"},
      {&long_header, long_header.size(), long_header.size(),
       "Unable to send frame with invalid TCP header"},
      {&ipx, ipx.size(), ipx.size(), "Unsupported EtherType 0x8137"},
  };
  std::map<std::string, std::size_t> expected;
  for (const Case& c : cases)
  {
    for (std::size_t length = c.from; length <= c.to; ++length)
    {
      EXPECT_FALSE(m_direct->SendFrame(c.frame->data(), static_cast<u32>(length)))
          << c.error << " " << length;
    }
    // Added up, since two rows share one message: lengths 34 to 53 give 20 TCP errors and the
    // overlong header one more, 21 in all.
    expected[c.error] += c.to - c.from + 1;
  }
  // Replies come from the read thread, so a wrong one needs a moment to appear.
  std::this_thread::sleep_for(200ms);
  Drain();
  EXPECT_TRUE(m_frames.empty());
  Stop();
  for (const auto& [error, count] : expected)
    EXPECT_EQ(capture.Count(error), count) << error;
}

TEST_F(BBABuiltInTest, OversizedQueuedFrameIsDroppedAndDeliveryGoesOn)
{
  IN_PRIVATE_NETWORK();
  LogCapture capture({"SP1"});
  Start(Path::Direct);
  // An IGMP frame is echoed to the guest as it is: too long for the receive buffer.
  ASSERT_TRUE(Send("Ether(src=" + Quoted(kGuestMac) +
                   ")/IP(src='127.0.0.2',dst='224.0.0.1',proto=2)/Raw(b'\\x11'*3000)"));
  ASSERT_TRUE(Send(ArpRequest(kGuestIp, kRouterIp)));
  EXPECT_TRUE(Expect([](const Fields& f) { return IsArpReplyFor(f, kRouterIp); }));
  // The ARP reply sent behind the large frame has arrived, so if that frame had been stored, it
  // would be in the list by now.
  EXPECT_TRUE(m_frames.empty());
  Stop();
  EXPECT_TRUE(capture.Contains("Frame size is exceiding BBA capacity"));
}

TEST_F(BBABuiltInTest, RelaysDnsToTheConfiguredServer)
{
  IN_PRIVATE_NETWORK();
  // Past the macro the variable is set, as only the child gets here. The parent sees this skip in
  // the child's output and skips too.
  if (std::string(std::getenv(kNamespaceVariable)) != "root")
    GTEST_SKIP() << "dnsmasq cannot drop its privileges inside a user namespace";
  Start();
  // With --no-resolv and --no-hosts the one name given here is all the server knows, so the answer
  // cannot come from the machine's own settings. It stays in the foreground so that the process
  // started is the one that serves.
  m_peers.push_back(std::make_unique<TestPeer::BackgroundProgram>(std::vector<std::string>{
      "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
      "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53",
      "--address=/velmora.test/10.1.2.3", "--user=root", "--group=root", "--pid-file"}));
  std::optional<Fields> answer;
  // dnsmasq takes a moment to listen: the guest asks again, as a resolver would.
  for (int attempt = 0; attempt < 20 && !answer; ++attempt)
  {
    ASSERT_TRUE(
        Send(GuestUdp(40000, kRouterIp, 53, "DNS(id=77,rd=1,qd=DNSQR(qname='velmora.test'))")));
    answer = Expect([](const Fields& f) { return Number(f, "udp.sport") == 53; }, 500ms);
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(Field(*answer, "dns.answer"), "10.1.2.3");
  EXPECT_EQ(Field(*answer, "ip.src"), "127.0.0.1");
  EXPECT_EQ(Field(*answer, "ip.dst"), kGuestIp);
  EXPECT_EQ(Number(*answer, "udp.dport"), 40000u);
}

TEST_F(BBABuiltInTest, CarriesAnHttpTransferInSmallSegments)
{
  IN_PRIVATE_NETWORK();
  Start();
  std::vector<u8> body(30000);
  // The fixed seed gives the same body on each run.
  std::mt19937 random(7);
  for (u8& byte : body)
    byte = static_cast<u8>(random());
  const std::string served = *m_folder / "served.bin";
  // The temporary stream is destroyed at the end of the statement, which writes the file out
  // before the server can be asked for it.
  std::ofstream(served, std::ios::binary)
      .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  m_peers.push_back(std::make_unique<TestPeer::BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "8000", "--bind",
                               "127.0.0.1", "--directory", m_folder->Path().string()}));
  // The Python server leaves no ready file, so a trial connection, made again until it succeeds,
  // shows that it listens.
  ASSERT_TRUE(WaitFor(
      []
      {
        return TestPeer::RunCommand("/usr/bin/python3 -c \"import socket; "
                                    "socket.create_connection(('127.0.0.1', 8000))\" 2>&1")
                   .status == 0;
      },
      20s));

  GuestTcp tcp{4100, kRouterIp, 8000, 1000};
  const auto opened = std::chrono::steady_clock::now();
  const std::optional<Fields> syn_ack = Connect(tcp);
  ASSERT_TRUE(syn_ack);
  EXPECT_EQ(Number(*syn_ack, "tcp.seq"), kServerSequence);
  EXPECT_EQ(Number(*syn_ack, "tcp.ack"), 1001u);
  EXPECT_EQ(Field(*syn_ack, "tcp.options"), "020405b401010101");

  // Used for its length alone and must match the literal below, in which Python expands the
  // escapes. Its 28 bytes take the sequence number from 1001 to 1029.
  const std::string request = "GET /served.bin HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(Send(Segment(tcp, "PA", "b'GET /served.bin HTTP/1.0\\r\\n\\r\\n'")));
  tcp.sequence += static_cast<u32>(request.size());
  const std::optional<Fields> acknowledged =
      Expect([&](const Fields& f) { return IsAcknowledgement(f, tcp, tcp.sequence); });
  ASSERT_TRUE(acknowledged);

  std::string received;
  std::optional<Fields> closed;
  while (!closed)
  {
    const std::optional<Fields> frame =
        Expect([&](const Fields& f) { return Number(f, "tcp.dport") == tcp.port; }, 15s);
    ASSERT_TRUE(frame) << received.size() << " bytes so far";
    if (HasFlags(*frame, "FRA"))
    {
      closed = frame;
      break;
    }
    if (Number(*frame, "tcp.size") == 0)
      continue;
    EXPECT_LE(Number(*frame, "tcp.size"), 440u);
    // In order; a retransmission of what was taken already is skipped.
    if (Number(*frame, "tcp.seq") == tcp.acknowledgement)
    {
      const std::vector<u8> data = FromHex(Field(*frame, "tcp.payload"));
      received.append(data.begin(), data.end());
      tcp.acknowledgement += static_cast<u32>(data.size());
    }
    // Sent for a repeated segment too, so that the server learns how far the guest has got and can
    // go on.
    ASSERT_TRUE(Send(Segment(tcp, "A")));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 3000ms);
  const std::size_t header_end = received.find("\r\n\r\n");
  // Without a header end, npos + 4 would wrap round to 3 and the body would be cut from inside the
  // header.
  ASSERT_NE(header_end, std::string::npos);
  const std::string fetched = *m_folder / "fetched.bin";
  std::ofstream(fetched, std::ios::binary) << received.substr(header_end + 4);
  // Comparing digests keeps a failure message to two short lines instead of 30000 bytes.
  const auto digest = [](const std::string& path)
  { return TestPeer::Run("sha256sum < " + TestPeer::ShellQuote(path)); };
  EXPECT_EQ(digest(fetched), digest(served));
}

TEST_F(BBABuiltInTest, HandlesRefusalsRetransmissionsAndPartialAcknowledgements)
{
  IN_PRIVATE_NETWORK();
  Start();
  // A closed port: RST-ACK once the connect fails, and the entry is free for the next SYN.
  for (int attempt = 0; attempt < 2; ++attempt)
  {
    GuestTcp closed{4200, kRouterIp, 9, 500};
    ASSERT_TRUE(Send(Segment(closed, "S")));
    EXPECT_TRUE(ExpectTcp(closed, "RA")) << attempt;
  }

  const std::string sink_log = *m_folder / "sink";
  std::string reply_hex;
  // 880 bytes make two segments of 440. The pattern repeats every 251 bytes, which divides neither
  // 440 nor 220, so a wrong half cannot pass for the right one.
  for (int i = 0; i < 880; ++i)
    reply_hex += fmt::format("{:02x}", i % 251);
  StartPeer({"tcp-sink", "7100", sink_log, reply_hex}, sink_log);

  GuestTcp tcp{4300, kRouterIp, 7100, 9000};
  ASSERT_TRUE(Connect(tcp));
  // The segment and its retransmission: both acknowledged, written once.
  for (int i = 0; i < 2; ++i)
  {
    // The sequence number does not change within the loop, which makes the second round a
    // retransmission of the first.
    ASSERT_TRUE(Send(Segment(tcp, "PA", "b'hello'")));
    EXPECT_TRUE(
        Expect([&](const Fields& f) { return IsAcknowledgement(f, tcp, tcp.sequence + 5); }))
        << i;
  }
  tcp.sequence += 5;
  EXPECT_TRUE(WaitFor([&] { return ReadText(sink_log) == "hello"; }, 5s));
  // The text is already right; the pause gives a second copy the time to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ReadText(sink_log), "hello");

  // The server's first 440 bytes, acknowledged half: the retransmission carries the other half.
  const std::optional<Fields> first =
      Expect([&](const Fields& f)
             { return Number(f, "tcp.dport") == tcp.port && Number(f, "tcp.size") == 440; });
  ASSERT_TRUE(first);
  const u32 start = Number(*first, "tcp.seq");
  EXPECT_EQ(start, kServerSequence + 1);
  tcp.acknowledgement = start + 220;
  ASSERT_TRUE(Send(Segment(tcp, "A")));
  const std::optional<Fields> rest =
      Expect([&](const Fields& f)
             { return Number(f, "tcp.dport") == tcp.port && Number(f, "tcp.seq") == start + 220; });
  ASSERT_TRUE(rest);
  EXPECT_EQ(Number(*rest, "tcp.size"), 220u);
  // The payload is in hex, two digits a byte, so the second 220 bytes start at digit 440.
  EXPECT_EQ(Field(*rest, "tcp.payload"), Field(*first, "tcp.payload").substr(440));
}

TEST_F(BBABuiltInTest, RelaysUdpAndReflectsSsdpAfterAFallbackBind)
{
  IN_PRIVATE_NETWORK();
  Start();
  const std::string echo = *m_folder / "echo";
  StartPeer({"udp-echo", "7000", echo}, echo);
  ASSERT_TRUE(Send(GuestUdp(5000, kRouterIp, 7000, "b'ping'")));
  const std::optional<Fields> pong =
      Expect([](const Fields& f) { return Number(f, "udp.dport") == 5000; });
  ASSERT_TRUE(pong);
  EXPECT_EQ(Field(*pong, "udp.payload"), "70696e67");
  EXPECT_EQ(Field(*pong, "ip.src"), kRouterIp);
  EXPECT_EQ(Number(*pong, "udp.sport"), 7000u);

  // Ports held by other sockets: the fixed ports, bound once delivery started, and the ports
  // taken below before the guest uses them.
  const auto bind_to = [](u16 port)
  {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    return std::pair{fd, bound};
  };
  for (const u16 port : BuiltInNetworkInterface::kFixedUdpPorts)
  {
    const auto [fd, bound] = bind_to(port);
    EXPECT_FALSE(bound) << port;
    close(fd);
  }
  // These two stay open until the end of the case, so that the interface finds the guest's ports
  // taken when it first wants them.
  const auto [long_fd, long_bound] = bind_to(5002);
  const auto [short_fd, short_bound] = bind_to(5003);
  ASSERT_TRUE(long_bound && short_bound);
  // The UDP length counts an 8-byte header: 200 bytes of payload make 208, which is reflected, and
  // 142 make 150, which is not.
  ASSERT_TRUE(Send(GuestUdp(5002, "239.255.255.250", 1900, "b'L'*200")));
  ASSERT_TRUE(Send(GuestUdp(5003, "239.255.255.250", 1900, "b'S'*142")));
  EXPECT_TRUE(m_alerts.Saw("Port 5002 is already in use"));
  EXPECT_TRUE(m_alerts.Saw("Port 5003 is already in use"));
  const std::optional<Fields> reflected =
      Expect([](const Fields& f) { return Field(f, "ip.src") == "239.255.255.250"; });
  ASSERT_TRUE(reflected);
  EXPECT_EQ(Number(*reflected, "udp.len"), 208u);
  EXPECT_EQ(Field(*reflected, "ip.dst"), kGuestIp);
  EXPECT_EQ(Field(*reflected, "eth.dst"), kGuestMac);
  // Waits the full 500 ms, as an absence can only be shown by time. It would also catch a second
  // copy of the long datagram.
  EXPECT_FALSE(
      Expect([](const Fields& f) { return Field(f, "ip.src") == "239.255.255.250"; }, 500ms))
      << "a datagram of 150 bytes is not reflected";
  close(long_fd);
  close(short_fd);
}

TEST_F(BBABuiltInTest, FullConnectionTableDropsTheEleventhFlow)
{
  IN_PRIVATE_NETWORK();
  Start();
  const std::string echo = *m_folder / "echo";
  StartPeer({"udp-echo", "7000", echo}, echo);
  // Two entries hold the fixed ports; eight flows fill the rest.
  for (u16 port = 6000; port < 6008; ++port)
  {
    ASSERT_TRUE(Send(GuestUdp(port, kRouterIp, 7000, "b'fill'")));
    EXPECT_TRUE(Expect([&](const Fields& f) { return Number(f, "udp.dport") == port; })) << port;
  }
  // Both kinds of flow are tried against the full table. The interface takes the frames as sent,
  // and the case tells from the missing replies that neither got an entry.
  ASSERT_TRUE(Send(GuestUdp(6008, kRouterIp, 7000, "b'late'")));
  GuestTcp tcp{4400, kRouterIp, 7000, 1};
  ASSERT_TRUE(Send(Segment(tcp, "S")));
  EXPECT_FALSE(Expect([](const Fields& f)
                      { return Number(f, "udp.dport") == 6008 || Number(f, "tcp.dport") == 4400; },
                      1500ms));
  // A flow already in the table goes on.
  ASSERT_TRUE(Send(GuestUdp(6003, kRouterIp, 7000, "b'again'")));
  EXPECT_TRUE(Expect([](const Fields& f) { return Number(f, "udp.dport") == 6003; }));
}

TEST_F(BBABuiltInTest, UpnpClientReachesTheGuest)
{
  IN_PRIVATE_NETWORK();
  LogCapture capture({"SP1"});
  Start();
  const std::string log = *m_folder / "client";
  StartPeer({"upnp-client", "127.0.0.1", "M-SEARCH", log});
  // The client connects from outside, so this SYN is the first frame of the connection and comes
  // from the interface instead of the guest.
  const std::optional<Fields> syn = Expect([](const Fields& f) { return HasFlags(f, "S"); });
  ASSERT_TRUE(syn);
  EXPECT_EQ(Field(*syn, "tcp.options"), "020405b4010303080101"
                                        "0402");
  EXPECT_EQ(Number(*syn, "tcp.seq"), kServerSequence);
  EXPECT_EQ(Number(*syn, "tcp.dport"), 1900u);
  EXPECT_EQ(Field(*syn, "ip.src"), "127.0.0.1");
  EXPECT_EQ(Field(*syn, "ip.dst"), kGuestIp);

  // The guest's side: its port is 1900, the client is the server of GuestTcp.
  GuestTcp guest{1900, "127.0.0.1", static_cast<u16>(Number(*syn, "tcp.sport")), 7000,
                 kServerSequence + 1};
  ASSERT_TRUE(Send(Segment(guest, "SA")));
  guest.sequence += 1;
  EXPECT_TRUE(ExpectTcp(guest, "A"));
  const std::optional<Fields> data = Expect(
      [](const Fields& f) { return Number(f, "tcp.dport") == 1900 && Number(f, "tcp.size") > 0; });
  ASSERT_TRUE(data);
  EXPECT_EQ(Field(*data, "tcp.payload"),
            TestPeer::Hex(std::vector<u8>{'M', '-', 'S', 'E', 'A', 'R', 'C', 'H'}));

  // A client on the guest's own address is turned away.
  const std::string own_log = *m_folder / "own";
  StartPeer({"upnp-client", kGuestIp, "M-SEARCH", own_log});
  EXPECT_TRUE(WaitFor([&] { return ReadText(own_log) == "closed"; }, 10s));
  Stop();
  EXPECT_TRUE(capture.Contains("Ignoring UPnP request to itself"));
}

TEST_F(BBABuiltInTest, DeliveryTogglesWhileATransferRuns)
{
  IN_PRIVATE_NETWORK();
  Start();
  const std::string sink_log = *m_folder / "sink";
  // 40000 hex digits are 20000 bytes, far more than the 15 pages of 256 bytes in the ring, so data
  // is still waiting when delivery is switched off.
  StartPeer({"tcp-sink", "7200", sink_log, std::string(40000, 'a')}, sink_log);
  for (int round = 0; round < 20; ++round)
  {
    // A new guest port per round makes each SYN open a new connection, whatever has become of the
    // earlier ones.
    GuestTcp tcp{static_cast<u16>(4500 + round), kRouterIp, 7200, 100};
    SetDelivery(true);
    ASSERT_TRUE(Send(Segment(tcp, "S")));
    // Reads the ring for about 50 ms, so that the switch comes while frames are being delivered.
    for (int step = 0; step < 10; ++step)
    {
      Drain();
      std::this_thread::sleep_for(5ms);
    }
    SetDelivery(false);
  }
  SetDelivery(true);
  // Drops what the rounds left behind. An answer to the request below shows that delivery still
  // works after twenty switches.
  m_frames.clear();
  ASSERT_TRUE(Send(ArpRequest(kGuestIp, kRouterIp)));
  EXPECT_TRUE(Expect([](const Fields& f) { return IsArpReplyFor(f, kRouterIp); }));
}

// A guest program on the adapter of the device list's built-in kind: DHCP, then one TCP exchange.
TEST_F(BBABuiltInTest, GuestProgramGetsAnAddressAndTalksTcp)
{
  IN_PRIVATE_NETWORK();
  // The adapter comes from the device list further down, so Start, which would build one, is not
  // called; scapy is needed for the SYN-ACK at the end.
  StartScapy();
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/bba_builtin_guest.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);
  const std::string sink_log = *m_folder / "sink";
  StartPeer({"tcp-sink", "7300", sink_log, TestPeer::Hex(std::vector<u8>{'p', 'o', 'n', 'g'})},
            sink_log);

  auto& channel = *m_system.GetExpansionInterface().GetChannel(0);
  channel.AddDevice(ExpansionInterface::EXIDeviceKind::EthernetBuiltIn, 2);
  // The program leaves its results as 32-bit words from 0x2000 on. Word 0 is its state: 0 while it
  // runs, 1 when it has finished, and any other value the step at which it gave up.
  const auto result = [this](u32 index)
  { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); };
  GuestMachine::StepInterpreterWhile(m_system, 4'000'000'000, [&] { return result(0) == 0; });
  // Takes the adapter out of the same slot again once the program has ended; the results stay in
  // emulated memory.
  channel.AddDevice(ExpansionInterface::EXIDeviceKind::None, 2);
  ASSERT_EQ(result(0), 1u) << "the program stopped at step " << std::hex << result(0);

  EXPECT_EQ(result(1), 2u) << "offer";
  EXPECT_EQ(result(2), 0x7F000002u);
  EXPECT_EQ(result(3), 0x7F000001u);
  EXPECT_EQ(result(4), 5u) << "acknowledge";
  EXPECT_EQ(result(5), 0x12u);
  EXPECT_EQ(result(6), 1001u);
  // The program reports the frame's length in word 7; the limit bounds the copy if that value is
  // wrong.
  std::vector<u8> syn_ack(std::min<u32>(result(7), 96));
  m_system.GetMemory().CopyFromEmu(syn_ack.data(), 0x2100, static_cast<u32>(syn_ack.size()));
  const Fields fields = m_scapy->Dissect(syn_ack);
  EXPECT_EQ(Field(fields, "tcp.options"), "020405b401010101");
  EXPECT_EQ(Field(fields, "tcp.sum"), "ok");
  EXPECT_EQ(Field(fields, "ip.sum"), "ok");
  EXPECT_EQ(result(8), 4u);
  EXPECT_EQ(result(9), 0x706f6e67u) << "pong";
  // The sink is another process and may write its log after the program has finished, so the file
  // is polled.
  EXPECT_TRUE(WaitFor([&] { return ReadText(sink_log) == "ping"; }, 5s)) << ReadText(sink_log);
}
} // namespace
