/*
 * Translates guest addresses and carries out memory accesses for the guest and for the host's own
 * tools. An access first tries a direct pointer into RAM, then goes through the BAT tables, the
 * soft TLB and the page table to a physical region, which decides between memory, data cache,
 * locked cache and devices. The AccessKind handed down settles whether a fault is raised and
 * whether guest state changes. The last part mirrors the guest's page table to keep host mappings
 * in step; it depends on the data BATs and segment registers, so the update methods must run after
 * those registers change.
 */
#include "Core/PowerPC/MMU.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Common/Assert.h"
#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/CPUThreadGuard.h"
#include "Core/HW/CPU.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/GDBStub.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"
#include "VideoCommon/Presentation/EFBInterface.h"

namespace PowerPC
{
namespace
{
using Memory::PhysicalLocation;
using Memory::PhysicalRegion;

constexpr u32 kPageSize = 0x1000;
constexpr u32 kPageMask = kPageSize - 1;
constexpr u32 kPTEReferenced = 0x100;
constexpr u32 kPTEChanged = 0x80;
constexpr u32 kPTEWI = 0x60;
constexpr u32 kLockedCacheMask = 0x3FFFF;
// Effective segments that the fake VMEM answers in when the MMU is not emulated.
constexpr std::array<u32, 2> kFakeVMemSegments = {0x40000000, 0x70000000};
constexpr u32 kSegmentSize = 0x10000000;
// Locked-cache DMA reaches the EFB or MMIO when these address bits select their first 16 MiB.
constexpr u32 kDMADeviceMask = 0x0F000000;
// MMIO blocks whose registers the translating cores may access directly: the GameCube's, and
// on Wii the two Hollywood blocks (offsets within the MMIO region).
constexpr u32 kFastMMIOBlockShift = 16;
// Given relative to the MMIO base because GetFastMMIOAddress compares them with a region offset
// rounded down to 64 KiB.
constexpr u32 kFastMMIOBlock = 0x0C000000 - Memory::kMMIOBase;
constexpr std::array<u32, 2> kWiiFastMMIOBlocks = {0x0D000000 - Memory::kMMIOBase,
                                                   0x0D800000 - Memory::kMMIOBase};

// The two host kinds must leave the guest undisturbed: they do not reach devices, fill the TLB,
// alter its replacement order or set referenced and changed bits.
bool IsGuestKind(AccessKind kind)
{
  return kind == AccessKind::Read || kind == AccessKind::Write || kind == AccessKind::Fetch;
}

bool IsInstructionSide(AccessKind kind)
{
  return kind == AccessKind::Fetch || kind == AccessKind::HostFetch;
}

// The index of the first of a page-table group's 8 entries whose first word (big-endian, as
// stored) is the tag; 8 when none is.
u32 FirstEntryWithTag(const u8* group, u32 tag)
{
  // Swapping the tag once allows the stored words to be compared as they lie in memory, without
  // swapping each of them.
  const u32 stored_tag = Common::swap32(tag);
#if defined(__SSE2__)
  // The first words of four entries side by side, compared at once; a bit for each that matches.
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(stored_tag));
  // Entries are 8 bytes long, so words 0 and 2 of each 16-byte half are the first words; the
  // shuffle gathers four of them in entry order.
  const auto matches = [&](const u8* four_entries)
  {
    const __m128 low = _mm_loadu_ps(reinterpret_cast<const float*>(four_entries));
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float*>(four_entries + 16));
    const __m128i first_words =
        _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    return static_cast<u32>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(first_words, wanted))));
  };
  // The second four entries take bits 4 to 7. Matches in entries 2 and 5 give binary 100100, whose
  // lowest set bit yields 2, the first match.
  const u32 found = matches(group) | (matches(group + 32) << 4);
  return found != 0 ? static_cast<u32>(std::countr_zero(found)) : 8;
#else
#pragma GCC unroll 8
  for (u32 i = 0; i < 8; i++)
  {
    u32 word;
    std::memcpy(&word, group + i * 8, sizeof(word));
    if (word == stored_tag)
      return i;
  }
  return 8;
#endif
}

// Reads through memcpy, so the bytes need no alignment. Sizes without a case of their own are
// gathered byte by byte, the first byte ending up highest.
inline u64 LoadBigEndian(const u8* bytes, u32 size)
{
  switch (size)
  {
  case 1:
    return bytes[0];
  case 2:
  {
    u16 value;
    std::memcpy(&value, bytes, 2);
    return Common::swap16(value);
  }
  case 4:
  {
    u32 value;
    std::memcpy(&value, bytes, 4);
    return Common::swap32(value);
  }
  case 8:
  {
    u64 value;
    std::memcpy(&value, bytes, 8);
    return Common::swap64(value);
  }
  default:
  {
    u64 value = 0;
    for (u32 i = 0; i < size; i++)
      value = (value << 8) | bytes[i];
    return value;
  }
  }
}

// Stores the low `size` bytes of the value, highest first. Three bytes of 0x123456 become 12 34
// 56; such odd sizes arise when WriteToHardware splits a store at a page end.
inline void StoreBigEndian(u8* bytes, u64 value, u32 size)
{
  switch (size)
  {
  case 1:
    bytes[0] = static_cast<u8>(value);
    return;
  case 2:
  {
    const u16 swapped = Common::swap16(static_cast<u16>(value));
    std::memcpy(bytes, &swapped, 2);
    return;
  }
  case 4:
  {
    const u32 swapped = Common::swap32(static_cast<u32>(value));
    std::memcpy(bytes, &swapped, 4);
    return;
  }
  default:
    for (u32 i = 0; i < size; i++)
      bytes[i] = static_cast<u8>(value >> ((size - 1 - i) * 8));
    return;
  }
}

bool IsDevice(PhysicalRegion region)
{
  return region == PhysicalRegion::EFB || region == PhysicalRegion::MMIO;
}

// Splits a bulk locked-cache transfer where the locked cache wraps at its end, as the
// word-by-word path does, so that no copy runs past the 256 KiB buffer.
template <typename Copy> void ForEachLockedCacheChunk(u32 cache_address, u32 length, Copy&& copy)
{
  u32 done = 0;
  while (done < length)
  {
    // With a start offset of 0x3FFE0 and a length of 0x40, the first chunk is 0x20 bytes up to the
    // buffer's end and the second is 0x20 bytes from offset 0.
    const u32 lc_offset = (cache_address + done) & kLockedCacheMask;
    const u32 chunk = std::min(length - done, kLockedCacheMask + 1 - lc_offset);
    copy(lc_offset, done, chunk);
    done += chunk;
  }
}
} // namespace

MMU::MMU(Core::System& system, Memory::MemoryManager& memory, PowerPCManager& power_pc)
    : m_system(system), m_memory(memory), m_power_pc(power_pc), m_ppc_state(power_pc.GetPPCState())
{
}

MMU::~MMU() = default;

// The general read path: splits at page ends, translates if asked and enabled, then reads
// physically. A failed translation returns 0, which by itself cannot be told from a stored 0; for
// a guest read RaiseDSI reports it.
template <typename T> T MMU::ReadFromHardware(AccessKind kind, u32 address, bool translate)
{
  constexpr u32 size = sizeof(T);
  if constexpr (size > 1)
  {
    // Two neighbouring pages may map to unrelated physical pages, so each byte is translated by
    // itself. A 4-byte read at page offset 0xFFE reaches 0x1001, past 0xFFF, and is split.
    if ((address & kPageMask) + size - 1 > kPageMask)
    {
      // Only a DSI raised by this loop may end it; one that was pending before says nothing about
      // these bytes.
      const u32 dsi_before = m_ppc_state.pending_exceptions & ExceptionBit::DSI;
      u64 value = 0;
      for (u32 i = 0; i < size; i++)
      {
        value = (value << 8) | ReadFromHardware<u8>(kind, address + i, translate);
        // The first faulting byte decides DAR; later bytes must not overwrite it.
        if (dsi_before == 0 && (m_ppc_state.pending_exceptions & ExceptionBit::DSI) != 0)
          return 0;
      }
      return static_cast<T>(value);
    }
  }

  bool wi = false;
  if (translate)
  {
    // Each side has its own translation switch: HostFetch follows MSR.IR, the data kinds follow
    // MSR.DR.
    const bool do_translate = kind == AccessKind::HostFetch ? (m_ppc_state.msr & MSR::IR) != 0
                                                            : (m_ppc_state.msr & MSR::DR) != 0;
    if (do_translate)
    {
      const TranslateResult result = TranslateAddressInline(kind, address);
      if (!result.Success())
      {
        // A host read of an unmapped address must not raise an exception in the guest, so it just
        // yields 0.
        if (kind == AccessKind::Read)
          RaiseDSI(address, false);
        return 0;
      }
      address = result.address;
      wi = result.wi;
    }
  }
  return ReadPhysical<T>(kind, address, wi);
}

// Expects an address that is already physical. `wi` carries the write-through and cache-inhibited
// bits of the translation and makes the read bypass the data cache.
template <typename T>
[[gnu::always_inline]] inline T MMU::ReadPhysical(AccessKind kind, u32 address, bool wi)
{
  constexpr u32 size = sizeof(T);
  const PhysicalLocation location = m_memory.LookupPhysical(address);
  // Reading a device register can have side effects, so host kinds do not take this branch; for
  // them a device address ends in the unresolved case below.
  if (IsDevice(location.region) && IsGuestKind(kind))
  {
    // An installed hook replaces both the EFB and the MMIO mapping, so it has to be asked first.
    if (m_memory_hooks.mmio_read != nullptr)
      return static_cast<T>(
          m_memory_hooks.mmio_read(address, size, m_memory_hooks.mmio_read_context));
    if (location.region == PhysicalRegion::EFB)
      return static_cast<T>(EFB_Read(address));
    MMIO::Mapping* mmio = m_memory.GetMMIOMapping();
    if (mmio == nullptr)
      return 0;
    if constexpr (size == 1)
      return mmio->Read<u8>(address);
    else if constexpr (size == 2)
      return mmio->Read<u16>(address);
    else if constexpr (size == 4)
      return mmio->Read<u32>(address);
    else
      return 0;
  }

  switch (location.region)
  {
  case PhysicalRegion::RAM:
  case PhysicalRegion::EXRAM:
    if (m_ppc_state.m_enable_dcache && !wi)
    {
      // Only a guest data read may bring a new line into the cache, and only while HID0.DLOCK is
      // clear. Other kinds see cached data without displacing any.
      const bool no_allocate =
          kind == AccessKind::Read ? (m_ppc_state.spr[SPR_HID0] & HID0::DLOCK) != 0 : true;
      u8 bytes[8];
      m_ppc_state.data_cache.Read(DataCacheOffset(location), bytes, size, no_allocate);
      return static_cast<T>(LoadBigEndian(bytes, size));
    }
    return static_cast<T>(LoadBigEndian(location.host, size));
  // These two regions are read straight from host memory whatever the data cache setting is.
  case PhysicalRegion::LockedCache:
  case PhysicalRegion::FakeVMEM:
    return static_cast<T>(LoadBigEndian(location.host, size));
  default:
    break;
  }

  m_system.GetProcessorInterface().SetInterrupt(ProcessorInterface::INT_CAUSE_PI);
  // Code running below EXRAM probes its start to find out whether it exists.
  if (address == Memory::kEXRAMBase && m_ppc_state.pc < Memory::kEXRAMBase)
    return 0;
  ReportUnresolved(address, false);
  return 0;
}

