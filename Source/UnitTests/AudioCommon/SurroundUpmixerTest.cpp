/*
 * Checks how stereo s16 frames pushed into SurroundUpmixer come out as interleaved 5.1 floats.
 * Generated input goes in through PutFrames, ReceiveFrames pulls the result, and the counters are
 * compared with what those two calls should leave behind. Three tests hold block counts, scaling
 * and the ring to fixed figures; the last compares the steering with ffmpeg run on the same
 * samples. Sizes need care: the calls count frames, while the output buffers and
 * GetBufferedSamples count single floats, kChannels to a frame.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AudioCommon/SurroundUpmixer.h"
#include "TestSupport/PeerProcess.h"

namespace
{
constexpr std::size_t kChannels = SurroundUpmixer::kChannels;

// Interleaved 440 Hz sine at 48 kHz with a peak of 16000 per unit of gain. A gain of -1 flips the
// phase; gains beyond about 2 would leave the s16 range.
std::vector<s16> Stereo(std::size_t frames, double left_gain, double right_gain)
{
  std::vector<s16> out;
  for (std::size_t i = 0; i < frames; ++i)
  {
    const double v = 16000.0 * std::sin(2 * M_PI * 440.0 * i / 48000.0);
    out.push_back(static_cast<s16>(std::lround(v * left_gain)));
    out.push_back(static_cast<s16>(std::lround(v * right_gain)));
  }
  return out;
}

// The channel with the most energy in interleaved 5.1 frames (front left, front right, centre,
// LFE, back left, back right), from frame `from` on.
std::size_t Loudest(const std::vector<float>& frames, std::size_t from)
{
  std::array<double, kChannels> energy{};
  // Starting at a multiple of kChannels keeps i % kChannels equal to the channel. On a tie
  // max_element picks the lowest channel, and with no frames past `from` the result is 0.
  for (std::size_t i = from * kChannels; i < frames.size(); ++i)
    energy[i % kChannels] += static_cast<double>(frames[i]) * frames[i];
  return static_cast<std::size_t>(std::max_element(energy.begin(), energy.end()) - energy.begin());
}
} // namespace

TEST(SurroundUpmixerTest, FramesNeededCountsWholeBlocks)
{
  SurroundUpmixer upmixer(48000, 512);
  EXPECT_EQ(upmixer.FramesNeeded(100), 512u);
  const std::vector<s16> input = Stereo(512, 1, 1);
  upmixer.PutFrames(input.data(), 512);
  std::vector<float> out(100 * kChannels);
  upmixer.ReceiveFrames(out.data(), 100);
  // 512 in and 100 out leave 412 frames: asking for 412 needs nothing, while 413, one frame short,
  // needs a whole block of 512.
  EXPECT_EQ(upmixer.GetBufferedSamples(), 412u * kChannels);
  EXPECT_EQ(upmixer.FramesNeeded(100), 0u);
  EXPECT_EQ(upmixer.FramesNeeded(412), 0u);
  EXPECT_EQ(upmixer.FramesNeeded(413), 512u);

  SurroundUpmixer big(48000, 2048);
  EXPECT_EQ(big.FramesNeeded(2048), 4096u) << "a whole block more when already a multiple";
}

TEST(SurroundUpmixerTest, FullScaleFeedsTheDecoderOne)
{
  SurroundUpmixer upmixer(48000, 512);
  // Both sides sit at the s16 maximum. The exact comparisons below depend on scaling by 32767;
  // dividing by 32768 would feed in about 0.99997.
  const std::vector<s16> input(2 * 1024, 32767);
  upmixer.PutFrames(input.data(), 1024);
  std::vector<float> out(1024 * kChannels);
  upmixer.ReceiveFrames(out.data(), 1024);
  // Once steered, a centred input of 1.0 leaves the fronts and fills the centre exactly.
  const float* frame = &out[1000 * kChannels];
  EXPECT_EQ(frame[2], 1.0f);
  EXPECT_EQ(frame[0], 0.0f);
  EXPECT_EQ(frame[1], 0.0f);
}

TEST(SurroundUpmixerTest, RingKeepsTheNewestSamples)
{
  SurroundUpmixer upmixer(48000, 512);
  const std::vector<s16> input = Stereo(512 * 12, 1, 0);
  upmixer.PutFrames(input.data(), 512 * 12);
  EXPECT_EQ(upmixer.GetBufferedSamples(), SurroundUpmixer::kMaxFrames * kChannels)
      << "whole frames only";
  // Room for two frames beyond the ring, prefilled with 5.0 so that the tail reads as silence only
  // if ReceiveFrames writes it.
  std::vector<float> out(SurroundUpmixer::kMaxFrames * kChannels + 12, 5.0f);
  upmixer.ReceiveFrames(out.data(), SurroundUpmixer::kMaxFrames + 2);
  EXPECT_EQ(upmixer.GetBufferedSamples(), 0u);
  EXPECT_EQ(out.back(), 0.0f) << "frames the ring does not hold are silence";
  // The newest frame is the last one put in, channels in place: a left-only input is loudest
  // in the front left.
  const float* last = &out[(SurroundUpmixer::kMaxFrames - 1) * kChannels];
  const std::vector<s16> tail(input.end() - 2, input.end());
  // The last input frame, index 6143, is about 14845 on the left, so the value sought is near
  // 0.23, too far from 0 for silence to pass.
  EXPECT_NEAR(last[0], static_cast<float>(tail[0]) / 32767.0f * 0.5f, 0.05f);
}

// For a centred, a one-sided and an anti-phase input the loudest channel is the one ffmpeg's
// surround filter makes loudest.
TEST(SurroundUpmixerTest, LoudestChannelAgreesWithFfmpeg)
{
  if (std::string(VELMORA_FFMPEG).empty())
    GTEST_SKIP() << "ffmpeg is not installed (Tools/install-deps.sh installs it)";
  struct Case
  {
    const char* what;
    double left;
    double right;
  };
  const TestPeer::ScratchDir scratch;
  for (const Case c : {Case{"centre", 1, 1}, Case{"left only", 1, 0}, Case{"right only", 0, 1},
                       Case{"anti-phase", 1, -1}})
  {
    constexpr std::size_t kFrames = 2048 * 12;
    const std::vector<s16> input = Stereo(kFrames, c.left, c.right);
    SurroundUpmixer upmixer(48000, 2048);
    upmixer.PutFrames(input.data(), kFrames);
    std::vector<float> ours(SurroundUpmixer::kMaxFrames * kChannels);
    upmixer.ReceiveFrames(ours.data(), SurroundUpmixer::kMaxFrames);

    const std::string in = scratch.File("in.raw");
    const std::string out = scratch.File("out.raw");
    {
      // The inner scope closes the file, so the samples are flushed before ffmpeg opens it. They
      // go out in the host's byte order, which has to be little-endian to match s16le.
      std::ofstream file(in, std::ios::binary);
      file.write(reinterpret_cast<const char*>(input.data()),
                 static_cast<std::streamsize>(input.size() * sizeof(s16)));
    }
    bool ok = false;
    const std::string log =
        TestPeer::Run(std::string(VELMORA_FFMPEG) + " -v error -y -f s16le -ar 48000 -ac 2 -i '" +
                          in + "' -af surround=chl_out=5.1 -f f32le -ac 6 '" + out + "' 2>&1",
                      &ok);
    ASSERT_TRUE(ok) << log;
    std::ifstream file(out, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::vector<float> theirs(bytes.size() / sizeof(float));
    std::memcpy(theirs.data(), bytes.data(), theirs.size() * sizeof(float));
    // Leaves more than 4096 frames to sum after the 4096 skipped below, which keep the filter's
    // start out of the comparison.
    ASSERT_GT(theirs.size(), 8192 * kChannels);

    const std::size_t their_loudest = Loudest(theirs, 4096);
    const std::size_t our_loudest = Loudest(ours, 2048);
    // The two back channels of an anti-phase input carry equal energy: either counts.
    const auto side = [](std::size_t channel) { return channel >= 4 ? std::size_t{4} : channel; };
    EXPECT_EQ(side(our_loudest), side(their_loudest)) << c.what;
  }
}
