#pragma once

#include <optional>
#include <string>

#include "Common/CommonTypes.h"

// Windows status codes, and the system's message texts for the ones the audio and input back
// ends report, on hosts that have no Windows message tables.
using HRESULT = s32;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003);
inline constexpr HRESULT E_ABORT = HRESULT(0x80004004);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
inline constexpr HRESULT E_HANDLE = HRESULT(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);

namespace Common::WinStandIn
{
// The system message for a code as the system formats it (ending with CR LF), or nothing.
std::optional<std::wstring> FormatSystemMessage(HRESULT hr);
// The description the thread's restricted error information gives for the code, or nothing.
// No such information exists without the Windows runtime.
std::optional<std::wstring> RestrictedErrorDescription(HRESULT hr);
} // namespace Common::WinStandIn
