#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core
namespace Memory
{
class MemoryManager;
enum class PhysicalRegion : u8;
struct PhysicalLocation;
} // namespace Memory

namespace PowerPC
{
class PowerPCManager;
struct PowerPCState;

enum class AccessKind : u32
{
  HostData = 0,
  Read = 1,
  Write = 2,
  Fetch = 3,
  HostFetch = 4,
};

enum class TranslationResult : u32
{
  BAT = 0,
  PageTable = 1,
  DirectStore = 2,
  PageFault = 3,
};

constexpr bool IsTranslationSuccess(TranslationResult result)
{
  return result == TranslationResult::BAT || result == TranslationResult::PageTable;
}

// How a host accessor treats an address: as the CPU would (translated when the MSR bit of the
// side is set), always physical, or always translated (failing with translation off).
enum class HostAddressSpace : u32
{
  Effective = 0,
  Physical = 1,
  Virtual = 2,
};

template <typename T> struct HostReadResult
{
  T value;
  bool translated;
};

struct HostWriteResult
{
  bool translated = false;
  bool success = false;
};

struct TranslateResult
{
  TranslationResult result = TranslationResult::PageFault;
  u32 address = 0;
  bool wi = false;

  bool Success() const { return IsTranslationSuccess(result); }
};

// Instruction-side translation for the block cache.
struct TranslateAddressResult
{
  bool valid = false;
  bool translated = false;
  bool from_bat = false;
  u32 address = 0;
};

struct TryReadInstResult
{
  bool valid = false;
  // True when MSR.IR is clear or a BAT translated the address.
  bool from_bat = false;
  u32 hex = 0;
  u32 physical_address = 0;
};

// A line of the instruction cache that a fetch hit, for fetching from it again without the
// translation and the lookup. It holds while the fetch address lies in it and the MSR, HID0,
// the instruction cache (every change but a hit on this line) and the instruction BATs are as
// they were; only RAM lines reached through a BAT or without translation are kept.
struct FetchLine
{
  // The line's effective address; 1 (unaligned) matches no fetch.
  u32 address = 1;
  u32 msr = 0;
  u32 hid0 = 0;
  u64 icache_epoch = 0;
  u32 ibat_epoch = 0;
  // The line's 32 bytes in guest byte order, inside the instruction cache.
  const u8* data = nullptr;
};

// BAT lookup tables: one entry per 128 KiB block of the effective space.
constexpr u32 BAT_INDEX_SHIFT = 17;
constexpr u32 BAT_PAGE_SIZE = 1 << BAT_INDEX_SHIFT;
constexpr u32 BAT_PAGE_COUNT = 1 << (32 - BAT_INDEX_SHIFT);
constexpr u32 BAT_MAPPED_BIT = 0x1;
constexpr u32 BAT_PHYSICAL_BIT = 0x2;
constexpr u32 BAT_WI_BIT = 0x4;
constexpr u32 BAT_RESULT_MASK = ~u32{0x7};
using BatTable = std::array<u32, BAT_PAGE_COUNT>;

constexpr u32 GATHER_PIPE_PHYSICAL_ADDRESS = 0x0C008000;
// Every guest store to the gather pipe's physical page goes to the pipe.
constexpr bool IsGatherPipePage(u32 physical)
{
  return (physical & ~u32{0xFFF}) == GATHER_PIPE_PHYSICAL_ADDRESS;
}

// Installed by the static core's lockstep checker around a replay; tested on every guest access.
struct MemoryHooks
{
  // Replaces every guest read of the EFB and MMIO.
  u64 (*mmio_read)(u32 address, u32 size, void* context) = nullptr;
  void* mmio_read_context = nullptr;
  // Replaces every guest write to the EFB and MMIO, gather pipe included.
  void (*mmio_write)(u32 address, u64 value, u32 size, void* context) = nullptr;
  void* mmio_write_context = nullptr;
  // Called before a guest write lands in the region (offset within the region).
  void (*l1_write_observer)(u32 offset, u32 size, void* context) = nullptr;
  void* l1_write_context = nullptr;
  void (*ram_write_observer)(u32 offset, u32 size, void* context) = nullptr;
  void* ram_write_context = nullptr;
  void (*vmem_write_observer)(u32 offset, u32 size, void* context) = nullptr;
  void* vmem_write_context = nullptr;
  // While set, the interpreter's time-base reads return replay_time_base.
  bool replay = false;
  u64 replay_time_base = 0;
};

class MMU
{
public:
  MMU(Core::System& system, Memory::MemoryManager& memory, PowerPCManager& power_pc);
  MMU(const MMU&) = delete;
  MMU& operator=(const MMU&) = delete;
  ~MMU();

