/*
 * Keeps the compiled blocks of a JitBase core: it finds the host entry point for a guest pc, links
 * block exits to one another, and drops blocks whose guest code changed. CreateBlock adds an
 * entry, the core fills it in, and FinalizeBlock then publishes it in the fast entry table, the
 * line bits, the chunk index and the links. Dispatch tries the fast table first and falls back on
 * a search by physical address. Invalidation runs from an effective range through physical pieces
 * to the overlapping blocks, each of which passes through RetireBlock before its storage is freed.
 */
#include "Core/PowerPC/JitCommon/JitCache.h"

#include <algorithm>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Debug/SymbolDB.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/x64/JitRegister.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace
{
// Granularity of m_block_range_map. A block is listed under every chunk its physical ranges touch:
// a range from 0x1F8 up to 0x208 puts it under both 0x100 and 0x200.
constexpr u32 kChunkSize = 256;
// 8 bytes per fast-map entry.
constexpr u64 kFastBlockMapBytes = JitBaseBlockCache::kFastBlockMapElements * sizeof(u8*);

bool IsInstructionTranslated(u32 feature_flags)
{
  return (feature_flags & PowerPC::FEATURE_FLAG_MSR_IR) != 0;
}
} // namespace

// Fresh anonymous pages read as zero: the bit set costs only the pages blocks write to.
JitBaseBlockCache::JitBaseBlockCache(JitBase& jit)
    : m_jit(jit), m_mmu(jit.GetSystem().GetMMU()),
      m_valid_block(Common::AllocateZeroPages<u32>(kValidBlockWords)),
      m_fast_block_map_fallback(Common::AllocateZeroPages<CachedBlock*>(kFallbackCacheElements))
{
}

JitBaseBlockCache::~JitBaseBlockCache() = default;

void JitBaseBlockCache::Init()
{
  Common::JitRegister::Init(Config::Get(Config::MAIN_PERF_MAP_DIR),
                            m_jit.GetSystem().GetJitInterface().IsPerfMapRequested());
  m_block_map_arena.Release();
  m_fast_block_map = nullptr;
  // With the option off, or when Create yields null, m_fast_block_map stays null, and that null is
  // what makes every user take the fallback table instead.
  if (Config::Get(Config::MAIN_LARGE_ENTRY_POINTS_MAP))
    m_fast_block_map = static_cast<const u8**>(m_block_map_arena.Create(kFastBlockMapBytes));
  Clear();
}

void JitBaseBlockCache::Shutdown()
{
  Common::JitRegister::Shutdown();
  m_block_map_arena.Release();
  m_fast_block_map = nullptr;
}

void JitBaseBlockCache::Clear()
{
  for (ExceptionCheckKind kind : kExceptionCheckKinds)
    m_jit.GetExceptionCheckSet(kind).clear();
  // Retiring comes before the containers are emptied, because RetireBlock follows m_links_to to
  // find the blocks that jump here. It leaves m_block_map itself alone, so this iteration stays
  // valid.
  for (auto& entry : m_block_map)
    RetireBlock(entry.second);
  m_block_map.clear();
  m_links_to.clear();
  m_block_range_map.clear();
  // Only the pages of the bit set that a block wrote to can hold a bit; retiring every block
  // above already emptied each fallback slot that pointed at one.
  // Each run of such pages goes back to zero pages at once.
  for (std::size_t page = 0; page < m_written_valid_pages.size();)
  {
    if (!m_written_valid_pages[page])
    {
      ++page;
      continue;
    }
    const std::size_t first = page;
    while (page < m_written_valid_pages.size() && m_written_valid_pages[page])
      ++page;
    // If pages 3, 4 and 5 were written, first is 3 and page has reached 6, so one call clears
    // three pages.
    Common::ZeroMemoryPages(m_valid_block.get() + first * kValidWordsPerPage,
                            (page - first) * kValidWordsPerPage * sizeof(u32));
  }
  m_written_valid_pages.reset();
  if (m_fast_block_map != nullptr)
    m_block_map_arena.Clear();
}

