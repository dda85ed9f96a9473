#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Host/MemArena.h"
#include "Common/Host/MemoryUtil.h"
#include "Core/PowerPC/PPCAnalyst.h"

class JitBase;
namespace PowerPC
{
class MMU;
}

// One compiled block of guest code. Stored by value in the cache's address map, so its address
// is stable until the block is erased.
struct CachedBlock
{
  const u8* near_begin = nullptr;
  const u8* near_end = nullptr;
  const u8* far_begin = nullptr;
  const u8* far_end = nullptr;
  // Where dispatch enters the block.
  const u8* normalEntry = nullptr;
  // The translation-mode bits of the guest state when the block was compiled.
  u32 feature_flags = 0;
  u32 effectiveAddress = 0;
  u32 physicalAddress = 0;
  // Number of guest instructions.
  u32 originalSize = 0;
  // The fast-map (or fallback-table) slot that points at this block.
  u64 fast_block_map_index = 0;

  struct LinkData
  {
    u8* exitPtrs = nullptr;
    u32 exitAddress = 0;
    bool linkStatus = false;
    // The exit is a call (its return address is predicted) rather than a jump.
    bool call = false;
  };
  std::vector<LinkData> linkData;

  PPCAnalyst::PhysicalRanges physical_addresses;
  // (address, instruction) of each guest instruction, in debug mode only.
  std::vector<std::pair<u32, u32>> original_buffer;

  struct ProfileData
  {
    u64 runCount = 0;
    u64 cycles = 0;
    u64 timeSpent = 0;
    u64 timeStart = 0;
  };
  std::unique_ptr<ProfileData> profile_data;
};

// The compiled blocks of one translating core: lookup by address and translation mode, exits
// linked straight into other blocks, invalidation by physical range.
class JitBaseBlockCache
{
public:
  // Entries of the fast block map: (feature flags << 30) | (effective address >> 2).
  static constexpr u64 kFastBlockMapElements = u64{1} << 33;
  // The fast block map entry of an address in a translation mode.
  static constexpr u64 FastBlockMapIndex(u32 em_address, u32 feature_flags)
  {
    return (u64{feature_flags} << 30) | (em_address >> 2);
  }
  static constexpr u32 kFallbackCacheElements = 0x10000;
  static constexpr u32 kFallbackCacheMask = kFallbackCacheElements - 1;

  explicit JitBaseBlockCache(JitBase& jit);
  JitBaseBlockCache(const JitBaseBlockCache&) = delete;
  JitBaseBlockCache& operator=(const JitBaseBlockCache&) = delete;
  virtual ~JitBaseBlockCache();

  virtual void Init();
  void Shutdown();
  void Clear();

  CachedBlock* CreateBlock(u32 em_address);
  void FinalizeBlock(CachedBlock& block, bool block_link, const PPCAnalyst::CodeBlock& code_block,
                     const std::vector<PPCAnalyst::CodeOp>& code_buffer);

  CachedBlock* GetBlockFromStartAddress(u32 em_address, u32 feature_flags);
  CachedBlock* RefreshFastEntry(u32 em_address, u32 feature_flags);
  const u8* Dispatch();

  void InvalidateICache(u32 address, u32 length, bool forced);
  void InvalidateICacheLine(u32 address);
  void EraseBlock(CachedBlock& block);

  // For generated code and the tests.
  const u32* GetBlockBitSet() const { return m_valid_block.get(); }
  const u8** GetFastBlockMap() const { return m_fast_block_map; }
  // Non-zero once a block was retired since generated code last cleared it: code that calls
  // something able to drop blocks (its own among them) clears it before and tests it after.
  u8* GetBlockRetiredFlagPtr() { return &m_block_retired; }
  CachedBlock** GetFastBlockMapFallback() { return m_fast_block_map_fallback.get(); }
  bool IsLineValid(u32 physical_address) const;
  std::size_t GetBlockCount() const { return m_block_map.size(); }

  template <typename F> void RunOnBlocks(F f) const
  {
    for (const auto& entry : m_block_map)
      f(entry.second);
  }

protected:
  virtual void RetireBlock(CachedBlock& block);
  virtual void InvalidatePhysical(u32 physical, u32 address, u32 length, bool forced);
  virtual void PatchLink(CachedBlock::LinkData& link, const CachedBlock* destination) = 0;
  virtual void OnRetireBlock(CachedBlock& block);

  JitBase& m_jit;
  PowerPC::MMU& m_mmu;

private:
  void LinkBlockExits(CachedBlock& block);
  void LinkBlock(CachedBlock& block);
  void UnlinkBlock(const CachedBlock& block);
  void ErasePhysicalRange(u32 address, u32 length);
  u64 StoreFastEntry(CachedBlock& block, u32 em_address, u32 feature_flags);
  void ClearFastEntry(const CachedBlock& block);

  std::unordered_map<u32, std::unordered_set<CachedBlock*>> m_links_to;
  std::multimap<u32, CachedBlock> m_block_map;
  u8 m_block_retired = 0;
  std::map<u32, std::unordered_set<CachedBlock*>> m_block_range_map;
  static constexpr u32 kLineSize = 32;
  static constexpr u64 kValidBlockWords = (u64{1} << 32) / kLineSize / 32;
  // Words of the bit set per 4 KiB page, and the pages any bit was set in since the last clear.
  static constexpr std::size_t kValidWordsPerPage = 1024;
  static constexpr std::size_t kValidBitPages = kValidBlockWords / kValidWordsPerPage;

  // One bit per 32-byte physical line of the 4 GiB space.
  Common::ZeroPagesArray<u32> m_valid_block;
  std::bitset<kValidBitPages> m_written_valid_pages;

  Common::LazyMemoryRegion m_block_map_arena;
  const u8** m_fast_block_map = nullptr;
  // From zero pages as well: a run that makes a few blocks writes a few of its pages.
  Common::ZeroPagesArray<CachedBlock*> m_fast_block_map_fallback;
};
