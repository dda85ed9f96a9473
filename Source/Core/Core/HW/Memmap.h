#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Common
{
class MemArena;
}

namespace Core
{
class System;
}

namespace MMIO
{
class Mapping;
}

namespace Memory
{
// Guest physical addresses of the fixed parts of the memory map.
constexpr u32 kRAMBase = 0x00000000;
constexpr u32 kEFBBase = 0x08000000;
constexpr u32 kEFBSize = 0x04000000;
constexpr u32 kMMIOBase = 0x0C000000;
constexpr u32 kMMIOSize = 0x04000000;
constexpr u32 kEXRAMBase = 0x10000000;
// The most of the physical space EXRAM can claim, whatever its configured size.
constexpr u32 kEXRAMSpan = 0x10000000;
constexpr u32 kFakeVMemBase = 0x7E000000;
constexpr u32 kLockedCacheBase = 0xE0000000;

// What a guest physical address reaches.
enum class PhysicalRegion : u8
{
  None = 0,
  RAM,
  LockedCache,
  FakeVMEM,
  EXRAM,
  EFB,
  MMIO,
};

constexpr bool IsHostBacked(PhysicalRegion region)
{
  return region == PhysicalRegion::RAM || region == PhysicalRegion::LockedCache ||
         region == PhysicalRegion::FakeVMEM || region == PhysicalRegion::EXRAM;
}

// A decoded physical address.
struct PhysicalLocation
{
  PhysicalRegion region = PhysicalRegion::None;
  // The address's byte in host memory; null for EFB, MMIO and unmapped addresses.
  u8* host = nullptr;
  // Offset within the region, mirrors folded.
  u32 offset = 0;
  // Bytes from the address to the end of the region.
  u32 bytes_left = 0;
};

// One region of the physical memory map. The host-backed ones come first, in the order of
// their views in the shared segment; EFB and MMIO follow, decoded but never backed.
struct PhysicalMemoryRegion
{
  // The manager's pointer member that holds the view (a null one for EFB and MMIO).
  u8** out_pointer = nullptr;
  u32 physical_address = 0;
  u32 size = 0;
  enum : u32
  {
    ALWAYS = 0,
    FAKE_VMEM = 1,
    WII_ONLY = 2,
  } flags = ALWAYS;
  u32 shm_position = 0;
  // Backed by a view of the shared segment.
  bool active = false;
  PhysicalRegion kind = PhysicalRegion::None;
  // Bytes of physical address space from physical_address that reach the region, 0 while it
  // is absent; offsets are masked with size - 1, so RAM repeats through its span.
  u32 decode_size = 0;
};

struct LogicalMemoryView
{
  void* mapped_pointer;
  u32 mapped_size;
};

struct PageTableMemoryView
{
  void* mapped_pointer;
  u32 mapped_size;
  bool writeable;
};

class MemoryManager
{
public:
  explicit MemoryManager(Core::System& system);
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;
  ~MemoryManager();

  static constexpr u32 kFakeVMemSize = 0x02000000;
  static constexpr u32 kL1CacheSize = 0x00040000;
  static constexpr u32 kPageTableEntries = 0x8000;
  static constexpr u32 kHostBackedRegions = 4;

  u32 GetRamSizeReal() const { return m_ram_size_real; }
  u32 GetRamSize() const { return m_ram_size; }
  u32 GetRamMask() const { return m_ram_mask; }
  u32 GetFakeVMemSize() const { return m_fakevmem_size; }
  u32 GetFakeVMemMask() const { return m_fakevmem_mask; }
  u32 GetL1CacheSize() const { return m_l1_cache_size; }
  u32 GetL1CacheMask() const { return m_l1_cache_mask; }
  u32 GetExRamSizeReal() const { return m_exram_size_real; }
  u32 GetExRamSize() const { return m_exram_size; }
  u32 GetExRamMask() const { return m_exram_mask; }

