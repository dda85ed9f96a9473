/*
 * Takes the restricted error description, or else the system message, and converts it to UTF-8.
 */
#include "Common/Host/HRWrap.h"

#include <optional>

#include "Common/Text/StringUtil.h"

namespace Common::HRWrap
{
std::string GetHResultMessage(HRESULT hr)
{
  std::optional<std::wstring> text = WinStandIn::RestrictedErrorDescription(hr);
  if (!text)
    text = WinStandIn::FormatSystemMessage(hr);
  if (!text)
    return {};
  std::string message = WStringToUTF8(*text);
  const size_t end = message.find_last_not_of(" \t\r\n\f\v");
  // npos means nothing but white space, so everything is erased.
  message.erase(end == std::string::npos ? 0 : end + 1);
  return message;
}
} // namespace Common::HRWrap
