// The DSP's hardware registers on the started machine: DMA between guest memory and the DSP's
// memories, the DMA mask, the CPU interrupt request and the accelerator's register view.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Math/Hash.h"
#include "Core/DSP/DSPAnalyzer.h"
#include "Core/DSP/DSPCore.h"
#include "Core/HW/DSP.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/DSP/DSPAssembler.h"
#include "TestSupport/HW/DSPLLEFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
constexpr u16 kDSCR = 0xFFC9;
constexpr u16 kDSBL = 0xFFCB;
constexpr u16 kDSPA = 0xFFCD;
constexpr u16 kDSMAH = 0xFFCE;
constexpr u16 kDSMAL = 0xFFCF;
constexpr u16 kAMDM = 0xFFEF;
constexpr u16 kDIRQ = 0xFFFB;
constexpr u16 kFilled = 0xAAAA;

class DSPHWInterfaceTest : public DSPLLEFixture
{
protected:
  // Sets up a transfer and starts it. The length goes last because writing it runs the DMA with
  // whatever the other registers then hold. Bit 0 of control chooses the direction, 0 from the
  // guest and 1 to it, and bit 1 chooses IRAM instead of DRAM. The DSP address counts words, but
  // the length counts bytes.
  void Dma(u16 control, u16 dsp_words, u32 guest, u16 length)
  {
    DSP::DSPState& s = State();
    s.WriteHWRegister(kDSCR, control);
    s.WriteHWRegister(kDSPA, dsp_words);
    s.WriteHWRegister(kDSMAH, static_cast<u16>(guest >> 16));
    s.WriteHWRegister(kDSMAL, static_cast<u16>(guest));
    s.WriteHWRegister(kDSBL, length);
  }

  // Both bytes change from word to word (0x1000, 0x1101, 0x1202), so swapped bytes or a shifted
  // copy would show. The sum wraps at 16 bits.
  void FillGuest(u32 physical, u32 words, u16 first)
  {
    for (u32 i = 0; i < words; ++i)
      m_system.GetMemory().Write_U16(static_cast<u16>(first + i * 0x0101), physical + 2 * i);
  }

  u16* Dram() { return State().dram->Words(); }
};

// Each row: a transfer from guest 0x80001000 (words 0x1000, 0x1101, ...) into DRAM filled with
// 0xAAAA, and the DRAM words it should change.
struct DramCase
{
  const char* what;
  u16 amdm;
  u16 dsp_words;
  // In bytes, unlike dsp_words and changed_count, so 0x20 moves 16 words.
  u16 length;
  u32 changed_from;
  u32 changed_count;
  // Text the log must contain, or nullptr when the row does not check the log.
  const char* log;
};

// At 0x0FF8 only 8 words are left before the end of DRAM at 0x1000, so a transfer of 0x20 bytes is
// cut to 0x10. Three bytes hold one whole word, and the third byte is not written.
const DramCase s_dram_cases[] = {
    {"the Part's example", 0, 0x0100, 0x20, 0x0100, 16, nullptr},
    {"masked", 1, 0x0100, 0x20, 0, 0, "Masked DMA skipped"},
    {"over 0x4000 bytes is refused and the program goes on", 0, 0x0000, 0x4002, 0, 0,
     "DMA ERROR: PC: 8000, Control: 0004, Address: 80001000, DSP Address: 0000, Size: 4002"},
    {"past the end of DRAM is cut there", 0, 0x0FF8, 0x20, 0x0FF8, 8, "is cut to 0x10"},
    {"an odd byte is no word", 0, 0x0200, 0x03, 0x0200, 1, nullptr},
};

