#pragma once

#include <functional>

#include "Common/CommonTypes.h"

// A few threads that work with the video thread on one job at a time, each on a band of rows
// of its own: drawing a large triangle, clearing or copying the EFB. The video thread alone
// calls in, and never from inside a job.
namespace Software::BandThreads
{
constexpr u32 kMaxThreads = 8;

// The threads a job may use, the video thread among them: min(8, cores) at start-up.
u32 Count();
// 1 to kMaxThreads; 1 runs every job on the video thread alone. Between jobs only.
void SetCount(u32 count);
u32 DefaultCount();

// Runs band(0) .. band(bands - 1), band 0 on the calling thread and each other band on a
// thread of its own; returns when all have returned. 1 <= bands <= Count().
void Run(u32 bands, const std::function<void(u32 band)>& band);

// The rows [begin, end) of `band` out of `bands` over [first, last), in units of `step`
// rows from `first`.
struct Rows
{
  s64 begin;
  s64 end;
};
Rows BandRows(s64 first, s64 last, u32 band, u32 bands, s64 step = 1);
} // namespace Software::BandThreads
