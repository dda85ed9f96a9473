#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace Common
{
// The debugger's named guest addresses.
class WatchList
{
public:
  struct Entry
  {
    u32 address = 0;
    std::string name;
    bool is_enabled = true;
    bool is_locked = false;
  };

  // Renames the entry at that address, else appends one; returns its index.
  size_t Set(u32 address, std::string name);
  void Update(size_t index, u32 address, std::string name);
  void Rename(size_t index, std::string name);
  void Erase(size_t index);
  void EraseAddress(u32 address);
  void Clear();

  // Throws std::out_of_range for an index at or beyond the count.
  Entry& At(size_t index) { return m_entries.at(index); }
  const Entry& At(size_t index) const { return m_entries.at(index); }
  const std::vector<Entry>& GetEntries() const { return m_entries; }

  // One "address name" line per entry (address in lower-case hex without prefix).
  std::vector<std::string> WriteLines() const;
  void ReadLines(const std::vector<std::string>& lines);

private:
  std::vector<Entry> m_entries;
};
} // namespace Common
