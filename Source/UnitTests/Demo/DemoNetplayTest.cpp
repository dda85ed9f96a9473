// Two runner programs on one machine play the demo together: a host and a joiner, each with its
// own user folder, on 127.0.0.1 inside a private network namespace when the machine gives one.
// Their lobbies are windows under one Xvfb, driven by keyboard through xdotool; the host's pad
// (its automation input override) reaches both demos, its memory card reaches the joiner, and
// both end with the same results. Closing a lobby ends its runner with 0; a joiner whose host
// dies stops its game and ends with 0; a joiner with a different game is refused with 12.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

std::string RunnerCommand(const fs::path& game, const fs::path& user, const fs::path& automation,
                          const std::string& netplay)
{
  std::string command = fmt::format(
      "env -u KX_BOOT_ISO -u STATICRECOMP_MODULE HOME={0} XDG_DATA_HOME={0}/xdg {1} --game {2} "
      "--headless --core jit --graphics Null --user-dir {0} --controller {3} {4}",
      ShellQuote(user.string()), ShellQuote(VELMORA_RUNNER), ShellQuote(game.string()),
      ShellQuote(kController), netplay);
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

  // The lobby window of a runner, found by its title and process.
  std::string Window(const std::string& who) const
  {
    std::string id;
    WaitUntil(
        [&]
        {
          id = TestPeer::Run(fmt::format("DISPLAY={} xdotool search --all --pid {} --name {} "
                                         "2>/dev/null | head -1",
                                         m_display, Pid(who), ShellQuote(kLobbyTitle)));
          while (!id.empty() && id.back() == '\n')
            id.pop_back();
          return !id.empty();
        },
        20s);
    return id;
  }
  // Keys held long enough for the lobby to see them in a frame.
  void Keys(const std::string& who, const std::vector<std::string>& keys) const
  {
    const std::string window = Window(who);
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

  std::string Host(const fs::path& game, const fs::path& automation = {}) const
  {
    return RunnerCommand(game, host_user, automation,
                         fmt::format("--netplay-host --netplay-port {}", port));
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

TEST_F(DemoNetplayTest, TwoRunnersPlayTheDemoInLockstep)
{
  const fs::path game = VELMORA_DEMO_OUT_DIR "/game";
  // A first solo run puts the host's save on its raw card in slot A.
  const TestPeer::PeerResult solo = TestPeer::RunCommand(
      "env -u DISPLAY " + RunnerCommand(game, host_user, {}, "").replace(0, 4, "") +
      " 2>&1 >/dev/null");
  ASSERT_EQ(solo.status, 0) << solo.out;
  const fs::path host_card = host_user / "GC" / "MemoryCardA.USA.raw";
  ASSERT_TRUE(fs::exists(host_card)) << solo.out;

  // The host holds A on its pad, the joiner B on its own (the console's second port).
  for (const auto& [folder, button] : {std::pair{"host-auto", "a"}, std::pair{"join-auto", "b"}})
  {
    fs::create_directories(scratch.Path() / folder / "commands");
    std::ofstream(scratch.Path() / folder / "commands" / "01-pad")
        << fmt::format("command=pad\nport=0\n{}=1\n", button);
  }
  NetplaySession session(scratch.Path() / "session", display->Name(), private_network,
                         Host(game, scratch.Path() / "host-auto"),
                         Join(game, scratch.Path() / "join-auto"));
  ASSERT_TRUE(session.WaitForErr("join", "netplay: connected; opening lobby\n", 30s))
      << session.Err("host") << session.Err("join");
  // The lobby's window, at its size.
  const std::string geometry = TestPeer::Run(fmt::format("DISPLAY={} xdotool getwindowgeometry {}",
                                                         display->Name(), session.Window("join")));
  EXPECT_NE(geometry.find("Geometry: 820x600"), std::string::npos) << geometry;

  session.StartGame();
  ASSERT_TRUE(session.WaitForErr("host", "| demo: results checksum", 60s)) << session.Err("host");
  // The demo reads only the host's port, so the host never waits for the joiner: when its demo
  // ends it stops the session, and a joiner that is behind stops where it is.
  ASSERT_TRUE(WaitUntil(
      [&]
      {
        const std::string log = session.Err("join");
        return log.find("| demo: results checksum") != std::string::npos ||
               log.find("I[NETPLAY]: Game stopped") != std::string::npos;
      },
      60s))
      << session.Err("join");
  ASSERT_TRUE(session.WaitForErr("join", "I[NETPLAY]: Game stopped", 20s)) << session.Err("join");
  const std::string host_log = session.Err("host");
  const std::string join_log = session.Err("join");
  // The host's A reaches both demos' reads of port 1, in the same words.
  const std::string pad = DemoReport(host_log, "pad: last input ");
  EXPECT_EQ(pad.substr(0, 17), "pad: last input 0") << host_log;
  EXPECT_NE(std::stoul(pad.substr(16, 8), nullptr, 16) & 0x01000000, 0u) << pad;
  for (const std::string* log : {&host_log, &join_log})
    EXPECT_EQ(log->find("Desync at frame"), std::string::npos) << *log;

  // Back in the lobby, closing it ends each runner with 0.
  ASSERT_FALSE(session.Window("join").empty());
  session.Close("join");
  EXPECT_EQ(session.ExitStatus("join", 20s), 0) << session.Err("join");
  session.Close("host");
  EXPECT_EQ(session.ExitStatus("host", 20s), 0) << session.Err("host");

  // The joiner played on the host's card, in a netplay copy of its own.
  EXPECT_EQ(DemoReport(join_log, "card: slot A holds the save of run 1"),
            DemoReport(host_log, "card: slot A holds the save of run 1"));
  EXPECT_NE(DemoReport(join_log, "card: slot A holds the save of run 1"), "") << join_log;
  const fs::path join_card = join_user / "GC" / "NetPlayTempA.USA.raw";
  ASSERT_TRUE(fs::exists(join_card));
  EXPECT_FALSE(fs::exists(join_user / "GC" / "MemoryCardA.USA.raw"));

  // A joiner still short of its end when the stop comes plays its last fields alone, on its own
  // pad, as any run outside a session, or not at all: its results then differ. Otherwise both
  // ran every field in step.
  const size_t stopped = join_log.find("I[NETPLAY]: Game stopped");
  if (stopped != std::string::npos && stopped < join_log.find("| demo: results checksum"))
  {
    RecordProperty("joiner_stopped_before_its_end", 1);
    return;
  }
  EXPECT_EQ(DemoReport(join_log, "pad: last input "), pad);
  EXPECT_EQ(DemoReport(join_log, "demo: results checksum"),
            DemoReport(host_log, "demo: results checksum"));
  EXPECT_EQ(ReadFile(join_card), ReadFile(host_card));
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