// After the alert, a read carries on with 0 and a store is lost. In pause-on-panic mode the CPU
// stops as well, and the FakeMemcheckHit bit marks the access as not completed.
void MMU::ReportUnresolved(u32 address, bool write)
{
  if (write)
    PanicAlertFmt("Unable to resolve write address {:x} PC {:x}", address, m_ppc_state.pc);
  else
    PanicAlertFmt("Unable to resolve read address {:x} PC {:x}", address, m_ppc_state.pc);
  if (m_system.IsPauseOnPanicMode())
  {
    m_system.GetCPU().Break();
    m_ppc_state.pending_exceptions |= ExceptionBit::DSI | ExceptionBit::FakeMemcheckHit;
  }
}

// Sends the highest byte to the lowest address: 0x123456 with size 3 writes 12, 34 and 56 at
// address, address + 1 and address + 2.
void MMU::WriteSplitByBytes(AccessKind kind, u32 address, u32 value, u32 size, bool translate)
{
  for (u32 i = 0; i < size; i++)
    WriteToHardware(kind, address + i, value >> ((size - 1 - i) * 8), 1, translate);
}

// The general store path, for up to 4 bytes held in the low end of `value`. Translation comes
// first, then devices, the locked cache, the narrow uncached case, and finally ordinary memory.
void MMU::WriteToHardware(AccessKind kind, u32 address, u32 value, u32 size, bool translate)
{
  if (size > 1 && (address & kPageMask) + size - 1 > kPageMask)
  {
    // For 0x11223344 at page offset 0xFFE, n is 2: 0x1122 goes to the end of this page and 0x3344
    // to the start of the next. As n is at least 1, the shifts stay at 24 or below.
    const u32 n = kPageSize - (address & kPageMask);
    const u32 low_mask = (1u << ((size - n) * 8)) - 1;
    WriteToHardware(kind, address, value >> ((size - n) * 8), n, translate);
    WriteToHardware(kind, address + n, value & low_mask, size - n, translate);
    return;
  }

  bool wi = false;
  if (translate && (m_ppc_state.msr & MSR::DR) != 0)
  {
    const TranslateResult result = TranslateAddressInline(kind, address);
    if (!result.Success())
    {
      // Only a guest store raises the DSI; a host store to an unmapped address is dropped
      // silently.
      if (kind == AccessKind::Write)
        RaiseDSI(address, true);
      return;
    }
    address = result.address;
    wi = result.wi;
  }

  const bool guest = kind == AccessKind::Write;
  const PhysicalLocation location = m_memory.LookupPhysical(address);
  if (guest && IsDevice(location.region))
  {
    WriteToDevice(location.region, address, value, size);
    return;
  }

  // Handled before the W/I test below, so those bits do not change how a locked-cache store
  // behaves. The observer runs first and can still see the old bytes.
  if (location.region == PhysicalRegion::LockedCache)
  {
    if (guest && m_memory_hooks.l1_write_observer != nullptr)
      m_memory_hooks.l1_write_observer(location.offset, size, m_memory_hooks.l1_write_context);
    StoreBigEndian(location.host, value, size);
    return;
  }

  if (wi && (size < 4 || (address & 3) != 0))
  {
    // A narrow store to write-through or cache-inhibited memory writes whole 8-byte blocks.
    m_system.GetProcessorInterface().SetInterrupt(ProcessorInterface::INT_CAUSE_PI);
    // The rotation puts the value into the byte lanes its address selects. The byte 0xAB at offset
    // 1 is rotated by 16 to 0x00AB0000, so AB lands on byte 1 of each word written.
    const u32 rotated = std::rotr(value, static_cast<int>(((address & 3) + size) * 8));
    // A store that crosses an 8-byte boundary touches two blocks: 2 bytes at offset 7 write blocks
    // 0 and 8. The inner writes are aligned words with translation off, so they cannot enter this
    // branch again.
    for (u32 block = address & ~7u; block < address + size; block += 8)
    {
      WriteToHardware(kind, block, rotated, 4, false);
      WriteToHardware(kind, block + 4, rotated, 4, false);
    }
    return;
  }

  switch (location.region)
  {
  case PhysicalRegion::RAM:
  case PhysicalRegion::EXRAM:
    // Like the locked-cache observer, this one is told before the bytes change. Stores to EXRAM
    // are not reported.
    if (location.region == PhysicalRegion::RAM && guest &&
        m_memory_hooks.ram_write_observer != nullptr)
    {
      m_memory_hooks.ram_write_observer(location.offset, size, m_memory_hooks.ram_write_context);
    }
    if (m_ppc_state.m_enable_dcache && !wi)
    {
      u8 bytes[4];
      StoreBigEndian(bytes, value, size);
      m_ppc_state.data_cache.Write(DataCacheOffset(location), bytes, size,
                                   (m_ppc_state.spr[SPR_HID0] & HID0::DLOCK) != 0);
      // A guest store leaves the line dirty in the cache; a host store also reaches memory.
      if (guest)
        return;
    }
    StoreBigEndian(location.host, value, size);
    return;
  case PhysicalRegion::FakeVMEM:
    if (guest && m_memory_hooks.vmem_write_observer != nullptr)
      m_memory_hooks.vmem_write_observer(location.offset, size, m_memory_hooks.vmem_write_context);
    StoreBigEndian(location.host, value, size);
    return;
  default:
    break;
  }

  // Reached when no region takes the address, and also by a host store aimed at a device.
  m_system.GetProcessorInterface().SetInterrupt(ProcessorInterface::INT_CAUSE_PI);
  ReportUnresolved(address, true);
}

// The order of the tests matters: a hook takes every device store, gather pipe included, and the
// gather pipe page is picked out before the address can reach the EFB or the MMIO mapping.
void MMU::WriteToDevice(PhysicalRegion region, u32 address, u32 value, u32 size)
{
  if (m_memory_hooks.mmio_write != nullptr)
  {
    m_memory_hooks.mmio_write(address, value, size, m_memory_hooks.mmio_write_context);
    return;
  }

  if (IsGatherPipePage(address))
  {
    WriteToGatherPipe(value, size);
    return;
  }

  if (region == PhysicalRegion::EFB)
  {
    EFB_Write(value, address);
    return;
  }
  MMIO::Mapping* mmio = m_memory.GetMMIOMapping();
  if (mmio == nullptr)
    return;
  switch (size)
  {
  case 1:
    mmio->Write<u8>(address, static_cast<u8>(value));
    break;
  case 2:
    mmio->Write<u16>(address, static_cast<u16>(value));
    break;
  case 4:
    mmio->Write<u32>(address, value);
    break;
  default:
    // Sizes without a register access of their own, such as 3 bytes left by a page split, come
    // back here as single bytes. The address is physical by now, hence no translation.
    WriteSplitByBytes(AccessKind::Write, address, value, size, false);
    break;
  }
}

// Sizes other than 1, 2 and 4 enter the pipe byte by byte, highest first, which keeps the guest's
// big-endian order.
void MMU::WriteToGatherPipe(u64 value, u32 size)
{
  GPFifo::GPFifoManager& gp_fifo = m_system.GetGPFifo();
  switch (size)
  {
  case 1:
    gp_fifo.Write8(static_cast<u8>(value));
    break;
  case 2:
    gp_fifo.Write16(static_cast<u16>(value));
    break;
  case 4:
    gp_fifo.Write32(static_cast<u32>(value));
    break;
  default:
    for (u32 i = 0; i < size; i++)
      gp_fifo.Write8(static_cast<u8>(value >> ((size - 1 - i) * 8)));
    break;
  }
}

// Yields the host address of the bytes or null. Null is no error: it sends the caller to the
// general path, which does its own translation and fault handling.
template <u32 size, bool guest> inline u8* MMU::DirectRAMPointer(u32 address)
{
  // RAM behind a data BAT that maps it directly (no W/I bits, no watched page), within one
  // page, with the data cache off: the common case, which the general path would end by a plain
  // copy as well.
  if ((m_ppc_state.msr & MSR::DR) == 0 || m_ppc_state.m_enable_dcache ||
      (address & kPageMask) + size > kPageSize)
  {
    return nullptr;
  }
  const u32 entry = m_dbat_table[address >> BAT_INDEX_SHIFT];
  if ((entry & BAT_PHYSICAL_BIT) == 0)
    return nullptr;
  // A table entry keeps the physical block in its upper bits and the flags below them. Masking
  // removes the flags, and the address supplies the offset within the block.
  const u32 physical = (entry & BAT_RESULT_MASK) | (address & (BAT_PAGE_SIZE - 1));
  // A fast block is never a mirror, so an address below the RAM's size is RAM at that offset:
  // one compare instead of the region lookup.
  static_assert(Memory::kRAMBase == 0);
  if (u8* const ram = m_memory.GetRAM(); ram != nullptr && physical < m_memory.GetRamSizeReal())
    return ram + physical;
  // The rest of the block (EXRAM, and RAM's decoded space past its real size) is for guest
  // accesses; a host read leaves it to the general path and its RAM test.
  if constexpr (!guest)
    return nullptr;
  const PhysicalLocation location = m_memory.LookupPhysical(physical);
  return location.region == PhysicalRegion::RAM || location.region == PhysicalRegion::EXRAM
             ? location.host
             : nullptr;
}

template <u32 size, bool write> inline u8* MMU::FastRAMPointer(u32 address)
{
  // Guest accesses also leave it for memory checks and, writes to RAM, for a write observer.
  u8* const host = DirectRAMPointer<size, true>(address);
  if (host == nullptr || !m_power_pc.GetMemChecks().IsEmpty())
    return nullptr;
  if constexpr (write)
  {
    // `host` may point into the EXRAM buffer, which is separate from RAM, so the range test is
    // done on integers. Testing at >= ram first keeps the subtraction from wrapping.
    const auto ram = reinterpret_cast<std::uintptr_t>(m_memory.GetRAM());
    const auto at = reinterpret_cast<std::uintptr_t>(host);
    if (m_memory_hooks.ram_write_observer != nullptr && ram != 0 && at >= ram &&
        at - ram < m_memory.GetRamSizeReal())
    {
      return nullptr;
    }
  }
  return host;
}

