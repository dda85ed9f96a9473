// Two runner programs on one machine play the demo together: a host and a joiner, each with its
// own user folder, on 127.0.0.1 inside a private network namespace when the machine gives one.
// Their lobbies are windows under one Xvfb, driven by keyboard through xdotool; each player's pad
// (its automation input override) reaches both demos in lockstep, the host's memory card reaches
// the joiner, and both end with the same results. Savestates are refused during the game, from
// the window's key and from the automation. Closing a lobby ends its runner with 0; a joiner
// whose host dies stops its game and ends with 0; a joiner with a different game is refused
// with 12.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/VirtualDisplay.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestPeer::ShellQuote;

constexpr char kLobbyTitle[] = "QuillonRecomp Netplay Lobby";
constexpr char kController[] = "XInput2/0/Keyboard Mouse";

std::string ReadFile(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline)
  {
    if (done())
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

uint16_t FreeUdpPort()
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof(address);
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
  {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0)
    close(fd);
  return port;
}

bool PrivateNetworkAvailable()
{
  return TestPeer::RunCommand("unshare -rn sh -c 'ip link set lo up' 2>/dev/null").status == 0;
}

// One runner's user folder: a raw card in slot A, the demo's reports in the log, and pads that
// count as connected with no device behind them (the automation input drives them).
fs::path MakeUser(const fs::path& root)
{
  fs::create_directories(root / "Config");
  fs::create_directories(root / "Maps");
  fs::copy_file(VELMORA_DEMO_OUT_DIR "/DKVN35.map", root / "Maps" / "DKVN35.map");
  std::ofstream(root / "Config" / "Orvex.ini")
      << "[Core]\nSlotA = 1\n[Interface]\nDebugModeEnabled = True\n";
  std::ofstream(root / "Config" / "Logger.ini")
      << "[Logs]\nOSREPORT_HLE = True\nNETPLAY = True\n[Options]\nVerbosity = 4\n"
         "WriteToConsole = True\n";
  std::ofstream(root / "Config" / "GCPadNew.ini")
      << fmt::format("[GCPad1]\nDevice = {0}\nOptions/Always Connected = True\n"
                     "[GCPad2]\nDevice = {0}\nOptions/Always Connected = True\n",
                     kController);
  return root;
}

// A windowed runner draws nothing (the null backend) but has its window and its keys.
std::string RunnerCommand(const fs::path& game, const fs::path& user, const fs::path& automation,
                          const std::string& netplay, bool windowed = false)
{
  std::string command = fmt::format(
      "env -u KX_BOOT_ISO -u STATICRECOMP_MODULE HOME={0} XDG_DATA_HOME={0}/xdg {1} --game {2} "
      "{5}--core jit --graphics Null --user-dir {0} --controller {3} {4}",
      ShellQuote(user.string()), ShellQuote(VELMORA_RUNNER), ShellQuote(game.string()),
      ShellQuote(kController), netplay, windowed ? "" : "--headless ");
  if (!automation.empty())
    command += " --automation-dir " + ShellQuote(automation.string());
  return command;
}

// The two runners, started by one shell (in one private network namespace when possible): the
// host first, the joiner once the host's lobby is up. Each one's pid, output and exit status
// land in the session folder.
class NetplaySession
{
public:
  NetplaySession(const fs::path& folder, const std::string& display, bool private_network,
                 const std::string& host, const std::string& joiner)
      : m_folder(folder), m_display(display)
  {
    fs::create_directories(folder);
    const std::string f = ShellQuote(folder.string());
    const std::string script = fmt::format(
        "{0}export DISPLAY={1}\n"
        "({2} >{3}/host.out 2>{3}/host.err & echo $! >{3}/host.pid; wait $!; echo $? "
        ">{3}/host.rc) &\n"
        "for i in $(seq 600); do grep -q 'opening lobby' {3}/host.err 2>/dev/null && break; "
        "[ -e {3}/host.rc ] && break; sleep 0.05; done\n"
        "({4} >{3}/join.out 2>{3}/join.err & echo $! >{3}/join.pid; wait $!; echo $? "
        ">{3}/join.rc) &\n"
        "wait\n",
        private_network ? "ip link set lo up || exit 99\n" : "", display, host, f, joiner);
    std::vector<std::string> argv;
    if (private_network)
      argv = {"unshare", "-rn"};
    argv.insert(argv.end(), {"sh", "-c", script});
    m_shell = std::make_unique<TestPeer::BackgroundProgram>(argv);
  }
  ~NetplaySession()
  {
    // Whatever still runs when a check failed.
    for (const char* who : {"host", "join"})
    {
      if (const int pid = Pid(who); pid > 0 && !fs::exists(m_folder / (std::string(who) + ".rc")))
        kill(pid, SIGKILL);
    }
    m_shell.reset();
  }

