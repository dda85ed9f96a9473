/*
 * Tests the emulated MMU from guest register setup to the bytes that land in memory: BAT and
 * page-table translation, the software TLB, faults, the caches, MMIO and the fast-path queries. A
 * test writes BAT, SDR or segment registers, calls DBATUpdated or SDRUpdated where a BAT or SDR
 * changed, and then makes accesses through m_mmu. Results are compared with m_memory, which is
 * addressed physically and so shows where an access really went. The page-table tests share a 64
 * KiB table in guest RAM, filled by MapPage or by hand.
 */
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Swap.h"
#include "MMIO/MMIO.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/EFBInterface.h"

namespace
{
using PowerPC::AccessKind;
using PowerPC::TranslationResult;
namespace EB = PowerPC::ExceptionBit;

// Remembers the last pixel poked, for the EFB window's routing.
class LastPixelEFB final : public EFBInterface
{
public:
  using EFBInterface::EFBInterface;
  bool ReinterpretPixelData(EFBReinterpretType) override { return false; }
  void PokeColor(u16 x_, u16 y_, u32 value) override { Store(x_, y_, value, color); }
  void PokeDepth(u16 x_, u16 y_, u32 value) override { Store(x_, y_, value, depth); }
  // A peek answers just at the last poked position and gives 0 elsewhere, so a value read back
  // also proves that both directions decode the same coordinates.
  u32 PeekColorInternal(u16 x_, u16 y_) override { return x_ == x && y_ == y ? color : 0; }
  u32 PeekDepthInternal(u16 x_, u16 y_) override { return x_ == x && y_ == y ? depth : 0; }

  u16 x = 0;
  u16 y = 0;
  u32 color = 0;
  u32 depth = 0;

private:
  // Color and depth share one position; the caller picks which value is replaced by passing that
  // member as target.
  void Store(u16 x_, u16 y_, u32 value, u32& target)
  {
    x = x_;
    y = y_;
    target = value;
  }
};

// The low bits of SDR hold the hash mask. Zero there gives the smallest table: 1024 groups of 64
// bytes, from 0x00FF0000 to 0x00FFFFFF.
constexpr u32 kPageTableBase = 0x00FF0000;

class MMUTest : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    PowerPCFixture::SetUp();
    m_ppc.spr[SPR_SDR] = kPageTableBase;
    m_mmu.SDRUpdated();
  }

  // A group holds eight 8-byte entries, hence the shift by 6, and the mask keeps the low 10 bits
  // of the hash. Hash 0x122 gives 0x4880, so the group is at 0x00FF4880.
  static u32 PTEGAddress(u32 hash) { return ((hash << 6) & 0xFFC0) | kPageTableBase; }

  // Enters a page into the hashed page table; returns the address of its PTE.
  u32 MapPage(u32 effective, u32 physical, u32 slot = 0, bool secondary = false, u32 wimg = 0)
  {
    // The VSID is read from the segment register, so UseSegment has to come before MapPage for the
    // same address.
    const u32 vsid = m_ppc.sr[effective >> 28] & 0xFFFFFF;
    u32 hash = ((effective >> 12) & 0xFFFF) ^ vsid;
    // The tag word: the valid bit, the VSID from bit 7 up, and the top six bits of the page index.
    // The rest of the index is implied by the group the entry sits in.
    u32 word0 = 0x80000000 | (vsid << 7) | ((effective >> 22) & 0x3F);
    if (secondary)
    {
      // The secondary group is found with the complemented hash, and 0x40 marks the entry as
      // belonging there.
      hash = ~hash;
      word0 |= 0x40;
    }
    const u32 pte = PTEGAddress(hash) + slot * 8;
    m_memory.Write_U32(word0, pte);
    // The trailing 2 is the protection field for read and write access. R (0x100) and C (0x80)
    // start clear, so tests can watch the MMU set them.
    m_memory.Write_U32(physical | (wimg << 3) | 2, pte + 4);
    return pte;
  }

  // The top four address bits choose the segment register: 0x90001234 uses sr[9].
  void UseSegment(u32 effective, u32 sr) { m_ppc.sr[effective >> 28] = sr; }
};
} // namespace