bool JitBaseBlockCache::IsLineValid(u32 physical_address) const
{
  const u32 line = physical_address / kLineSize;
  return (m_valid_block[line / 32] & (1u << (line % 32))) != 0;
}

CachedBlock* JitBaseBlockCache::CreateBlock(u32 em_address)
{
  const PowerPC::TranslateAddressResult translated = m_mmu.TranslateInstructionAddress(em_address);
  const u32 physical = translated.address;

  // This adds a new entry even when the physical address already has one, since the same code can
  // be compiled for several effective addresses or feature flags. The returned pointer stays good
  // until the block is erased, as map nodes do not move.
  auto it = m_block_map.emplace(physical, CachedBlock{});
  CachedBlock& block = it->second;
  if (m_jit.IsProfilingEnabled())
    block.profile_data = std::make_unique<CachedBlock::ProfileData>();
  block.effectiveAddress = em_address;
  block.physicalAddress = physical;
  block.feature_flags = m_jit.GetPPCState().feature_flags;
  block.fast_block_map_index = 0;
  return &block;
}

// Publishes the block in whichever table is in use and returns its slot, which the caller must
// keep in fast_block_map_index so that ClearFastEntry can find it again.
u64 JitBaseBlockCache::StoreFastEntry(CachedBlock& block, u32 em_address, u32 feature_flags)
{
  if (m_fast_block_map != nullptr)
  {
    const u64 index = FastBlockMapIndex(em_address, feature_flags);
    // The byte offset shifted right by 23 is the number of the 8 MiB arena block: index 0x100000
    // lies at byte 0x800000, in block 1. If that block cannot be made writable the entry is left
    // out, and Dispatch finds the code by the slower search.
    if (m_block_map_arena.MakeBlockWritable(index * sizeof(u8*) >> 23))
      m_fast_block_map[index] = block.normalEntry;
    return index;
  }
  const u64 index = (em_address >> 2) & kFallbackCacheMask;
  m_fast_block_map_fallback[index] = &block;
  return index;
}

void JitBaseBlockCache::ClearFastEntry(const CachedBlock& block)
{
  const u64 index = block.fast_block_map_index;
  if (m_fast_block_map != nullptr)
  {
    // The slot is emptied only while it still holds this block, as another one may have taken it
    // over since. Writability is tested first, because the store may never have happened.
    if (m_block_map_arena.IsBlockWritable(index * sizeof(u8*) >> 23) &&
        m_fast_block_map[index] == block.normalEntry)
    {
      m_fast_block_map[index] = nullptr;
    }
  }
  else if (m_fast_block_map_fallback[index] == &block)
  {
    m_fast_block_map_fallback[index] = nullptr;
  }
}