  u8* GetPhysicalBase() const { return m_physical_base; }
  u8* GetLogicalBase() const { return m_logical_base; }
  u8* GetPhysicalPageMappingsBase() const { return m_physical_page_mappings_base; }
  u8* GetLogicalPageMappingsBase() const { return m_logical_page_mappings_base; }

  u8* GetRAM() const { return m_ram; }
  u8* GetEXRAM() const { return m_exram; }
  u8* GetL1Cache() const { return m_l1_cache; }
  u8* GetFakeVMEM() const { return m_fake_vmem; }

  MMIO::Mapping* GetMMIOMapping() const { return m_mmio_mapping.get(); }

  // Decodes a guest physical address the way the CPU's loads and stores see it.
  PhysicalLocation LookupPhysical(u32 physical_address) const
  {
    const PhysicalMemoryRegion& region = RowOf(physical_address);
    const u32 relative = physical_address - region.physical_address;
    if (relative >= region.decode_size)
      return {};
    const u32 offset = relative & (region.size - 1);
    u8* const base = *region.out_pointer;
    return {region.kind, base != nullptr ? base + offset : nullptr, offset, region.size - offset};
  }
  // The region alone, for paths that rarely need the rest.
  PhysicalRegion GetPhysicalRegion(u32 physical_address) const
  {
    const PhysicalMemoryRegion& region = RowOf(physical_address);
    return physical_address - region.physical_address < region.decode_size ? region.kind
                                                                           : PhysicalRegion::None;
  }

  bool IsInitialized() const { return m_is_initialized; }
  bool IsAddressInFastmemArea(const u8* address) const;

  // Emulation thread, around a run.
  void Init();
  void Shutdown();
  // An empty register map, for the hardware blocks to fill (HW::RegisterMMIO).
  MMIO::Mapping& ResetMMIOMapping();
  void DoState(PointerWrap& p);

  // Fastmem arena, for the translating CPU cores.
  bool InitFastmemArena();
  void ShutdownFastmemArena();
  void UpdateDBATMappings(std::span<const u32> dbat_table);
  void MapPageTableEntry(u32 logical_address, u32 physical_address, bool writeable);
  void AddPageTableMapping(u32 logical_address, u32 physical_address, bool writeable, u32 size);
  void RemovePageTableMapping(u32 logical_address);
  void RemovePageTableMappings(const std::set<u32>& mappings);
  void RemoveAllPageTableMappings();

  // Host access by physical address, without translation, breakpoints or MMIO.
  u8* GetPointerForRange(u32 address, u64 size) const;
  // As GetPointerForRange, for a range the host asks about itself (a debugger, the automation):
  // null without the guest fault's alert when any of it lies outside guest memory.
  u8* FindPointerForRange(u32 address, u64 size) const;
  std::span<u8> GetSpanForAddress(u32 address) const;
  void CopyFromEmu(void* data, u32 address, u64 size) const;
  void CopyToEmu(u32 address, const void* data, u64 size);
  // Big-endian guest arrays to and from host order; a range outside guest memory copies nothing.
  void CopyFromEmuSwap16(u16* data, u32 address, u64 size) const;
  void CopyToEmuSwap16(u32 address, const u16* data, u64 size);
  void CopyToEmuSwap32(u32 address, const u32* data, u64 size);
  void Memset(u32 address, u8 value, u64 size);
  std::string GetString(u32 address, u64 size = 0) const;

  u8 Read_U8(u32 address) const;
  u16 Read_U16(u32 address) const;
  u32 Read_U32(u32 address) const;
  u64 Read_U64(u32 address) const;
  u32 Read_U32_Raw(u32 address) const;

  void Write_U8(u8 var, u32 address);
  void Write_U16(u16 var, u32 address);
  void Write_U32(u32 var, u32 address);
  void Write_U64(u64 var, u32 address);
  void Write_U32_Raw(u32 var, u32 address);
  void Write_U64_Raw(u64 var, u32 address);