// Any registered memory check closes the fast path, so the check below sees the access. It runs
// after the read because it needs the value, which is returned even when the check hits.
template <typename T> T MMU::ReadChecked(u32 address)
{
  if (const u8* host = FastRAMPointer<sizeof(T), false>(address))
    return static_cast<T>(LoadBigEndian(host, sizeof(T)));
  const T value = ReadFromHardware<T>(AccessKind::Read, address, true);
  if (!m_power_pc.GetMemChecks().IsEmpty())
    Memcheck(address, value, false, sizeof(T));
  return value;
}

template <typename T> void MMU::WriteChecked(u32 var, u32 address)
{
  constexpr u32 size = sizeof(T);
  // Bits above the store's width are cut off here, so checks and memory see the same number:
  // Write_U8 of 0x1234 checks and stores 0x34.
  const u32 value = static_cast<T>(var);
  if (u8* host = FastRAMPointer<size, true>(address))
  {
    StoreBigEndian(host, value, size);
    return;
  }
  if (!m_power_pc.GetMemChecks().IsEmpty())
  {
    // The check comes before the store, so that a hit leaves memory unchanged.
    Memcheck(address, value, true, size);
    if ((m_ppc_state.pending_exceptions & ExceptionBit::FakeMemcheckHit) != 0)
      return;
  }
  WriteToHardware(AccessKind::Write, address, value, size, true);
}

u8 MMU::Read_U8(u32 address)
{
  return ReadChecked<u8>(address);
}

u16 MMU::Read_U16(u32 address)
{
  return ReadChecked<u16>(address);
}

u32 MMU::Read_U32(u32 address)
{
  return ReadChecked<u32>(address);
}

u64 MMU::Read_U64(u32 address)
{
  return ReadChecked<u64>(address);
}

void MMU::Write_U8(u32 var, u32 address)
{
  WriteChecked<u8>(var, address);
}

void MMU::Write_U16(u32 var, u32 address)
{
  WriteChecked<u16>(var, address);
}

void MMU::Write_U32(u32 var, u32 address)
{
  WriteChecked<u32>(var, address);
}

// Memory checks see the whole 8 bytes once, with the full value. The store then goes out as two
// words, high half first, each of them translated separately.
void MMU::Write_U64(u64 var, u32 address)
{
  Memcheck(address, var, true, 8);
  if ((m_ppc_state.pending_exceptions & ExceptionBit::FakeMemcheckHit) != 0)
    return;
  WriteToHardware(AccessKind::Write, address, static_cast<u32>(var >> 32), 4, true);
  WriteToHardware(AccessKind::Write, address + 4, static_cast<u32>(var), 4, true);
}

// The swapped stores put the bytes down in the opposite order: since Write_U16 stores big-endian,
// 0x1234 ends up in memory as 34 12.
void MMU::Write_U16_Swap(u32 var, u32 address)
{
  Write_U16(Common::swap16(static_cast<u16>(var)), address);
}

void MMU::Write_U32_Swap(u32 var, u32 address)
{
  Write_U32(Common::swap32(var), address);
}

void MMU::Write_U64_Swap(u64 var, u32 address)
{
  Write_U64(Common::swap64(var), address);
}

// Expects a physical address. The test for a cache hit comes before the region lookup, so the
// frequent case does not pay for that lookup.
inline u32 MMU::ReadInstructionWord(u32 physical)
{
  InstructionCache& icache = m_ppc_state.instruction_cache;
  // A hit in a cached RAM line, the common case, without leaving this file.
  u32 word;
  if ((m_ppc_state.spr[SPR_HID0] & HID0::ICE) != 0 && !icache.disable_icache &&
      icache.ReadWordHit(physical, &word))
  {
    return word;
  }
  // Fake VMEM bypasses the instruction cache.
  if (m_memory.GetPhysicalRegion(physical) == PhysicalRegion::FakeVMEM)
    return static_cast<u32>(LoadBigEndian(m_memory.LookupPhysical(physical).host, 4));
  return m_ppc_state.instruction_cache.ReadInstruction(m_memory, m_ppc_state, physical);
}

// Gives the physical address of a fetch, or nothing after raising an ISI. `from_bat` is also true
// with translation off, since the page table plays no part in either case.
std::optional<u32> MMU::TranslateFetch(u32 address, bool* from_bat)
{
  *from_bat = true;
  if ((m_ppc_state.msr & MSR::IR) == 0)
    return address;
  const TranslateResult result = TranslateAddressInline(AccessKind::Fetch, address);
  if (!result.Success())
  {
    // npc is left at the address that could not be fetched, before the ISI becomes pending.
    m_ppc_state.npc = address;
    m_ppc_state.pending_exceptions |= ExceptionBit::ISI;
    WARN_LOG_FMT(POWERPC, "ISI exception at {:#010x}", m_ppc_state.pc);
    return std::nullopt;
  }
  *from_bat = result.result == TranslationResult::BAT;
  return result.address;
}

// A failed translation returns 0, so the pending ISI, not the returned word, tells whether the
// fetch worked.
u32 MMU::ReadOpcode(u32 address)
{
  bool from_bat;
  const std::optional<u32> physical = TranslateFetch(address, &from_bat);
  return physical ? ReadInstructionWord(*physical) : 0;
}

u32 MMU::ReadOpcode(u32 address, FetchLine& line)
{
  // Cleared first, so that each early return below leaves the caller with an empty line.
  line = {};
  bool from_bat;
  const std::optional<u32> translated = TranslateFetch(address, &from_bat);
  if (!translated)
    return 0;
  const u32 physical = *translated;

  InstructionCache& icache = m_ppc_state.instruction_cache;
  const u32 hid0 = m_ppc_state.spr[SPR_HID0];
  u32 word;
  const u8* data = nullptr;
  if ((hid0 & HID0::ICE) == 0 || icache.disable_icache ||
      !icache.ReadWordHit(physical, &word, &data))
    return ReadInstructionWord(physical);
  // The line records an epoch for the IBATs but nothing that would show a change of the TLB or
  // page table, so page-mapped fetches are not remembered. msr, hid0 and the epochs let its holder
  // tell whether it still applies.
  if (from_bat && (address & 3) == 0)
  {
    line.address = address & ~0x1Fu;
    line.msr = m_ppc_state.msr;
    line.hid0 = hid0;
    // Read after the hit, which may have moved the replacement order.
    line.icache_epoch = icache.epoch;
    line.ibat_epoch = m_ibat_epoch;
    line.data = data;
  }
  return word;
}

// Unlike ReadOpcode, a failed translation raises no ISI and comes back as an invalid result. The
// lookup still counts as a guest fetch, so it may fill the TLB and set a page's referenced bit.
TryReadInstResult MMU::TryReadInstruction(u32 address)
{
  bool from_bat = true;
  u32 physical = address;
  if ((m_ppc_state.msr & MSR::IR) != 0)
  {
    const TranslateResult result = TranslateAddress(AccessKind::Fetch, address);
    if (!result.Success())
      return TryReadInstResult{};
    physical = result.address;
    from_bat = result.result == TranslationResult::BAT;
  }

  return TryReadInstResult{true, from_bat, ReadInstructionWord(physical), physical};
}

// The address encodes the pixel: bits 2 to 11 are x, bits 12 to 21 are y, and bit 22 selects
// depth. 0x08403028 reads the depth at x = 10, y = 3.
u32 MMU::EFB_Read(u32 address)
{
  if ((address & 0x800000) != 0)
  {
    ERROR_LOG_FMT(MI, "Unimplemented Z+Color EFB read @ {:#010x}", address);
    return 0;
  }
  const u16 x = static_cast<u16>((address >> 2) & 0x3FF);
  const u16 y = static_cast<u16>((address >> 12) & 0x3FF);
  // No video backend runs: there is no EFB to read.
  if (!g_efb_interface)
    return 0;
  if ((address & 0x400000) != 0)
    return g_efb_interface->PeekDepth(x, y);
  return g_efb_interface->PeekColor(x, y);
}

// Takes the data before the address and decodes the address as EFB_Read does. Without a video
// backend the write is dropped.
void MMU::EFB_Write(u32 data, u32 address)
{
  if ((address & 0x800000) != 0)
  {
    ERROR_LOG_FMT(MI, "Unimplemented Z+Color EFB write. {:08x} @ {:#010x}", data, address);
    return;
  }
  const u16 x = static_cast<u16>((address >> 2) & 0x3FF);
  const u16 y = static_cast<u16>((address >> 12) & 0x3FF);
  if (!g_efb_interface)
    return;
  if ((address & 0x400000) != 0)
    g_efb_interface->PokeDepth(x, y, data);
  else
    g_efb_interface->PokeColor(x, y, data);
}

// Looks for a check overlapping the access and stops the CPU when its condition holds. While the
// CPU is stepping, hits are neither counted nor acted on.
void MMU::Memcheck(u32 address, u64 var, bool write, size_t size)
{
  MemoryChecks& checks = m_power_pc.GetMemChecks();
  if (checks.IsEmpty())
    return;
  MemoryCheck* check = checks.FindOverlapping(address, static_cast<u32>(size));
  if (check == nullptr || m_system.GetCPU().IsStepping())
    return;
  // Counted before CheckHit decides, so overlaps that do not stop the CPU count too.
  ++check->hit_count;
  if (!check->CheckHit(m_system, var, address, write, static_cast<u32>(size), m_ppc_state.pc))
    return;
  m_system.GetCPU().Break();
  if (GDBStub::IsActive())
    GDBStub::TakeControl();
  // The access does not complete.
  m_ppc_state.pending_exceptions |= ExceptionBit::DSI | ExceptionBit::FakeMemcheckHit;
}

// The HostRead and HostWrite methods access data as HostData: where translation fails, a read
// gives 0 and a write is dropped, with no DSI for the guest.
u8 MMU::HostRead_U8(const Core::CPUThreadGuard& guard, u32 address)
{
  return guard.GetSystem().GetMMU().ReadFromHardware<u8>(AccessKind::HostData, address, true);
}

u16 MMU::HostRead_U16(const Core::CPUThreadGuard& guard, u32 address)
{
  return guard.GetSystem().GetMMU().ReadFromHardware<u16>(AccessKind::HostData, address, true);
}

u32 MMU::HostRead_U32(const Core::CPUThreadGuard& guard, u32 address)
{
  return guard.GetSystem().GetMMU().ReadFromHardware<u32>(AccessKind::HostData, address, true);
}

