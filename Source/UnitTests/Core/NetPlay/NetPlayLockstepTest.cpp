#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/System.h"
#include "InputCommon/GCPadStatus.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace std::chrono_literals;

constexpr const char* kCompatibility = "velmora-test-compat";
constexpr int kFrames = 600;

std::string ReadText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every local pad of a player takes its states from a generator of its own, so each state a
// port pops names the player, the pad and the sample it came from.
// Both players' time bases advance alike unless one is skewed.
NetPlay::LocalSources SeededSources(u32 seed, u64 time_base_skew = 0)
{
  auto generators = std::make_shared<std::array<std::mt19937, 4>>();
  for (u32 pad = 0; pad < 4; ++pad)
    (*generators)[pad].seed(seed * 4 + pad);
  auto time_base = std::make_shared<u64>(0);
  return {[generators](int local_pad)
          {
            std::mt19937& generator = (*generators)[local_pad];
            GCPadStatus status;
            status.button = static_cast<u16>(generator());
            status.stick_x = static_cast<u8>(generator());
            status.stick_y = static_cast<u8>(generator());
            status.trigger_left = static_cast<u8>(generator());
            status.analog_a = static_cast<u8>(generator());
            return status;
          },
          [time_base, time_base_skew] { return (*time_base += 1000) + time_base_skew; }};
}

bool SawCallStarting(const RecordingNetPlayUI& ui, const std::string& start)
{
  const std::vector<std::string> calls = ui.Calls();
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& call) { return call.starts_with(start); });
}

std::string Describe(const GCPadStatus& status)
{
  return fmt::format("{:04x} {:02x} {:02x} {:02x} {:02x} {:02x} {:02x} {:02x} {:02x} {}",
                     status.button, status.stick_x, status.stick_y, status.substick_x,
                     status.substick_y, status.trigger_left, status.trigger_right, status.analog_a,
                     status.analog_b, status.is_connected);
}

// Every Wii Remote slot of a player (they follow the ports) reports the frame and its slot;
// the others' entries are overwritten by the exchange.
bool ExchangeWiimotes(const NetPlay::PortMap& slots, int frame, std::ostream* log)
{
  std::vector<NetPlay::WiimoteExchange> entries;
  for (int slot = 0; slot < 4; ++slot)
  {
    if (slots[slot] == 0)
      continue;
    NetPlay::WiimoteExchange entry{slot, {3, {}}};
    entry.input.data = {static_cast<u8>(frame), static_cast<u8>(slot), slots[slot]};
    entries.push_back(entry);
  }
  if (!NetPlay::GetNetWiimoteData(entries))
    return false;
  for (const NetPlay::WiimoteExchange& entry : entries)
  {
    if (log != nullptr)
    {
      *log << frame << " wiimote " << entry.slot << ' '
           << fmt::format("{:02x}", fmt::join(entry.input.data.begin(),
                                              entry.input.data.begin() + entry.input.size, ""))
           << '\n';
    }
  }
  return true;
}

// The CPU thread's side of a frame as the serial interface runs it: every mapped port polled
// with batching, then the frame's time base. Logs each popped state; returns the frames done,
// fewer than asked when a poll reported the game stopped.
int RunFrames(const NetPlay::PortMap& pads, int frames, std::ostream* log,
              const std::function<void(int frame)>& before_frame = {})
{
  NetPlay::SetSIPollBatching(true);
  for (int frame = 0; frame < frames; ++frame)
  {
    if (before_frame)
      before_frame(frame);
    for (int port = 0; port < 4; ++port)
    {
      if (pads[port] == 0)
        continue;
      GCPadStatus status;
      if (!NetPlay::GetNetPadsForPort(port, &status))
        return frame;
      if (log != nullptr)
        *log << frame << ' ' << port << ' ' << Describe(status) << '\n';
    }
    if (!ExchangeWiimotes(pads, frame, log))
      return frame;
    NetPlay::SendTimeBase();
  }
  return frames;
}

// The host's server and client in this process, the joiner's client in a child; the joiner
// takes three ports.
class NetPlayLockstepTest : public testing::Test
{
protected:
  void SetUp() override
  {
    NetPlay::SetCompatibilityText(kCompatibility);
    m_server =
        std::make_unique<NetPlay::NetPlayServer>(0, &m_server_ui, NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_server->IsConnected());
    m_host = std::make_unique<NetPlay::NetPlayClient>(Core::System::GetInstance(), "127.0.0.1",
                                                      m_server->GetPort(), &m_host_ui, "host",
                                                      NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_host->IsConnected());
  }
  void TearDown() override { NetPlay::SetLocalSourcesForTests({}); }

