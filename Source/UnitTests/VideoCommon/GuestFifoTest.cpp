// A guest program compiled by powerpc-linux-gnu-gcc writes GX commands through the gather pipe
// into a linked FIFO and watches the command processor and the pixel engine answer.

#include <string>

#include <gtest/gtest.h>

#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Registers/BPMemory.h"

namespace
{
class GuestFifoTest : public VideoFixture
{
protected:
  // The guest leaves its results as consecutive 32-bit words from 0x2000 on, so Result(5) reads
  // address 0x2014.
  u32 Result(u32 index) { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); }
};
} // namespace

TEST_F(GuestFifoTest, BurstsThroughTheGatherPipeReachTheGPU)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/gx_fifo.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  // Word 0 is the guest's completion flag, and stepping goes on while it is not 1. The check after
  // it is fatal because the other words mean nothing until the program has finished.
  GuestMachine::StepInterpreterWhile(m_system, 50'000'000, [this] { return Result(0) != 1; });
  ASSERT_EQ(Result(0), 1u) << "the program did not finish";
  // Alerts become non-fatal failures, so the result words below are still compared and reported.
  for (const std::string& text : m_alerts.texts())
    ADD_FAILURE() << text;

  constexpr u32 kBase = 0x00100000;
  EXPECT_EQ(Result(1), kBase + 0x20) << "write pointer after one burst";
  EXPECT_EQ(Result(2), kBase) << "write pointer wrapped from the end to the base";
  EXPECT_EQ(Result(3), kBase) << "the processor interface's copy";
  EXPECT_EQ(Result(4), 0u) << "the interrupts come 500 ticks after the GPU's signal";
  EXPECT_EQ(Result(5), 0x600u) << "token and finish interrupts";
  EXPECT_EQ(Result(8), 0xBEEFu);
  // The mask picks bits 2 and 3 alone, so the other status bits may hold any value.
  EXPECT_EQ(Result(9) & 0xC, 0xCu) << "read and command idle";
  EXPECT_EQ(Result(10), 0u);
  EXPECT_EQ(Result(11), kBase);
  EXPECT_EQ(Result(12), 0u) << "acknowledged";
  // The value sits in the host's register array, so the command was executed and not merely stored
  // in the FIFO.
  EXPECT_EQ(bpmem[0xF4], 0x123456u);
}
