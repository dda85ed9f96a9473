/*
 * Opens a recompiled module's shared library, judges the record it exports, and measures how well
 * that record fits an executable image. OpenModuleLibrary hands back the record unjudged, so a
 * caller passes it to FindBrokenModuleRules before relying on its tables. That function runs the
 * small range helpers in dependency order and gathers the failures into a bit set.
 * MatchChunksToImage works separately, hashing image bytes found by ImageBytes. No state is kept
 * here between calls; the loaded library belongs to the caller's object.
 */
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleChecks.h"

#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/DynamicLibrary.h"
#include "Common/Host/LibraryFile.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"
#include "DiscIO/Volume/DolImage.h"
#include "module/StaticRecompContract.h"

namespace StaticRecomp
{
namespace
{
// The fault handler completes guarded accesses on x86-64 Linux (where the processor saves its
// state with XSAVE, as every one that runs the module's code does).
#if defined(__x86_64__) && defined(__linux__)
constexpr bool kGuardedHost = true;
#else
constexpr bool kGuardedHost = false;
#endif

// Ranges are half-open, so one may begin exactly where the previous one ends. A count of 0 passes;
// callers that need a non-empty table test that themselves, along with the pointer.
bool RangesAreOrdered(const StaticRecompRange* ranges, u32 count)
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

bool RangesContain(const StaticRecompRange* ranges, u32 count, u32 address)
{
  for (u32 i = 0; i < count; ++i)
  {
    if (ranges[i].begin <= address && address < ranges[i].end)
      return true;
  }
  return false;
}

bool GameIdIsValid(const char (&game_id)[8])
{
  // The search stays within the array, so a text filling all 8 bytes without a NUL fails here. The
  // later strcmp depends on this.
  return game_id[0] != '\0' && std::memchr(game_id, '\0', sizeof(game_id)) != nullptr;
}

// One cursor walks the chunks once while the code ranges are visited in order.
bool ChunksTileCodeRanges(const StaticRecompModuleDescriptor& record)
{
  // The chunk index is not reset between code ranges. With code [0x100,0x200) and [0x300,0x340)
  // and chunks [0x100,0x180), [0x180,0x200), [0x300,0x340), the first range consumes two chunks
  // and the second one, leaving k at 3, the chunk count.
  u32 k = 0;
  for (u32 r = 0; r < record.code_range_count; ++r)
  {
    const StaticRecompRange& code = record.code_ranges[r];
    u32 cursor = code.begin;
    while (k < record.chunk_count && record.chunk_ranges[k].begin < code.end)
    {
      // A gap, an overlap, a chunk lying between two code ranges and a chunk running past the end
      // of its code range all fail here.
      if (record.chunk_ranges[k].begin != cursor || record.chunk_ranges[k].end > code.end)
        return false;
      cursor = record.chunk_ranges[k].end;
      ++k;
    }
    if (cursor != code.end)
      return false;
  }
  // Chunks left over lie beyond the last code range.
  return k == record.chunk_count;
}

// Both absent, or every module and section well formed, each section's first and last byte
// inside the code (possibly in two code ranges).
bool RelMetadataIsValid(const StaticRecompModuleDescriptor& record)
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
      // The sum is taken in 64 bits because it could wrap in 32: address 0xFFFFFFF0 with size 0x20
      // would give 0x10 and look valid. Ending exactly at 2^32 is allowed. The non-zero size also
      // keeps the last-byte address below from falling before the section.
      if (section.module_id != rel.module_id || section.section_index >= rel.num_sections ||
          section.size == 0 || u64{section.address} + section.size > (u64{1} << 32))
      {
        return false;
      }
      if (!RangesContain(record.code_ranges, record.code_range_count, section.address) ||
          !RangesContain(record.code_ranges, record.code_range_count,
                         section.address + section.size - 1))
      {
        return false;
      }
    }
  }
  return true;
}
} // namespace

// Judging goes on after a failure, so the result holds every broken rule that could be judged.
// Only a missing record or missing requirements ends it at once.
ModuleRuleSet FindBrokenModuleRules(const StaticRecompModuleDescriptor* record,
                                    const ModuleRequirements* requirements)
{
  if (record == nullptr || requirements == nullptr)
    return RuleBit(ModuleRule::Present);
  const StaticRecompModuleDescriptor& r = *record;
  ModuleRuleSet broken = 0;
  // Hands the outcome back so that a dependent rule can be chained on it; a rule skipped that way
  // leaves its bit clear.
  const auto require = [&broken](ModuleRule rule, bool holds)
  {
    if (!holds)
      broken |= RuleBit(rule);
    return holds;
  };

  require(ModuleRule::AbiVersion, r.abi_version == STATICRECOMP_ABI_VERSION);
  require(ModuleRule::CpuAbiVersion, r.cpu_abi_version == requirements->cpu_abi_version);
  require(ModuleRule::CpuStateSize, r.cpu_state_size == requirements->cpu_state_size);
  if (require(ModuleRule::GameIdFormat, GameIdIsValid(r.game_id)))
  {
    require(ModuleRule::GameIdMatch,
            requirements->game_id == nullptr || std::strcmp(requirements->game_id, r.game_id) == 0);
  }
  require(ModuleRule::Execute, r.execute != nullptr);
  const bool code_table =
      require(ModuleRule::CodeTable, r.code_ranges != nullptr && r.code_range_count != 0);
  const bool code_order =
      code_table &&
      require(ModuleRule::CodeOrder, RangesAreOrdered(r.code_ranges, r.code_range_count));
  require(ModuleRule::SmcRanges,
          r.smc_range_count == 0 ||
              (r.smc_ranges != nullptr && RangesAreOrdered(r.smc_ranges, r.smc_range_count)));
  const bool chunk_table =
      require(ModuleRule::ChunkTable, r.chunk_ranges != nullptr && r.chunk_count != 0);
  require(ModuleRule::ChunkHashes, r.chunk_hashes != nullptr);
  const bool chunk_order = chunk_table && require(ModuleRule::ChunkOrder,
                                                  RangesAreOrdered(r.chunk_ranges, r.chunk_count));
  // The tiling walk reads both tables, and each order flag is true only if its table is present.
  if (code_order && chunk_order)
    require(ModuleRule::ChunkTiling, ChunksTileCodeRanges(r));
  // These lookups scan every range, so they need the table but not its order.
  if (code_table)
  {
    require(ModuleRule::RelMetadata, RelMetadataIsValid(r));
    require(ModuleRule::EntryCovered, RangesContain(r.code_ranges, r.code_range_count, r.entry));
  }
  // Checked access is accepted on any host, while an unknown value breaks the rule. Guarded access
  // needs a supporting host, a resume routine and both checked functions.
  require(ModuleRule::MemoryAccess, r.memory_access == STATICRECOMP_MEMORY_CHECKED ||
                                        (r.memory_access == STATICRECOMP_MEMORY_GUARDED &&
                                         kGuardedHost && GuardedResumeRoutine() != nullptr &&
                                         r.checked_load != nullptr && r.checked_store != nullptr));
  return broken;
}

