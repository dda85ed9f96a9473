/*
 * Takes the Base layer through its whole cycle: settings are read from the INI files and SYSCONF,
 * changed in memory, saved, and read back from disk. Files must be in place before LoadBase runs,
 * and a SysConf object used for setup sits in its own scope because its destructor does the
 * writing. SetBase and the layer's own methods change the same layer, which Save then writes out.
 * The later tests add the hand-over of SYSCONF to the guest, a state that lasts between calls and
 * decides whether a save may touch that file.
 */
#include <string>

#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/SysConf.h"
#include "Core/ConfigLoaders/BaseConfigLoader.h"
#include "Core/ConfigLoaders/IsSettingSaveable.h"
#include "Core/ConfigLoaders/SystemIniFiles.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Config/UserFolderFixture.h"

using namespace Config;

namespace
{
class BaseConfigLoaderTest : public UserFolderFixture
{
protected:
  // Fetches the layer back from the configuration by type, so the pointer refers to the layer that
  // Get, SetBase and Save work on.
  std::shared_ptr<Layer> LoadBase()
  {
    AddLayer(ConfigLoaders::MakeBaseConfigLoader());
    return GetLayer(LayerType::Base);
  }
};
} // namespace

TEST_F(BaseConfigLoaderTest, IniFilesLoadAndSaveBack)
{
  const std::string main_ini = UserFile(File::F_MAINCONFIG_IDX);
  const std::string gfx_ini = UserFile(File::F_GFXCONFIG_IDX);
  const std::string pad_ini = UserFile(File::F_GCPADCONFIG_IDX);
  const std::string wiimote_ini = UserFile(File::F_WIIPADCONFIG_IDX);
  WriteFile(main_ini, "[Core]\nMemoryCardSize = 5\ncpucore = 5\n[GameList]\nListSort = 2\n");
  WriteFile(gfx_ini, "[Settings]\nMSAA = 4\nRemoveMe = 1\n");
  WriteFile(pad_ini, "[GCPad1]\nDevice = SDL/0/Pad\n");
  WriteFile(wiimote_ini, "[Wiimote1]\nSource = 2\nDevice = Keyboard\n");

  const std::shared_ptr<Layer> base = LoadBase();
  // This key is left out on loading, so Get answers -1 although the file says 5. The save below
  // must still leave the 5 in the file.
  EXPECT_FALSE(base->Exists(MAIN_MEMORY_CARD_SIZE.GetLocation()));
  EXPECT_EQ(Get(MAIN_MEMORY_CARD_SIZE), -1);
  EXPECT_EQ(Get(MAIN_CPU_CORE), static_cast<PowerPC::CPUCore>(5));
  EXPECT_EQ(Get(GFX_MSAA), 4u);
  EXPECT_EQ(Get(WIIMOTE_1_SOURCE), 2);
  EXPECT_EQ(base->GetText({System::GCPad, "GCPad1", "Device"}), "SDL/0/Pad");

  // A key added to a file after loading is kept by the next save.
  WriteFile(gfx_ini, "[Settings]\nMSAA = 4\nRemoveMe = 1\nAddedLater = 7\n");
  SetBase(GFX_MSAA, 8u);
  SetBase(WIIMOTE_1_SOURCE, 0);
  // RemoveMe was loaded and then deleted, so the save takes it out of the file. AddedLater never
  // entered the layer, so its absence there must not count as a deletion.
  base->DeleteKey({System::Graphics, "Settings", "RemoveMe"});
  // Device changes in the pad and Wiimote files stay in memory: the old values are expected after
  // the save, while the Wiimote's Source is written.
  base->Set({System::GCPad, "GCPad1", "Device"}, "XInput/0/Pad");
  base->Set({System::Wiimote, "Wiimote1", "Device"}, "Mouse");
  Save();

  EXPECT_EQ(IniValue(main_ini, "Core", "MemoryCardSize"), "5");
  EXPECT_EQ(IniValue(main_ini, "GameList", "ListSort"), "2");
  // A u32 is written as eight hex digits, while the signed Source value appears as a plain 0.
  EXPECT_EQ(IniValue(gfx_ini, "Settings", "MSAA"), "0x00000008");
  EXPECT_EQ(IniValue(gfx_ini, "Settings", "RemoveMe"), "<none>");
  EXPECT_EQ(IniValue(gfx_ini, "Settings", "AddedLater"), "7");
  EXPECT_EQ(IniValue(pad_ini, "GCPad1", "Device"), "SDL/0/Pad");
  EXPECT_EQ(IniValue(wiimote_ini, "Wiimote1", "Source"), "0");
  EXPECT_EQ(IniValue(wiimote_ini, "Wiimote1", "Device"), "Keyboard");
  for (const u32 index : {File::F_GCKEYBOARDCONFIG_IDX, File::F_LOGGERCONFIG_IDX,
                          File::F_DUALSHOCKUDPCLIENTCONFIG_IDX, File::F_FREELOOKCONFIG_IDX,
                          File::F_RETROACHIEVEMENTSCONFIG_IDX})
  {
    EXPECT_TRUE(File::Exists(UserFile(index))) << UserFile(index);
  }
}