  int Pid(const std::string& who) const
  {
    int pid = 0;
    std::ifstream(m_folder / (who + ".pid")) >> pid;
    return pid;
  }
  // The exit status once the runner ended within the limit; -1 otherwise.
  int ExitStatus(const std::string& who, std::chrono::milliseconds limit) const
  {
    const fs::path rc = m_folder / (who + ".rc");
    if (!WaitUntil([&] { return !ReadFile(rc).empty(); }, limit))
      return -1;
    return std::stoi(ReadFile(rc));
  }
  std::string Err(const std::string& who) const { return ReadFile(m_folder / (who + ".err")); }
  bool WaitForErr(const std::string& who, const std::string& text,
                  std::chrono::milliseconds limit) const
  {
    return WaitUntil([&] { return Err(who).find(text) != std::string::npos; }, limit);
  }

  // The lobby window of a runner, found by its title and process; or its game window, by class.
  std::string Window(const std::string& who, bool game = false) const
  {
    const std::string what =
        game ? "--class OrvexNoGUI"
             : "--pid " + std::to_string(Pid(who)) + " --name " + ShellQuote(kLobbyTitle);
    std::string id;
    WaitUntil(
        [&]
        {
          id = TestPeer::Run(fmt::format("DISPLAY={} xdotool search --all {} 2>/dev/null | head -1",
                                         m_display, what));
          while (!id.empty() && id.back() == '\n')
            id.pop_back();
          return !id.empty();
        },
        20s);
    return id;
  }
  // Keys held long enough for the lobby (or the game window) to see them in a frame.
  void Keys(const std::string& who, const std::vector<std::string>& keys, bool game = false) const
  {
    const std::string window = Window(who, game);
    ASSERT_FALSE(window.empty()) << who << "'s lobby did not open";
    TestPeer::Run(
        fmt::format("DISPLAY={0} xdotool mousemove 0 0 windowfocus --sync {1}", m_display, window));
    std::this_thread::sleep_for(300ms);
    for (const std::string& key : keys)
    {
      TestPeer::Run(fmt::format("DISPLAY={} xdotool keydown {}", m_display, key));
      std::this_thread::sleep_for(200ms);
      TestPeer::Run(fmt::format("DISPLAY={} xdotool keyup {}", m_display, key));
      std::this_thread::sleep_for(300ms);
    }
  }
  // What a window manager's close button sends.
  void Close(const std::string& who) const
  {
    const std::string window = Window(who);
    ASSERT_FALSE(window.empty());
    Display* display = XOpenDisplay(m_display.c_str());
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<::Window>(std::stoul(window));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
  }
  // Whether the host's server last heard the player say ready (d0) rather than not ready (d1).
  bool ServerSeesReady(int pid) const
  {
    const std::string log = Err("host");
    const size_t ready = log.rfind(fmt::format("Got client message: d0 from client {}\n", pid));
    const size_t not_ready = log.rfind(fmt::format("Got client message: d1 from client {}\n", pid));
    return ready != std::string::npos && (not_ready == std::string::npos || ready > not_ready);
  }
  // Both ready, then the host starts. A key can be lost while a window takes the focus, and a
  // press of Start before the server has both ready states lands on Ready, so each step is
  // repeated until the logs show it.
  void StartGame() const
  {
    const auto started = [this] { return Err("join").find("Start of game") != std::string::npos; };
    for (int attempt = 0; attempt < 10 && !started(); ++attempt)
    {
      for (const auto& [who, pid] : {std::pair{"join", 2}, std::pair{"host", 1}})
      {
        if (!ServerSeesReady(pid))
          Keys(who, {"Up", "space"});
        WaitUntil([this, pid = pid] { return ServerSeesReady(pid); }, 2s);
      }
      std::this_thread::sleep_for(500ms);
      Keys("host", {"Up", "Right", "space"});
      WaitUntil(started, 3s);
    }
    ASSERT_TRUE(started()) << "the host did not start the game\n" << Err("host");
  }

private:
  fs::path m_folder;
  std::string m_display;
  std::unique_ptr<TestPeer::BackgroundProgram> m_shell;
};