TEST_F(MMUTest, BATTableEntries)
{
  struct Case
  {
    const char* name;
    u32 upper;
    u32 lower;
    std::vector<u32> mapped_blocks; // effective block indices (address >> 17)
    u32 first_entry;
    const char* warning;
  };
  // BL, from bit 2 of the upper word, is a mask of block-number bits. 0x9000000F has BL 3 and maps
  // four 128 KiB blocks; 0x80000017 has BL 5, binary 101, whose gap leaves blocks 0, 1, 4 and 5.
  // In the expected entries bit 0 means mapped and bit 1 directly usable memory; a write-through
  // block has 4 in place of 2.
  const std::vector<Case> cases{
      {"256 MiB", 0x80001FFF, 0x00000002, {0x4000, 0x47FF}, 0x00000003, nullptr},
      {"512 KiB", 0x9000000F, 0x00000002, {0x4800, 0x4803}, 0x00000003, nullptr},
      {"write-through", 0x80000003, 0x00000042, {0x4000}, 0x00000005, nullptr},
      {"not RAM", 0xC0000003, 0x0C000002, {0x6000}, 0x0C000001, nullptr},
      {"invalid BL",
       0x80000017,
       0x00000002,
       {0x4000, 0x4001, 0x4004, 0x4005},
       0x00000003,
       "Bad BAT setup: invalid mask in BL"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    LogCapture log;
    m_ppc.spr[SPR_DBAT0U] = c.upper;
    m_ppc.spr[SPR_DBAT0L] = c.lower;
    // The cases run on the same registers, so the totals below hold only if this rebuild drops the
    // blocks of the case before.
    m_mmu.DBATUpdated();
    const auto& table = m_mmu.GetDBATTable();
    EXPECT_EQ(table[c.mapped_blocks.front()], c.first_entry);
    // Counting over the whole table also catches blocks mapped outside the expected ones.
    u32 count = 0;
    for (u32 entry : table)
      count += (entry & PowerPC::BAT_MAPPED_BIT) != 0;
    // Two blocks more than one apart stand for an inclusive range, anything else for a plain list.
    // {0x4000, 0x47FF} gives 0x800 blocks, while the four blocks of the invalid mask count as
    // four.
    const bool range = c.mapped_blocks.size() == 2 && c.mapped_blocks[1] - c.mapped_blocks[0] > 1;
    const u32 expected_count = range ? c.mapped_blocks[1] - c.mapped_blocks[0] + 1
                                     : static_cast<u32>(c.mapped_blocks.size());
    EXPECT_EQ(count, expected_count);
    for (u32 block : c.mapped_blocks)
      EXPECT_NE(table[block] & PowerPC::BAT_MAPPED_BIT, 0u) << block;
    if (c.warning)
    {
      EXPECT_TRUE(log.Contains(c.warning));
    }
  }
}

TEST_F(MMUTest, HigherBATWinsAndUpperBATsNeedWiiAndSBE)
{
  m_ppc.spr[SPR_DBAT0U] = 0x80000003;
  m_ppc.spr[SPR_DBAT0L] = 0x00000002;
  // DBAT1 covers the same block as DBAT0 but points at 0x00100000, so the entry tells which of
  // them won.
  m_ppc.spr[SPR_DBAT1U] = 0x80000003;
  m_ppc.spr[SPR_DBAT1L] = 0x00100002;
  // DBAT4 maps 0xA0000000, which is block 0x5000. It stays unmapped until the console is a Wii and
  // HID4 has SBE set, and it goes again when SBE is cleared.
  m_ppc.spr[SPR_DBAT4U] = 0xA0000003;
  m_ppc.spr[SPR_DBAT4L] = 0x00000002;
  m_ppc.spr[SPR_HID4] = HID4::SBE;
  m_mmu.DBATUpdated();
  EXPECT_EQ(m_mmu.GetDBATTable()[0x4000], 0x00100003u);
  EXPECT_EQ(m_mmu.GetDBATTable()[0x5000], 0u);

  m_system.SetIsWii(true);
  m_mmu.DBATUpdated();
  EXPECT_EQ(m_mmu.GetDBATTable()[0x5000], 0x00000003u);
  m_ppc.spr[SPR_HID4] = 0;
  m_mmu.DBATUpdated();
  EXPECT_EQ(m_mmu.GetDBATTable()[0x5000], 0u);
}

TEST_F(MMUTest, PageTableTranslatesAndWritesBackRAndCBigEndian)
{
  constexpr u32 ea = 0x90001234;
  UseSegment(ea, 0x123);
  // A decoy with the H bit set in the primary group must not match.
  m_memory.Write_U32(0x80000000 | (0x123 << 7) | 0x40, PTEGAddress(0x1 ^ 0x123));
  // The decoy points at another page, so matching it would read from 0x00600234 and not from
  // 0x00500234.
  m_memory.Write_U32(0x00600002, PTEGAddress(0x1 ^ 0x123) + 4);
  // Page index 1 xor VSID 0x123 is hash 0x122, so slot 3 of that group puts the entry at
  // 0x00FF4898.
  const u32 pte = MapPage(ea, 0x00500000, 3);
  m_memory.Write_U32(0x01020304, 0x00500234);
  m_ppc.msr = MSR::DR;

  EXPECT_EQ(m_mmu.Read_U32(ea), 0x01020304u);
  // The entry is checked byte by byte in RAM to pin its byte order. The read turns 0x00500002 into
  // 0x00500102, and the write then makes it 0x00500182, stored as 00 50 01 82.
  const u8* ram = m_memory.GetRAM();
  EXPECT_EQ(ram[pte + 6], 0x01); // R
  EXPECT_EQ(ram[pte + 7], 0x02);

  m_mmu.Write_U32(0xA1B2C3D4, ea);
  EXPECT_EQ(m_memory.Read_U32(0x00500234), 0xA1B2C3D4u);
  EXPECT_EQ(ram[pte + 4], 0x00);
  EXPECT_EQ(ram[pte + 5], 0x50);
  EXPECT_EQ(ram[pte + 6], 0x01); // R
  EXPECT_EQ(ram[pte + 7], 0x82); // C
}

TEST_F(MMUTest, SecondaryGroupIsSearchedAfterThePrimary)
{
  constexpr u32 ea = 0x90042000;
  UseSegment(ea, 0x777);
  // Eight valid entries of a foreign VSID fill the primary group, so the search has to go through
  // all of it before turning to the secondary one.
  for (u32 slot = 0; slot < 8; slot++)
    m_memory.Write_U32(0x80000000 | (0x111 << 7),
                       PTEGAddress(((ea >> 12) & 0xFFFF) ^ 0x777) + slot * 8);
  MapPage(ea, 0x00300000, 5, true);
  const PowerPC::TranslateResult result = m_mmu.TranslateAddress(AccessKind::Read, ea | 0x10);
  EXPECT_EQ(result.result, TranslationResult::PageTable);
  EXPECT_EQ(result.address, 0x00300010u);
}

// The entry is found in whichever slot it sits, behind slots whose first words differ from its
// tag in one field each (the valid bit, the hash bit, the VSID's last bit, the API's last bit)
// or are the tag's bytes reversed; nothing is found when only those near misses are there.
TEST_F(MMUTest, EntryIsFoundInEverySlotBehindNearMisses)
{
  constexpr u32 ea = 0x90046000;
  constexpr u32 vsid = 0x321;
  const u32 page_index = (ea >> 12) & 0xFFFF;
  for (const bool secondary : {false, true})
  {
    const u32 hash = secondary ? ~(page_index ^ vsid) : page_index ^ vsid;
    const u32 tag = 0x80000000 | (vsid << 7) | (secondary ? 0x40 : 0) | ((ea >> 22) & 0x3F);
    // For the primary round the tag is 0x80019080, and the near misses are 0x00019080, 0x800190C0,
    // 0x80019000, 0x80019081 and 0x80900180.
    const u32 near_misses[] = {tag & ~0x80000000u, tag ^ 0x40, tag ^ (1u << 7), tag ^ 1,
                               Common::swap32(tag)};
    // Slot 8 lies past the group: nothing is entered in that round, so the near misses stand alone
    // and the lookup has to fault.
    for (u32 slot = 0; slot <= 8; slot++)
    {
      SCOPED_TRACE(testing::Message() << (secondary ? "secondary" : "primary") << " slot " << slot);
      m_memory.Memset(kPageTableBase, 0, 0x10000);
      for (u32 i = 0; i < 8; i++)
      {
        // Five near misses are repeated over eight slots. They point at 0x00500000, so a false
        // match shows in the address as well; MapPage then overwrites the one in the tested slot.
        m_memory.Write_U32(near_misses[i % std::size(near_misses)], PTEGAddress(hash) + i * 8);
        m_memory.Write_U32(0x00500002, PTEGAddress(hash) + i * 8 + 4);
      }
      UseSegment(ea, vsid);
      if (slot < 8)
        MapPage(ea, 0x00300000 + slot * 0x1000, slot, secondary);
      // No TLB entry is invalidated between rounds. The physical page moves with the slot, so an
      // answer kept from an earlier round would be noticed.
      const PowerPC::TranslateResult result =
          m_mmu.TranslateAddress(AccessKind::HostData, ea | 0x24);
      if (slot == 8)
      {
        EXPECT_EQ(result.result, TranslationResult::PageFault);
        continue;
      }
      EXPECT_EQ(result.result, TranslationResult::PageTable);
      EXPECT_EQ(result.address, 0x00300024u + slot * 0x1000);
    }
  }
}

// Only an entry's first word is its tag: a second word equal to the tag matches nothing, and
// of two entries with the tag the lower slot is taken, in each half of the group.
TEST_F(MMUTest, OnlyFirstWordsMatchAndTheLowestSlotWins)
{
  constexpr u32 ea = 0x90047000;
  constexpr u32 vsid = 0x2A5;
  const u32 hash = ((ea >> 12) & 0xFFFF) ^ vsid;
  const u32 tag = 0x80000000 | (vsid << 7) | ((ea >> 22) & 0x3F);
  struct Case
  {
    u32 first_slot;
    u32 second_slot;
  };
  // The pairs put both matches in the lower half (0 and 3), both in the upper half (4 and 5, 6 and
  // 7), or one in each (1 and 6).
  for (const Case& c : {Case{1, 6}, Case{4, 5}, Case{6, 7}, Case{0, 3}})
  {
    SCOPED_TRACE(testing::Message() << "slots " << c.first_slot << " and " << c.second_slot);
    m_memory.Memset(kPageTableBase, 0, 0x10000);
    // Every second word below the first match holds the tag's value.
    for (u32 i = 0; i < c.first_slot; i++)
      m_memory.Write_U32(tag, PTEGAddress(hash) + i * 8 + 4);
    UseSegment(ea, vsid);
    // The physical page encodes the slot: for slots 4 and 5 the expected result is 0x00304008, and
    // 0x00305008 would mean the later entry was taken.
    MapPage(ea, 0x00300000 + c.first_slot * 0x1000, c.first_slot);
    MapPage(ea, 0x00300000 + c.second_slot * 0x1000, c.second_slot);
    const PowerPC::TranslateResult result = m_mmu.TranslateAddress(AccessKind::HostData, ea | 8);
    EXPECT_EQ(result.result, TranslationResult::PageTable);
    EXPECT_EQ(result.address, 0x00300008u + c.first_slot * 0x1000);
  }
}

TEST_F(MMUTest, TranslationCases)
{
  struct Case
  {
    const char* name;
    AccessKind kind;
    u32 sr;
    bool mapped;
    TranslationResult result;
  };
  // In the segment value 0x80000000 marks a direct-store segment, which wins even though the page
  // is mapped. 0x10000000 is no-execute, which stops a fetch but not a data read.
  const std::vector<Case> cases{
      {"page table read", AccessKind::Read, 0x42, true, TranslationResult::PageTable},
      {"missing page", AccessKind::Read, 0x42, false, TranslationResult::PageFault},
      {"direct store", AccessKind::Write, 0x80000042, true, TranslationResult::DirectStore},
      {"no-execute fetch", AccessKind::Fetch, 0x10000042, true, TranslationResult::PageFault},
      {"no-execute data", AccessKind::Read, 0x10000042, true, TranslationResult::PageTable},
      {"host read", AccessKind::HostData, 0x42, true, TranslationResult::PageTable},
  };
  constexpr u32 ea = 0xB0008000;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Registers and table start afresh for each case, or the missing page could be answered by the
    // mapping of the case before. SDR has to be entered again after the reset.
    m_power_pc.ResetRegisters();
    m_ppc.spr[SPR_SDR] = kPageTableBase;
    m_mmu.SDRUpdated();
    m_memory.Memset(kPageTableBase, 0, 0x10000);
    UseSegment(ea, c.sr);
    if (c.mapped)
      MapPage(ea, 0x00200000);
    EXPECT_EQ(m_mmu.TranslateAddress(c.kind, ea).result, c.result);
  }
}

