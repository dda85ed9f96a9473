/*
 * Cuts a DOL's text sections into address ranges and hashed chunks, then answers lookups by guest
 * address. FromDol fills ranges, bytes and chunks in one pass, so a range and its copied bytes
 * share an index, which its chunks record as code_range. The lookups only read that state.
 */
#include "ModuleLayout.h"

#include <algorithm>

#include <fmt/format.h>

namespace Recompiler
{
u64 Fnv1a64(const u8* bytes, size_t size)
{
  u64 hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; ++i)
  {
    // The XOR comes before the multiply, as FNV-1a requires; empty input returns the starting
    // constant.
    hash ^= bytes[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::optional<ModuleLayout> ModuleLayout::FromDol(const DolFile& dol, std::string& error)
{
  ModuleLayout layout;
  for (const DolSection& section : dol.text)
  {
    const u32 begin = section.address;
    const u32 end = static_cast<u32>(begin + section.bytes.size());
    const u32 index = static_cast<u32>(layout.m_ranges.size());
    layout.m_ranges.push_back({begin, end});
    layout.m_bytes.push_back(section.bytes);
    // The 64-bit counter cannot wrap past a section that ends near 2^32. An empty section adds a
    // range but no chunk.
    for (u64 at = begin; at < end; at += kChunkBytes)
    {
      Chunk chunk;
      chunk.begin = static_cast<u32>(at);
      chunk.end = static_cast<u32>(std::min<u64>(at + kChunkBytes, end));
      chunk.code_range = index;
      chunk.hash = Fnv1a64(section.bytes.data() + (chunk.begin - begin), chunk.end - chunk.begin);
      layout.m_chunks.push_back(chunk);
    }
  }
  layout.m_entry = dol.entry;
  if (!layout.IsCode(dol.entry))
  {
    error = fmt::format("the entry point {:#010x} lies outside the text sections", dol.entry);
    return std::nullopt;
  }
  return layout;
}

bool ModuleLayout::IsCode(u32 address) const
{
  return std::any_of(m_ranges.begin(), m_ranges.end(),
                     [address](const AddressRange& r)
                     { return address >= r.begin && address < r.end; });
}

// Returns 0 unless all four bytes lie in one range.
u32 ModuleLayout::WordAt(u32 address) const
{
  for (size_t i = 0; i < m_ranges.size(); ++i)
  {
    const AddressRange& r = m_ranges[i];
    if (address >= r.begin && address + 4 <= r.end)
    {
      const u8* p = m_bytes[i].data() + (address - r.begin);
      return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3];
    }
  }
  return 0;
}

int ModuleLayout::ChunkOf(u32 address) const
{
  // Finds the first chunk beginning past the address, so the one before it is the candidate. This
  // needs m_chunks in ascending address order, which follows the order of dol.text.
  const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), address,
                                   [](u32 a, const Chunk& c) { return a < c.begin; });
  if (it == m_chunks.begin())
    return -1;
  const Chunk& chunk = *(it - 1);
  return address < chunk.end ? static_cast<int>(it - 1 - m_chunks.begin()) : -1;
}
} // namespace Recompiler