// The main settings file holds the Bluetooth link keys and the lobby password.
TEST_F(BaseConfigLoaderTest, MainSettingsFileIsPrivate)
{
  const std::string main_ini = UserFile(File::F_MAINCONFIG_IDX);
  WriteFile(main_ini, "[NetPlay]\nIndexPassword = secret\n");
  // Starts from a file that others can read, so the 0600 found later has to come from the save and
  // not from the umask.
  ASSERT_EQ(chmod(main_ini.c_str(), 0644), 0);
  LoadBase();
  SetBase(MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS, std::string("001122334455=00112233"));
  Save();
  // The struct keyword is needed because stat is also the name of the function called below.
  struct stat status
  {
  };
  ASSERT_EQ(stat(main_ini.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(IniValue(main_ini, "NetPlay", "IndexPassword"), "secret");
}

TEST_F(BaseConfigLoaderTest, SystemsWithoutFileAreNotWritten)
{
  const std::shared_ptr<Layer> base = LoadBase();
  base->Set({System::Session, "Core", "UseFMA"}, "True");
  base->Set({System::GameSettingsOnly, "Controls", "PadProfile1"}, "Mine");
  Save();
  EXPECT_EQ(IniValue(UserFile(File::F_MAINCONFIG_IDX), "Core", "UseFMA"), "<none>");
  EXPECT_EQ(IniValue(UserFile(File::F_MAINCONFIG_IDX), "Controls", "PadProfile1"), "<none>");
}

TEST_F(BaseConfigLoaderTest, SaveableLocations)
{
  // Section and key match regardless of case. The system counts as well as the name: Wiimote1 is
  // accepted for no other system here, and Wiimote5 is refused, while Graphics and Achievements
  // settings need no such section.
  EXPECT_TRUE(IsSettingSaveable({System::Wiimote, "wiimote3", "SOURCE"}));
  EXPECT_TRUE(IsSettingSaveable({System::Wiimote, "BalanceBoard", "Source"}));
  EXPECT_FALSE(IsSettingSaveable({System::Wiimote, "Wiimote5", "Source"}));
  EXPECT_FALSE(IsSettingSaveable({System::GCPad, "Wiimote1", "Source"}));
  EXPECT_FALSE(IsSettingSaveable({System::GCKeyboard, "GCKey1", "Device"}));
  EXPECT_TRUE(IsSettingSaveable({System::Graphics, "Settings", "MSAA"}));
  EXPECT_TRUE(IsSettingSaveable({System::Achievements, "Achievements", "Enabled"}));
}

TEST_F(BaseConfigLoaderTest, SysconfEntriesOfWrongSizeReadDefaults)
{
  {
    SysConf sysconf;
    // The bytes are set directly, so entry and setting can disagree in size. Read as a number, {0,
    // 2} would give 2, but a Long needs four bytes and the default 3 is used.
    sysconf.AddEntry(SysConf::Entry(SysConf::Entry::Long, "BT.SENS")).bytes = {0, 2};
    sysconf.AddEntry(SysConf::Entry(SysConf::Entry::Byte, "IPL.LNG")).bytes = {4, 4};
    sysconf.AddEntry(SysConf::Entry(SysConf::Entry::BigArray, "IPL.SADR")).bytes = {0x31, 0x01};
    sysconf.SetData<u8>("IPL.AR", SysConf::Entry::Byte, 0);
    sysconf.SetData<u8>("IPL.PGS", SysConf::Entry::Byte, 5);
    sysconf.SetData<u8>("BT.SPKV", SysConf::Entry::Byte, 40);
  }
  LoadBase();
  EXPECT_EQ(Get(SYSCONF_BT_SENS), 3u);
  EXPECT_EQ(Get(SYSCONF_IPL_LNG), SYSCONF_IPL_LNG.GetDefaultValue());
  // This array is read low byte first and laid over the default. 0x31 and 0x01 replace the lower
  // half with 0x0131, and the upper half stays.
  EXPECT_EQ(Get(SYSCONF_IPL_SADR), (SYSCONF_IPL_SADR.GetDefaultValue() & 0xffff0000) | 0x0131);
  EXPECT_FALSE(Get(SYSCONF_IPL_AR));
  EXPECT_TRUE(Get(SYSCONF_IPL_PGS)) << "a byte other than 0 or 1 reads as the default";
  EXPECT_EQ(Get(SYSCONF_BT_SPKV), 40u);
}

TEST_F(BaseConfigLoaderTest, SavingWritesEverySysconfSetting)
{
  {
    SysConf sysconf;
    sysconf.AddEntry(SysConf::Entry(SysConf::Entry::BigArray, "IPL.SADR")).bytes = {1, 2};
  }
  LoadBase();
  SetBase(SYSCONF_IPL_SADR, 0x0000006Cu);
  SetBase(SYSCONF_BT_SENS, 0x01020304u);
  SetBase(SYSCONF_IPL_E60, false);
  Save();

  const SysConf sysconf;
  const std::vector<u8> sadr = sysconf.GetEntry("IPL.SADR")->bytes;
  ASSERT_EQ(sadr.size(), 0x1008u);
  // The two-byte array has grown to its full 0x1008 bytes, with the address stored low byte first:
  // 0x6C, then zeros. BT.SENS below is stored the other way round, high byte first.
  EXPECT_EQ(std::vector<u8>(sadr.begin(), sadr.begin() + 5), (std::vector<u8>{0x6C, 0, 0, 0, 0}));
  EXPECT_EQ(sysconf.GetEntry("BT.SENS")->bytes, (std::vector<u8>{1, 2, 3, 4}));
  EXPECT_EQ(sysconf.GetEntry("IPL.E60")->bytes, std::vector<u8>{0});
  EXPECT_EQ(sysconf.GetEntry("BT.SPKV")->bytes, std::vector<u8>{88});
  // The fallback 1 differs from the expected 0, so an entry of the wrong size cannot pass as a
  // correct one.
  EXPECT_EQ(sysconf.GetEntry("IPL.CB")->GetData<u32>(1), 0u);
  EXPECT_EQ(sysconf.GetEntries().size(), 12u);
}

TEST_F(BaseConfigLoaderTest, BluetoothDeviceBackupIsRestored)
{
  const std::string backup = UserFile(File::D_CONFIG_IDX) + "btdinf.bak";
  {
    SysConf sysconf;
    sysconf.AddEntry(SysConf::Entry(SysConf::Entry::BigArray, "BT.DINF")).bytes.assign(4, 0);
  }
  // The backup has six bytes and the entry four. The entry keeps its size, so only ABCD is taken,
  // and the backup is gone afterwards.
  WriteFile(backup, "ABCDEF");
  LoadBase();
  ConfigLoaders::SaveToSYSCONF(LayerType::Base, false);
  EXPECT_EQ(SysConf().GetEntry("BT.DINF")->bytes, (std::vector<u8>{'A', 'B', 'C', 'D'}));
  EXPECT_FALSE(File::Exists(backup));
}

TEST_F(BaseConfigLoaderTest, GuestControlOfSysconf)
{
  AlertRecorder alerts;
  LoadBase();
  SetBase(SYSCONF_IPL_LNG, 1u);
  Save();
  std::vector<u8> before_bytes;
  {
    const SysConf sysconf;
    ASSERT_NE(sysconf.GetEntry("IPL.LNG"), nullptr);
    before_bytes = sysconf.GetEntry("IPL.LNG")->bytes;
  }

  // From here on a save still writes the INI files but leaves SYSCONF alone, so the 6 set below
  // does not reach it.
  ConfigLoaders::TransferSYSCONFControlToGuest();
  SetBase(SYSCONF_IPL_LNG, 6u);
  SetBase(MAIN_CPU_THREAD, true);
  Save();
  EXPECT_EQ(SysConf().GetEntry("IPL.LNG")->bytes, before_bytes);
  EXPECT_EQ(IniValue(UserFile(File::F_MAINCONFIG_IDX), "Core", "CPUThread"), "True");

  ConfigLoaders::TransferSYSCONFControlToGuest();
  EXPECT_TRUE(alerts.Saw("!s_sysconf_controlled_by_guest"));

  // The guest changes the language; it becomes the user's value once the session ends.
  {
    SysConf sysconf;
    sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 4);
  }
  const u64 version = GetConfigVersion();
  // Taking control back reads the guest's 4 into the Base layer, where it replaces the 6 set in
  // the meantime. The higher version tells readers of cached settings to refresh.
  ConfigLoaders::TransferSYSCONFControlFromGuest(true);
  EXPECT_EQ(Get(SYSCONF_IPL_LNG), 4u);
  EXPECT_GT(GetConfigVersion(), version);
  EXPECT_EQ(GetLayer(LayerType::Base)->GetText(SYSCONF_IPL_LNG.GetLocation()), "0x00000004");

  // The alert recorded earlier contains the text looked for next, so it has to be removed first.
  alerts.clear();
  ConfigLoaders::TransferSYSCONFControlFromGuest(false);
  EXPECT_TRUE(alerts.Saw("s_sysconf_controlled_by_guest"));
}

TEST_F(BaseConfigLoaderTest, GameValueKeepsTheBaseLanguage)
{
  LoadBase();
  SetBase(SYSCONF_IPL_LNG, 1u);
  auto game = std::make_shared<Layer>(LayerType::LocalGame);
  game->Set(SYSCONF_IPL_LNG.GetLocation(), "2");
  InsertLayer(game);

  ConfigLoaders::TransferSYSCONFControlToGuest();
  {
    SysConf sysconf;
    sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 4);
  }
  // The session ran with the game's 2, not the user's 1, so the guest's 4 is not taken over. The
  // Base layer keeps 1, and SYSCONF is put back to 1 as well.
  ConfigLoaders::TransferSYSCONFControlFromGuest(true);
  EXPECT_EQ(Get(LayerType::Base, SYSCONF_IPL_LNG), 1u);
  EXPECT_EQ(SysConf().GetEntry("IPL.LNG")->bytes, std::vector<u8>{1});
}