// Joined from two word reads, high word first, so a value reaching into another page has each half
// translated separately.
u64 MMU::HostRead_U64(const Core::CPUThreadGuard& guard, u32 address)
{
  MMU& mmu = guard.GetSystem().GetMMU();
  const u64 high = mmu.ReadFromHardware<u32>(AccessKind::HostData, address, true);
  return (high << 32) | mmu.ReadFromHardware<u32>(AccessKind::HostData, address + 4, true);
}

void MMU::HostWrite_U8(const Core::CPUThreadGuard& guard, u32 var, u32 address)
{
  guard.GetSystem().GetMMU().WriteToHardware(AccessKind::HostData, address, var & 0xFF, 1, true);
}

void MMU::HostWrite_U16(const Core::CPUThreadGuard& guard, u32 var, u32 address)
{
  guard.GetSystem().GetMMU().WriteToHardware(AccessKind::HostData, address, var & 0xFFFF, 2, true);
}

void MMU::HostWrite_U32(const Core::CPUThreadGuard& guard, u32 var, u32 address)
{
  guard.GetSystem().GetMMU().WriteToHardware(AccessKind::HostData, address, var, 4, true);
}

void MMU::HostWrite_U64(const Core::CPUThreadGuard& guard, u64 var, u32 address)
{
  MMU& mmu = guard.GetSystem().GetMMU();
  mmu.WriteToHardware(AccessKind::HostData, address, static_cast<u32>(var >> 32), 4, true);
  mmu.WriteToHardware(AccessKind::HostData, address + 4, static_cast<u32>(var), 4, true);
}

// A max_length of 0 means no limit. Reading ends at a NUL, at the limit or at the first byte
// outside RAM, and the text gathered so far is returned. The 64-bit counter can pass 0xFFFFFFFF,
// where a 32-bit one would wrap and go on from 0.
std::string MMU::HostGetString(const Core::CPUThreadGuard& guard, u32 address, size_t max_length)
{
  std::string text;
  // Stop at the end of the address space even without a NUL.
  for (u64 at = address; at <= 0xFFFFFFFF && (max_length == 0 || text.size() < max_length); ++at)
  {
    if (!HostIsRAMAddress(guard, static_cast<u32>(at)))
      break;
    const char c = static_cast<char>(HostRead_U8(guard, static_cast<u32>(at)));
    if (c == '\0')
      break;
    text.push_back(c);
  }
  return text;
}

float MMU::HostRead_F32(const Core::CPUThreadGuard& guard, u32 address)
{
  return std::bit_cast<float>(HostRead_U32(guard, address));
}

// Translates through the instruction side but reads memory, not the instruction cache, so it can
// differ from what the CPU would fetch from a cached line.
u32 MMU::HostReadInstruction(const Core::CPUThreadGuard& guard, u32 address)
{
  return guard.GetSystem().GetMMU().ReadFromHardware<u32>(AccessKind::HostFetch, address, true);
}

// Works like HostGetString on 16-bit units: max_count counts units, and 0 means no limit.
std::u16string MMU::HostGetU16String(const Core::CPUThreadGuard& guard, u32 address,
                                     size_t max_count)
{
  std::u16string text;
  for (u64 at = address; at + 1 <= 0xFFFFFFFF && (max_count == 0 || text.size() < max_count);
       at += 2)
  {
    // Both bytes are tested because an odd address may put them on different pages.
    if (!HostIsRAMAddress(guard, static_cast<u32>(at)) ||
        !HostIsRAMAddress(guard, static_cast<u32>(at + 1)))
    {
      break;
    }
    const char16_t c = static_cast<char16_t>(HostRead_U16(guard, static_cast<u32>(at)));
    if (c == 0)
      break;
    text.push_back(c);
  }
  return text;
}

// Reads only from RAM and gives nothing otherwise, so callers can tell a missing address from a
// stored 0. The flag in the result says whether the address was translated.
template <typename T>
std::optional<HostReadResult<T>> MMU::HostTryRead(AccessKind kind, u32 address,
                                                  HostAddressSpace space)
{
  // A translated data address in RAM behind a data BAT reads in line.
  if (kind == AccessKind::HostData && space != HostAddressSpace::Physical)
  {
    // DirectRAMPointer succeeds only with MSR.DR set, so the result can be marked as translated,
    // and the Virtual space's demand for active translation is met.
    if (const u8* host = DirectRAMPointer<sizeof(T), false>(address))
      return HostReadResult<T>{static_cast<T>(LoadBigEndian(host, sizeof(T))), true};
  }
  // Empty when the caller insists on a virtual address while translation is off.
  const std::optional<bool> translates = HostTranslates(kind, space);
  if (!translates)
    return std::nullopt;
  const bool translate = *translates;
  // Within one page the address is translated once, for the RAM test and the read alike.
  if ((address & kPageMask) + sizeof(T) - 1 <= kPageMask)
  {
    u32 physical = address;
    bool wi = false;
    if (translate)
    {
      const TranslateResult result = TranslateAddressInline(kind, address);
      if (!result.Success())
        return std::nullopt;
      physical = result.address;
      wi = result.wi;
    }
    if (!IsRAMPhysicalAddress(physical))
      return std::nullopt;
    return HostReadResult<T>{ReadPhysical<T>(kind, physical, wi), translate};
  }
  // Across pages only the first byte's address is tested; the read goes byte by byte.
  if (!IsRAMAddressInSpace(kind, address, space))
    return std::nullopt;
  return HostReadResult<T>{ReadFromHardware<T>(kind, address, translate), translate};
}

// Writes only where the first byte lies in RAM; the default result stands for failure. This keeps
// a host write from running into a device or an unresolved-address alert through its starting
// address.
HostWriteResult MMU::HostTryWrite(u32 var, u32 address, u32 size, HostAddressSpace space)
{
  if (!IsRAMAddressInSpace(AccessKind::HostData, address, space))
    return {};
  // Reading the optional is sound: IsRAMAddressInSpace returns true only if HostTranslates gave a
  // value for the same kind and space.
  const bool translate = *HostTranslates(AccessKind::HostData, space);
  WriteToHardware(AccessKind::HostData, address, var, size, translate);
  return {translate, true};
}

std::optional<HostReadResult<u8>> MMU::HostTryReadU8(const Core::CPUThreadGuard& guard, u32 address,
                                                     HostAddressSpace space)
{
  return guard.GetSystem().GetMMU().HostTryRead<u8>(AccessKind::HostData, address, space);
}

std::optional<HostReadResult<u32>> MMU::HostTryReadU32(const Core::CPUThreadGuard& guard,
                                                       u32 address, HostAddressSpace space)
{
  return guard.GetSystem().GetMMU().HostTryRead<u32>(AccessKind::HostData, address, space);
}

std::optional<u32> MMU::HostTryReadInstruction(const Core::CPUThreadGuard& guard, u32 address,
                                               HostAddressSpace space)
{
  // Instructions are word-aligned.
  if ((address & 3) != 0)
    return std::nullopt;
  const std::optional<HostReadResult<u32>> read =
      guard.GetSystem().GetMMU().HostTryRead<u32>(AccessKind::HostFetch, address, space);
  if (!read)
    return std::nullopt;
  return read->value;
}

HostWriteResult MMU::HostTryWriteU8(const Core::CPUThreadGuard& guard, u32 var, u32 address,
                                    HostAddressSpace space)
{
  return guard.GetSystem().GetMMU().HostTryWrite(var & 0xFF, address, 1, space);
}

HostWriteResult MMU::HostTryWriteU32(const Core::CPUThreadGuard& guard, u32 var, u32 address,
                                     HostAddressSpace space)
{
  return guard.GetSystem().GetMMU().HostTryWrite(var, address, 4, space);
}

// Each range counts only while its buffer exists. RAM, EXRAM and the locked cache end at their
// real sizes, so mirrors beyond them are refused, and fake VMEM answers from 0x7E000000 to
// 0x7FFFFFFF.
bool MMU::IsRAMPhysicalAddress(u32 physical) const
{
  if (m_memory.GetRAM() != nullptr && physical < 0x10000000 && physical < m_memory.GetRamSizeReal())
    return true;
  if (m_memory.GetEXRAM() != nullptr && (physical >> 28) == 1 &&
      (physical & 0x0FFFFFFF) < m_memory.GetExRamSizeReal())
  {
    return true;
  }
  if (m_memory.GetFakeVMEM() != nullptr && (physical & 0xFE000000) == 0x7E000000)
    return true;
  return m_memory.GetL1Cache() != nullptr && (physical >> 28) == 0xE &&
         physical < 0xE0000000 + m_memory.GetL1CacheSize();
}

bool MMU::IsRAMTranslatedAddress(AccessKind kind, u32 address)
{
  const TranslateResult result = TranslateAddressInline(kind, address);
  return result.Success() && IsRAMPhysicalAddress(result.address);
}

// Effective follows the current MSR bit, Physical does without translation, and Virtual needs it:
// with the bit off the answer is empty instead of false, so the caller refuses the access.
std::optional<bool> MMU::HostTranslates(AccessKind kind, HostAddressSpace space) const
{
  const u32 translation_bit = kind == AccessKind::HostFetch ? MSR::IR : MSR::DR;
  const bool translation_on = (m_ppc_state.msr & translation_bit) != 0;
  switch (space)
  {
  case HostAddressSpace::Effective:
    return translation_on;
  case HostAddressSpace::Physical:
    return false;
  case HostAddressSpace::Virtual:
    return translation_on ? std::optional<bool>(true) : std::nullopt;
  }
  ASSERT(false);
  return std::nullopt;
}

bool MMU::IsRAMAddressInSpace(AccessKind kind, u32 address, HostAddressSpace space)
{
  const std::optional<bool> translate = HostTranslates(kind, space);
  if (!translate)
    return false;
  return *translate ? IsRAMTranslatedAddress(kind, address) : IsRAMPhysicalAddress(address);
}

bool MMU::HostIsRAMAddress(const Core::CPUThreadGuard& guard, u32 address, HostAddressSpace space)
{
  MMU& mmu = guard.GetSystem().GetMMU();
  // A shortcut for RAM behind a data BAT. A null pointer proves nothing, so the full test below
  // then decides.
  if (space != HostAddressSpace::Physical && mmu.DirectRAMPointer<1, false>(address) != nullptr)
    return true;
  return mmu.IsRAMAddressInSpace(AccessKind::HostData, address, space);
}

bool MMU::HostIsInstructionRAMAddress(const Core::CPUThreadGuard& guard, u32 address,
                                      HostAddressSpace space)
{
  // Instructions are word-aligned.
  if ((address & 3) != 0)
    return false;
  return guard.GetSystem().GetMMU().IsRAMAddressInSpace(AccessKind::HostFetch, address, space);
}

