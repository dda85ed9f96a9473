// A stand-in runner for the launcher's Windows tests: prints its arguments as the system hands
// them over (UTF-16, as UTF-8), one a line, to standard output and a marker to standard error
// (both reach the launcher's log), then exits with the code written in "stub-exit.txt" beside
// it (0 when there is none).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include <shellapi.h>

namespace
{
std::string ToUTF8(const wchar_t* text)
{
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
  if (size > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}
} // namespace

int main()
{
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i)
    std::printf("arg %s\n", ToUTF8(arguments[i]).c_str());
  std::fflush(stdout);
  std::fputs("stub runner stderr\n", stderr);
  std::fflush(stderr);
  LocalFree(arguments);

  wchar_t self[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring path(self, length);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"stub-exit.txt";
  int code = 0;
  std::ifstream(std::filesystem::path(path)) >> code;
  return code;
}