  // Guest data accesses (translation with MSR.DR, exceptions, memory checks).
  u8 Read_U8(u32 address);
  u16 Read_U16(u32 address);
  u32 Read_U32(u32 address);
  u64 Read_U64(u32 address);
  void Write_U8(u32 var, u32 address);
  void Write_U16(u32 var, u32 address);
  void Write_U32(u32 var, u32 address);
  void Write_U64(u64 var, u32 address);
  // Byte-reversed stores.
  void Write_U16_Swap(u32 var, u32 address);
  void Write_U32_Swap(u32 var, u32 address);
  void Write_U64_Swap(u64 var, u32 address);

  // Instruction fetch: translation with MSR.IR (ISI on failure), then the instruction cache.
  u32 ReadOpcode(u32 address);
  // ReadOpcode, which also sets `line` to the line of a fetch FetchLine may keep, and to none
  // for any other.
  u32 ReadOpcode(u32 address, FetchLine& line);
  // Counts the changes of the instruction BAT table.
  u32 GetIBATEpoch() const { return m_ibat_epoch; }
  TryReadInstResult TryReadInstruction(u32 address);

  u32 EFB_Read(u32 address);
  void EFB_Write(u32 data, u32 address);

  void Memcheck(u32 address, u64 var, bool write, size_t size);

  // Host accessors: translated like data accesses (MSR.DR), but they raise no exception, set
  // no R/C bit and fire no memory check. Unmapped addresses read 0 and drop writes.
  static u8 HostRead_U8(const Core::CPUThreadGuard& guard, u32 address);
  static u16 HostRead_U16(const Core::CPUThreadGuard& guard, u32 address);
  static u32 HostRead_U32(const Core::CPUThreadGuard& guard, u32 address);
  static u64 HostRead_U64(const Core::CPUThreadGuard& guard, u32 address);
  static void HostWrite_U8(const Core::CPUThreadGuard& guard, u32 var, u32 address);
  static void HostWrite_U16(const Core::CPUThreadGuard& guard, u32 var, u32 address);
  static void HostWrite_U32(const Core::CPUThreadGuard& guard, u32 var, u32 address);
  static void HostWrite_U64(const Core::CPUThreadGuard& guard, u64 var, u32 address);
  // The NUL-terminated guest string at the address; max_length 0 means no limit.
  static std::string HostGetString(const Core::CPUThreadGuard& guard, u32 address,
                                   size_t max_length = 0);
  static float HostRead_F32(const Core::CPUThreadGuard& guard, u32 address);
  // The instruction word as a fetch would see it (MSR.IR), without exception or cache fill.
  static u32 HostReadInstruction(const Core::CPUThreadGuard& guard, u32 address);
  // Big-endian 16-bit characters up to a 0; max_count 0 means no limit.
  static std::u16string HostGetU16String(const Core::CPUThreadGuard& guard, u32 address,
                                         size_t max_count = 0);
  // Nothing when the address is not RAM in that space; the 32-bit forms test only the first
  // byte's address.
  static std::optional<HostReadResult<u8>>
  HostTryReadU8(const Core::CPUThreadGuard& guard, u32 address,
                HostAddressSpace space = HostAddressSpace::Effective);
  static std::optional<HostReadResult<u32>>
  HostTryReadU32(const Core::CPUThreadGuard& guard, u32 address,
                 HostAddressSpace space = HostAddressSpace::Effective);
  // The instruction word HostReadInstruction gives, or nothing where HostIsInstructionRAMAddress
  // is false.
  static std::optional<u32>
  HostTryReadInstruction(const Core::CPUThreadGuard& guard, u32 address,
                         HostAddressSpace space = HostAddressSpace::Effective);
  static HostWriteResult HostTryWriteU8(const Core::CPUThreadGuard& guard, u32 var, u32 address,
                                        HostAddressSpace space = HostAddressSpace::Effective);
  static HostWriteResult HostTryWriteU32(const Core::CPUThreadGuard& guard, u32 var, u32 address,
                                         HostAddressSpace space = HostAddressSpace::Effective);
  // Whether the address reaches host-backed memory through data (or instruction) translation.
  static bool HostIsRAMAddress(const Core::CPUThreadGuard& guard, u32 address,
                               HostAddressSpace space = HostAddressSpace::Effective);
  static bool HostIsInstructionRAMAddress(const Core::CPUThreadGuard& guard, u32 address,
                                          HostAddressSpace space = HostAddressSpace::Effective);
  bool IsRAMPhysicalAddress(u32 physical) const;
  void RaiseDSI(u32 effective_address, bool write);