// With MMU emulation the guest receives a real DSI. Without it the user gets an alert and the
// access goes on as a read of 0 or a lost store, unless pause-on-panic stops it.
void MMU::RaiseDSI(u32 effective_address, bool write)
{
  if (m_system.IsMMUMode())
  {
    // The two codes differ in 0x02000000, which marks the access as a store for the guest's
    // handler.
    m_ppc_state.spr[SPR_DSISR] = write ? 0x42000000 : 0x40000000;
    m_ppc_state.spr[SPR_DAR] = effective_address;
    m_ppc_state.pending_exceptions |= ExceptionBit::DSI;
    return;
  }

  if (write)
  {
    PanicAlertFmtT(MASTER,
                   "Invalid write to {0:#010x}, PC = {1:#010x}.\n\nThe game probably would have "
                   "crashed on real hardware. Enable MMU in advanced settings to accurately "
                   "emulate game crashes.",
                   effective_address, m_ppc_state.pc);
  }
  else
  {
    PanicAlertFmtT(MASTER,
                   "Invalid read from {0:#010x}, PC = {1:#010x}.\n\nThe game probably would have "
                   "crashed on real hardware. Enable MMU in advanced settings to accurately "
                   "emulate game crashes.",
                   effective_address, m_ppc_state.pc);
  }
  if (m_system.IsPauseOnPanicMode())
  {
    m_system.GetCPU().Break();
    m_ppc_state.pending_exceptions |= ExceptionBit::DSI | ExceptionBit::FakeMemcheckHit;
  }
}

// Answers from the BAT table alone and changes nothing. An address mapped through the page table,
// or used with translation off, is reported as not being the pipe.
bool MMU::IsGatherPipeAddress(u32 address) const
{
  if ((m_ppc_state.msr & MSR::DR) == 0)
    return false;
  const u32 entry = m_dbat_table[address >> BAT_INDEX_SHIFT];
  if ((entry & BAT_MAPPED_BIT) == 0)
    return false;
  return ((entry & BAT_RESULT_MASK) | (address & (BAT_PAGE_SIZE - 1))) ==
         GATHER_PIPE_PHYSICAL_ADDRESS;
}

// Returns the physical address if a register may be accessed directly, and 0 if the general path
// has to be used. `access_size` is in bits.
u32 MMU::GetFastMMIOAddress(u32 address, u32 access_size) const
{
  if ((m_ppc_state.msr & MSR::DR) == 0 || m_ppc_state.m_enable_dcache)
    return 0;
  const u32 entry = m_dbat_table[address >> BAT_INDEX_SHIFT];
  if ((entry & BAT_MAPPED_BIT) == 0)
    return 0;
  const u32 physical = (entry & BAT_RESULT_MASK) | (address & (BAT_PAGE_SIZE - 1));
  // A 32-bit access gives 32 / 8 - 1 = 3 as its mask, so it must be word-aligned. The gather pipe
  // has a path of its own and is left out here.
  if ((physical & (access_size / 8 - 1)) != 0 || physical == GATHER_PIPE_PHYSICAL_ADDRESS)
    return 0;
  const PhysicalLocation location = m_memory.LookupPhysical(physical);
  if (location.region != PhysicalRegion::MMIO)
    return 0;
  const u32 block = location.offset & ~((1u << kFastMMIOBlockShift) - 1);
  if (block == kFastMMIOBlock)
    return physical;
  if (m_system.IsWii() && std::ranges::find(kWiiFastMMIOBlocks, block) != kWiiFastMMIOBlocks.end())
    return physical;
  return 0;
}

bool MMU::IsFastRAMRange(u32 address, u32 access_size) const
{
  if ((m_ppc_state.msr & MSR::DR) == 0 || m_ppc_state.m_enable_dcache)
    return false;
  // The size is in bits, so a 64-bit access ends at address + 7. The last byte may fall into the
  // next BAT block, which must then be direct as well.
  const u32 last = address + access_size / 8 - 1;
  return (m_dbat_table[address >> BAT_INDEX_SHIFT] & BAT_PHYSICAL_BIT) != 0 &&
         (m_dbat_table[last >> BAT_INDEX_SHIFT] & BAT_PHYSICAL_BIT) != 0;
}

bool MMU::IsFastRAMBlock(u32 physical) const
{
  const PhysicalLocation location = m_memory.LookupPhysical(physical);
  // The fastmem image holds RAM once, so its mirrors are not fast.
  if (location.region == PhysicalRegion::RAM)
    return location.offset == physical - Memory::kRAMBase;
  return Memory::IsHostBacked(location.region);
}

// Expands four register pairs into a flat table with one entry per 128 KiB block, so that a
// translation takes a single load. A zero entry means unmapped; the caller clears the table first.
void MMU::UpdateBATs(BatTable& bat_table, u32 base_spr)
{
  for (u32 i = 0; i < 4; i++)
  {
    const u32 upper = m_ppc_state.spr[base_spr + i * 2];
    const u32 lower = m_ppc_state.spr[base_spr + i * 2 + 1];
    // The low bits are the valid bits for supervisor and user mode. Either one suffices, and the
    // entry then serves both modes.
    if ((upper & 3) == 0)
      continue;

    const u32 bepi = upper >> 17;
    // BL masks the block bits taken from the address: 0 covers one block of 128 KiB, 3 covers
    // four, and 0x7FF covers 2048 blocks or 256 MiB.
    const u32 bl = (upper >> 2) & 0x7FF;
    const u32 brpn = lower >> 17;
    // Odd setups are only logged; the entry is still expanded, with the fields combined by OR.
    if ((bepi & bl) != 0)
      WARN_LOG_FMT(POWERPC, "Bad BAT setup: BEPI overlaps BL");
    if ((brpn & bl) != 0)
      WARN_LOG_FMT(POWERPC, "Bad BAT setup: BPRN overlaps BL");
    if (((bl + 1) & bl) != 0)
      WARN_LOG_FMT(POWERPC, "Bad BAT setup: invalid mask in BL");

    for (u32 j = 0; j <= bl; ++j)
    {
      // Keeps just the block numbers made of bits in BL. For a mask with gaps such as 5, that
      // leaves 0, 1, 4 and 5.
      if ((j & bl) != j)
        continue;
      const u32 physical = (j | brpn) << BAT_INDEX_SHIFT;
      const u32 effective = ((j | bepi) & (BAT_PAGE_COUNT - 1)) << BAT_INDEX_SHIFT;
      // Watched data pages leave the fast path so that every access reaches the checks.
      const bool watched = &bat_table == &m_dbat_table &&
                           m_power_pc.GetMemChecks().OverlapsBlock(effective, BAT_PAGE_SIZE);
      u32 flags;
      if ((lower & 0x60) != 0)
        flags = BAT_MAPPED_BIT | BAT_WI_BIT;
      else if (IsFastRAMBlock(physical) && !watched)
        flags = BAT_MAPPED_BIT | BAT_PHYSICAL_BIT;
      else
        flags = BAT_MAPPED_BIT;
      // There is room for one entry per block, so where register pairs overlap the later one wins.
      bat_table[(j | bepi) & (BAT_PAGE_COUNT - 1)] = physical | flags;
    }
  }
}

// Fills a 256 MiB segment with direct mappings of the fake VMEM. The mask wraps the offset, so the
// segment repeats the buffer when it is larger than that.
void MMU::UpdateFakeMMUBat(BatTable& bat_table, u32 start_addr)
{
  for (u32 i = 0; i < (kSegmentSize >> BAT_INDEX_SHIFT); ++i)
  {
    const u32 index = (start_addr >> BAT_INDEX_SHIFT) + i;
    const u32 physical =
        Memory::kFakeVMemBase | ((i << BAT_INDEX_SHIFT) & m_memory.GetFakeVMemMask());
    bat_table[index] = physical | BAT_MAPPED_BIT | BAT_PHYSICAL_BIT;
  }
}

// The order matters: the table is rebuilt first, then the BAT mappings of the host, then the page
// mappings, which consult the new table to leave out covered pages. Compiled blocks may rest on
// the old translation and go last.
void MMU::DBATUpdated()
{
  // Starting from zero removes the blocks of BATs that are no longer valid.
  m_dbat_table.fill(0);
  UpdateBATs(m_dbat_table, SPR_DBAT0U);
  if (m_system.IsWii() && (m_ppc_state.spr[SPR_HID4] & HID4::SBE) != 0)
    UpdateBATs(m_dbat_table, SPR_DBAT4U);
  if (m_memory.GetFakeVMEM() != nullptr)
  {
    // Done after the real BATs, so in these segments the fake mapping replaces whatever they set.
    for (u32 segment : kFakeVMemSegments)
      UpdateFakeMMUBat(m_dbat_table, segment);
  }
  if (m_memory.IsInitialized())
    m_memory.UpdateDBATMappings(m_dbat_table);
  // Pages now behind a BAT must leave the page-table mappings, and uncovered ones may join.
  if (!m_page_mappings.empty())
    RebuildPageTableMappings();
  m_system.GetJitInterface().ClearBlockCache();
}

void MMU::IBATUpdated()
{
  // A fetch line remembered under the old count can now be recognised as out of date.
  ++m_ibat_epoch;
  m_ibat_table.fill(0);
  UpdateBATs(m_ibat_table, SPR_IBAT0U);
  if (m_system.IsWii() && (m_ppc_state.spr[SPR_HID4] & HID4::SBE) != 0)
    UpdateBATs(m_ibat_table, SPR_IBAT4U);
  if (m_memory.GetFakeVMEM() != nullptr)
  {
    for (u32 segment : kFakeVMemSegments)
      UpdateFakeMMUBat(m_ibat_table, segment);
  }
  m_system.GetJitInterface().ClearBlockCache();
}

void MMU::SDRUpdated()
{
  const u32 sdr = m_ppc_state.spr[SPR_SDR];
  const u32 htabmask = sdr & 0x1FF;
  // A usable mask is a run of ones from bit 0, for which mask & (mask + 1) is 0. A bad value is
  // only logged and used all the same.
  if ((htabmask & (htabmask + 1) & 0x1FF) != 0)
    WARN_LOG_FMT(POWERPC, "Invalid HTABMASK: 0b{:032b}", htabmask);
  if (((sdr >> 16) & htabmask & 0x1FF) != 0)
  {
    WARN_LOG_FMT(POWERPC, "Invalid HTABORG: htaborg=0x{:08x} htabmask=0x{:08x}", sdr >> 16,
                 htabmask);
  }
  m_ppc_state.pagetable_base = sdr & 0xFFFF0000;
  // The result masks a byte offset of 64-byte groups. An HTABMASK of 0 gives 0xFFC0, a 64 KiB
  // table; 1 gives 0x1FFC0, or 128 KiB.
  m_ppc_state.pagetable_hashmask = (htabmask << 16) + 0xFFC0;
  // With data translation off the update is only noted; PageTableUpdated clears that note when it
  // runs.
  if ((m_ppc_state.msr & MSR::DR) != 0)
    PageTableUpdated();
  else
    m_ppc_state.pagetable_update_pending = true;
}

