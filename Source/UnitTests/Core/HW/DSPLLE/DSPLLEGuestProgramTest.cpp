// A guest program compiled by powerpc-linux-gnu-gcc boots a DSP program through the free DSP
// ROM on the low-level DSP, exchanges mails with it and takes its interrupt, all through the DSP
// interface's registers, on the interpreter.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Math/Hash.h"
#include "Core/HW/Memmap.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/DSP/DSPAssembler.h"
#include "TestSupport/HW/DSPLLEFixture.h"

namespace
{
class DSPLLEGuestProgramTest : public DSPLLEFixture
{
protected:
  u32 Result(u32 index) { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); }
};

// Greets with 0x13572468, answers a mail n with 0x4AFE:n+1 (the CPU sees both with bit 31 set),
// copies the answer into main memory at 0x00302000 and raises the DSP interrupt.
constexpr char kProgram[] = R"(
        si @DMBH, #0x1357
        si @DMBL, #0x2468
wait:   lr $AC0.M, @CMBH
        andcf $AC0.M, #0x8000
        jlnz wait
        lr $AC0.L, @CMBL
        clr $ACC1
        mrr $AC1.M, $AC0.L
        addis $AC1.M, #0x01
idle:   lr $AC0.M, @DMBH
        andcf $AC0.M, #0x8000
        jlz idle
        si @DMBH, #0x4afe
        sr @DMBL, $AC1.M
        sr @0x0000, $AC1.M
        si @DSMAH, #0x0030
        si @DSMAL, #0x2000
        si @DSPA, #0x0000
        si @DSCR, #0x0001
        si @DSBL, #0x0020
        si @DIRQ, #0x0001
        halt)";
} // namespace

TEST_F(DSPLLEGuestProgramTest, GuestBootsADSPProgramThroughTheFreeRom)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/dsp_lle_guest.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  const std::vector<u16> program = AssembleDSPOrFail(kProgram);
  ASSERT_FALSE(program.empty());
  Memory::MemoryManager& memory = m_system.GetMemory();
  for (std::size_t i = 0; i < program.size(); ++i)
    memory.Write_U16(program[i], 0x00300000 + 2 * static_cast<u32>(i));
  memory.Write_U32(static_cast<u32>(program.size() * 2), 0x002FFFFC);

  GuestMachine::StepInterpreterWhile(m_system, 50'000'000, [this] { return Result(0) != 1; });
  ASSERT_EQ(Result(0), 1u) << fmt::format(
      "the program did not finish: greeting {:08x}, echo {:08x}, mail {:08x}, answer {:08x}, "
      "DSP pc {:04x}",
      Result(1), Result(2), Result(3), Result(4), State().pc);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  EXPECT_EQ(Result(1), 0x8071FEEDu);
  EXPECT_EQ(Result(2), 0xFEEE1234u);
  // Bit 31 of a mail as the CPU reads it is the mail flag.
  EXPECT_EQ(Result(3), 0x93572468u);
  EXPECT_EQ(Result(4), 0xCAFE002Au);
  EXPECT_EQ(Result(5), 1u);
  EXPECT_EQ(Result(6), 0x002Au);
  EXPECT_EQ(State().iram_crc,
            Common::HashRotateXor(memory.GetPointerForRange(0x00300000, program.size() * 2),
                                  program.size() * 2));
}
