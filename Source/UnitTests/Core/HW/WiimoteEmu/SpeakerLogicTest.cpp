/*
 * Checks the emulated speaker from its nibble decoder up to the mixer channel it feeds. Format,
 * rate divisor and volume are written to registers first, and sample data that follows is decoded
 * and pushed to the mixer under those settings. The decoder is compared with a Python reference,
 * and the rest is observed through the mixer's queue size, volumes and rate, the log and the
 * savestate bytes.
 */
#include <array>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AudioCommon/Mixer.h"
#include "Common/ChunkFile.h"
#include "Core/HW/WiimoteEmu/SpeakerLogic.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using WiimoteEmu::SpeakerLogic;

constexpr u8 kSlave = 0x51;

// A speaker of channel 2 feeding a mixer that runs at 48 kHz.
class SpeakerLogicTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_speaker.Reset();
    m_speaker.SetEnabled(true);
  }
  // One write fills registers 0x02 to 0x05: format, divisor low byte, divisor high byte, volume. A
  // divisor of 2000 (0x07D0) goes out as 0xD0, 0x07.
  void SetRegisters(u8 format, u16 divisor, u8 volume)
  {
    const std::array<u8, 4> registers{format, static_cast<u8>(divisor),
                                      static_cast<u8>(divisor >> 8), volume};
    ASSERT_EQ(m_speaker.BusWrite(kSlave, 0x02, 4, registers.data()), 4);
  }
  Mixer::SourceFifo& Fifo() { return m_mixer.GetSpeakerFifo(2); }

  Mixer m_mixer{48000};
  // The callback hands out a pointer to m_mixer, which is declared first and so outlives the
  // speaker.
  SpeakerLogic m_speaker{2, [this] { return &m_mixer; }};
};

TEST(AdpcmStateTest, DecodesAsTheReferenceDecoder)
{
  WiimoteEmu::AdpcmState reset;
  // Nibble 0 adds an eighth of the step: 127 / 8 = 15. The step stays at 127, so the second call
  // adds 15 again.
  EXPECT_EQ(reset.Decode(0), 15);
  EXPECT_EQ(reset.step, 127) << "127 * 230 >> 8 = 114, raised back to 127";
  EXPECT_EQ(reset.Decode(0), 30);

  // Long runs of large nibbles reach both the step's and the sample's limits.
  std::mt19937 random(165);
  // 200 bytes of 0x77 push the sample up, 200 of 0xFF push it down, and 200 from a fixed seed mix
  // the nibbles the same way on every run.
  std::vector<u8> data(600);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = i < 200 ? 0x77 : (i < 400 ? 0xFF : static_cast<u8>(random()));
  std::string hex;
  for (const u8 byte : data)
    hex += fmt::format("{:02x}", byte);
  const std::vector<std::string> lines = TestPeer::RunLines(
      "python3 " VELMORA_TEST_SOURCE_DIR "/Core/HW/WiimoteEmu/adpcm_reference.py " + hex);
  // The reference prints one line per nibble, two per byte; the loop below indexes by that count.
  ASSERT_EQ(lines.size(), 2 * data.size());
  WiimoteEmu::AdpcmState state;
  bool reached_top = false;
  for (std::size_t i = 0; i < data.size(); ++i)
  {
    for (int half = 0; half < 2; ++half)
    {
      // The high nibble comes first, which must match the reference's order.
      const s16 sample = state.Decode(half == 0 ? data[i] >> 4 : data[i] & 0xF);
      ASSERT_EQ(std::to_string(sample), lines[2 * i + half]) << "sample " << 2 * i + half;
      reached_top |= sample == 32767;
      ASSERT_GE(state.step, 127);
      ASSERT_LE(state.step, 0x6000);
    }
  }
  // Without this, the comparison could pass without the upper clamp ever being exercised.
  EXPECT_TRUE(reached_top);
}