// The segment registers decide which addresses a PTE serves, so every mapping is dropped and made
// again from the mirrored table, without reading guest memory.
void MMU::SRUpdated()
{
  if (m_memory.IsInitialized())
    m_memory.RemoveAllPageTableMappings();
  RebuildPageTableMappings();
}

// The low six bits of the page number pick the entry and the tag is not compared, so other pages
// sharing the index are dropped too. Address 0x80345000 selects entry 5. Guests do this after
// editing the page table, hence the update that follows.
void MMU::InvalidateTLBEntry(u32 address)
{
  const u32 index = (address >> 12) & 0x3F;
  m_ppc_state.soft_tlb[DATA_TLB_INDEX][index].Invalidate();
  m_ppc_state.soft_tlb[INST_TLB_INDEX][index].Invalidate();
  if ((m_ppc_state.msr & MSR::DR) != 0)
    PageTableUpdated();
  else
    m_ppc_state.pagetable_update_pending = true;
}

// A hit needs both the page number and the segment's VSID, so entries of another address space do
// not match. The outputs are set only for Found.
MMU::TLBLookupResult MMU::LookupTLBPageAddress(AccessKind kind, u32 vpa, u32 vsid, u32* paddr,
                                               bool* wi)
{
  const u32 side = IsInstructionSide(kind) ? INST_TLB_INDEX : DATA_TLB_INDEX;
  TLBEntry& entry = m_ppc_state.soft_tlb[side][(vpa >> 12) & 0x3F];
  const u32 tag = vpa >> 12;
  for (u32 way = 0; way < TLB_WAYS; way++)
  {
    if (entry.tag[way] != tag || entry.vsid[way] != vsid)
      continue;
    // The first store to a page must also set the changed bit in the guest's table. UpdateC sends
    // the caller there, while the bit in this entry is already set so that later stores hit
    // directly.
    if (kind == AccessKind::Write && (entry.pte[way] & kPTEChanged) == 0)
    {
      entry.pte[way] |= kPTEChanged;
      return TLBLookupResult::UpdateC;
    }
    // Host lookups leave the replacement order as the guest's own accesses made it.
    if (IsGuestKind(kind))
      entry.recent = way;
    *paddr = entry.paddr[way] | (vpa & kPageMask);
    *wi = (entry.pte[way] & kPTEWI) != 0;
    return TLBLookupResult::Found;
  }
  return TLBLookupResult::NotFound;
}

void MMU::UpdateTLBEntry(AccessKind kind, u32 pte2, u32 address, u32 vsid)
{
  if (!IsGuestKind(kind))
    return;
  const u32 side = IsInstructionSide(kind) ? INST_TLB_INDEX : DATA_TLB_INDEX;
  TLBEntry& entry = m_ppc_state.soft_tlb[side][(address >> 12) & 0x3F];
  // Replaces the way not used last, except that an empty way 0 is filled first. With recent at 0
  // and way 0 occupied, way 1 is taken.
  const u32 way = (entry.recent == 1 || entry.tag[0] == TLB_TAG_INVALID) ? 0 : 1;
  entry.recent = way;
  entry.paddr[way] = pte2 & ~kPageMask;
  entry.pte[way] = pte2;
  entry.tag[way] = address >> 12;
  entry.vsid[way] = vsid;
}

// Asks the TLB first, then searches the primary and the secondary hash group of the page table. It
// reports a failure through the result only; raising the exception is left to the caller.
TranslateResult MMU::TranslatePageAddress(AccessKind kind, u32 address)
{
  const u32 sr = m_ppc_state.sr[address >> 28];
  const u32 vsid = sr & 0xFFFFFF;

  u32 tlb_paddr = 0;
  bool tlb_wi = false;
  const TLBLookupResult tlb = LookupTLBPageAddress(kind, address, vsid, &tlb_paddr, &tlb_wi);
  if (tlb == TLBLookupResult::Found)
    return {TranslationResult::PageTable, tlb_paddr, tlb_wi};

  // A direct-store segment is not translated through the page table at all.
  if ((sr & 0x80000000) != 0)
    return {TranslationResult::DirectStore, 0, false};
  // This segment bit forbids execution, so instruction fetches fail even where data accesses would
  // succeed.
  if (IsInstructionSide(kind) && (sr & 0x10000000) != 0)
    return {TranslationResult::PageFault, 0, false};

  const u32 api = (address >> 22) & 0x3F;
  const u32 page_index = (address >> 12) & 0xFFFF;
  u32 hash = page_index ^ vsid;
  // The first PTE word a match must have. For address 0x00C05000 and VSID 0x123, the API is 3 and
  // the word is 0x80009183; the hash is 0xC05 ^ 0x123 = 0xD26, which a mask of 0xFFC0 turns into
  // group offset 0x4980.
  u32 pte1 = 0x80000000 | (vsid << 7) | api;
  // The table is read as data even for an instruction fetch, and a host lookup stays a host access
  // so that it does not allocate cache lines.
  const AccessKind table_kind = IsGuestKind(kind) ? AccessKind::Read : AccessKind::HostData;

  for (int pass = 0; pass < 2; pass++)
  {
    if (pass == 1)
    {
      // The secondary group uses the inverted hash, and its entries carry the 0x40 bit, so they
      // cannot be mistaken for primary ones.
      hash = ~hash;
      pte1 |= 0x40;
    }
    const u32 pteg = ((hash << 6) & m_ppc_state.pagetable_hashmask) | m_ppc_state.pagetable_base;
    // A group that lies whole in RAM with the data cache off reads as its bytes in host memory,
    // as the hardware read would give them; the group is looked up once for its 16 words.
    const PhysicalLocation group = m_memory.LookupPhysical(pteg);
    // Requiring all 64 bytes to be left in the region keeps the scan from running past the host
    // buffer.
    const u8* const group_bytes =
        !m_ppc_state.m_enable_dcache &&
                (group.region == PhysicalRegion::RAM || group.region == PhysicalRegion::EXRAM) &&
                group.bytes_left >= 64
            ? group.host
            : nullptr;
    const auto read_word = [&](u32 offset)
    {
      return group_bytes != nullptr ? static_cast<u32>(LoadBigEndian(group_bytes + offset, 4))
                                    : ReadFromHardware<u32>(table_kind, pteg + offset, false);
    };
    // The first entry whose first word is the tag; a group in host memory is scanned in one pass.
    u32 i = 0;
    if (group_bytes != nullptr)
      i = FirstEntryWithTag(group_bytes, pte1);
    else
      while (i < 8 && read_word(i * 8) != pte1)
        i++;
    if (i == 8)
      continue;

    const u32 pte_address = pteg + i * 8;
    const u32 old_pte2 = read_word(i * 8 + 4);
    u32 pte2 = old_pte2;
    if (kind == AccessKind::Read || kind == AccessKind::Fetch)
      pte2 |= kPTEReferenced;
    else if (kind == AccessKind::Write)
      pte2 |= kPTEReferenced | kPTEChanged;
    // Host kinds set no bits and so never write to the guest's table. The old word is passed along
    // because OnPTEReferenced must recognise the mapping made from it.
    if (pte2 != old_pte2)
    {
      m_memory.Write_U32(pte2, pte_address + 4);
      OnPTEReferenced(kind, address, pte_address, pte1, old_pte2, pte2, static_cast<u32>(pass), i);
    }

    // After UpdateC the entry is still in the TLB with its changed bit set; filling again could
    // place a second copy in the other way.
    if (tlb != TLBLookupResult::UpdateC)
      UpdateTLBEntry(kind, pte2, address, vsid);

    return {TranslationResult::PageTable, (pte2 & ~kPageMask) | (address & kPageMask),
            (pte2 & kPTEWI) != 0};
  }
  return {TranslationResult::PageFault, 0, false};
}

// BATs take precedence over the page table, so a covered address needs no TLB or table lookup. MSR
// is not looked at: the caller decides whether translation applies.
TranslateResult MMU::TranslateAddress(AccessKind kind, u32 address)
{
  const BatTable& table = IsInstructionSide(kind) ? m_ibat_table : m_dbat_table;
  const u32 entry = table[address >> BAT_INDEX_SHIFT];
  if ((entry & BAT_MAPPED_BIT) != 0)
  {
    return {TranslationResult::BAT, (entry & BAT_RESULT_MASK) | (address & (BAT_PAGE_SIZE - 1)),
            (entry & BAT_WI_BIT) != 0};
  }
  return TranslatePageAddress(kind, address);
}

std::optional<u32> MMU::GetTranslatedAddress(u32 address)
{
  const TranslateResult result = TranslateAddress(AccessKind::HostData, address);
  if (!result.Success())
    return std::nullopt;
  return result.address;
}

// An address without a translation is taken as physical. The answer is true for the gather pipe
// page and for 0x08000000 to 0x0FFFFFFF.
bool MMU::ClassifyPhysicalPage(u32 address)
{
  const u32 physical = GetTranslatedAddress(address).value_or(address);
  return IsGatherPipePage(physical) || (physical >= 0x08000000 && physical <= 0x0FFFFFFF);
}

TranslateAddressResult MMU::TranslateInstructionAddress(u32 address)
{
  if ((m_ppc_state.msr & MSR::IR) == 0)
    return {true, false, false, address};
  const TranslateResult result = TranslateAddress(AccessKind::Fetch, address);
  if (!result.Success())
    return {};
  return {true, true, result.result == TranslationResult::BAT, result.address};
}

// RAM and EXRAM offsets both start at 0, so the extra bit keeps their lines apart in the cache.
u32 MMU::DataCacheOffset(const PhysicalLocation& location)
{
  return location.region == PhysicalRegion::EXRAM ? location.offset | CACHE_EXRAM_BIT
                                                  : location.offset;
}

// Empty for regions the data cache does not hold, which lets the line operations skip them.
std::optional<u32> MMU::DataCacheOffset(u32 physical) const
{
  const PhysicalLocation location = m_memory.LookupPhysical(physical);
  if (location.region != PhysicalRegion::RAM && location.region != PhysicalRegion::EXRAM)
    return std::nullopt;
  return DataCacheOffset(location);
}

// Translates once and hands the physical address to the chosen line operation. Direct-store
// segments are ignored, and a page fault raises a DSI unless the operation asks for silence.
void MMU::TranslateDCacheLineAddress(u32 address, bool silent_fault, void (MMU::*action)(u32))
{
  u32 physical = address;
  if ((m_ppc_state.msr & MSR::DR) != 0)
  {
    // Treated as a store, so a page-mapped line gets its referenced and changed bits set even for
    // a flush.
    const TranslateResult result = TranslateAddress(AccessKind::Write, address);
    if (result.result == TranslationResult::DirectStore)
      return;
    if (result.result == TranslationResult::PageFault)
    {
      if (!silent_fault)
        RaiseDSI(address, true);
      return;
    }
    physical = result.address;
  }
  (this->*action)(physical);
}

