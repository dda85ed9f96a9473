// The self-modifying-code guard: a chunk runs natively only while guest memory holds the code
// it was translated from; the PC-to-chunk table, fallback ranges and REL section mapping.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleChecks.h"
#include "Core/System.h"
#include "DiscIO/Volume/DolImage.h"

namespace
{
// Chunk ranges and REL addresses are turned into RAM offsets by subtracting these bases, so a
// range test against the base has to come before the subtraction.
constexpr u32 kRamBase = 0x80000000;
constexpr u32 kExRamBase = 0x90000000;

// Shared by all cores of the process. s_dol points into these bytes, so replacing them has to go
// with a fresh parse.
std::vector<u8> s_dol_image;
// Views s_dol_image; nothing when no image is set or it is shorter than a DOL header.
std::optional<DiscIO::DolImage> s_dol;
// Counts SetDolImage calls, so that a core judges its module once against each executable.
u64 s_dol_generation = 0;

using StaticRecomp::Fnv1a64;
using StaticRecomp::ImageBytes;
} // namespace

// Takes over the executable's bytes and parses them again. NewImageMismatch and the data-only rule
// in VerifyChunk both read the result.
void StaticRecompCore::SetDolImage(std::vector<u8>&& image)
{
  s_dol_image = std::move(image);
  // A moved-from vector has unspecified contents; clearing it gives the caller an empty one.
  image.clear();
  // The old view refers to bytes that were just replaced, so it goes even when the new image is
  // too short to parse.
  s_dol.reset();
  if (s_dol_image.size() >= DiscIO::DolImage::kHeaderSize)
    s_dol = DiscIO::DolImage::Parse(s_dol_image);
  // Counted for an unusable image too, so that each core passes judgement anew after any change.
  ++s_dol_generation;
}

// Returns a message when too much of the module differs from the loaded executable, and an empty
// string when it does not, when no image is parsed, or when this core has already judged the
// current image.
std::string StaticRecompCore::NewImageMismatch(const StaticRecompModuleDescriptor& record)
{
  if (m_image_judged == s_dol_generation)
    return {};
  // Set before the outcome is known, so a missing image or a good match also counts as judged and
  // the comparison is not repeated on later calls.
  m_image_judged = s_dol_generation;
  if (!s_dol)
    return {};
  // The guard cannot catch a chunk that differs here: its words match this executable, so the
  // data-only rule takes them for data the game wrote and runs the old native code over them.
  const StaticRecomp::ChunkImageMatch match = StaticRecomp::MatchChunksToImage(record, *s_dol);
  if (!match.FromOtherImage())
    return {};
  // With 10 chunks compared and 7 matching, the text says 3 of the 10 differ.
  return fmt::format("generated from another executable: {} of the {} chunks compared differ "
                     "from the loaded one (regenerate the module)",
                     match.compared - match.matching, match.compared);
}

// The reference is to the one shared buffer, so its contents change with the next SetDolImage.
const std::vector<u8>& StaticRecompCore::GetDolImage()
{
  return s_dol_image;
}

// Builds the table that turns an address into a chunk number without a search: one entry per guest
// word, -1 where no chunk lies. The spans of the two memories are stored one after the other in a
// single vector.
void StaticRecompCore::BuildChunkIndex(u32 ram_size, u32 exram_size)
{
  // Only the two sizes are compared, so a change of module record alone does not get past this
  // test.
  if (ram_size == m_table_ram_size && exram_size == m_table_exram_size)
    return;
  m_table_ram_size = ram_size;
  m_table_exram_size = exram_size;
  ForgetNativeChunk();
  m_index_spans = {};
  m_word_table.clear();
  if (m_module_record == nullptr)
    return;

  // Each span reaches from the lowest chunk start to the highest chunk end inside its memory;
  // a chunk must lie wholly inside one.
  const std::array<std::pair<u32, u32>, 2> memories{
      {{kRamBase, ram_size}, {kExRamBase, exram_size}}};
  const StaticRecompRange* const chunks = m_module_record->chunk_ranges;
  const u32 count = m_module_record->chunk_count;
  // The base test comes first so that the subtractions cannot wrap. The last condition wants at
  // least one table word: a range from base + 1 to base + 3 gives 0 > 0 and is refused.
  const auto inside = [](const StaticRecompRange& chunk, u32 base, u32 size)
  {
    return chunk.begin >= base && chunk.end > chunk.begin && chunk.end - base < size &&
           (chunk.end - base) / 4 > (chunk.begin - base) / 4;
  };
  u32 offset = 0;
  for (std::size_t m = 0; m < memories.size(); ++m)
  {
    const auto [base, size] = memories[m];
    // These start values mean that no chunk was found; first then stays above last and the memory
    // gets no span.
    u32 first = UINT32_MAX;
    u32 last = 0;
    for (u32 c = 0; c < count; ++c)
    {
      if (!inside(chunks[c], base, size))
        continue;
      first = std::min(first, (chunks[c].begin - base) / 4);
      last = std::max(last, (chunks[c].end - base) / 4);
    }
    if (first >= last)
      continue;
    // Chunks 0x80003100-0x80003200 and 0x80003300-0x80003400 give first 0xC40 and last 0xD00: a
    // span of 192 words based at 0x80003100, with the gap between them included.
    m_index_spans[m] = {.base = base + first * 4, .words = last - first, .offset = offset};
    offset += last - first;
  }
  // Gaps inside a span keep this -1, which FindChunk passes on as its answer for no chunk.
  m_word_table.assign(offset, -1);
  for (u32 c = 0; c < count; ++c)
  {
    for (std::size_t m = 0; m < memories.size(); ++m)
    {
      const auto [base, size] = memories[m];
      if (!inside(chunks[c], base, size))
        continue;
      const ChunkIndexSpan& span = m_index_spans[m];
      const auto begin = m_word_table.begin() + span.offset;
      std::fill(begin + (chunks[c].begin - span.base) / 4, begin + (chunks[c].end - span.base) / 4,
                static_cast<s32>(c));
    }
  }
}