// Call this once the code is emitted: normalEntry, near_end and linkData must be final, since they
// are published, measured and linked here.
void JitBaseBlockCache::FinalizeBlock(CachedBlock& block, bool block_link,
                                      const PPCAnalyst::CodeBlock& code_block,
                                      const std::vector<PPCAnalyst::CodeOp>& code_buffer)
{
  block.fast_block_map_index = StoreFastEntry(block, block.effectiveAddress, block.feature_flags);
  block.physical_addresses = code_block.m_physical_addresses;
  block.originalSize = code_block.m_num_instructions;

  if (m_jit.IsDebuggingEnabled())
  {
    block.original_buffer.clear();
    for (u32 i = 0; i < code_block.m_num_instructions; ++i)
      block.original_buffer.emplace_back(code_buffer[i].address, code_buffer[i].inst.hex);
  }

  for (const auto& [start, end] : block.physical_addresses)
  {
    for (u64 line = start & ~(kLineSize - 1); line < end; line += kLineSize)
    {
      const u64 index = line / kLineSize;
      m_valid_block[index / 32] |= 1u << (index % 32);
      // Clear zeroes only the pages marked here, so a bit set without its mark would survive a
      // full clear.
      m_written_valid_pages.set(index / 32 / kValidWordsPerPage);
    }
    for (u64 chunk = start & ~(kChunkSize - 1); chunk < end; chunk += kChunkSize)
      m_block_range_map[static_cast<u32>(chunk)].insert(&block);
  }

  if (block_link)
  {
    // The exits are recorded even when their destinations are not compiled yet; LinkBlock uses
    // these records to connect them once such a block arrives. With block_link false the block is
    // never found that way.
    for (const CachedBlock::LinkData& link : block.linkData)
      m_links_to[link.exitAddress].insert(&block);
    LinkBlock(block);
  }

  if (Common::JitRegister::IsEnabled())
  {
    const u32 size = static_cast<u32>(block.near_end - block.normalEntry);
    const Common::Symbol* symbol =
        m_jit.GetSystem().GetPPCSymbolDB().LookupAddress(block.effectiveAddress);
    if (symbol != nullptr)
    {
      Common::JitRegister::Register(
          block.normalEntry, size,
          fmt::format("JIT_PPC_{}_{:08x}", symbol->function_name, block.physicalAddress));
    }
    else
    {
      Common::JitRegister::Register(block.normalEntry, size,
                                    fmt::format("JIT_PPC_{:08x}", block.physicalAddress));
    }
  }
}

// Looks up by physical address, then picks the block whose effective address and flags match
// exactly. Without instruction translation the address is already physical; a failed translation
// gives null, as does a missing block.
CachedBlock* JitBaseBlockCache::GetBlockFromStartAddress(u32 address, u32 feature_flags)
{
  u32 physical = address;
  if (IsInstructionTranslated(feature_flags))
  {
    const PowerPC::TranslateAddressResult translated = m_mmu.TranslateInstructionAddress(address);
    if (!translated.valid)
      return nullptr;
    physical = translated.address;
  }
  auto [first, last] = m_block_map.equal_range(physical);
  for (auto it = first; it != last; ++it)
  {
    if (it->second.effectiveAddress == address && it->second.feature_flags == feature_flags)
      return &it->second;
  }
  return nullptr;
}

CachedBlock* JitBaseBlockCache::RefreshFastEntry(u32 address, u32 feature_flags)
{
  CachedBlock* block = GetBlockFromStartAddress(address, feature_flags);
  if (block == nullptr)
    return nullptr;
  ClearFastEntry(*block);
  block->fast_block_map_index = StoreFastEntry(*block, address, feature_flags);
  return block;
}

const u8* JitBaseBlockCache::Dispatch()
{
  const PowerPC::PowerPCState& state = m_jit.GetPPCState();
  const u32 pc = state.pc;
  const u32 flags = state.feature_flags;
  if (m_fast_block_map == nullptr)
  {
    CachedBlock* block = m_fast_block_map_fallback[(pc >> 2) & kFallbackCacheMask];
    // Addresses with the same masked bits share a fallback slot, so pc and flags must both be
    // compared. The large map needs no such check, as its index is formed from both.
    if (block == nullptr || block->effectiveAddress != pc || block->feature_flags != flags)
      block = RefreshFastEntry(pc, flags);
    return block != nullptr ? block->normalEntry : nullptr;
  }
  const u8* entry = m_fast_block_map[FastBlockMapIndex(pc, flags)];
  if (entry != nullptr)
    return entry;
  CachedBlock* block = RefreshFastEntry(pc, flags);
  return block != nullptr ? block->normalEntry : nullptr;
}

void JitBaseBlockCache::LinkBlockExits(CachedBlock& block)
{
  for (CachedBlock::LinkData& link : block.linkData)
  {
    if (link.linkStatus)
      continue;
    // The search uses the source's own flags, so an exit is never linked to code compiled under
    // different ones.
    CachedBlock* destination = GetBlockFromStartAddress(link.exitAddress, block.feature_flags);
    if (destination != nullptr)
    {
      PatchLink(link, destination);
      link.linkStatus = true;
    }
  }
}

