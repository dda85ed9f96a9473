/*
 * Drives the pixel engine through its manager and its memory-mapped registers, then advances
 * emulated time to see when the token and finish interrupts reach the processor interface.
 * Requests take effect after a delay of about 500 ticks, so the tests look just before and just
 * after that point.
 */
#include <gtest/gtest.h>

#include "Core/HW/ProcessorInterface.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Fifo/PixelEngine.h"

namespace
{
constexpr u32 kBase = 0x0C001000;

class PixelEngineTest : public VideoFixture
{
protected:
  PixelEngine::PixelEngineManager& PE() { return m_system.GetPixelEngine(); }
  // True if at least one bit of the mask is set in the cause register.
  bool Cause(u32 mask)
  {
    return (m_system.GetProcessorInterface().GetInterruptCause() & mask) != 0;
  }
  static constexpr u32 kToken = ProcessorInterface::INT_CAUSE_PE_TOKEN;
  static constexpr u32 kFinish = ProcessorInterface::INT_CAUSE_PE_FINISH;
};
} // namespace

TEST_F(PixelEngineTest, TheLastTokenWinsAndOneInterruptIsRaised)
{
  // Bit 0 enables the token interrupt and bit 1 the finish interrupt; bits 2 and 3 acknowledge
  // them.
  Write<u16>(kBase + 0x0A, 0x3);
  PE().SetToken(0x1111, true, 0);
  // Replaces the token value without asking for an interrupt, yet the request made with 0x1111
  // must survive.
  PE().SetToken(0x2222, false, 0);
  EXPECT_EQ(Read<u16>(kBase + 0x0E), 0u);
  AdvanceTicks(499);
  EXPECT_FALSE(Cause(kToken));
  AdvanceTicks(2);
  EXPECT_EQ(Read<u16>(kBase + 0x0E), 0x2222u);
  EXPECT_TRUE(Cause(kToken));
  EXPECT_FALSE(Cause(kFinish));
}

TEST_F(PixelEngineTest, FinishComesAtLeastFiveHundredTicksLater)
{
  Write<u16>(kBase + 0x0A, 0x3);
  // Asks for 100 ticks, but the minimum delay of 500 applies, so nothing is raised at 499.
  PE().SetFinish(100);
  AdvanceTicks(499);
  EXPECT_FALSE(Cause(kFinish));
  AdvanceTicks(2);
  EXPECT_TRUE(Cause(kFinish));

  // Acknowledging both also clears their enables.
  Write<u16>(kBase + 0x0A, 0x000C);
  EXPECT_FALSE(Cause(kFinish));
  EXPECT_EQ(Read<u16>(kBase + 0x0A), 0u);
}

TEST_F(PixelEngineTest, ADisabledTokenInterruptWaitsForItsEnable)
{
  PE().SetToken(7, true, 0);
  AdvanceTicks(600);
  EXPECT_FALSE(Cause(kToken));
  // The token stayed pending while disabled, so setting the enable raises the interrupt at once.
  Write<u16>(kBase + 0x0A, 0x1);
  EXPECT_TRUE(Cause(kToken));
  // Acknowledges with bit 2 while writing the enable again, which therefore stays set.
  Write<u16>(kBase + 0x0A, 0x5);
  EXPECT_FALSE(Cause(kToken));
  // The control register keeps bits 4-15 and reads the acknowledge bits as 0.
  EXPECT_EQ(Read<u16>(kBase + 0x0A), 0x1u);
}

TEST_F(PixelEngineTest, StoredRegistersAndReadOnlyOnes)
{
  Write<u16>(kBase + 0x08, 0xFFFF);
  EXPECT_EQ(Read<u16>(kBase + 0x08), 0xFFFFu);
  // Only part of the stored value forms the mode: 0xFFFF gives 3.
  EXPECT_EQ(PE().GetAlphaReadMode(), 3u);
  Write<u16>(kBase + 0x18, 0x1234);
  EXPECT_EQ(Read<u16>(kBase + 0x18), 0u);
  // A 32-bit read joins two registers: 0x08 in the high half and the control register at 0x0A,
  // still 0, in the low half.
  EXPECT_EQ(Read<u32>(kBase + 0x08), 0xFFFF0000u);
}
