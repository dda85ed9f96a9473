/*
 * Drives the DSP interface through its memory-mapped registers, as a guest program would, and
 * checks register masks, interrupts, ARAM and audio DMA, and savestates. The fixture starts a
 * machine with a silent sound stream, whose mixer takes the blocks the audio DMA plays. Register
 * writes start the transfers; the tests then advance emulated time or call UpdateAudioDMA
 * themselves, and read the outcome from registers, guest memory, the ARAM pointer or a sound dump.
 * The steps of a test share one machine, so later checks build on the state earlier writes left.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/SoundStream.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/DSP/DSPEmulator.h"
#include "Core/HW/DSP.h"
#include "Core/HW/HSP/HSP.h"
#include "Core/HW/HSP/HSP_Device.h"
#include "Core/HW/ProcessorInterface.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaveFile.h"

namespace
{
constexpr u32 kBase = 0x0C005000;
constexpr u32 kControl = kBase + 0x0A;

using DSP::DSPManager;

class DSPTest : public BlockFixture
{
protected:
  void SetUp() override
  {
    BlockFixture::SetUp();
    // Chosen before InitSoundStream so that the stream is created with the silent backend.
    Config::SetCurrent(Config::MAIN_AUDIO_BACKEND, std::string("No Audio Output"));
    AudioCommon::InitSoundStream(m_system);
  }
  void TearDown() override
  {
    // The stream goes first, while the machine it was created for still stands.
    AudioCommon::ShutdownSoundStream(m_system);
    BlockFixture::TearDown();
  }

  u16 Read16(u32 offset) { return Read<u16>(kBase + offset); }
  void Write16(u32 offset, u16 value) { Write<u16>(kBase + offset, value); }
  // A word write covers two neighbouring 16-bit registers, high half at the lower offset:
  // 0x00300000 written at 0x30 puts 0x0030 there and 0x0000 at 0x32.
  void Write32(u32 offset, u32 value) { Write<u32>(kBase + offset, value); }

  // The count is written last because that write starts the transfer, so both addresses must be in
  // place. Its top bit is the direction: clear copies main memory to ARAM, set copies ARAM to main
  // memory.
  void ARAMDMA(u32 main_memory, u32 aram, u32 count)
  {
    Write32(0x20, main_memory);
    Write32(0x24, aram);
    Write32(0x28, count);
  }

  DSPManager& m_dsp = m_system.GetDSP();
};
} // namespace

TEST_F(DSPTest, RegistersFollowTheirWriteRules)
{
  LogCapture log({"MI"});
  // The order of the rows matters: the one reading the audio DMA source as a word writes nothing
  // and expects what the two rows before it left, 0x03FF and 0xFFE0, joined to 0x03FFFFE0.
  const RegisterCase cases[] = {
      {"control after reset: the DSP is halted, its init bit set", kControl, 16, false, 0, 0x0804},
      {"ARAM mode after reset", kBase + 0x16, 16, false, 0, 0x0001},
      {"ARAM refresh after reset", kBase + 0x1A, 16, false, 0, 0x009C},
      {"ARAM info keeps 7 bits", kBase + 0x12, 16, true, 0xFFFF, 0x007F},
      {"ARAM refresh keeps 11 bits", kBase + 0x1A, 16, true, 0xFFFF, 0x07FF},
      {"ARAM mode is read-only", kBase + 0x16, 16, true, 0x0000, 0x0001},
      {"main-memory address high", kBase + 0x20, 16, true, 0xFFFF, 0x03FF},
      {"main-memory address low, 32-byte aligned", kBase + 0x22, 16, true, 0xFFFF, 0xFFE0},
      {"ARAM address high", kBase + 0x24, 16, true, 0xFFFF, 0x03FF},
      {"ARAM address low", kBase + 0x26, 16, true, 0xFFFF, 0xFFE0},
      {"count high keeps the direction bit", kBase + 0x28, 16, true, 0xFFFF, 0x83FF},
      {"audio DMA source high (GameCube)", kBase + 0x30, 16, true, 0xFFFF, 0x03FF},
      {"audio DMA source low", kBase + 0x32, 16, true, 0xFFFF, 0xFFE0},
      {"audio DMA source as a word", kBase + 0x30, 32, false, 0, 0x03FFFFE0},
      {"blocks left is read-only", kBase + 0x3A, 16, true, 0x1234, 0},
      {"mailbox from the DSP is read-only", kBase + 0x04, 16, true, 0x8000, 0},
      {"mail to the DSP: the high half as written", kBase + 0x00, 16, true, 0x1234, 0x1234},
      {"its low half", kBase + 0x02, 16, true, 0xABCD, 0xABCD},
  };
  CheckRegisters(cases);
  EXPECT_TRUE(log.Contains("Trying to write 16 bits to an invalid MMIO (addr=0c005016"));
}

TEST_F(DSPTest, ControlRegisterInterruptBits)
{
  // AIDINT raised by the audio DMA's start, then cleared by writing 1 to it.
  Write16(0x36, 0x8001);
  AdvanceTicks(300);
  EXPECT_EQ(Read16(0x0A) & DSPManager::kAIDInt, DSPManager::kAIDInt);
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_DSP)) << "masked";
  // Writing 0 to a status bit leaves it alone, so this only opens the mask, and the interrupt that
  // was already pending reaches the processor interface.
  Write16(0x0A, DSPManager::kAIDIntMask);
  EXPECT_TRUE(InterruptRaised(ProcessorInterface::INT_CAUSE_DSP));
  EXPECT_EQ(Read16(0x0A) & DSPManager::kAIDInt, DSPManager::kAIDInt) << "the mask write kept it";
  // The mask stays open here, so the line drops because the status bit was cleared, not because it
  // was masked.
  Write16(0x0A, DSPManager::kAIDInt | DSPManager::kAIDIntMask);
  EXPECT_EQ(Read16(0x0A) & DSPManager::kAIDInt, 0);
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_DSP));

  Write16(0x0A, 0x1000);
  EXPECT_TRUE(m_alerts.Saw("DSPInterface (w) DSP state (CC00500A) gets a value with junk in the "
                           "padding 00001000"));
  EXPECT_EQ(Read16(0x0A) & 0x1000, 0x1000) << "the junk stays stored";

  // The mask is opened before the event falls due at 10 ticks. The AID status was cleared above,
  // so the DSP interrupt alone can raise the line.
  m_dsp.ScheduleDSPInterrupt(DSP::INT_DSP, 10);
  Write16(0x0A, DSPManager::kDSPIntMask);
  AdvanceTicks(20);
  EXPECT_TRUE(InterruptRaised(ProcessorInterface::INT_CAUSE_DSP));
}

TEST_F(DSPTest, ARAMDMARoundTripAndItsInterruptTime)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  std::vector<u8> pattern(0x8000);
  // 13 is odd, so the bytes run through all 256 values before repeating, and a copy shifted by
  // fewer than 256 bytes would not match.
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<u8>(i * 13 + 1);
  memory.CopyToEmu(0x00100000, pattern.data(), pattern.size());

  const s64 start = m_system.GetCoreTiming().GetTicks();
  ARAMDMA(0x00100000, 0x00040000, 0x8000);
  EXPECT_EQ(Read16(0x0A) & DSPManager::kDMAState, DSPManager::kDMAState);
  // No time has been advanced, yet the data has arrived: the copy happens at the register write,
  // and only the busy bit and ARINT follow the transfer's emulated length.
  EXPECT_EQ(std::memcmp(m_dsp.GetARAMPtr() + 0x40000, pattern.data(), pattern.size()), 0);
  // Steps by single ticks so that the loop ends on the tick ARINT appears, which the exact
  // comparison below needs.
  while ((Read16(0x0A) & DSPManager::kARInt) == 0)
    AdvanceTicks(1);
  EXPECT_EQ(m_system.GetCoreTiming().GetTicks() - start, 251904) << "0x8000 / 32 * 246";
  EXPECT_EQ(Read16(0x0A) & DSPManager::kDMAState, 0);

  ARAMDMA(0x00200000, 0x00040000, 0x80000000 | 0x8000);
  std::vector<u8> back(pattern.size());
  memory.CopyFromEmu(back.data(), 0x00200000, back.size());
  EXPECT_EQ(back, pattern);
  EXPECT_EQ(Read<u32>(kBase + 0x28), 0x80000000u) << "count consumed, direction kept";

  // With the ARAM configured as mirrored, low writes also land 4 MiB higher.
  Write16(0x12, 0x0004);
  ARAMDMA(0x00100000, 0x1000, 32);
  // 0x1000 + 0x400000 (4 MiB) = 0x401000.
  EXPECT_EQ(std::memcmp(m_dsp.GetARAMPtr() + 0x401000, pattern.data(), 32), 0);
}

TEST_F(DSPTest, ARAMDMANeverWritesOutsideMainMemory)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  const u32 ram_size = memory.GetRamSizeReal();
  std::memset(m_dsp.GetARAMPtr(), 0x5A, 0x10000);
  // The last 32 bytes of RAM, and 0x8000 bytes more that would run past it.
  memory.Write_U32(0x01020304, ram_size - 4);
  // 0x8020 is the 32 bytes that fit plus 0x8000 that do not. The word written above differs from
  // the 0x5A fill, so it shows whether the fitting part was copied.
  ARAMDMA(ram_size - 32, 0, 0x80000000 | 0x8020);
  EXPECT_EQ(memory.Read_U32(ram_size - 4), 0x5A5A5A5Au) << "the part inside RAM moved";
  // An address beyond RAM (the register allows 64 MiB): nothing moves, ARINT still comes.
  ARAMDMA(0x03FFFF00, 0, 0x80000000 | 0x100);
  // The opposite direction: had anything been copied in, the 0x5A at ARAM 0x100 would be gone.
  ARAMDMA(0x03FFFF00, 0x100, 0x100);
  EXPECT_EQ(m_dsp.GetARAMPtr()[0x100], 0x5A);
  // At 246 ticks per 32 bytes, the first transfer needs 1025 * 246 = 252150 ticks, but the
  // 0x100-byte ones only 8 * 246 = 1968. An ARINT within 100000 ticks therefore belongs to the
  // transfers beyond RAM.
  AdvanceTicks(100000);
  EXPECT_EQ(Read16(0x0A) & DSPManager::kARInt, DSPManager::kARInt);
}

TEST_F(DSPTest, ARAMDMABeyondTheInternalARAMReachesTheExpansion)
{
  Config::SetCurrent(Config::MAIN_HSP_DEVICE, static_cast<int>(HSP::HSPDeviceType::ARAMExpansion));
  // The fixture has already built the hardware without this setting, so it is built again to get
  // the expansion.
  HW::Shutdown(m_system);
  HW::Init(m_system);
  Memory::MemoryManager& memory = m_system.GetMemory();
  for (u32 i = 0; i < 64; i += 4)
    memory.Write_U32(0xA0B0C000 | i, 0x1000 + i);
  // The 4 MiB expansion mirrors: 0x01400020 and 0x01000020 are the same block.
  ARAMDMA(0x1000, 0x01400020, 64);
  ARAMDMA(0x2000, 0x01000020, 0x80000000 | 64);
  std::vector<u8> a(64), b(64);
  memory.CopyFromEmu(a.data(), 0x1000, 64);
  memory.CopyFromEmu(b.data(), 0x2000, 64);
  EXPECT_EQ(a, b);
}

TEST_F(DSPTest, AudioDMAPlaysItsBlocksAndRepeats)
{
  // The DMA dump receives every block the DMA hands to the mixer.
  const TempFolder folder;
  Mixer* mixer = m_system.GetSoundStream()->GetMixer();
  mixer->StartDspDump(folder / "dma.wav");
  ASSERT_TRUE(mixer->IsDspDumpActive());
  Memory::MemoryManager& memory = m_system.GetMemory();
  // Sixteen words of 4 bytes make two 32-byte blocks of 8 frames. The high half counts 1, 5, 9 up
  // to 61 and the low half stays 2, so the order of frames and channels can be told from the dump.
  for (u32 i = 0; i < 64; i += 4)
    memory.Write_U32(0x00010002 + (i << 16), 0x00300000 + i);
  Write32(0x30, 0x00300000);
  // Bit 15 enables the DMA and the low bits give the block count, here 2. Blocks left then reads
  // 1, 0, and 1 again once the second block is done and the count reloads.
  Write16(0x36, 0x8002);
  EXPECT_EQ(Read16(0x3A), 1);
  m_dsp.UpdateAudioDMA();
  EXPECT_EQ(Read16(0x3A), 0);
  m_dsp.UpdateAudioDMA();
  EXPECT_EQ(Read16(0x3A), 1) << "restarted from the source address";
  EXPECT_EQ(Read16(0x0A) & DSPManager::kAIDInt, DSPManager::kAIDInt);
  Write16(0x36, 0x8002);
  EXPECT_EQ(Read16(0x3A), 1) << "re-enabling a running DMA does not restart it";

  Write16(0x36, 0);
  m_dsp.UpdateAudioDMA();
  // Stopped before the file is read back, so that the dump is complete.
  mixer->StopDspDump();

  const WaveFile wave = WaveFile::Read(folder / "dma.wav");
  ASSERT_TRUE(wave.valid);
  // Three UpdateAudioDMA calls, each giving 8 frames of 2 samples: 48 in all, of which the first
  // 32 carry data.
  ASSERT_EQ(wave.samples.size(), 3 * 8 * 2u) << "two blocks, then a block of silence";
  // Each frame arrives as (right, left) big-endian words; the dump stores left first.
  EXPECT_EQ(wave.samples[0], 0x0002);
  EXPECT_EQ(wave.samples[1], 0x0001);
  for (std::size_t k = 0; k < 16; ++k)
  {
    // Word pairs 0x0002, 0x0001 + 4k: the first block, then the next 32 bytes.
    EXPECT_EQ(wave.samples[2 * k], 2) << k;
    EXPECT_EQ(wave.samples[2 * k + 1], static_cast<s16>(1 + 4 * k)) << k;
  }
  EXPECT_TRUE(
      std::all_of(wave.samples.begin() + 32, wave.samples.end(), [](s16 v) { return v == 0; }))
      << "a stopped DMA plays silence";
}

TEST_F(DSPTest, SavestateRoundTrips)
{
  // Gives the ARAM, mailbox and ARAM info registers values other than their reset state before
  // saving.
  ARAMDMA(0x00100000, 0x00040000, 0x100);
  Write16(0x00, 0x4321);
  Write16(0x12, 0x0043);
  const std::vector<u8> saved = ExpectRoundTrip(m_dsp);
  // The HLE DSP: its flag, control, clear time, mailboxes, two CRCs; the boot ROM microcode (its
  // record and the base's 34 bytes); the mail queue holding the ROM's first mail.
  EXPECT_EQ(saved.size(), DSPManager::kGameCubeARAMSize + 2 + 16 + 12 + 6 + 4 +
                              (1 + 2 + 8 + 8 + 8) + (28 + 34) + (4 + 5 + 4 + 1));
}