// Links in both directions: first this block's exits to existing blocks, then the waiting exits of
// earlier blocks to this one.
void JitBaseBlockCache::LinkBlock(CachedBlock& block)
{
  LinkBlockExits(block);
  auto it = m_links_to.find(block.effectiveAddress);
  if (it == m_links_to.end())
    return;
  for (CachedBlock* source : it->second)
  {
    if (source->feature_flags == block.feature_flags)
      LinkBlockExits(*source);
  }
}

void JitBaseBlockCache::UnlinkBlock(const CachedBlock& block)
{
  auto it = m_links_to.find(block.effectiveAddress);
  if (it == m_links_to.end())
    return;
  for (CachedBlock* source : it->second)
  {
    if (source->feature_flags != block.feature_flags)
      continue;
    for (CachedBlock::LinkData& link : source->linkData)
    {
      if (link.exitAddress == block.effectiveAddress)
      {
        PatchLink(link, nullptr);
        // Resetting the status lets LinkBlockExits patch the exit again when the destination is
        // compiled anew.
        link.linkStatus = false;
      }
    }
  }
}

// Detaches the block from the fast table and from links in and out, but does not free it or touch
// m_block_range_map; the caller does both afterwards.
void JitBaseBlockCache::RetireBlock(CachedBlock& block)
{
  m_block_retired = 1;
  ClearFastEntry(block);
  for (CachedBlock::LinkData& link : block.linkData)
    PatchLink(link, nullptr);
  UnlinkBlock(block);
  for (const CachedBlock::LinkData& link : block.linkData)
  {
    auto it = m_links_to.find(link.exitAddress);
    if (it == m_links_to.end())
      continue;
    it->second.erase(&block);
    if (it->second.empty())
      m_links_to.erase(it);
  }
  OnRetireBlock(block);
}

void JitBaseBlockCache::OnRetireBlock(CachedBlock&) {}

// Splits the effective range where the translation may change, as neighbouring pages need not be
// neighbours in physical memory. For page-mapped code, address 0x1FF0 with length 0x20 becomes
// 0x10 bytes at 0x1FF0 and 0x10 bytes at 0x2000. Pieces without a valid translation are skipped,
// and a zero length does nothing.
void JitBaseBlockCache::InvalidateICache(u32 address, u32 length, bool forced)
{
  while (length != 0)
  {
    const PowerPC::TranslateAddressResult translated = m_mmu.TranslateInstructionAddress(address);
    const u32 piece =
        translated.valid && translated.translated && translated.from_bat ? 0x20000 : 0x1000;
    // Using the last byte rather than the end keeps a range that reaches the top of the address
    // space from wrapping to 0.
    const u32 last = address + (length - 1);
    if ((address & ~(piece - 1)) == (last & ~(piece - 1)))
    {
      if (translated.valid)
        InvalidatePhysical(translated.address, address, length, forced);
      return;
    }
    const u32 part = piece - (address & (piece - 1));
    if (translated.valid)
      InvalidatePhysical(translated.address, address, part, forced);
    address += part;
    length -= part;
  }
}

void JitBaseBlockCache::InvalidateICacheLine(u32 address)
{
  address &= ~(kLineSize - 1);
  const PowerPC::TranslateAddressResult translated = m_mmu.TranslateInstructionAddress(address);
  if (translated.valid)
    InvalidatePhysical(translated.address, address, kLineSize, false);
}