std::string DemoReport(const std::string& log, const std::string& prefix)
{
  const size_t at = log.find("| " + prefix);
  if (at == std::string::npos)
    return {};
  return log.substr(at + 2, log.find('\n', at) - at - 2);
}

class DemoNetplayTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!VELMORA_RUNNER_RUNS_DEMO)
      GTEST_SKIP() << "the runner is pinned to another main.dol than the demo's";
    if (!VirtualDisplay::Available("xdotool"))
      GTEST_SKIP() << "Xvfb or xdotool is not installed (Tools/install-deps.sh)";
    display = std::make_unique<VirtualDisplay>("1280x1024x24");
    ASSERT_FALSE(display->Name().empty());
    private_network = PrivateNetworkAvailable();
    port = private_network ? 2626 : FreeUdpPort();
    host_user = MakeUser(scratch.Path() / "host");
    join_user = MakeUser(scratch.Path() / "join");
  }

  std::string Host(const fs::path& game, const fs::path& automation = {},
                   const std::string& extra = {}, bool windowed = false) const
  {
    return RunnerCommand(game, host_user, automation,
                         fmt::format("--netplay-host --netplay-port {} {}", port, extra), windowed);
  }
  std::string Join(const fs::path& game, const fs::path& automation = {}) const
  {
    return RunnerCommand(game, join_user, automation,
                         fmt::format("--netplay-join 127.0.0.1 --netplay-port {}", port));
  }

  TestPeer::ScratchDir scratch;
  std::unique_ptr<VirtualDisplay> display;
  bool private_network = false;
  uint16_t port = 0;
  fs::path host_user;
  fs::path join_user;
};

// The demo's report line of its pads' last input words: port 1's two words, then port 2's.
struct PadReport
{
  uint32_t port1 = 0;
  uint32_t port2 = 0;
};
std::optional<PadReport> ReadPadReport(const std::string& line)
{
  unsigned port1 = 0, port1_lo = 0, port2 = 0, port2_lo = 0;
  if (std::sscanf(line.c_str(), "pad: last input %x %x, port 2 %x %x", &port1, &port1_lo, &port2,
                  &port2_lo) != 4)
  {
    return std::nullopt;
  }
  return PadReport{port1, port2};
}

void MakeAutomation(const fs::path& folder)
{
  fs::create_directories(folder / "commands");
}

// A command appears whole: written beside the commands folder, then moved into it.
void Command(const fs::path& automation, const std::string& name, const std::string& text)
{
  std::ofstream(automation / (name + ".tmp")) << text;
  fs::rename(automation / (name + ".tmp"), automation / "commands" / name);
}

// Long enough for the two machines to lose step if their ports or their timing differed: the
// time bases are compared every 60 fields, and a desync is called on the second mismatch.
constexpr char kLongDemoFields[] = "600\n";

