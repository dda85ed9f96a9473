// Guest page-table translations mirrored into the logical fastmem arena.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/Swap.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitInterface.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
// The low bits of this SDR value are zero, which selects the smallest table, 64 KiB. That is why
// WritePTE keeps just the 0xFFC0 bits of the shifted hash.
constexpr u32 kPageTableBase = 0x00FF0000;
constexpr u32 kVSID = 0x123;

// A translating core that wants the page-table mappings and compiles nothing.
class MappingJit final : public JitBase
{
public:
  using JitBase::JitBase;

  void Init() override {}
  void Shutdown() override {}
  void ClearCache() override {}
  void Run() override {}
  void SingleStep() override {}
  const char* GetName() const override { return "Mapping JIT"; }
  JitBaseBlockCache* GetBlockCache() override { return nullptr; }
  void Jit(u32) override {}
  void EraseBlock(CachedBlock&) override {}
  std::vector<CodeSpaceStat> GetCodeSpaceStats() const override { return {}; }
  std::size_t PrintMainCode(const CachedBlock&, std::ostream&) const override { return 0; }
  std::size_t PrintFarCode(const CachedBlock&, std::ostream&) const override { return 0; }
  const void* GetSharedRoutines() const override { return nullptr; }
  bool HandleFault(uintptr_t, SContext*) override { return false; }
  bool WantsPageTableMappings() const override { return true; }
};

class PageTableFastmemTest : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    // The base boots and resets the CPU, so registers set before this call would be lost.
    PowerPCFixture::SetUp();
    // The core has to be in place before SDRUpdated below, since whether page mappings are built
    // depends on what it wants.
    m_system.GetJitInterface().SetJit(std::make_unique<MappingJit>(m_system));
    ASSERT_TRUE(m_memory.InitFastmemArena());
    // Segment 9 covers effective addresses 0x90000000-0x9FFFFFFF, where most of the test pages
    // lie.
    m_ppc.sr[9] = kVSID;
    m_ppc.spr[SPR_SDR] = kPageTableBase;
    m_ppc.msr = MSR::DR;
    m_mmu.SDRUpdated();
  }

  void TearDown() override
  {
    // Goes in reverse of SetUp: the mappings are dropped while the arena that holds them still
    // exists, and the core leaves before the machine is shut down.
    m_mmu.ClearPageTableMappings();
    m_memory.ShutdownFastmemArena();
    m_system.GetJitInterface().SetJit(nullptr);
    PowerPCFixture::TearDown();
  }

  // Writes a PTE for the effective page into its primary or secondary group; returns its
  // address.
  u32 WritePTE(u32 effective, u32 physical, u32 slot, bool secondary, u32 flags)
  {
    // For 0x90005000 the page index 5 xor 0x123 gives hash 0x126. Shifted by 6 that is 0x4980, so
    // the primary group starts at 0x00FF4980 and slot 5 is at 0x00FF49A8. The secondary group uses
    // the inverted hash and starts at 0x00FFB640.
    u32 hash = ((effective >> 12) & 0xFFFF) ^ kVSID;
    // The first word holds the valid bit, the VSID and the top six bits of the page index. A
    // lookup compares these, so they must match the address even when the group is right.
    u32 word0 = 0x80000000 | (kVSID << 7) | ((effective >> 22) & 0x3F);
    if (secondary)
    {
      hash = ~hash;
      // Marks the entry as placed by the secondary hash; without it a lookup in that group would
      // not match.
      word0 |= 0x40;
    }
    const u32 pte = (((hash << 6) & 0xFFC0) | kPageTableBase) + slot * 8;
    m_memory.Write_U32(word0, pte);
    // The 2 allows reads and writes, so whether a page is mapped writable depends on C in these
    // tests.
    m_memory.Write_U32(physical | flags | 2, pte + 4);
    return pte;
  }

  std::optional<u32> Mapping(u32 effective) const
  {
    const auto& mappings = m_mmu.GetPageMappings();
    const auto it = mappings.find(effective);
    return it != mappings.end() ? std::optional<u32>(it->second) : std::nullopt;
  }

  // Whether the arena maps the page, and writable.
  std::optional<bool> ArenaMapping(u32 effective) const
  {
    // The result has three meanings: no value for an unmapped page, false for one mapped read-only
    // and true for a writable one.
    const auto& mappings = m_memory.GetPageTableMappings();
    const auto it = mappings.find(effective);
    return it != mappings.end() ? std::optional<bool>(it->second.writeable) : std::nullopt;
  }

  static constexpr u32 R = 0x100;
  static constexpr u32 C = 0x80;
};

