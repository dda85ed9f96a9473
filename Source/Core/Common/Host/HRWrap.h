#pragma once

#include <string>

#include "Common/WinStandIn/HResult.h"

namespace Common::HRWrap
{
// The readable text of a status code, without trailing white space; empty when there is none.
std::string GetHResultMessage(HRESULT hr);
} // namespace Common::HRWrap
