/*
 * Runs shell commands through CreateProcessW and learns of their end by polling for a marker file.
 * The constructor has the shell create the marker last, Wait looks for it through the Z: path, and
 * the destructor deletes it. RunUnixCommand adds a scratch folder that holds the output until it
 * is read back.
 */
#include "TestSupport/Win32/UnixCommand.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <windows.h>

#include "Common/Text/StringUtil.h"

namespace
{
std::string MarkerPath()
{
  static std::atomic<int> s_count{0};
  return "/tmp/velmora-wintest-" + std::to_string(GetCurrentProcessId()) + "-done-" +
         std::to_string(s_count++);
}

std::filesystem::path WindowsPath(const std::string& unix_path)
{
  return std::filesystem::path("Z:" + unix_path);
}
} // namespace

UnixCommand::UnixCommand(const std::string& command) : m_marker(MarkerPath())
{
  // The parentheses run the command in a subshell, so an exit in it still reaches the marker; the
  // semicolon, unlike &&, writes the marker after a failure too.
  std::wstring line = L"/bin/sh -c \"(" + Common::UTF8ToWString(command) + L"); : > '" +
                      Common::UTF8ToWString(m_marker) + L"'\"";
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process))
  {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    m_started = true;
  }
}

UnixCommand::~UnixCommand()
{
  std::error_code error;
  std::filesystem::remove(WindowsPath(m_marker), error);
}

bool UnixCommand::Wait(unsigned int milliseconds)
{
  if (!m_started)
    return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::error_code error;
  // The marker is checked before the clock, so a wait of 0 ms still succeeds for a command that
  // has already ended.
  while (!std::filesystem::exists(WindowsPath(m_marker), error))
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    Sleep(20);
  }
  return true;
}

UnixScratchFolder::UnixScratchFolder()
{
  static std::atomic<int> s_count{0};
  m_unix = "/tmp/velmora-wintest-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(s_count++);
  std::filesystem::create_directories(std::filesystem::path(Windows("")));
}

UnixScratchFolder::~UnixScratchFolder()
{
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(Windows("")), error);
}

bool UnixScratchFolder::Exists(const std::string& name) const
{
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(Windows(name)), error);
}

std::string UnixScratchFolder::ReadFile(const std::string& name) const
{
  std::ifstream file(std::filesystem::path(Windows(name)), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string RunUnixCommand(const std::string& command, unsigned int milliseconds)
{
  UnixScratchFolder folder;
  // Grouping sends the output of a whole list such as "a; b" to the file, and 2>&1 after the
  // redirection sends errors there as well. A timeout returns an empty string, as a silent command
  // does.
  UnixCommand run("(" + command + ") > '" + folder.Unix("out") + "' 2>&1");
  if (!run.Wait(milliseconds))
    return {};
  return folder.ReadFile("out");
}
