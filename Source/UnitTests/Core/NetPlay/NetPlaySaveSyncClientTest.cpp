// A joiner's handling of the host's save items, against the Python host of save_sync_host.py,
// which makes its items from the wire format alone: where each lands, what is refused, and that
// the joiner stays in the session after a refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace std::chrono_literals;

constexpr const char* kCompatibility = "velmora-test-compat";
// Reports are compared in the form SaveReports leaves them: the log line "got f101" loses its
// first four characters and becomes "f101".
constexpr const char* kSuccess = "f101";
constexpr const char* kFailure = "f102";

std::string ReadBytes(const std::string& path)
{
  std::string bytes;
  File::ReadFileToString(path, bytes);
  return bytes;
}

std::string Repeat(const std::string& part, size_t times)
{
  std::string text;
  for (size_t i = 0; i < times; ++i)
    text += part;
  return text;
}

// One test drives every scenario through RunScenario, which returns the client's reports and
// leaves the user interface's calls in m_chat for the caller to check.
class NetPlaySaveSyncClientTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    NetPlay::SetCompatibilityText(kCompatibility);
  }

  // Joins the scenario's host and returns the save reports the client sent, once a chat line
  // sent after them has had its answer (the client still listens, and sent nothing more).
  std::vector<std::string> RunScenario(const std::string& scenario, size_t reports)
  {
    // Both names carry the scenario because m_dir is shared by all rows of the test; with one
    // common name, a later row could read the port or the reports of an earlier host.
    const std::string port_file = m_dir.File(scenario + ".port");
    const std::string log = m_dir.File(scenario + ".log");
    // Declared before the client, so the host process object outlives it.
    TestPeer::BackgroundProgram host(
        {"/usr/bin/python3",
         std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/NetPlay/save_sync_host.py", port_file, log,
         scenario});
    EXPECT_TRUE(host.Started());
    // Zero stands for "not known yet": while the port file is absent or empty, the extraction
    // fails and port stays 0, so the file is opened afresh on each try. A timeout shows up in the
    // check after the wait.
    u16 port = 0;
    WaitFor(
        [&]
        {
          std::ifstream(port_file) >> port;
          return port != 0;
        },
        10s);
    EXPECT_NE(port, 0);
    // The client gets a pointer to this object, so it is declared outside the client's block and
    // is still there to be read once the client is gone.
    RecordingNetPlayUI ui;
    std::vector<std::string> sent;
    {
      NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1", port, &ui, "joiner",
                                    NetPlay::TraversalSettings{});
      EXPECT_TRUE(client.IsConnected());
      // With no reports expected, as for "unknown-id", this holds at once, and the chat exchange
      // below is what shows that the client got past the item.
      EXPECT_TRUE(WaitFor([&] { return SaveReports(log).size() >= reports; }, 20s));
      client.SendChatMessage("echo");
      EXPECT_TRUE(WaitFor([&] { return ui.Saw("OnPadBufferChanged(99)"); }, 10s))
          << "the client left the session";
      // The log is read again after the answer, so a report beyond the expected number ends up in
      // the result and fails the caller's comparison.
      sent = SaveReports(log);
    }
    m_chat = ui.Calls();
    return sent;
  }

  // Keeps the log's order and skips lines of other kinds. It can be called while the host is still
  // running, since each call reads the file from the start.
  static std::vector<std::string> SaveReports(const std::string& log)
  {
    std::vector<std::string> reports;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
    {
      if (line.starts_with("got f1"))
        reports.push_back(line.substr(4));
    }
    return reports;
  }

  TestPeer::ScratchDir m_dir;
  // Every recorded call of the last scenario's user interface, not only chat lines; each run
  // replaces it.
  std::vector<std::string> m_chat;
};
} // namespace

