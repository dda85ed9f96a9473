#include "Common/Host/OSVersion.h"

#include <cstdlib>
#include <string>

#include <windows.h>

namespace Common
{
namespace
{
constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

bool ReadDword(const wchar_t* name, u32* value)
{
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, name, RRF_RT_REG_DWORD, nullptr, &data,
                   &size) != ERROR_SUCCESS)
  {
    return false;
  }
  *value = data;
  return true;
}

// The build number is a string value; the whole text must be a number of at most 32 bits.
bool ReadBuildNumber(u32* value)
{
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber",
                   RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, nullptr, &size) != ERROR_SUCCESS)
  {
    return false;
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber",
                   RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, text.data(), &size) != ERROR_SUCCESS)
  {
    return false;
  }
  text.resize(text.find(L'\0'));
  if (text.empty())
    return false;
  wchar_t* end = nullptr;
  const unsigned long long number = std::wcstoull(text.c_str(), &end, 0);
  if (*end != L'\0' || number > 0xFFFFFFFFull)
    return false;
  *value = static_cast<u32>(number);
  return true;
}

using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
} // namespace

HostOSVersion GetHostOSVersion()
{
  HostOSVersion version{"windows", "win-ver", {}};
  std::array<u32, 3>& numbers = version.numbers;
  if (ReadDword(L"CurrentMajorVersionNumber", &numbers[0]) &&
      ReadDword(L"CurrentMinorVersionNumber", &numbers[1]) && ReadBuildNumber(&numbers[2]))
  {
    return version;
  }
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll");
  const auto rtl_get_version = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                           GetProcAddress(ntdll, "RtlGetVersion")))
                                     : nullptr;
  numbers = {};
  if (rtl_get_version != nullptr && rtl_get_version(&info) == 0)
  {
    numbers = {static_cast<u32>(info.dwMajorVersion), static_cast<u32>(info.dwMinorVersion),
               static_cast<u32>(info.dwBuildNumber)};
  }
  return version;
}
} // namespace Common