  // A guest store to the gather pipe: the value's low `size` bytes, the most significant first.
  void WriteToGatherPipe(u64 value, u32 size);

  // JIT fast-path queries.
  bool IsGatherPipeAddress(u32 address) const;
  u32 GetFastMMIOAddress(u32 address, u32 access_size) const;
  bool IsFastRAMRange(u32 address, u32 access_size) const;

  // Translation.
  void UpdateBATs(BatTable& bat_table, u32 base_spr);
  void UpdateFakeMMUBat(BatTable& bat_table, u32 start_addr);
  void IBATUpdated();
  void DBATUpdated();
  void SDRUpdated();
  void SRUpdated();
  void InvalidateTLBEntry(u32 address);

  // Page-table translations mirrored into the fastmem arena for the translating cores.
  void PageTableUpdated();
  void UpdatePageTableMappings(std::span<const u8> page_table);
  void TryAddPageTableMapping(u32 pte1, u32 pte2, u32 offset);
  void RebuildPageTableMappings();
  void ClearPageTableMappings();
  void DoState(PointerWrap& p, bool segments_changed);
  // Effective page → physical page | 0x800 when mapped directly | priority (bits 0-3).
  const std::map<u32, u32>& GetPageMappings() const { return m_page_mappings; }
  TranslateResult TranslateAddress(AccessKind kind, u32 address);
  std::optional<u32> GetTranslatedAddress(u32 address);
  TranslateAddressResult TranslateInstructionAddress(u32 address);
  // Whether a data access at the address reaches the write-gather pipe, the embedded frame
  // buffer or the hardware registers (translated without side effects when it translates).
  bool ClassifyPhysicalPage(u32 address);

  MemoryHooks& GetMemoryHooks() { return m_memory_hooks; }

  const BatTable& GetIBATTable() const { return m_ibat_table; }
  const BatTable& GetDBATTable() const { return m_dbat_table; }

  // Cache-line instructions and locked-cache DMA.
  void ClearDCacheLine(u32 address);
  void FlushDCacheLine(u32 address);
  void InvalidateDCacheLine(u32 address);
  void StoreDCacheLine(u32 address);
  void DMA_LCToMemory(u32 mem_address, u32 cache_address, u32 num_blocks);
  void DMA_MemoryToLC(u32 cache_address, u32 mem_address, u32 num_blocks);

private:
  // The physical address of an instruction fetch; a failed translation raises the ISI.
  std::optional<u32> TranslateFetch(u32 address, bool* from_bat);
  enum class TLBLookupResult
  {
    Found,
    NotFound,
    UpdateC,
  };

