#pragma once

// The one judgement of a module record and the one way to open a module library. Whoever opens
// a module judges it once: the runner before the game boots, handing the opened library to the
// static core, or the static core itself when a tool gives it only a path. Each reports the
// first broken rule in its own order and words.

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"

struct StaticRecompModuleDescriptor;
namespace Common
{
class DynamicLibrary;
}
namespace DiscIO
{
class DolImage;
}

namespace StaticRecomp
{
// What the caller expects of a record; the record layout version is fixed.
struct ModuleRequirements
{
  u32 cpu_abi_version = 0;
  u32 cpu_state_size = 0;
  // NUL-terminated; null accepts any game.
  const char* game_id = nullptr;
};

// The rules a record must meet. A rule that needs another to hold first is judged only when
// that one holds, so a report order lists it after that one (noted as "after").
enum class ModuleRule : u32
{
  // The record and the requirements exist; every other rule comes after this one.
  Present,
  AbiVersion,
  CpuAbiVersion,
  CpuStateSize,
  // A NUL within the 8 bytes, and a non-empty text.
  GameIdFormat,
  // The game the requirements name, if any; after GameIdFormat.
  GameIdMatch,
  Execute,
  // Code ranges given and not empty.
  CodeTable,
  // Every range non-empty, each at or after the previous one's end; after CodeTable.
  CodeOrder,
  // A count of 0 accepts any pointer; otherwise the rule of CodeOrder.
  SmcRanges,
  ChunkTable,
  ChunkHashes,
  // After ChunkTable.
  ChunkOrder,
  // The chunks cover every code range exactly, in order; after CodeOrder and ChunkOrder.
  ChunkTiling,
  // The REL module table; after CodeTable.
  RelMetadata,
  // After CodeTable.
  EntryCovered,
  // A known memory access form this host runs; a guarded module with its checked path.
  MemoryAccess,
  Count,
};

using ModuleRuleSet = u32;

constexpr ModuleRuleSet RuleBit(ModuleRule rule)
{
  return ModuleRuleSet{1} << static_cast<u32>(rule);
}

constexpr ModuleRuleSet kAllModuleRules = RuleBit(ModuleRule::Count) - 1;

// The rules the record breaks; 0 when it may run.
ModuleRuleSet FindBrokenModuleRules(const StaticRecompModuleDescriptor* record,
                                    const ModuleRequirements* requirements);

// A caller's report order: entries with a `rules` member, each naming the rules it reports.
// Every rule must be named, or a broken record could pass unreported.
template <typename Entry, std::size_t N>
constexpr bool NamesEveryRule(const std::array<Entry, N>& order)
{
  ModuleRuleSet named = 0;
  for (const Entry& entry : order)
    named |= entry.rules;
  return named == kAllModuleRules;
}

// The first entry of the order that reports a broken rule; null when none is broken.
template <typename Entry, std::size_t N>
constexpr const Entry* FirstBrokenEntry(const std::array<Entry, N>& order, ModuleRuleSet broken)
{
  for (const Entry& entry : order)
  {
    if ((entry.rules & broken) != 0)
      return &entry;
  }
  return nullptr;
}

// The outcome of opening a module, as every opener reports it; the values are those of the
// runner's open result.
enum class ModuleOpen : u32
{
  Success = 0,
  // No path, no file there, or the host loader refused it.
  LoadFailed = 1,
  // The library is closed again.
  MissingExport = 3,
  // The record breaks a rule; the library is closed again.
  Rejected = 4,
};

struct OpenedModuleLibrary
{
  ModuleOpen result = ModuleOpen::LoadFailed;
  // What the export returned (possibly null) when opened; the record lives as long as the
  // library stays loaded.
  const StaticRecompModuleDescriptor* record = nullptr;
  // Why the library did not load (LoadFailed), for the user; null otherwise.
  const char* failure = nullptr;
};

// The chunk hash of the module contract: FNV-1a 64 over the guest bytes.
u64 Fnv1a64(const u8* data, std::size_t size);
// The bytes of [begin, end) as the executable image holds them, or null when no section of the
// image covers the whole range.
const u8* ImageBytes(const DiscIO::DolImage& image, u32 begin, u32 end);

struct ChunkImageMatch
{
  // Chunks with a hash whose whole range the image holds, and of those the ones whose hash is
  // that of the image's bytes.
  u32 compared = 0;
  u32 matching = 0;
  // A module generated from the image has the hash of every chunk the image holds: one chunk
  // that differs means another image (an older build of the program, another release). A
  // record with none the image holds cannot be judged by it.
  bool FromOtherImage() const { return matching != compared; }
};
// How far the record was generated from this executable image: a module generated from
// another one matches none of the chunks it can compare.
ChunkImageMatch MatchChunksToImage(const StaticRecompModuleDescriptor& record,
                                   const DiscIO::DolImage& image);

// Loads the library at the path into `library` (closing what it held) and asks its export for
// the record. The file must exist: a bare name is not searched for in the host's library
// folders. A file cut short is refused before the host loader maps it (it would fault there).
OpenedModuleLibrary OpenModuleLibrary(Common::DynamicLibrary& library, const char* path);
} // namespace StaticRecomp