TEST_F(MMUTest, SoftwareTLB)
{
  constexpr u32 ea = 0x90005000;
  UseSegment(ea, 0x55);
  const u32 pte = MapPage(ea, 0x00400000);
  m_ppc.msr = MSR::DR;
  m_mmu.Read_U32(ea);
  // The low six bits of the page number pick the set, here 5. This is a reference into the live
  // TLB, so later checks through it see later changes.
  const PowerPC::TLBEntry& entry = m_ppc.soft_tlb[PowerPC::DATA_TLB_INDEX][(ea >> 12) & 0x3F];
  EXPECT_EQ(entry.tag[0], ea >> 12);
  EXPECT_EQ(entry.paddr[0], 0x00400000u);

  // The TLB answers until the entry is invalidated.
  m_memory.Write_U32(0x00410102, pte + 4);
  // The table now names 0x00410000, but the old page is still returned because the cached entry is
  // used first.
  EXPECT_EQ(m_mmu.TranslateAddress(AccessKind::Read, ea).address, 0x00400000u);
  // DR is off for the next lookup, yet TranslateAddress still translates: the caller asks for
  // translation explicitly.
  m_ppc.msr = 0;
  m_mmu.InvalidateTLBEntry(ea);
  EXPECT_TRUE(m_ppc.pagetable_update_pending);
  EXPECT_EQ(m_mmu.TranslateAddress(AccessKind::Read, ea).address, 0x00410000u);

  // A write to a page cached without C: the TLB gets C, memory gets R and C, no refill.
  m_memory.Write_U32(0x00420002, pte + 4);
  m_mmu.InvalidateTLBEntry(ea);
  m_ppc.msr = MSR::DR;
  m_mmu.Read_U32(ea);
  // A copy this time, since entry itself changes with the write below.
  const PowerPC::TLBEntry before = entry;
  m_mmu.Write_U32(1, ea);
  // The refill by the read set R, giving 0x00420102, and the write adds C (0x80). The unchanged
  // second way and recent value show that the write hit the cached entry and loaded nothing new.
  EXPECT_EQ(m_memory.Read_U32(pte + 4), 0x00420182u);
  EXPECT_EQ(entry.pte[0], before.pte[0] | 0x80);
  EXPECT_EQ(entry.tag[1], before.tag[1]);
  EXPECT_EQ(entry.recent, before.recent);

  // A direct-store segment still translates through a cached page.
  UseSegment(ea, 0x80000055);
  EXPECT_EQ(m_mmu.TranslateAddress(AccessKind::Read, ea).result, TranslationResult::PageTable);
}

