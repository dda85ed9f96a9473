/*
 * Exercises the hardware blocks as one machine: start-up, shutdown and the layout of the combined
 * savestate. The layout tests save each block on its own to learn its size, then walk the full
 * state with those sizes to find the marker after every section. Keep the list in Sections in the
 * same order as HW::DoState, or the offsets drift and the marker checks fail.
 */
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Core/HW/AudioInterface.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/HSP/HSP.h"
#include "Core/HW/HW.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/MemoryInterface.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/VideoInterface.h"
#include "MMIO/MMIO.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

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

  // Copies the bytes because a section may start at an unaligned offset. The word is read in the
  // host's byte order.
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

  // The capture must exist before the read, which is expected both to return 0 and to log the bad
  // address.
  LogCapture log({"MI"});
  EXPECT_EQ(m_system.GetMemory().GetMMIOMapping()->Read<u32>(0x0D006000), 0u);
  EXPECT_TRUE(log.Contains("Trying to read 32 bits from an invalid MMIO (addr=0d006000)"));
}

TEST_F(HWTest, ShutdownPowersTheCPUDown)
{
  HW::Shutdown(m_system);
  EXPECT_EQ(m_system.GetCPU().GetState(), CPU::State::PowerDown);
  EXPECT_FALSE(m_system.GetMemory().IsInitialized());
  // Starts the hardware again so the fixture's teardown meets a running machine, as in the other
  // tests.
  HW::Init(m_system);
}

// Each block's section size, in the savestate order, with the marker that follows it.
std::vector<std::pair<size_t, const char*>> Sections(Core::System& system)
{
  // Sizes are measured on the live system, so they match a full save only when both are taken with
  // the same devices and settings.
  const auto size = [](auto& block)
  { return SaveToBuffer([&block](PointerWrap& p) { block.DoState(p); }).size(); };
  return {{size(system.GetMemory()), "Memory"},
          {size(system.GetMemoryInterface()), "MemoryInterface"},
          {size(system.GetVideoInterface()), "VideoInterface"},
          {size(system.GetSerialInterface()), "SerialInterface"},
          {size(system.GetProcessorInterface()), "ProcessorInterface"},
          {size(system.GetDSP()), "DSP"},
          {size(system.GetDVDInterface()), "DVDInterface"},
          {size(system.GetGPFifo()), "GPFifo"},
          {size(system.GetExpansionInterface()), "ExpansionInterface"},
          {size(system.GetAudioInterface()), "AudioInterface"},
          {size(system.GetHSP()), "HSP"}};
}

TEST_F(HWTest, SavestateSectionsFollowTheFixedOrder)
{
  // A recognisable mask, looked for later at the start of the processor interface's section.
  m_system.GetProcessorInterface().SetInterruptMask(0x1234);
  m_system.GetGPFifo().Write16(0xABCD);
  const std::vector<u8> saved = SaveHardware();

  size_t offset = 0;
  size_t pi_offset = 0;
  for (const auto& [size, name] : Sections(m_system))
  {
    if (std::string_view(name) == "ProcessorInterface")
      pi_offset = offset;
    // After this step the offset points at the marker; the further 4 bytes lead to the next
    // section.
    offset += size;
    ASSERT_LT(offset, saved.size());
    EXPECT_EQ(WordAt(saved, offset), 0x42u) << "marker after " << name;
    offset += 4;
  }
  EXPECT_EQ(WordAt(saved, offset), 0x42u) << "the closing marker follows the HSP one";
  // Sections and markers must account for every byte, so data added to the state outside the
  // listed blocks fails here.
  EXPECT_EQ(offset + 4, saved.size());
  EXPECT_EQ(WordAt(saved, pi_offset), 0x1234u) << "PI starts with its mask";
}

TEST_F(HWTest, SavestateLoadsBackAndADamagedMarkerNamesItsBlock)
{
  m_system.GetProcessorInterface().SetInterruptMask(0x1234);
  m_system.GetGPFifo().Write32(0x01020304);
  std::vector<u8> saved = SaveHardware();

  // Restarting drops the mask and the pending bytes, so the values checked below come from the
  // load.
  HW::Shutdown(m_system);
  HW::Init(m_system);
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { HW::DoState(m_system, p); }));
  EXPECT_EQ(m_system.GetProcessorInterface().GetInterruptMask(), 0x1234u);
  EXPECT_EQ(m_system.GetGPFifo().GetGatherPipeCount(), 4u);
  EXPECT_EQ(SaveHardware(), saved);

  size_t offset = 0;
  // The list is built once, before the first damaged load, so failed loads can't change the sizes
  // used for the offsets.
  for (const auto& [size, name] : Sections(m_system))
  {
    offset += size;
    // Changes one byte of the 0x42 marker. It is put back after the check, so each pass has a
    // single damaged marker and the alert must name the block just before it.
    saved[offset] = 0x43;
    EXPECT_FALSE(LoadFromBuffer(saved, [this](PointerWrap& p) { HW::DoState(m_system, p); }))
        << name;
    EXPECT_TRUE(m_alerts.Saw(fmt::format("After \"{}\"", name))) << name;
    saved[offset] = 0x42;
    offset += 4;
  }
}
