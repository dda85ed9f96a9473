// The program's arguments as UTF-8 on Windows: main's narrow arguments come in the ANSI code
// page, so names outside it reach the program only through the UTF-16 command line. The test
// starts this test program again with such arguments and reads back what the child's
// `Common::UTF8CommandLine` gave it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "Common/Text/CommandLine.h"
#include "Common/Text/StringUtil.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;

constexpr const char* kOutputVariable = "VELMORA_COMMAND_LINE_OUT";

// Katakana, Cyrillic and Greek (no single-byte code page holds all three), an empty argument
// and one with a blank.
const std::vector<std::string> kArguments = {
    "\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC_\xD0\x96\xD1\x83\xD0\xBA_\xCE\xA9",
    "",
    "two words",
};

std::wstring Quote(const std::string& argument)
{
  // None of the cases holds a quote or a backslash, so plain quotes keep each one whole.
  return L"\"" + Common::UTF8ToWString(argument) + L"\"";
}

// The child: what UTF8CommandLine gives, one argument a line, into the file the parent names.
TEST(CommandLineWindowsTest, DISABLED_WriteArguments)
{
  const char* const output = std::getenv(kOutputVariable);
  ASSERT_NE(output, nullptr);
  Common::UTF8CommandLine line(__argc, __argv);
  std::ofstream out(fs::path(Common::UTF8ToWString(output)), std::ios::binary);
  for (int i = 1; i < line.Count(); ++i)
    out << line.Arguments()[i] << '\n';
  EXPECT_EQ(line.Arguments()[line.Count()], nullptr);
}

TEST(CommandLineWindowsTest, ArgumentsOutsideTheCodePageArriveWhole)
{
  TempFolder folder;
  const fs::path output = folder.Path() / "arguments.txt";
  wchar_t self[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  ASSERT_GT(length, 0u);
  std::wstring command = L"\"" + std::wstring(self, length) + L"\"";
  command += L" --gtest_filter=CommandLineWindowsTest.DISABLED_WriteArguments"
             L" --gtest_also_run_disabled_tests";
  for (const std::string& argument : kArguments)
    command += L" " + Quote(argument);
  ASSERT_TRUE(SetEnvironmentVariableW(Common::UTF8ToWString(kOutputVariable).c_str(),
                                      output.native().c_str()));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetEnvironmentVariableW(Common::UTF8ToWString(kOutputVariable).c_str(), nullptr);
  EXPECT_EQ(code, 0u);

  std::ifstream in(output, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The gtest options come first: the program's own arguments are the last lines.
  std::string expected;
  for (const std::string& argument : kArguments)
    expected += argument + "\n";
  const std::string got = text.str();
  ASSERT_GE(got.size(), expected.size()) << got;
  EXPECT_EQ(got.substr(got.size() - expected.size()), expected) << got;
  EXPECT_EQ(got.find('?'), std::string::npos) << got;
}
} // namespace
