/*
 * Models a guest cache whose lines are found through byte tables instead of by comparing tags.
 * Reads and writes go through GetWay, which turns an address into a way and, on a miss, may evict
 * a victim and load the line; Touch then updates the replacement order. Tables, tags and valid
 * bits must agree: a line's entry is set when it becomes valid and cleared when it is dropped. The
 * instruction cache adds a configuration switch and tells the JIT about resets and invalidations.
 */
#include "Core/PowerPC/PPCCache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"

namespace PowerPC
{
namespace
{
constexpr u8 kNoWay = 0;

// A lookup entry for a way.
u8 EntryOf(u32 way)
{
  return static_cast<u8>(way + 1);
}

constexpr const std::array<u8, CACHE_WAYS>& kPlruMask = CACHE_PLRU_MASK;
constexpr const std::array<u8, CACHE_WAYS>& kPlruValue = CACHE_PLRU_VALUE;

u32 SetOf(u32 address)
{
  return (address >> 5) & 0x7F;
}

u32 LineAddress(u32 address)
{
  return address & ~0x1Fu;
}

// Picks the way to fill. Free ways go first, lowest number first: valid 0b00000111 gives 3. In a
// full set the tree is followed from bit 0, a clear bit leading to the lower half: plru 11 (bits
// 0, 1 and 3) goes to the upper half, finds bits 2 and 5 clear and gives way 4.
u32 VictimWay(u8 plru, u8 valid)
{
  if (valid != 0xFF)
    return static_cast<u32>(std::countr_one(valid));
  if ((plru & 1) == 0)
  {
    if ((plru & 2) == 0)
      return (plru & 8) == 0 ? 0 : 1;
    return (plru & 0x10) == 0 ? 2 : 3;
  }
  if ((plru & 4) == 0)
    return (plru & 0x20) == 0 ? 4 : 5;
  return (plru & 0x40) == 0 ? 6 : 7;
}
} // namespace

void Cache::Init(Memory::MemoryManager& memory_manager)
{
  memory = &memory_manager;
  ram_mask = memory_manager.GetRamMask();
  for (auto& set : data)
    for (auto& way : set)
      way.fill(0);
  for (auto& set : tags)
    set.fill(0);
  // With no line valid, Reset below looks up no old tags in the new tables.
  valid.fill(0);
  lookup_table.Allocate(memory_manager.GetRamSize() >> 5);
  lookup_table_ex.Allocate(memory_manager.GetExRamSize() >> 5);
  lookup_table_vmem.Allocate(memory_manager.GetFakeVMemSize() >> 5);
  Reset();
}

void Cache::LookupTable::Allocate(size_t new_count)
{
  // A page of the table is touched only when a line in it is cached. (calloc clears a table it
  // takes from the heap, which a freed large block makes it do.)
  entries = Common::AllocateZeroPages<u8>(new_count);
  count = new_count;
}

void Cache::Reset()
{
  // Only valid lines have entries.
  for (u32 set = 0; set < CACHE_SETS; set++)
  {
    for (u32 way = 0; way < CACHE_WAYS; way++)
    {
      if ((valid[set] & (1u << way)) == 0)
        continue;
      if (u8* entry = LookupEntry(tags[set][way]))
        *entry = kNoWay;
    }
  }
  valid.fill(0);
  plru.fill(0);
  modified.fill(0);
  ++epoch;
}

// One byte stands for 32 bytes of a region, so RAM offset 0x1040 uses entry 0x82. Null means that
// the address cannot be cached, which callers treat as a miss. Before Init the tables are empty
// and the result is null.
u8* Cache::LookupEntry(u32 address)
{
  LookupTable* table = &lookup_table;
  u32 mask = memory ? memory->GetRamMask() : 0;
  if ((address & CACHE_VMEM_BIT) != 0)
  {
    table = &lookup_table_vmem;
    mask = memory ? memory->GetFakeVMemMask() : 0;
  }
  else if ((address & CACHE_EXRAM_BIT) != 0)
  {
    table = &lookup_table_ex;
    mask = memory ? memory->GetExRamMask() : 0;
  }
  const u32 index = (address & mask) >> 5;
  if (index >= table->size())
    return nullptr;
  return &(*table)[index];
}

std::optional<u32> Cache::FindWay(u32 address) const
{
  const u8* entry = const_cast<Cache*>(this)->LookupEntry(address);
  if (entry == nullptr || *entry == kNoWay)
    return std::nullopt;
  return *entry - 1u;
}

// Clears the tree bits on the way's path, then sets those that must point elsewhere. For way 0 a
// plru of 0 becomes 11, so a full set would next evict way 4.
void Cache::Touch(u32 set, u32 way)
{
  ++epoch;
  plru[set] = static_cast<u8>((plru[set] & ~kPlruMask[way]) | kPlruValue[way]);
}

void Cache::WriteBackLine(u32 set, u32 way)
{
  memory->CopyToEmu(tags[set][way], data[set][way].data(), CACHE_LINE_BYTES);
}

std::optional<u32> Cache::GetWay(u32 address, bool no_allocate)
{
  u8* entry = LookupEntry(address);
  if (entry == nullptr)
    return std::nullopt;
  if (*entry != kNoWay)
    return *entry - 1u;
  if (no_allocate)
    return std::nullopt;

  // From here a line is loaded. Eviction comes first, because the write-back needs the old tag and
  // data, and the old line's entry can be found only through that tag.
  ++epoch;
  const u32 set = SetOf(address);
  const u32 way = VictimWay(plru[set], valid[set]);
  const u8 way_bit = static_cast<u8>(1u << way);
  if ((valid[set] & way_bit) != 0)
  {
    if ((modified[set] & way_bit) != 0)
      WriteBackLine(set, way);
    if (u8* old_entry = LookupEntry(tags[set][way]))
      *old_entry = kNoWay;
  }

  const u32 line = LineAddress(address);
  memory->CopyFromEmu(data[set][way].data(), line, CACHE_LINE_BYTES);
  *entry = EntryOf(way);
  tags[set][way] = line;
  valid[set] |= way_bit;
  // The fresh copy equals memory, so evicting it before a write needs no write-back.
  modified[set] &= static_cast<u8>(~way_bit);
  return way;
}

void Cache::Read(u32 address, void* destination, u32 length, bool no_allocate)
{
  u8* out = static_cast<u8*>(destination);
  while (length > 0)
  {
    const std::optional<u32> way = GetWay(address, no_allocate);
    // Stops at the end of the line: 4 bytes at 0x1E are done as 2 at 0x1E and 2 at 0x20, with a
    // lookup for each part.
    const u32 n = std::min(CACHE_LINE_BYTES - (address & 0x1F), length);
    if (!way)
    {
      memory->CopyFromEmu(out, address, n);
    }
    else
    {
      const u32 set = SetOf(address);
      Touch(set, *way);
      std::memcpy(out, &data[set][*way][address & 0x1F], n);
    }
    address += n;
    out += n;
    length -= n;
  }
}

void Cache::Write(u32 address, const void* source, u32 length, bool no_allocate)
{
  const u8* in = static_cast<const u8*>(source);
  while (length > 0)
  {
    const std::optional<u32> way = GetWay(address, no_allocate);
    const u32 n = std::min(CACHE_LINE_BYTES - (address & 0x1F), length);
    if (!way)
    {
      memory->CopyToEmu(address, in, n);
    }
    else
    {
      const u32 set = SetOf(address);
      Touch(set, *way);
      std::memcpy(&data[set][*way][address & 0x1F], in, n);
      modified[set] |= static_cast<u8>(1u << *way);
    }
    address += n;
    in += n;
    length -= n;
  }
}

void Cache::DropLine(u32 address, bool write_back)
{
  u8* entry = LookupEntry(address);
  if (entry == nullptr || *entry == kNoWay)
    return;
  const u32 set = SetOf(address);
  const u32 way = *entry - 1u;
  const u8 way_bit = static_cast<u8>(1u << way);
  // This also advances the epoch, which is how a reader that kept the line learns that it is gone.
  Touch(set, way);
  if ((valid[set] & way_bit) == 0)
    return;
  if (write_back && (modified[set] & way_bit) != 0)
    WriteBackLine(set, way);
  *entry = kNoWay;
  valid[set] &= static_cast<u8>(~way_bit);
  modified[set] &= static_cast<u8>(~way_bit);
}

void Cache::Flush(u32 address)
{
  DropLine(address, true);
}

void Cache::Invalidate(u32 address)
{
  DropLine(address, false);
}

void Cache::Store(u32 address)
{
  u8* entry = LookupEntry(address);
  if (entry == nullptr || *entry == kNoWay)
    return;
  const u32 set = SetOf(address);
  const u32 way = *entry - 1u;
  const u8 way_bit = static_cast<u8>(1u << way);
  Touch(set, way);
  if ((valid[set] & way_bit) != 0 && (modified[set] & way_bit) != 0)
    WriteBackLine(set, way);
  modified[set] &= static_cast<u8>(~way_bit);
}

void Cache::FlushAll()
{
  // The write-back must come before Reset, which forgets which lines were valid and modified.
  for (u32 set = 0; set < CACHE_SETS; set++)
  {
    for (u32 way = 0; way < CACHE_WAYS; way++)
    {
      const u8 way_bit = static_cast<u8>(1u << way);
      if ((valid[set] & way_bit) != 0 && (modified[set] & way_bit) != 0)
        WriteBackLine(set, way);
    }
  }
  Reset();
}

void Cache::DoState(PointerWrap& p)
{
  const auto for_each_valid_way = [this](auto&& action)
  {
    for (u32 set = 0; set < CACHE_SETS; set++)
      for (u32 way = 0; way < CACHE_WAYS; way++)
        if ((valid[set] & (1u << way)) != 0)
          action(set, way);
  };

  // The lookup tables are not saved, since they follow from tags and valid. The entries of the
  // present lines must be cleared while their tags are still here; after loading, entries are set
  // again from the loaded tags.
  if (p.IsReadMode())
  {
    for_each_valid_way(
        [this](u32 set, u32 way)
        {
          if (u8* entry = LookupEntry(tags[set][way]))
            *entry = kNoWay;
        });
  }

  ++epoch;
  p.DoBytes(data.data(), sizeof(data));
  p.Do(plru);
  p.Do(valid);
  p.DoBytes(tags.data(), sizeof(tags));
  p.Do(modified);

  if (p.IsReadMode())
  {
    for_each_valid_way(
        [this](u32 set, u32 way)
        {
          if (u8* entry = LookupEntry(tags[set][way]))
            *entry = EntryOf(way);
        });
  }
}

InstructionCache::~InstructionCache()
{
  // The callback captures this, so it must not outlive the object.
  if (config_callback_id)
    Config::RemoveConfigChangedCallback(*config_callback_id);
}

void InstructionCache::Init(Memory::MemoryManager& memory_manager)
{
  // A repeated Init keeps the callback it has. RefreshConfig is also called directly, because the
  // callback runs on later changes.
  if (!config_callback_id)
    config_callback_id = Config::AddConfigChangedCallback([this] { RefreshConfig(); });
  RefreshConfig();
  Cache::Init(memory_manager);
}

void InstructionCache::RefreshConfig()
{
  disable_icache = Config::Get(Config::MAIN_DISABLE_ICACHE);
  ++epoch;
}

void InstructionCache::Reset(JitInterface& jit_interface)
{
  Cache::Reset();
  jit_interface.ClearBlockCache();
}

void InstructionCache::Invalidate(Memory::MemoryManager&, JitInterface& jit_interface, u32 address)
{
  const u32 set = SetOf(address);
  // Lines go without write-back, whatever their tag: 0x1040 and 0x2040 both lie in set 2, so
  // either address empties it.
  for (u32 way = 0; way < CACHE_WAYS; way++)
  {
    if ((valid[set] & (1u << way)) != 0)
    {
      if (u8* entry = LookupEntry(tags[set][way]))
        *entry = kNoWay;
    }
  }
  valid[set] = 0;
  modified[set] = 0;
  ++epoch;
  jit_interface.InvalidateICacheLine(address);
}

u32 InstructionCache::ReadInstruction(Memory::MemoryManager& memory_manager,
                                      const PowerPCState& ppc_state, u32 address)
{
  const u32 hid0 = ppc_state.spr[SPR_HID0];
  if ((hid0 & HID0::ICE) == 0 || disable_icache)
    return memory_manager.Read_U32(address);

  u32 word;
  if (ReadWordHit(address, &word))
    return word;

  // Reached for misses and for EXRAM or fake-VMEM addresses. With ILOCK set, a miss is read from
  // memory without loading a line. Read gives bytes in guest order, hence the swap.
  u32 value;
  Read(address, &value, sizeof(value), (hid0 & HID0::ILOCK) != 0);
  return Common::swap32(value);
}
} // namespace PowerPC