// Each byte is mixed in before the multiplication, which wraps modulo 2^64 by unsigned arithmetic.
// Empty input returns the starting value.
u64 Fnv1a64(const u8* data, std::size_t size)
{
  u64 hash = 0xCBF29CE484222325;
  for (std::size_t i = 0; i < size; ++i)
  {
    hash ^= data[i];
    hash *= 0x100000001B3;
  }
  return hash;
}

// Expects begin below end, since the length is an unsigned difference. A range split across two
// sections is not joined and gives null. The result points into the image's own bytes rather than
// a copy, so it must not outlive them.
const u8* ImageBytes(const DiscIO::DolImage& image, u32 begin, u32 end)
{
  const u32 length = end - begin;
  for (const DiscIO::DolImage::Section& section : image.Sections())
  {
    if (section.offset == 0 || section.address == 0)
      continue;
    if (begin < section.address || begin >= section.AddressEnd())
      continue;
    // Comparing the room left avoids adding to the address. For a section [0x80003000,0x80003100)
    // and a request [0x800030F0,0x80003110), 0x10 bytes remain but 0x20 are wanted, so the section
    // is passed over.
    if (section.AddressEnd() - begin < length)
      continue;
    const std::span<const u8> bytes = image.FileBytes(section);
    const u64 at = begin - section.address;
    // The file may supply fewer bytes than the section's address range spans, so the real byte
    // count is tested too.
    if (at + length > bytes.size())
      continue;
    return bytes.data() + at;
  }
  return nullptr;
}

ChunkImageMatch MatchChunksToImage(const StaticRecompModuleDescriptor& record,
                                   const DiscIO::DolImage& image)
{
  ChunkImageMatch match;
  // Both counts stay 0 here, which FromOtherImage reports as false: nothing compared is not a
  // mismatch.
  if (record.chunk_ranges == nullptr || record.chunk_hashes == nullptr)
    return match;
  for (u32 c = 0; c < record.chunk_count; ++c)
  {
    const StaticRecompRange& chunk = record.chunk_ranges[c];
    // A hash of 0 marks a chunk without one. Empty or reversed ranges are dropped here as well, so
    // this works on a record whose order was never judged.
    if (record.chunk_hashes[c] == 0 || chunk.end <= chunk.begin)
      continue;
    const u8* bytes = ImageBytes(image, chunk.begin, chunk.end);
    if (bytes == nullptr)
      continue;
    ++match.compared;
    if (Fnv1a64(bytes, chunk.end - chunk.begin) == record.chunk_hashes[c])
      ++match.matching;
  }
  return match;
}

OpenedModuleLibrary OpenModuleLibrary(Common::DynamicLibrary& library, const char* path)
{
  // Closing comes first, so a failed open never leaves the previous module loaded, and any record
  // taken from it is invalid from here on.
  library.Close();
  if (path == nullptr || *path == '\0' || !File::Exists(path))
    return {ModuleOpen::LoadFailed, nullptr, "no such file"};
  if (!Common::IsCompleteSharedLibrary(path))
  {
    return {ModuleOpen::LoadFailed, nullptr,
            "the file is not a complete shared library for this host (cut short?)"};
  }
  // The host loader searches its library folders for a path without a slash; the file meant is
  // the one found above, relative to the working folder.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::u8string absolute_name = absolute.u8string();
  // A failed path conversion is reported through the error code and stops the open before the
  // loader is called. The UTF-8 string is a named local so that its pointer stays valid during the
  // call.
  if (error || !library.Open(reinterpret_cast<const char*>(absolute_name.c_str())))
    return {ModuleOpen::LoadFailed, nullptr, "the host loader refused it"};
  const auto get_module = reinterpret_cast<StaticRecompGetModuleFn>(
      library.GetSymbolAddress(STATICRECOMP_GET_MODULE_EXPORT));
  if (get_module == nullptr)
  {
    library.Close();
    return {ModuleOpen::MissingExport, nullptr, nullptr};
  }
  // The export may return null and still count as a success here; FindBrokenModuleRules reports
  // that as the Present rule.
  return {ModuleOpen::Success, get_module(), nullptr};
}
} // namespace StaticRecomp