  const std::map<u32, LogicalMemoryView>& GetDBATMappings() const { return m_dbat_mapped_entries; }
  const std::map<u32, PageTableMemoryView>& GetPageTableMappings() const
  {
    return m_page_table_mapped_entries;
  }
  const std::array<u8*, kPageTableEntries>& GetPhysicalPageTable() const
  {
    return m_physical_page_mappings;
  }
  const std::array<u8*, kPageTableEntries>& GetLogicalPageTable() const
  {
    return m_logical_page_mappings;
  }

private:
  // Host pointer and bytes left to the end of RAM or EXRAM; {null, 0} when unresolved, which
  // FindHostSpan leaves quiet and Resolve reports as the guest's fault.
  std::span<u8> FindHostSpan(u32 address) const;
  std::span<u8> Resolve(u32 address) const;
  // Rebuilds the block index after the region table changed.
  void IndexRegions();
  const PhysicalMemoryRegion& RowOf(u32 physical_address) const
  {
    return m_physical_regions[m_region_by_block[physical_address >> kRegionBlockShift]];
  }
  template <typename T> T ReadBigEndian(u32 address) const;
  template <typename T> void WriteBigEndian(T var, u32 address);
  void TrackPage(std::map<u32, std::vector<u32>>& map, u32 logical_address, u32 physical_address);
  bool IsHostPageComplete(const std::map<u32, std::vector<u32>>& map, u32 logical_address) const;

  u8* m_fastmem_arena = nullptr;
  u64 m_fastmem_arena_size = 0;
  u8* m_physical_base = nullptr;
  u8* m_logical_base = nullptr;
  u8* m_physical_page_mappings_base = nullptr;
  u8* m_logical_page_mappings_base = nullptr;

  u8* m_ram = nullptr;
  u8* m_exram = nullptr;
  u8* m_l1_cache = nullptr;
  u8* m_fake_vmem = nullptr;

  u32 m_ram_size_real = 0;
  u32 m_ram_size = 0;
  u32 m_ram_mask = 0;
  u32 m_fakevmem_size = 0;
  u32 m_fakevmem_mask = 0;
  u32 m_l1_cache_size = 0;
  u32 m_l1_cache_mask = 0;
  u32 m_exram_size_real = 0;
  u32 m_exram_size = 0;
  u32 m_exram_mask = 0;

  bool m_is_fastmem_arena_initialized = false;
  bool m_is_initialized = false;

  std::unique_ptr<MMIO::Mapping> m_mmio_mapping;

  std::unique_ptr<Common::MemArena> m_arena;

  u32 m_host_page_size = 0;
  u32 m_guest_pages_per_host_page = 0;
  // 0: host pages are 4 KiB; 1: a larger power of two; 2: not a power of two.
  int m_page_mapping_mode = 0;

  // The host-backed regions, EFB, MMIO, then an empty row that decodes nothing.
  static constexpr u8 kNoRegion = kHostBackedRegions + 2;
  std::array<PhysicalMemoryRegion, kNoRegion + 1> m_physical_regions{};
  // The view pointer of the regions without one.
  u8* m_no_view = nullptr;
  // The row of the region decoding each 16 MiB block of the physical space; no two regions
  // share a block.
  static constexpr u32 kRegionBlockShift = 24;
  std::array<u8, 1u << (32 - kRegionBlockShift)> m_region_by_block{};

  std::map<u32, LogicalMemoryView> m_dbat_mapped_entries;
  std::map<u32, PageTableMemoryView> m_page_table_mapped_entries;

  std::array<u8*, kPageTableEntries> m_physical_page_mappings{};
  std::array<u8*, kPageTableEntries> m_logical_page_mappings{};

  std::map<u32, std::vector<u32>> m_page_table_readable_pages;
  std::map<u32, std::vector<u32>> m_page_table_writeable_pages;

  Core::System& m_system;
};
} // namespace Memory
