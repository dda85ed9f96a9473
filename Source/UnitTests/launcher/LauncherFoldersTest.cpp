/*
 * Checks how the launcher finds its folders and files: user data, documents, its own folder, the
 * default game, disc images and save states. Environment values are passed in as a
 * FolderEnvironment, so the lookups need no change to the real environment. The remaining tests
 * build small trees in a TempFolder and compare the paths found.
 */
#include "launcher/LauncherFolders.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport/TempFolder.h"

namespace fs = std::filesystem;
using namespace corvane::launcher;

TEST(LauncherFolders, UserDataFolderFollowsTheFirstVariableSet)
{
  struct Case
  {
    FolderEnvironment environment;
    fs::path expected;
  };
  // One more leading value is dropped in each row, so the next one has to take over. With none
  // set, the result is a path relative to the current folder.
  const Case cases[] = {
      {{"/l", "/x", "/h", std::nullopt}, "/l/VelmoraRecomp"},
      {{std::nullopt, "/x", "/h", std::nullopt}, "/x/VelmoraRecomp"},
      {{std::nullopt, std::nullopt, "/h", std::nullopt}, "/h/.local/share/VelmoraRecomp"},
      {{}, "VelmoraRecomp-user"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetUserDataDirectory(c.environment), c.expected);
  // For the documents folder the fourth value goes before the home folder, which is used only
  // without it.
  EXPECT_EQ(GetDocumentsDirectory({std::nullopt, std::nullopt, "/h", "/p"}), "/p/Documents");
  EXPECT_EQ(GetDocumentsDirectory({std::nullopt, std::nullopt, "/h", std::nullopt}),
            "/h/Documents");
  EXPECT_EQ(GetDocumentsDirectory({}), fs::current_path());
}

TEST(LauncherFolders, ExecutableFolderAllowsMissingTrailingParts)
{
  TempFolder folder;
  // The temporary folder may itself be reached through a symbolic link, so the expected paths
  // start from its canonical form.
  const fs::path canonical = fs::canonical(folder.Path());
  // sub does not exist, yet "sub/.." cancels out. In the next check the missing folder has to stay
  // in the result.
  EXPECT_EQ(GetExecutableDirectory((folder.Path() / "sub/../VelmoraRecomp").c_str()), canonical);
  EXPECT_EQ(GetExecutableDirectory((folder.Path() / "missing/VelmoraRecomp").c_str()),
            canonical / "missing");
  EXPECT_EQ(GetExecutableDirectory(nullptr), fs::current_path());
}

TEST(LauncherFolders, DefaultGameIsStoredRelativeAndResolvedBack)
{
  TempFolder folder;
  const fs::path exe = folder.Path() / "bin";
  // Game must really exist: only a folder that can be canonicalised is turned into a path relative
  // to the executable folder.
  fs::create_directories(exe / "Game");
  // A missing file reads as the executable folder itself.
  EXPECT_EQ(LoadDefaultGame(exe), exe / "");

  ASSERT_TRUE(SaveDefaultGame(exe, exe / "Game"));
  // The raw file is read to see the stored form. Because it is relative, the choice still holds
  // after the whole install folder is moved.
  std::ifstream written(exe / "default-game.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "Game\n");
  EXPECT_EQ(LoadDefaultGame(exe), exe / "Game");

  // A folder that does not canonicalise is written unchanged; an absolute path stays as it is.
  ASSERT_TRUE(SaveDefaultGame(exe, "/nonexistent/elsewhere"));
  EXPECT_EQ(LoadDefaultGame(exe), "/nonexistent/elsewhere");

  // A Windows line ending must not become part of the folder name.
  std::ofstream(exe / "default-game.txt", std::ios::binary) << "Game\r\n";
  EXPECT_EQ(LoadDefaultGame(exe), exe / "Game");

  // A folder in the place of the file cannot be written.
  const fs::path blocked = folder.Path() / "blocked";
  fs::create_directories(blocked / "default-game.txt");
  std::string error;
  EXPECT_FALSE(SaveDefaultGame(blocked, exe / "Game", &error));
  EXPECT_EQ(error, "can't save default-game.txt");
}

TEST(LauncherFolders, DiscImagesAreFoundFiveFoldersDeepIgnoringCase)
{
  TempFolder folder;
  const fs::path documents = folder.Path() / "Documents";
  const auto touch = [](const fs::path& path)
  {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  };
  touch(documents / "b.ISO");
  touch(documents / "a.wbfs");
  // Five folders below Documents is the last level searched: 1/2/3/4/5 is still included, and
  // 1/2/3/4/5/6 is not.
  touch(documents / "1/2/3/4/5/deep.rvz");
  touch(documents / "1/2/3/4/5/6/too-deep.iso");
  touch(documents / "notes.txt");
  // A folder with an image's extension must not be listed, since only files count.
  fs::create_directories(documents / "folder.iso");
  const std::vector<fs::path> found =
      FindDiscImages({std::nullopt, std::nullopt, folder.Path().string(), std::nullopt});
  // The result is sorted by path, which puts "1/..." before "a.wbfs" and "b.ISO".
  EXPECT_EQ(found, (std::vector<fs::path>{documents / "1/2/3/4/5/deep.rvz", documents / "a.wbfs",
                                          documents / "b.ISO"}));
  EXPECT_TRUE(FindDiscImages({std::nullopt, std::nullopt, "/nonexistent", std::nullopt}).empty());
}

TEST(LauncherFolders, SaveStatesNewestFirstWithExactExtension)
{
  TempFolder folder;
  const fs::path states = folder.Path() / "StateSaves";
  fs::create_directories(states);
  // One shared time gives a.sav and c.sav exactly the same age, so their order depends on the name
  // alone.
  const auto now = fs::file_time_type::clock::now();
  const auto write = [&](const char* name, std::chrono::seconds age)
  {
    std::ofstream(states / name) << "s";
    fs::last_write_time(states / name, now - age);
  };
  write("a.sav", std::chrono::seconds(100));
  write("b.sav", std::chrono::seconds(10));
  write("c.sav", std::chrono::seconds(100));
  // This would be the newest entry of all, so a comparison ignoring case would put it first.
  write("upper.SAV", std::chrono::seconds(1));
  fs::create_directories(states / "dir.sav");
  const std::vector<fs::path> listed = ListSaveStates(states);
  EXPECT_EQ(listed, (std::vector<fs::path>{states / "b.sav", states / "a.sav", states / "c.sav"}));
  EXPECT_EQ(SaveStateLabel(listed[0], true), "Latest - b.sav");
  EXPECT_EQ(SaveStateLabel(listed[1], false), "a.sav");
  EXPECT_TRUE(ListSaveStates(folder.Path() / "none").empty());
}
