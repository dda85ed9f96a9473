#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "DolFile.h"
#include "module/StaticRecompExecute.h"

namespace Recompiler
{
// Chunks cut each code range from its start; the last one of a range takes the remainder. The
// module's execute entry selects them by the same size.
constexpr u32 kChunkBytes = STATICRECOMP_CHUNK_BYTES;

struct AddressRange
{
  u32 begin = 0;
  u32 end = 0; // exclusive
};

struct Chunk
{
  u32 begin = 0;
  u32 end = 0;
  u32 code_range = 0;
  u64 hash = 0; // FNV-1a 64 of the chunk's guest bytes
};

// The guest code as the module covers it: code ranges (the DOL's text sections), the chunks
// that tile them, and the instruction words.
class ModuleLayout
{
public:
  // False with a reason when the entry point lies outside the text sections.
  static std::optional<ModuleLayout> FromDol(const DolFile& dol, std::string& error);

  const std::vector<AddressRange>& GetCodeRanges() const { return m_ranges; }
  const std::vector<Chunk>& GetChunks() const { return m_chunks; }
  u32 GetEntry() const { return m_entry; }

  // The big-endian word at a code address (which must lie in a code range).
  u32 WordAt(u32 address) const;
  bool IsCode(u32 address) const;
  // The chunk holding a code address, or -1.
  int ChunkOf(u32 address) const;

private:
  std::vector<AddressRange> m_ranges;
  std::vector<std::vector<u8>> m_bytes; // per code range
  std::vector<Chunk> m_chunks;
  u32 m_entry = 0;
};

u64 Fnv1a64(const u8* bytes, size_t size);
} // namespace Recompiler
