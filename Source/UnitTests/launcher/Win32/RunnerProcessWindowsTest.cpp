// The launcher's start of the runner on Windows: one command line that the child reads back as
// the launcher's arguments, the child's output in the log, its exit code, and a start that
// fails before anything runs.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include "Common/Text/StringUtil.h"
#include "TestSupport/TempFolder.h"
#include "launcher/RunnerProcess.h"

namespace
{
namespace fs = std::filesystem;
using corvane::launcher::QuoteWindowsArgument;
using corvane::launcher::RunRunnerProcess;

// Paths with blanks, quotes and backslashes before quotes and at the end, an empty argument and
// a name outside every single-byte code page.
const std::vector<std::string> kAwkwardArguments = {
    "--game",
    "C:\\Games\\Velmora Tidecoat\\",
    "--nickname",
    "say \"hi\"",
    "a\\\\\"b",
    "",
    "tab\there",
    "trailing\\\\",
    "M\xC3\xA9moire-\xE3\x82\xAB",
};

TEST(RunnerProcessWindowsTest, QuotedArgumentsSplitBackAsTheyWere)
{
  std::wstring line = L"runner.exe";
  for (const std::string& argument : kAwkwardArguments)
    line += L" " + QuoteWindowsArgument(Common::UTF8ToWString(argument));
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(static_cast<size_t>(count), kAwkwardArguments.size() + 1)
      << Common::WStringToUTF8(line);
  for (size_t i = 0; i < kAwkwardArguments.size(); ++i)
    EXPECT_EQ(Common::WStringToUTF8(split[i + 1]), kAwkwardArguments[i]) << i;
  LocalFree(split);
}

TEST(RunnerProcessWindowsTest, TheRunnerGetsItsArgumentsAndItsOutputGoesToTheLog)
{
  TempFolder folder;
  const fs::path bin = folder.Path() / fs::path(u8"App \u00e9t\u00e9");
  fs::create_directories(bin);
  const fs::path runner = bin / "VelmoraRecompRunner.exe";
  fs::copy_file(VELMORA_STUB_RUNNER, runner);
  std::ofstream(bin / "stub-exit.txt") << 12;
  const fs::path log = folder.Path() / fs::path(u8"Logs-\u30ed\u30b0") / "Corvane.log";
  fs::create_directories(log.parent_path());

  std::vector<std::string> arguments = {Common::WStringToUTF8(runner.native())};
  arguments.insert(arguments.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  int started = 0;
  const auto result = RunRunnerProcess(runner, arguments, log, [&started] { ++started; });
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_TRUE(result.waited) << result.error;
  EXPECT_EQ(result.code, 12);
  EXPECT_EQ(started, 1);

  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string expected;
  for (const std::string& argument : arguments)
    expected += "arg " + argument + "\n";
  expected += "stub runner stderr\n";
  std::string got = text.str();
  std::erase(got, '\r');
  EXPECT_EQ(got, expected);
}

TEST(RunnerProcessWindowsTest, AProgramThatCannotStartIsReportedAndNeverWaitedFor)
{
  TempFolder folder;
  const fs::path missing = folder.Path() / "VelmoraRecompRunner.exe";
  // Not a program: a text file by the runner's name.
  const fs::path not_a_program = folder.Path() / "not-a-program.exe";
  std::ofstream(not_a_program) << "text";
  for (const fs::path& program : {missing, not_a_program})
  {
    int started = 0;
    const auto result = RunRunnerProcess(program, {Common::WStringToUTF8(program.native())},
                                         folder.Path() / "log.txt", [&started] { ++started; });
    EXPECT_FALSE(result.started) << Common::WStringToUTF8(program.native());
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(started, 0);
  }
}
} // namespace