TEST_F(MMUTest, HostTranslationLeavesTLBAndPageTableAlone)
{
  constexpr u32 ea = 0x90006000;
  UseSegment(ea, 0x66);
  const u32 pte = MapPage(ea, 0x00450000);
  EXPECT_EQ(m_mmu.GetTranslatedAddress(ea + 4), 0x00450004u);
  // Still the value MapPage wrote: a host lookup must not set R, because the guest could see the
  // difference.
  EXPECT_EQ(m_memory.Read_U32(pte + 4), 0x00450002u);
  // Page 0x90006 would fall into set 6, which has to stay empty.
  EXPECT_EQ(m_ppc.soft_tlb[0][6].tag[0], PowerPC::TLB_TAG_INVALID);
  // An unmapped page gives an empty optional, so host code has to test the result before using it.
  EXPECT_FALSE(m_mmu.GetTranslatedAddress(0x90007000).has_value());
}

TEST_F(MMUTest, PageCrossingStoreSplitsAtThePageEnd)
{
  constexpr u32 ea = 0x90010000;
  UseSegment(ea, 0x10);
  MapPage(ea, 0x00700000);
  // The two physical pages are deliberately not adjacent: a store that translated just its first
  // byte would run on into 0x00701000.
  MapPage(ea + 0x1000, 0x00123000);
  m_ppc.msr = MSR::DR;
  // Two bytes fit before the page end, so AABB goes to 0x00700FFE and CCDD to the start of the
  // second page.
  m_mmu.Write_U32(0xAABBCCDD, ea + 0xFFE);
  EXPECT_EQ(m_memory.Read_U16(0x00700FFE), 0xAABBu);
  EXPECT_EQ(m_memory.Read_U16(0x00123000), 0xCCDDu);
  EXPECT_EQ(m_mmu.Read_U32(ea + 0xFFE), 0xAABBCCDDu);

  m_mmu.Write_U32(0x11223344, ea + 0xFFF);
  EXPECT_EQ(m_memory.Read_U8(0x00700FFF), 0x11u);
  // One byte went to the first page and three to the second. The shift drops the fourth byte,
  // which this store did not write.
  EXPECT_EQ(m_memory.Read_U32(0x00123000) >> 8, 0x223344u);
}

TEST_F(MMUTest, FailedTranslationRaisesDSI)
{
  struct Case
  {
    bool write;
    u32 address;
    u32 dar;
    u32 dsisr;
  };
  constexpr u32 ea = 0x90020000;
  UseSegment(ea, 0x20);
  MapPage(ea, 0x00710000);
  // 0x40000000 in DSISR means no translation was found, and 0x02000000 is added for a store. The
  // last case begins in the mapped page and fails in the next, so DAR holds 0x90021000, the start
  // of the missing page, and not the address of the access.
  for (const Case& c : {Case{false, 0x90030000, 0x90030000, 0x40000000},
                        Case{true, 0x90030010, 0x90030010, 0x42000000},
                        Case{false, ea + 0xFFE, ea + 0x1000, 0x40000000}})
  {
    SCOPED_TRACE(c.address);
    // Taking the exception at the end of a round clears DR, so translation is switched on again
    // here.
    m_ppc.msr = MSR::DR;
    m_ppc.pending_exceptions = 0;
    if (c.write)
      m_mmu.Write_U32(5, c.address);
    else
      EXPECT_EQ(m_mmu.Read_U32(c.address), 0u);
    EXPECT_EQ(m_ppc.pending_exceptions, EB::DSI);
    EXPECT_EQ(m_ppc.spr[SPR_DAR], c.dar);
    EXPECT_EQ(m_ppc.spr[SPR_DSISR], c.dsisr);

    // The failed access only marks the exception as pending; the jump to the DSI vector at 0x300
    // happens here.
    m_power_pc.CheckExceptions();
    EXPECT_EQ(m_ppc.pc, 0x300u);
  }
}