TEST_F(DSPHWInterfaceTest, DmaFromGuestIntoDram)
{
  for (const DramCase& c : s_dram_cases)
  {
    SCOPED_TRACE(c.what);
    // DRAM is refilled for each row, so that words changed by the row before are not taken for
    // this one's.
    std::fill_n(Dram(), DSP::kDRAMWords, kFilled);
    FillGuest(0x00001000, 0x2000, 0x1000);
    State().WriteHWRegister(kAMDM, c.amdm);
    LogCapture log({"DSPLLE"});
    Dma(0, c.dsp_words, 0x80001000, c.length);
    for (u32 i = 0; i < DSP::kDRAMWords; ++i)
    {
      // With a count of 0 no word counts as changed, so the masked and refused rows check that all
      // of DRAM is untouched.
      const bool changed = i >= c.changed_from && i < c.changed_from + c.changed_count;
      const u16 expected =
          changed ? static_cast<u16>(0x1000 + (i - c.changed_from) * 0x0101) : kFilled;
      ASSERT_EQ(Dram()[i], expected) << "word " << i;
    }
    // These hold for masked and refused transfers too: the length reads 0 and the busy bit is
    // clear, so a DSP program polling them does not wait forever.
    EXPECT_EQ(State().ReadHWRegister(kDSBL), 0);
    EXPECT_EQ(State().ReadHWRegister(kDSCR) & 0x0004, 0);
    if (c.log != nullptr)
    {
      EXPECT_TRUE(log.Contains(c.log)) << log.Take();
    }
  }
  State().WriteHWRegister(kAMDM, 0);
}

TEST_F(DSPHWInterfaceTest, DmaFromDramToGuestAndNotFromIram)
{
  for (u16 i = 0; i < 16; ++i)
    Dram()[0x40 + i] = static_cast<u16>(0xB000 + i);
  Dma(1, 0x40, 0x80002000, 0x20);
  for (u32 i = 0; i < 16; ++i)
    EXPECT_EQ(m_system.GetMemory().Read_U16(0x2000 + 2 * i), 0xB000 + i);

  LogCapture log({"DSPLLE"});
  // IRAM as a source is only logged, and guest memory keeps its 0.
  Dma(3, 0x0000, 0x80003000, 0x20);
  EXPECT_EQ(m_system.GetMemory().Read_U16(0x3000), 0);
  EXPECT_TRUE(
      log.Contains("*** idma_out IRAM_DSP (0x0000) -> RAM (0x80003000) : size (0x00000020)"));
}

TEST_F(DSPHWInterfaceTest, DmaIntoIramReloadsTheCode)
{
  // Assembled for address 0x0010, so last is the absolute address 0x0013: bloopi takes 0x10 and
  // 0x11, nop 0x12, iar 0x13 and halt 0x14. That makes five words, or 10 bytes.
  const std::vector<u16> code = AssembleDSPOrFail(R"(
        bloopi #0x02, last
        nop
last:   iar $AR1
        halt)",
                                                  0x0010);
  for (std::size_t i = 0; i < code.size(); ++i)
    m_system.GetMemory().Write_U16(code[i], 0x4000 + 2 * static_cast<u32>(i));
  // The address is no loop end before the DMA, so the later check can only pass through a new
  // analysis.
  ASSERT_FALSE(LLE().GetCore().GetAnalyzer().IsLoopEnd(0x0013));

  const u32 crc = Common::HashRotateXor(m_system.GetMemory().GetPointerForRange(0x4000, 10), 10);
  LogCapture log({"DSPLLE"});
  Dma(2, 0x0010, 0x80004000, 10);
  EXPECT_EQ(State().iram_crc, crc);
  EXPECT_EQ(State().iram->Words()[0x10], code[0]);
  EXPECT_TRUE(LLE().GetCore().GetAnalyzer().IsLoopEnd(0x0013)) << "the analyzer ran again";
  const std::string text = log.Take();
  EXPECT_NE(text.find(fmt::format("g_dsp.iram_crc: {:08x}", crc)), std::string::npos) << text;
  // The message gives the DSP address in bytes, so word 0x0010 appears as 0x0020.
  EXPECT_NE(
      text.find(fmt::format("*** Copy new UCode from 0x80004000 to 0x0020 (crc: {:#08x})", crc)),
      std::string::npos)
      << text;
}

TEST_F(DSPHWInterfaceTest, DmaFromOutsideGuestMemoryMovesNothing)
{
  // Starts nonzero, so that the 0 checked below proves the DMA reset it.
  State().iram_crc = 0x12345678;
  LogCapture log({"DSPLLE"});
  Dma(2, 0x0000, 0x83000000, 0x20);
  EXPECT_EQ(State().iram->Words()[0], 0x0021) << "IRAM keeps its halts";
  EXPECT_EQ(State().iram_crc, 0u);
  EXPECT_TRUE(log.Contains("g_dsp.iram_crc: 00000000 (no guest code at 0x83000000"));
  EXPECT_FALSE(m_alerts.texts().empty()) << "the memory manager warns of the range";
  m_alerts.clear();
}

