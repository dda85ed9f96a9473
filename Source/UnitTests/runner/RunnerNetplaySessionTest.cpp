// The runner's netplay mode from outside: each way a session fails to start ends the program with
// its own exit code, against a Python host on Debian's ENet binding that refuses every join
// with one result byte, against no host at all, and with the host's port taken.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Core/NetPlay/ConnectResult.h"
#include "RunnerFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A UDP socket bound to a port of the kernel's choice on every interface, as a netplay host binds.
class BoundPort
{
public:
  BoundPort()
  {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof(address);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    {
      return;
    }
    m_port = ntohs(address.sin_port);
  }
  ~BoundPort() { Close(); }
  void Close()
  {
    if (m_fd >= 0)
      close(m_fd);
    m_fd = -1;
  }
  uint16_t Port() const { return m_port; }

private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

class RunnerNetplaySessionTest : public ::testing::Test
{
protected:
  RunnerNetplaySessionTest() : fixture(folder.Path()) {}

  int Run(std::vector<std::string> arguments, const std::string& name)
  {
    std::vector<std::string> all = {"--game",
                                    fixture.game.string(),
                                    "--user-dir",
                                    fixture.user.string(),
                                    "--headless",
                                    "--controller",
                                    "XInput2/0/Keyboard Mouse"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunnerProcess::Run(folder.Path() / name, fixture.Options(all), nullptr, &err);
  }

  TempFolder folder;
  RunnerFixture fixture;
  std::string err;
};

TEST_F(RunnerNetplaySessionTest, TheHostsRefusalsBecomeExitCodes)
{
  struct Case
  {
    int result;
    int exit_code;
  };
  const Case cases[] = {{1, 15}, {2, 14}, {3, 11}, {4, 16}, {5, 12}, {6, 13}, {7, 1}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.result);
    const std::string port_file = folder / fmt::format("port{}", c.result);
    TestPeer::BackgroundProgram host({"/usr/bin/python3",
                                      VELMORA_TEST_SOURCE_DIR "/Core/NetPlay/netplay_peer.py",
                                      "refuse", port_file, std::to_string(c.result)});
    ASSERT_TRUE(host.Started());
    std::string port;
    for (int i = 0; i < 200 && port.empty(); ++i)
    {
      std::this_thread::sleep_for(25ms);
      std::ifstream(port_file) >> port;
    }
    ASSERT_FALSE(port.empty()) << "the Python host did not start";
    EXPECT_EQ(Run({"--netplay-join", "127.0.0.1", "--netplay-port", port},
                  fmt::format("join{}", c.result)),
              c.exit_code)
        << err;
    const std::string text(NetPlay::ConnectResultText(static_cast<u8>(c.result)));
    ASSERT_FALSE(text.empty());
    EXPECT_NE(err.find("netplay: connecting to 127.0.0.1:" + port + "\n"), std::string::npos)
        << err;
    EXPECT_TRUE(err.ends_with("netplay: " + text + "\n")) << err;
  }
}

TEST_F(RunnerNetplaySessionTest, NoHostAndATakenPort)
{
  BoundPort taken;
  ASSERT_NE(taken.Port(), 0);
  const std::string port = std::to_string(taken.Port());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"--netplay-host", "--netplay-port", port}, "host"), 1) << err;
  EXPECT_TRUE(err.ends_with("netplay: opening host on UDP port " + port +
                            "\nnetplay: the host cannot open UDP port " + port +
                            "; is it in use?\n"))
      << err;
  // Nothing was left waiting: the failed host ends at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // Nobody answers on the port once it is free again.
  taken.Close();
  EXPECT_EQ(Run({"--netplay-join", "127.0.0.1", "--netplay-port", port}, "join"), 10) << err;
  EXPECT_TRUE(err.ends_with("netplay: Could not communicate with host.\n")) << err;
}

TEST_F(RunnerNetplaySessionTest, AGameFolderThatFailsItsCheckEndsWith2)
{
  fs::remove(fixture.game / "sys" / "boot.bin");
  EXPECT_EQ(Run({"--netplay-host", "--netplay-port", "1"}, "host"), 2) << err;
}
} // namespace
