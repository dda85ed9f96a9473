/*
 * Tests the client of the public session list against a local HTTP peer that gives scripted
 * replies and records the requests it gets. An entry is registered with Add, which yields a
 * secret; a background thread then reports activity with it every five seconds until Remove or a
 * refused report ends the registration. The script maps the start of a request's target to a list
 * of replies used in order, so the order of calls in a test must match it. The last test checks
 * the encryption of the server id against a Python implementation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/Network/HttpRequest.h"
#include "Common/Version.h"
#include "Core/Config/MainSettings.h"
#include "Core/NetPlay/LobbyPeer.h"
#include "Core/NetPlay/NetPlayIndex.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace std::chrono_literals;

class NetPlayIndexTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    // After the base fixture's own set-up. UsePeer writes the server address into this layer.
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
  }

  // Must run before Add, which takes the server address from the configuration. Port 0 means that
  // the peer did not start.
  void UsePeer(const LobbyPeer& peer)
  {
    ASSERT_NE(peer.Port(), 0);
    Config::SetBase(Config::MAIN_NETPLAY_INDEX_SERVER, peer.Base());
  }

  static NetPlay::NetPlayIndexEntry Entry()
  {
    NetPlay::NetPlayIndexEntry entry;
    // Apostrophe, ampersand, slash, spaces and parentheses have to be percent-encoded in the
    // query, and the negative player count must keep its sign.
    entry.name = "Jo's game & more";
    entry.region = "EU/West";
    entry.method = "direct";
    entry.server_id = "ENCRYPTED";
    entry.game = "Demo (DKVN35)";
    entry.player_count = -2;
    entry.port = 2626;
    entry.has_password = true;
    entry.in_game = false;
    return entry;
  }
};
} // namespace

TEST_F(NetPlayIndexTest, RegistrationReportsEveryFiveSecondsAndIsRemovedWithItsSecret)
{
  // The reply bodies sit inside JSON strings of the peer's script, hence the escaped quotes even
  // in raw literals.
  LobbyPeer peer(R"({"/v0/session/add": [)" + Reply(R"({\"status\": \"OK\", \"secret\": \"s3\"})") +
                 R"(], "/v0/session/active": [)" + Reply(R"({\"status\": \"OK\"})") +
                 R"(], "/v0/session/remove": [)" + Reply("{}") + "]}");
  UsePeer(peer);
  NetPlay::NetPlayIndex index;
  ASSERT_TRUE(index.Add(Entry()));
  EXPECT_EQ(index.GetLastError(), "");
  // Changed after Add and well before the first report at five seconds, which must carry the new
  // values. The registration keeps those of Entry().
  index.SetPlayerCount(3);
  index.SetGame("Demo 2 & co");
  index.SetInGame(true);

  const std::optional<LoggedRequest> add = peer.Next();
  ASSERT_TRUE(add);
  EXPECT_EQ(
      add->target,
      "/v0/session/add?name=Jo%27s%20game%20%26%20more&region=EU%2FWest&game=Demo%20%28DKVN35%29"
      "&password=1&method=direct&server_id=ENCRYPTED&in_game=0&port=2626&player_count=-2"
      "&version=" +
          Common::GetShortGitRevision());
  EXPECT_EQ(add->orvex_header, "1");

  const std::optional<LoggedRequest> report = peer.Next();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->target,
            "/v0/session/active?secret=s3&player_count=3&game=Demo%202%20%26%20co&in_game=1");
  EXPECT_EQ(report->orvex_header, "1");
  // Five seconds after the registration, and at most one request time-out late.
  EXPECT_GE(report->time - add->time, 5.0);
  EXPECT_LT(report->time - add->time, 8.0);

  index.Remove();
  EXPECT_EQ(peer.Drain(), std::vector<std::string>{"/v0/session/remove?secret=s3"});
  // Nothing is left to remove.
  index.Remove();
  EXPECT_EQ(peer.Drain(), std::vector<std::string>{});
}

TEST_F(NetPlayIndexTest, RegistrationRepliesThatAreNoSuccessGiveFalseAndTheirError)
{
  struct Case
  {
    std::string reply;
    std::string error;
  };
  // Only a JSON object counts as an answer. Its "status" becomes the error: a string as it is,
  // another value as its JSON text, so 7 gives "7" and an absent status "null".
  const std::vector<Case> cases = {
      {Reply(R"({\"status\": \"NAME_TAKEN\"})"), "NAME_TAKEN"},
      // A refusal's status code does not matter: the body speaks.
      {Reply(R"({\"status\": \"BUSY\"})", 503), "BUSY"},
      {Reply(R"({\"secret\": \"x\"})"), "null"},
      {Reply(R"({\"status\": 7})"), "7"},
      {Reply("registered"), "BAD_JSON"},
      {Reply("[1, 2]"), "BAD_JSON"},
      {Reply("42"), "BAD_JSON"},
      {Reply(R"(\"OK\")"), "BAD_JSON"},
      {kNoAnswer, "NO_RESPONSE"},
  };
  std::string replies;
  for (const Case& c : cases)
    replies += c.reply + ",";
  // The last reply has no comma after it, as JSON allows none at the end of a list. It serves the
  // Add that succeeds after the loop.
  replies += Reply(R"({\"status\": \"OK\", \"secret\": \"kept\"})");
  LobbyPeer peer(R"({"/v0/session/add": [)" + replies + R"(], "/v0/session/remove": [)" +
                 Reply("") + "]}");
  UsePeer(peer);

  NetPlay::NetPlayIndex index;
  for (const Case& c : cases)
  {
    EXPECT_FALSE(index.Add(Entry())) << c.reply;
    EXPECT_EQ(index.GetLastError(), c.error) << c.reply;
  }
  // No registration: removing sends nothing.
  index.Remove();
  // One request for each case: a failed Add is not repeated, and Remove added none.
  EXPECT_EQ(peer.Drain().size(), cases.size());

  ASSERT_TRUE(index.Add(Entry()));
  index.Remove();
  const std::vector<std::string> sent = peer.Drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "/v0/session/remove?secret=kept");
}

TEST_F(NetPlayIndexTest, ClosedPortGivesNoResponse)
{
  // Bound but never listening: connections are refused.
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Config::SetBase(Config::MAIN_NETPLAY_INDEX_SERVER,
                  fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port)));

  NetPlay::NetPlayIndex index;
  EXPECT_FALSE(index.Add(Entry()));
  EXPECT_EQ(index.GetLastError(), "NO_RESPONSE");
  // Kept open until here, so that no other process could take the port and answer.
  close(socket_fd);
}

// Every registration gets its own secret, and its reports their own answers, so that the
// refusals run side by side.
TEST_F(NetPlayIndexTest, RefusedActivityReportEndsTheRegistrationAndCallsBackOnce)
{
  struct Case
  {
    std::vector<std::string> answers;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{Reply("still here")}, "BAD_JSON"},
      {{Reply("[\\\"OK\\\"]")}, "BAD_JSON"},
      {{Reply("5")}, "BAD_JSON"},
      {{Reply(R"({\"status\": \"EXPIRED\"})", 404)}, "EXPIRED"},
      // Silence is tolerated: the next report, 5 seconds later, is refused.
      {{kNoAnswer, Reply("gone")}, "BAD_JSON"},
  };
  std::string adds;
  std::string reports;
  for (size_t i = 0; i < cases.size(); ++i)
  {
    // In the format string {{ and }} stand for single braces. The peer answers in order and the
    // loop below registers in order, so registration i gets the secret "r" followed by i.
    adds += (i == 0 ? "" : ",") +
            Reply(fmt::format(R"({{\"status\": \"OK\", \"secret\": \"r{}\"}})", i));
    // The "&" ends the secret in the key; without it "r1" would also match the start of "r10".
    reports += fmt::format(R"("/v0/session/active?secret=r{}&": [{}],)", i,
                           fmt::join(cases[i].answers, ","));
  }
  LobbyPeer peer(R"({"/v0/session/add": [)" + adds + "], " + reports +
                 R"("/v0/session/remove": [)" + Reply("") + "]}");
  UsePeer(peer);

  std::vector<std::unique_ptr<NetPlay::NetPlayIndex>> indexes;
  std::vector<std::unique_ptr<std::atomic<int>>> calls;
  for (size_t i = 0; i < cases.size(); ++i)
  {
    indexes.push_back(std::make_unique<NetPlay::NetPlayIndex>());
    // Each counter has its own allocation, because an atomic cannot be moved and the callback
    // keeps a plain pointer that must stay valid while the vector grows.
    calls.push_back(std::make_unique<std::atomic<int>>(0));
    indexes.back()->SetErrorCallback([count = calls.back().get()] { ++*count; });
    ASSERT_TRUE(indexes.back()->Add(Entry()));
  }

  for (size_t i = 0; i < cases.size(); ++i)
  {
    // The last case needs two reports, at least ten seconds, plus the time spent waiting for the
    // answer that does not come.
    ASSERT_TRUE(WaitFor([&] { return *calls[i] != 0; }, 15s)) << i;
    // The registration is gone: Remove joins the ended thread and sends nothing.
    indexes[i]->Remove();
    EXPECT_EQ(indexes[i]->GetLastError(), cases[i].error) << i;
    // Read after Remove has joined the thread, so the count is final and a second callback would
    // show.
    EXPECT_EQ(*calls[i], 1) << i;
  }
  std::vector<std::string> reports_sent;
  for (const std::string& target : peer.Drain())
  {
    if (target.starts_with("/v0/session/active"))
      reports_sent.push_back(target.substr(0, target.find('&')));
  }
  // One report each, two where the first got no answer; nothing more.
  const std::vector<std::string> expected = {
      "/v0/session/active?secret=r0", "/v0/session/active?secret=r1",
      "/v0/session/active?secret=r2", "/v0/session/active?secret=r3",
      "/v0/session/active?secret=r4", "/v0/session/active?secret=r4"};
  // The registrations report from separate threads, so the order of arrival is not fixed.
  std::sort(reports_sent.begin(), reports_sent.end());
  EXPECT_EQ(reports_sent, expected);
}

TEST(NetPlayIndexEntryTest, EncryptedServerIdMatchesThePythonFormula)
{
  NetPlay::NetPlayIndexEntry empty_password;
  empty_password.server_id = "203.0.113.7";
  // An empty password is refused and the id stays as it was.
  EXPECT_FALSE(empty_password.EncryptServerId(""));
  EXPECT_EQ(empty_password.server_id, "203.0.113.7");

  // One character and its check byte, which is the character itself.
  for (const std::string password : {"k", "secret"})
  {
    NetPlay::NetPlayIndexEntry one;
    one.server_id = "Q";
    ASSERT_TRUE(one.EncryptServerId(password));
    ASSERT_EQ(one.server_id.size(), 4u);
    for (const char letter : one.server_id)
      EXPECT_TRUE(letter >= 'A' && letter <= 'P') << one.server_id;
    const auto decode = [&](size_t i)
    {
      // Undoes one byte: two letters A to P are its high and low half, then the position is
      // subtracted and the password character xored away. For "Q" with "k", hex 51 xor 6b is 3a,
      // written "DK"; the check byte at position 1 gives 3b, "DL". The mask brings a negative
      // difference back into 0 to 255.
      const int c = (one.server_id[2 * i] - 'A') * 16 + (one.server_id[2 * i + 1] - 'A');
      return static_cast<u8>((c - static_cast<int>(i)) & 0xff) ^
             static_cast<u8>(password[i % password.size()]);
    };
    EXPECT_EQ(decode(0), 'Q');
    EXPECT_EQ(decode(1), 'Q');
  }

  struct Case
  {
    std::string id;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"203.0.113.7", "pw"},
      {"ABCDEFGH", "x"},
      {"", "p"},
      {std::string("\xff\x80\x01", 3), std::string("\xfe", 1)},
      // The position byte wraps after 255.
      {std::string(300, 'a'), "key"},
      {std::string(520, '\xf0'), "longer password"},
  };
  for (const Case& c : cases)
  {
    NetPlay::NetPlayIndexEntry entry;
    entry.server_id = c.id;
    ASSERT_TRUE(entry.EncryptServerId(c.password));
    // Id and password travel as hex, since raw bytes such as ff are no valid text for a command
    // line. The program prints its result with a newline, which the comparison adds on our side.
    const TestPeer::PeerResult python = TestPeer::RunProgram(
        {"/usr/bin/python3",
         std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/NetPlay/lobby_index_peer.py", "encrypt",
         TestPeer::Hex({reinterpret_cast<const u8*>(c.id.data()), c.id.size()}) + "",
         TestPeer::Hex({reinterpret_cast<const u8*>(c.password.data()), c.password.size()})});
    ASSERT_EQ(python.status, 0) << python.out;
    EXPECT_EQ(entry.server_id + "\n", python.out) << c.id.size() << " " << c.password;
  }
}