TEST_F(DemoNetplayTest, TwoRunnersPlayTheDemoInLockstep)
{
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(
      MakeDemoDiscCopy(scratch.Path() / "disc", {{kDemoFieldsFile, kLongDemoFields}}, disc, error))
      << error;
  // A first solo run puts the host's save on its raw card in slot A.
  const TestPeer::PeerResult solo = TestPeer::RunCommand(
      "env -u DISPLAY " +
      RunnerCommand(VELMORA_DEMO_OUT_DIR "/game", host_user, {}, "").replace(0, 4, "") +
      " 2>&1 >/dev/null");
  ASSERT_EQ(solo.status, 0) << solo.out;
  const fs::path host_card = host_user / "GC" / "MemoryCardA.USA.raw";
  ASSERT_TRUE(fs::exists(host_card)) << solo.out;
  const std::string host_card_before = ReadFile(host_card);

  // The host holds A on its pad (the console's first port), the joiner B on its own (the
  // second port).
  for (const auto& [folder, button] : {std::pair{"host-auto", "a"}, std::pair{"join-auto", "b"}})
  {
    MakeAutomation(scratch.Path() / folder);
    Command(scratch.Path() / folder, "01-pad", fmt::format("command=pad\nport=0\n{}=1\n", button));
  }
  // One field of input delay: each machine stays within a field of the other, so the one that
  // ends first leaves the other time to reach its own end before the stop arrives.
  NetplaySession session(scratch.Path() / "session", display->Name(), private_network,
                         Host(disc.game, scratch.Path() / "host-auto", "--buffer 1"),
                         Join(disc.game, scratch.Path() / "join-auto"));
  ASSERT_TRUE(session.WaitForErr("join", "netplay: connected; opening lobby\n", 30s))
      << session.Err("host") << session.Err("join");
  // The lobby's window, at its size.
  const std::string geometry = TestPeer::Run(fmt::format("DISPLAY={} xdotool getwindowgeometry {}",
                                                         display->Name(), session.Window("join")));
  EXPECT_NE(geometry.find("Geometry: 820x600"), std::string::npos) << geometry;

  session.StartGame();
  for (const char* who : {"host", "join"})
  {
    ASSERT_TRUE(session.WaitForErr(who, "| demo: results checksum", 90s))
        << who << "\n"
        << session.Err("host") << session.Err("join");
  }
  ASSERT_TRUE(session.WaitForErr("join", "I[NETPLAY]: Game stopped", 20s)) << session.Err("join");
  const std::string host_log = session.Err("host");
  const std::string join_log = session.Err("join");
  for (const std::string* log : {&host_log, &join_log})
  {
    EXPECT_EQ(log->find("Desync at frame"), std::string::npos) << *log;
    EXPECT_EQ(log->find("desynced!"), std::string::npos) << *log;
  }
  // Both ran every field in step: the same pads on both ports, the same results.
  const std::string pad_line = DemoReport(host_log, "pad: last input ");
  const std::optional<PadReport> pads = ReadPadReport(pad_line);
  ASSERT_TRUE(pads) << pad_line;
  EXPECT_NE(pads->port1 & 0x01000000, 0u) << "the host's A on port 1: " << pad_line;
  EXPECT_NE(pads->port2 & 0x02000000, 0u) << "the joiner's B on port 2: " << pad_line;
  EXPECT_EQ(pads->port2 & 0x80000000, 0u) << "port 2 answers on both machines: " << pad_line;
  EXPECT_EQ(DemoReport(join_log, "pad: last input "), pad_line);
  EXPECT_EQ(DemoReport(join_log, "demo: 600 fields in"),
            DemoReport(host_log, "demo: 600 fields in"));
  EXPECT_NE(DemoReport(host_log, "demo: 600 fields in"), "") << host_log;
  EXPECT_EQ(DemoReport(join_log, "demo: results checksum"),
            DemoReport(host_log, "demo: results checksum"));

  // Back in the lobby, closing it ends each runner with 0.
  ASSERT_FALSE(session.Window("join").empty());
  session.Close("join");
  EXPECT_EQ(session.ExitStatus("join", 20s), 0) << session.Err("join");
  session.Close("host");
  EXPECT_EQ(session.ExitStatus("host", 20s), 0) << session.Err("host");

  // The joiner played on the host's card, in a netplay copy of its own, and wrote the same save
  // to it as the host wrote to its own card.
  EXPECT_EQ(DemoReport(join_log, "card: slot A holds the save of run 1"),
            DemoReport(host_log, "card: slot A holds the save of run 1"));
  EXPECT_NE(DemoReport(join_log, "card: slot A holds the save of run 1"), "") << join_log;
  const fs::path join_card = join_user / "GC" / "NetPlayTempA.USA.raw";
  ASSERT_TRUE(fs::exists(join_card));
  EXPECT_FALSE(fs::exists(join_user / "GC" / "MemoryCardA.USA.raw"));
  EXPECT_NE(ReadFile(host_card), host_card_before);
  EXPECT_EQ(ReadFile(join_card), ReadFile(host_card));
}

