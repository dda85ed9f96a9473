// A guest program compiled by powerpc-linux-gnu-gcc programs the video, DSP, expansion, serial
// and audio interfaces through their registers and records what they did.

#include <string>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/Sram.h"
#include "Core/HW/VideoInterface.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/HW/BlockFixture.h"

namespace
{
class HWGuestProgramTest : public BlockFixture
{
protected:
  u32 Result(u32 index) { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); }
};
} // namespace

TEST_F(HWGuestProgramTest, BlocksAnswerTheGuestThroughTheirRegisters)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/hw_blocks.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  GuestMachine::StepInterpreterWhile(m_system, 200'000'000, [this] { return Result(0) != 1; });
  ASSERT_EQ(Result(0), 1u) << "the program did not finish its checks";
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  EXPECT_EQ(Result(1), 64u) << "ARAM round trip";

  const Sram& sram = m_system.GetSRAM();
  for (u32 word = 0; word < 4; ++word)
  {
    u32 expected = 0;
    for (u32 byte = 0; byte < 4; ++byte)
      expected = (expected << 8) | sram[4 + 4 * word + byte];
    EXPECT_EQ(Result(2 + word), expected) << "SRAM word " << word;
  }

  // A neutral pad in analog mode 3: use-origin set, sticks centred.
  EXPECT_EQ(Result(6), 0x00808080u) << "SI input high";
  EXPECT_EQ(Result(7), 0x80800000u) << "SI input low";

  EXPECT_EQ(Result(9), 1u) << "AI interrupts";
  EXPECT_EQ(Result(13), 0x20u) << "AI cause bit";
  EXPECT_EQ(Result(8), 100u) << "AI counter at its interrupt";

  // The program's video mode: 17 half-lines per field of 100 samples, 18 ticks each.
  const VideoInterface::VideoInterfaceManager& vi = m_system.GetVideoInterface();
  constexpr u32 kField = 17 * 1800;
  ASSERT_EQ(vi.GetTicksPerHalfLine(), 1800u);
  ASSERT_EQ(vi.GetTicksPerEvenField(), kField);
  const u32 before = Result(10);
  GuestMachine::StepInterpreterWhile(m_system, 120 * s64{kField}, [] { return true; });
  const u32 fields = Result(10) - before;
  EXPECT_GE(fields, 119u);
  EXPECT_LE(fields, 121u);
  // The time base runs at a twelfth of the CPU clock.
  const u32 interval = Result(11) - Result(12);
  EXPECT_GE(interval, kField / 12);
  EXPECT_LE(interval, kField / 12 + 1);
}
