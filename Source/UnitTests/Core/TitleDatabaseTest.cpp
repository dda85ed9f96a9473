/*
 * Checks title name lookup and the played-time store against real files in a temporary user
 * folder. The shared fixture points the user path there and creates the folders, and the tests
 * write their input files before building the object that reads them. Played time goes through
 * short-lived TimePlayed objects, so a total carries over only if it reached the file.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/TimePlayed.h"
#include "Core/TitleDatabase.h"
#include "TestSupport/TempFolder.h"

namespace
{
using DiscIO::Language;

class TitleFilesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    // Must come before the GetUserPath calls below, since the load and config folders lie under
    // the user folder.
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    File::CreateFullPath(File::GetUserPath(File::D_LOAD_IDX));
    File::CreateFullPath(File::GetUserPath(File::D_CONFIG_IDX));
  }
  void TearDown() override { Config::RemoveLayer(Config::LayerType::CurrentRun); }

  // A failed assertion here leaves only this helper; the calling test goes on but is marked as
  // failed.
  void Write(const std::string& path, const std::string& text)
  {
    ASSERT_TRUE(File::WriteStringToFile(path, text));
  }

  TempFolder m_folder;
};

using TitleDatabaseTest = TitleFilesTest;

TEST_F(TitleDatabaseTest, UserFileFirstThenLanguageFilesThenBuiltIns)
{
  const std::string load = File::GetUserPath(File::D_LOAD_IDX);
  // Spaces, tabs and a carriage return are not part of keys and names; a 3-character key is
  // ignored; the first line for a key wins.
  Write(load + "wiitdb.txt", " DKVN35 =\tVelmora Tidecoat \r\nABC = too short\nno equals sign\n"
                             "DKVN35 = second\nHAXX = My Channel\n");
  Write(load + "titles.txt", "GALE01 = from titles.txt\n");
  const Core::TitleDatabase database;
  EXPECT_EQ(database.GetTitleName("DKVN35", Language::Japanese), "Velmora Tidecoat");
  EXPECT_EQ(database.GetTitleName("ABC", Language::English), "");
  // wiitdb.txt supplied names, so titles.txt is not consulted and its GALE01 line has no effect.
  EXPECT_EQ(database.GetTitleName("GALE01", Language::English), "");
  // The user's name replaces the built-in one for the same key, "The Homebrew Channel".
  EXPECT_EQ(database.GetTitleName("HAXX", Language::German), "My Channel");
  // A known title reads as its name with the ID in brackets, an unknown one as the bare ID.
  EXPECT_EQ(database.GetTitleDescription("DKVN35", Language::English), "Velmora Tidecoat (DKVN35)");
  EXPECT_EQ(database.GetTitleDescription("NOPE01", Language::English), "NOPE01");
  EXPECT_EQ(database.GetTitleName("0000000100000002", Language::French), "Wii Menu");

  // Without the built-in database only the user's names count.
  Config::SetCurrent(Config::MAIN_INTERFACE_USE_BUILTIN_TITLE_DATABASE, false);
  // The database object is the same as before, so the setting takes effect at lookup and not at
  // construction.
  EXPECT_EQ(database.GetTitleName("0000000100000002", Language::French), "");
  EXPECT_EQ(database.GetTitleName("DKVN35", Language::French), "Velmora Tidecoat");
}

TEST_F(TitleDatabaseTest, AnEmptyUserFileFallsBackToTitlesTxt)
{
  const std::string load = File::GetUserPath(File::D_LOAD_IDX);
  // The file exists but yields no names, which must count the same as having no file.
  Write(load + "wiitdb.txt", "");
  Write(load + "titles.txt", "GALE01 = from titles.txt\n");
  const Core::TitleDatabase database;
  EXPECT_EQ(database.GetTitleName("GALE01", Language::English), "from titles.txt");
  EXPECT_EQ(database.GetTitleName("HAXX", Language::English), "The Homebrew Channel");
}

using TimePlayedTest = TitleFilesTest;

TEST_F(TimePlayedTest, AccumulatesAcrossObjectsInHexadecimal)
{
  const std::string path = File::GetUserPath(File::D_CONFIG_IDX) + "TimePlayed.ini";
  // The temporary object is gone at the end of this statement, so the time has to be in the file
  // by then. 30000 is 0x7530, padded to 16 digits.
  TimePlayed().AddTime("DKVN35", 30000);
  std::string text;
  ASSERT_TRUE(File::ReadFileToString(path, text));
  EXPECT_NE(text.find("[TimePlayed]"), std::string::npos);
  EXPECT_NE(text.find("DKVN35 = 0x0000000000007530"), std::string::npos) << text;
  TimePlayed().AddTime("DKVN35", 500);
  EXPECT_EQ(TimePlayed().GetTimePlayed("DKVN35"), 30500u);

  // Values written by hand: decimal is read, damaged text restarts at the added time.
  Write(path, "[TimePlayed]\nGAME01 = 1000\nGAME02 = 12abc\n");
  // 1000 + 1 = 1001, which is written back as 0x3e9.
  TimePlayed().AddTime("GAME01", 1);
  // "12abc" is rejected as a whole and not read as 12, so the total is 0 + 7.
  TimePlayed().AddTime("GAME02", 7);
  const TimePlayed reread;
  EXPECT_EQ(reread.GetTimePlayed("GAME01"), 1001u);
  EXPECT_EQ(reread.GetTimePlayed("GAME02"), 7u);
  ASSERT_TRUE(File::ReadFileToString(path, text));
  EXPECT_NE(text.find("GAME01 = 0x00000000000003e9"), std::string::npos) << text;

  // IDs that are not safe as file names are escaped into keys.
  TimePlayed().AddTime("ID-a/b", 5);
  EXPECT_EQ(TimePlayed().GetTimePlayed("ID-a/b"), 5u);
  ASSERT_TRUE(File::ReadFileToString(path, text));
  EXPECT_EQ(text.find("a/b"), std::string::npos) << text;
}
} // namespace