TEST_F(MMUTest, WithoutMMUEmulationAFailedTranslationAlerts)
{
  Boot({.mmu = false});
  m_ppc.msr = MSR::DR;
  m_ppc.pc = 0x80001234;
  m_mmu.Read_U32(0x90000000);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
  EXPECT_TRUE(m_alerts.Saw("Invalid read from 0x90000000, PC = 0x80001234."));
}

TEST_F(MMUTest, MMIOReachesTheHandler)
{
  u16 written = 0;
  u32 reads = 0;
  m_memory.GetMMIOMapping()->Register<u16>(
      0x0C00300C,
      MMIO::ComplexRead<u16>(
          [&reads](u32)
          {
            ++reads;
            return u16{0xBEEF};
          }),
      MMIO::ComplexWrite<u16>([&written](u32, u16 value) { written = value; }));
  MapKernelBATs();
  // A 256 MiB BAT from 0xC0000000 to physical 0, cache-inhibited and guarded, so 0xCC00300C
  // reaches the register at 0x0C00300C.
  m_ppc.spr[SPR_DBAT1U] = 0xC0001FFF;
  m_ppc.spr[SPR_DBAT1L] = 0x0000002A;
  m_mmu.DBATUpdated();
  m_ppc.msr = MSR::DR;

  EXPECT_EQ(m_mmu.Read_U16(0xCC00300C), 0xBEEFu);
  m_mmu.Write_U16(0x1234, 0xCC00300C);
  EXPECT_EQ(written, 0x1234u);
  // A 64-bit MMIO read gives 0 without calling the handler, which is why the count of reads stays
  // at 1.
  EXPECT_EQ(m_mmu.Read_U64(0xCC00300C), 0u);
  EXPECT_EQ(reads, 1u);
}

TEST_F(MMUTest, GatherPipeAndEFBTargets)
{
  m_ppc.msr = 0;
  m_mmu.Write_U16(0x6100, 0x0C008000);
  EXPECT_EQ(m_system.GetGPFifo().GetGatherPipeCount(), 2u);
  EXPECT_EQ(m_ppc.gather_pipe_base_ptr[0], 0x61);
  EXPECT_EQ(m_ppc.gather_pipe_base_ptr[1], 0x00);

  auto efb_interface = std::make_unique<LastPixelEFB>(m_system.GetVideoConsole());
  // Taken before the move, and valid until g_efb_interface is reset at the end of the test.
  LastPixelEFB& pixels = *efb_interface;
  g_efb_interface = std::move(efb_interface);
  // The active config is global, so it is copied here and put back below for the tests that
  // follow.
  const VideoConfig saved_config = g_active_config;
  g_active_config.bEFBAccessEnable = true;
  // The pixel engine's alpha read mode: the stored alpha.
  m_mmu.Write_U16(2, 0x0C001008);

  // An EFB address holds x from bit 2 and y from bit 12: x 5 and y 7 give 0x08007014. Bit 0x400000
  // selects depth instead of color.
  const u32 efb = 0x08000000 | (7 << 12) | (5 << 2);
  m_mmu.Write_U32(0x11223344, efb);
  EXPECT_EQ(pixels.x, 5u);
  EXPECT_EQ(pixels.y, 7u);
  EXPECT_EQ(pixels.color, 0x11223344u);
  EXPECT_EQ(m_mmu.Read_U32(efb), 0x11223344u);
  m_mmu.Write_U32(0x00FFFFFF, efb | 0x400000);
  EXPECT_EQ(pixels.depth, 0x00FFFFFFu);
  EXPECT_EQ(m_mmu.Read_U32(efb | 0x400000), 0x00FFFFFFu);

  g_efb_interface.reset();
  g_active_config = saved_config;
}

TEST_F(MMUTest, NarrowStoreToCacheInhibitedMemoryWritesEightBytes)
{
  m_ppc.spr[SPR_DBAT0U] = 0x80000003;
  m_ppc.spr[SPR_DBAT0L] = 0x00000022; // I set
  m_mmu.DBATUpdated();
  m_ppc.msr = MSR::DR;
  m_mmu.Write_U8(0xAB, 0x80000100);
  // The byte is widened to the word 0xAB000000, which fills both halves of the aligned doubleword.
  // The access also sets bit 0 of the interrupt cause.
  EXPECT_EQ(m_memory.Read_U64(0x100), 0xAB000000AB000000u);
  EXPECT_NE(m_system.GetProcessorInterface().GetInterruptCause() & 1, 0u);
}

TEST_F(MMUTest, UnresolvedAccesses)
{
  // Code in the low mirror probes for EXRAM silently.
  m_ppc.msr = 0;
  m_ppc.pc = 0x00003000;
  EXPECT_EQ(m_mmu.Read_U32(0x10000000), 0u);
  EXPECT_TRUE(m_alerts.texts().empty());
  EXPECT_NE(m_system.GetProcessorInterface().GetInterruptCause() & 1, 0u);

  m_ppc.pc = 0x80003000;

  m_mmu.Read_U32(0x20000000);
  EXPECT_TRUE(m_alerts.Saw("Unable to resolve read address 20000000 PC 80003000"));
  m_mmu.Write_U32(1, 0x20000000);
  EXPECT_TRUE(m_alerts.Saw("Unable to resolve write address 20000000 PC 80003000"));
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);

  Config::SetCurrent(Config::MAIN_PAUSE_ON_PANIC, true);
  // Initialize runs after the option changes so that the system takes it up. The same kind of
  // store that only alerted above now leaves a DSI pending together with the fake memcheck bit.
  m_system.Initialize();
  m_mmu.Write_U8(1, 0x20000000);
  EXPECT_EQ(m_ppc.pending_exceptions, EB::DSI | EB::FakeMemcheckHit);
}

