#pragma once

#include <optional>
#include <set>
#include <string>

#include "Common/CommonTypes.h"

namespace Common
{
class Environment;
}

// What the lockstep checker compares and reports; all off unless STATICRECOMP_LOCKSTEP is on.
struct StaticRecompLockstepOptions
{
  bool enabled = false;
  u64 start_dispatch = 0;
  // 0: no limit.
  u64 limit_dispatch = 0;
  std::string filter;
  bool no_dedup = false;
  // 0: every report is printed.
  u64 max_reports = 0;
  int step_cap = 20000;
  // 0: no trace.
  u32 trace_pc = 0;
  u32 repeat_pc = 0;
  std::set<u32> whitelist;
};

// The static core's options from the environment, handed to the core by the program that
// starts it.
struct StaticRecompOptions
{
  bool dispatch_sampling = false;
  // Present when STATICRECOMP_FALLBACK_RANGES exists, also empty: it then replaces the setting.
  std::optional<std::string> fallback_ranges;
  // Empty: no dispatch trace.
  std::string trace_file;
  StaticRecompLockstepOptions lockstep;
};

// Numbers take C base prefixes ("0x", "0") and read as far as they are numbers, as strtoull
// does: "12z" is 12 and "z" is 0. The step cap is decimal (atoi).
StaticRecompOptions ReadStaticRecompOptions(const Common::Environment& environment);