// Gives the chunk that holds a guest address, or -1. It is not const because the translation may
// rescan RAM for REL modules and reset chunk states.
s32 StaticRecompCore::FindChunk(u32 pc)
{
  if (m_module_record == nullptr || m_word_table.empty())
    return -1;
  u32 module_pc = pc;
  if (!TranslateToModuleAddress(pc, &module_pc))
    return -1;
  const s64 index = ChunkTableIndex(module_pc);
  return index >= 0 ? m_word_table[static_cast<std::size_t>(index)] : -1;
}

bool StaticRecompCore::IsInFallbackRange(u32 pc) const
{
  for (const StaticRecompRange& range : m_fallback_ranges)
  {
    if (range.begin <= pc && pc < range.end)
      return true;
  }
  return false;
}

// Decides whether native code may run at pc. Chunk state 0 is unverified, 1 verified and 2 failed;
// hashing happens here, on the first dispatch after a reset, and a failed chunk is not hashed
// again until something sets it back to 0.
bool StaticRecompCore::IsDispatchable(u32 pc)
{
  if (IsInFallbackRange(pc))
    return false;
  const s32 c = FindChunk(pc);
  if (c < 0)
    return false;
  if (m_chunk_states[c] == 0)
    VerifyChunk(static_cast<u32>(c));
  return m_chunk_states[c] == 1;
}

// Answers from the recorded state without hashing, so an unverified chunk counts as not
// dispatchable. The lookup can still rebuild the REL mappings.
bool StaticRecompCore::IsDispatchableNoVerify(u32 pc)
{
  if (IsInFallbackRange(pc))
    return false;
  const s32 c = FindChunk(pc);
  return c >= 0 && m_chunk_states[c] == 1;
}

