/*
 * Looks up message texts in a small fixed table, in place of the system's own. Restricted error
 * descriptions are never available here, so that query ignores its code and returns nothing.
 */
#include "Common/WinStandIn/HResult.h"

#include <array>
#include <utility>

namespace Common::WinStandIn
{
std::optional<std::wstring> FormatSystemMessage(HRESULT hr)
{
  static constexpr std::array<std::pair<HRESULT, const wchar_t*>, 11> messages = {{
      {S_OK, L"The operation completed successfully.\r\n"},
      {E_NOTIMPL, L"Not implemented\r\n"},
      {E_NOINTERFACE, L"No such interface supported\r\n"},
      {E_POINTER, L"Invalid pointer\r\n"},
      {E_ABORT, L"Operation aborted\r\n"},
      {E_FAIL, L"Unspecified error\r\n"},
      {E_UNEXPECTED, L"Catastrophic failure\r\n"},
      {E_ACCESSDENIED, L"Access is denied.\r\n"},
      {E_HANDLE, L"The handle is invalid.\r\n"},
      {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation.\r\n"},
      {E_INVALIDARG, L"The parameter is incorrect.\r\n"},
  }};
  // Only an exact match counts: a success code other than S_OK, such as 1, yields nothing.
  for (const auto& [code, text] : messages)
  {
    if (code == hr)
      return std::wstring(text);
  }
  return std::nullopt;
}

std::optional<std::wstring> RestrictedErrorDescription(HRESULT)
{
  return std::nullopt;
}
} // namespace Common::WinStandIn