  // The joiner plays `frames` frames, logs them to "joiner.log" and leaves once the host has
  // written "host-done". With `expected_call` it fails unless its user interface saw a call
  // that starts so.
  void StartJoiner(int frames, u64 time_base_skew = 0, const std::string& expected_call = "",
                   int golf_request_frame = -1)
  {
    const u16 port = m_server->GetPort();
    const std::string log_path = m_dir.File("joiner.log");
    const std::string done_path = m_dir.File("host-done");
    m_joiner = std::make_unique<BackgroundChild>(
        [=]
        {
          RecordingNetPlayUI ui;
          NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1", port, &ui,
                                        "joiner", NetPlay::TraversalSettings{}, 3);
          if (!client.IsConnected())
            return 1;
          NetPlay::SetLocalSourcesForTests(SeededSources(2, time_base_skew));
          if (!WaitFor([&] { return ui.Saw("OnGameStarted()"); }, 20s))
            return 2;
          client.StartGame("game.iso");
          std::ofstream log(log_path);
          const int done = RunFrames(client.GetPadMapping(), frames, &log,
                                     [&](int frame)
                                     {
                                       if (frame == golf_request_frame)
                                         client.RequestGolfControl();
                                     });
          log.close();
          WaitFor([&] { return std::filesystem::exists(done_path); }, 30s);
          if (!expected_call.empty() &&
              !WaitFor([&] { return SawCallStarting(ui, expected_call); }, 5s))
            return 4;
          return done == frames ? 0 : 3;
        });
    ASSERT_TRUE(WaitFor(
        [&] {
          return m_host->GetPadMapping() == NetPlay::PortMap{1, 2, 2, 2};
        },
        10s));
  }

  // Runs the host's frames beside the joiner's, then on: the joiner's input runs out a
  // buffer's length later, and the poll waits there until the joiner's leave stops the game,
  // which must end the wait. The host's log of its first `frames` frames.
  std::string RunHostFrames(int frames)
  {
    std::ostringstream log;
    int done = 0;
    std::atomic<bool> stopped{false};
    std::thread cpu_thread(
        [&]
        {
          done = RunFrames(m_host->GetPadMapping(), frames, &log);
          std::ofstream(m_dir.File("host-done")) << "done";
          RunFrames(m_host->GetPadMapping(), INT_MAX, nullptr);
          stopped = true;
        });
    EXPECT_EQ(m_joiner->Wait(), 0);
    if (!WaitFor([&] { return stopped.load(); }, 10s))
    {
      ADD_FAILURE() << "the waiting poll did not return";
      m_host->StopGame();
    }
    cpu_thread.join();
    EXPECT_EQ(done, frames);
    // The poll returns as soon as the stop is flagged; the network thread then ends the game.
    EXPECT_TRUE(WaitFor([&] { return m_host_ui.Saw("EndGame()"); }, 10s));
    EXPECT_TRUE(WaitFor([] { return !NetPlay::IsNetPlayRunning(); }, 10s));
    return log.str();
  }

  // Starts the game with this pad buffer and the host's client in it.
  void StartGame(u32 pad_buffer, const NetPlay::NetSettings& settings = {})
  {
    m_server->AdjustPadBufferSize(pad_buffer);
    ASSERT_TRUE(WaitFor(
        [&] { return m_host_ui.Saw(fmt::format("OnPadBufferChanged({})", pad_buffer)); }, 5s));
    NetPlay::SetLocalSourcesForTests(SeededSources(1));
    m_server->StartGameForTests(settings);
    ASSERT_TRUE(WaitFor([&] { return m_host_ui.Saw("OnGameStarted()"); }, 5s));
    ASSERT_TRUE(m_host->StartGame("game.iso"));
  }

  TestPeer::ScratchDir m_dir;
  RecordingNetPlayUI m_server_ui;
  RecordingNetPlayUI m_host_ui;
  std::unique_ptr<NetPlay::NetPlayServer> m_server;
  std::unique_ptr<NetPlay::NetPlayClient> m_host;
  std::unique_ptr<BackgroundChild> m_joiner;
};
} // namespace

