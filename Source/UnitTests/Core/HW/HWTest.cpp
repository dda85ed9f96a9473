#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Core/HW/CPU.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/HW.h"
#include "Core/HW/MMIO.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/MemoryInterface.h"
#include "Core/HW/ProcessorInterface.h"
#include "HardwareFixture.h"
#include "SavestateBuffer.h"
#include "TestSupport/LogCapture.h"

namespace
{
class HWTest : public HardwareFixture
{
protected:
  std::vector<u8> SaveHardware()
  {
    return SaveToBuffer([this](PointerWrap& p) { HW::DoState(m_system, p); });
  }

  template <typename Block> size_t SectionSize(Block& block)
  {
    return SaveToBuffer([&block](PointerWrap& p) { block.DoState(p); }).size();
  }

  static u32 WordAt(const std::vector<u8>& bytes, size_t offset)
  {
    u32 value;
    std::memcpy(&value, &bytes[offset], sizeof(value));
    return value;
  }
};
} // namespace

TEST_F(HWTest, InitLeavesTheMachineReadyToRun)
{
  EXPECT_EQ(m_system.GetCPU().GetState(), CPU::State::Stepping);
  EXPECT_TRUE(m_system.GetMemory().IsInitialized());
  EXPECT_EQ(m_system.GetProcessorInterface().GetInterruptCause(), 0x00010100u);

  LogCapture log({"MI"});
  EXPECT_EQ(m_system.GetMemory().GetMMIOMapping()->Read<u32>(m_system, 0x0D006000), 0u);
  EXPECT_TRUE(log.Contains("Trying to read 32 bits from an invalid MMIO (addr=0d006000)"));
}

TEST_F(HWTest, ShutdownPowersTheCPUDown)
{
  HW::Shutdown(m_system);
  EXPECT_EQ(m_system.GetCPU().GetState(), CPU::State::PowerDown);
  EXPECT_FALSE(m_system.GetMemory().IsInitialized());
  HW::Init(m_system);
}

TEST_F(HWTest, SavestateSectionsFollowTheFixedOrder)
{
  m_system.GetProcessorInterface().SetInterruptMask(0x1234);
  m_system.GetGPFifo().Write16(0xABCD);
  const std::vector<u8> saved = SaveHardware();

  // Memory, memory interface, processor interface and gather pipe, each with its marker,
  // then the closing marker.
  const size_t sections[] = {
      SectionSize(m_system.GetMemory()), SectionSize(m_system.GetMemoryInterface()),
      SectionSize(m_system.GetProcessorInterface()), SectionSize(m_system.GetGPFifo())};
  size_t offset = 0;
  for (const size_t size : sections)
  {
    offset += size;
    ASSERT_LT(offset, saved.size());
    EXPECT_EQ(WordAt(saved, offset), 0x42u) << "marker at " << offset;
    offset += 4;
  }
  EXPECT_EQ(WordAt(saved, offset), 0x42u);
  EXPECT_EQ(offset + 4, saved.size());
  EXPECT_EQ(WordAt(saved, sections[0] + 4 + sections[1] + 4), 0x1234u) << "PI starts with its mask";
}

TEST_F(HWTest, SavestateLoadsBackAndRejectsAMovedMarker)
{
  m_system.GetProcessorInterface().SetInterruptMask(0x1234);
  m_system.GetGPFifo().Write32(0x01020304);
  std::vector<u8> saved = SaveHardware();

  HW::Shutdown(m_system);
  HW::Init(m_system);
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { HW::DoState(m_system, p); }));
  EXPECT_EQ(m_system.GetProcessorInterface().GetInterruptMask(), 0x1234u);
  EXPECT_EQ(m_system.GetGPFifo().GetGatherPipeCount(), 4u);
  EXPECT_EQ(SaveHardware(), saved);

  const size_t pi_marker = SectionSize(m_system.GetMemory()) + 4 +
                           SectionSize(m_system.GetMemoryInterface()) + 4 +
                           SectionSize(m_system.GetProcessorInterface());
  saved[pi_marker] = 0x43;
  EXPECT_FALSE(LoadFromBuffer(saved, [this](PointerWrap& p) { HW::DoState(m_system, p); }));
  EXPECT_TRUE(m_alerts.Saw("After \"ProcessorInterface\""));
}