  template <typename T> T ReadChecked(u32 address);
  // The host byte of a data access through a BAT straight into RAM (for a guest access also
  // EXRAM and RAM's decoded space past its real size), else null.
  template <u32 size, bool guest> u8* DirectRAMPointer(u32 address);
  // The host byte of a guest data access that may skip the general path, else null.
  template <u32 size, bool write> u8* FastRAMPointer(u32 address);
  bool IsRAMTranslatedAddress(AccessKind kind, u32 address);
  // Whether a host access of the kind (data or instruction) in the space is translated, by the
  // MSR's bit of its side; none for the virtual space with translation off.
  std::optional<bool> HostTranslates(AccessKind kind, HostAddressSpace space) const;
  // Whether the address is RAM as a host access of the kind sees it in the space.
  bool IsRAMAddressInSpace(AccessKind kind, u32 address, HostAddressSpace space);
  template <typename T>
  std::optional<HostReadResult<T>> HostTryRead(AccessKind kind, u32 address,
                                               HostAddressSpace space);
  HostWriteResult HostTryWrite(u32 var, u32 address, u32 size, HostAddressSpace space);
  template <typename T> void WriteChecked(u32 var, u32 address);
  template <typename T> T ReadFromHardware(AccessKind kind, u32 address, bool translate);
  // The read past translation: devices, the data cache (unless write-through/inhibited), RAM.
  template <typename T> T ReadPhysical(AccessKind kind, u32 address, bool wi);
  void WriteToHardware(AccessKind kind, u32 address, u32 value, u32 size, bool translate);
  void WriteSplitByBytes(AccessKind kind, u32 address, u32 value, u32 size, bool translate);
  // A guest write to the EFB or MMIO (gather pipe included).
  void WriteToDevice(Memory::PhysicalRegion region, u32 address, u32 value, u32 size);
  u32 ReadInstructionWord(u32 physical);

  TranslateResult TranslatePageAddress(AccessKind kind, u32 address);
  // TranslateAddress with the BAT case, the common one, in line.
  TranslateResult TranslateAddressInline(AccessKind kind, u32 address)
  {
    const bool instruction = kind == AccessKind::Fetch || kind == AccessKind::HostFetch;
    const u32 entry = (instruction ? m_ibat_table : m_dbat_table)[address >> BAT_INDEX_SHIFT];
    if ((entry & BAT_MAPPED_BIT) != 0)
    {
      return {TranslationResult::BAT, (entry & BAT_RESULT_MASK) | (address & (BAT_PAGE_SIZE - 1)),
              (entry & BAT_WI_BIT) != 0};
    }
    return TranslatePageAddress(kind, address);
  }
  TLBLookupResult LookupTLBPageAddress(AccessKind kind, u32 vpa, u32 vsid, u32* paddr, bool* wi);
  void UpdateTLBEntry(AccessKind kind, u32 pte2, u32 address, u32 vsid);
  bool IsFastRAMBlock(u32 physical) const;
  void ReportUnresolved(u32 address, bool write);
  void TranslateDCacheLineAddress(u32 address, bool silent_fault, void (MMU::*action)(u32));
  void FlushLine(u32 physical);
  void StoreLine(u32 physical);
  void InvalidateLine(u32 physical);
  void ClearLine(u32 physical);
  // Data-cache offset of a RAM or EXRAM physical address, or none.
  std::optional<u32> DataCacheOffset(u32 physical) const;
  static u32 DataCacheOffset(const Memory::PhysicalLocation& location);

  // The effective pages a PTE translates under the current segment registers.
  template <typename F> void ForEachPTEPage(u32 pte1, u32 offset, F&& f) const;
  void WithdrawPageTableMapping(std::span<const u8> page_table, u32 pte1, u32 offset,
                                bool& second_pass);
  void DropPageTableMappings();
  void OnPTEReferenced(AccessKind kind, u32 address, u32 pte_address, u32 pte1, u32 old_pte2,
                       u32 pte2, u32 secondary, u32 slot);

  Core::System& m_system;
  Memory::MemoryManager& m_memory;
  PowerPCManager& m_power_pc;
  PowerPCState& m_ppc_state;

  MemoryHooks m_memory_hooks;
  BatTable m_ibat_table{};
  u32 m_ibat_epoch = 0;
  BatTable m_dbat_table{};

  std::map<u32, u32> m_page_mappings;
  std::vector<u8> m_page_table;
  std::vector<u8> m_spare_page_table;
  std::set<u32> m_removed_mappings;
  std::map<u32, u32> m_added_readonly_mappings;
  std::map<u32, u32> m_added_readwrite_mappings;
};
} // namespace PowerPC