TEST_F(NetPlayLockstepTest, BothProcessesPopTheSameStatesEveryFrame)
{
  StartJoiner(kFrames);
  StartGame(20);

  const std::string host_log = RunHostFrames(kFrames);
  const std::string joiner_log = ReadText(m_dir.File("joiner.log"));
  EXPECT_EQ(host_log, joiner_log);

  // The first poll queued buffer + 1 copies of each port's first sample: frames 0 to 20 show
  // one state, frame 21 the next sample.
  std::istringstream lines(joiner_log);
  std::array<std::vector<std::string>, 4> states;
  std::array<std::vector<std::string>, 4> wiimote_reports;
  for (std::string line; std::getline(lines, line);)
  {
    const size_t first_space = line.find(' ');
    if (line.compare(first_space + 1, 7, "wiimote") == 0)
    {
      wiimote_reports[line[first_space + 9] - '0'].push_back(line.substr(first_space + 11));
      continue;
    }
    const int port = line[first_space + 1] - '0';
    states[port].push_back(line.substr(first_space + 3));
  }
  for (int port = 0; port < 4; ++port)
  {
    ASSERT_EQ(states[port].size(), static_cast<size_t>(kFrames)) << port;
    for (int frame = 1; frame <= 20; ++frame)
      EXPECT_EQ(states[port][frame], states[port][0]) << port << " " << frame;
    EXPECT_NE(states[port][21], states[port][0]) << port;
    // The Wii Remote reports likewise: the first report of each slot fills the buffer.
    ASSERT_EQ(wiimote_reports[port].size(), static_cast<size_t>(kFrames)) << port;
    const std::string owner = port == 0 ? "01" : "02";
    EXPECT_EQ(wiimote_reports[port][20], fmt::format("00{:02x}{}", port, owner)) << port;
    EXPECT_EQ(wiimote_reports[port][21], fmt::format("01{:02x}{}", port, owner)) << port;
  }
}

// The joiner's time base drifts from the start: frame 0 counts a mismatch, frame 60 makes the
// desync, named to both players. With two players both values are unique, so the blame falls
// on whoever reported first.
TEST_F(NetPlayLockstepTest, SkewedTimeBaseIsReportedToEveryPlayer)
{
  StartJoiner(200, 1, "OnDesync(60, ");
  StartGame(5);
  RunHostFrames(200);
  EXPECT_TRUE(m_host_ui.Saw("OnDesync(60, host)") || m_host_ui.Saw("OnDesync(60, joiner)"));
}

// With host input authority the host's player drives every port until the joiner asks for
// control: the server asks the joiner to prepare, the joiner answers at its next poll, the host
// lets go, and the joiner takes over. Both still pop the same states throughout.
TEST_F(NetPlayLockstepTest, GolferHandsOverInTheOrderOfTheHandshake)
{
  StartJoiner(300, 0, "OnGolferChanged(true, joiner)", 50);
  // After the fork: the joiner's own log lines must not run into the host's.
  LogCapture log({"NETPLAY"});
  m_server->SetHostInputAuthority(true);
  ASSERT_TRUE(WaitFor([&] { return m_host_ui.Saw("OnHostInputAuthorityChanged(true)"); }, 5s));
  NetPlay::NetSettings settings;
  settings.golf_mode = true;
  StartGame(5, settings);
  const std::string host_log = RunHostFrames(300);
  EXPECT_EQ(host_log, ReadText(m_dir.File("joiner.log")));

  // The host's player set the pace as golfer, then followed.
  EXPECT_EQ(Config::Get(Config::MAIN_EMULATION_SPEED), 1.0f);
  std::vector<std::string> golf_calls;
  for (const std::string& call : m_host_ui.Calls())
  {
    if (call.starts_with("OnGolferChanged"))
      golf_calls.push_back(call);
  }
  EXPECT_EQ(golf_calls, (std::vector<std::string>{"OnGolferChanged(false, )",
                                                  "OnGolferChanged(false, joiner)"}));

  // Request, the joiner's answer, the host's release, the joiner's acquisition.
  std::vector<std::string> handshake;
  std::istringstream lines(log.Take());
  for (std::string line; std::getline(lines, line);)
  {
    for (const char* id : {"90", "92", "93", "94"})
    {
      const std::string mark = fmt::format("Got client message: {} from client ", id);
      const size_t at = line.find(mark);
      if (at != std::string::npos)
        handshake.push_back(fmt::format("{} from {}", id, line.substr(at + mark.size())));
    }
  }
  EXPECT_EQ(handshake,
            (std::vector<std::string>{"90 from 2", "94 from 2", "93 from 1", "92 from 2"}));
}

// A player without a port or slot only watches: it sends no input, yet pops what the others
// send. With port 0 unmapped, the joiner's batched polls send from port 1.
TEST_F(NetPlayLockstepTest, PlayerWithoutAPortSendsNoInput)
{
  StartJoiner(100);
  // After the fork: the joiner's own log lines must not run into the host's.
  LogCapture log({"NETPLAY"});
  m_host->SendControllerCount(0);
  ASSERT_TRUE(WaitFor(
      [&] {
        return m_host->GetPadMapping() == NetPlay::PortMap{0, 2, 2, 2};
      },
      10s));
  StartGame(5);
  const std::string host_log = RunHostFrames(100);
  EXPECT_EQ(host_log, ReadText(m_dir.File("joiner.log")));
  const std::string text = log.Take();
  EXPECT_EQ(text.find("Got client message: 60 from client 1"), std::string::npos);
  EXPECT_EQ(text.find("Got client message: 70 from client 1"), std::string::npos);
  EXPECT_NE(text.find("Got client message: 60 from client 2"), std::string::npos);
}
