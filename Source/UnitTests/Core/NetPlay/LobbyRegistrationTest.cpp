/*
 * Checks how a NetPlay server registers with the lobby index and which local addresses it offers.
 * The registration tests point both the index and the external address lookup at one LobbyPeer,
 * let a server live and die, and compare the requests the service logged. The address tests rerun
 * this same test binary inside a private network namespace, where the interfaces are known, and
 * parse what the disabled test prints there.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/Version.h"
#include "Core/Config/MainSettings.h"
#include "Core/NetPlay/LobbyPeer.h"
#include "Core/NetPlay/NetPlayIndex.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// The host's registration, through the same service standing in for the address lookup.
class LobbyRegistrationTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
  }

  void Configure(const LobbyPeer& peer, const std::string& region, const std::string& password)
  {
    // Port 0 means the service never started; going on would only give misleading request
    // failures.
    ASSERT_NE(peer.Port(), 0);
    Config::SetBase(Config::MAIN_NETPLAY_INDEX_SERVER, peer.Base());
    Config::SetBase(Config::MAIN_NETPLAY_EXTERNAL_ADDRESS_SERVER, peer.Base());
    Config::SetBase(Config::MAIN_NETPLAY_USE_INDEX, true);
    Config::SetBase(Config::MAIN_NETPLAY_INDEX_NAME, "Test host");
    Config::SetBase(Config::MAIN_NETPLAY_INDEX_REGION, region);
    Config::SetBase(Config::MAIN_NETPLAY_INDEX_PASSWORD, password);
  }

  // Maps each path to its list of scripted answers. In the raw string the backslashes stay in the
  // text, so the quotes of the inner JSON arrive escaped inside the outer one. The secret "host"
  // is what the removal must send back.
  static std::string Script(const std::string& lookup_answer)
  {
    return R"({"/": [)" + lookup_answer + R"(], "/v0/session/add": [)" +
           Reply(R"({\"status\": \"OK\", \"secret\": \"host\"})") +
           R"(], "/v0/session/remove": [)" + Reply("") + "]}";
  }
};
} // namespace

TEST_F(LobbyRegistrationTest, DirectHostRegistersItsExternalAddress)
{
  struct Case
  {
    std::string password;
    std::string server_id;
  };
  // The expected id for the password case is made with the same call on the looked-up address.
  // Comparing the texts relies on equal input encrypting to equal output.
  NetPlay::NetPlayIndexEntry hidden;
  hidden.server_id = "203.0.113.7";
  hidden.EncryptServerId("pw");
  for (const Case& c : {Case{"", "203.0.113.7"}, Case{"pw", hidden.server_id}})
  {
    LobbyPeer peer(Script(Reply("203.0.113.7")));
    Configure(peer, "EU", c.password);
    RecordingNetPlayUI ui;
    auto server = std::make_unique<NetPlay::NetPlayServer>(0, &ui, NetPlay::TraversalSettings{});
    ASSERT_TRUE(server->IsConnected());
    // Checked without a wait, so the registration has to be complete when the constructor returns.
    EXPECT_TRUE(ui.Saw("OnIndexAdded(true, )"));

    // The lookup must come first, since its answer supplies the server_id of the add request.
    const std::optional<LoggedRequest> lookup = peer.Next();
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->target, "/");
    EXPECT_EQ(lookup->orvex_header, "1");
    const std::optional<LoggedRequest> add = peer.Next();
    ASSERT_TRUE(add);
    // The request tells only whether there is a password, as 0 or 1; the password itself doesn't
    // appear. The space in "Test host" is sent as %20, and the port is the one actually bound, not
    // the 0 asked for.
    EXPECT_EQ(add->target,
              fmt::format("/v0/session/add?name=Test%20host&region=EU&game=UNKNOWN&password={}"
                          "&method=direct&server_id={}&in_game=0&port={}&player_count=0"
                          "&version={}",
                          c.password.empty() ? 0 : 1, c.server_id, server->GetPort(),
                          Common::GetShortGitRevision()));
    // Destroying the server sends the removal, so this must happen before Drain sends its marker,
    // or the removal would be missed.
    server.reset();
    std::vector<std::string> sent = peer.Drain();
    // An activity report may have gone out meanwhile.
    std::erase_if(sent, [](const std::string& target)
                  { return target.starts_with("/v0/session/active?secret=host&"); });
    EXPECT_EQ(sent, std::vector<std::string>{"/v0/session/remove?secret=host"});
  }
}

TEST_F(LobbyRegistrationTest, NothingIsSentOrShownWithoutRegionOrLookupAnswer)
{
  struct Case
  {
    std::string region;
    std::string lookup_answer;
    std::vector<std::string> sent;
  };
  // Without a region not even the lookup is sent. With one, a dropped connection or a status 500
  // stops after the lookup, even though the latter carries a well-formed address.
  const std::vector<Case> cases = {
      {"", Reply("203.0.113.7"), {}},
      // Only a success counts as the lookup's answer.
      {"EU", kNoAnswer, {"/"}},
      {"EU", Reply("203.0.113.7", 500), {"/"}},
  };
  for (const Case& c : cases)
  {
    LobbyPeer peer(Script(c.lookup_answer));
    Configure(peer, c.region, "");
    RecordingNetPlayUI ui;
    {
      // The inner scope ends the server before the requests are drained, so a removal sent for a
      // session that was never added would show up too.
      NetPlay::NetPlayServer server(0, &ui, NetPlay::TraversalSettings{});
      ASSERT_TRUE(server.IsConnected());
    }
    EXPECT_EQ(peer.Drain(), c.sent) << c.region << " " << c.lookup_answer;
    for (const std::string& call : ui.Calls())
      EXPECT_FALSE(call.starts_with("OnIndex")) << call;
  }
}

namespace
{
// The addresses as a server in a private network namespace lists them, set up by `setup` (run
// by sh inside the namespace, after the loopback is up). Skips without a namespace.
std::vector<std::string> AddressesInNamespace(const std::string& setup)
{
  std::vector<std::string> lines;
  // Tries the namespace with a harmless command first, so a machine that forbids it gives a skip
  // and not a failure.
  if (TestPeer::RunCommand("unshare -rn true 2>&1").status != 0)
    return {"skip"};
  // readlink adds no terminating zero, so the string below is built from the returned length.
  std::array<char, 4096> self{};
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0)
    return {};
  // Each step runs only if the one before it succeeded, and exec makes the test binary's status
  // the command's. The flag is needed because gtest leaves out tests whose names start with
  // DISABLED_.
  const std::string command = "ip link set lo up && " + setup + " && exec " +
                              TestPeer::ShellQuote(std::string(self.data(), length)) +
                              " --gtest_also_run_disabled_tests "
                              "--gtest_filter=LobbyRegistrationTest.DISABLED_ListAddresses";
  const TestPeer::PeerResult result = TestPeer::RunProgram({"unshare", "-rn", "sh", "-c", command});
  EXPECT_EQ(result.status, 0) << result.out;
  size_t start = 0;
  while (start < result.out.size())
  {
    const size_t end = result.out.find('\n', start);
    // Without a final newline, end is npos and the length is huge; substr clamps it to the rest of
    // the text. Only the two known prefixes are kept, which drops gtest's own output.
    const std::string line = result.out.substr(start, end - start);
    if (line.starts_with("adapter ") || line.starts_with("host "))
      lines.push_back(line);
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}
} // namespace

// Run inside the namespaces of the tests below.
TEST_F(LobbyRegistrationTest, DISABLED_ListAddresses)
{
  RecordingNetPlayUI ui;
  NetPlay::NetPlayServer server(0, &ui, NetPlay::TraversalSettings{});
  ASSERT_TRUE(server.IsConnected());
  for (const auto& [name, address] : NetPlay::NetPlayServer::GetLocalAddresses())
    fmt::print("adapter {} {}\n", name, address);
  const std::unordered_set<std::string> names = server.GetInterfaceSet();
  const std::string port = fmt::format(":{}", server.GetPort());
  // One name for each situation: the loopback pair, the added interface, the loopback by its own
  // name, and one that doesn't exist.
  for (const std::string name : {"!local!", "d0", "lo", "nope"})
  {
    std::string host = server.GetInterfaceHost(name);
    if (host.ends_with(port))
      host.replace(host.size() - port.size(), port.size(), ":port");
    fmt::print("host {} {} {}\n", name, names.contains(name) ? "listed" : "unlisted", host);
  }
  std::fflush(stdout);
}

TEST_F(LobbyRegistrationTest, LoopbackAloneListsTheLocalPair)
{
  // The setup sits in the middle of the && chain; "true" does nothing and keeps the chain going.
  const std::vector<std::string> lines = AddressesInNamespace("true");
  if (lines == std::vector<std::string>{"skip"})
    GTEST_SKIP() << "unshare -rn is refused on this machine: no private network namespace";
  // Loopback is offered only under the name !local!, and asking for it as lo gives the same "?" as
  // a name that doesn't exist.
  const std::vector<std::string> expected = {
      "adapter !local! 127.0.0.1", "host !local! listed 127.0.0.1:port",
      "host d0 unlisted ?",        "host lo unlisted ?",
      "host nope unlisted ?",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(LobbyRegistrationTest, SecondInterfaceIsListedByItsName)
{
  // A TAP device: the dummy link type is missing from some kernels.
  const std::vector<std::string> lines = AddressesInNamespace(
      "ip tuntap add dev d0 mode tap && ip addr add 10.9.8.7/24 dev d0 && ip link set d0 up");
  if (lines == std::vector<std::string>{"skip"})
    GTEST_SKIP() << "unshare -rn is refused on this machine: no private network namespace";
  // Once a real interface has an address the !local! entry is gone, so the loopback pair is only a
  // fallback. The host text for d0 is its address without the /24, followed by the port.
  const std::vector<std::string> expected = {
      "adapter d0 10.9.8.7", "host !local! unlisted ?", "host d0 listed 10.9.8.7:port",
      "host lo unlisted ?",  "host nope unlisted ?",
  };
  EXPECT_EQ(lines, expected);
}
