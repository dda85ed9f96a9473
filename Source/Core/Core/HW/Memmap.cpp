/*
 * Keeps guest memory in one shared segment and maps it into the host more than once: as a view per
 * active region for the emulator's own accessors, and, inside a reserved window, as a physical and
 * a logical image of the guest's address space. Init must run first, since InitFastmemArena maps
 * the segment positions it assigns. UpdateDBATMappings and MapPageTableEntry then fill the logical
 * image as translations change. The accessors in the second half find the host span for an
 * address, check the length against it and copy, swapping bytes where needed.
 */
#include "Core/HW/Memmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Host/MemArena.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"

namespace Memory
{
namespace
{
// The window holds two 4 GiB images, physical at 2 GiB and logical at 8 GiB. That leaves 2 GiB
// gaps before, between and after them: 0 to 2, 6 to 8 and 12 to 14 GiB.
constexpr u64 kArenaSize = 0x380000000; // 14 GiB
constexpr u64 kPhysicalImageOffset = 0x80000000;
constexpr u64 kLogicalImageOffset = 0x200000000;
// BAT translations work in these 128 KiB pages; page table entries use 4 KiB pages instead.
constexpr u32 kGuestPageShift = 17;
constexpr u32 kGuestPageSize = 1u << kGuestPageShift;
// A flag in the low three bits of a DBAT table entry; the bits above them hold the physical page
// address.
constexpr u32 kFastRamBit = 2;
// Cannot collide with a tracked page, since a 4 KiB aligned address has its low twelve bits clear.
constexpr u32 kUntracked = 0xFFFFFFFF;

// Rounding up lets size - 1 serve as an address mask. 24 MiB, 0x1800000, becomes 0x2000000 with
// mask 0x1FFFFFF; zero becomes 1, whose mask is 0.
u32 NextPowerOfTwo(u32 size)
{
  return size <= 1 ? 1 : std::bit_ceil(size);
}

// Until the on-screen display exists, messages meant for the player go to the log.
void ShowMessage(std::string_view text, u32 milliseconds)
{
  NOTICE_LOG_FMT(MI, "{} ({} ms)", text, milliseconds);
}

// Byte-swaps count 16-bit words from src to dst, eight at a time: each group becomes one vector
// load, swap and store, which matters to the audio microcodes that move voice blocks every frame.
void CopySwap16(u8* dst, const u8* src, u64 count)
{
  u64 i = 0;
  // The count is in words: 11 takes one pass here and leaves three words to the loop below. Going
  // through memcpy means neither pointer needs 16-bit alignment.
  for (; i + 8 <= count; i += 8)
  {
    std::array<u16, 8> words;
    std::memcpy(words.data(), src + 2 * i, sizeof(words));
    for (u16& word : words)
      word = Common::swap16(word);
    std::memcpy(dst + 2 * i, words.data(), sizeof(words));
  }
  for (; i < count; ++i)
  {
    const u16 word = Common::swap16(src + 2 * i);
    std::memcpy(dst + 2 * i, &word, sizeof(word));
  }
}
} // namespace

MemoryManager::MemoryManager(Core::System& system)
    : m_arena(std::make_unique<Common::MemArena>()), m_system(system)
{
  const u32 granularity = m_arena->GetMappingGranularity();
  m_host_page_size = granularity;
  m_guest_pages_per_host_page = granularity / 4096;
  // Mode 0 maps page table entries one to one. Mode 1 has to gather several 4 KiB guest pages into
  // one host page, four of them at 16 KiB granularity. Mode 2 maps none.
  if (granularity == 4096)
    m_page_mapping_mode = 0;
  else if (std::has_single_bit(granularity))
    m_page_mapping_mode = 1;
  else
    m_page_mapping_mode = 2;

  // The EFB and MMIO rows serve address decoding alone. They have no host memory, so their
  // out_pointer is the shared m_no_view, and Init fills rows 0 to 3 without rewriting them.
  m_physical_regions[kHostBackedRegions] = {.out_pointer = &m_no_view,
                                            .physical_address = kEFBBase,
                                            .size = kEFBSize,
                                            .kind = PhysicalRegion::EFB,
                                            .decode_size = kEFBSize};
  m_physical_regions[kHostBackedRegions + 1] = {.out_pointer = &m_no_view,
                                                .physical_address = kMMIOBase,
                                                .size = kMMIOSize,
                                                .kind = PhysicalRegion::MMIO,
                                                .decode_size = kMMIOSize};
  m_physical_regions[kNoRegion] = {.out_pointer = &m_no_view};
  IndexRegions();
}

// Rebuilds the table from address block to region row, and must run again whenever a base or
// decode_size changes. Blocks that no row claims stay at kNoRegion; where two rows claim a block,
// the later row wins.
void MemoryManager::IndexRegions()
{
  m_region_by_block.fill(kNoRegion);
  for (u32 row = 0; row < m_physical_regions.size(); ++row)
  {
    const PhysicalMemoryRegion& region = m_physical_regions[row];
    if (region.decode_size == 0)
      continue;
    const u32 first = region.physical_address >> kRegionBlockShift;
    // Subtracting 1 before adding keeps a region that ends at 4 GiB from wrapping to 0, and one
    // that ends on a block boundary from claiming the next block.
    const u32 last = (region.physical_address + (region.decode_size - 1)) >> kRegionBlockShift;
    for (u32 block = first; block <= last; ++block)
      m_region_by_block[block] = static_cast<u8>(row);
  }
}

MemoryManager::~MemoryManager() = default;

void MemoryManager::Init()
{
  m_ram_size_real = Config::GetEmulatedMEM1Size();
  m_ram_size = NextPowerOfTwo(m_ram_size_real);
  m_ram_mask = m_ram_size - 1;
  m_fakevmem_size = kFakeVMemSize;
  m_fakevmem_mask = kFakeVMemSize - 1;
  m_l1_cache_size = kL1CacheSize;
  m_l1_cache_mask = kL1CacheSize - 1;
  m_exram_size_real = Config::GetEmulatedMEM2Size();
  m_exram_size = NextPowerOfTwo(m_exram_size_real);
  m_exram_mask = m_exram_size - 1;

  // RAM repeats up to the EFB; EXRAM stops at the end of its span.
  m_physical_regions[0] = {.out_pointer = &m_ram,
                           .physical_address = kRAMBase,
                           .size = m_ram_size,
                           .flags = PhysicalMemoryRegion::ALWAYS,
                           .kind = PhysicalRegion::RAM,
                           .decode_size = kEFBBase - kRAMBase};
  m_physical_regions[1] = {.out_pointer = &m_l1_cache,
                           .physical_address = kLockedCacheBase,
                           .size = m_l1_cache_size,
                           .flags = PhysicalMemoryRegion::ALWAYS,
                           .kind = PhysicalRegion::LockedCache,
                           .decode_size = m_l1_cache_size};
  m_physical_regions[2] = {.out_pointer = &m_fake_vmem,
                           .physical_address = kFakeVMemBase,
                           .size = m_fakevmem_size,
                           .flags = PhysicalMemoryRegion::FAKE_VMEM,
                           .kind = PhysicalRegion::FakeVMEM,
                           .decode_size = m_fakevmem_size};
  m_physical_regions[3] = {.out_pointer = &m_exram,
                           .physical_address = kEXRAMBase,
                           .size = m_exram_size,
                           .flags = PhysicalMemoryRegion::WII_ONLY,
                           .kind = PhysicalRegion::EXRAM,
                           .decode_size = std::min(m_exram_size, kEXRAMSpan)};

  const bool wii = m_system.IsWii();
  const bool mmu = m_system.IsMMUMode();
  u64 mem_size = 0;
  for (u32 i = 0; i < kHostBackedRegions; ++i)
  {
    PhysicalMemoryRegion& region = m_physical_regions[i];
    // EXRAM needs a Wii; the fake VMEM is present when the system is neither a Wii nor in MMU
    // mode.
    region.active = (wii || (region.flags & PhysicalMemoryRegion::WII_ONLY) == 0) &&
                    ((!wii && !mmu) || (region.flags & PhysicalMemoryRegion::FAKE_VMEM) == 0);
    if (!region.active)
    {
      // Without a decode range IndexRegions skips the row, so its blocks are not assigned to a
      // region that has no memory behind it.
      region.decode_size = 0;
      continue;
    }
    // Active regions are packed back to back in the segment, independent of their guest addresses.
    // With 24 MiB of RAM rounded up to 0x2000000, the locked cache starts at segment position
    // 0x2000000.
    region.shm_position = static_cast<u32>(mem_size);
    mem_size += region.size;
  }

  m_arena->GrabSharedMemorySegment(mem_size, "orvex-emu");

  m_physical_page_mappings.fill(nullptr);
  for (const PhysicalMemoryRegion& region : m_physical_regions)
  {
    if (!region.active)
      continue;
    u8* base = static_cast<u8*>(m_arena->CreateView(region.shm_position, region.size));
    if (!base)
    {
      PanicAlertFmt("Memory::Init(): Failed to create view for physical region at 0x{:08X} "
                    "(size 0x{:08X}).",
                    region.physical_address, region.size);
      // Guest memory is unusable; end with a failure status rather than pretend success.
      std::exit(EXIT_FAILURE);
    }
    *region.out_pointer = base;
    // One entry per 128 KiB page, holding the host address of that page. The loop stops at
    // region.size, so the RAM mirrors that decode_size also covers get no entries from it.
    for (u32 k = 0; k < region.size; k += kGuestPageSize)
      m_physical_page_mappings[(region.physical_address + k) >> kGuestPageShift] = base + k;
  }

  m_physical_page_mappings_base = reinterpret_cast<u8*>(m_physical_page_mappings.data());
  m_logical_page_mappings_base = reinterpret_cast<u8*>(m_logical_page_mappings.data());

  // The segment was created just above, so every region already reads as zero; clearing it
  // would only fault in pages the run may never touch.
  INFO_LOG_FMT(MI, "Memory system initialized. RAM at {}", fmt::ptr(m_ram));
  // Has to follow the loop that settles which regions are active, because that loop zeroes the
  // decode_size of the others.
  IndexRegions();
  m_is_initialized = true;
}

// The window goes first: its views map the same segment, and unmapping them needs the region rows
// as they were. The segment itself is released after the last view of it.
void MemoryManager::Shutdown()
{
  ShutdownFastmemArena();
  m_is_initialized = false;
  for (PhysicalMemoryRegion& region : m_physical_regions)
  {
    if (!region.active)
      continue;
    // The pointers are reset to null because DoState tells from them whether the fake VMEM and
    // EXRAM exist.
    if (*region.out_pointer)
      m_arena->ReleaseView(*region.out_pointer, region.size);
    *region.out_pointer = nullptr;
    region.decode_size = 0;
  }
  IndexRegions();
  m_arena->ReleaseSharedMemorySegment();
  m_mmio_mapping.reset();
  INFO_LOG_FMT(MI, "Memory system shut down.");
}

MMIO::Mapping& MemoryManager::ResetMMIOMapping()
{
  // Destroys the previous mapping, so references returned by an earlier call dangle and handlers
  // have to be registered again on the new one.
  m_mmio_mapping = std::make_unique<MMIO::Mapping>();
  return *m_mmio_mapping;
}

bool MemoryManager::IsAddressInFastmemArea(const u8* address) const
{
  // The upper bound is exclusive, and without a window the answer is false for any address.
  return m_fastmem_arena && address >= m_fastmem_arena &&
         address < m_fastmem_arena + m_fastmem_arena_size;
}

bool MemoryManager::InitFastmemArena()
{
  // A repeated call keeps the existing window and the views in it.
  if (m_is_fastmem_arena_initialized)
    return true;

  m_fastmem_arena = static_cast<u8*>(m_arena->ReserveMemoryRegion(kArenaSize));
  if (!m_fastmem_arena)
  {
    PanicAlertFmt("Memory::InitFastmemArena(): Failed finding a memory base.");
    return false;
  }

  m_physical_base = m_fastmem_arena + kPhysicalImageOffset;
  m_logical_base = m_fastmem_arena + kLogicalImageOffset;

  for (const PhysicalMemoryRegion& region : m_physical_regions)
  {
    if (!region.active)
      continue;
    // A physical address is a plain offset from m_physical_base: 0x3100 lands 0x80003100 bytes
    // into the window. A view anywhere but at target would break that sum, hence the comparison
    // below.
    u8* target = m_physical_base + region.physical_address;
    void* view = m_arena->MapInMemoryRegion(region.shm_position, region.size, target, true);
    if (view != target)
    {
      PanicAlertFmt("Memory::InitFastmemArena(): Failed to map memory region at 0x{:08X} "
                    "(size 0x{:08X}) into physical fastmem region.",
                    region.physical_address, region.size);
      return false;
    }
  }

  m_is_fastmem_arena_initialized = true;
  m_fastmem_arena_size = kArenaSize;
  return true;
}

// Does nothing unless InitFastmemArena succeeded. The logical page pointer table stays valid
// afterwards, because its entries point into the views made by Init and not into the window.
void MemoryManager::ShutdownFastmemArena()
{
  if (!m_is_fastmem_arena_initialized)
    return;

  // Where the window's release takes its views along, one release does for all of them.
  if (!m_arena->ReleasesViewsWithRegion())
  {
    for (const PhysicalMemoryRegion& region : m_physical_regions)
    {
      if (region.active)
        m_arena->UnmapFromMemoryRegion(m_physical_base + region.physical_address, region.size);
    }
    for (const auto& [logical, view] : m_dbat_mapped_entries)
      m_arena->UnmapFromMemoryRegion(view.mapped_pointer, view.mapped_size);
    for (const auto& [logical, view] : m_page_table_mapped_entries)
      m_arena->UnmapFromMemoryRegion(view.mapped_pointer, view.mapped_size);
  }
  // The records are dropped on both paths, since a later unmap through them would touch addresses
  // that no longer belong to the window.
  m_dbat_mapped_entries.clear();
  m_page_table_mapped_entries.clear();
  m_arena->ReleaseMemoryRegionWithViews();
  m_page_table_readable_pages.clear();
  m_page_table_writeable_pages.clear();

  m_fastmem_arena = nullptr;
  m_fastmem_arena_size = 0;
  m_physical_base = nullptr;
  m_logical_base = nullptr;
  m_is_fastmem_arena_initialized = false;
}

// Replaces the whole BAT part of the logical image from a table indexed by logical address >> 17.
// Page table views are removed too, since they share the address range the new views are placed
// in; callers have to add them again afterwards.
void MemoryManager::UpdateDBATMappings(std::span<const u32> dbat_table)
{
  for (const auto& [logical, view] : m_dbat_mapped_entries)
    m_arena->UnmapFromMemoryRegion(view.mapped_pointer, view.mapped_size);
  m_dbat_mapped_entries.clear();
  RemoveAllPageTableMappings();
  m_logical_page_mappings.fill(nullptr);

  const u32 entries = static_cast<u32>(std::min<std::size_t>(dbat_table.size(), kPageTableEntries));
  for (u32 i = 0; i < entries; ++i)
  {
    if ((dbat_table[i] & kFastRamBit) == 0)
      continue;

    // Neighbouring entries whose physical pages also follow each other are joined, so one view
    // covers them. If entries 0x4000 and 0x4001 hold pages 0x00000000 and 0x00020000, the run is 2
    // and maps logical 0x80000000 for 0x40000 bytes.
    const u32 physical_start = dbat_table[i] & ~7u;
    u32 run = 1;
    while (i + run < entries && (dbat_table[i + run] & kFastRamBit) != 0 &&
           (dbat_table[i + run] & ~7u) == physical_start + run * kGuestPageSize)
    {
      ++run;
    }

    const u32 logical_start = i << kGuestPageShift;
    // Computed in 64 bits so that a run ending at 4 GiB keeps an end above its start.
    const u64 physical_end = u64{physical_start} + u64{run} * kGuestPageSize;
    // A run may reach past a region or across several, so it is cut against each active one. Parts
    // without host memory get no view and keep null page pointers.
    for (const PhysicalMemoryRegion& region : m_physical_regions)
    {
      if (!region.active)
        continue;
      const u64 region_end = u64{region.physical_address} + region.size;
      const u64 start = std::max<u64>(physical_start, region.physical_address);
      const u64 end = std::min(physical_end, region_end);
      if (start >= end)
        continue;

      const u32 intersection_start = static_cast<u32>(start);
      const u32 length = static_cast<u32>(end - start);
      const u32 offset_in_region = intersection_start - region.physical_address;
      // Moves the cut start back into logical space. A run from logical 0x90000000 to physical
      // 0x10000000 whose cut starts at 0x10020000 gives 0x90020000.
      const u32 logical_address = intersection_start + logical_start - physical_start;

      if (m_is_fastmem_arena_initialized)
      {
        u8* target = m_logical_base + logical_address;
        void* view = m_arena->MapInMemoryRegion(region.shm_position + offset_in_region, length,
                                                target, true);
        if (view != target)
        {
          PanicAlertFmt("Memory::UpdateDBATMappings(): Failed to map memory region at 0x{:08X} "
                        "(size 0x{:08X}) into logical fastmem region at 0x{:08X}.",
                        intersection_start, length, logical_address);
          continue;
        }
        // Keyed by the view itself: a run that crosses two regions makes two views.
        m_dbat_mapped_entries.try_emplace(logical_address, LogicalMemoryView{view, length});
      }

      // The pointer table is filled whether or not the window exists, so translation by table
      // works without fastmem.
      u8* region_base = *region.out_pointer;
      for (u32 k = 0; k < length; k += kGuestPageSize)
      {
        m_logical_page_mappings[(logical_address + k) >> kGuestPageShift] =
            region_base + offset_in_region + k;
      }
    }

    // The loop's own increment supplies the last step, which lands on the first entry after the
    // run.
    i += run - 1;
  }
}

// Records which physical page backs a guest page, in the slot list of its host page. With 16 KiB
// host pages, logical 0x80006000 goes to key 0x80004000, slot 2.
void MemoryManager::TrackPage(std::map<u32, std::vector<u32>>& map, u32 logical_address,
                              u32 physical_address)
{
  const u32 key = logical_address & ~(m_host_page_size - 1);
  auto [it, inserted] = map.try_emplace(key);
  if (inserted)
    it->second.assign(m_guest_pages_per_host_page, kUntracked);
  it->second[(logical_address >> 12) & ((m_host_page_size - 1) >> 12)] = physical_address;
}

bool MemoryManager::IsHostPageComplete(const std::map<u32, std::vector<u32>>& map,
                                       u32 logical_address) const
{
  const auto it = map.find(logical_address & ~(m_host_page_size - 1));
  if (it == map.end())
    return false;
  const std::vector<u32>& slots = it->second;
  // One host view can stand for the group only if its physical pages are consecutive and start on
  // a host page boundary. At 16 KiB, 0x4000, 0x5000, 0x6000, 0x7000 qualifies; 0x5000, 0x6000,
  // 0x7000, 0x8000 does not. An untracked slot fails the comparison as well.
  if (slots[0] == kUntracked || (slots[0] & (m_host_page_size - 1)) != 0)
    return false;
  for (u32 i = 1; i < slots.size(); ++i)
  {
    if (slots[i] != slots[0] + i * 4096)
      return false;
  }
  return true;
}

// Adds one 4 KiB translation to the logical image, or does nothing without a window. In mode 1 the
// view appears once the last guest page of its host page has been tracked.
void MemoryManager::MapPageTableEntry(u32 logical_address, u32 physical_address, bool writeable)
{
  if (!m_is_fastmem_arena_initialized)
    return;

  switch (m_page_mapping_mode)
  {
  case 0:
    AddPageTableMapping(logical_address, physical_address, writeable, 4096);
    return;
  case 1:
  {
    // Writeable pages are entered in both maps. If three of four pages are writeable, the readable
    // list can still be complete, and the host page is then mapped read-only.
    TrackPage(m_page_table_readable_pages, logical_address, physical_address);
    if (writeable)
      TrackPage(m_page_table_writeable_pages, logical_address, physical_address);
    const bool readable_complete = IsHostPageComplete(m_page_table_readable_pages, logical_address);
    const bool writeable_complete =
        writeable && IsHostPageComplete(m_page_table_writeable_pages, logical_address);
    if (!readable_complete && !writeable_complete)
      return;
    // A complete group is consecutive and aligned, so masking any member's physical address yields
    // the one in slot 0: 0x6000 becomes 0x4000 at 16 KiB.
    const u32 page_mask = ~(m_host_page_size - 1);
    AddPageTableMapping(logical_address & page_mask, physical_address & page_mask,
                        writeable_complete, m_host_page_size);
    return;
  }
  default:
    return;
  }
}

// Both addresses must be aligned to size, which is 4096 or the host page size. If the logical page
// already has a view, only its protection is changed, so a page that moves to another physical
// address must go through RemovePageTableMappings first.
void MemoryManager::AddPageTableMapping(u32 logical_address, u32 physical_address, bool writeable,
                                        u32 size)
{
  const u64 physical_end = u64{physical_address} + size;
  for (const PhysicalMemoryRegion& region : m_physical_regions)
  {
    if (!region.active)
      continue;
    const u64 start = std::max<u64>(physical_address, region.physical_address);
    const u64 end = std::min<u64>(physical_end, u64{region.physical_address} + region.size);
    if (start >= end)
      continue;

    const u32 intersection_start = static_cast<u32>(start);
    const u32 length = static_cast<u32>(end - start);
    u8* target = m_logical_base + intersection_start + logical_address - physical_address;

    const auto it = m_page_table_mapped_entries.find(logical_address);
    if (it == m_page_table_mapped_entries.end())
    {
      void* view = m_arena->MapInMemoryRegion(region.shm_position +
                                                  (intersection_start - region.physical_address),
                                              length, target, writeable);
      if (!view)
      {
        PanicAlertFmt("Memory::AddPageTableMapping(): Failed to map memory region at 0x{:08X} "
                      "(size 0x{:08X}) into logical fastmem region at 0x{:08X}.",
                      intersection_start, length, logical_address);
        continue;
      }
      m_page_table_mapped_entries.emplace(logical_address,
                                          PageTableMemoryView{view, length, writeable});
    }
    else if (it->second.mapped_pointer == target && it->second.mapped_size == length)
    {
      // Same place and length as the recorded view, so changing the protection is enough and no
      // remapping is needed. The record follows only after the change succeeded.
      if (!m_arena->ProtectView(target, length, writeable))
      {
        PanicAlertFmt("Memory::AddPageTableMapping(): Failed to change protection for memory "
                      "region at 0x{:08X} (size 0x{:08X}, logical fastmem region at 0x{:08X}).",
                      intersection_start, length, logical_address);
        continue;
      }
      it->second.writeable = writeable;
    }
  }
}

// The address must be the key the view was added under: the guest page in mode 0, the host page
// base in mode 1. An address without a view is ignored.
void MemoryManager::RemovePageTableMapping(u32 logical_address)
{
  const auto it = m_page_table_mapped_entries.find(logical_address);
  if (it == m_page_table_mapped_entries.end())
    return;
  m_arena->UnmapFromMemoryRegion(it->second.mapped_pointer, it->second.mapped_size);
  m_page_table_mapped_entries.erase(it);
}

void MemoryManager::RemovePageTableMappings(const std::set<u32>& mappings)
{
  switch (m_page_mapping_mode)
  {
  case 0:
    for (u32 logical_address : mappings)
      RemovePageTableMapping(logical_address);
    return;
  case 1:
    // Losing one guest page makes the whole host page incomplete, so its view goes. The other
    // slots stay tracked, and adding the missing page again completes the group. A second address
    // in the same host page finds the view already gone.
    for (u32 logical_address : mappings)
    {
      const u32 key = logical_address & ~(m_host_page_size - 1);
      const u32 slot = (logical_address >> 12) & ((m_host_page_size - 1) >> 12);
      for (auto* map : {&m_page_table_readable_pages, &m_page_table_writeable_pages})
      {
        const auto it = map->find(key);
        if (it != map->end())
          it->second[slot] = kUntracked;
      }
      RemovePageTableMapping(key);
    }
    return;
  default:
    return;
  }
}

// Clears the tracking along with the views; leftover slots could otherwise complete a host page
// from translations that are no longer in force.
void MemoryManager::RemoveAllPageTableMappings()
{
  for (const auto& [logical, view] : m_page_table_mapped_entries)
    m_arena->UnmapFromMemoryRegion(view.mapped_pointer, view.mapped_size);
  m_page_table_mapped_entries.clear();
  m_page_table_readable_pages.clear();
  m_page_table_writeable_pages.clear();
}

std::span<u8> MemoryManager::FindHostSpan(u32 address) const
{
  // Host accessors see RAM and EXRAM through every 1 GiB mirror, up to their real sizes, and
  // never RAM's own mirrors.
  const u32 masked = address & 0x3FFFFFFF;
  const PhysicalLocation location = LookupPhysical(masked);
  // The span runs to the end of real RAM, not of the rounded size. With 24 MiB, 0x80003100 masks
  // to 0x3100 and leaves 0x17FCF00 bytes, while 0x81800000 is already outside.
  if (location.region == PhysicalRegion::RAM && masked < m_ram_size_real)
    return {location.host, m_ram_size_real - masked};
  if (location.region == PhysicalRegion::EXRAM && location.offset < m_exram_size_real)
    return {location.host, m_exram_size_real - location.offset};
  // Other regions, such as the locked cache and the fake VMEM, are not reachable through these
  // accessors.
  return {};
}

// Adds an alert with the guest's PC and LR to FindHostSpan, for callers that regard a bad address
// as an error.
std::span<u8> MemoryManager::Resolve(u32 address) const
{
  const std::span<u8> span = FindHostSpan(address);
  if (span.data() != nullptr)
    return span;
  const PowerPC::PowerPCState& ppc = m_system.GetPPCState();
  PanicAlertFmt("Unknown Pointer {:#010x} PC {:#010x} LR {:#010x}", address & 0x3FFFFFFF, ppc.pc,
                ppc.spr[PowerPC::SPR_LR]);
  return {};
}

// The quiet counterpart of GetPointerForRange: null means the range does not fit, and no alert is
// raised.
u8* MemoryManager::FindPointerForRange(u32 address, u64 size) const
{
  const std::span<u8> span = FindHostSpan(address);
  return span.data() != nullptr && size <= span.size() ? span.data() : nullptr;
}

u8* MemoryManager::GetPointerForRange(u32 address, u64 size) const
{
  const std::span<u8> span = Resolve(address);
  if (span.data() == nullptr)
    return nullptr;
  // Compares the length with what is left of the region instead of adding it to the address, so a
  // huge size cannot wrap around.
  if (size > span.size())
  {
    PanicAlertFmt("Oversized range in GetPointerForRange. {:x} bytes at {:#010x}", size, address);
    return nullptr;
  }
  return span.data();
}

std::span<u8> MemoryManager::GetSpanForAddress(u32 address) const
{
  return Resolve(address);
}

void MemoryManager::CopyFromEmu(void* data, u32 address, u64 size) const
{
  // An empty copy succeeds before the address is looked at, so it raises no alert even for an
  // invalid one.
  if (size == 0)
    return;
  const u8* pointer = GetPointerForRange(address, size);
  if (!pointer)
  {
    // The destination is left untouched here; the Read functions rely on that to return the 0 they
    // started with.
    PanicAlertFmt("Invalid range in CopyFromEmu. {:x} bytes from {:#010x}", size, address);
    return;
  }
  std::memcpy(data, pointer, size);
}

void MemoryManager::CopyToEmu(u32 address, const void* data, u64 size)
{
  if (size == 0)
    return;
  u8* pointer = GetPointerForRange(address, size);
  if (!pointer)
  {
    PanicAlertFmt("Invalid range in CopyToEmu. {:x} bytes to {:#010x}", size, address);
    return;
  }
  std::memcpy(pointer, data, size);
}

// The size is in bytes and an odd last byte is dropped: 5 copies two words. The range check still
// covers all 5.
void MemoryManager::CopyFromEmuSwap16(u16* data, u32 address, u64 size) const
{
  const u8* pointer = GetPointerForRange(address, size);
  if (pointer == nullptr || size < 2)
    return;
  CopySwap16(reinterpret_cast<u8*>(data), pointer, size / 2);
}

void MemoryManager::CopyToEmuSwap16(u32 address, const u16* data, u64 size)
{
  u8* pointer = GetPointerForRange(address, size);
  if (pointer == nullptr)
    return;
  CopySwap16(pointer, reinterpret_cast<const u8*>(data), size / 2);
}

void MemoryManager::CopyToEmuSwap32(u32 address, const u32* data, u64 size)
{
  u8* pointer = GetPointerForRange(address, size);
  if (pointer == nullptr)
    return;
  // Whole words only: a size of 10 writes two of them and leaves the last two bytes unwritten.
  for (u64 i = 0; i < size / 4; ++i)
  {
    const u32 swapped = Common::swap32(data[i]);
    std::memcpy(pointer + 4 * i, &swapped, sizeof(swapped));
  }
}

void MemoryManager::Memset(u32 address, u8 value, u64 size)
{
  if (size == 0)
    return;
  u8* pointer = GetPointerForRange(address, size);
  if (!pointer)
  {
    PanicAlertFmt("Invalid range in Memset. {:x} bytes at {:#010x}", size, address);
    return;
  }
  std::memset(pointer, value, size);
}

// With a size, reads a fixed field and cuts it at the first null byte; with size 0, reads on until
// a null byte is found.
std::string MemoryManager::GetString(u32 address, u64 size) const
{
  std::string result;
  if (size != 0)
  {
    result.resize(size);
    CopyFromEmu(result.data(), address, size);
    // Cuts a field such as "ab", null, "xyz" to "ab". A failed copy leaves the zeros from resize,
    // so the result is then empty.
    result.resize(std::strlen(result.c_str()));
    return result;
  }

  // Every byte is looked up anew, so a string without a terminator stops at the end of memory with
  // an alert and returns what was gathered so far.
  for (u32 current = address;; ++current)
  {
    const u8* pointer = GetPointerForRange(current, 1);
    if (!pointer)
    {
      PanicAlertFmt("Invalid range in CopyFromEmu. {:x} bytes from {:#010x}", 1, current);
      break;
    }
    if (*pointer == 0)
      break;
    result.push_back(static_cast<char>(*pointer));
  }
  return result;
}

// Guest bytes 12 34 give 0x1234 on any host. A failed copy gives 0, since swapping zero changes
// nothing.
template <typename T> T MemoryManager::ReadBigEndian(u32 address) const
{
  T value = 0;
  CopyFromEmu(&value, address, sizeof(T));
  return Common::FromBigEndian(value);
}

// Takes the value first and the address second, the reverse of CopyToEmu.
template <typename T> void MemoryManager::WriteBigEndian(T var, u32 address)
{
  const T stored = Common::ToBigEndian(var);
  CopyToEmu(address, &stored, sizeof(T));
}

u8 MemoryManager::Read_U8(u32 address) const
{
  u8 value = 0;
  CopyFromEmu(&value, address, sizeof(value));
  return value;
}

u16 MemoryManager::Read_U16(u32 address) const
{
  return ReadBigEndian<u16>(address);
}

u32 MemoryManager::Read_U32(u32 address) const
{
  return ReadBigEndian<u32>(address);
}

u64 MemoryManager::Read_U64(u32 address) const
{
  return ReadBigEndian<u64>(address);
}

// Returns the four bytes in the order they have in guest memory, so on a little-endian host the
// number differs from that of Read_U32. Write_U32_Raw is its exact inverse.
u32 MemoryManager::Read_U32_Raw(u32 address) const
{
  u32 value = 0;
  CopyFromEmu(&value, address, sizeof(value));
  return value;
}

void MemoryManager::Write_U8(u8 var, u32 address)
{
  CopyToEmu(address, &var, sizeof(var));
}

void MemoryManager::Write_U16(u16 var, u32 address)
{
  WriteBigEndian(var, address);
}

void MemoryManager::Write_U32(u32 var, u32 address)
{
  WriteBigEndian(var, address);
}

void MemoryManager::Write_U64(u64 var, u32 address)
{
  WriteBigEndian(var, address);
}

void MemoryManager::Write_U32_Raw(u32 var, u32 address)
{
  CopyToEmu(address, &var, sizeof(var));
}

void MemoryManager::Write_U64_Raw(u64 var, u32 address)
{
  CopyToEmu(address, &var, sizeof(var));
}

void MemoryManager::DoState(PointerWrap& p)
{
  // Init must have run, since presence is read from the region pointers. The header goes through
  // local copies, so loading a state never changes the current sizes.
  const bool fake_vmem_present = m_fake_vmem != nullptr;
  const bool exram_present = m_exram != nullptr;
  u32 state_ram_size = m_ram_size;
  u32 state_l1_size = m_l1_cache_size;
  bool state_fake_vmem_present = fake_vmem_present;
  u32 state_fake_vmem_size = fake_vmem_present ? m_fakevmem_size : 0;
  bool state_exram_present = exram_present;
  u32 state_exram_size = exram_present ? m_exram_size : 0;

  p.Do(state_ram_size);
  p.Do(state_l1_size);
  p.Do(state_fake_vmem_present);
  p.Do(state_fake_vmem_size);
  p.Do(state_exram_present);
  p.Do(state_exram_size);

  // An absent region counts as size 0, which is what was saved for it. This check comes before any
  // guest memory is overwritten.
  if (p.IsReadMode() && (state_ram_size != m_ram_size || state_l1_size != m_l1_cache_size ||
                         state_fake_vmem_present != fake_vmem_present ||
                         state_fake_vmem_size != (fake_vmem_present ? m_fakevmem_size : 0) ||
                         state_exram_present != exram_present ||
                         state_exram_size != (exram_present ? m_exram_size : 0)))
  {
    ShowMessage("State is incompatible with current memory settings (MMU and/or memory "
                "overrides). Aborting load state.",
                3000);
    p.SetMeasureMode();
    return;
  }

  // Views in the fastmem window map the same segment, so contents restored through these pointers
  // show up there without remapping.
  p.DoArray(m_ram, m_ram_size);
  p.DoArray(m_l1_cache, m_l1_cache_size);
  p.DoMarker("Memory RAM");
  if (fake_vmem_present)
    p.DoArray(m_fake_vmem, m_fakevmem_size);
  // Written even when the region is absent, which keeps the sequence of markers the same in every
  // configuration.
  p.DoMarker("Memory FakeVMEM");
  if (exram_present)
    p.DoArray(m_exram, m_exram_size);
  p.DoMarker("Memory EXRAM");
}
} // namespace Memory