TEST_F(PageTableFastmemTest, PrimaryPTEsWinAndTwinsReturnWhenTheWinnerGoes)
{
  constexpr u32 ea = 0x90005000;
  const u32 primary = WritePTE(ea, 0x00200000, 5, false, R);
  WritePTE(ea, 0x00300000, 0, true, R | C);
  m_mmu.PageTableUpdated();
  // The primary entry wins from slot 5 although the secondary one sits in slot 0. The low bits of
  // a mapping hold 0x800 for direct access and the slot, with 8 added for the secondary group, so
  // the twin shows 8 later on.
  EXPECT_EQ(Mapping(ea), 0x00200000u | 0x800 | 5);
  // C is still clear, so the page is mapped read-only and the first write can't bypass the MMU,
  // which has to set C.
  EXPECT_EQ(ArenaMapping(ea), false);
  // The arena really shows the physical page at the effective address.
  m_memory.Write_U32(0xFEEDFACE, 0x00200010);
  // This reads host memory directly, where the guest's big-endian bytes lie as they are, hence the
  // swap.
  u8* const logical = m_memory.GetLogicalBase() + ea + 0x10;
  EXPECT_EQ(Common::swap32(*reinterpret_cast<u32*>(logical)), 0xFEEDFACEu);

  // tlbie after removing the winner: the secondary PTE takes the page, writable since its C is
  // set.
  m_memory.Write_U32(0, primary);
  m_mmu.InvalidateTLBEntry(ea);
  EXPECT_EQ(Mapping(ea), 0x00300000u | 0x800 | 8);
  EXPECT_EQ(ArenaMapping(ea), true);
}

TEST_F(PageTableFastmemTest, UncacheableReferencedAndBATPagesStayOffTheDirectPath)
{
  struct Case
  {
    const char* name;
    u32 effective;
    u32 flags;
    bool direct;
    bool arena;
  };
  // A page never referenced counts as direct but stays out of the arena, because an access there
  // would leave R unset.
  const Case cases[] = {
      {"write-through", 0x90010000, R | 0x40, false, false},
      {"cache-inhibited", 0x90011000, R | 0x20, false, false},
      {"never referenced", 0x90012000, 0, true, false},
      {"referenced", 0x90013000, R, true, true},
  };
  for (const Case& c : cases)
    WritePTE(c.effective, 0x00400000, 0, false, c.flags);
  m_mmu.PageTableUpdated();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Mapping(c.effective).has_value());
    EXPECT_EQ((*Mapping(c.effective) & 0x800) != 0, c.direct);
    EXPECT_EQ(ArenaMapping(c.effective).has_value(), c.arena);
  }

  // A data BAT over the page takes it off the page-table mappings; dropping the BAT brings it
  // back.
  m_ppc.spr[SPR_DBAT2U] = 0x90000003;
  m_ppc.spr[SPR_DBAT2L] = 0x00000002;
  m_mmu.DBATUpdated();
  // The mapping itself remains and just loses its direct bit, which is why dropping the BAT can
  // restore the page.
  EXPECT_EQ(*Mapping(0x90013000) & 0x800, 0u);
  EXPECT_FALSE(ArenaMapping(0x90013000).has_value());
  m_ppc.spr[SPR_DBAT2U] = 0;
  m_mmu.DBATUpdated();
  EXPECT_EQ(ArenaMapping(0x90013000), false);
}

