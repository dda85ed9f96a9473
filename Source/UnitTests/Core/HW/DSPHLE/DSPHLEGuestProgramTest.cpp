// A guest program compiled by powerpc-linux-gnu-gcc boots AX through the boot ROM and runs one
// command list, all through the DSP interface's registers, on the interpreter.

#include <string>

#include <gtest/gtest.h>

#include "Core/HW/Memmap.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/HW/DSPHLEFixture.h"

namespace
{
class DSPHLEGuestProgramTest : public DSPHLEFixture
{
protected:
  u32 Result(u32 index) { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); }
};
} // namespace

TEST_F(DSPHLEGuestProgramTest, GuestBootsAXAndRunsACommandList)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/dsp_hle_guest.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  GuestMachine::StepInterpreterWhile(m_system, 50'000'000, [this] { return Result(0) != 1; });
  ASSERT_EQ(Result(0), 1u) << "the program did not finish";
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  EXPECT_EQ(Result(1), 0x0804u) << "halted, init set";
  EXPECT_EQ(Result(2), 0x8071FEEDu);
  EXPECT_EQ(Result(3), 0x3DAF59B9u);
  EXPECT_EQ(Result(4), 0xDCD10000u);
  EXPECT_EQ(Result(7), 1u);
  EXPECT_EQ(Result(5), 0xDCD10002u);
  EXPECT_EQ(CurrentCRC(), 0x3DAF59B9u);
  // 2500 CPU cycles are 208 ticks of the time base; the polling loop adds a few.
  EXPECT_GE(Result(6), 2500u / 12);
  EXPECT_LE(Result(6), 2500u / 12 + 8);
}
