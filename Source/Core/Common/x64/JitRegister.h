#pragma once

#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

namespace Common
{
class Environment;
}

// A map of generated code regions in the perf-<pid>.map format, so sampling profilers can name
// JIT code. Off unless a folder is set or the program was started with PERF_BUILDID_DIR.
namespace Common::JitRegister
{
// Whether the environment asks for the map (PERF_BUILDID_DIR set, whatever its value).
bool IsRequestedBy(const Environment& environment);
// `requested`: what IsRequestedBy said at the program's start; with no folder it opens the
// map in /tmp.
void Init(const std::string& perf_dir, bool requested);
void Shutdown();
bool IsEnabled();
void Register(const void* start, u32 size, std::string_view symbol);
} // namespace Common::JitRegister