// Blocks are found by the physical address, while the exception check sets hold effective ones,
// hence both parameters. A forced call keeps those sets, so what was learned about the addresses
// survives recompilation.
void JitBaseBlockCache::InvalidatePhysical(u32 physical, u32 address, u32 length, bool forced)
{
  if (length == kLineSize && (physical & (kLineSize - 1)) == 0)
  {
    const u32 line = physical / kLineSize;
    u32& word = m_valid_block[line / 32];
    const u32 bit = 1u << (line % 32);
    // The common case of a line without compiled code ends here, before the chunk walk; the
    // exception check sets are then left as they are.
    if ((word & bit) == 0)
      return;
    word &= ~bit;
  }
  else if (length > kLineSize)
  {
    // Only the lines lying wholly inside the range.
    const u64 first = (u64{physical} + kLineSize - 1) / kLineSize;
    // With 32-byte lines, physical 0x1010 and length 0x40 give first 0x81 and end 0x82, so just
    // the line at 0x1020 is cleared. The edge lines keep their bits because blocks outside the
    // range may still use them.
    const u64 end = (u64{physical} + length) / kLineSize;
    for (u64 line = first; line < end; ++line)
      m_valid_block[line / 32] &= ~(1u << (line % 32));
  }

  ErasePhysicalRange(physical, length);

  if (!forced)
  {
    // The word addresses address, address + 4, ... below address + length; the sets are
    // small, so they are walked instead of the range.
    const u64 end = u64{address} + length;
    for (ExceptionCheckKind kind : kExceptionCheckKinds)
    {
      std::erase_if(m_jit.GetExceptionCheckSet(kind), [&](u32 word)
                    { return word >= address && word < end && ((word - address) & 3) == 0; });
    }
  }
}

void JitBaseBlockCache::ErasePhysicalRange(u32 address, u32 length)
{
  if (length == 0)
    return;
  const u64 end = u64{address} + length;
  // Starting at the chunk that holds address is enough, since a block beginning earlier is also
  // listed there if it reaches this far.
  auto chunk = m_block_range_map.lower_bound(address & ~(kChunkSize - 1));
  while (chunk != m_block_range_map.end() && chunk->first < end)
  {
    auto& blocks = chunk->second;
    for (auto it = blocks.begin(); it != blocks.end();)
    {
      CachedBlock* block = *it;
      // Ranges are below 4 GiB, so an end past it still compares right as u64.
      bool overlaps = false;
      for (const auto& [start, stop] : block->physical_addresses)
      {
        // Both ranges exclude their end: a block that stops at 0x200 is not hit by a range
        // starting at 0x200.
        if (start < end && stop > address)
        {
          overlaps = true;
          break;
        }
      }
      if (!overlaps)
      {
        ++it;
        continue;
      }
      for (const auto& [start, stop] : block->physical_addresses)
      {
        for (u64 c = start & ~(kChunkSize - 1); c < stop; c += kChunkSize)
        {
          // The current chunk's set is being iterated, so its entry is removed through the
          // iterator at the end of the loop body.
          if (c == chunk->first)
            continue;
          auto other = m_block_range_map.find(static_cast<u32>(c));
          if (other != m_block_range_map.end())
            other->second.erase(block);
        }
      }
      RetireBlock(*block);
      auto [first, last] = m_block_map.equal_range(block->physicalAddress);
      for (auto b = first; b != last; ++b)
      {
        if (&b->second == block)
        {
          m_block_map.erase(b);
          break;
        }
      }
      // The block is already freed here; only its stale pointer leaves the set.
      it = blocks.erase(it);
    }
    if (blocks.empty())
      chunk = m_block_range_map.erase(chunk);
    else
      ++chunk;
  }
}

// Removes one given block. Its line bits stay set because other blocks may share those lines; a
// leftover bit costs no more than a needless walk later.
void JitBaseBlockCache::EraseBlock(CachedBlock& block)
{
  for (const auto& [start, stop] : block.physical_addresses)
  {
    for (u64 c = start & ~(kChunkSize - 1); c < stop; c += kChunkSize)
    {
      auto chunk = m_block_range_map.find(static_cast<u32>(c));
      if (chunk != m_block_range_map.end())
        chunk->second.erase(&block);
    }
  }
  RetireBlock(block);
  auto [first, last] = m_block_map.equal_range(block.physicalAddress);
  for (auto b = first; b != last; ++b)
  {
    // Several blocks can share a physical address, so identity decides. The reference is dead
    // after the erase, hence the immediate return.
    if (&b->second == &block)
    {
      m_block_map.erase(b);
      return;
    }
  }
}
