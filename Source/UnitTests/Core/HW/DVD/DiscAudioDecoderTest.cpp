// The streamed-audio decoder against a stream made by a reference encoder written for the test,
// and the streaming loop that feeds the decoded track into the mixer.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/Mixer.h"
#include "AudioCommon/SoundStream.h"
#include "Common/Config/Config.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/DVD/DiscAudioDecoder.h"
#include "Core/HW/SystemTimers.h"
#include "TestSupport/HW/DVDFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaveFile.h"

namespace
{
constexpr u32 kBlocks = 40;
constexpr u32 kFrames = kBlocks * 28;

// stream.bin and expected.bin from the reference encoder.
struct ReferenceStream
{
  TempFolder temp;
  std::vector<u8> stream;
  std::vector<u8> expected;

  ReferenceStream()
  {
    bool ok = false;
    const std::string out = TestPeer::Run(
        "/usr/bin/python3 " VELMORA_TEST_SOURCE_DIR "/Core/HW/DVD/adpcm_stream_encoder.py " +
            temp.Path().string() + " " + std::to_string(kBlocks) + " 2>&1",
        &ok);
    EXPECT_TRUE(ok) << out;
    stream = DiscTest::ReadFile(temp.Path() / "stream.bin");
    expected = DiscTest::ReadFile(temp.Path() / "expected.bin");
  }
};

std::vector<s16> DecodeAll(std::span<const u8> data, u64 blocks)
{
  DVD::DiscAudioDecoder decoder;
  std::vector<s16> out(blocks * 28 * 2);
  EXPECT_EQ(DVD::DecodeStreamBlocks(decoder, out, blocks, data), blocks);
  return out;
}

class DiscStreamingTest : public DVDFixture
{
protected:
  void SetUp() override
  {
    DVDFixture::SetUp();
    Config::SetCurrent(Config::MAIN_AUDIO_BACKEND, std::string("No Audio Output"));
    AudioCommon::InitSoundStream(m_system);
    // Starts the dump that PopAll reads.
    PopAll();
  }
  void TearDown() override
  {
    AudioCommon::ShutdownSoundStream(m_system);
    DVDFixture::TearDown();
  }

  // The disc stream's frames as the DTK dump received them since the last call, in host order
  // and in the order the drive delivers each pair.
  std::vector<s16> PopAll()
  {
    Mixer* mixer = m_system.GetSoundStream()->GetMixer();
    std::vector<s16> frames;
    if (mixer->IsDtkDumpActive())
    {
      mixer->StopDtkDump();
      const WaveFile wave = WaveFile::Read(m_dump_folder / "dtk.wav");
      for (std::size_t i = 0; i + 1 < wave.samples.size(); i += 2)
      {
        frames.push_back(wave.samples[i + 1]);
        frames.push_back(wave.samples[i]);
      }
    }
    Config::SetCurrent(Config::MAIN_DUMP_AUDIO_SILENT, true);
    mixer->StartDtkDump(m_dump_folder / "dtk.wav");
    return frames;
  }

  TempFolder m_dump_folder;
};
} // namespace

TEST(DiscAudioDecoderTest, DecodesTheReferenceEncodersStream)
{
  const ReferenceStream reference;
  ASSERT_EQ(reference.stream.size(), kBlocks * 32u);
  ASSERT_EQ(reference.expected.size(), kFrames * 4u);

  const std::vector<s16> decoded = DecodeAll(reference.stream, kBlocks);
  std::vector<u8> bytes(decoded.size() * 2);
  std::memcpy(bytes.data(), decoded.data(), bytes.size());
  EXPECT_EQ(bytes, reference.expected) << "the output is big-endian frames, left then right";

  // Every filter was used, and what came out is the tone that went in.
  std::vector<bool> filters(4);
  for (u32 block = 0; block < kBlocks; ++block)
    filters[reference.stream[32 * block] >> 4] = true;
  EXPECT_EQ(std::count(filters.begin(), filters.end(), true), 4);
  double error = 0;
  for (u32 i = 0; i < kFrames; ++i)
  {
    const double tone = 12000 * std::sin(2 * M_PI * 440.0 * i / 48000);
    error = std::max(error, std::abs(s16(Common::swap16(u16(decoded[2 * i]))) - tone));
  }
  // Filter 0 predicts nothing, so its blocks are coarse.
  EXPECT_LT(error, 1100.0);

  // Fewer whole blocks in the data than asked for: only those are decoded.
  DVD::DiscAudioDecoder decoder;
  std::vector<s16> out(6 * 28 * 2);
  EXPECT_EQ(DVD::DecodeStreamBlocks(decoder, out, 6, std::span(reference.stream).first(70)), 2u);
}

