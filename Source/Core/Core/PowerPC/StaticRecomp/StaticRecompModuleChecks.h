#pragma once

// The structural rules of a module record's tables, shared by the static core's loader and the
// runner's pre-flight check so that both judge a record the same way.

#include <cstring>

#include "Common/CommonTypes.h"
#include "module/StaticRecompContract.h"

namespace StaticRecomp
{
// Every range non-empty; each begins at or after the previous one's end (touching is allowed).
inline bool RangesAreOrdered(const StaticRecompRange* ranges, u32 count)
{
  for (u32 i = 0; i < count; ++i)
  {
    if (ranges[i].begin >= ranges[i].end)
      return false;
    if (i > 0 && ranges[i].begin < ranges[i - 1].end)
      return false;
  }
  return true;
}

inline bool RangesContain(const StaticRecompRange* ranges, u32 count, u32 address)
{
  for (u32 i = 0; i < count; ++i)
  {
    if (ranges[i].begin <= address && address < ranges[i].end)
      return true;
  }
  return false;
}

// A NUL within the 8 bytes and a non-empty text.
inline bool GameIdIsValid(const char (&game_id)[8])
{
  return game_id[0] != '\0' && std::memchr(game_id, '\0', sizeof(game_id)) != nullptr;
}

// The chunks cover every code range exactly, in order, with no gap, overlap or stray chunk.
// The caller has checked that both tables exist and are ordered.
inline bool ChunksTileCodeRanges(const StaticRecompModuleDescriptor& record)
{
  u32 k = 0;
  for (u32 r = 0; r < record.code_range_count; ++r)
  {
    const StaticRecompRange& code = record.code_ranges[r];
    u32 cursor = code.begin;
    while (k < record.chunk_count && record.chunk_ranges[k].begin < code.end)
    {
      if (record.chunk_ranges[k].begin != cursor || record.chunk_ranges[k].end > code.end)
        return false;
      cursor = record.chunk_ranges[k].end;
      ++k;
    }
    if (cursor != code.end)
      return false;
  }
  return k == record.chunk_count;
}

enum class RelSectionEnd
{
  // Only the section's first byte must lie in a code range.
  Unchecked,
  // Its last byte must lie in a code range too (possibly another one).
  Covered,
};

// The REL module table: both absent, or every module and section well formed and inside the
// code ranges. The caller has checked the code ranges.
inline bool RelMetadataIsValid(const StaticRecompModuleDescriptor& record, RelSectionEnd end_rule)
{
  if (record.rel_module_count == 0)
    return record.rel_modules == nullptr;
  if (record.rel_modules == nullptr)
    return false;
  for (u32 m = 0; m < record.rel_module_count; ++m)
  {
    const StaticRecompRelModule& rel = record.rel_modules[m];
    if (rel.module_id == 0 || rel.num_sections == 0 || rel.section_info_offset < 64 ||
        rel.relative_offset_limit < 64 || rel.sections == nullptr || rel.section_count == 0)
    {
      return false;
    }
    for (u32 s = 0; s < rel.section_count; ++s)
    {
      const StaticRecompRelSection& section = rel.sections[s];
      if (section.module_id != rel.module_id || section.section_index >= rel.num_sections ||
          section.size == 0 || u64{section.address} + section.size > (u64{1} << 32))
      {
        return false;
      }
      if (!RangesContain(record.code_ranges, record.code_range_count, section.address))
        return false;
      if (end_rule == RelSectionEnd::Covered &&
          !RangesContain(record.code_ranges, record.code_range_count,
                         section.address + section.size - 1))
      {
        return false;
      }
    }
  }
  return true;
}
} // namespace StaticRecomp
