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
// A guest memory region that is one view of the shared segment.
struct PhysicalMemoryRegion
{
  u8** out_pointer;
  u32 physical_address;
  u32 size;
  enum : u32
  {
    ALWAYS = 0,
    FAKE_VMEM = 1,
    WII_ONLY = 2,
  } flags;
  u32 shm_position;
  bool active;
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

  bool IsInitialized() const { return m_is_initialized; }
  bool IsAddressInFastmemArea(const u8* address) const;

  // Emulation thread, around a run.
  void Init();
  void Shutdown();
  void InitMMIO(Core::System& system);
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
  std::span<u8> GetSpanForAddress(u32 address) const;
  void CopyFromEmu(void* data, u32 address, u64 size) const;
  void CopyToEmu(u32 address, const void* data, u64 size);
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
  // Host pointer and bytes left to the end of RAM or EXRAM; {null, 0} when unresolved.
  std::span<u8> Resolve(u32 address) const;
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

  std::array<PhysicalMemoryRegion, 4> m_physical_regions{};

  std::map<u32, LogicalMemoryView> m_dbat_mapped_entries;
  std::map<u32, PageTableMemoryView> m_page_table_mapped_entries;

  std::array<u8*, kPageTableEntries> m_physical_page_mappings{};
  std::array<u8*, kPageTableEntries> m_logical_page_mappings{};

  std::map<u32, std::vector<u32>> m_page_table_readable_pages;
  std::map<u32, std::vector<u32>> m_page_table_writeable_pages;

  Core::System& m_system;
};
} // namespace Memory
