#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/HW/EXI/EXI_DeviceGecko.h"
#include "Core/HW/SI/SI_DeviceGBA.h"
#include "Core/HW/SystemTimers.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
const std::string kPeerDir = VELMORA_TEST_SOURCE_DIR "/Core/HW/DeviceLinks/";

// A Python peer running beside the test, logging what it sees to a file of the scratch folder.
class PythonPeer
{
public:
  PythonPeer(const std::string& script, const std::vector<std::string>& args)
      : m_program(Arguments(script, args))
  {
  }

  // The peer's exit status once it ends by itself, -1 when it does not within the deadline.
  int Wait() { return m_program.Wait(std::chrono::seconds(60)); }

private:
  static std::vector<std::string> Arguments(const std::string& script,
                                            const std::vector<std::string>& args)
  {
    std::vector<std::string> argv{"/usr/bin/python3", kPeerDir + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  TestPeer::BackgroundProgram m_program;
};

std::vector<std::string> ReadLines(const std::string& path)
{
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    lines.push_back(line);
  return lines;
}

int CountLines(const std::string& path, const std::string& line)
{
  const std::vector<std::string> lines = ReadLines(path);
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Waits, with a generous deadline, until the condition holds.
bool WaitFor(const std::function<bool()>& condition)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A TCP port of 127.0.0.1 held by the test, as another program would hold it. It binds the way
// the Gecko's listener does, so a port it cannot take (one a test running beside this one holds,
// or one of its closed connections keeps for a while) is one the listener cannot take either.
class HeldPort
{
public:
  explicit HeldPort(unsigned short port)
  {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_bound = setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) == 0 &&
              bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              listen(m_fd, 1) == 0;
  }
  ~HeldPort() { close(m_fd); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool Bound() const { return m_bound; }

private:
  int m_fd = -1;
  bool m_bound = false;
};

bool PortIsFree(unsigned short port)
{
  return HeldPort(port).Bound();
}

// The first port of [first, end) that is free now, the one the Gecko's listener should take;
// `end` when none is.
int FirstFreePort(int first, int end)
{
  while (first < end && !PortIsFree(static_cast<unsigned short>(first)))
    ++first;
  return first;
}

class GBALinkTest : public HardwareFixture
{
protected:
  void TearDown() override
  {
    SerialInterface::StopGBAConnectionWaiter();
    HardwareFixture::TearDown();
  }

  // Sends the command and lets its transfer time pass once the peer answered; the result of
  // the receiving call.
  int Exchange(SerialInterface::CSIDevice_GBA& gba, std::array<u8, 8>& buffer, int replies)
  {
    EXPECT_EQ(gba.RunBuffer(buffer.data(), 0), 0) << "sent";
    EXPECT_TRUE(WaitFor([&] { return CountLines(m_log, "replied") >= replies; }));
    AdvanceTicks(gba.TransferDelay());
    return gba.RunBuffer(buffer.data(), 0);
  }

  std::vector<std::string> ClockLines() const
  {
    std::vector<std::string> lines = ReadLines(m_log);
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("clock "); });
    return lines;
  }

  TestPeer::ScratchDir m_scratch;
  std::string m_log = m_scratch.File("peer.log");
  std::string m_flag = m_scratch.File("reconnect");
};

TEST_F(GBALinkTest, ExchangesCommandsAndClockWithAPeerOnLoopback)
{
  using SerialInterface::CSIDevice_GBA;
  // The ports are fixed by the peer's protocol: one a closed connection of another test still
  // keeps is free again within a minute.
  ASSERT_TRUE(WaitFor(
      []
      {
        return PortIsFree(SerialInterface::kGBADataPort) &&
               PortIsFree(SerialInterface::kGBAClockPort);
      }));
  auto gba = std::make_unique<CSIDevice_GBA>(m_system, SerialInterface::SIDEVICE_GC_GBA, 0);
  std::array<u8, 8> buffer{};
  EXPECT_EQ(gba->RunBuffer(buffer.data(), 0), -1) << "no peer";

  PythonPeer peer("gba_peer.py", {m_log, m_flag, "000102", "1122334455", "aa", "0506",
                                  "0001020304050607", "close", "0a0b0c"});
  // The first call that finds the pair sends; until then there is no response. The clock goes
  // with the first command only when the waiter has accepted the clock connection before the
  // data one is taken: having made both, the peer cannot know that, so the test asks.
  ASSERT_TRUE(WaitFor([&] { return CountLines(m_log, "connected") == 1; }));
  ASSERT_TRUE(WaitFor([] { return SerialInterface::CountWaitingGBAClockConnections() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return gba->RunBuffer(buffer.data(), 0) == 0; }));
  ASSERT_TRUE(WaitFor([&] { return CountLines(m_log, "replied") == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !ClockLines().empty(); }));
  EXPECT_EQ(ClockLines()[0], "clock 00044444") << "a sixtieth of a second, first";

  EXPECT_EQ(gba->TransferDelay(), 76059);
  AdvanceTicks(76058);
  EXPECT_EQ(gba->RunBuffer(buffer.data(), 0), 0) << "before the transfer time";
  AdvanceTicks(1);
  EXPECT_EQ(gba->RunBuffer(buffer.data(), 0), 3);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0x01);
  EXPECT_EQ(buffer[2], 0x02);

