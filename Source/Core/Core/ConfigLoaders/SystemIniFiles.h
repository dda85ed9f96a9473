#pragma once

#include <map>

#include "Common/CommonTypes.h"
#include "Common/Config/Enums.h"

namespace Config
{
// The user-path index (File::GetUserPath) of each settings system's INI file; a system without
// a row (SYSCONF, the session, game-only settings) has no file there.
extern const std::map<System, u32> SystemIniFiles;
} // namespace Config