// Neither the game window's F1 nor the automation's save_state and load_state touch a state
// while the game runs: each is refused with its message, and no file appears.
TEST_F(DemoNetplayTest, SavestatesAreRefusedDuringAGame)
{
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(scratch.Path() / "disc", {{kDemoFieldsFile, "3600\n"}}, disc, error))
      << error;
  const fs::path automation = scratch.Path() / "host-auto";
  MakeAutomation(automation);
  NetplaySession session(scratch.Path() / "session", display->Name(), private_network,
                         Host(disc.game, automation, {}, true), Join(disc.game));
  ASSERT_TRUE(session.WaitForErr("join", "netplay: connected; opening lobby\n", 30s))
      << session.Err("host") << session.Err("join");
  session.StartGame();
  for (const char* who : {"host", "join"})
    ASSERT_TRUE(session.WaitForErr(who, "| pad: port 1 answers", 60s)) << session.Err(who);

  const std::string save_refusal = "Saving savestates is disabled in Netplay to prevent desyncs";
  const std::string load_refusal = "Loading savestates is disabled in Netplay to prevent desyncs";
  const auto count = [&](const std::string& text)
  {
    const std::string log = session.Err("host");
    size_t found = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++found;
    return found;
  };
  // A key pressed while the window takes the focus can be lost: F1 again until one lands.
  for (int attempt = 0; attempt < 5 && count(save_refusal) == 0; ++attempt)
  {
    session.Keys("host", {"F1"}, true);
    WaitUntil([&] { return count(save_refusal) != 0; }, 3s);
  }
  const size_t key_refusals = count(save_refusal);
  ASSERT_GE(key_refusals, 1u) << session.Err("host");

  // Paths of the automation's commands lie inside its folder.
  const fs::path state = automation / "states" / "netplay.sav";
  Command(automation, "01-save", "command=save_state\npath=states/netplay.sav\n");
  Command(automation, "02-load", "command=load_state\npath=states/netplay.sav\n");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(automation / "failed" / "02-load"); }, 20s))
      << session.Err("host");
  EXPECT_TRUE(fs::exists(automation / "failed" / "01-save"));
  EXPECT_EQ(count(save_refusal), key_refusals + 1) << session.Err("host");
  EXPECT_EQ(count(load_refusal), 1u) << session.Err("host");
  // The status file, rewritten a few times a second, names the refusal.
  EXPECT_TRUE(WaitUntil(
      [&]
      {
        return ReadFile(automation / "status.txt").find("last_error=02-load: " + load_refusal) !=
               std::string::npos;
      },
      5s))
      << ReadFile(automation / "status.txt");

  EXPECT_FALSE(fs::exists(state));
  std::error_code ignored;
  EXPECT_TRUE(fs::is_empty(host_user / "StateSaves", ignored) ||
              !fs::exists(host_user / "StateSaves"));
  // The game went on in step.
  EXPECT_EQ(session.Err("host").find("desynced!"), std::string::npos);
  EXPECT_EQ(session.Err("join").find("desynced!"), std::string::npos);
}

TEST_F(DemoNetplayTest, AJoinerWhoseHostDiesStopsItsGame)
{
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(
      MakeDemoDiscCopy(scratch.Path() / "disc", {{kDemoFieldsFile, "36000\n"}}, disc, error))
      << error;
  NetplaySession session(scratch.Path() / "session", display->Name(), private_network,
                         Host(disc.game), Join(disc.game));
  ASSERT_TRUE(session.WaitForErr("join", "netplay: connected; opening lobby\n", 30s))
      << session.Err("join");
  session.StartGame();
  ASSERT_TRUE(session.WaitForErr("join", "| pad: port 1 answers", 60s)) << session.Err("join");

  ASSERT_GT(session.Pid("host"), 0);
  kill(session.Pid("host"), SIGKILL);
  // ENet gives up on a silent peer after 30 s.
  EXPECT_EQ(session.ExitStatus("join", 90s), 0) << session.Err("join");
  EXPECT_NE(session.Err("join").find("netplay: Connection to the netplay host was lost\n"),
            std::string::npos)
      << session.Err("join");
}

TEST_F(DemoNetplayTest, AJoinerWithAnotherGameIsRefused)
{
  DemoDiscCopy host_disc, join_disc;
  std::string error;
  ASSERT_TRUE(
      MakeDemoDiscCopy(scratch.Path() / "host-disc", {{"extra.txt", "one\n"}}, host_disc, error))
      << error;
  ASSERT_TRUE(
      MakeDemoDiscCopy(scratch.Path() / "join-disc", {{"extra.txt", "two\n"}}, join_disc, error))
      << error;
  NetplaySession session(scratch.Path() / "session", display->Name(), private_network,
                         Host(host_disc.game), Join(join_disc.game));
  EXPECT_EQ(session.ExitStatus("join", 30s), 12) << session.Err("join");
  EXPECT_TRUE(session.Err("join").ends_with(
      "netplay: The game, runtime, or native module does not match the host.\n"))
      << session.Err("join");
  session.Close("host");
  EXPECT_EQ(session.ExitStatus("host", 20s), 0) << session.Err("host");
}
} // namespace
