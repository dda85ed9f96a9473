// The automation folder's moves on Windows: a link planted in place of the runner's own folder
// or temporary file is removed, never followed.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "TestSupport/TempFolder.h"
#include "runner/Automation/AutomationFiles.h"

namespace
{
namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk, so "\n" and "\r\n" compare as different. A
// file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool MakeLink(const fs::path& link, const fs::path& target, bool folder)
{
  // Windows needs to be told when the target is a folder. The unprivileged flag lets an account
  // without the symbolic link right make one where developer mode is on; elsewhere the call can
  // fail, and the callers skip.
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

TEST(AutomationFilesWindowsTest, CommandFilesMoveIntoTheRunnersOwnFolders)
{
  TempFolder root;
  const fs::path automation = root.Path() / "automation";
  const fs::path outside = root.Path() / "outside";
  // Only "commands" is made here, so the first move has to create "processed" itself.
  fs::create_directories(automation / "commands");
  fs::create_directories(outside);
  std::ofstream(automation / "commands" / "one.txt") << "press A";
  std::ofstream(automation / "commands" / "two.txt") << "press B";

  corvane::MoveIntoOwnFolder(automation / "commands" / "one.txt", automation, "processed");
  EXPECT_EQ(ReadAll(automation / "processed" / "one.txt"), "press A");
  EXPECT_FALSE(fs::exists(automation / "commands" / "one.txt"));

  // The link takes the name "failed" before the move needs it. A skip here still keeps the results
  // of the checks above.
  if (!MakeLink(automation / "failed", outside, true))
    GTEST_SKIP() << "this system makes no symbolic links";
  corvane::MoveIntoOwnFolder(automation / "commands" / "two.txt", automation, "failed");
  // is_empty throws for a missing path, so this also shows that removing the link left its target
  // folder in place.
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing lands where the link pointed";
  EXPECT_FALSE(fs::is_symlink(automation / "failed"));
  EXPECT_EQ(ReadAll(automation / "failed" / "two.txt"), "press B");
}

TEST(AutomationFilesWindowsTest, TheStatusFileIsReplacedWholeAndAPlantedLinkIsNotFollowed)
{
  TempFolder root;
  const fs::path folder = root.Path() / "automation";
  fs::create_directories(folder);
  corvane::ReplaceFileInFolder(folder, "status.tmp", "status.txt", "frame=1\n");
  // The second write meets an existing status.txt and must replace it, leaving no temporary file
  // behind.
  corvane::ReplaceFileInFolder(folder, "status.tmp", "status.txt", "frame=2\n");
  EXPECT_EQ(ReadAll(folder / "status.txt"), "frame=2\n");
  EXPECT_FALSE(fs::exists(folder / "status.tmp"));

  const fs::path victim = root.Path() / "victim.txt";
  std::ofstream(victim) << "keep";
  // Writing through this link would overwrite "keep" in the victim file.
  if (!MakeLink(folder / "status.tmp", victim, false))
    GTEST_SKIP() << "this system makes no symbolic links";
  corvane::ReplaceFileInFolder(folder, "status.tmp", "status.txt", "frame=3\n");
  EXPECT_EQ(ReadAll(victim), "keep");
  EXPECT_EQ(ReadAll(folder / "status.txt"), "frame=3\n");

  // A folder that is not there changes nothing and makes nothing.
  corvane::ReplaceFileInFolder(root.Path() / "missing", "status.tmp", "status.txt", "x");
  EXPECT_FALSE(fs::exists(root.Path() / "missing"));
}
} // namespace