TEST_F(MMUTest, InstructionFetch)
{
  MapKernelBATs();
  m_memory.Write_U32(0x60000000, 0x3100);
  m_ppc.msr = MSR::IR;
  EXPECT_EQ(m_mmu.ReadOpcode(0x80003100), 0x60000000u);
  const PowerPC::TryReadInstResult result = m_mmu.TryReadInstruction(0x80003100);
  EXPECT_TRUE(result.valid);
  EXPECT_TRUE(result.from_bat);
  EXPECT_EQ(result.physical_address, 0x3100u);

  // With ICE on the fetch comes from the instruction cache, which a later store misses.
  m_ppc.spr[SPR_HID0] = HID0::ICE;
  // This fetch loads the line into the instruction cache. The write below goes straight to memory,
  // so the old opcode is returned until the line is invalidated.
  EXPECT_EQ(m_mmu.ReadOpcode(0x80003100), 0x60000000u);
  m_memory.Write_U32(0x38600001, 0x3100);
  EXPECT_EQ(m_mmu.ReadOpcode(0x80003100), 0x60000000u);
  m_power_pc.ScheduleCacheLineInvalidation(0x3100);
  EXPECT_EQ(m_mmu.ReadOpcode(0x80003100), 0x38600001u);

  // PC differs from the fetched address, so the check on npc shows that it takes the address that
  // failed.
  m_ppc.pc = 0x80003100;
  EXPECT_EQ(m_mmu.ReadOpcode(0x90000000), 0u);
  EXPECT_EQ(m_ppc.npc, 0x90000000u);
  EXPECT_EQ(m_ppc.pending_exceptions, EB::ISI);
  EXPECT_FALSE(m_mmu.TryReadInstruction(0x90000000).valid);
}

TEST_F(MMUTest, DataCacheHidesGuestStoresUntilFlushed)
{
  Boot({.dcache = true});
  MapKernelBATs();
  m_ppc.msr = MSR::DR;
  m_mmu.Write_U32(0x12345678, 0x80000400);
  EXPECT_EQ(m_memory.Read_U32(0x400), 0u);
  EXPECT_EQ(m_mmu.Read_U32(0x80000400), 0x12345678u);
  // 0x404 lies in the same 32-byte line as 0x400, so any address within a line writes all of it
  // back.
  m_mmu.StoreDCacheLine(0x80000404);
  EXPECT_EQ(m_memory.Read_U32(0x400), 0x12345678u);

  m_mmu.Write_U32(0x9ABCDEF0, 0x80000400);
  // Invalidating discards the modified line, and the next read gets the value stored to memory
  // earlier.
  m_mmu.InvalidateDCacheLine(0x80000400);
  EXPECT_EQ(m_mmu.Read_U32(0x80000400), 0x12345678u);

  // The clear zeroes the line in the cache alone, and the flush carries the zeros to memory.
  m_mmu.ClearDCacheLine(0x80000400);
  m_mmu.FlushDCacheLine(0x80000400);
  EXPECT_EQ(m_memory.Read_U32(0x400), 0u);
}

// The hashed page table is searched through the data cache when it is on: a PTE stored by the
// guest and not yet flushed still translates.
TEST_F(MMUTest, PageTableSearchSeesPTEsStillInTheDataCache)
{
  Boot({.dcache = true});
  MapKernelBATs();
  m_ppc.spr[SPR_SDR] = kPageTableBase;
  m_mmu.SDRUpdated();
  constexpr u32 ea = 0x90005678;
  UseSegment(ea, 0x234);
  // Page index 5 xor VSID 0x234 is hash 0x231, whose group is at 0x00FF8C40; slot 2 puts the entry
  // at 0x00FF8C50.
  const u32 pte = PTEGAddress(((ea >> 12) & 0xFFFF) ^ 0x234) + 2 * 8;
  m_ppc.msr = MSR::DR;
  // Stored through the BAT at 0x80000000 and not with MapPage, which writes to memory directly and
  // would bypass the data cache.
  m_mmu.Write_U32(0x80000000 | (0x234 << 7) | ((ea >> 22) & 0x3F), 0x80000000 | pte);
  m_mmu.Write_U32(0x00400002, 0x80000000 | (pte + 4));
  // Memory still holds zero here, so the translation below can only have found the entry in the
  // cache.
  ASSERT_EQ(m_memory.Read_U32(pte), 0u);

  const PowerPC::TranslateResult result = m_mmu.TranslateAddress(AccessKind::HostData, ea);
  EXPECT_EQ(result.result, TranslationResult::PageTable);
  EXPECT_EQ(result.address, 0x00400678u);
}

TEST_F(MMUTest, DCacheLineInstructionsReportFaults)
{
  m_ppc.msr = MSR::DR;
  m_mmu.ClearDCacheLine(0x90000000);
  EXPECT_EQ(m_ppc.pending_exceptions, EB::DSI);
  // Clearing a line counts as a store, hence the store bit in DSISR, whereas invalidating an
  // unmapped line raises nothing.
  EXPECT_EQ(m_ppc.spr[SPR_DSISR], 0x42000000u);
  m_ppc.pending_exceptions = 0;
  m_mmu.InvalidateDCacheLine(0x90000000);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
}

