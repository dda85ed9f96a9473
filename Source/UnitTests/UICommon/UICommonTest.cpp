/*
 * Checks start-up and shutdown of the UICommon layer, the choice of the user folder and the text
 * of file sizes. The fixture points the user folder at a temporary one, then a test may write
 * settings files, calls Init, looks at settings, paths and alerts, and calls Shutdown. User paths,
 * settings and environment variables belong to the whole process, so the order counts: files must
 * be in place before Init reads them. The folder tests pass their environment in as plain data and
 * need no Init.
 */
#include <cstdlib>
#include <locale>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Host/Environment.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/SysConf.h"
#include "Core/ConfigManager.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/TempFolder.h"
#include "UICommon/UICommon.h"

namespace
{
using KeyMap = std::map<std::string, std::string>;

// Every "section/key" of an INI file with its value.
KeyMap ReadKeys(const std::string& path)
{
  Common::IniFile ini;
  ini.Load(path);
  // Keys are flattened, for example "Settings/DumpTextures", so a whole file can be compared with
  // one map.
  KeyMap keys;
  for (const Common::IniFile::Section& section : ini.GetSections())
  {
    for (const auto& [key, value] : section.GetValues())
      keys[section.GetName() + "/" + key] = value;
  }
  return keys;
}

// gtest builds a new fixture for each test, so no test sees the settings files of another.
class UICommonTest : public testing::Test
{
protected:
  void SetUp() override
  {
    UICommon::SetUserDirectory(m_folder / "user", {});
    // Must follow SetUserDirectory, which sets the Wii root copied here. With both roots alike,
    // the session's SYSCONF is found under user/Wii, where the first test reads it.
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, File::GetUserPath(File::D_WIIROOT_IDX));
  }
  // Gives the path whether or not the file exists. Inside the tests Config("GFX.ini") calls this
  // method, while Config::Get still finds the namespace, because lookup before :: ignores
  // functions.
  std::string Config(const std::string& name) const { return m_folder / ("user/Config/" + name); }

  TempFolder m_folder;
};
} // namespace

TEST_F(UICommonTest, FreshUserFolderAfterStartAndShutdown)
{
  UICommon::Init(Core::System::GetInstance());
  EXPECT_EQ(SConfig::GetInstance().GetGameID(), "00000000");
  EXPECT_EQ(Config::Get(Config::WIIMOTE_1_SOURCE), 1);
  EXPECT_EQ(Config::Get(Config::WIIMOTE_2_SOURCE), 0);
  UICommon::Shutdown();

  // An empty map means a file that exists but holds no keys. GFX.ini has one because start-up
  // writes texture dumping as off.
  const std::map<std::string, KeyMap> expected{
      {"Orvex.ini", {}},    {"GFX.ini", {{"Settings/DumpTextures", "False"}}},
      {"GCPadNew.ini", {}}, {"WiimoteNew.ini", {}},
      {"GCKeyNew.ini", {}}, {"DSUClient.ini", {}},
      {"FreeLook.ini", {}}, {"RetroAchievements.ini", {}},
  };
  for (const auto& [file, keys] : expected)
  {
    // ReadKeys does not report whether the file was there, so existence is checked on its own.
    EXPECT_TRUE(File::Exists(Config(file))) << file;
    EXPECT_EQ(ReadKeys(Config(file)), keys) << file;
  }
  EXPECT_TRUE(File::Exists(Config("Logger.ini")));

  SysConf sysconf(m_folder / "user/Wii/shared2/sys/SYSCONF");
  std::set<std::string> names;
  for (const SysConf::Entry& entry : sysconf.GetEntries())
    names.insert(entry.name);
  const std::set<std::string> expected_names{"IPL.SSV", "IPL.LNG", "IPL.SADR", "IPL.AR",
                                             "IPL.PGS", "IPL.E60", "IPL.SND",  "BT.BAR",
                                             "BT.SENS", "BT.SPKV", "BT.MOT",   "IPL.CB"};
  // Has to be fatal: the lines below dereference entries by name.
  ASSERT_EQ(names, expected_names);
  EXPECT_EQ(sysconf.GetEntry("BT.SPKV")->bytes, std::vector<u8>{88});
  EXPECT_EQ(sysconf.GetEntry("BT.SENS")->GetData<u32>(0), 3u);
  // Shutdown must leave no base layer behind, or a later Init in this process would meet old
  // settings.
  EXPECT_EQ(Config::GetLayer(Config::LayerType::Base), nullptr);
}

TEST_F(UICommonTest, TextureDumpingIsSwitchedOffAtStart)
{
  ASSERT_TRUE(File::CreateFullPath(Config("GFX.ini")));
  ASSERT_TRUE(File::WriteStringToFile(Config("GFX.ini"), "[Settings]\nDumpTextures = True\n"));
  UICommon::Init(Core::System::GetInstance());
  // Read before Shutdown, so the file itself was already rewritten during Init.
  EXPECT_EQ(ReadKeys(Config("GFX.ini"))["Settings/DumpTextures"], "False");
  UICommon::Shutdown();
}