// Hashes the guest bytes behind chunk c and leaves its state at 1 or 2, never at 0. The index must
// be valid, as FindChunk returns it.
void StaticRecompCore::VerifyChunk(u32 c)
{
  const StaticRecompRange& chunk = m_module_record->chunk_ranges[c];
  const u32 begin = chunk.begin;
  const u32 end = chunk.end;
  const u32 length = end - begin;
  u32 runtime = begin;
  ForgetNativeChunk();
  // A REL chunk has to be read where the game loaded it. With module address 0x80600000 mapped to
  // 0x80A00000, a chunk at 0x80600040 is hashed at 0x80A00040.
  for (const RelMapping& mapping : m_rel_mappings)
  {
    if (begin >= mapping.module_address && begin - mapping.module_address < mapping.size)
    {
      runtime = mapping.runtime_address + (begin - mapping.module_address);
      break;
    }
  }
  ++m_verifications;

  const Memory::MemoryManager& memory = m_system.GetMemory();
  const u32 ram_size = memory.GetRAM() != nullptr ? memory.GetRamSizeReal() : 0;
  // The length is compared with the space that remains, not added to the address, so the test
  // cannot overflow. Without RAM the size is 0 and the chunk fails.
  if (runtime < kRamBase || runtime - kRamBase >= ram_size ||
      length > ram_size - (runtime - kRamBase))
  {
    m_chunk_states[c] = 2;
    ++m_smc_failed_chunks;
    ERROR_LOG_FMT(POWERPC, "StaticRecomp: chunk [0x{:08X},0x{:08X}) outside guest RAM", begin, end);
    return;
  }

  const u8* ram = memory.GetRAM() + (runtime - kRamBase);
  const u64 hash = Fnv1a64(ram, length);
  // A reference of zero stands for none, and the first contents seen become the reference.
  if (m_reference_hashes[c] == 0)
    m_reference_hashes[c] = hash;
  if (hash == m_reference_hashes[c])
  {
    m_chunk_states[c] = 1;
    return;
  }

  // Data-only writes: the game may fill in words that its executable image holds as zero. Whole
  // aligned words are compared, so a changed instruction whose other bytes were zero (li r3,0
  // becoming li r3,1) is still a code change.
  if (s_dol)
  {
    if (const u8* image = ImageBytes(*s_dol, begin, end))
    {
      bool data_only = true;
      // The walk starts at the aligned word below begin and is clipped to the chunk: for a begin
      // of 0x80003102 the first word covers lo 0 to hi 2. The 64-bit counter cannot wrap at the
      // top of the address space.
      for (u64 word = begin & ~u64{3}; word < end && data_only; word += 4)
      {
        const u32 lo = static_cast<u32>(std::max<u64>(word, begin) - begin);
        const u32 hi = static_cast<u32>(std::min<u64>(word + 4, end) - begin);
        if (std::memcmp(ram + lo, image + lo, hi - lo) == 0)
          continue;
        for (u32 k = lo; k < hi; ++k)
          data_only = data_only && image[k] == 0;
      }
      if (data_only)
      {
        // The accepted contents become the new reference, so the next verification passes on the
        // hash alone.
        m_reference_hashes[c] = hash;
        m_chunk_states[c] = 1;
        std::fprintf(stderr, "[staticrecomp] SMC: chunk [0x%08X,0x%08X) accepted data-only write\n",
                     begin, end);
        return;
      }
    }
  }

  // The failed count goes up with this state and comes down when the state is reset, so the two
  // must change together.
  m_chunk_states[c] = 2;
  ++m_smc_failed_chunks;
  std::fprintf(stderr,
               "[staticrecomp] SMC: chunk [0x%08X,0x%08X) hash mismatch; interpreter until next "
               "invalidation (%u failed)\n",
               begin, end, m_smc_failed_chunks);
  WARN_LOG_FMT(POWERPC,
               "StaticRecomp: chunk [0x{:08X},0x{:08X}) failed verification (guest code differs "
               "from module); interpreter until next invalidation",
               begin, end);
}

void StaticRecompCore::OnInvalidateRange(u32, u32 address, u32 length, bool)
{
  InvalidateRange(address, length);
}

// Sends every chunk that the written range touches back to state 0. Nothing is hashed here;
// IsDispatchable does that when the chunk is next wanted.
void StaticRecompCore::InvalidateRange(u32 address, u32 length)
{
  // The fallback core has compiled blocks of its own and works with the guest's address, so it is
  // told before the translation and even when no module is loaded.
  if (m_fallback_core != nullptr)
    m_fallback_core->GetBlockCache()->InvalidateICache(address, length, false);
  if (m_module_record == nullptr || length == 0)
    return;
  // Keeps its value when the translation fails, since TranslateToModuleAddress writes it on
  // success alone.
  u32 a = address;
  TranslateToModuleAddress(address, &a);
  const u32 last = a + length - 1;
  const StaticRecompRange* chunks = m_module_record->chunk_ranges;
  const u32 count = m_module_record->chunk_count;
  // The binary search needs the chunk ranges in ascending order. For a write at 0x80003200 a chunk
  // ending there is skipped, because end is exclusive.
  const StaticRecompRange* first = std::partition_point(
      chunks, chunks + count, [a](const StaticRecompRange& chunk) { return chunk.end <= a; });
  for (u32 c = static_cast<u32>(first - chunks); c < count && chunks[c].begin <= last; ++c)
  {
    if (m_chunk_states[c] == 0)
      continue;
    if (m_chunk_states[c] == 2)
      --m_smc_failed_chunks;
    m_chunk_states[c] = 0;
    ForgetNativeChunk();
    ++m_reverify_events;
  }
}

