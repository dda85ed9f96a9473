// Host redirections read from a game INI, and the "Host: " header rewrite against a real HTTP
// server that reports the header it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../KernelFixture.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/IOS/Network/WC24PatchList.h"
#include "DiscIO/Enums.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
using namespace IOS::HLE;

Common::IniFile IniOf(const std::string& text)
{
  TestPeer::ScratchDir folder;
  const std::string path =
      folder.Write("game.ini", {reinterpret_cast<const u8*>(text.data()), text.size()});
  Common::IniFile ini;
  EXPECT_TRUE(ini.Load(path));
  return ini;
}

std::span<const u8> Bytes(const std::string& text)
{
  return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

class WC24PatchListTest : public ::testing::Test
{
protected:
  void TearDown() override { WC24PatchList::Publish({}); }
};

struct LookupCase
{
  const char* what;
  const char* ini;
  const char* host;
  bool for_kd;
  std::optional<std::string> replacement;
};

const LookupCase kLookups[] = {
    {"a socket line serves sockets",
     "[WC24Patch]\n$A\nx.org:new-x.org:0\ny.org:new-y.org:1\n"
     "[WC24Patch_Enabled]\n$A\n",
     "x.org", false, "new-x.org"},
    {"a socket line is not a KD line",
     "[WC24Patch]\n$A\nx.org:new-x.org:0\n"
     "[WC24Patch_Enabled]\n$A\n",
     "x.org", true, std::nullopt},
    {"a KD line serves KD", "[WC24Patch]\n$A\ny.org:new-y.org:true\n[WC24Patch_Enabled]\n$A\n",
     "y.org", true, "new-y.org"},
    {"a KD line is not a socket line",
     "[WC24Patch]\n$A\ny.org:new-y.org:TRUE\n"
     "[WC24Patch_Enabled]\n$A\n",
     "y.org", false, std::nullopt},
    {"disabling wins over enabling",
     "[WC24Patch]\n$A\nx.org:new-x.org:0\n"
     "[WC24Patch_Enabled]\n$A\n[WC24Patch_Disabled]\n$A\n",
     "x.org", false, std::nullopt},
    {"a name outside the enable list is never used",
     "[WC24Patch]\n$A\nx.org:new-x.org:0\n"
     "[WC24Patch_Enabled]\n$B\n",
     "x.org", false, std::nullopt},
    {"a third part that is no boolean adds nothing",
     "[WC24Patch]\n$A\nx.org:new-x.org:maybe\n"
     "[WC24Patch_Enabled]\n$A\n",
     "x.org", false, std::nullopt},
    {"four parts add nothing", "[WC24Patch]\n$A\nx.org:new-x.org:0:0\n[WC24Patch_Enabled]\n$A\n",
     "x.org", false, std::nullopt},
    {"lines before any name belong to the unnamed group",
     "[WC24Patch]\nx.org:new-x.org:0\n$A\n[WC24Patch_Enabled]\n$\n", "x.org", false, "new-x.org"},
    {"the host must match exactly",
     "[WC24Patch]\n$A\nx.org:new-x.org:0\n"
     "[WC24Patch_Enabled]\n$A\n",
     "X.org", false, std::nullopt},
    {"the first matching entry wins",
     "[WC24Patch]\n$A\nx.org:first.org:0\nx.org:second.org:0\n"
     "[WC24Patch_Enabled]\n$A\n",
     "x.org", false, "first.org"},
};

TEST_F(WC24PatchListTest, LookupsFollowRoleNameAndEnableLists)
{
  for (const LookupCase& c : kLookups)
  {
    WC24PatchList::Publish(WC24PatchList::ParseSection(IniOf(c.ini)));
    EXPECT_EQ(WC24PatchList::FindReplacementHost(c.host, c.for_kd), c.replacement) << c.what;
  }
}

TEST_F(WC24PatchListTest, EntriesKeepFileOrderAndTheirNames)
{
  const auto entries = WC24PatchList::ParseSection(
      IniOf("[WC24Patch]\na.org:b.org:1\n\n$Mail\nc.org:d.org:0 # old host\n"
            "[WC24Patch_Enabled]\n$Mail\n"));
  const std::vector<WC24PatchList::Entry> expected = {{"", "a.org", "b.org", false, true},
                                                      {"Mail", "c.org", "d.org", true, false}};
  EXPECT_EQ(entries, expected);
}

TEST_F(WC24PatchListTest, OnlyTheListedTitlesGetRedirections)
{
  EXPECT_TRUE(WC24PatchList::HasRedirections(0x0001000148415445));
  EXPECT_TRUE(WC24PatchList::HasRedirections(0x0001000848414C50));
  EXPECT_FALSE(WC24PatchList::HasRedirections(0x0001000148415446));
  EXPECT_FALSE(WC24PatchList::HasRedirections(0));
}

struct RewriteCase
{
  const char* what;
  std::string request;
  std::optional<std::string> rewritten;
};

TEST_F(WC24PatchListTest, OnlyTheFirstHostLineIsRewritten)
{
  WC24PatchList::Publish(WC24PatchList::ParseSection(
      IniOf("[WC24Patch]\n$A\nold.org:new.org:0\nkd.org:kd-new.org:1\n[WC24Patch_Enabled]\n$A\n")));
  const RewriteCase cases[] = {
      {"the line is replaced, the rest kept byte for byte",
       "GET / HTTP/1.1\r\nHost: old.org\r\nX: 1\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: new.org\r\nX: 1\r\n\r\n"},
      {"a first line naming another host stops the search",
       "GET / HTTP/1.1\r\nHost: other.org\r\nHost: old.org\r\n\r\n", std::nullopt},
      {"a KD redirection is not used", "GET / HTTP/1.1\r\nHost: kd.org\r\n\r\n", std::nullopt},
      {"the header name is case-sensitive", "GET / HTTP/1.1\r\nhost: old.org\r\n\r\n",
       std::nullopt},
      {"a last line without its end", "GET / HTTP/1.1\r\nHost: old.org",
       "GET / HTTP/1.1\r\nHost: new.org"},
      {"a header only as a line's tail does not count", "X-Forward-Host: old.org\r\n\r\n",
       std::nullopt},
      {"nothing to rewrite", "", std::nullopt},
  };
  for (const RewriteCase& c : cases)
    EXPECT_EQ(WC24PatchList::RewriteHostHeader(Bytes(c.request)), c.rewritten) << c.what;
}

// Readers running while a title start rebuilds the list see one whole list or the other.
TEST_F(WC24PatchListTest, ReadersSeeWholeListsWhileTheListIsRebuilt)
{
  const auto one = WC24PatchList::ParseSection(
      IniOf("[WC24Patch]\n$A\na.org:one.org:0\nb.org:one.org:0\n[WC24Patch_Enabled]\n$A\n"));
  const auto two = WC24PatchList::ParseSection(
      IniOf("[WC24Patch]\n$A\na.org:two.org:0\nb.org:two.org:0\n[WC24Patch_Enabled]\n$A\n"));
  WC24PatchList::Publish(one);
  std::atomic<bool> done = false;
  std::thread reader(
      [&]
      {
        while (!done)
        {
          const auto host = WC24PatchList::FindReplacementHost("a.org", false);
          EXPECT_TRUE(host == "one.org" || host == "two.org");
        }
      });
  for (int i = 0; i < 2000; ++i)
    WC24PatchList::Publish(i % 2 ? one : two);
  done = true;
  reader.join();
}

class WC24ReloadTest : public KernelFixture
{
protected:
  void TearDown() override
  {
    WC24PatchList::Publish({});
    Config::SetCurrent(Config::MAIN_ENABLE_WII_LINK, false);
    SConfig::GetInstance().ResetRunningGameMetadata();
    File::SetUserPath(File::D_USER_IDX, m_old_user);
    KernelFixture::TearDown();
  }

  // A title start with a redirection in the user folder's game INI of the title.
  std::optional<std::string> ReloadFor(u64 title_id, bool wii_link)
  {
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    const std::string folder = File::GetUserPath(File::D_GAMESETTINGS_IDX);
    File::CreateFullPath(folder);
    const std::string text = "[WC24Patch]\n$A\nold.org:user.org:0\n[WC24Patch_Enabled]\n$A\n";
    File::WriteStringToFile(folder + "HATE01.ini", text);
    SConfig::GetInstance().SetRunningGameMetadata("HATE01", "HATE01", title_id, 0,
                                                  DiscIO::Region::NTSC_U);
    Config::SetCurrent(Config::MAIN_ENABLE_WII_LINK, wii_link);
    WC24PatchList::Reload();
    return WC24PatchList::FindReplacementHost("old.org", false);
  }

  TempFolder m_folder;
  std::string m_old_user = File::GetUserPath(File::D_USER_IDX);
};

TEST_F(WC24ReloadTest, TheSettingChoosesTheGameIniAndOtherTitlesGetNothing)
{
  EXPECT_EQ(ReloadFor(0x0001000148415445, false), "user.org");
  EXPECT_EQ(ReloadFor(0x0001000148415445, true), std::nullopt) << "the system folder's INI";
  EXPECT_EQ(ReloadFor(0x0001000148415446, false), std::nullopt) << "a title outside the table";
}

// The rewritten request, sent to Python's http.server, arrives with the replacement host.
TEST_F(WC24PatchListTest, AServerReceivesTheReplacementHost)
{
  ASSERT_TRUE(TestPeer::ProgramOnPath("python3"));
  WC24PatchList::Publish(WC24PatchList::ParseSection(
      IniOf("[WC24Patch]\n$A\nold.org:new.example:0\n[WC24Patch_Enabled]\n$A\n")));

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  close(listener);

  // The server handles one request and prints the Host header it got.
  const std::string server = "import http.server,sys\n"
                             "class H(http.server.BaseHTTPRequestHandler):\n"
                             "  def do_GET(self):\n"
                             "    print('HOST=' + self.headers['Host'], flush=True)\n"
                             "    self.send_response(200); self.end_headers()\n"
                             "  def log_message(self, *a): pass\n"
                             "s = http.server.HTTPServer(('127.0.0.1', " +
                             std::to_string(port) +
                             "), H)\n"
                             "print('READY', flush=True)\n"
                             "s.handle_request()\n";
  TestPeer::ScratchDir folder;
  const std::string script =
      folder.Write("server.py", {reinterpret_cast<const u8*>(server.data()), server.size()});
  FILE* peer = popen(("exec python3 " + TestPeer::ShellQuote(script)).c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof(line), peer), nullptr);
  ASSERT_STREQ(line, "READY\n");

  const std::optional<std::string> request =
      WC24PatchList::RewriteHostHeader(Bytes("GET / HTTP/1.0\r\nHost: old.org\r\n\r\n"));
  ASSERT_TRUE(request);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(send(client, request->data(), request->size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request->size()));
  ASSERT_NE(fgets(line, sizeof(line), peer), nullptr);
  EXPECT_STREQ(line, "HOST=new.example\n");
  close(client);
  EXPECT_EQ(pclose(peer), 0);
}
} // namespace
