// The PCAP capture of guest socket traffic, read back by tcpdump.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Network/NetworkPackets.h"
#include "Core/Config/MainSettings.h"
#include "Core/NetworkCaptureLogger.h"
#include "SocketTestFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
using LoopbackPeers::SocatEcho;

// Records guest socket traffic and adapter frames into a PCAP file under a temporary user
// directory and judges the file by what tcpdump prints about it. SetUp directs the capture there
// and remembers its path. A test then makes traffic, through queued guest requests or by calling
// the logger directly, and reads it back with Dump. Dump closes the capture first, so the traffic
// has to be finished by then. Expectations are counts of printed lines that contain given texts.
class SocketCaptureTest : public SocketTestFixture
{
protected:
  void SetUp() override
  {
    SocketTestFixture::SetUp();
    m_old_user = File::GetUserPath(File::D_USER_IDX);
    // The directory and the dump setting come before the first Logger() call, which expects a
    // logger of the PCAP kind and is asked for its path.
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, true);
    m_path = Logger().GetPath();
  }

  void TearDown() override
  {
    Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, false);
    Config::SetCurrent(Config::MAIN_NETWORK_DUMP_BBA, false);
    Config::SetCurrent(Config::MAIN_GENERAL_WIRELESS_MAC, std::string{});
    CloseCapture();
    File::SetUserPath(File::D_USER_IDX, m_old_user);
    SocketTestFixture::TearDown();
  }

  // Keeps the shared pointer in m_logger, so the returned reference holds until CloseCapture or
  // the next call here. The downcast rests on the kind compared just above it.
  IOS::Net::PCAPCaptureLogger& Logger()
  {
    m_logger = m_system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger();
    EXPECT_EQ(m_logger->CaptureKind(), IOS::Net::NetworkCaptureType::PCAP);
    return static_cast<IOS::Net::PCAPCaptureLogger&>(*m_logger);
  }

  // Replaces the PCAP logger, which closes its file.
  void CloseCapture()
  {
    // This reference goes first, or it would keep the old logger and its file alive after the
    // replacement. The getter is then called for its effect alone, with the setting already off.
    m_logger.reset();
    Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, false);
    m_system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger();
  }

  // tcpdump's reading of the capture, one line per packet (with -A the payload follows).
  std::vector<std::string> Dump(const std::string& options)
  {
    CloseCapture();
    // Standard error is merged in, so tcpdump's own complaints turn up as lines with its name and
    // can be counted.
    return TestPeer::RunLines("tcpdump -r " + TestPeer::ShellQuote(m_path) + " " + options +
                              " 2>&1");
  }

  // The lines holding every one of the texts.
  static size_t CountContaining(const std::vector<std::string>& lines,
                                std::initializer_list<std::string> texts)
  {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const auto& line)
                      {
                        return std::all_of(texts.begin(), texts.end(),
                                           [&](const std::string& text)
                                           { return line.find(text) != std::string::npos; });
                      }));
  }

  TempFolder m_folder;
  std::string m_old_user;
  std::string m_path;
  std::shared_ptr<IOS::Net::NetworkCaptureLogger> m_logger;
};

TEST_F(SocketCaptureTest, TheEchoTrafficReadsBackWithGoodChecksumsAndSequenceNumbers)
{
  ASSERT_TRUE(TestPeer::ProgramOnPath("tcpdump"));
  Config::SetCurrent(Config::MAIN_GENERAL_WIRELESS_MAC, std::string("00:17:ab:01:02:03"));
  SocatEcho echo(SocatEcho::Kind::Tcp);
  ASSERT_TRUE(echo.IsRunning());
  const s32 number = ConnectedSocket(echo.Port());
  // Each send is answered before the next is queued, so the capture gets separate records of 3 and
  // 5 bytes, expected below as seq 0:3 and 3:8.
  ASSERT_EQ(UpdateUntilAnswered(QueueSend(number, "abc"), number, POLLOUT), 3);
  ASSERT_EQ(UpdateUntilAnswered(QueueSend(number, "defgh"), number, POLLOUT), 5);
  std::string echoed;
  // TCP keeps no message boundaries, so the echo may come in one piece or more; a result of 0 or
  // less ends the test instead of looping on.
  while (echoed.size() < 8)
  {
    const s32 received = UpdateUntilAnswered(QueueReceive(number, 64), number);
    ASSERT_GT(received, 0);
    echoed += Received(static_cast<size_t>(received));
  }
  EXPECT_EQ(echoed, "abcdefgh");

  SocatEcho udp_echo(SocatEcho::Kind::Udp);
  ASSERT_TRUE(udp_echo.IsRunning());
  const s32 datagram = Manager().CreateSocket(2, 2, 0);
  ASSERT_EQ(
      UpdateUntilAnswered(QueueSend(datagram, "datagram", 0, udp_echo.Port()), datagram, POLLOUT),
      8);
  ASSERT_EQ(UpdateUntilAnswered(QueueReceive(datagram, 64, 0, true), datagram), 8);

  const auto lines = Dump("-vv -n -e -A");
  const std::string to_echo = "> 127.0.0.1." + std::to_string(echo.Port()) + ": ";
  const std::string from_echo = "127.0.0.1." + std::to_string(echo.Port()) + " > ";
  EXPECT_EQ(CountContaining(lines, {"tcpdump:"}), 0u) << "tcpdump complained";
  EXPECT_EQ(CountContaining(lines, {"bad cksum"}), 0u) << "an IPv4 header checksum";
  // Two TCP sends and one UDP send make 3. Received frames are at least 2, one TCP piece and the
  // datagram, or 3 when the echo came in two pieces.
  EXPECT_EQ(CountContaining(lines, {"00:17:ab:01:02:03 > 00:00:00:00:00:00"}), 3u) << "sent";
  EXPECT_GE(CountContaining(lines, {"00:00:00:00:00:00 > 00:17:ab:01:02:03"}), 2u) << "received";
  // The sequence numbers rise by the payload per direction, from 0.
  EXPECT_EQ(CountContaining(lines, {to_echo, "(correct), seq 0:3,"}), 1u);
  EXPECT_EQ(CountContaining(lines, {to_echo, "(correct), seq 3:8,"}), 1u);
  const size_t received_at_once = CountContaining(lines, {from_echo, "(correct), seq 0:8,"});
  const size_t received_apart = CountContaining(lines, {from_echo, "(correct), seq 0:3,"}) +
                                CountContaining(lines, {from_echo, "(correct), seq 3:8,"});
  EXPECT_TRUE(received_at_once == 1 ? received_apart == 0 : received_apart == 2);
  // The sends were recorded apart, so the whole text stands on one line only if the echo was
  // received in one piece.
  EXPECT_EQ(CountContaining(lines, {"abcdefgh"}), received_at_once);
  EXPECT_EQ(CountContaining(lines, {"UDP, length 8"}), 2u);
  EXPECT_EQ(CountContaining(lines, {"datagram"}), 2u) << "the UDP payload";
}

