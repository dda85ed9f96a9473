/*
 * Drives the audio interface through its MMIO registers and checks the sample rates, the register
 * write rules, the sample counter's interrupt and the savestate. The fixture creates a sound
 * stream and then restarts the hardware, so that the interface finds a mixer to configure. Tests
 * write the control register, move emulated time with AdvanceTicks, and read the outcome from the
 * registers, the interrupt cause or the mixer's FIFOs.
 */
#include <vector>

#include <gtest/gtest.h>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/SoundStream.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/AudioInterface.h"
#include "Core/HW/ProcessorInterface.h"
#include "TestSupport/HW/BlockFixture.h"

namespace
{
// Physical addresses: Read and Write go straight to the MMIO table, with no address translation.
constexpr u32 kBase = 0x0C006C00;
constexpr u32 kControl = kBase + 0x00;
constexpr u32 kVolume = kBase + 0x04;
constexpr u32 kCounter = kBase + 0x08;
constexpr u32 kTiming = kBase + 0x0C;

using AudioInterface::AudioInterfaceManager;

class AudioInterfaceTest : public BlockFixture
{
protected:
  void SetUp() override
  {
    BlockFixture::SetUp();
    // The interface tells the mixer its rates at start: the stream must exist first.
    Config::SetCurrent(Config::MAIN_AUDIO_BACKEND, std::string("No Audio Output"));
    AudioCommon::InitSoundStream(m_system);
    // The base fixture has already brought the hardware up without a stream, so it is taken down
    // and started again.
    HW::Shutdown(m_system);
    HW::Init(m_system);
  }
  void TearDown() override
  {
    AudioCommon::ShutdownSoundStream(m_system);
    BlockFixture::TearDown();
  }

  // Dereferences the stream unchecked, so it is valid only between SetUp and TearDown.
  Mixer& GetMixer() { return *m_system.GetSoundStream()->GetMixer(); }

  AudioInterfaceManager& m_ai = m_system.GetAudioInterface();
};
} // namespace

TEST_F(AudioInterfaceTest, InitPicksTheRatesAndTellsTheMixer)
{
  EXPECT_EQ(m_ai.GetCPUCyclesPerSample(), 10116u) << "486000000 * 2248 / 108000000";
  EXPECT_EQ(Read<u32>(kControl), AudioInterfaceManager::kAISFR | AudioInterfaceManager::kAIDFR);
  // The two rate bits work in opposite senses. With both set, streaming gets the divisor 2248
  // (108000000 / 2248, about 48 kHz) and the DMA gets 3372 (about 32 kHz).
  EXPECT_EQ(GetMixer().GetStreamFifo().GetRateDivisor(), 2248u);
  EXPECT_EQ(GetMixer().GetDmaFifo().GetRateDivisor(), 3372u);
  EXPECT_EQ(m_ai.GetAIDSampleRateDivisor(), 3372u);
}

TEST_F(AudioInterfaceTest, RegistersFollowTheirWriteRules)
{
  const RegisterCase cases[] = {
      {"masks copy; SCRESET is write-only; the DMA drops to 48 kHz", kControl, 32, true, 0x36,
       0x16},
      {"AIINT is write-one-to-clear", kControl, 32, true, 0x08, 0x00},
      {"volume is stored whole", kVolume, 32, true, 0x1234FF80, 0x1234FF80},
      {"counter is stored while stopped", kCounter, 32, true, 777, 777},
      {"interrupt timing", kTiming, 32, true, 0xFFFFFFFF, 0xFFFFFFFF},
      {"only 32-bit handlers", kControl, 16, false, 0, 0},
  };
  // The rows run in order on the same registers. Neither control write sets PSTAT, so the counter
  // is stopped when its row stores 777.
  CheckRegisters(cases);
  // The second row's 0x08 left the control register at 0, so both rate bits are clear and the
  // divisors are swapped compared with those at start.
  EXPECT_EQ(m_ai.GetAIDSampleRateDivisor(), 2248u);
  EXPECT_EQ(m_ai.GetAISSampleRateDivisor(), 3372u);
  // The low byte is left and the next one right, each raised by one: 0x80 becomes 129 and 0xFF
  // becomes 256.
  EXPECT_EQ(GetMixer().GetStreamFifo().GetVolumeLeft(), 0x80 + 1);
  EXPECT_EQ(GetMixer().GetStreamFifo().GetVolumeRight(), 0xFF + 1);
}

TEST_F(AudioInterfaceTest, SampleCounterRaisesItsInterruptAtTheProgrammedCount)
{
  Write<u32>(kTiming, 100);
  Write<u32>(kControl, AudioInterfaceManager::kSCRESET | AudioInterfaceManager::kAIINTMSK |
                           AudioInterfaceManager::kAISFR | AudioInterfaceManager::kPSTAT);
  // Read after the control write, because the cycles per sample depend on the rate chosen there.
  const u64 per_sample = m_ai.GetCPUCyclesPerSample();
  AdvanceTicks(static_cast<s64>(per_sample * 50));
  EXPECT_EQ(Read<u32>(kCounter), 50u) << "counts while streaming";
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_AI));
  // 50 + 51 = 101 samples, one past the programmed 100.
  AdvanceTicks(static_cast<s64>(per_sample * 51));
  EXPECT_TRUE(InterruptRaised(ProcessorInterface::INT_CAUSE_AI));
  EXPECT_EQ(Read<u32>(kControl) & AudioInterfaceManager::kAIINT, AudioInterfaceManager::kAIINT);

  // Stopping freezes the counter; acknowledging lowers the line.
  Write<u32>(kControl, AudioInterfaceManager::kAIINT | AudioInterfaceManager::kAIINTMSK |
                           AudioInterfaceManager::kAISFR);
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_AI));
  // The acknowledging write left PSTAT out, which is what stopped the counter.
  const u32 stopped = Read<u32>(kCounter);
  AdvanceTicks(static_cast<s64>(per_sample * 500));
  EXPECT_EQ(Read<u32>(kCounter), stopped);

  // A step that jumps over the timing across the 32-bit wrap still raises it once.
  Write<u32>(kCounter, 0xFFFFFFF0);
  Write<u32>(kTiming, 5);
  Write<u32>(kControl, AudioInterfaceManager::kAIINTMSK | AudioInterfaceManager::kAISFR |
                           AudioInterfaceManager::kPSTAT);
  // From 0xFFFFFFF0 the counter needs 16 samples to wrap to 0 and 5 more to reach the timing, so
  // 40 samples end at 24. A plain "old < timing" test would miss this, since the old value is the
  // larger one.
  AdvanceTicks(static_cast<s64>(per_sample * 40));
  EXPECT_TRUE(InterruptRaised(ProcessorInterface::INT_CAUSE_AI));
}

TEST_F(AudioInterfaceTest, SavestateRoundTrips)
{
  Write<u32>(kVolume, 0x4040);
  Write<u32>(kControl, AudioInterfaceManager::kPSTAT);
  // With AISFR clear a sample takes 486000000 * 3372 / 108000000 = 15174 cycles, so the state is
  // saved between two samples, with the counter running.
  AdvanceTicks(100000);
  const std::vector<u8> saved = ExpectRoundTrip(m_ai);
  // 40 bytes of the interface's own and 132 of the mixer's, 172 in all. A field added to or
  // removed from the state changes this sum.
  EXPECT_EQ(saved.size(), 4 * 4 + 8 + 4 + 4 + 8 + 11 * 12u)
      << "with the mixer's 11 rates and volumes";
}