// Zeroes the line with ordinary guest stores, so an active data cache and the write observers take
// part as for any other store.
void MMU::ClearLine(u32 physical)
{
  for (u32 i = 0; i < CACHE_LINE_BYTES; i += 4)
    WriteToHardware(AccessKind::Write, physical + i, 0, 4, false);
}

// Like the store and invalidate operations below, this does nothing when the data cache is not
// emulated, since memory is then up to date.
void MMU::FlushLine(u32 physical)
{
  if (!m_ppc_state.m_enable_dcache)
    return;
  if (const std::optional<u32> offset = DataCacheOffset(physical))
    m_ppc_state.data_cache.Flush(*offset);
}

void MMU::StoreLine(u32 physical)
{
  if (!m_ppc_state.m_enable_dcache)
    return;
  if (const std::optional<u32> offset = DataCacheOffset(physical))
    m_ppc_state.data_cache.Store(*offset);
}

void MMU::InvalidateLine(u32 physical)
{
  if (!m_ppc_state.m_enable_dcache)
    return;
  if (const std::optional<u32> offset = DataCacheOffset(physical))
    m_ppc_state.data_cache.Invalidate(*offset);
}

void MMU::ClearDCacheLine(u32 address)
{
  TranslateDCacheLineAddress(address, false, &MMU::ClearLine);
}

void MMU::FlushDCacheLine(u32 address)
{
  TranslateDCacheLineAddress(address & ~0x1Fu, false, &MMU::FlushLine);
}

void MMU::StoreDCacheLine(u32 address)
{
  TranslateDCacheLineAddress(address & ~0x1Fu, false, &MMU::StoreLine);
}

// The only one of the line operations that passes over an unmapped address without a DSI.
void MMU::InvalidateDCacheLine(u32 address)
{
  TranslateDCacheLineAddress(address & ~0x1Fu, true, &MMU::InvalidateLine);
}

// Copies whole cache lines out of the locked cache. A device target takes them as 32-bit writes;
// memory gets bulk copies, split only where the locked cache wraps.
void MMU::DMA_LCToMemory(u32 mem_address, u32 cache_address, u32 num_blocks)
{
  u8* l1 = m_memory.GetL1Cache();
  if (l1 == nullptr)
    return;
  const u32 length = num_blocks * CACHE_LINE_BYTES;
  // Only bits 24 to 27 are compared, so the top four address bits do not affect the choice.
  const u32 region = mem_address & kDMADeviceMask;
  if (region == Memory::kEFBBase || region == Memory::kMMIOBase)
  {
    MMIO::Mapping* mmio = m_memory.GetMMIOMapping();
    for (u32 offset = 0; offset < length; offset += 4)
    {
      // The mask is applied for each word, so a transfer running off the end of the buffer
      // continues at its start.
      const u32 word =
          static_cast<u32>(LoadBigEndian(l1 + ((cache_address + offset) & kLockedCacheMask), 4));
      if (region == Memory::kEFBBase)
        EFB_Write(word, mem_address + offset);
      else if (mmio != nullptr)
        mmio->Write<u32>(mem_address + offset, word);
    }
    return;
  }

  ForEachLockedCacheChunk(cache_address, length,
                          [&](u32 lc_offset, u32 done, u32 chunk)
                          { m_memory.CopyToEmu(mem_address + done, l1 + lc_offset, chunk); });
}

void MMU::DMA_MemoryToLC(u32 cache_address, u32 mem_address, u32 num_blocks)
{
  u8* l1 = m_memory.GetL1Cache();
  if (l1 == nullptr)
    return;
  const u32 length = num_blocks * CACHE_LINE_BYTES;
  const u32 region = mem_address & kDMADeviceMask;
  if (region == Memory::kEFBBase || region == Memory::kMMIOBase)
  {
    MMIO::Mapping* mmio = m_memory.GetMMIOMapping();
    for (u32 offset = 0; offset < length; offset += 4)
    {
      // Words read from MMIO while no mapping exists stay 0.
      u32 word = 0;
      if (region == Memory::kEFBBase)
        word = EFB_Read(mem_address + offset);
      else if (mmio != nullptr)
        word = mmio->Read<u32>(mem_address + offset);
      StoreBigEndian(l1 + ((cache_address + offset) & kLockedCacheMask), word, 4);
    }
    return;
  }

  ForEachLockedCacheChunk(cache_address, length,
                          [&](u32 lc_offset, u32 done, u32 chunk)
                          { m_memory.CopyFromEmu(l1 + lc_offset, mem_address + done, chunk); });
}

namespace
{
constexpr u32 kPTEValid = 0x80000000;
constexpr u32 kPTESecondary = 0x40;
constexpr u32 kPTEGroupSize = 64;
constexpr u32 kPageTableChunk = 0x10000;
// Values in m_page_mappings pack three things: the physical page in the upper 20 bits, this flag,
// and the priority in the low four bits. 0x00345809 is page 0x00345000, mapped directly, from a
// secondary PTE in slot 1.
constexpr u32 kMappedDirectly = 0x800;
constexpr u32 kPriorityMask = 0xF;

} // namespace

// Reverses the hash to find the pages a PTE serves. With mask 0xFFC0, offset 0x4980 and VSID 0x123
// give low index bits 0x126 ^ 0x123 = 5; together with API 3 from the PTE this makes 0x00C05000
// within the segment.
template <typename F> void MMU::ForEachPTEPage(u32 pte1, u32 offset, F&& f) const
{
  const u32 vsid = (pte1 >> 7) & 0xFFFFFF;
  const bool secondary = (pte1 & kPTESecondary) != 0;
  const u32 page_index = (vsid ^ (offset >> 6) ^ (secondary ? 0xFFFFFFFF : 0)) & 0xFFFF;
  // Hash bits above the table's base that the mask leaves to the table's position must agree
  // with the abbreviated page index the PTE carries.
  const u32 known = ((~m_ppc_state.pagetable_base) & m_ppc_state.pagetable_hashmask) >> 16;
  // A PTE whose API disagrees with its position could not be found by a lookup, so it maps
  // nothing. With the smallest mask, 0xFFC0, there are no such bits and the test passes.
  if ((known & pte1 & 0x3F) != (known & (page_index >> 10) & 0x3F))
    return;
  const u32 in_segment = ((page_index << 12) & ~(0x3Fu << 22) & 0x0FFFFFFF) | ((pte1 & 0x3F) << 22);
  // Several segment registers may hold the same VSID, so one PTE can serve a page in each of them.
  // Direct-store segments bypass the table and are left out.
  for (u32 i = 0; i < 16; ++i)
  {
    const u32 sr = m_ppc_state.sr[i];
    if ((sr & 0xFFFFFF) == vsid && (sr & 0x80000000) == 0)
      f(in_segment | (i << 28));
  }
}

// Brings the mirror and the host mappings up to date with the table in guest memory. If the core
// wants no mappings, or the table cannot be read, everything is cleared instead.
void MMU::PageTableUpdated()
{
  m_ppc_state.pagetable_update_pending = false;
  if (m_system.GetJitInterface().WantsPageTableMappings())
  {
    const u32 start = m_ppc_state.pagetable_base;
    // Rounds the last group up to a 64 KiB boundary: base 0x00400000 with mask 0xFFC0 ends at
    // 0x00410000.
    const u32 end = static_cast<u32>(
        ((u64{m_ppc_state.pagetable_base | m_ppc_state.pagetable_hashmask} + 0xFFFF) & ~0xFFFFull));
    const u64 size = u64{end} - start;
    const u8* table = size != 0 ? m_memory.GetPointerForRange(start, size) : nullptr;
    if (table != nullptr)
    {
      UpdatePageTableMappings(std::span<const u8>(table, size));
      return;
    }
    WARN_LOG_FMT(POWERPC, "Failed to read page table at {:#010x}-{:#010x}", start, end);
  }
  ClearPageTableMappings();
}

// Leaves the mirrored table as it is, so the caller has to reset it; otherwise unchanged PTEs
// would be skipped and their pages stay unmapped.
void MMU::DropPageTableMappings()
{
  if (m_memory.IsInitialized())
    m_memory.RemoveAllPageTableMappings();
  m_page_mappings.clear();
}

// Emptying the mirror as well makes the next update see a different size and treat every valid PTE
// as new.
void MMU::ClearPageTableMappings()
{
  DropPageTableMappings();
  m_page_table.clear();
}

// Enters a PTE for each page it serves and queues the host mapping. The queues are applied at the
// end of UpdatePageTableMappings.
void MMU::TryAddPageTableMapping(u32 pte1, u32 pte2, u32 offset)
{
  // Follows the search order of TranslatePageAddress: primary slots are 0 to 7, secondary slots 8
  // to 15.
  const u32 priority = (((pte1 & kPTESecondary) != 0) ? 8u : 0u) | ((offset >> 3) & 7);
  const u32 physical = pte2 & ~kPageMask;
  const MemoryChecks& checks = m_power_pc.GetMemChecks();
  ForEachPTEPage(pte1, offset,
                 [&](u32 ea)
                 {
                   // Uncached pages, pages behind a data BAT and watched pages have to keep using
                   // the slow path. They are still recorded, so that a PTE of lower rank cannot
                   // take the page.
                   const bool mappable =
                       (pte2 & kPTEWI) == 0 &&
                       (m_dbat_table[ea >> BAT_INDEX_SHIFT] & BAT_MAPPED_BIT) == 0 &&
                       !checks.OverlapsBlock(ea, kPageSize);
                   const u32 value = physical | (mappable ? kMappedDirectly : 0) | priority;
                   const auto [it, inserted] = m_page_mappings.try_emplace(ea, value);
                   if (!inserted)
                   {
                     // A lower value wins: a primary PTE over a secondary, an earlier slot over a
                     // later one.
                     if ((it->second & kPriorityMask) < priority)
                       return;
                     // The losing PTE may be mapped already or only queued, so both its mapping
                     // and its queued entries are withdrawn.
                     if ((it->second & kMappedDirectly) != 0)
                       m_removed_mappings.insert(ea);
                     m_added_readonly_mappings.erase(ea);
                     m_added_readwrite_mappings.erase(ea);
                     it->second = value;
                   }
                   // Pages never referenced stay on the slow path, whose R update maps them.
                   if (!mappable || (pte2 & kPTEReferenced) == 0)
                     return;
                   // A page not yet changed is mapped read-only, so that its first store still
                   // goes through translation, which sets the changed bit and then maps it
                   // writable.
                   if ((pte2 & kPTEChanged) != 0)
                     m_added_readwrite_mappings[ea] = physical;
                   else
                     m_added_readonly_mappings[ea] = physical;
                 });
}

