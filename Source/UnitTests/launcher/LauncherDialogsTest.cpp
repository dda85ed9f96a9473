/*
 * Runs FileDialogs against a shell script in place of the real dialog program and checks both
 * directions: the arguments the program receives and the answer that reaches the callback. Each
 * case writes a script with StandIn, opens a dialog with a callback from Record, and reads the
 * Answer once the dialog is done.
 */
#include "launcher/LauncherDialogs.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LauncherFixture.h"
#include "TestSupport/TempFolder.h"

namespace fs = std::filesystem;
using namespace corvane::launcher;
using namespace LauncherTest;

namespace
{
// The mutex covers the callback's writes. The tests read the fields without it, which is valid
// only after the FileDialogs object is gone.
struct Answer
{
  std::mutex mutex;
  bool called = false;
  std::optional<std::vector<std::string>> files;
  std::string error;
};

// A null list means failure and leaves files unset, while a cancelled dialog delivers an empty
// list. The callback holds a reference, so the Answer has to outlive the dialog.
DialogCallback Record(Answer& answer)
{
  return [&answer](const std::vector<std::string>* files, const std::string& error)
  {
    std::lock_guard lock(answer.mutex);
    answer.called = true;
    if (files != nullptr)
      answer.files = *files;
    answer.error = error;
  };
}

// A stand-in for zenity: a script that logs its arguments and answers as told.
fs::path StandIn(const fs::path& folder, const std::string& body)
{
  const fs::path script = folder / "dialog.sh";
  WriteText(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" +
                        (folder / "arguments.txt").string() + "'; done\n" + body + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}
} // namespace

TEST(LauncherDialogs, AnswersArePicksCancelsOrFailures)
{
  TempFolder folder;
  struct Case
  {
    std::string body;
    std::optional<std::vector<std::string>> files;
    std::string error;
  };
  // Exit status 0 with a path is a pick, 1 a cancel, and 5 stands for other failures.
  const Case cases[] = {
      {"echo '/home/me/Documents/DKVN35.wbfs'",
       std::vector<std::string>{"/home/me/Documents/DKVN35.wbfs"}, ""},
      {"exit 1", std::vector<std::string>{}, ""},
      {"exit 5", std::nullopt, "the file dialog failed"},
  };
  for (const Case& c : cases)
  {
    // The script appends to its log, so arguments of the previous case would otherwise be counted
    // again.
    fs::remove(folder.Path() / "arguments.txt");
    Answer answer;
    {
      FileDialogs dialogs(StandIn(folder.Path(), c.body).string());
      dialogs.OpenFile("/home/me/Documents", {{"Disc images", "iso;wbfs;rvz"}, {"ISO", "iso"}},
                       Record(answer));
      dialogs.Wait();
    }
    EXPECT_TRUE(answer.called);
    EXPECT_EQ(answer.files, c.files) << c.body;
    EXPECT_EQ(answer.error, c.error) << c.body;
    EXPECT_EQ(Lines(ReadText(folder.Path() / "arguments.txt")),
              (std::vector<std::string>{"--file-selection", "--title=Select a disc image",
                                        "--filename=/home/me/Documents/",
                                        "--file-filter=Disc images | *.iso *.wbfs *.rvz",
                                        "--file-filter=ISO | *.iso"}));
  }

  // Wait is not called here: the answer is read after the block, so destroying FileDialogs must
  // already have delivered it.
  Answer missing;
  {
    FileDialogs dialogs((folder.Path() / "no-such-dialog").string());
    dialogs.OpenFolder(Record(missing));
  }
  EXPECT_FALSE(missing.files);
  EXPECT_EQ(missing.error, "Could not start " + (folder.Path() / "no-such-dialog").string() +
                               ": No such file or directory");
}
