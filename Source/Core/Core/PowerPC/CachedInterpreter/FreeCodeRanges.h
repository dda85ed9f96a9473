#pragma once

#include <cstddef>
#include <map>
#include <utility>

#include "Common/CommonTypes.h"

// Free host code ranges [start, end): never overlapping or touching, also indexed by size.
class FreeCodeRanges
{
public:
  void insert(u8* first, u8* last);
  void erase(u8* first, u8* last);
  void clear();
  bool empty() const { return m_ranges.empty(); }
  // The largest free range; the set must not be empty.
  std::pair<u8*, u8*> largest() const;
  std::size_t total_size() const;
  // (free bytes - largest range) / free bytes; 1 when nothing is free.
  double fragmentation() const;
  auto begin() const { return m_ranges.begin(); }
  auto end() const { return m_ranges.end(); }

private:
  void Add(u8* first, u8* last);
  void Remove(std::map<u8*, u8*>::iterator it);

  std::map<u8*, u8*> m_ranges;
  std::multimap<std::size_t, u8*, std::greater<>> m_by_size;
};