TEST_F(UICommonTest, SettingsChangesApplyPathsAndAlerts)
{
  ASSERT_TRUE(File::CreateFullPath(Config("Orvex.ini")));
  ASSERT_TRUE(File::WriteStringToFile(
      Config("Orvex.ini"),
      "[Interface]\nUsePanicHandlers = False\n[General]\nWFSPath = " + (m_folder / "wfs") + "\n"));
  UICommon::Init(Core::System::GetInstance());
  // The setting has no trailing slash, but the user path gets one.
  EXPECT_EQ(File::GetUserPath(File::D_WFSROOT_IDX), m_folder / "wfs/");
  EXPECT_TRUE(File::IsDirectory(File::GetUserPath(File::D_HIRESTEXTURES_IDX)));
  {
    AlertRecorder alerts;
    PanicAlertFmt("hidden");
    EXPECT_TRUE(alerts.texts().empty());
  }

  const std::string dump = m_folder / "dumps/";
  // Set after Init, so this checks that a change takes effect at once: the dump path moves, its
  // subfolders follow, and they are created.
  Config::SetBase(Config::MAIN_GENERAL_DUMP_PATH, dump);
  EXPECT_EQ(File::GetUserPath(File::D_DUMP_IDX), dump);
  EXPECT_TRUE(File::GetUserPath(File::D_DUMPFRAMES_IDX).starts_with(dump));
  EXPECT_TRUE(File::IsDirectory(File::GetUserPath(File::D_DUMPFRAMES_IDX)));
  EXPECT_TRUE(File::IsDirectory(File::GetUserPath(File::D_DUMPTEXTURES_IDX)));

  Config::SetBase(Config::MAIN_INTERFACE_USE_PANIC_HANDLERS, true);
  {
    // A new recorder, so the alert raised while handlers were off cannot be mistaken for this one.
    AlertRecorder alerts;
    PanicAlertFmt("shown");
    EXPECT_TRUE(alerts.Saw("shown"));
  }
  UICommon::Shutdown();
}

TEST(UICommonUserFolderTest, ChoosesTheFolder)
{
  TempFolder folder;
  UICommon::SetUserDirectory(folder / "a/b/c", {});
  EXPECT_TRUE(File::IsDirectory(folder / "a/b/c"));
  EXPECT_EQ(File::GetUserPath(File::D_USER_IDX), folder / "a/b/c/");

  UICommon::UserFolderEnvironment folders;
  // An empty directory argument leaves the choice to these variables. Both are set, which shows
  // that the data home wins over the home folder.
  folders.xdg_data_home = folder / "data";
  folders.home = "/elsewhere";
  UICommon::SetUserDirectory("", folders);
  EXPECT_EQ(File::GetUserPath(File::D_USER_IDX), folder / "data/Orvex Emulator/");
  EXPECT_FALSE(File::Exists(folder / "data")) << "the chosen folder is not created here";

  // A relative data home does not count here.
  folders.xdg_data_home = "relative";
  folders.home = folder.Path().string();
  UICommon::SetUserDirectory("", folders);
  EXPECT_EQ(File::GetUserPath(File::D_USER_IDX), folder / ".local/share/Orvex Emulator/");

  // With a relative data home and no home, nothing usable remains and the folder beside the
  // executable is taken.
  folders.home.reset();
  UICommon::SetUserDirectory("", folders);
  EXPECT_EQ(File::GetUserPath(File::D_USER_IDX), File::GetExeDirectory() + "/User/");
}

TEST(UICommonUserFolderTest, ReadsTheFolderVariablesAndTheDataHome)
{
  // A variable that is set but empty stays distinct from one that is absent: XDG_DATA_HOME gives
  // "", HOME gives no value. Other names are ignored.
  const UICommon::UserFolderEnvironment folders = UICommon::ReadUserFolderEnvironment(
      {{"LOCALAPPDATA", "C:/Local"}, {"XDG_DATA_HOME", ""}, {"UNRELATED", "x"}});
  EXPECT_EQ(folders.local_app_data, "C:/Local");
  EXPECT_EQ(folders.xdg_data_home, "");
  EXPECT_FALSE(folders.home.has_value());

  struct Case
  {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    bool absolute_only;
    std::optional<std::filesystem::path> expected;
  };
  // With absolute_only a relative or empty data home falls back to the home folder, which must
  // then be absolute too: "rel" with "also-rel" gives nothing.
  const Case cases[] = {
      {"/x", "/h", false, "/x"},
      {std::nullopt, "/h", false, "/h/.local/share"},
      // Set counts, even empty, unless only absolute paths do.
      {"", "/h", false, ""},
      {"", "/h", true, "/h/.local/share"},
      {"rel", "also-rel", true, std::nullopt},
      {std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    EXPECT_EQ(UICommon::GetDataHome({std::nullopt, c.xdg, c.home}, c.absolute_only), c.expected);
  }
}

TEST(UICommonFormatSizeTest, Units)
{
  // LC_ALL overrides the other locale variables, so the decimal point does not depend on the
  // machine.
  setenv("LC_ALL", "C", 1);
  // The second number is the count of decimals, which applies to plain bytes too. 1023 stays in
  // bytes, 1536 / 1024 gives 1.5 KiB, and the largest u64 is just under 16 EiB and rounds up to
  // 16.0.
  const std::pair<u64, int> inputs[] = {{0, 2},    {1, 0},        {1023, 1},   {1024, 1},
                                        {1536, 1}, {5u << 20, 0}, {~u64{0}, 1}};
  const char* const expected[] = {"0.00 B",  "1 B",   "1023.0 B", "1.0 KiB",
                                  "1.5 KiB", "5 MiB", "16.0 EiB"};
  for (size_t i = 0; i < std::size(inputs); ++i)
    EXPECT_EQ(UICommon::FormatSize(inputs[i].first, inputs[i].second), expected[i]);
}

TEST(UICommonFormatSizeTest, UsesTheLocaleSeparator)
{
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  try
  {
    // Throws when the locale named by the environment is not installed; the test is then skipped,
    // not failed.
    std::locale("");
  }
  catch (const std::runtime_error&)
  {
    GTEST_SKIP() << "no German locale installed";
  }
  EXPECT_EQ(UICommon::FormatSize(1536, 1), "1,5 KiB");
}
