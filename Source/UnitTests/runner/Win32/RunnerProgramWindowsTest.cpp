// The runner program's Windows forms: the user-folder lock over LockFileEx and the start-up's
// file checks, on names outside every single-byte code page.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/TempFolder.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "runner/RunnerHost.h"
#include "runner/UserFolderLock.h"
#include "runner/VideoBackendList.h"

namespace
{
namespace fs = std::filesystem;
using corvane::UserFolderLock;

TEST(RunnerProgramWindowsTest, OneRunnerHoldsAUserFolderUntilItLetsGo)
{
  TempFolder parent;
  const fs::path folder = parent.Path() / fs::path(u8"Nutzer-\u30e6\u30fc\u30b6") / "made";

  UserFolderLock::Result first = UserFolderLock::Acquire(folder);
  ASSERT_EQ(first.outcome, UserFolderLock::Outcome::Locked) << first.reason;
  EXPECT_TRUE(fs::is_directory(folder)) << "a missing folder is made";

  // A second open of the lock file fails on the lock, not on the open.
  const UserFolderLock::Result second = UserFolderLock::Acquire(folder);
  EXPECT_EQ(second.outcome, UserFolderLock::Outcome::InUse);
  EXPECT_EQ(second.reason, "another runner is using it");
  EXPECT_FALSE(second.lock);

  first.lock.reset();
  const UserFolderLock::Result third = UserFolderLock::Acquire(folder);
  EXPECT_EQ(third.outcome, UserFolderLock::Outcome::Locked) << third.reason;
  // The write probe leaves nothing behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
    ++files;
  EXPECT_EQ(files, 1u) << "only runner.lock";
}

TEST(RunnerProgramWindowsTest, AFolderThatCannotBeMadeIsUnwritable)
{
  TempFolder parent;
  const fs::path file = parent.Path() / "a-file";
  std::ofstream(file) << "x";
  const UserFolderLock::Result result = UserFolderLock::Acquire(file / "user");
  EXPECT_EQ(result.outcome, UserFolderLock::Outcome::Unwritable);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_FALSE(result.lock);
}

TEST(RunnerProgramWindowsTest, FileFailureReasonsNameWhatStandsInTheWay)
{
  using corvane::runner::FileFailureReason;
  TempFolder parent;
  const fs::path config = parent.Path() / fs::path(u8"\u00e9t\u00e9-\u30ab") / "config.ini";
  fs::create_directories(config.parent_path());

  struct Case
  {
    const char* what;
    fs::path path;
    bool write;
    bool has_reason;
  };
  // Before the file exists: writing it is fine, reading it is not.
  const Case missing[] = {
      {"a new file in an existing folder", config, true, false},
      {"a missing file", config, false, true},
      {"a file in a missing folder", parent.Path() / "gone" / "config.ini", true, true},
  };
  for (const Case& c : missing)
    EXPECT_EQ(!FileFailureReason(c.path, c.write).empty(), c.has_reason) << c.what;

  std::ofstream(config) << "[General]\n";
  EXPECT_EQ(FileFailureReason(config, false), "");
  EXPECT_EQ(FileFailureReason(config, true), "");
  EXPECT_EQ(FileFailureReason(config.parent_path(), false), "Is a directory");
}
} // namespace

// Windows' own drawing backends lead the list: Direct3D 11 is the default the settings fall back
// to, Direct3D 12 is chosen by its stored name, and the portable ones follow.
TEST(RunnerProgramWindowsTest, TheDirect3DBackendsLeadTheBackendList)
{
  corvane::runner::PopulateVideoBackends();
  std::vector<std::string> names;
  for (const auto& backend : VideoBackendBase::GetAvailableBackends())
    names.push_back(backend->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"D3D", "D3D12", "Vulkan", "OGL", "Null",
                                             "Software Renderer"}));
  EXPECT_EQ(VideoBackendBase::GetDefaultBackendConfigName(), "D3D");
}
