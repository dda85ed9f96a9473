#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include "Common/Text/StringUtil.h"
#include "Core/HW/EXI/BBA/TAPServerConnection.h"
#include "Core/HW/EXI/BBA/TAPServerFrameReader.h"
#include "TapserverPeer.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using ExpansionInterface::TAPServerConnection;
using ExpansionInterface::TAPServerFrameReader;
using TapserverTest::Peer;

std::string HexOf(const std::string& bytes)
{
  return TestPeer::Hex(std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
}

std::string Pattern(std::size_t size, u8 seed)
{
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

// The frames a connection delivered, gathered from its read thread.
class Received
{
public:
  TAPServerConnection::RecvCallback Callback()
  {
    return [this](std::string&& frame)
    {
      std::lock_guard lock(m_lock);
      m_frames.push_back(HexOf(frame));
    };
  }
  std::vector<std::string> Frames()
  {
    std::lock_guard lock(m_lock);
    return m_frames;
  }
  bool Await(std::size_t count)
  {
    return WaitFor([&] { return Frames().size() >= count; }, std::chrono::seconds(20));
  }

private:
  std::mutex m_lock;
  std::vector<std::string> m_frames;
};

TEST(TAPServerConnectionTest, RefusesDestinationsItCannotReach)
{
  struct Case
  {
    const char* destination;
    const char* message;
  };
  const Case cases[] = {
      {"", "Cannot connect: destination is empty"},
      {"127.0.0.1", "Destination IP address does not include port"},
      {"127.0.0.1:0", "Destination port is not valid"},
      {"127.0.0.1:70000", "Destination port is not valid"},
      {"no-such-host.invalid:7000", "Destination IP address is not valid"},
      {"/nonexistent-folder/tap", "Couldn't connect socket"},
  };
  for (const Case& c : cases)
  {
    LogCapture capture({"SP1"});
    TAPServerConnection connection(
        c.destination, [](std::string&&) {}, 2048);
    EXPECT_FALSE(connection.Connect()) << c.destination;
    EXPECT_FALSE(connection.IsConnected()) << c.destination;
    EXPECT_TRUE(capture.Contains(c.message)) << c.destination;
  }
}

TEST(TAPServerConnectionTest, ReaderDecidesDeliveryOncePerFrame)
{
  // Whether a frame is delivered is fixed when its length is complete: turning reception on in
  // the middle of a skipped frame does not deliver its tail, and the next frame is in step.
  bool enabled = false;
  std::vector<std::string> frames;
  TAPServerFrameReader reader(
      2048, [&](std::string&& frame) { frames.push_back(HexOf(frame)); }, [&] { return enabled; });
  const std::vector<u8> skipped{0x03, 0x00, 0xAA, 0xBB};
  reader.Feed(skipped);
  enabled = true;
  const std::vector<u8> rest{0xCC, 0x01, 0x00, 0x5A};
  reader.Feed(rest);
  EXPECT_EQ(frames, std::vector<std::string>{"5a"});

  // Any split of the stream gives the same frames, including a lone length byte.
  frames.clear();
  const std::vector<u8> stream{0x02, 0x00, 0x11, 0x22, 0x00, 0x00, 0x01, 0x00, 0x33};
  for (u8 byte : stream)
    reader.Feed(std::span(&byte, 1));
  EXPECT_EQ(frames, (std::vector<std::string>{"1122", "33"}));
  EXPECT_EQ(reader.CurrentState(), TAPServerFrameReader::State::Length);
}

TEST(TAPServerConnectionTest, ReadsFramesAsThePeerSplitsThem)
{
  TempFolder folder;
  const std::string big = Pattern(2048, 1);
  const std::string too_big = Pattern(2049, 2);
  // A split length, the largest frame, one too large, an empty one, then a frame that must
  // still be in step.
  Peer peer(folder, "awaitfile " + (folder / "go") + "\nbytewise 0300\nraw aabbcc\nframe " +
                        HexOf(big) + "\nframe " + HexOf(too_big) + "\nraw 0000\nframe 01020304\n");
  LogCapture capture({"SP1"});
  Received received;
  TAPServerConnection connection(peer.Destination(), received.Callback(), 2048);
  ASSERT_TRUE(connection.Connect());
  EXPECT_TRUE(connection.Connect()) << "already connected";
  connection.RecvStart();
  std::ofstream(folder / "go") << "";

  ASSERT_TRUE(received.Await(3));
  connection.Disconnect();
  EXPECT_EQ(received.Frames(), (std::vector<std::string>{"aabbcc", HexOf(big), "01020304"}));
  EXPECT_EQ(capture.Count("Packet is too large (2049 bytes); dropping it"), 1u);
}

TEST(TAPServerConnectionTest, SendsFramesWithTheirLength)
{
  TempFolder folder;
  Peer peer(folder, "await 2\n", Peer::Kind::Unix);
  TAPServerConnection connection(
      peer.Destination(), [](std::string&&) {}, 2048);
  ASSERT_TRUE(connection.Connect());

  const std::string frame = Pattern(60, 9);
  ASSERT_TRUE(connection.SendFrame(reinterpret_cast<const u8*>(frame.data()), 60));
  std::string hdlc("xx~ab~~c");
  ASSERT_TRUE(connection.SendAndRemoveAllHDLCFrames(&hdlc));
  EXPECT_EQ(hdlc, "~c");

  ASSERT_TRUE(peer.AwaitFrames(2));
  connection.Disconnect();
  EXPECT_EQ(HexOf(peer.RawBytes()), "3c00" + HexOf(frame) + "04007e61627e");
}

// Lets a blocked write return early: without SA_RESTART a stream write comes back cut short.
void Interrupted(int) {}

TEST(TAPServerConnectionTest, FramesStayWholeWhenAWriteIsCutShort)
{
  TempFolder folder;
  constexpr int kFrames = 400;
  // The peer reads nothing at first, so the local socket's buffer fills and writes block; the
  // signals cut blocked writes short, and go on after the peer starts reading.
  const std::string go = folder / "go";
  Peer peer(folder, "holdread " + go + "\nawait " + std::to_string(kFrames) + "\n",
            Peer::Kind::Unix);
  TAPServerConnection connection(
      peer.Destination(), [](std::string&&) {}, 2048);
  ASSERT_TRUE(connection.Connect());

  struct sigaction action = {};
  action.sa_handler = Interrupted;
  struct sigaction old_action = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);
  std::atomic<bool> sending{true};
  const pthread_t sender = pthread_self();
  std::thread interrupter(
      [&]
      {
        for (int signals = 0; sending.load(); ++signals)
        {
          pthread_kill(sender, SIGUSR1);
          std::this_thread::yield();
          if (signals == 20000)
            std::ofstream(go) << "";
        }
        std::ofstream(go) << "";
      });

  std::vector<std::string> sent;
  bool all_sent = true;
  for (int i = 0; i < kFrames; ++i)
  {
    const std::string frame = Pattern(2000 + i, static_cast<u8>(i));
    all_sent &= connection.SendFrame(reinterpret_cast<const u8*>(frame.data()),
                                     static_cast<u32>(frame.size()));
    sent.push_back(HexOf(frame));
  }
  sending.store(false);
  interrupter.join();
  sigaction(SIGUSR1, &old_action, nullptr);

  EXPECT_TRUE(all_sent);
  ASSERT_TRUE(peer.AwaitFrames(kFrames));
  connection.Disconnect();
  EXPECT_EQ(peer.Frames(), sent);
}

// The ids of this process's threads.
std::set<std::string> ThreadIds()
{
  std::set<std::string> ids;
  std::error_code error;
  for (auto task = std::filesystem::directory_iterator("/proc/self/task", error);
       task != std::filesystem::directory_iterator(); task.increment(error))
  {
    ids.insert(task->path().filename());
  }
  return ids;
}

TEST(TAPServerConnectionTest, PeerClosingIsReportedOnceNotASpinOrACrash)
{
  TempFolder folder;
  Peer peer(folder, "close\n");
  LogCapture capture({"SP1"});
  const std::string destination = peer.Destination();
  // A sanitizer's runtime may start a thread of its own with the process's first thread: one
  // started here first has it running already, so the read thread is the only thread that the
  // connection adds to those known now.
  std::thread([] {}).join();
  const std::set<std::string> before = ThreadIds();
  TAPServerConnection connection(
      destination, [](std::string&&) {}, 2048);
  ASSERT_TRUE(connection.Connect());
  connection.RecvStart();
  // A closed destination is reported once and ends the read thread: polling it again would find
  // it readable at once and spin, logging a line per pass. The capture is read only once the
  // thread is gone (taking it while the thread writes could miss the line); the threads were
  // listed before it began, as it may end before the test looks.
  const auto reader_gone = [&]
  {
    const std::set<std::string> now = ThreadIds();
    return std::includes(before.begin(), before.end(), now.begin(), now.end());
  };
  ASSERT_TRUE(WaitFor(reader_gone, std::chrono::seconds(20)));
  EXPECT_EQ(capture.Count("Failed to read size field from destination"), 1u);
  EXPECT_EQ(capture.Count("Failed to read"), 1u);
  connection.Disconnect();
  EXPECT_FALSE(connection.IsConnected());
}

TEST(TAPServerConnectionTest, WorksThroughASocatRelay)
{
  if (!TestPeer::ProgramOnPath("socat"))
    GTEST_SKIP() << "socat is not installed";
  TempFolder folder;
  // The peer answers only after our frame, so its frame never arrives before reception is on.
  Peer peer(folder, "await 1\nframe 0badf00d\n");
  const std::string relay_path = folder / "relay.sock";
  const std::string destination = peer.Destination();
  TestPeer::BackgroundProgram relay({"socat", "UNIX-LISTEN:" + relay_path, "TCP:" + destination});
  ASSERT_TRUE(
      WaitFor([&] { return std::filesystem::exists(relay_path); }, std::chrono::seconds(20)));
  Received received;
  TAPServerConnection connection(relay_path, received.Callback(), 2048);
  ASSERT_TRUE(connection.Connect());
  connection.RecvStart();
  const std::string frame = Pattern(42, 3);
  ASSERT_TRUE(connection.SendFrame(reinterpret_cast<const u8*>(frame.data()), 42));
  ASSERT_TRUE(peer.AwaitFrames(1));
  ASSERT_TRUE(received.Await(1));
  connection.Disconnect();
  EXPECT_EQ(peer.Frames(), std::vector<std::string>{HexOf(frame)});
  EXPECT_EQ(received.Frames(), std::vector<std::string>{"0badf00d"});
}
} // namespace
