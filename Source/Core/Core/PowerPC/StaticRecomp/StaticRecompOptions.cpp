/*
 * Turns STATICRECOMP_ environment variables into one StaticRecompOptions value.
 * ReadStaticRecompOptions takes the general settings itself and hands the lockstep ones to
 * ReadLockstepOptions; a number or text whose variable Get does not find keeps its default from
 * the struct. Bad text raises no error: it reads as 0 or ends a list early.
 */
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"

#include <cstdlib>

#include "Common/Host/Environment.h"

namespace
{
// Only the first character counts, so "0x1" is off as well, while "no" is on.
bool IsOff(const char* value)
{
  return value == nullptr || *value == 0 || *value == '0';
}

u64 ReadNumber(const char* text)
{
  return std::strtoull(text, nullptr, 0);
}

// Numbers separated by commas and/or blanks; the list ends at the first item that is not one.
std::set<u32> ReadPCList(const char* text)
{
  std::set<u32> pcs;
  const char* p = text;
  while (true)
  {
    while (*p == ',' || *p == ' ')
      ++p;
    if (*p == 0)
      break;
    char* end = nullptr;
    // Base 0 picks hex, octal or decimal per item: "0x80003100, 16 z 5" gives 0x80003100 and 16,
    // then stops at z.
    const u64 pc = std::strtoull(p, &end, 0);
    // With no digits found, strtoull leaves end at p; going on would loop on the same character
    // forever.
    if (end == p)
      break;
    pcs.insert(static_cast<u32>(pc));
    p = end;
  }
  return pcs;
}

StaticRecompLockstepOptions ReadLockstepOptions(const Common::Environment& environment)
{
  StaticRecompLockstepOptions options;
  options.enabled = !IsOff(environment.Get("STATICRECOMP_LOCKSTEP"));
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_START"))
    options.start_dispatch = ReadNumber(v);
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_LIMIT"))
    options.limit_dispatch = ReadNumber(v);
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_FILTER"))
    options.filter = v;
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_NODEDUP"))
    options.no_dedup = *v != '0';
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_MAXREPORT"))
    options.max_reports = ReadNumber(v);
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_STEPCAP"))
    options.step_cap = std::atoi(v);
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_TRACE"))
    options.trace_pc = static_cast<u32>(ReadNumber(v));
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_REPEAT"))
    options.repeat_pc = static_cast<u32>(ReadNumber(v));
  if (const char* v = environment.Get("STATICRECOMP_LOCKSTEP_WHITELIST"))
    options.whitelist = ReadPCList(v);
  return options;
}
} // namespace

StaticRecompOptions ReadStaticRecompOptions(const Common::Environment& environment)
{
  StaticRecompOptions options;
  options.dispatch_sampling = environment.Has("STATICRECOMP_DISPATCH_SAMPLES");
  if (const char* ranges = environment.Get("STATICRECOMP_FALLBACK_RANGES"))
    options.fallback_ranges = ranges;
  if (const char* path = environment.Get("STATICRECOMP_TRACE_FILE"))
    options.trace_file = path;
  options.lockstep = ReadLockstepOptions(environment);
  return options;
}
