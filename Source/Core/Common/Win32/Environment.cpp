#include "Common/Host/Environment.h"

#include <cwchar>

#include <windows.h>

#include "Common/Text/StringUtil.h"

namespace Common
{
Environment Environment::FromProcess()
{
  // The wide block carries every name and value whatever the ANSI code page is.
  Environment environment;
  wchar_t* const block = GetEnvironmentStringsW();
  if (block == nullptr)
    return environment;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
    environment.AddDefinition(WStringToUTF8(entry));
  FreeEnvironmentStringsW(block);
  return environment;
}
} // namespace Common
