#pragma once

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "Common/CommonTypes.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/Swap.h"

class JitInterface;
class PointerWrap;

namespace Memory
{
class MemoryManager;
}

namespace PowerPC
{
struct PowerPCState;

constexpr u32 CACHE_SETS = 128;
constexpr u32 CACHE_WAYS = 8;
// Words per line.
constexpr u32 CACHE_BLOCK_SIZE = 8;
constexpr u32 CACHE_LINE_BYTES = CACHE_BLOCK_SIZE * 4;

constexpr u32 CACHE_EXRAM_BIT = 0x10000000;
constexpr u32 CACHE_VMEM_BIT = 0x20000000;

// Touching a way points the PLRU tree away from it.
constexpr std::array<u8, CACHE_WAYS> CACHE_PLRU_MASK = {11, 11, 19, 19, 37, 37, 69, 69};
constexpr std::array<u8, CACHE_WAYS> CACHE_PLRU_VALUE = {11, 3, 17, 1, 36, 4, 64, 0};

// 32 KiB, 8-way, 32-byte-line cache with tree pseudo-LRU replacement. Line data is kept in
// guest byte order. Addresses are region offsets: RAM offset, EXRAM offset | 0x10000000,
// fake-VMEM offset | 0x20000000.
struct Cache
{
  std::array<std::array<std::array<u8, CACHE_LINE_BYTES>, CACHE_WAYS>, CACHE_SETS> data{};
  std::array<std::array<u32, CACHE_WAYS>, CACHE_SETS> tags{};
  std::array<u8, CACHE_SETS> plru{};
  std::array<u8, CACHE_SETS> valid{};
  std::array<u8, CACHE_SETS> modified{};

  // One more than the way caching each 32-byte line of a region, 0 when none: the tables come
  // from zero pages, and only the entries of valid lines are ever set.
  struct LookupTable
  {
    Common::ZeroPagesArray<u8> entries;
    size_t count = 0;

    size_t size() const { return count; }
    u8& operator[](size_t i) { return entries[i]; }
    const u8& operator[](size_t i) const { return entries[i]; }
    // count zero entries, from pages the system gives zeroed.
    void Allocate(size_t new_count);
  };
  LookupTable lookup_table;
  LookupTable lookup_table_ex;
  LookupTable lookup_table_vmem;

  Memory::MemoryManager* memory = nullptr;
  // The memory manager's RAM mask, read once at Init.
  u32 ram_mask = 0;

  void Init(Memory::MemoryManager& memory_manager);
  void Reset();
  void Read(u32 address, void* destination, u32 length, bool no_allocate);
  void Write(u32 address, const void* source, u32 length, bool no_allocate);
  // dcbf: write back when dirty and drop the line.
  void Flush(u32 address);
  // dcbst: write back when dirty, keep the line.
  void Store(u32 address);
  // dcbi: drop the line without writing it back.
  void Invalidate(u32 address);
  void FlushAll();
  void DoState(PointerWrap& p);

  // The way holding the line of `address`, or none.
  std::optional<u32> FindWay(u32 address) const;

  // The common case of a 4-byte read in line: a RAM address whose line is cached. Touches the
  // line as Read does and gives the big-endian word; false (nothing touched) for anything else.
  // `line`, when given, is set to the line's 32 bytes.
  bool ReadWordHit(u32 address, u32* word, const u8** line = nullptr)
  {
    if ((address & (CACHE_EXRAM_BIT | CACHE_VMEM_BIT)) != 0 || (address & 0x1F) > 28)
      return false;
    const u32 index = (address & ram_mask) >> 5;
    if (index >= lookup_table.size())
      return false;
    const u32 way = lookup_table[index] - 1u;
    if (way >= CACHE_WAYS)
      return false;
    const u32 set = (address >> 5) & (CACHE_SETS - 1);
    const u8 touched = static_cast<u8>((plru[set] & ~CACHE_PLRU_MASK[way]) | CACHE_PLRU_VALUE[way]);
    if (touched != plru[set])
    {
      plru[set] = touched;
      ++epoch;
    }
    u32 raw;
    std::memcpy(&raw, &data[set][way][address & 0x1F], sizeof(raw));
    *word = Common::swap32(raw);
    if (line != nullptr)
      *line = data[set][way].data();
    return true;
  }

  // Counts every change of the cache's lines, tags and replacement order (a hit that leaves
  // the order as it was is none): a line kept by a reader stays as it is while this does.
  u64 epoch = 0;

protected:
  u8* LookupEntry(u32 address);
  std::optional<u32> GetWay(u32 address, bool no_allocate);
  void WriteBackLine(u32 set, u32 way);
  void DropLine(u32 address, bool write_back);
  void Touch(u32 set, u32 way);
};

struct InstructionCache : public Cache
{
  std::optional<u64> config_callback_id;
  bool disable_icache = false;

  InstructionCache() = default;
  InstructionCache(const InstructionCache&) = delete;
  InstructionCache& operator=(const InstructionCache&) = delete;
  ~InstructionCache();

  void Init(Memory::MemoryManager& memory_manager);
  void Reset(JitInterface& jit_interface);
  // icbi: drops the whole set of `address` and the compiled code of its line.
  void Invalidate(Memory::MemoryManager& memory_manager, JitInterface& jit_interface, u32 address);
  u32 ReadInstruction(Memory::MemoryManager& memory_manager, const PowerPCState& ppc_state,
                      u32 address);
  void RefreshConfig();
};
} // namespace PowerPC
