/*
 * Checks the table of user paths that File::SetUserPath fills and File::GetUserPath reads. Setting
 * the root derives other folders and files from it, and setting a single folder rebuilds the
 * entries that depend on it. The table outlives each call and is shared by the tests of this
 * program, so a test sets the root it needs before it looks at derived entries. Two helpers copy
 * the table and compare copies, which also shows entries that changed when they should not have.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/TempFolder.h"

namespace
{
// Copies each string, so a snapshot keeps the old values while later SetUserPath calls change the
// table.
std::array<std::string, File::NUM_PATH_INDICES> Snapshot()
{
  std::array<std::string, File::NUM_PATH_INDICES> paths;
  for (u32 i = 0; i < File::NUM_PATH_INDICES; ++i)
    paths[i] = File::GetUserPath(i);
  return paths;
}

// The indices whose value differs between two snapshots.
std::vector<u32> Changed(const std::array<std::string, File::NUM_PATH_INDICES>& before,
                         const std::array<std::string, File::NUM_PATH_INDICES>& after)
{
  std::vector<u32> changed;
  // Walking upwards gives the result in ascending order; a list compared with it must be sorted
  // the same way.
  for (u32 i = 0; i < File::NUM_PATH_INDICES; ++i)
  {
    if (before[i] != after[i])
      changed.push_back(i);
  }
  return changed;
}
} // namespace

TEST(UserPathsTest, RootFillsTheWholeTable)
{
  // Set before the user root, so the check further down shows that a new root leaves this entry
  // alone.
  File::SetUserPath(File::D_SESSION_WIIROOT_IDX, "/session");
  File::SetUserPath(File::D_USER_IDX, "\\home\\user\\Orvex\\");
  const std::string root = "/home/user/Orvex/";
  EXPECT_EQ(File::GetUserPath(File::D_USER_IDX), root);

  const struct
  {
    // Plain numbers instead of the enumerators pin the position of each entry: reordering the
    // enumeration fails here. Entry 20, for example, must read "/home/user/Orvex/Dump/Frames/".
    u32 index;
    const char* relative;
  } expected[] = {
      {1, "GC/"},
      {2, "Wii/"},
      {3, "Triforce/"},
      {5, "Config/"},
      {6, "GameSettings/"},
      {8, "Maps/"},
      {9, "Cache/"},
      {10, "Cache/GameCovers/"},
      {11, "Cache/Redump/"},
      {12, "Cache/Shaders/"},
      {13, "Cache/RetroAchievements/"},
      {14, "Shaders/"},
      {15, "StateSaves/"},
      {16, "ScreenShots/"},
      {17, "Load/Textures/"},
      {18, "Load/Riivolution/"},
      {19, "Dump/"},
      {20, "Dump/Frames/"},
      {21, "Dump/Objects/"},
      {22, "Dump/Audio/"},
      {23, "Dump/Textures/"},
      {24, "Dump/DSP/"},
      {25, "Dump/SSL/"},
      {26, "Dump/Debug/"},
      {27, "Dump/Debug/BranchWatch/"},
      {28, "Dump/Debug/JitBlocks/"},
      {29, "Load/"},
      {30, "Logs/"},
      {31, "Themes/"},
      {32, "Styles/"},
      {33, "Pipes/"},
      {34, "MemoryWatcher/"},
      {35, "WFS/"},
      {36, "Backup/"},
      {37, "ResourcePacks/"},
      {38, "Load/DynamicInputTextures/"},
      {39, "Load/GraphicMods/"},
      {40, "Load/Firmware/"},
      {41, "GBA/"},
      {42, "GBA/Saves/"},
      {43, "Load/WiiSDSync/"},
      {44, "Wii/shared2/sys/"},
      {49, "SavedAssembly/"},
      {50, "Load/WiiBanners/"},
      {51, "Config/Orvex.ini"},
      {52, "Config/GCPadNew.ini"},
      {53, "Config/WiimoteNew.ini"},
      {54, "Config/GCKeyNew.ini"},
      {55, "Config/GFX.ini"},
      {56, "Config/Logger.ini"},
      {57, "Logs/orvex.log"},
      {58, "Dump/mem1.raw"},
      {59, "Dump/mem2.raw"},
      {60, "Dump/aram.raw"},
      {61, "Dump/fakevmem.raw"},
      {62, "GC/SRAM.raw"},
      {63, "MemoryWatcher/Locations.txt"},
      {64, "MemoryWatcher/MemoryWatcher"},
      {65, "Load/WiiSD.raw"},
      {66, "Wii/shared2/sys/SYSCONF"},
      {67, "Config/DSUClient.ini"},
      {68, "Config/FreeLook.ini"},
      {69, "GBA/gba_bios.bin"},
      {70, "Config/RetroAchievements.ini"},
  };
  for (const auto& e : expected)
    EXPECT_EQ(File::GetUserPath(e.index), root + e.relative) << "entry " << e.index;
  EXPECT_EQ(File::GetUserPath(File::D_SESSION_WIIROOT_IDX), "/session/") << "never derived";
  // These entries get no default from the root and stay empty until something sets them, so no
  // test that runs earlier in the same process may do so.
  for (const u32 never_set : {7u, 45u, 46u, 47u, 48u})
    EXPECT_EQ(File::GetUserPath(never_set), "") << "entry " << never_set;
}

TEST(UserPathsTest, SettingAnEntryRebuildsOnlyItsDependants)
{
  File::SetUserPath(File::D_USER_IDX, "/root/user");

  const struct
  {
    u32 index;
    const char* path;
    // Lists the dependants alone; the loop adds the index that is set.
    std::vector<u32> rebuilt;
  } cases[] = {
      {File::D_GCUSER_IDX, "/gc", {62}},
      {File::D_WIIROOT_IDX, "/wii", {}},
      {File::D_CONFIG_IDX, "/config", {51, 52, 53, 54, 55, 56, 67, 68, 70}},
      {File::D_CACHE_IDX, "/cache", {10, 11, 12, 13}},
      {File::D_DUMP_IDX, "/dump", {20, 21, 22, 23, 24, 25, 26, 27, 28, 58, 59, 60, 61}},
      {File::D_LOAD_IDX, "/load", {17, 18, 38, 39, 50}},
      {File::D_LOGS_IDX, "/logs", {57}},
      {File::D_GBAUSER_IDX, "/gba", {}},
      {File::F_MAINCONFIG_IDX, "/elsewhere/main.ini", {}},
  };
  // The cases build on each other, since the table is not reset between them. Each path must
  // differ from the value already stored, or its own index would be missing from the changes.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.path);
    const auto before = Snapshot();
    File::SetUserPath(c.index, c.path);
    std::vector<u32> expected = c.rebuilt;
    expected.insert(expected.begin(), c.index);
    // The set index is not always the lowest: the load folder is 29, so {29, 17, 18, 38, 39, 50}
    // has to become {17, 18, 29, 38, 39, 50} to match the order of Changed.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Changed(before, Snapshot()), expected);
  }
  EXPECT_EQ(File::GetUserPath(File::D_DUMPDEBUG_JITBLOCKS_IDX), "/dump/Debug/JitBlocks/");
  EXPECT_EQ(File::GetUserPath(File::F_GFXCONFIG_IDX), "/config/GFX.ini");
  // A default below a folder does not mean that the entry follows it. The Wii root is now "/wii"
  // and the load folder "/load", yet these two files stay under the user root.
  EXPECT_EQ(File::GetUserPath(File::F_WIISYSCONF_IDX), "/root/user/Wii/shared2/sys/SYSCONF");
  EXPECT_EQ(File::GetUserPath(File::F_WIISDCARDIMAGE_IDX), "/root/user/Load/WiiSD.raw");
}

TEST(UserPathsTest, NormalisesTheGivenPath)
{
  File::SetUserPath(File::D_USER_IDX, "/start");
  const struct
  {
    u32 index;
    const char* given;
    // Rows run in order: a path that is empty or holds nothing but separators is ignored, so its
    // row expects the value stored by the row before. Folders end in exactly one slash, files in
    // none.
    const char* stored;
  } cases[] = {
      {File::D_DUMP_IDX, "C:\\dumps\\\\", "C:/dumps/"},
      {File::D_DUMP_IDX, "/one/", "/one/"},
      {File::D_DUMP_IDX, "////", "/one/"},
      {File::D_DUMP_IDX, "", "/one/"},
      {File::F_MAINCONFIG_IDX, "/x/main.ini/", "/x/main.ini"},
      {File::F_MAINCONFIG_IDX, "\\\\", "/x/main.ini"},
  };
  for (const auto& c : cases)
  {
    File::SetUserPath(c.index, c.given);
    EXPECT_EQ(File::GetUserPath(c.index), c.stored) << '"' << c.given << '"';
  }
}

TEST(UserPathsTest, NewRootDropsTheOldShaderCacheOnly)
{
  TempFolder folder;
  ASSERT_TRUE(File::CreateDirs(folder / "ShaderCache"));
  // With a file inside, the folder can go only if its contents are deleted too.
  ASSERT_TRUE(File::WriteStringToFile(folder / "ShaderCache/old.bin", "x"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "keep.bin", "x"));

  File::SetUserPath(File::D_USER_IDX, "///");
  File::SetUserPath(File::D_USER_IDX, "");
  EXPECT_TRUE(File::Exists(folder / "ShaderCache/old.bin")) << "ignored roots delete nothing";

  File::SetUserPath(File::D_USER_IDX, folder.Path().string());
  EXPECT_FALSE(File::Exists(folder / "ShaderCache"));
  EXPECT_TRUE(File::Exists(folder / "keep.bin"));
  EXPECT_EQ(File::GetUserPath(File::D_USER_IDX), folder.Path().string() + "/");
}

TEST(UserPathsTest, SystemFolderSitsBesideTheProgram)
{
  const std::string expected = File::GetExeDirectory() + "/Sys/";
  EXPECT_EQ(File::CreateSysDirectoryPath(), expected);
  EXPECT_EQ(File::GetSysDirectory(), expected);
  // Equal addresses show that the function returns a reference to one stored string, not a new one
  // for each call.
  EXPECT_EQ(&File::GetSysDirectory(), &File::GetSysDirectory());
}