  struct Case
  {
    std::array<u8, 5> sent;
    const char* peer_saw;
    int result;
    std::vector<u8> reply;
  };
  const Case cases[] = {
      {{0x14}, "cmd 14", 5, {0x11, 0x22, 0x33, 0x44, 0x55}},
      {{0x15, 0xDE, 0xAD, 0xBE, 0xEF}, "cmd 15deadbeef", 1, {0xAA}},
      {{0x00}, "cmd 00", 2, {0x05, 0x06}},
      // Cut to the 3 bytes a status has; the rest is dropped before the next command.
      {{0xFF}, "cmd ff", 3, {0x00, 0x01, 0x02}},
  };
  int replies = 1;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.peer_saw);
    buffer.fill(0x77);
    std::copy(c.sent.begin(), c.sent.end(), buffer.begin());
    EXPECT_EQ(Exchange(*gba, buffer, ++replies), c.result);
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + c.result), c.reply);
    EXPECT_EQ(buffer[c.result], c.sent.size() > size_t(c.result) ? c.sent[c.result] : 0x77)
        << "nothing past the reply";
    EXPECT_EQ(CountLines(m_log, c.peer_saw), c.sent[0] == 0x00 ? 2 : 1);
  }

  // The peer closes on the next command: no response, and none until a new pair connects.
  buffer.fill(0);
  EXPECT_EQ(gba->RunBuffer(buffer.data(), 0), 0);
  ASSERT_TRUE(WaitFor([&] { return CountLines(m_log, "closed") == 1; }));
  AdvanceTicks(gba->TransferDelay());
  EXPECT_EQ(gba->RunBuffer(buffer.data(), 0), -1) << "closed";
  EXPECT_EQ(gba->RunBuffer(buffer.data(), 0), -1) << "no pair yet";
  std::ofstream(m_flag).put('1');
  ASSERT_TRUE(WaitFor([&] { return gba->RunBuffer(buffer.data(), 0) == 0; }));
  ASSERT_TRUE(WaitFor([&] { return CountLines(m_log, "replied") == replies + 1; }));
  AdvanceTicks(gba->TransferDelay());
  EXPECT_EQ(gba->RunBuffer(buffer.data(), 0), 3);
  EXPECT_EQ(buffer[0], 0x0A);
  EXPECT_EQ(CountLines(m_log, "cmd 00"), 4) << "the stale bytes never reached the peer";

  gba.reset();
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(CountLines(m_log, "end "), 1);
  EXPECT_EQ(CountLines(m_log, "connected"), 2);
}

class USBGeckoTest : public HardwareFixture
{
protected:
  u32 Command(ExpansionInterface::CEXIGecko& gecko, u32 word)
  {
    gecko.ImmReadWrite(word, 4);
    return word;
  }
};

TEST_F(USBGeckoTest, MovesBytesBetweenTheGuestAndAHostProgram)
{
  // Held by the test or by another socket of this machine: either way not the listener's.
  HeldPort first(ExpansionInterface::kGeckoFirstPort);
  HeldPort second(ExpansionInterface::kGeckoFirstPort + 1);
  const int end = ExpansionInterface::kGeckoFirstPort + ExpansionInterface::kGeckoPortTries;
  const int expected = FirstFreePort(ExpansionInterface::kGeckoFirstPort + 2, end);
  ASSERT_LT(expected, end);
  TestPeer::ScratchDir scratch;
  const std::string log = scratch.File("host.log");
  {
    LogCapture capture({"EXI"});
    auto gecko = std::make_unique<ExpansionInterface::CEXIGecko>(m_system);
    ASSERT_TRUE(WaitFor([] { return ExpansionInterface::GeckoServerPort() != 0; }));
    EXPECT_EQ(ExpansionInterface::GeckoServerPort(), expected);

    EXPECT_EQ(Command(*gecko, 0x90000000), 0x04700000u);
    EXPECT_EQ(Command(*gecko, 0xA0000000), 0xA0000000u) << "no host yet";
    EXPECT_EQ(Command(*gecko, 0xD0000000), 0u);
    EXPECT_EQ(Command(*gecko, 0xB4100000), 0x04000000u) << "waits in the queue for a host";

    PythonPeer host("gecko_host.py", {log, std::to_string(expected), "AB"});
    ASSERT_TRUE(WaitFor([&] { return Command(*gecko, 0xD0000000) == 0x04000000; }));
    EXPECT_EQ(Command(*gecko, 0xA0000000), 0x08410000u);
    EXPECT_EQ(Command(*gecko, 0xA0000000), 0x08420000u);
    EXPECT_EQ(Command(*gecko, 0xA0000000), 0xA0000000u);
    EXPECT_EQ(Command(*gecko, 0xD0000000), 0u);
    EXPECT_EQ(Command(*gecko, 0xC0000000), 0x04000000u);
    EXPECT_EQ(Command(*gecko, 0xB4200000), 0x04000000u);
    EXPECT_EQ(Command(*gecko, 0x10000000), 0x10000000u);
    ASSERT_TRUE(WaitFor([&] { return CountLines(log, "got 42") == 1; }));
    EXPECT_EQ(ReadLines(log), (std::vector<std::string>{"sent", "got 41", "got 42"}));
    gecko.reset();
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(ReadLines(log).back(), "end");
    EXPECT_TRUE(capture.Contains(fmt::format("USBGecko: Listening on TCP port {}", expected)));
    EXPECT_TRUE(capture.Contains("Unknown USBGecko command 10000000"));
  }
  EXPECT_EQ(ExpansionInterface::GeckoServerPort(), 0) << "the last device stops the waiter";
}
} // namespace
