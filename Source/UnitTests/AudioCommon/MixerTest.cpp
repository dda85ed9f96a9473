/*
 * Drives a mixer through its public calls and checks what comes out, from queue sizes and exact
 * samples to measured pitch and level. The shared fixture gives each test a 48000 Hz mixer on top
 * of a base configuration layer, with a core that reports itself running. DMA and stream input
 * goes in as big-endian (right, left) frames and the mix comes back as native (left, right) ones,
 * so small helpers build the first and pick apart the second. Tests that need settings in place
 * from the start, or a second state to compare, build a mixer of their own.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "AudioCommon/Mixer.h"
#include "AudioCommon/WaveFileWriter.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/WaveFile.h"

namespace
{
constexpr u32 kOutputRate = 48000;

// The swap is unconditional: 1000 (0x03E8) is held as 0xE803, which reads as -6141 until it is
// swapped back.
s16 BE(s16 value)
{
  return static_cast<s16>(Common::swap16(static_cast<u16>(value)));
}

// Console-layout frames: big-endian (right, left) pairs.
std::vector<s16> ConsoleFrames(const std::vector<s16>& left, const std::vector<s16>& right)
{
  // The loop runs on left's length and indexes both vectors, so right must hold at least as many
  // samples.
  std::vector<s16> out;
  for (std::size_t i = 0; i < left.size(); ++i)
  {
    out.push_back(BE(right[i]));
    out.push_back(BE(left[i]));
  }
  return out;
}

std::vector<s16> Constant(std::size_t frames, s16 value)
{
  return ConsoleFrames(std::vector<s16>(frames, value), std::vector<s16>(frames, value));
}

bool CoreRunning()
{
  return true;
}

// Tells the mixer that the core does not run, which is how the underflow test stands in for a
// pause.
bool CorePaused()
{
  return false;
}

class MixerTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    // The tests' SetBase calls write to this layer. It goes in before the mixer is built, so that
    // the mixer has a configuration to take its cached settings from.
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    m_mixer = std::make_unique<Mixer>(kOutputRate);
    m_mixer->SetCoreRunningQuery(&CoreRunning);
  }
  void TearDown() override
  {
    // The mixer follows configuration changes, so it is destroyed before the base fixture undoes
    // its own set-up.
    m_mixer.reset();
    UserFolderFixture::TearDown();
  }

  std::vector<s16> Mix(std::size_t frames)
  {
    // Two samples a frame. The mixer is expected to report the full count even when its queues are
    // empty, so a short count fails the calling test.
    std::vector<s16> out(frames * 2);
    EXPECT_EQ(m_mixer->MixStereo(out.data(), frames), frames);
    return out;
  }

  std::unique_ptr<Mixer> m_mixer;
};

// Left channel of interleaved frames.
std::vector<s16> Left(const std::vector<s16>& frames)
{
  // Mixed output is (left, right), the reverse of the order ConsoleFrames writes, so the left
  // samples sit at the even indices.
  std::vector<s16> left;
  for (std::size_t i = 0; i < frames.size(); i += 2)
    left.push_back(frames[i]);
  return left;
}
} // namespace

TEST_F(MixerTest, GranuleWindowHalvesAddUpToOne)
{
  const auto& w = Mixer::GranuleWindow();
  EXPECT_FLOAT_EQ(w[0], 1.6272e-6f);
  EXPECT_FLOAT_EQ(w[8], 2.102045e-4f);
  EXPECT_NEAR(w[120], 0.99985564f, 1e-7);
  EXPECT_NEAR(w[127], 0.99999839f, 1e-7);
  // Neighbouring granules overlap by half, so a sample is weighted by w[i] in one and w[i + 128]
  // in the other, and the two must add up to unity gain. For i = 0, symmetry makes w[128] equal to
  // w[127], and 0.0000016272 + 0.99999839 is 1 within the tolerance. The window must also rise
  // strictly over its first half.
  for (std::size_t i = 0; i < 128; ++i)
  {
    EXPECT_EQ(w[i], w[255 - i]) << i;
    EXPECT_NEAR(w[i] + w[i + 128], 1.0f, 1e-6f) << i;
    if (i > 0)
    {
      EXPECT_GT(w[i], w[i - 1]) << i;
    }
  }
}

TEST_F(MixerTest, FullQueueDropsTheNewGranuleAndTheConsumerSkipsAhead)
{
  LogCapture log({"Audio"});
  // 256 granules' worth of input with nobody mixing: the ring holds 255.
  const std::vector<s16> input = Constant(128, 1000);
  // Each push of 128 frames completes one granule, so the 256th finds the ring full and is the one
  // dropped. That single drop is why the log line is expected once.
  for (int i = 0; i < 256; ++i)
    m_mixer->PushDmaSamples(input.data(), 128);
  Mixer::SourceFifo& fifo = m_mixer->GetDmaFifo();
  EXPECT_EQ(fifo.GetQueueSize(), 255u);

  // The first granule is taken after half a granule of input time (192 output frames).
  Mix(200);
  // 200 output frames are 133 input frames at 32000 Hz, enough for one granule step of 128 but not
  // two. The target is 80 ms * 32 frames / 128 = 20 granules. The skip leaves 20 / 2 + 1 = 11 in
  // the queue and the step takes one, leaving 10.
  EXPECT_EQ(fifo.GetQueueTarget(), 20u) << "80 ms at 32000 Hz";
  EXPECT_EQ(fifo.GetQueueSize(), 20u / 2)
      << "skipped to target/2 + 1 behind the head, then took one";
  EXPECT_EQ(log.Count("Granule Queue has completely filled and audio samples are being dropped."),
            1u);
}

TEST_F(MixerTest, UnderflowIsSilenceWithoutFillGapsOrWhilePaused)
{
  struct Case
  {
    const char* what;
    bool fill_gaps;
    Mixer::CoreRunningQuery query;
  };
  for (const Case& c :
       {Case{"fill gaps off", false, &CoreRunning}, Case{"core paused", true, &CorePaused}})
  {
    // Set before the mixer is built, so that it starts with the value of the case.
    Config::SetBase(Config::MAIN_AUDIO_FILL_GAPS, c.fill_gaps);
    auto mixer = std::make_unique<Mixer>(kOutputRate);
    mixer->SetCoreRunningQuery(c.query);
    // 1024 frames at 32000 Hz last 32 ms, or 1536 output frames. The 4800 frames mixed below
    // therefore run far past the input, and the last 2000 samples checked begin at frame 3800.
    const std::vector<s16> input = Constant(128 * 8, 8000);
    mixer->PushDmaSamples(input.data(), 128 * 8);
    std::vector<s16> out(2 * 4800);
    mixer->MixStereo(out.data(), 4800);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](s16 v) { return v > 7000; })) << c.what;
    // Well past the input, the source is exactly silent.
    EXPECT_TRUE(std::all_of(out.end() - 2000, out.end(), [](s16 v) { return v == 0; })) << c.what;
  }
}

TEST_F(MixerTest, UnderflowWithFillGapsLoopsAndFadesOut)
{
  Config::SetBase(Config::MAIN_AUDIO_FILL_GAPS, true);
  const std::vector<s16> input = Constant(128 * 16, 8000);
  m_mixer->PushDmaSamples(input.data(), 128 * 16);
  const std::vector<s16> left = Left(Mix(48000));
  // The input lasts 64 ms; afterwards the recent granules repeat, fading toward 0.
  const auto level = [&left](std::size_t from)
  {
    int peak = 0;
    for (std::size_t i = from; i < from + 480; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(left[i])));
    return peak;
  };
  // Offsets are in output frames at 48 per millisecond: 2400 is 50 ms, still inside the 64 ms of
  // input, while 9600, 24000 and 47000 are 200, 500 and 979 ms, all after it ran out.
  EXPECT_GT(level(2400), 7000) << "the input plays";
  const int early = level(9600);
  const int late = level(24000);
  EXPECT_GT(early, 100) << "looping, not silent, after the queue ran dry";
  EXPECT_LT(late, early) << "fading out";
  EXPECT_LT(level(47000), 50) << "faded to near silence";
}

TEST_F(MixerTest, VolumeSetters)
{
  // The expected gains fit v + (v >> 7), which maps 0 to 0, 128 to 129 and 255 to 256, so full
  // volume is exact unity in 1/256 steps.
  m_mixer->SetStreamVolume(255, 0);
  EXPECT_EQ(m_mixer->GetStreamFifo().GetVolumeLeft(), 256);
  EXPECT_EQ(m_mixer->GetStreamFifo().GetVolumeRight(), 0);
  m_mixer->SetStreamVolume(1000, 128);
  EXPECT_EQ(m_mixer->GetStreamFifo().GetVolumeLeft(), 256) << "clamped to 255 first";
  EXPECT_EQ(m_mixer->GetStreamFifo().GetVolumeRight(), 129);
  m_mixer->SetSpeakerVolume(1, 255, 128);
  EXPECT_EQ(m_mixer->GetSpeakerFifo(1).GetVolumeLeft(), 256);
  EXPECT_EQ(m_mixer->GetSpeakerFifo(1).GetVolumeRight(), 129);
  // Speaker indices end at 3. The zero volumes would show up in any speaker this call reached by
  // mistake.
  m_mixer->SetSpeakerVolume(4, 0, 0);
  for (std::size_t i = 0; i < Mixer::kSpeakers; ++i)
    EXPECT_EQ(m_mixer->GetSpeakerFifo(i).GetVolumeLeft(), i == 1 ? 256 : 256) << i;
  EXPECT_EQ(m_mixer->GetSpeakerFifo(0).GetVolumeRight(), 256) << "index 4 changes nothing";
}

TEST_F(MixerTest, SourceAtTheOutputRateReproducesItsInputDelayed)
{
  // The disc stream runs at 48000 Hz by default: step 2^24, where the kernel's centre tap is 1.
  // Fewer granules than the 30 the queue aims at, so that none is skipped.
  std::vector<s16> left(128 * 28);
  std::vector<s16> right(left.size());
  unsigned seed = 12345;
  for (std::size_t i = 0; i < left.size(); ++i)
  {
    // A fixed seed and wrapping unsigned arithmetic give the same noise on every run. The mask and
    // offset keep left within -8192 to 8191, well clear of saturation, and right is a different
    // signal, so swapped channels would be noticed.
    seed = seed * 1103515245u + 12345u;
    left[i] = static_cast<s16>((seed >> 8) & 0x3FFF) - 0x2000;
    right[i] = static_cast<s16>(-left[i] / 2);
  }
  const std::vector<s16> input = ConsoleFrames(left, right);
  m_mixer->PushStreamSamples(input.data(), left.size());
  const std::vector<s16> out = Mix(128 * 28);
  const std::vector<s16> out_left = Left(out);

  // 64 consecutive noise samples are enough to find one place in the output, which gives the
  // mixer's latency without assuming its value.
  const std::vector<s16> probe(left.begin() + 1000, left.begin() + 1064);
  const auto found = std::search(out_left.begin(), out_left.end(), probe.begin(), probe.end());
  ASSERT_NE(found, out_left.end()) << "the input does not come out unchanged";
  const std::ptrdiff_t delay = (found - out_left.begin()) - 1000;
  EXPECT_GE(delay, 0);
  // Equality is exact, not approximate, in both channels. The start of the input is left out, and
  // the bound stops the comparison where the delayed index would leave the output.
  for (std::size_t i = 300; i + static_cast<std::size_t>(delay) < out_left.size(); ++i)
  {
    ASSERT_EQ(out[2 * (i + delay)], left[i]) << i;
    ASSERT_EQ(out[2 * (i + delay) + 1], right[i]) << i;
  }
}

TEST_F(MixerTest, SourcesSaturateAndNeverWrap)
{
  for (const s16 value : {s16(32767), s16(-32768)})
  {
    auto mixer = std::make_unique<Mixer>(kOutputRate);
    // Two sources at full scale sum to 65534 or -65536. Wrapped to 16 bits these would be -2 and
    // 0, which is why the checks below demand strictly positive and strictly negative samples.
    const std::vector<s16> input = Constant(128 * 20, value);
    mixer->PushDmaSamples(input.data(), 128 * 20);
    mixer->PushStreamSamples(input.data(), 128 * 20);
    std::vector<s16> out(2 * 4000);
    mixer->MixStereo(out.data(), 4000);
    // Samples 2000 to 3999 are frames 1000 to 1999. Both sources still play there: the stream's
    // 2560 frames last 2560 output frames and the DMA input lasts 3840.
    const auto [low, high] = std::minmax_element(out.begin() + 2000, out.begin() + 4000);
    if (value > 0)
    {
      EXPECT_EQ(*high, 32767);
      EXPECT_GT(*low, 0) << "a wrapped sum would turn negative";
    }
    else
    {
      EXPECT_EQ(*low, -32768);
      EXPECT_LT(*high, 0);
    }
  }
}

TEST_F(MixerTest, NullOutputAndBadIndices)
{
  EXPECT_EQ(m_mixer->MixStereo(nullptr, 64), 0u);
  // The 7s tell a refused call, which leaves the buffer alone, from a valid speaker without input,
  // which writes zeros.
  std::vector<s16> out(128, 7);
  EXPECT_EQ(m_mixer->MixRoutedSpeaker(4, out.data(), 64), 0u);
  EXPECT_EQ(out[0], 7) << "untouched";
  EXPECT_EQ(m_mixer->MixRoutedSpeaker(0, out.data(), 64), 64u);
  EXPECT_EQ(out[0], 0);
  const s16 speaker[4] = {1, 2, 3, 4};
  m_mixer->PushSpeakerSamples(4, speaker, 4, 1000);
  // The refused push also carried a rate divisor of 1000, which must not have reached any speaker.
  for (std::size_t i = 0; i < Mixer::kSpeakers; ++i)
    EXPECT_EQ(m_mixer->GetSpeakerFifo(i).GetRateDivisor(), Mixer::kSpeakerDefaultDivisor);
}

TEST_F(MixerTest, WithoutOutputPushesOnlyFeedTheDumps)
{
  // A rate of 0 stands for no output. Pushes then bypass the queues, yet a mix call still returns
  // all its frames, as silence.
  m_mixer->SetOutputRate(0);
  Config::SetBase(Config::MAIN_DUMP_AUDIO_SILENT, true);
  const std::string dsp = m_folder / "dsp.wav";
  const std::string dtk = m_folder / "dtk.wav";
  m_mixer->StartDspDump(dsp);
  m_mixer->StartDtkDump(dtk);
  const std::vector<s16> input = Constant(128 * 4, 1234);
  m_mixer->PushDmaSamples(input.data(), 128 * 4);
  m_mixer->PushStreamSamples(input.data(), 128 * 2);
  EXPECT_EQ(m_mixer->GetDmaFifo().GetQueueSize(), 0u);
  EXPECT_EQ(m_mixer->GetStreamFifo().GetQueueSize(), 0u);
  const std::vector<s16> silent = Mix(100);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](s16 v) { return v == 0; }));
  // The dumps are stopped before they are read back, so that the files are complete.
  m_mixer->StopDspDump();
  m_mixer->StopDtkDump();
  // Four bytes a frame: 128 * 4 frames make 2048 bytes and 128 * 2 frames make 1024. The first
  // sample must be 1234 again, since a missed byte swap would give -11772.
  EXPECT_EQ(WaveFile::Read(dsp).data_size, 128u * 4 * 4);
  EXPECT_EQ(WaveFile::Read(dtk).data_size, 128u * 2 * 4);
  EXPECT_EQ(WaveFile::Read(dtk).sample_rate, 48000u);
  EXPECT_EQ(WaveFile::Read(dsp).samples[0], 1234);
}

TEST_F(MixerTest, DumpStartAndStopAreOneShot)
{
  LogCapture log({"Audio"});
  Config::SetBase(Config::MAIN_DUMP_AUDIO_SILENT, true);
  m_mixer->StartDspDump(m_folder / "a.wav");
  // The second start must leave the running dump alone, so b.wav is never created, and the second
  // stop must only log. A start that cannot open its file leaves the dump inactive.
  m_mixer->StartDspDump(m_folder / "b.wav");
  m_mixer->StopDspDump();
  m_mixer->StopDspDump();
  m_mixer->StartDtkDump(m_folder / "missing/dir/c.wav");
  EXPECT_FALSE(m_mixer->IsDtkDumpActive());
  EXPECT_FALSE(File::Exists(m_folder / "b.wav"));
  const std::string text = log.Take();
  for (const char* line :
       {"Starting DSP Audio logging", "DSP Audio logging has already been started",
        "Stopping DSP Audio logging", "DSP Audio logging has already been stopped",
        "Unable to start DTK Audio logging"})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(MixerTest, SavestateKeepsElevenDivisorsAndTwentyTwoVolumes)
{
  // Visits the sources in one fixed order, so that the numbers handed out while saving meet the
  // same sources after loading.
  const auto each = [](Mixer& mixer, auto&& f)
  {
    f(mixer.GetDmaFifo());
    f(mixer.GetStreamFifo());
    for (std::size_t i = 0; i < Mixer::kSpeakers; ++i)
      f(mixer.GetSpeakerFifo(i));
    f(mixer.GetPortalFifo());
    for (std::size_t i = 0; i < Mixer::kGBAs; ++i)
      f(mixer.GetGBAFifo(i));
  };
  u32 n = 1;
  each(*m_mixer,
       [&n](Mixer::SourceFifo& fifo)
       {
         // Each source gets its own values, from 1001, 1, -1 to 1011, 11, -11, so two sources or
         // two channels exchanged in the state would be caught.
         fifo.SetRateDivisor(1000 + n);
         fifo.SetVolume(static_cast<s32>(n), -static_cast<s32>(n));
         ++n;
       });
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_mixer->DoState(p); });
  // Eleven sources with three 4-byte values each: 11 * 12 = 132 bytes.
  EXPECT_EQ(saved.size(), 132u);

  auto loaded = std::make_unique<Mixer>(kOutputRate);
  ASSERT_TRUE(LoadFromBuffer(saved, [&loaded](PointerWrap& p) { loaded->DoState(p); }));
  n = 1;
  each(*loaded,
       [&n](Mixer::SourceFifo& fifo)
       {
         EXPECT_EQ(fifo.GetRateDivisor(), 1000 + n);
         EXPECT_EQ(fifo.GetVolumeLeft(), static_cast<s32>(n));
         EXPECT_EQ(fifo.GetVolumeRight(), -static_cast<s32>(n));
         ++n;
       });
  EXPECT_EQ(SaveToBuffer([&loaded](PointerWrap& p) { loaded->DoState(p); }), saved);
}

TEST_F(MixerTest, SurroundRefusesWhatItCannotHold)
{
  AlertRecorder alerts;
  // Six floats a frame, preset to 1 so that the silence written by a refused call can be seen.
  std::vector<float> out(20000 * 6, 1.0f);
  EXPECT_EQ(m_mixer->MixSurround(out.data(), 20000), 0u);
  EXPECT_TRUE(alerts.Saw("needed_frames would overflow m_scratch_buffer: 20000 ->"));
  EXPECT_EQ(out[0], 0.0f) << "silence, not stale data";
  // Cleared so that the next check sees only the second refusal, which is quiet: 6000 frames pass
  // the scratch buffer's limit but not the ring's.
  alerts.clear();
  EXPECT_EQ(m_mixer->MixSurround(out.data(), 6000), 0u) << "more than the ring's 5461 frames";
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_EQ(m_mixer->MixSurround(out.data(), 4096), 4096u);
  EXPECT_EQ(m_mixer->MixSurround(out.data(), 0), 0u);
}

// The cached settings follow the configuration as it changes: the buffer size sets each
// source's queue target, and the emulation speed scales the pitch unless it is preserved.
TEST_F(MixerTest, SettingsFollowTheConfiguration)
{
  Config::SetBase(Config::MAIN_AUDIO_BUFFER_SIZE, 160);
  // The targets are checked after a mixed frame, while the dump flag further down is checked right
  // after the change, with no mixing in between.
  Mix(1);
  // The target is milliseconds * rate / 1000 / 128: 5120 / 128 = 40 and 7680 / 128 = 60. At 3000
  // Hz only 480 / 128 = 3.75 granules fit, so the minimum applies.
  EXPECT_EQ(m_mixer->GetDmaFifo().GetQueueTarget(), 40u) << "160 ms at 32000 Hz";
  EXPECT_EQ(m_mixer->GetStreamFifo().GetQueueTarget(), 60u) << "160 ms at 48000 Hz";
  EXPECT_EQ(m_mixer->GetSpeakerFifo(0).GetQueueTarget(), 4u) << "3000 Hz: at least 4";
  Config::SetBase(Config::MAIN_AUDIO_BUFFER_SIZE, 80);
  Config::SetBase(Config::MAIN_DUMP_AUDIO, true);
  EXPECT_TRUE(m_mixer->IsDumpAudioSet()) << "read when the setting changes";
  Config::SetBase(Config::MAIN_DUMP_AUDIO, false);
  EXPECT_FALSE(m_mixer->IsDumpAudioSet());

  struct Case
  {
    float speed;
    bool preserve_pitch;
    double frequency;
  };
  for (const Case c : {Case{1.0f, false, 1000}, Case{2.0f, false, 2000}, Case{2.0f, true, 1000},
                       Case{0.5f, false, 500}})
  {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << " preserve " << c.preserve_pitch);
    Config::SetBase(Config::MAIN_EMULATION_SPEED, c.speed);
    Config::SetBase(Config::MAIN_AUDIO_PRESERVE_PITCH, c.preserve_pitch);
    auto mixer = std::make_unique<Mixer>(kOutputRate);
    mixer->SetCoreRunningQuery(&CoreRunning);
    // The consumer takes input at the rate the step says; feed it that much per call.
    const double factor = c.preserve_pitch ? 1.0 : c.speed;
    // 480 output frames last 10 ms, which is 320 input frames at normal speed, 640 at double and
    // 160 at half. Feeding anything else would drain or fill the queue and disturb the pitch.
    const auto per_call = static_cast<std::size_t>(320 * factor);
    std::vector<s16> left;
    for (std::size_t call = 0; call < 200; ++call)
    {
      std::vector<s16> block(per_call);
      for (std::size_t i = 0; i < per_call; ++i)
      {
        // The index runs on across calls, so the sine has no phase jump at block borders that
        // could add false crossings.
        const std::size_t n = call * per_call + i;
        block[i] = static_cast<s16>(std::lround(10000 * std::sin(2 * M_PI * 1000.0 * n / 32000)));
      }
      const std::vector<s16> input = ConsoleFrames(block, block);
      mixer->PushDmaSamples(input.data(), per_call);
      std::vector<s16> out(2 * 480);
      mixer->MixStereo(out.data(), 480);
      const std::vector<s16> out_left = Left(out);
      left.insert(left.end(), out_left.begin(), out_left.end());
    }
    // Rising zero crossings over the second of output after the first half second.
    std::size_t crossings = 0;
    // 48000 frames are exactly one second, so the number of crossings is the frequency in hertz.
    for (std::size_t i = 24000; i < 72000; ++i)
      crossings += left[i - 1] < 0 && left[i] >= 0 ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(crossings), c.frequency, c.frequency * 0.01);
  }
  Config::SetBase(Config::MAIN_EMULATION_SPEED, 1.0f);
  Config::SetBase(Config::MAIN_AUDIO_PRESERVE_PITCH, false);
}

// A 32 kHz tone mixed to 48 kHz has the frequency and level that sox's resampler gives it.
TEST_F(MixerTest, ResamplingMatchesSox)
{
  constexpr std::size_t kFrames = 32000 * 2;
  std::vector<s16> tone(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i)
    tone[i] = static_cast<s16>(std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * i / 32000.0)));
  Config::SetBase(Config::MAIN_DUMP_AUDIO_SILENT, true);

  // The input as sox reads it, and our output, both as wave files.
  const auto write = [](const std::string& path, u32 divisor, const std::vector<s16>& interleaved)
  {
    WaveFileWriter writer;
    ASSERT_TRUE(writer.Start(path, divisor));
    std::vector<s16> be;
    for (std::size_t i = 0; i < interleaved.size(); i += 2)
    {
      be.push_back(BE(interleaved[i + 1]));
      be.push_back(BE(interleaved[i]));
    }
    for (std::size_t done = 0; done < be.size() / 2; done += 4096)
    {
      const std::size_t n = std::min<std::size_t>(4096, be.size() / 2 - done);
      writer.AppendFramesBE(be.data() + 2 * done, static_cast<u32>(n), divisor, 256, 256);
    }
  };

  const std::vector<s16> input = ConsoleFrames(tone, tone);
  std::vector<s16> mixed;
  // 320 frames in and 480 out are both 10 ms, so the queue level stays steady through all 200
  // rounds.
  for (std::size_t done = 0; done < kFrames; done += 320)
  {
    m_mixer->PushDmaSamples(input.data() + 2 * done, 320);
    const std::vector<s16> out = Mix(480);
    mixed.insert(mixed.end(), out.begin(), out.end());
  }
  std::vector<s16> interleaved_tone;
  for (s16 v : tone)
  {
    interleaved_tone.push_back(v);
    interleaved_tone.push_back(v);
  }
  // Half a second in, past the start-up latency, for one second.
  const std::vector<s16> steady(mixed.begin() + 2 * 24000, mixed.begin() + 2 * 72000);
  // The divisors divide 108000000: 3375 gives 32000 Hz for the input and 2250 gives 48000 Hz for
  // the output.
  write(m_folder / "in.wav", 3375, interleaved_tone);
  write(m_folder / "ours.wav", 2250, steady);

  const std::string sox = VELMORA_SOX;
  bool ok = false;
  // The trim follows the rate change and cuts the same second, from 0.5 s on, that was taken from
  // our own output.
  TestPeer::Run(sox + " '" + (m_folder / "in.wav") + "' '" + (m_folder / "theirs.wav") +
                    "' rate -q 48000 trim 0.5 1",
                &ok);
  ASSERT_TRUE(ok);
  const auto stat = [&sox](const std::string& path, const std::string& key)
  {
    bool ran = false;
    // sox prints its statistics on stderr, hence the redirection, and remix 1 keeps the left
    // channel only. The number is read from behind the first colon after the key.
    const std::string text = TestPeer::Run(sox + " '" + path + "' -n remix 1 stat 2>&1", &ran);
    const std::size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + text.find(':', at) + 1);
  };
  const double our_rms = stat(m_folder / "ours.wav", "RMS     amplitude");
  const double their_rms = stat(m_folder / "theirs.wav", "RMS     amplitude");
  // The levels are compared in decibels. 0.1 dB allows about 1.2 percent of difference in
  // amplitude.
  EXPECT_NEAR(20 * std::log10(our_rms / their_rms), 0.0, 0.1);
  const double our_freq = stat(m_folder / "ours.wav", "Rough   frequency");
  const double their_freq = stat(m_folder / "theirs.wav", "Rough   frequency");
  EXPECT_NEAR(our_freq, their_freq, their_freq * 0.01);
  EXPECT_NEAR(our_freq, 1000.0, 10.0);
}

// The CPU thread pushes while the stream's thread mixes; run under TSan this checks the ring,
// the volumes and the cached settings.
TEST_F(MixerTest, ProducerAndConsumerThreadsShareTheQueues)
{
  std::atomic<bool> done{false};
  std::thread consumer(
      [this, &done]
      {
        std::vector<s16> out(2 * 256);
        while (!done.load())
          m_mixer->MixStereo(out.data(), 256);
      });
  const std::vector<s16> input = Constant(8, 3000);
  for (int i = 0; i < 20000; ++i)
  {
    m_mixer->PushDmaSamples(input.data(), 8);
    m_mixer->PushStreamSamples(input.data(), 8);
    // With i a multiple of 64, the left volume cycles through 0, 64, 128 and 192. With i a
    // multiple of 1000, the buffer size steps from 40 to 100 ms in tens, as the remainder is
    // divided by 100 before 40 is added.
    if (i % 64 == 0)
      m_mixer->SetStreamVolume(static_cast<u32>(i % 256), 255);
    // A setting changed meanwhile reaches the cached copies the consumer reads.
    if (i % 1000 == 0)
      Config::SetBase(Config::MAIN_AUDIO_BUFFER_SIZE, 40 + i % 7000 / 100);
  }
  // The consumer loops until it sees the flag, so the store must come before the join, and the
  // join before the fixture destroys the mixer.
  done.store(true);
  consumer.join();
  // How much is left depends on scheduling, so only the ring's capacity can be checked.
  EXPECT_LE(m_mixer->GetDmaFifo().GetQueueSize(), 255u);
}

TEST_F(MixerTest, PushAndMixNeverAllocate)
{
  const std::vector<s16> input = Constant(128 * 10, 2000);
  const std::vector<s16> mono(128 * 4, 1000);
  std::vector<s16> stereo(2 * 1024);
  std::vector<float> surround(6 * 1024);
  // The buffers above are allocated before counting starts. Stop runs while the expectation's
  // arguments are evaluated, so nothing gtest allocates for a failure message is counted.
  AllocationCounter::Start();
  m_mixer->PushDmaSamples(input.data(), 128 * 10);
  m_mixer->PushStreamSamples(input.data(), 128 * 10);
  m_mixer->PushSpeakerSamples(0, mono.data(), mono.size(), 36000);
  m_mixer->PushPortalSamples(mono.data(), mono.size());
  m_mixer->MixStereo(stereo.data(), 1024);
  m_mixer->MixSurround(surround.data(), 1024);
  m_mixer->MixRoutedSpeaker(0, stereo.data(), 1024);
  m_mixer->MixStereo(stereo.data(), 4096 / 4);
  EXPECT_EQ(AllocationCounter::Stop(), 0);
}
