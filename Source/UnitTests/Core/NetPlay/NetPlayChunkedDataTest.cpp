/*
 * Checks that large messages from the host reach a player as a series of chunks of at most 16384
 * bytes, one transfer after the other, with pacing and abort. The server and the host's own client
 * live in the test process, the receiving player in a forked child. Evidence comes from the log,
 * from the calls recorded by the user interfaces here, and from a file the child writes. Tests
 * with a receiver start it, send, wait for the server's HideChunkedProgress() calls, and then
 * release the child through the file "host-done", whose number tells how many ended transfers to
 * wait for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SFML/Network/Packet.hpp>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/NetPlay/MessageID.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "Core/NetPlay/Transport.h"
#include "Core/System.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kCompatibility = "velmora-test-compat";

// A chat line from the host of exactly `size` bytes, id and length field included.
sf::Packet ChatOfSize(size_t size)
{
  // The 6 bytes are the message id (1), the player id (1) and the 32-bit length that sf::Packet
  // writes before a string (4), so a size of 100 carries 94 letters. A size below 6 would wrap the
  // unsigned subtraction.
  sf::Packet packet = NetPlay::MessagePacket(NetPlay::MessageID::ChatMessage);
  packet << NetPlay::PlayerId{1} << std::string(size - 6, 'x');
  return packet;
}

std::string ChatCallOfSize(size_t size)
{
  // Subtracts the same 6 as ChatOfSize, so one size names both the packet and the call it must
  // lead to.
  return "AppendChat(host[1]: " + std::string(size - 6, 'x') + ")";
}

std::vector<std::string> ReadLines(const std::string& path)
{
  // A file that cannot be opened gives an empty list, which the caller's comparison then reports.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The log lines of the transfers and of the receivers' completions, without their prefix.
std::vector<std::string> TransferLines(const std::string& log)
{
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
  {
    const size_t text = line.find("]: ");
    if (text == std::string::npos)
      continue;
    line = line.substr(text + 3);
    // Message 44 is a receiver's confirmation of a whole transfer. Keeping it in one list with the
    // server's own lines lets a test check that transfer 1 starts only after transfer 0 was
    // confirmed.
    if (line.find("data chunk") != std::string::npos || line.starts_with("Got client message: 44"))
      lines.push_back(line);
  }
  return lines;
}

// The calls about transfers, and the carried chat lines.
std::vector<std::string> ChunkedCalls(const std::vector<std::string>& calls)
{
  std::vector<std::string> chunked;
  for (const std::string& call : calls)
  {
    if (call.find("Chunked") != std::string::npos || call.starts_with("AppendChat(host[1]: "))
      chunked.push_back(call);
  }
  return chunked;
}

size_t CountOf(const std::vector<std::string>& calls, const std::string& call)
{
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// The host's server and its own client here; the receiving player in a child, which writes its
// user interface's calls to "joiner.calls" when the test lets it go.
class NetPlayChunkedDataTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // Set before the server and the clients exist, since a client with a different text is
    // refused. The child inherits it through the fork.
    NetPlay::SetCompatibilityText(kCompatibility);
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    // Port 0 lets the system pick a free one, read back with GetPort(). The host's client joins
    // first and becomes player 1, the id the tests leave out of transfers; the joiner becomes
    // player 2.
    m_server =
        std::make_unique<NetPlay::NetPlayServer>(0, &m_server_ui, NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_server->IsConnected());
    m_host = std::make_unique<NetPlay::NetPlayClient>(Core::System::GetInstance(), "127.0.0.1",
                                                      m_server->GetPort(), &m_host_ui, "host",
                                                      NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_host->IsConnected());
  }

  void TearDown() override
  {
    m_host.reset();
    m_server.reset();
    Config::RemoveLayer(Config::LayerType::Base);
  }

  void StartJoiner()
  {
    // Port and paths are worked out before the fork and captured by value, so the child needs
    // nothing of the fixture. Its return value is the exit status that FinishJoiner checks.
    const u16 port = m_server->GetPort();
    const std::string calls_path = m_dir.File("joiner.calls");
    const std::string done_path = m_dir.File("host-done");
    m_joiner = std::make_unique<BackgroundChild>(
        [=]
        {
          RecordingNetPlayUI ui;
          NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1", port, &ui,
                                        "joiner", NetPlay::TraversalSettings{});
          if (!client.IsConnected())
            return 1;
          if (!WaitFor([&] { return std::filesystem::exists(done_path); }, 60s))
            return 2;
          // The test says how many transfers must have ended here by then.
          size_t ended = 0;
          std::ifstream(done_path) >> ended;
          // A shortfall does not end the child: it writes its calls all the same, and the test's
          // comparison shows the difference.
          WaitFor([&] { return CountOf(ui.Calls(), "HideChunkedProgress()") >= ended; }, 10s);
          std::ofstream calls(calls_path);
          for (const std::string& call : ui.Calls())
            calls << call << '\n';
          return 0;
        });
    // The server must know player 2 before a test sends, or the transfer would go out without a
    // receiver.
    ASSERT_TRUE(WaitFor([&] { return m_host->GetPlayers().size() == 2; }, 10s));
  }

  // The joiner's calls once `ended` transfers have ended there.
  std::vector<std::string> FinishJoiner(size_t ended)
  {
    {
      // The inner scope closes the file before the rename puts it in place in one step. The child
      // polls for the mere existence of "host-done", so writing there directly could let it read
      // an empty file and take 0 as the number.
      std::ofstream done(m_dir.File("host-done.tmp"));
      done << ended;
    }
    std::filesystem::rename(m_dir.File("host-done.tmp"), m_dir.File("host-done"));
    EXPECT_EQ(m_joiner->Wait(), 0);
    return ReadLines(m_dir.File("joiner.calls"));
  }

  bool WaitForHostTransfersEnded(size_t count, std::chrono::milliseconds limit = 10s)
  {
    // Counts from the fixture's start, so after two transfers a test waits for 2, not twice for 1.
    return WaitFor([&] { return CountOf(m_server_ui.Calls(), "HideChunkedProgress()") >= count; },
                   limit);
  }

  TestPeer::ScratchDir m_dir;
  // The server and the host's client hold pointers to these two, which are declared first and so
  // destroyed later.
  RecordingNetPlayUI m_server_ui;
  RecordingNetPlayUI m_host_ui;
  std::unique_ptr<NetPlay::NetPlayServer> m_server;
  std::unique_ptr<NetPlay::NetPlayClient> m_host;
  std::unique_ptr<BackgroundChild> m_joiner;
};
} // namespace

TEST_F(NetPlayChunkedDataTest, MessagesTravelInChunksOneTransferAfterTheOther)
{
  StartJoiner();
  // After the fork: the joiner's own log lines must not run into the host's.
  LogCapture log({"NETPLAY"});
  // 40000 bytes make chunks of 16384, 16384 and 7232, and the progress values are their running
  // sums. The argument 1 is the player left out.
  m_server->SendChunkedToClients(ChatOfSize(40000), 1, "card A");
  m_server->SendChunkedToClients(ChatOfSize(100), 1, "card B");
  ASSERT_TRUE(WaitForHostTransfersEnded(2));

  const std::vector<std::string> expected_log = {
      "Informing players 2 of data chunk 0 start.",
      "Sending data chunk of card A (16384 bytes at 0/40000).",
      "Sending data chunk of card A (16384 bytes at 16384/40000).",
      "Sending data chunk of card A (7232 bytes at 32768/40000).",
      "Informing players of data chunk 0 end.",
      "Got client message: 44 from client 2",
      "Informing players 2 of data chunk 1 start.",
      "Sending data chunk of card B (100 bytes at 0/100).",
      "Informing players of data chunk 1 end.",
      "Got client message: 44 from client 2",
  };
  EXPECT_EQ(TransferLines(log.Take()), expected_log);
  const std::vector<std::string> expected_host = {
      "ShowChunkedProgress(card A, 40000, 2)",
      "SetChunkedProgress(2, 16384)",
      "SetChunkedProgress(2, 32768)",
      "SetChunkedProgress(2, 40000)",
      "HideChunkedProgress()",
      "ShowChunkedProgress(card B, 100, 2)",
      "SetChunkedProgress(2, 100)",
      "HideChunkedProgress()",
  };
  EXPECT_EQ(ChunkedCalls(m_server_ui.Calls()), expected_host);

  // Each reassembled message is handled once, as if it had come whole.
  const std::vector<std::string> expected_joiner = {
      "ShowChunkedProgress(card A, 40000, 2)",
      "SetChunkedProgress(2, 16384)",
      "SetChunkedProgress(2, 32768)",
      "SetChunkedProgress(2, 40000)",
      ChatCallOfSize(40000),
      "HideChunkedProgress()",
      "ShowChunkedProgress(card B, 100, 2)",
      "SetChunkedProgress(2, 100)",
      ChatCallOfSize(100),
      "HideChunkedProgress()",
  };
  EXPECT_EQ(ChunkedCalls(FinishJoiner(2)), expected_joiner);
  // The host's own player was excepted.
  EXPECT_TRUE(ChunkedCalls(m_host_ui.Calls()).empty());
}

TEST_F(NetPlayChunkedDataTest, UploadLimitPacesThePayloads)
{
  StartJoiner();
  Config::SetBase(Config::MAIN_NETPLAY_ENABLE_CHUNKED_UPLOAD_LIMIT, true);
  Config::SetBase(Config::MAIN_NETPLAY_CHUNKED_UPLOAD_LIMIT, 3000u);
  const Clock::time_point start = Clock::now();
  // The limit of 3000 counts 128 bytes a second each, hence 384000. 1 << 20 is 1048576 bytes, or
  // 2.73 seconds. 63 chunks would take 2.688, so the bound of 2700 ms also covers the time of the
  // last one.
  m_server->SendChunkedToClients(ChatOfSize(1 << 20), 1, "card");
  ASSERT_TRUE(WaitForHostTransfersEnded(1, 30s));
  // 64 chunks at 384000 bytes a second.
  EXPECT_GE(Clock::now() - start, 2700ms);
  EXPECT_EQ(CountOf(FinishJoiner(1), ChatCallOfSize(1 << 20)), 1u);
}

// A limit of 0 paces as 1: 128 seconds for each chunk, so the second never leaves before the
// abort, which ends the transfer with its abort message and drops the queued one behind it.
TEST_F(NetPlayChunkedDataTest, AbortDuringThePayloadsEndsTheTransferAndEmptiesTheQueue)
{
  StartJoiner();
  LogCapture log({"NETPLAY"});
  Config::SetBase(Config::MAIN_NETPLAY_ENABLE_CHUNKED_UPLOAD_LIMIT, true);
  Config::SetBase(Config::MAIN_NETPLAY_CHUNKED_UPLOAD_LIMIT, 0u);
  m_server->SendChunkedToClients(ChatOfSize(20000), 1, "first");
  m_server->SendChunkedToClients(ChatOfSize(100), 1, "second");
  ASSERT_TRUE(WaitFor([&] { return m_server_ui.Saw("SetChunkedProgress(2, 16384)"); }, 5s));
  // Gives the remaining 3616 bytes time to show up in the log if the pacing did not hold them
  // back.
  std::this_thread::sleep_for(500ms);
  m_server->AbortChunkedData();
  ASSERT_TRUE(WaitForHostTransfersEnded(1));

  const std::vector<std::string> expected_log = {
      "Informing players 2 of data chunk 0 start.",
      "Sending data chunk of first (16384 bytes at 0/20000).",
      "Informing players of data chunk 0 abort.",
  };
  EXPECT_EQ(TransferLines(log.Take()), expected_log);
  const std::vector<std::string> expected_joiner = {
      "ShowChunkedProgress(first, 20000, 2)",
      "SetChunkedProgress(2, 16384)",
      "HideChunkedProgress()",
  };
  // No AppendChat is among the calls: the 16384 bytes that did arrive are not handled as a
  // message.
  EXPECT_EQ(ChunkedCalls(FinishJoiner(1)), expected_joiner);
}

TEST_F(NetPlayChunkedDataTest, HostAloneSendsToNobodyAndDoesNotWait)
{
  LogCapture log({"NETPLAY"});
  // The only client is player 1, who is left out, so the list of players in the log is empty and
  // leaves two spaces. Nobody can send a confirmation, yet the transfer must end.
  m_server->SendChunkedToClients(ChatOfSize(20000), 1, "card");
  ASSERT_TRUE(WaitForHostTransfersEnded(1));
  const std::vector<std::string> expected_log = {
      "Informing players  of data chunk 0 start.",
      "Sending data chunk of card (16384 bytes at 0/20000).",
      "Sending data chunk of card (3616 bytes at 16384/20000).",
      "Informing players of data chunk 0 end.",
  };
  EXPECT_EQ(TransferLines(log.Take()), expected_log);
  EXPECT_TRUE(ChunkedCalls(m_host_ui.Calls()).empty());
}