// Finds where the game has loaded the module's RELs by scanning guest RAM for their headers, then
// replaces the mappings if anything moved.
void StaticRecompCore::RebuildRelMappings()
{
  if (m_module_record == nullptr || m_module_record->rel_module_count == 0 ||
      m_context.ram_base == nullptr || m_context.ram_size < 64)
  {
    return;
  }
  const u8* ram = m_context.ram_base;
  const u32 ram_size = m_context.ram_size;
  std::vector<RelMapping> mappings;
  for (u32 m = 0; m < m_module_record->rel_module_count; ++m)
  {
    const StaticRecompRelModule& rel = m_module_record->rel_modules[m];
    const u64 table_end = u64{rel.section_info_offset} + 8 * u64{rel.num_sections};
    if (table_end > ram_size)
      continue;
    // The bound keeps the whole section table inside RAM for each candidate header.
    for (u64 a = 0; a + table_end <= ram_size; a += 4)
    {
      const u8* header = ram + a;
      if (Common::GetBE32(header) != rel.module_id ||
          Common::GetBE32(header + 0x0C) != rel.num_sections ||
          Common::GetBE32(header + 0x10) != rel.section_info_offset ||
          Common::GetBE32(header + 0x1C) != rel.version)
      {
        continue;
      }
      std::vector<RelMapping> found;
      bool all = true;
      for (u32 s = 0; s < rel.section_count && all; ++s)
      {
        const StaticRecompRelSection& section = rel.sections[s];
        const u8* entry = header + rel.section_info_offset + 8 * section.section_index;
        const u32 size = Common::GetBE32(entry + 4);
        // The lowest bit of a REL section's offset word marks it executable and is no part of the
        // address.
        const u32 v = Common::GetBE32(entry) & ~1u;
        if (size != section.size || v == 0)
        {
          all = false;
          break;
        }
        u32 runtime;
        // The word may still be a file offset, or already an address. With the header at RAM
        // offset 0x500000, an offset of 0xD8 below the limit, a physical 0x005000D8 and a virtual
        // 0x805000D8 all give 0x805000D8.
        if (v < rel.relative_offset_limit)
          runtime = kRamBase + static_cast<u32>(a) + v;
        else if (v < ram_size)
          runtime = v | kRamBase;
        else
          runtime = v;
        if (runtime < kRamBase || u64{runtime - kRamBase} + size > ram_size)
        {
          all = false;
          break;
        }
        found.push_back({rel.module_id, section.section_index, section.address, runtime, size});
      }
      // One mismatched section rejects the candidate as a whole, and the scan goes on; the first
      // header whose listed sections all fit is taken.
      if (all)
      {
        mappings.insert(mappings.end(), found.begin(), found.end());
        break;
      }
    }
  }

  // An unchanged result must leave early, or each fruitless lookup would throw away the verified
  // states below.
  if (mappings == m_rel_mappings)
    return;
  m_rel_mappings = std::move(mappings);
  ++m_rel_generation;
  for (u32 c = 0; c < m_module_record->chunk_count; ++c)
  {
    if (m_chunk_rel_sections[c] < 0)
      continue;
    if (m_chunk_states[c] == 2 && m_smc_failed_chunks != 0)
      --m_smc_failed_chunks;
    m_chunk_states[c] = 0;
    ForgetNativeChunk();
    // Back to the module's own hash, since an accepted data-only write belonged to the previous
    // load.
    m_reference_hashes[c] = m_module_record->chunk_hashes[c];
  }
}

// Turns a runtime address into the one the module was translated for. Known REL mappings are tried
// first, then chunks outside any REL, and last a rescan of RAM. The outputs are written on success
// alone.
bool StaticRecompCore::TranslateToModuleAddress(u32 pc, u32* module_pc, s32* mapping_index)
{
  const auto find_mapping = [&]
  {
    for (std::size_t i = 0; i < m_rel_mappings.size(); ++i)
    {
      const RelMapping& mapping = m_rel_mappings[i];
      if (pc >= mapping.runtime_address && pc - mapping.runtime_address < mapping.size)
      {
        *module_pc = mapping.module_address + (pc - mapping.runtime_address);
        if (mapping_index != nullptr)
          *mapping_index = static_cast<s32>(i);
        return true;
      }
    }
    return false;
  };
  if (find_mapping())
    return true;

  // An address in a chunk of no REL section is its own module address, reported with mapping index
  // -1. This spares ordinary code the RAM scan below.
  const s64 index = ChunkTableIndex(pc);
  if (index >= 0 && m_word_table[static_cast<std::size_t>(index)] >= 0 &&
      m_chunk_rel_sections[m_word_table[static_cast<std::size_t>(index)]] < 0)
  {
    *module_pc = pc;
    if (mapping_index != nullptr)
      *mapping_index = -1;
    return true;
  }

  RebuildRelMappings();
  return find_mapping();
}

// The way back from module to runtime address. It never rescans, and an address in no mapping
// comes back unchanged.
u32 StaticRecompCore::MapModuleAddress(u32 address) const
{
  for (const RelMapping& mapping : m_rel_mappings)
  {
    if (address >= mapping.module_address && address - mapping.module_address < mapping.size)
      return mapping.runtime_address + (address - mapping.module_address);
  }
  return address;
}
