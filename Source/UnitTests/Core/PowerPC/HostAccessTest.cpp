// Host reads and writes of guest memory: the address spaces, the RAM tests, strings, and the
// absence of side effects on the guest.

#include <gtest/gtest.h>

#include "Core/CPUThreadGuard.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"

namespace
{
using PowerPC::HostAddressSpace;
using PowerPC::MMU;

class HostAccessTest : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    PowerPCFixture::SetUp();
    m_guard.emplace(m_system);
  }
  void TearDown() override
  {
    m_guard.reset();
    PowerPCFixture::TearDown();
  }

  std::optional<Core::CPUThreadGuard> m_guard;
};

TEST_F(HostAccessTest, AddressSpacesDecideTranslation)
{
  MapKernelBATs();
  m_memory.Write_U32(0xA1B2C3D4, 0x1000);
  struct Case
  {
    bool dr;
    u32 address;
    HostAddressSpace space;
    std::optional<u32> value;
    bool translated;
  };
  const Case cases[] = {
      {false, 0x1000, HostAddressSpace::Effective, 0xA1B2C3D4, false},
      {false, 0x1000, HostAddressSpace::Virtual, std::nullopt, false},
      {false, 0x80001000, HostAddressSpace::Effective, std::nullopt, false},
      {true, 0x80001000, HostAddressSpace::Effective, 0xA1B2C3D4, true},
      {true, 0x80001000, HostAddressSpace::Virtual, 0xA1B2C3D4, true},
      {true, 0x1000, HostAddressSpace::Physical, 0xA1B2C3D4, false},
      {true, 0x1000, HostAddressSpace::Effective, std::nullopt, false},
      {true, 0x80001000, HostAddressSpace::Physical, std::nullopt, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " space "
                                    << static_cast<int>(c.space) << " dr " << c.dr);
    m_ppc.msr = c.dr ? MSR::DR : 0;
    const auto read = MMU::HostTryReadU32(*m_guard, c.address, c.space);
    EXPECT_EQ(MMU::HostIsRAMAddress(*m_guard, c.address, c.space), c.value.has_value());
    ASSERT_EQ(read.has_value(), c.value.has_value());
    const PowerPC::HostWriteResult write = MMU::HostTryWriteU8(*m_guard, 0xA1, c.address, c.space);
    EXPECT_EQ(write.success, c.value.has_value());
    if (!read)
      continue;
    EXPECT_EQ(read->value, *c.value);
    EXPECT_EQ(read->translated, c.translated);
    EXPECT_EQ(write.translated, c.translated);
    EXPECT_EQ(MMU::HostTryReadU8(*m_guard, c.address, c.space)->value, 0xA1);
  }
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(HostAccessTest, RAMTestsFollowTheMemoryMap)
{
  MapKernelBATs();
  m_ppc.msr = MSR::DR | MSR::IR;
  EXPECT_TRUE(MMU::HostIsInstructionRAMAddress(*m_guard, 0x80003000));
  // Instructions are word-aligned: no translation is tried for this one.
  EXPECT_FALSE(MMU::HostIsInstructionRAMAddress(*m_guard, 0x80003002));
  EXPECT_FALSE(MMU::HostIsInstructionRAMAddress(*m_guard, 0x80003000, HostAddressSpace::Physical));
  // The end of MEM1 and the hardware registers are not RAM.
  EXPECT_TRUE(MMU::HostIsRAMAddress(*m_guard, 0x80000000 + m_memory.GetRamSizeReal() - 1));
  EXPECT_FALSE(MMU::HostIsRAMAddress(*m_guard, 0x80000000 + m_memory.GetRamSizeReal()));
  EXPECT_FALSE(MMU::HostIsRAMAddress(*m_guard, 0x0C003000, HostAddressSpace::Physical));
  EXPECT_TRUE(m_mmu.IsRAMPhysicalAddress(0xE0000000));
  EXPECT_FALSE(m_mmu.IsRAMPhysicalAddress(0xE0040000));

  m_memory.Write_U32(0x48000000, 0x3000);
  EXPECT_EQ(MMU::HostReadInstruction(*m_guard, 0x80003000), 0x48000000u);
  m_memory.Write_U32(0x3F800000, 0x3004);
  EXPECT_EQ(MMU::HostRead_F32(*m_guard, 0x80003004), 1.0f);
}

// The one-step instruction read answers as the RAM test and the read it stands for.
TEST_F(HostAccessTest, InstructionTryReadAgreesWithTheTestAndTheRead)
{
  MapKernelBATs();
  m_memory.Write_U32(0x48000010, 0x3000);
  struct Case
  {
    u32 msr;
    u32 address;
    HostAddressSpace space;
    std::optional<u32> word;
  };
  const Case cases[] = {
      {MSR::IR, 0x80003000, HostAddressSpace::Effective, 0x48000010},
      // Data translation alone does not translate a fetch.
      {MSR::DR, 0x80003000, HostAddressSpace::Effective, std::nullopt},
      {MSR::DR, 0x3000, HostAddressSpace::Effective, 0x48000010},
      {0, 0x3000, HostAddressSpace::Effective, 0x48000010},
      {0, 0x80003000, HostAddressSpace::Virtual, std::nullopt},
      {MSR::IR, 0x80003000, HostAddressSpace::Virtual, 0x48000010},
      {MSR::IR, 0x3000, HostAddressSpace::Physical, 0x48000010},
      {MSR::IR, 0x80003002, HostAddressSpace::Effective, std::nullopt},
      {MSR::IR, 0x80000000 + m_memory.GetRamSizeReal(), HostAddressSpace::Effective, std::nullopt},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " space "
                                    << static_cast<int>(c.space) << " msr " << c.msr);
    m_ppc.msr = c.msr;
    EXPECT_EQ(MMU::HostTryReadInstruction(*m_guard, c.address, c.space), c.word);
    EXPECT_EQ(MMU::HostIsInstructionRAMAddress(*m_guard, c.address, c.space), c.word.has_value());
    if (c.word && c.space == HostAddressSpace::Effective)
    {
      EXPECT_EQ(MMU::HostReadInstruction(*m_guard, c.address), *c.word);
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty());
}

// A word across a page boundary reads byte by byte; a word past the end of RAM is no word.
TEST_F(HostAccessTest, TryReadsAtPageAndRAMEnds)
{
  MapKernelBATs();
  m_ppc.msr = MSR::DR;
  m_memory.Write_U32(0x11223344, 0x1FFE);
  const u32 end = m_memory.GetRamSizeReal();
  EXPECT_EQ(MMU::HostTryReadU32(*m_guard, 0x80001FFE)->value, 0x11223344u);
  EXPECT_EQ(MMU::HostTryReadU32(*m_guard, 0x1FFE, HostAddressSpace::Physical)->value, 0x11223344u);
  EXPECT_TRUE(MMU::HostTryReadU32(*m_guard, 0x80000000 + end - 4).has_value());
  EXPECT_FALSE(MMU::HostTryReadU32(*m_guard, 0x80000000 + end).has_value());
  EXPECT_FALSE(MMU::HostTryReadU8(*m_guard, 0x80000000 + end).has_value());
  EXPECT_TRUE(m_alerts.texts().empty());
}

// A host read through a data BAT lands where the BAT puts the block, for each width and for
// plain, write-through and cache-inhibited blocks alike, and the RAM test agrees; one past the
// block is no RAM.
TEST_F(HostAccessTest, TryReadsGoWhereTheBATPutsTheBlock)
{
  struct Case
  {
    const char* name;
    u32 lower;
  };
  for (const Case& c : {Case{"plain", 0x00400002}, Case{"write-through", 0x00400042},
                        Case{"cache-inhibited", 0x00400022}})
  {
    SCOPED_TRACE(c.name);
    // 128 KiB at 0x90000000, from physical 0x00400000.
    m_ppc.spr[SPR_DBAT1U] = 0x90000003;
    m_ppc.spr[SPR_DBAT1L] = c.lower;
    m_mmu.DBATUpdated();
    m_ppc.msr = MSR::DR;
    m_memory.Write_U32(0x5A6B7C8D, 0x00401230);
    m_memory.Write_U32(0x01020304, 0x00001230);
    const auto word = MMU::HostTryReadU32(*m_guard, 0x90001230);
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ(word->value, 0x5A6B7C8Du);
    EXPECT_TRUE(word->translated);
    EXPECT_EQ(MMU::HostTryReadU8(*m_guard, 0x90001233)->value, 0x8D);
    EXPECT_FALSE(MMU::HostTryReadU32(*m_guard, 0x90020000).has_value());
    EXPECT_TRUE(MMU::HostIsRAMAddress(*m_guard, 0x9001FFFF));
    EXPECT_FALSE(MMU::HostIsRAMAddress(*m_guard, 0x90020000));
  }
  EXPECT_TRUE(m_alerts.texts().empty());
}

// With the data cache on, a host read sees what the guest's stores left in the cache.
TEST_F(HostAccessTest, TryReadsSeeTheDataCache)
{
  Boot({.dcache = true});
  MapKernelBATs();
  m_ppc.msr = MSR::DR;
  m_mmu.Write_U32(0xCAFEF00D, 0x80000400);
  const u32 expected = MMU::HostRead_U32(*m_guard, 0x80000400);
  EXPECT_EQ(expected, 0xCAFEF00Du);
  // The store is still only in the cache.
  EXPECT_NE(m_memory.Read_U32(0x400), 0xCAFEF00Du);
  EXPECT_EQ(MMU::HostTryReadU32(*m_guard, 0x80000400)->value, expected);
}

TEST_F(HostAccessTest, StringsStopAtTheirEndOrAtTheFirstByteOutsideRAM)
{
  MapKernelBATs();
  m_ppc.msr = MSR::DR;
  const char text[] = "tide";
  m_memory.CopyToEmu(0x2000, text, sizeof(text));
  EXPECT_EQ(MMU::HostGetString(*m_guard, 0x80002000), "tide");
  EXPECT_EQ(MMU::HostGetString(*m_guard, 0x80002000, 2), "ti");
  // The last bytes of MEM1, with no terminator before its end.
  const u32 end = m_memory.GetRamSizeReal();
  m_memory.CopyToEmu(end - 3, "abc", 3);
  EXPECT_EQ(MMU::HostGetString(*m_guard, 0x80000000 + end - 3), "abc");

  const u8 wide[] = {0, 'V', 0, 'e', 0, 0};
  m_memory.CopyToEmu(0x2100, wide, sizeof(wide));
  EXPECT_EQ(MMU::HostGetU16String(*m_guard, 0x80002100), u"Ve");
  EXPECT_EQ(MMU::HostGetU16String(*m_guard, 0x80002100, 1), u"V");
  m_memory.CopyToEmu(end - 2, wide, 2);
  EXPECT_EQ(MMU::HostGetU16String(*m_guard, 0x80000000 + end - 2), u"V");
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(HostAccessTest, HostWritesReachTheDataCacheAndMemory)
{
  Boot({.dcache = true});
  MapKernelBATs();
  m_ppc.msr = MSR::DR;
  // A guest read brings the line into the cache first.
  EXPECT_EQ(m_mmu.Read_U32(0x80000400), 0u);
  MMU::HostWrite_U32(*m_guard, 0x12345678, 0x80000400);
  EXPECT_EQ(m_mmu.Read_U32(0x80000400), 0x12345678u);
  EXPECT_EQ(m_memory.Read_U32(0x400), 0x12345678u);
}
} // namespace
