/*
 * Exercises a MemoryInterfaceManager of its own through an equally private MMIO mapping. SetUp
 * initialises the manager and then attaches its registers at kBase, so the offset helpers reach
 * this instance. The tests cover storage, mixed access widths and the saved byte layout.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Core/HW/MemoryInterface.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
constexpr u32 kBase = 0x0C004000;

class MemoryInterfaceTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_mi.Init();
    m_mi.RegisterMMIO(*m_mmio, kBase);
  }

  u16 Read16(u32 offset) { return m_mmio->Read<u16>(kBase + offset); }
  u32 Read32(u32 offset) { return m_mmio->Read<u32>(kBase + offset); }
  void Write16(u32 offset, u16 value) { m_mmio->Write<u16>(kBase + offset, value); }
  void Write32(u32 offset, u32 value) { m_mmio->Write<u32>(kBase + offset, value); }

  std::vector<u8> Save()
  {
    return SaveToBuffer([this](PointerWrap& p) { m_mi.DoState(p); });
  }

  Core::System& m_system = Core::System::GetInstance();
  std::unique_ptr<MMIO::Mapping> m_mmio = std::make_unique<MMIO::Mapping>();
  MemoryInterface::MemoryInterfaceManager m_mi;
};

// Every 16-bit register of the file, by offset.
const std::vector<u32> kRegisterOffsets{0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10,
                                        0x1C, 0x1E, 0x20, 0x22, 0x24, 0x32, 0x34, 0x36, 0x38,
                                        0x3A, 0x3C, 0x3E, 0x40, 0x42, 0x44, 0x46, 0x48, 0x4A,
                                        0x4C, 0x4E, 0x50, 0x52, 0x54, 0x56, 0x58, 0x5A};
} // namespace

TEST_F(MemoryInterfaceTest, RegistersAreIndependentStorage)
{
  // Writing the whole list before reading it back exposes aliasing: two offsets sharing storage
  // would leave the later value in both.
  for (u32 offset : kRegisterOffsets)
    Write16(offset, static_cast<u16>(0x1000 + offset));
  for (u32 offset : kRegisterOffsets)
    EXPECT_EQ(Read16(offset), 0x1000 + offset) << std::hex << offset;
}

TEST_F(MemoryInterfaceTest, WordAccessSplitsIntoHalves)
{
  Write32(0x00, 0x12345678);
  EXPECT_EQ(Read16(0x00), 0x1234);
  EXPECT_EQ(Read16(0x02), 0x5678);

  // 0x22/0x24 share one value: a halfword write changes only its half.
  Write16(0x22, 0xAAAA);
  Write16(0x24, 0xBBBB);
  Write16(0x24, 0xCCCC);
  EXPECT_EQ(Read16(0x22), 0xAAAA);
  EXPECT_EQ(Read16(0x24), 0xCCCC);
  // A word access at an unaligned address is served by its aligned word.
  Write32(0x22, 0x12345678);
  // Offset 0x22 lies inside the word at 0x20, so the upper half lands in 0x20 and the lower half
  // in 0x22.
  EXPECT_EQ(Read16(0x20), 0x1234);
  EXPECT_EQ(Read16(0x22), 0x5678);

  LogCapture log;
  Write16(0x10, 0x4321);
  // No register exists at 0x12, so the word is built from 0x4321 and a failed halfword read that
  // yields 0 and logs kBase + 0x12.
  EXPECT_EQ(Read32(0x10), 0x43210000u);
  EXPECT_EQ(m_mmio->Read<u8>(kBase), 0);
  EXPECT_TRUE(log.Contains("Trying to read 16 bits from an invalid MMIO (addr=0c004012)"));
  EXPECT_TRUE(log.Contains("Trying to read 8 bits from an invalid MMIO (addr=0c004000)"));
}

TEST_F(MemoryInterfaceTest, StateIsTheRawRecordAndRoundTrips)
{
  for (u32 offset : kRegisterOffsets)
    Write16(offset, static_cast<u16>(0xF000 | offset));
  std::vector<u8> saved = Save();
  ASSERT_EQ(saved.size(), 72u);
  // Host byte order; the shared value at 0x22/0x24 keeps its lower half first.
  EXPECT_EQ(saved[0], 0x00);
  EXPECT_EQ(saved[1], 0xF0);
  // Twelve two-byte registers precede the shared value, which therefore starts at byte 24. On a
  // little-endian host 0xF022F024 is stored as 24 F0 22 F0.
  EXPECT_EQ(saved[24], 0x24);
  EXPECT_EQ(saved[26], 0x22);

  // Clearing the registers first proves that the values read later come from the buffer.
  m_mi.Init();
  EXPECT_EQ(Read16(0x5A), 0);

  u8* ptr = saved.data();
  PointerWrap p(&ptr, saved.size(), PointerWrap::Mode::Read);
  m_mi.DoState(p);
  ASSERT_EQ(p.GetMode(), PointerWrap::Mode::Read);
  for (u32 offset : kRegisterOffsets)
    EXPECT_EQ(Read16(offset), 0xF000 | offset) << std::hex << offset;
  // Saving again compares the full 72 bytes, two more than the 35 listed registers occupy.
  EXPECT_EQ(Save(), saved);
}
