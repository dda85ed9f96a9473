#pragma once

#include "Common/Config/ConfigInfo.h"

namespace Config
{
// Whether the base layer writes this setting to its file. The controller systems keep their
// files through their controller sets, except for the Wii Remote sources.
bool IsSettingSaveable(const Location& location);
} // namespace Config
