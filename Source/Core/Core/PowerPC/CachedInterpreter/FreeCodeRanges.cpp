/*
 * Joins and cuts free ranges by taking the affected ones out through Remove and putting the
 * altered ones back through Add, which keeps the index by start and the index by size describing
 * the same set.
 */
#include "Core/PowerPC/CachedInterpreter/FreeCodeRanges.h"

#include <algorithm>
#include <functional>
#include <iterator>

void FreeCodeRanges::Add(u8* first, u8* last)
{
  m_ranges.emplace(first, last);
  m_by_size.emplace(static_cast<std::size_t>(last - first), first);
}

void FreeCodeRanges::Remove(std::map<u8*, u8*>::iterator it)
{
  // Ranges of equal size share a key, so the start address picks out the one to drop; erasing by
  // key would drop them all.
  auto [lo, hi] = m_by_size.equal_range(static_cast<std::size_t>(it->second - it->first));
  for (auto s = lo; s != hi; ++s)
  {
    if (s->second == it->first)
    {
      m_by_size.erase(s);
      break;
    }
  }
  m_ranges.erase(it);
}

void FreeCodeRanges::insert(u8* first, u8* last)
{
  if (first >= last)
    return;
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin())
  {
    auto prev = std::prev(it);
    // The >= also joins a range that just touches: with [0, 16) free, inserting [16, 32) leaves
    // the single range [0, 32).
    if (prev->second >= first)
    {
      first = prev->first;
      last = std::max(last, prev->second);
      Remove(prev);
    }
  }
  it = m_ranges.lower_bound(first);
  while (it != m_ranges.end() && it->first <= last)
  {
    last = std::max(last, it->second);
    // Taken before Remove, which invalidates `it`.
    auto next = std::next(it);
    Remove(it);
    it = next;
  }
  Add(first, last);
}

void FreeCodeRanges::erase(u8* first, u8* last)
{
  if (first >= last)
    return;
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin())
  {
    auto prev = std::prev(it);
    if (prev->second > first)
    {
      u8* start = prev->first;
      u8* end = prev->second;
      Remove(prev);
      if (start < first)
        Add(start, first);
      if (end > last)
      {
        // Ranges never overlap, so one reaching past `last` is the final one affected: erasing [8,
        // 16) from [0, 32) leaves [0, 8) and [16, 32).
        Add(last, end);
        return;
      }
    }
  }
  it = m_ranges.lower_bound(first);
  while (it != m_ranges.end() && it->first < last)
  {
    u8* end = it->second;
    auto next = std::next(it);
    Remove(it);
    if (end > last)
    {
      Add(last, end);
      return;
    }
    it = next;
  }
}

void FreeCodeRanges::clear()
{
  m_ranges.clear();
  m_by_size.clear();
}

std::pair<u8*, u8*> FreeCodeRanges::largest() const
{
  u8* start = m_by_size.begin()->second;
  return {start, m_ranges.at(start)};
}

std::size_t FreeCodeRanges::total_size() const
{
  std::size_t total = 0;
  for (const auto& [start, end] : m_ranges)
    total += static_cast<std::size_t>(end - start);
  return total;
}

double FreeCodeRanges::fragmentation() const
{
  const std::size_t total = total_size();
  // Also keeps largest from reading the front of an empty index.
  if (total == 0)
    return 1.0;
  const auto [start, end] = largest();
  return static_cast<double>(total - static_cast<std::size_t>(end - start)) /
         static_cast<double>(total);
}
