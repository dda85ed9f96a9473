#pragma once

#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

// A map of generated code regions in the perf-<pid>.map format, so sampling profilers can name
// JIT code. Off unless a folder is set or PERF_BUILDID_DIR is in the environment.
namespace Common::JitRegister
{
void Init(const std::string& perf_dir);
void Shutdown();
bool IsEnabled();
void Register(const void* start, u32 size, std::string_view symbol);
} // namespace Common::JitRegister