TEST_F(SocketCaptureTest, APayloadAboveAnIPv4PacketIsSplitIntoValidRecords)
{
  ASSERT_TRUE(TestPeer::ProgramOnPath("tcpdump"));
  const int listener = LoopbackPeers::Listener(1);
  const s32 number = ConnectedSocket(LoopbackPeers::PortOf(listener));
  const std::vector<u8> payload(70'000, 0x5A);
  // The logger is called directly, so the 70,000 bytes reach it in one call, whatever a socket
  // would accept.
  Logger().CaptureWrite(payload.data(), payload.size(), Manager().LookupHostSocket(number),
                        nullptr);
  const auto lines = Dump("-vv -n");
  // Each record, its Ethernet header included, fits the capture's snapshot length.
  EXPECT_EQ(CountContaining(lines, {"(correct), seq 0:65481,"}), 1u);
  // 65481 payload bytes plus 20 of IPv4 and 20 of TCP header give the length 65521 below, and 14
  // of Ethernet make 65535. The second record carries the remaining 4519 bytes.
  EXPECT_EQ(CountContaining(lines, {"(correct), seq 65481:70000,"}), 1u);
  EXPECT_EQ(CountContaining(lines, {"proto TCP (6), length 65521)"}), 1u);
  EXPECT_EQ(CountContaining(lines, {"bad cksum"}), 0u);
  close(listener);
}

// Socket packets from this thread and adapter frames from another write whole records.
TEST_F(SocketCaptureTest, TwoThreadsCapturingAtOnceKeepEveryRecordWhole)
{
  ASSERT_TRUE(TestPeer::ProgramOnPath("tcpdump"));
  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_BBA, true);
  const int listener = LoopbackPeers::Listener(1);
  const s32 number = ConnectedSocket(LoopbackPeers::PortOf(listener));
  const s32 host = Manager().LookupHostSocket(number);
  // Fetched once before the thread starts: both loops use this reference, and m_logger keeps the
  // object alive.
  IOS::Net::PCAPCaptureLogger& logger = Logger();

  constexpr int kRecords = 2000;
  const Common::UDPPacket frame({}, {}, LoopbackPeers::Loopback(1), LoopbackPeers::Loopback(2),
                                std::vector<u8>(300, 0x11));
  const std::vector<u8> frame_bytes = frame.Build();
  std::thread adapter(
      [&]
      {
        for (int i = 0; i < kRecords; ++i)
          logger.CaptureAdapterFrame(frame_bytes.data(), frame_bytes.size());
      });
  const std::vector<u8> payload(500, 0x22);
  for (int i = 0; i < kRecords; ++i)
    logger.CaptureWrite(payload.data(), payload.size(), host, nullptr);
  // The thread uses the logger and frame_bytes by reference, so it must end before Dump closes the
  // capture.
  adapter.join();

  const auto lines = Dump("-n");
  EXPECT_EQ(CountContaining(lines, {"UDP, length 300"}), size_t{kRecords});
  EXPECT_EQ(CountContaining(lines, {"length 500"}), size_t{kRecords});
  EXPECT_EQ(CountContaining(lines, {"tcpdump:"}), 0u) << "a broken record";
  close(listener);
}
} // namespace