TEST_F(NetPlaySaveSyncClientTest, ItemsLandInTheNetplayCopiesOrAreRefused)
{
  // A row's reports are exact in number and order. A null alert means that no alert at all may
  // appear, while a text has to be among those seen. Both functions get the row's user folder with
  // its trailing slash.
  struct Case
  {
    const char* scenario;
    std::function<void(const std::string& user)> set_up;
    std::vector<std::string> reports;
    const char* alert;
    std::function<void(const std::string& user)> check;
  };
  const std::vector<Case> cases = {
      {"raw-sizes",
       [](const std::string& user) { WriteFile(user + "GC/NetPlayTempA.USA.raw", "old"); },
       {kSuccess},
       nullptr,
       [](const std::string& user)
       {
         // The eight-byte texts make files of 8,000 and 160,000 bytes, compared in full; the "old"
         // content of the first must be gone.
         EXPECT_EQ(ReadBytes(user + "GC/NetPlayTempA.USA.raw"), Repeat("card one", 1000));
         EXPECT_EQ(ReadBytes(user + "GC/NetPlayTempA.USA.59.raw"), Repeat("card two", 20000));
       }},
      {"raw-kor",
       [](const std::string& user)
       {
         // Both files exist beforehand, so a refused item that still wrote to either one would
         // change its "kept" content.
         WriteFile(user + "GC/NetPlayTempA.USA.raw", "kept");
         WriteFile(user + "GC/NetPlayTempA.KOR.raw", "kept");
       },
       {kFailure},
       nullptr,
       [](const std::string& user)
       {
         EXPECT_EQ(ReadBytes(user + "GC/NetPlayTempA.USA.raw"), "kept");
         EXPECT_EQ(ReadBytes(user + "GC/NetPlayTempA.KOR.raw"), "kept");
       }},
      {"gci-names",
       [](const std::string&) {},
       {kFailure, kFailure},
       "Failed to write GCI save file.",
       [](const std::string& user)
       {
         // The first path lies directly in NetPlayTemp, beside the card folders; the second lies
         // inside Card B.
         EXPECT_FALSE(File::Exists(user + "GC/NetPlayTemp/x"));
         EXPECT_FALSE(File::Exists(user + "GC/NetPlayTemp/Card B/a"));
       }},
      // 200 files claimed, none sent: refused before the folder is touched.
      {"gci-count",
       [](const std::string& user) { WriteFile(user + "GC/NetPlayTemp/Card A/old.gci", "kept"); },
       {kFailure},
       "Failed to write GCI save file.",
       [](const std::string& user)
       { EXPECT_EQ(ReadBytes(user + "GC/NetPlayTemp/Card A/old.gci"), "kept"); }},
      {"gba",
       [](const std::string&) {},
       {kSuccess},
       nullptr,
       [](const std::string& user)
       { EXPECT_EQ(ReadBytes(user + "GBA/NetPlayTempGBA_0.sav"), "gba save"); }},
      {"unknown-id",
       [](const std::string&) {},
       {},
       "Unknown SYNC_SAVE_DATA message received with id: 1",
       [](const std::string&) {}},
      {"wii-saves",
       [](const std::string& user) { WriteFile(user + "WiiNetPlayTemp/stale", "old"); },
       {kSuccess},
       nullptr,
       [](const std::string& user)
       {
         const std::string nand = user + "WiiNetPlayTemp/";
         // The incoming saves replace the folder's content and are not merged into it, so a file
         // from before must not survive.
         EXPECT_FALSE(File::Exists(nand + "stale"));
         EXPECT_EQ(ReadBytes(nand + "shared2/menu/FaceLib/RFL_DB.dat"), "mii database");
         EXPECT_EQ(ReadBytes(nand + "title/00010000/534d4e45/data/banner.bin"), "banner");
         EXPECT_EQ(ReadBytes(nand + "title/00010000/534d4e45/data/sub/save.bin"), "wii save data");
         // A title without a save still gets its data folder.
         EXPECT_TRUE(File::IsDirectory(nand + "title/00010000/53505254/data"));
       }},
      // 4 billion titles, or file entries, claimed by a short item: refused at once.
      {"wii-titles",
       [](const std::string&) {},
       {kFailure},
       "Failed to write Wii save.",
       [](const std::string&) {}},
      {"wii-entries",
       [](const std::string&) {},
       {kFailure},
       "Failed to write Wii save.",
       [](const std::string&) {}},
      {"wii-dotdot",
       [](const std::string&) {},
       {kFailure},
       "Failed to write Wii save.",
       [this](const std::string&)
       {
         // Searches from the parent of the row's user folder, so a file that climbed out of
         // WiiNetPlayTemp or out of the user folder itself is found too.
         for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.Path()))
           EXPECT_NE(entry.path().filename(), "escape") << entry.path();
       }},
      {"wii-backslash",
       [](const std::string&) {},
       {kFailure},
       "Failed to write Wii save.",
       [](const std::string& user) {
         // The literal holds a single backslash, which POSIX file systems treat as an ordinary
         // character: this looks for one file in data, not for a file in a folder named sub.
         EXPECT_FALSE(
             File::Exists(user + "WiiNetPlayTemp/title/00010000/534d4e45/data/sub\\escape"));
       }},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.scenario);
    // Each row has a user folder of its own, so files left by one scenario can neither satisfy nor
    // spoil the checks of another. The path is set before set_up and before the client is created.
    const std::string user = m_folder.Path().string() + "/" + row.scenario + "/";
    File::SetUserPath(File::D_USER_IDX, user);
    row.set_up(user);
    AlertRecorder alerts;
    EXPECT_EQ(RunScenario(row.scenario, row.reports.size()), row.reports);
    // A refusal does not imply an alert: "raw-kor" expects a failure report and no alert, and
    // "unknown-id" an alert and no report.
    if (row.alert != nullptr)
      EXPECT_TRUE(alerts.Saw(row.alert));
    else
      EXPECT_EQ(alerts.texts(), std::vector<std::string>{});
    row.check(user);
    // The chat line must appear exactly when a failure was reported. For "unknown-id" the list is
    // empty, so failed is false and the line must be absent despite the alert.
    const bool failed =
        std::find(row.reports.begin(), row.reports.end(), kFailure) != row.reports.end();
    EXPECT_EQ(std::find(m_chat.begin(), m_chat.end(), "AppendChat(Error processing save data.)") !=
                  m_chat.end(),
              failed);
  }
}
