/*
 * Keeps a list of named addresses and converts it to and from text lines. Set keeps one entry per
 * address, and ReadLines feeds each parsed line through it, so loading merges into the current
 * list. Update, Rename and Erase take an index and ignore one past the end.
 */
#include "Common/Debug/WatchList.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include <fmt/format.h>

namespace Common
{
size_t WatchList::Set(u32 address, std::string name)
{
  const auto existing = std::find_if(m_entries.begin(), m_entries.end(),
                                     [address](const Entry& e) { return e.address == address; });
  if (existing != m_entries.end())
  {
    existing->address = address;
    existing->name = std::move(name);
    return size_t(existing - m_entries.begin());
  }
  m_entries.push_back(Entry{address, std::move(name)});
  return m_entries.size() - 1;
}

void WatchList::Update(size_t index, u32 address, std::string name)
{
  if (index >= m_entries.size())
    return;
  m_entries[index].address = address;
  m_entries[index].name = std::move(name);
}

void WatchList::Rename(size_t index, std::string name)
{
  if (index < m_entries.size())
    m_entries[index].name = std::move(name);
}

// Later entries move down by one, so indices held for them no longer fit.
void WatchList::Erase(size_t index)
{
  if (index < m_entries.size())
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(index));
}

void WatchList::EraseAddress(u32 address)
{
  std::erase_if(m_entries, [address](const Entry& e) { return e.address == address; });
}

void WatchList::Clear()
{
  m_entries.clear();
}

std::vector<std::string> WatchList::WriteLines() const
{
  std::vector<std::string> lines;
  lines.reserve(m_entries.size());
  for (const Entry& entry : m_entries)
    lines.push_back(fmt::format("{:x} {}", entry.address, entry.name));
  return lines;
}

// Reads lines as WriteLines makes them: "80001234 my name" gives address 0x80001234 and the rest,
// spaces included, as the name. The enabled and locked flags are not in the text.
void WatchList::ReadLines(const std::vector<std::string>& lines)
{
  for (const std::string& line : lines)
  {
    std::istringstream stream(line);
    u32 address = 0;
    std::string name;
    stream >> std::hex >> address >> std::ws;
    std::getline(stream, name);
    Set(address, std::move(name));
  }
}
} // namespace Common