TEST_F(MMUTest, LockedCacheDMAStaysInsideTheLockedCache)
{
  u8* l1 = m_memory.GetL1Cache();
  // The values 1 to 128 are distinct and nonzero, so a misplaced or uncopied byte shows up.
  for (u32 i = 0; i < 128; i++)
    m_memory.Write_U8(static_cast<u8>(i + 1), 0x1000 + i);
  // 4 blocks from 16 bytes before the end: the rest wraps to the start.
  m_mmu.DMA_MemoryToLC(0xE003FFF0, 0x1000, 4);
  EXPECT_EQ(l1[0x3FFF0], 1);
  EXPECT_EQ(l1[0x3FFFF], 16);
  EXPECT_EQ(l1[0], 17);
  EXPECT_EQ(l1[111], 128);

  // The reverse copy has to wrap at the same point: 16 bytes from the end of the locked cache,
  // then 112 from its start.
  m_mmu.DMA_LCToMemory(0x2000, 0xE003FFF0, 4);
  for (u32 i = 0; i < 128; i++)
    ASSERT_EQ(m_memory.Read_U8(0x2000 + i), i + 1) << i;
}

TEST_F(MMUTest, FastPathQueries)
{
  MapKernelBATs();
  m_ppc.spr[SPR_DBAT1U] = 0xC0001FFF;
  m_ppc.spr[SPR_DBAT1L] = 0x0000002A;
  m_mmu.DBATUpdated();
  m_ppc.msr = MSR::DR;
  EXPECT_TRUE(m_mmu.IsGatherPipeAddress(0xCC008000));
  // The query matches the pipe's exact address, not the area around it.
  EXPECT_FALSE(m_mmu.IsGatherPipeAddress(0xCC008004));
  EXPECT_EQ(m_mmu.GetFastMMIOAddress(0xCC003004, 32), 0x0C003004u);
  // Zero means there is no fast path: this address is not aligned for 32 bits, and the gather pipe
  // in the next check is not an ordinary register.
  EXPECT_EQ(m_mmu.GetFastMMIOAddress(0xCC003002, 32), 0u);
  EXPECT_EQ(m_mmu.GetFastMMIOAddress(0xCC008000, 32), 0u);
  EXPECT_TRUE(m_mmu.IsFastRAMRange(0x80000000, 32));
  // The address reaches RAM, but through the cache-inhibited BAT, so it does not count as fast.
  EXPECT_FALSE(m_mmu.IsFastRAMRange(0xC0000000, 32));
  m_ppc.msr = 0;
  EXPECT_FALSE(m_mmu.IsFastRAMRange(0x80000000, 32));
}

TEST_F(MMUTest, LockstepHooksReplaceMMIOAndObserveRAMWrites)
{
  struct Seen
  {
    u32 address = 0;
    u32 size = 0;
  };
  // The hooks capture nothing, so they leave what they saw in statics.
  static Seen s_mmio_write;
  static Seen s_ram_write;
  m_mmu.GetMemoryHooks().mmio_read = [](u32 address, u32 size, void*) -> u64
  { return address + size; };
  m_mmu.GetMemoryHooks().mmio_write = [](u32 address, u64, u32 size, void*) {
    s_mmio_write = {address, size};
  };
  m_mmu.GetMemoryHooks().ram_write_observer = [](u32 offset, u32 size, void*) {
    s_ram_write = {offset, size};
  };
  m_ppc.msr = 0;
  // The hook returns address plus size, 0x0C003002, and a 16-bit read keeps the low half, 0x3002.
  EXPECT_EQ(m_mmu.Read_U16(0x0C003000), 0x3002u);
  m_mmu.Write_U8(1, 0x0C008000);
  EXPECT_EQ(s_mmio_write.address, 0x0C008000u);
  // The hook takes the store over completely, so nothing arrives in the gather pipe.
  EXPECT_EQ(m_system.GetGPFifo().GetGatherPipeCount(), 0u);
  m_mmu.Write_U16(2, 0x01000010);
  EXPECT_EQ(s_ram_write.address, 0x01000010u);
  EXPECT_EQ(s_ram_write.size, 2u);
  m_mmu.GetMemoryHooks() = {};
}

TEST_F(MMUTest, FastPathQueriesFollowTheConsolesMemoryMap)
{
  struct Console
  {
    const char* name;
    Machine machine;
  };
  const std::vector<Console> consoles{
      {"GameCube", {false, false}}, {"GameCube with MMU", {false, true}}, {"Wii", {true, false}}};
  struct Row
  {
    u32 physical;
    // Fast-RAM flag of a BAT block at `physical`, per console.
    std::vector<bool> fast;
  };
  // The flags in a row follow the order of consoles. Most regions are probed at their first and
  // last 128 KiB block, such as 0x10000000 and 0x13FE0000 for EXRAM, and in the block just past
  // the end.
  const std::vector<Row> rows{
      {0x00000000, {true, true, true}},    {0x01FE0000, {true, true, true}},
      {0x02000000, {false, false, false}}, // RAM mirror
      {0x08000000, {false, false, false}}, {0x0C000000, {false, false, false}},
      {0x10000000, {false, false, true}},  {0x13FE0000, {false, false, true}},
      {0x14000000, {false, false, false}}, {0x7E000000, {true, false, false}},
      {0x7FFE0000, {true, false, false}},  {0xE0000000, {true, true, true}},
      {0xE0020000, {true, true, true}},    {0xE0040000, {false, false, false}},
  };
  struct MMIORow
  {
    u32 physical;
    std::vector<bool> fast;
  };
  // The register areas are 64 KiB long: 0x0C00FFFC is the last word of the first and 0x0C010000 is
  // already outside. Those at 0x0D000000 and 0x0D800000 exist on the Wii alone.
  const std::vector<MMIORow> mmio_rows{
      {0x0C00FFFC, {true, true, true}},   {0x0C010000, {false, false, false}},
      {0x0D000004, {false, false, true}}, {0x0D010000, {false, false, false}},
      {0x0D80FFFC, {false, false, true}}, {0x0D810000, {false, false, false}},
  };
  for (size_t console = 0; console < consoles.size(); ++console)
  {
    Boot(consoles[console].machine);
    m_ppc.msr = MSR::DR;
    for (const Row& row : rows)
    {
      SCOPED_TRACE(testing::Message()
                   << consoles[console].name << " at " << std::hex << row.physical);
      // With BL zero the BAT covers a single 128 KiB block, so the effective address stays the
      // same while the row picks the physical block behind it.
      m_ppc.spr[SPR_DBAT0U] = 0x80000003;
      m_ppc.spr[SPR_DBAT0L] = row.physical | 2;
      m_mmu.DBATUpdated();
      const u32 flags = row.fast[console] ? PowerPC::BAT_MAPPED_BIT | PowerPC::BAT_PHYSICAL_BIT
                                          : PowerPC::BAT_MAPPED_BIT;
      EXPECT_EQ(m_mmu.GetDBATTable()[0x80000000 >> PowerPC::BAT_INDEX_SHIFT], row.physical | flags);
      EXPECT_EQ(m_mmu.IsFastRAMRange(0x80000000, 32), row.fast[console]);
    }
    // A BAT over the first 64 MiB of the MMIO area.
    m_ppc.spr[SPR_DBAT0U] = 0xC00007FF;
    m_ppc.spr[SPR_DBAT0L] = 0x0C00002A;
    m_mmu.DBATUpdated();
    for (const MMIORow& row : mmio_rows)
    {
      SCOPED_TRACE(testing::Message()
                   << consoles[console].name << " MMIO at " << std::hex << row.physical);
      // The BAT starts at physical 0x0C000000, so 0x0D80FFFC is reached at 0xC180FFFC.
      const u32 effective = 0xC0000000 | (row.physical - 0x0C000000);
      EXPECT_EQ(m_mmu.GetFastMMIOAddress(effective, 32), row.fast[console] ? row.physical : 0u);
    }
  }
}