// Takes back the pages of a PTE that was changed or removed, and arranges for another PTE with the
// same tag to be considered in its place.
void MMU::WithdrawPageTableMapping(std::span<const u8> page_table, u32 pte1, u32 offset,
                                   bool& second_pass)
{
  const u32 slot = (offset >> 3) & 7;
  const u32 group = offset & ~(kPTEGroupSize - 1);
  const bool secondary = (pte1 & kPTESecondary) != 0;
  const u32 priority = (secondary ? 8u : 0u) | slot;
  ForEachPTEPage(pte1, offset,
                 [&](u32 ea)
                 {
                   const auto it = m_page_mappings.find(ea);
                   // A PTE that had lost the page to a better one owns nothing here, so there is
                   // nothing to undo.
                   if (it == m_page_mappings.end() || (it->second & kPriorityMask) != priority)
                     return;
                   if ((it->second & kMappedDirectly) != 0)
                     m_removed_mappings.insert(ea);
                   m_added_readonly_mappings.erase(ea);
                   m_added_readwrite_mappings.erase(ea);
                   m_page_mappings.erase(it);

                   // A twin of the withdrawn PTE may now win the page: make sure it is looked at
                   // again.
                   const auto find_twin = [&](u32 twin_group, u32 first_slot,
                                              u32 word) -> std::optional<u32>
                   {
                     for (u32 s = first_slot; s < 8; ++s)
                     {
                       const u32 at = twin_group + s * 8;
                       if (at + 8 <= page_table.size() && Common::GetBE32(&page_table[at]) == word)
                         return at;
                     }
                     return std::nullopt;
                   };
                   // The search starts at the PTE's own slot: an earlier slot with the same tag
                   // would have won the page before.
                   std::optional<u32> twin = find_twin(group, slot, pte1);
                   bool twin_secondary = false;
                   if (!twin && !secondary)
                   {
                     // Flips the hash bits to reach the secondary group: group 0x4980 with mask
                     // 0xFFC0 leads to 0xB640.
                     const u32 other =
                         (group ^ m_ppc_state.pagetable_hashmask) & m_ppc_state.pagetable_hashmask;
                     twin = find_twin(other, 0, pte1 | kPTESecondary);
                     twin_secondary = twin.has_value();
                   }
                   if (!twin || *twin + 8 > m_page_table.size())
                     return;
                   // An unchanged twin would be skipped as equal. Flipping a bit in the mirror
                   // makes it differ from the table, so the update processes it and then copies
                   // the true bytes back.
                   if (std::memcmp(&page_table[*twin], &m_page_table[*twin], 8) == 0)
                     m_page_table[*twin + 7] ^= 0x4;
                   if (twin_secondary)
                     second_pass = true;
                 });
}

// Compares the new table with the mirror and handles only the differing PTEs, first collecting
// changes and then applying them to the host. The span must not view m_page_table, which is
// resized and overwritten along the way.
void MMU::UpdatePageTableMappings(std::span<const u8> page_table)
{
  if (page_table.size() % kPageTableChunk != 0)
  {
    PanicAlertFmt("Impossible page table size {}", page_table.size());
    ClearPageTableMappings();
    return;
  }

  m_removed_mappings.clear();
  m_added_readonly_mappings.clear();
  m_added_readwrite_mappings.clear();
  if (m_page_table.size() != page_table.size())
  {
    DropPageTableMappings();
    // Every valid PTE then counts as new.
    m_page_table.assign(page_table.size(), 0);
  }

  const u32 mask = m_ppc_state.pagetable_hashmask;
  const u32 base = m_ppc_state.pagetable_base;
  const auto for_each_chunk = [&](auto&& visit)
  {
    for (u32 chunk = 0; chunk < page_table.size(); chunk += kPageTableChunk)
    {
      // Visits only chunks the hash can reach. Bits outside the mask are never produced, and a bit
      // already set in the base is ORed in anyway, so such a chunk has no lookups of its own.
      if ((chunk & mask) == chunk && (chunk & base) == 0)
        visit(chunk);
    }
  };

  bool second_pass = false;
  for_each_chunk(
      [&](u32 chunk)
      {
        for (u32 group = chunk; group < chunk + kPageTableChunk; group += kPTEGroupSize)
        {
          // Comparing all 64 bytes at once passes quickly over groups that have not changed.
          if (std::memcmp(&page_table[group], &m_page_table[group], kPTEGroupSize) == 0)
            continue;
          for (u32 offset = group; offset < group + kPTEGroupSize; offset += 8)
          {
            if (std::memcmp(&page_table[offset], &m_page_table[offset], 8) == 0)
              continue;
            const u32 old_pte1 = Common::GetBE32(&m_page_table[offset]);
            // The old PTE goes before the new one is added, since both may serve the same page and
            // the stale record would compete with the new one.
            if ((old_pte1 & kPTEValid) != 0)
              WithdrawPageTableMapping(page_table, old_pte1, offset, second_pass);
            const u32 new_pte1 = Common::GetBE32(&page_table[offset]);
            if ((new_pte1 & kPTEValid) != 0 && (new_pte1 & kPTESecondary) != 0)
            {
              // Secondary PTEs wait until every primary one has been seen.
              second_pass = true;
              // Skips the copy below, so the slot still differs from the mirror and the second
              // pass finds it.
              continue;
            }
            if ((new_pte1 & kPTEValid) != 0)
              TryAddPageTableMapping(new_pte1, Common::GetBE32(&page_table[offset + 4]), offset);
            std::memcpy(&m_page_table[offset], &page_table[offset], 8);
          }
        }
      });

  // Picks up whatever still differs, which after the first pass means the postponed secondary PTEs
  // and twins marked in the mirror. Each slot is copied once it has been handled.
  if (second_pass)
  {
    for_each_chunk(
        [&](u32 chunk)
        {
          for (u32 offset = chunk; offset < chunk + kPageTableChunk; offset += 8)
          {
            if (std::memcmp(&page_table[offset], &m_page_table[offset], 8) == 0)
              continue;
            const u32 pte1 = Common::GetBE32(&page_table[offset]);
            if ((pte1 & kPTEValid) != 0)
              TryAddPageTableMapping(pte1, Common::GetBE32(&page_table[offset + 4]), offset);
            std::memcpy(&m_page_table[offset], &page_table[offset], 8);
          }
        });
  }

  if (!m_memory.IsInitialized())
    return;
  // Removal must come first: a replaced page is in both the removed and the added sets, and the
  // other order would take its new mapping away again.
  if (!m_removed_mappings.empty())
    m_memory.RemovePageTableMappings(m_removed_mappings);
  for (const auto& [ea, physical] : m_added_readonly_mappings)
    m_memory.MapPageTableEntry(ea, physical, false);
  for (const auto& [ea, physical] : m_added_readwrite_mappings)
    m_memory.MapPageTableEntry(ea, physical, true);
}

// Follows a referenced or changed bit set by a translation without comparing the whole table: it
// updates the one mirrored PTE and maps its page with the rights it now has.
void MMU::OnPTEReferenced(AccessKind kind, u32 address, u32 pte_address, u32 pte1, u32 old_pte2,
                          u32 pte2, u32 secondary, u32 slot)
{
  if (m_page_mappings.empty())
    return;
  const u32 ea = address & ~kPageMask;
  const auto it = m_page_mappings.find(ea);
  // The record matches only if this very PTE owns the page and the page may be mapped. Page
  // 0x00345000 from secondary slot 1 must be recorded as 0x00345809.
  const u32 expected = (old_pte2 & ~kPageMask) | kMappedDirectly | (secondary << 3) | slot;
  if (it == m_page_mappings.end() || it->second != expected)
    return;
  const u32 offset = pte_address - m_ppc_state.pagetable_base;
  if (u64{offset} + 8 > m_page_table.size())
    return;
  // The mirror takes the words just written to guest memory, so the next update does not see this
  // PTE as changed.
  StoreBigEndian(&m_page_table[offset], pte1, 4);
  StoreBigEndian(&m_page_table[offset + 4], pte2, 4);
  const bool writeable = kind == AccessKind::Write || (pte2 & kPTEChanged) != 0;
  if (m_memory.IsInitialized())
    m_memory.MapPageTableEntry(ea, pte2 & ~kPageMask, writeable);
}

void MMU::RebuildPageTableMappings()
{
  m_page_mappings.clear();
  m_spare_page_table.clear();
  // The old mirror becomes the input and m_page_table starts empty. The differing size makes
  // UpdatePageTableMappings drop the host mappings and start from a zeroed copy.
  std::swap(m_page_table, m_spare_page_table);
  if (!m_system.GetJitInterface().WantsPageTableMappings())
  {
    if (m_memory.IsInitialized())
      m_memory.RemoveAllPageTableMappings();
    return;
  }
  // The copy is empty now, so every valid PTE of the old copy is added again.
  UpdatePageTableMappings(m_spare_page_table);
}

namespace
{
// As the stream stores a vector (u32 length, then the bytes), without handing an empty
// vector's null data pointer to it.
void DoPageTableCopy(PointerWrap& p, std::vector<u8>& copy)
{
  u32 size = static_cast<u32>(copy.size());
  p.Do(size);
  if (p.IsReadMode())
  {
    // Tested before the resize, so a wrong length in the stream cannot ask for a huge buffer.
    if (size > p.BytesLeft())
    {
      // Past the end: the stream fails the load.
      u8 none = 0;
      p.DoBytes(&none, size);
      return;
    }
    copy.resize(size);
  }
  if (size != 0)
    p.DoBytes(copy.data(), size);
}
} // namespace

// Saves the mirrored table and, on loading, brings the host mappings in line with it. Each path
// reads the table from the stream, even if it is thrown away, so that the data after it is found
// in the right place.
void MMU::DoState(PointerWrap& p, bool segments_changed)
{
  if (!p.IsReadMode())
  {
    DoPageTableCopy(p, m_page_table);
    return;
  }
  if (!m_system.GetJitInterface().WantsPageTableMappings())
  {
    DoPageTableCopy(p, m_page_table);
    ClearPageTableMappings();
    return;
  }
  // With other segment registers even an unchanged PTE may serve different pages, so comparing
  // tables is not enough and every mapping is made again.
  if (segments_changed)
  {
    DoPageTableCopy(p, m_page_table);
    if (m_memory.IsInitialized())
      m_memory.RemoveAllPageTableMappings();
    RebuildPageTableMappings();
    return;
  }
  // Only PTEs that differ from the current copy are processed again.
  DoPageTableCopy(p, m_spare_page_table);
  const std::vector<u8> loaded = m_spare_page_table;
  UpdatePageTableMappings(loaded);
}
} // namespace PowerPC
