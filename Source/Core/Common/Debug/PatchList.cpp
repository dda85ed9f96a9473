#include "Common/Debug/PatchList.h"

#include <algorithm>
#include <utility>

namespace Common
{
PatchList::Entry::Entry(u32 address_, u32 value)
    : address(address_), bytes{u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)}
{
}

PatchList::Entry::Entry(u32 address_, std::vector<u8> bytes_)
    : address(address_), bytes(std::move(bytes_))
{
}

PatchList::PatchList() = default;
PatchList::~PatchList() = default;

void PatchList::Add(const Core::CPUThreadGuard& guard, Entry entry, Kind kind)
{
  entry.kind = kind;
  m_entries.push_back(std::move(entry));
  Apply(guard, m_entries.size() - 1);
}

void PatchList::AddReplacing(const Core::CPUThreadGuard& guard, u32 address, std::vector<u8> bytes,
                             Kind kind)
{
  const auto existing = std::find_if(m_entries.begin(), m_entries.end(),
                                     [address](const Entry& e) { return e.address == address; });
  if (existing != m_entries.end())
    Erase(guard, size_t(existing - m_entries.begin()));
  Add(guard, Entry(address, std::move(bytes)), kind);
}

void PatchList::AddValue(const Core::CPUThreadGuard& guard, u32 address, u32 value)
{
  Add(guard, Entry(address, value), Kind::Once);
}

void PatchList::AddValueEachFrame(const Core::CPUThreadGuard& guard, u32 address, u32 value)
{
  Add(guard, Entry(address, value), Kind::EachFrame);
}

void PatchList::AddBytes(const Core::CPUThreadGuard& guard, u32 address, std::vector<u8> bytes)
{
  AddReplacing(guard, address, std::move(bytes), Kind::Once);
}

void PatchList::AddBytesEachFrame(const Core::CPUThreadGuard& guard, u32 address,
                                  std::vector<u8> bytes)
{
  AddReplacing(guard, address, std::move(bytes), Kind::EachFrame);
}

void PatchList::Disable(const Core::CPUThreadGuard& guard, size_t index)
{
  if (m_entries[index].state == State::Disabled)
    return;
  m_entries[index].state = State::Disabled;
  Apply(guard, index);
}

void PatchList::Erase(const Core::CPUThreadGuard& guard, size_t index)
{
  if (index >= m_entries.size())
    return;
  Disable(guard, index);
  Forget(index);
  m_entries.erase(m_entries.begin() + std::ptrdiff_t(index));
}

void PatchList::EraseAll(const Core::CPUThreadGuard& guard)
{
  for (size_t index = 0; index < m_entries.size(); ++index)
  {
    Disable(guard, index);
    Forget(index);
  }
  m_entries.clear();
}
} // namespace Common