namespace
{
TEST_F(BaseConfigLoaderTest, NineSystemsHaveTheirIniFile)
{
  // System value, user-path index and the file's name, as the settings folder lays them out.
  struct Row
  {
    u32 system;
    u32 path_index;
    const char* file;
  };
  // Plain numbers stand in place of the enumerators, so renumbering either enum makes this test
  // fail. A null name skips the check of the file name.
  const std::vector<Row> rows{
      {0, 51, nullptr},         {2, 52, "GCPadNew.ini"}, {3, 53, "WiimoteNew.ini"},
      {4, 54, "GCKeyNew.ini"},  {5, 55, "GFX.ini"},      {6, 56, "Logger.ini"},
      {7, 67, "DSUClient.ini"}, {8, 68, "FreeLook.ini"}, {11, 70, "RetroAchievements.ini"}};
  EXPECT_EQ(SystemIniFiles.size(), rows.size());
  for (const Row& row : rows)
  {
    const auto found = SystemIniFiles.find(static_cast<System>(row.system));
    ASSERT_NE(found, SystemIniFiles.end()) << row.system;
    EXPECT_EQ(found->second, row.path_index) << row.system;
    if (row.file)
    {
      EXPECT_TRUE(File::GetUserPath(row.path_index).ends_with(row.file)) << row.file;
    }
  }
  for (const u32 system : {1u, 9u, 10u})
    EXPECT_EQ(SystemIniFiles.count(static_cast<System>(system)), 0u) << system;
}
} // namespace