TEST(DiscAudioDecoderTest, FirstFrameFromAZeroState)
{
  struct Case
  {
    u8 data;
    s16 left;
    s16 right;
  };
  for (const Case c : {Case{0x07, 28672, 0}, Case{0x7F, -4096, 28672}})
  {
    std::vector<u8> block(32, 0);
    block[4] = c.data;
    const std::vector<s16> out = DecodeAll(block, 1);
    EXPECT_EQ(s16(Common::swap16(u16(out[0]))), c.left) << int(c.data);
    EXPECT_EQ(s16(Common::swap16(u16(out[1]))), c.right) << int(c.data);
  }
}

TEST_F(DiscStreamingTest, SilenceWhileNoTrackPlays)
{
  // Not playing: every period pushes 4 blocks (112 frames) of silence at 32 kHz.
  AdvanceTicks(m_system.GetSystemTimers().GetTicksPerSecond() / 10);
  const std::vector<s16> frames = PopAll();
  ASSERT_GT(frames.size(), 0u);
  EXPECT_EQ(frames.size() / 2 % 112, 0u);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), 0), std::ptrdiff_t(frames.size()));
}

TEST_F(DiscStreamingTest, PlaysATrackFromTheDiscIntoTheMixer)
{
  const ReferenceStream reference;
  std::vector<DiscTest::GameFile> files = DiscTest::GameFiles();
  files.push_back({"music.adp", reference.stream});
  const DiscTest::GameDisc disc(files);
  InsertAndSpinUp(disc.iso);

  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(disc.iso);
  const auto file = volume->GetFileSystem(DiscIO::PARTITION_NONE)->FindFileInfoByPath("music.adp");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->GetOffset() % 32, 0u);

  // Streaming is refused until enabled; it is configured before the first read.
  EXPECT_EQ(Command({0xE1000000, u32(file->GetOffset() / 4), kBlocks * 32}),
            DVD::DVDInterface::kDeviceErrorFlag);
  EXPECT_EQ(RequestError() & 0xFFFFFF, 0x052001u);
  EXPECT_EQ(Command({0xE401000A, 0, 0}), DVD::DVDInterface::kTransferCompleteFlag);

  Write<u32>(0x0C006C00, 1); // AI: play streamed audio, 32 kHz
  PopAll();
  EXPECT_EQ(Command({0xE1000000, u32(file->GetOffset() / 4), kBlocks * 32}),
            DVD::DVDInterface::kTransferCompleteFlag);
  // Stop after this track.
  EXPECT_EQ(Command({0xE1000000, 0, 0}), DVD::DVDInterface::kTransferCompleteFlag);
  EXPECT_EQ(Command({0xE2000000, 0, 0}), DVD::DVDInterface::kTransferCompleteFlag);
  EXPECT_EQ(Read<u32>(kDIIMMBUF), 1u) << "playing";

  AdvanceTicks(m_system.GetSystemTimers().GetTicksPerSecond() / 10);
  EXPECT_EQ(Command({0xE2000000, 0, 0}), DVD::DVDInterface::kTransferCompleteFlag);
  EXPECT_EQ(Read<u32>(kDIIMMBUF), 0u) << "stopped at the end of the track";

  // The decoded track appears whole, in order, between the silences.
  std::vector<s16> expected(kFrames * 2);
  for (u32 i = 0; i < kFrames * 2; ++i)
    expected[i] = s16(reference.expected[2 * i] << 8 | reference.expected[2 * i + 1]);
  const std::vector<s16> frames = PopAll();
  const auto found = std::search(frames.begin(), frames.end(), expected.begin(), expected.end());
  ASSERT_NE(found, frames.end()) << "the track did not reach the mixer";
  EXPECT_EQ((found - frames.begin()) / 2 % 28, 0);
  EXPECT_TRUE(m_alerts.texts().empty());
}