TEST_F(SpeakerLogicTest, SamplesReachTheRemotesMixerChannelWithVolumeAndRate)
{
  // (format, divisor, volume, pan, left, right, rate value): rate = 108e6 / (2 * (base / divisor)).
  struct Case
  {
    u8 format;
    u16 divisor;
    u8 volume;
    double pan;
    // The limit is 127 for format 0x00 and 255 for 0x40. Volume 64 of 127 gives 256 * 64 / 127 =
    // 129; 0x80 of 255 gives 128, and pan 50 halves the left side to 64.
    s32 left, right;
    // The rows fit a base of 6000000 for format 0x00 and 12000000 for 0x40. Divisor 2000 gives
    // 3000 samples a second and 108e6 / 6000 = 18000; divisor 7 gives 31 after rounding down.
    u32 rate;
  };
  // Volumes as the speaker hands them on: scale = 256 * volume / limit, at most 255.
  const std::array<Case, 5> cases{{
      {0x00, 2000, 127, 0, 255, 255, 18000},
      {0x00, 2000, 64, -100, 129, 0, 18000},
      {0x40, 3000, 255, 100, 0, 255, 13500},
      {0x40, 7, 0, 0, 0, 0, 31},
      {0x40, 1500, 0x80, 50, 64, 128, 6750},
  }};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " divisor " << c.divisor);
    SetRegisters(c.format, c.divisor, c.volume);
    m_speaker.GetSpeakerPanValue().SetValue(c.pan);
    const std::array<u8, 20> data{};
    // Every 128 input frames hand a granule on; 7 writes of 20 samples cross one such mark.
    const std::size_t queued = Fifo().GetQueueSize();
    // Format 0x40 takes a byte per sample and 0x00 packs two into one, so either size is 20
    // samples. Seven writes make 140, more than 128, whatever the previous case left over.
    const int bytes = c.format == 0x40 ? 20 : 10;
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(m_speaker.BusWrite(kSlave, 0x00, bytes, data.data()), bytes);
    EXPECT_GT(Fifo().GetQueueSize(), queued);
    // The mixer stores volume v as v + v / 128.
    EXPECT_EQ(Fifo().GetVolumeLeft(), c.left + c.left / 128);
    EXPECT_EQ(Fifo().GetVolumeRight(), c.right + c.right / 128);
    EXPECT_EQ(Fifo().GetRateDivisor(), c.rate);
  }
}

TEST_F(SpeakerLogicTest, NothingReachesTheMixerWhenOffWithoutRateOrData)
{
  LogCapture log{"IOS_WIIMOTE"};
  const std::array<u8, 20> data{1, 2, 3};
  // A marker value: pushing samples sets the rate, so a 1 that survives means nothing was pushed.
  // Divisor 1000 would have given 4500.
  Fifo().SetRateDivisor(1);
  SetRegisters(0x40, 0, 100);
  m_speaker.SpeakerData(data.data(), 20, 0);
  SetRegisters(0x40, 1000, 100);
  m_speaker.SpeakerData(data.data(), 0, 0);
  m_speaker.SetEnabled(false);
  m_speaker.SpeakerData(data.data(), 20, 0);
  EXPECT_EQ(Fifo().GetRateDivisor(), 1u) << "no samples pushed";

  m_speaker.SetEnabled(true);
  SetRegisters(0x20, 1000, 100);
  m_speaker.SpeakerData(data.data(), 20, 0);
  EXPECT_EQ(Fifo().GetRateDivisor(), 1u);
  EXPECT_TRUE(log.Contains("Unknown speaker format 20"));
}

TEST_F(SpeakerLogicTest, SavestateHoldsTheDecoderAndTheRegisters)
{
  // Format 0x00 runs the data through the nibble decoder, so its state has left the reset values
  // by the time it is saved.
  SetRegisters(0x00, 2000, 90);
  const std::array<u8, 4> data{0x7F, 0x3C, 0xA1, 0x08};
  m_speaker.SpeakerData(data.data(), 4, 0);
  std::vector<u8> saved = SaveToBuffer([&](PointerWrap& p) { m_speaker.DoState(p); });
  // Pins the layout: eight bytes of decoder state and the 256 registers.
  ASSERT_EQ(saved.size(), 8u + 256u);

  SpeakerLogic other{2, [this] { return &m_mixer; }};
  other.Reset();
  ASSERT_TRUE(LoadFromBuffer(saved, [&](PointerWrap& p) { other.DoState(p); }));
  const std::vector<u8> copy = saved;
  // The second speaker was never given data or registers, so equal bytes can only come from the
  // load.
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { other.DoState(p); }), copy);
}
} // namespace