TEST_F(DSPHWInterfaceTest, InterruptRequestRaisesTheCPUSideInterrupt)
{
  // Lets the machine run one tick for the request to arrive, reads the bit, then clears it by
  // writing it as 1. Without that the second call would still see the first interrupt.
  const auto raised = [this]
  {
    AdvanceTicks(1);
    const bool set = (Control() & DSP::DSPManager::kDSPInt) != 0;
    SetControl(kControlInit | 0x0004 | DSP::DSPManager::kDSPInt);
    return set;
  };
  State().WriteHWRegister(kDIRQ, 1);
  EXPECT_TRUE(raised());
  LogCapture log({"DSPLLE"});
  // Only the value 1 raises the interrupt. 2 is logged as unknown, and 0 raises nothing.
  State().WriteHWRegister(kDIRQ, 2);
  State().WriteHWRegister(kDIRQ, 0);
  EXPECT_FALSE(raised());
  EXPECT_EQ(log.Count("Unknown Interrupt Request pc=0x8000 (0x0002)"), 1u);
}

TEST_F(DSPHWInterfaceTest, AcceleratorThroughItsRegisters)
{
  DSP::DSPState& s = State();
  // With 16-bit samples the addresses count words, so 0x0100 is byte 0x200 of ARAM. The range
  // 0x0100 to 0x0101 holds two samples.
  u8* aram = m_system.GetDSP().GetARAMPtr();
  aram[0x200] = 0x12;
  aram[0x201] = 0x34;
  aram[0x202] = 0x56;
  aram[0x203] = 0x78;
  // 16-bit PCM from memory, gain 0x0800 with shift 11: the sample as stored.
  s.WriteHWRegister(0xFFD1, 0x000A);
  s.WriteHWRegister(0xFFDE, 0x0800);
  s.WriteHWRegister(0xFFD4, 0x0000);
  s.WriteHWRegister(0xFFD5, 0x0100);
  s.WriteHWRegister(0xFFD6, 0x0000);
  s.WriteHWRegister(0xFFD7, 0x0101);
  s.WriteHWRegister(0xFFD8, 0x0000);
  s.WriteHWRegister(0xFFD9, 0x0100);
  s.WriteHWRegister(0xFFDB, 0);
  s.WriteHWRegister(0xFFDC, 0);
  EXPECT_EQ(s.ReadHWRegister(0xFFDD), 0x1234);
  EXPECT_EQ(s.ReadHWRegister(0xFFD9), 0x0101);
  EXPECT_EQ(s.ReadHWRegister(0xFFDB), 0x1234) << "yn1";
  // This read takes the sample at the end address, so it raises the exception and sets the current
  // address back to the start.
  EXPECT_EQ(s.ReadHWRegister(0xFFDD), 0x5678);
  EXPECT_NE(s.exceptions & (1 << DSP::kSampleReadEndException), 0) << "the buffer's end";
  EXPECT_EQ(s.ReadHWRegister(0xFFD9), 0x0100) << "back at the start";

  // Raw reads go on past the end; the end raises exception 3.
  s.exceptions = 0;
  // The sample reads left the current address at 0x0100, so the raw reads see the same two words.
  EXPECT_EQ(s.ReadHWRegister(0xFFD3), 0x1234);
  EXPECT_EQ(s.ReadHWRegister(0xFFD3), 0x5678);
  EXPECT_NE(s.exceptions & (1 << DSP::kRawReadEndException), 0);

  // Raw writes need bit 31 of the current address.
  s.WriteHWRegister(0xFFD8, 0x8000);
  s.WriteHWRegister(0xFFD9, 0x0180);
  s.WriteHWRegister(0xFFD3, 0xBEEF);
  // Address 0x0180 without bit 31 is byte 0x300, and the word is stored high byte first.
  EXPECT_EQ(aram[0x300], 0xBE);
  EXPECT_EQ(aram[0x301], 0xEF);
  EXPECT_NE(s.exceptions & (1 << DSP::kRawWriteEndException), 0);
}
} // namespace