TEST_F(PageTableFastmemTest, FirstWriteSetsCAndRemapsWritable)
{
  constexpr u32 ea = 0x90020000;
  const u32 pte = WritePTE(ea, 0x00500000, 2, false, R);
  m_mmu.PageTableUpdated();
  ASSERT_EQ(ArenaMapping(ea), false);
  // The write goes through the MMU, which sets C in the PTE in guest RAM and then maps the page
  // writable.
  m_mmu.Write_U32(0x11223344, ea + 8);
  EXPECT_EQ(m_memory.Read_U32(pte + 4) & C, C);
  EXPECT_EQ(ArenaMapping(ea), true);
  EXPECT_EQ(m_memory.Read_U32(0x00500008), 0x11223344u);

  // An unreferenced page gets its mapping from the first read.
  constexpr u32 unread = 0x90021000;
  WritePTE(unread, 0x00501000, 0, false, 0);
  m_mmu.InvalidateTLBEntry(unread);
  ASSERT_FALSE(ArenaMapping(unread).has_value());
  // The value doesn't matter. The read sets R, and the page becomes mapped read-only since C is
  // still clear.
  m_mmu.Read_U32(unread);
  EXPECT_EQ(ArenaMapping(unread), false);
}

TEST_F(PageTableFastmemTest, UpdatesWaitForDRAndFollowSegments)
{
  constexpr u32 ea = 0x90030000;
  m_ppc.msr = 0;
  m_power_pc.MSRUpdated();
  WritePTE(ea, 0x00600000, 0, false, R);
  // With DR off the invalidation is only noted as pending; the mapping appears once DR comes on
  // and MSRUpdated is called.
  m_mmu.InvalidateTLBEntry(ea);
  EXPECT_TRUE(m_ppc.pagetable_update_pending);
  EXPECT_FALSE(Mapping(ea).has_value());
  m_ppc.msr = MSR::DR;
  m_power_pc.MSRUpdated();
  EXPECT_FALSE(m_ppc.pagetable_update_pending);
  EXPECT_TRUE(Mapping(ea).has_value());

  // The same VSID in another segment maps the page there too.
  m_ppc.sr[10] = kVSID;
  m_mmu.SRUpdated();
  EXPECT_TRUE(Mapping(0xA0030000).has_value());
  EXPECT_EQ(ArenaMapping(ea), false);
  // No PTE was written for VSID 0, so pages in segment 9 lose their mapping.
  m_ppc.sr[9] = 0;
  m_mmu.SRUpdated();
  EXPECT_FALSE(Mapping(ea).has_value());
  EXPECT_FALSE(ArenaMapping(ea).has_value());
}

TEST_F(PageTableFastmemTest, SavestatesCarryTheCopyAndRejectImpossibleSizes)
{
  constexpr u32 ea = 0x90040000;
  WritePTE(ea, 0x00700000, 0, false, R);
  m_mmu.PageTableUpdated();
  std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { m_mmu.DoState(p, false); });
  // Clears what is mapped now, so the mapping found after loading must come from the saved copy.
  m_mmu.ClearPageTableMappings();
  ASSERT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { m_mmu.DoState(p, false); }));
  EXPECT_EQ(ArenaMapping(ea), false);

  // A copy of 0x10001 bytes.
  std::vector<u8> bad(0x10001, 0);
  std::vector<u8> bad_state = SaveToBuffer([&bad](PointerWrap& p) { p.Do(bad); });
  // The load itself still succeeds. The bad size is reported by an alert, and the mappings present
  // until then are dropped rather than kept.
  ASSERT_TRUE(LoadFromBuffer(bad_state, [this](PointerWrap& p) { m_mmu.DoState(p, false); }));
  EXPECT_TRUE(m_alerts.Saw("Impossible page table size 65537"));
  EXPECT_TRUE(m_mmu.GetPageMappings().empty());
  EXPECT_TRUE(m_memory.GetPageTableMappings().empty());
}
} // namespace