// Translated data accesses to RAM and EXRAM through a BAT land on the bytes of the physical
// address, big-endian, up to the last byte of each (a store crossing a page takes the general
// path), and translated RAM stores still reach the write observer.
TEST_F(MMUTest, TranslatedAccessesReachRAMAndEXRAMBytes)
{
  struct Row
  {
    u32 physical;
    u32 size;
  };
  struct Console
  {
    const char* name;
    Machine machine;
    u32 base;
  };
  for (const Console& console :
       {Console{"RAM", {false, false}, 0}, Console{"EXRAM", {true, false}, 0x10000000}})
  {
    Boot(console.machine);
    const u32 length = console.base == 0 ? m_memory.GetRamSizeReal() : m_memory.GetExRamSizeReal();
    m_ppc.spr[SPR_DBAT0U] = 0x80001FFF;
    m_ppc.spr[SPR_DBAT0L] = console.base | 2;
    m_mmu.DBATUpdated();
    m_ppc.msr = MSR::DR;
    // Besides the page crossing, the rows touch the last two bytes of the first 128 KiB BAT block
    // and the very end of the memory, where an off-by-one in a bounds check would show.
    const std::vector<Row> rows{
        {console.base, 4},
        {console.base + 0x12345, 1},
        {console.base + 0x1FFFE, 2},
        {console.base + 0xFFE, 4}, // crosses a page
        {console.base + length - 4, 4},
        {console.base + length - 1, 1},
    };
    u32 value = 0xA1B2C3D4;
    for (const Row& row : rows)
    {
      SCOPED_TRACE(testing::Message() << console.name << " at " << std::hex << row.physical);
      const u32 effective = 0x80000000 | (row.physical - console.base);
      // Narrow stores keep the low bits of the value. Four bytes are handled apart because
      // shifting a 32-bit one by 32 is undefined.
      const u32 expected = row.size == 4 ? value : value & ((1u << (row.size * 8)) - 1);
      switch (row.size)
      {
      case 1:
        m_mmu.Write_U8(value, effective);
        EXPECT_EQ(m_mmu.Read_U8(effective), expected);
        EXPECT_EQ(m_memory.Read_U8(row.physical), expected);
        break;
      case 2:
        m_mmu.Write_U16(value, effective);
        EXPECT_EQ(m_mmu.Read_U16(effective), expected);
        EXPECT_EQ(m_memory.Read_U16(row.physical), expected);
        break;
      default:
        m_mmu.Write_U32(value, effective);
        EXPECT_EQ(m_mmu.Read_U32(effective), expected);
        EXPECT_EQ(m_memory.Read_U32(row.physical), expected);
        // The byte at the lowest address has to be the most significant one, 0xA1 for the first
        // value, which a swapped word read back the same way would hide.
        EXPECT_EQ(m_memory.Read_U8(row.physical), expected >> 24);
        break;
      }
      EXPECT_EQ(m_ppc.pending_exceptions, 0u);
      // A new value for the next row, so data left by an earlier store cannot pass for it;
      // unsigned overflow simply wraps.
      value = value * 2654435761u + 1;
    }
  }

  // With the observer installed, translated RAM stores reach it.
  struct Seen
  {
    u32 offset = 0;
    u32 size = 0;
  };
  static Seen s_seen;
  Boot({false, false});
  MapKernelBATs();
  m_ppc.msr = MSR::DR;
  m_mmu.GetMemoryHooks().ram_write_observer = [](u32 offset, u32 size, void*) {
    s_seen = {offset, size};
  };
  m_mmu.Write_U16(0xBEEF, 0x80004560);
  // The observer is given the offset into RAM, 0x4560, and not the effective address.
  EXPECT_EQ(s_seen.offset, 0x4560u);
  EXPECT_EQ(s_seen.size, 2u);
  // The observer watches without replacing the store, so the value still lands in RAM.
  EXPECT_EQ(m_memory.Read_U16(0x4560), 0xBEEFu);
  m_mmu.GetMemoryHooks() = {};
}
