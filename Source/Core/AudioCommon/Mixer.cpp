/*
 * Queues sound from the emulated sources and mixes it on request into the host's output. The Push
 * methods feed one SourceFifo per source, which cuts the input into windowed granules of 256
 * frames that overlap by half. MixStereo, MixRoutedSpeaker and MixSurround call MixInto, which
 * takes granules from the queue, resamples them and adds them to the buffer. The two sides share
 * each queue through an atomic head and tail instead of a lock. RefreshConfig passes settings to
 * the mixing side through atomics.
 */
#include "AudioCommon/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"

namespace
{
constexpr std::size_t kQueueMask = Mixer::kQueueSlots - 1;
constexpr std::size_t kRingMask = Mixer::kGranuleFrames - 1;
constexpr std::size_t kHalfGranule = Mixer::kGranuleFrames / 2;
// A playback position spans one granule in 32 bits: the top 8 are the frame, 0 to 255, and the low
// 24 the fraction. Half a turn is thus 128 frames.
constexpr u32 kHalfTurn = 0x80000000u;

// The first quarter of the granule window; the rest follows from w[i] + w[127 - i] = 1 and
// w[i] = w[255 - i]. The curve rises slowly enough that the windowed halves overlap smoothly.
constexpr std::array<float, 64> kWindowQuarter = {
    1.6272e-06f,     5.0749e-06f,     1.13187e-05f,    2.16492e-05f,   3.7735e-05f,
    6.16906e-05f,    9.61509e-05f,    0.0001443499f,   0.0002102045f,  0.000300637024f,
    0.000420919286f, 0.000578483585f, 0.000782091416f, 0.00104197903f, 0.00137000517f,
    0.00177979883f,  0.00228690475f,  0.00290892395f,  0.00366564667f, 0.00457917457f,
    0.00567402927f,  0.00697724396f,  0.00851843494f,  0.0103298499f,  0.0124463897f,
    0.014672722f,    0.0172016045f,   0.0200600317f,   0.0232756642f,  0.0268766415f,
    0.0308913758f,   0.0353483265f,   0.0402757584f,   0.0457014845f,  0.0516525972f,
    0.0581551887f,   0.0652340656f,   0.0729124587f,   0.0812117337f,  0.090151104f,
    0.0997473513f,   0.110014556f,    0.120963845f,    0.132603149f,   0.144936994f,
    0.157966309f,    0.171688264f,    0.186096136f,    0.201179218f,   0.216922755f,
    0.233307917f,    0.250311822f,    0.267907583f,    0.286064407f,   0.304747734f,
    0.323919402f,    0.343537867f,    0.36355845f,     0.383933615f,   0.404613287f,
    0.425545191f,    0.446675218f,    0.46794781f,     0.489306362f,
};

s16 SaturateRound(float x)
{
  // Clamping before the cast keeps it in range: 40000 becomes 32767.
  return static_cast<s16>(std::lroundf(std::clamp(x, -32768.0f, 32767.0f)));
}

s16 FromBigEndian(s16 value)
{
  return static_cast<s16>(Common::swap16(static_cast<u16>(value)));
}

u32 DPL2BlockSize(int quality)
{
  switch (quality)
  {
  case 0:
    return 512;
  case 1:
    return 1024;
  case 3:
    return 4096;
  default:
    return 2048;
  }
}
} // namespace

const std::array<float, Mixer::kGranuleFrames>& Mixer::GranuleWindow()
{
  static const std::array<float, kGranuleFrames> window = []
  {
    // Granules 128 frames apart must add up to 1, or steady input would ripple. They do, as w[i +
    // 128] = w[127 - i] = 1 - w[i]; for i = 0 that is 0.0000016 + 0.9999984.
    std::array<float, kGranuleFrames> w{};
    for (std::size_t i = 0; i < kWindowQuarter.size(); ++i)
    {
      w[i] = kWindowQuarter[i];
      w[kHalfGranule - 1 - i] = 1.0f - kWindowQuarter[i];
    }
    for (std::size_t i = 0; i < kHalfGranule; ++i)
      w[kGranuleFrames - 1 - i] = w[i];
    return w;
  }();
  return window;
}

Mixer::SourceFifo::SourceFifo(Mixer& owner, u32 rate_dividend, u32 rate_divisor)
    : m_owner(owner), m_rate_dividend(rate_dividend), m_rate_divisor(rate_divisor)
{
}

void Mixer::SourceFifo::SetVolume(s32 left, s32 right)
{
  // In steps of 1/256, with 256 as full level. The sides are stored separately, so a mix may
  // briefly pair a new left with an old right.
  m_volume_left.store(left, std::memory_order_relaxed);
  m_volume_right.store(right, std::memory_order_relaxed);
}

std::size_t Mixer::SourceFifo::GetQueueSize() const
{
  return (m_queue_head.load(std::memory_order_relaxed) -
          m_queue_tail.load(std::memory_order_acquire)) &
         kQueueMask;
}

void Mixer::SourceFifo::PushFrame(float left, float right)
{
  m_input_ring[m_input_write_index] = {left, right};
  m_input_write_index = (m_input_write_index + 1) & kRingMask;
  // True at index 0 and 128: each 128 new frames complete a granule, and a frame lands in two
  // successive ones.
  if ((m_input_write_index & (kHalfGranule - 1)) == 0)
    BuildGranule();
}

void Mixer::SourceFifo::BuildGranule()
{
  const std::size_t head = m_queue_head.load(std::memory_order_relaxed);
  // One slot stays free, because head equal to tail means empty. A full queue drops the new
  // granule, as moving the tail is the mixing side's job.
  if (((head + 1) & kQueueMask) == m_queue_tail.load(std::memory_order_acquire))
  {
    WARN_LOG_FMT(AUDIO, "Granule Queue has completely filled and audio samples are being dropped. "
                        "This should not happen unless the audio backend has stopped requesting "
                        "audio.");
    return;
  }

  const std::array<float, kGranuleFrames>& window = GranuleWindow();
  Granule& granule = m_granule_queue[head];
  for (std::size_t i = 0; i < kGranuleFrames; ++i)
  {
    // The write index already points at the oldest frame, so the ring is copied oldest first.
    const StereoFrame& frame = m_input_ring[(m_input_write_index + i) & kRingMask];
    granule[i] = {window[i] * frame.left, window[i] * frame.right};
  }
  // The granule is whole before its slot is published.
  m_queue_head.store((head + 1) & kQueueMask, std::memory_order_release);
  // New sound ends a replay, so MixInto fades back in.
  m_looped_before.store(false, std::memory_order_relaxed);
  m_looped_last.store(false, std::memory_order_relaxed);
}

void Mixer::SourceFifo::FillSilence(Granule& dest, bool& silent)
{
  if (!silent)
    dest.fill({0.0f, 0.0f});
  silent = true;
}

// Returns true when the sound is a repeat that should fade out. The acquire load of the head pairs
// with the release in BuildGranule, so a slot seen as queued is completely written.
bool Mixer::SourceFifo::TakeGranule(Granule& dest, bool& silent)
{
  const std::size_t head = m_queue_head.load(std::memory_order_acquire);
  std::size_t tail = m_queue_tail.load(std::memory_order_relaxed);

  // An empty queue holds no published slot: the slot at the head may be half written by the
  // producer, and stepping past it would make the producer see a full queue.
  if (tail == head)
  {
    FillSilence(dest, silent);
    m_looped_before.store(false, std::memory_order_relaxed);
    m_looped_last.store(false, std::memory_order_relaxed);
    return false;
  }

  const std::size_t size = (head - tail) & kQueueMask;
  // Skips old granules to cut the delay. With target 8, head 20 and tail 5, the tail moves to 15:
  // that granule plays now and 4 remain.
  if (size > m_queue_target)
    tail = (head - m_queue_target / 2 - 1) & kQueueMask;

  const std::size_t next = (tail + 1) & kQueueMask;
  if (next != head)
  {
    dest = m_granule_queue[tail];
    silent = false;
    // Stored after the copy, because the producer may overwrite the slot once it sees the new
    // tail.
    m_queue_tail.store(next, std::memory_order_release);
    return m_looped_before.load(std::memory_order_relaxed);
  }

  // One granule is left. Without gap filling, or with the core not running, it stays queued and
  // silence plays until another arrives behind it.
  if (!m_owner.m_fill_gaps.load(std::memory_order_relaxed) || !m_owner.m_core_running())
  {
    FillSilence(dest, silent);
    m_looped_before.store(false, std::memory_order_relaxed);
    m_looped_last.store(false, std::memory_order_relaxed);
    m_queue_tail.store(tail, std::memory_order_release);
    return false;
  }

  // Reaching the last granule once starts a replay at full level. Reaching it again with no new
  // sound in between makes looped_before true, and the fade-out begins.
  const bool looped_before = m_looped_last.load(std::memory_order_relaxed);
  m_looped_before.store(looped_before, std::memory_order_relaxed);
  m_looped_last.store(true, std::memory_order_relaxed);
  dest = m_granule_queue[tail];
  silent = false;
  // Steps back over granules already played: with target 8 and head 20 the tail becomes 17, so 17,
  // 18 and 19 repeat. The minimum of 2 keeps at least the last granule queued.
  const std::size_t replay = std::max<std::size_t>(2, m_queue_target / 2);
  m_queue_tail.store((head - replay + 1) & kQueueMask, std::memory_order_release);
  return looped_before;
}

// Adds to what out already holds, so the caller clears the buffer before the first source.
// Position, fade and rounding errors carry over between calls and have no lock, so a source must
// not be mixed on two threads at once.
void Mixer::SourceFifo::MixInto(s16* out, std::size_t frames)
{
  const u32 output_rate = m_owner.GetOutputRate();
  const u32 divisor = GetRateDivisor();
  // Nothing plays without an output rate, and a zero divisor has no rate to resample from.
  if (output_rate == 0 || divisor == 0)
    return;

  double in_rate = static_cast<double>(m_rate_dividend) / divisor;
  const float speed = m_owner.m_emulation_speed.load(std::memory_order_relaxed);
  // At half speed the source delivers half as many frames per second, so it is played at half the
  // rate and sounds lower.
  if (!m_owner.m_preserve_pitch.load(std::memory_order_relaxed) && speed > 0.0f && speed != 1.0f)
    in_rate *= speed;

  // Input frames per output frame, with 24 fraction bits: equal rates give 16777216, and 32000
  // into 48000 gives 11184811.
  const u32 step = static_cast<u32>(std::lround(in_rate * 16777216.0 / output_rate));
  // Per-frame shares for exponential fades with time constants of 8 ms in and 64 ms out, about
  // 1/384 and 1/3072 at 48000 Hz.
  const float fade_in = static_cast<float>(-std::expm1(-1.0 / (output_rate * 0.008)));
  const float fade_out = static_cast<float>(-std::expm1(-1.0 / (output_rate * 0.064)));
  const float gain_left = static_cast<float>(GetVolumeLeft()) * (1.0f / 256.0f);
  const float gain_right = static_cast<float>(GetVolumeRight()) * (1.0f / 256.0f);

  // A negative buffer size reads as a huge unsigned one, which the clamp turns into 256.
  const u64 buffer_ms =
      static_cast<u64>(static_cast<s64>(m_owner.m_buffer_ms.load(std::memory_order_relaxed)));
  const double samples = static_cast<double>(buffer_ms) * in_rate / 1000.0;
  const double max_samples = static_cast<double>(kQueueSlots * kHalfGranule);
  // 80 ms at 32000 Hz is 2560 frames, or 20 granules of 128. Comparing first keeps huge values
  // away from llround, whose result could not hold them.
  const std::size_t granules = samples >= max_samples
                                   ? kQueueSlots
                                   : static_cast<std::size_t>(std::llround(samples)) / kHalfGranule;
  m_queue_target = std::clamp<std::size_t>(granules, 4, kQueueSlots);

  if (frames == 0)
    return;

  bool looping = m_looped_before.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < frames; ++i)
  {
    m_position += step;
    // A position below step has wrapped, so the front granule is used up. The back granule runs
    // half a turn apart and wraps midway. Both are thus replaced in turn, where their own window
    // is close to zero.
    if (m_position < step)
      looping = TakeGranule(m_front_granule, m_front_silent);
    else if (static_cast<u32>(m_position + kHalfTurn) < step)
      looping = TakeGranule(m_back_granule, m_back_silent);

    m_fade += looping ? (0.0f - m_fade) * fade_out : (1.0f - m_fade) * fade_in;

    // Two silent granules add nothing: with the carried errors below half a step the rounding
    // would give back the frame unchanged and keep the errors, so that work is skipped. Sources
    // nobody feeds (most of them, most of the time) cost little this way.
    if (m_front_silent && m_back_silent && std::abs(m_error_left) < 0.5f &&
        std::abs(m_error_right) < 0.5f)
    {
      // With the fade at rest the frames up to the next granule take change nothing else:
      // jump over them.
      if (!looping && m_fade == 1.0f && step != 0)
      {
        // The distance to the next half turn. From position 0 with a step of 16777216, 127 frames
        // are skipped and the 128th takes its granule as usual; the - 1 stops short of a frame
        // that lands exactly on the boundary.
        const u32 to_take = kHalfTurn - (m_position & (kHalfTurn - 1));
        const std::size_t quiet = std::min<std::size_t>((to_take - 1) / step, frames - i - 1);
        m_position += static_cast<u32>(quiet * step);
        i += quiet;
      }
      continue;
    }

    const float t = static_cast<float>(m_position & 0xFFFFFF) * (1.0f / 16777216.0f);
    const float t2 = t * t;
    const float t3 = t2 * t;
    // Six-tap interpolation whose weights add up to 1. At t = 0 the third is 1 and the others 0;
    // at t = 1 the fourth takes that place, so neighbouring pieces meet without a step.
    const std::array<float, 6> weights = {
        (t - 2 * t2 + t3) / 12,        (-8 * t + 15 * t2 - 7 * t3) / 12, (3 - 7 * t2 + 4 * t3) / 3,
        (2 * t + 5 * t2 - 4 * t3) / 3, (-t - 6 * t2 + 7 * t3) / 12,      (t2 - t3) / 12,
    };
    const std::size_t f = m_position >> 24;
    const std::size_t b = static_cast<u32>(m_position + kHalfTurn) >> 24;

    float s_left = 0.0f;
    float s_right = 0.0f;
    for (std::size_t k = 0; k < weights.size(); ++k)
    {
      // Taps at offsets -2 .. +3.
      const StereoFrame& back = m_back_granule[(b + k - 2) & kRingMask];
      const StereoFrame& front = m_front_granule[(f + k - 2) & kRingMask];
      s_left += weights[k] * (back.left + front.left);
      s_right += weights[k] * (back.right + front.right);
    }

    // Carries the last rounding error along: if 10.4 is wanted twice, the first frame gives 10
    // with error -0.4, and the second 10.8, rounded to 11.
    const float x_left =
        static_cast<float>(out[2 * i]) - m_error_left + m_fade * (s_left * gain_left);
    const s16 r_left = SaturateRound(x_left);
    out[2 * i] = r_left;
    // Limits what clipping carries over: 40000 cut to 32767 leaves -1 and not -7233 for the next
    // frame.
    m_error_left = std::clamp(static_cast<float>(r_left) - x_left, -1.0f, 1.0f);

    const float x_right =
        static_cast<float>(out[2 * i + 1]) - m_error_right + m_fade * (s_right * gain_right);
    const s16 r_right = SaturateRound(x_right);
    out[2 * i + 1] = r_right;
    m_error_right = std::clamp(static_cast<float>(r_right) - x_right, -1.0f, 1.0f);
  }
}

// Queued sound is not part of the state. The order of the Do calls is the saved layout, the same
// for reading and writing.
void Mixer::SourceFifo::DoState(PointerWrap& p)
{
  u32 divisor = GetRateDivisor();
  s32 left = GetVolumeLeft();
  s32 right = GetVolumeRight();
  p.Do(divisor);
  p.Do(left);
  p.Do(right);
  if (p.IsReadMode())
  {
    SetRateDivisor(divisor);
    SetVolume(left, right);
  }
}

// The sources get *this before the mixer is complete, so their constructor may store the reference
// but not use it. The surround block size is fixed here; RefreshConfig does not change it.
Mixer::Mixer(u32 output_rate)
    : m_dma_fifo(*this, AudioCommon::kFixedSampleRateDividend, kDmaDefaultDivisor),
      m_stream_fifo(*this, AudioCommon::kFixedSampleRateDividend, kStreamDefaultDivisor),
      m_speaker_fifos{{{*this, AudioCommon::kFixedSampleRateDividend, kSpeakerDefaultDivisor},
                       {*this, AudioCommon::kFixedSampleRateDividend, kSpeakerDefaultDivisor},
                       {*this, AudioCommon::kFixedSampleRateDividend, kSpeakerDefaultDivisor},
                       {*this, AudioCommon::kFixedSampleRateDividend, kSpeakerDefaultDivisor}}},
      m_portal_fifo(*this, AudioCommon::kFixedSampleRateDividend, kPortalDivisor),
      m_gba_fifos{{{*this, AudioCommon::kGBASampleRateDividend, kGBADivisor},
                   {*this, AudioCommon::kGBASampleRateDividend, kGBADivisor},
                   {*this, AudioCommon::kGBASampleRateDividend, kGBADivisor},
                   {*this, AudioCommon::kGBASampleRateDividend, kGBADivisor}}},
      m_output_rate(output_rate),
      m_surround_decoder(output_rate, DPL2BlockSize(Config::Get(Config::MAIN_DPL2_QUALITY))),
      m_core_running([] { return false; })
{
  m_config_callback_id = Config::AddConfigChangedCallback([this] { RefreshConfig(); });
  m_has_config_callback = true;
  RefreshConfig();
  INFO_LOG_FMT(AI, "Mixer is initialized");
}

Mixer::~Mixer()
{
  // The callback holds this, so it must not outlive the mixer.
  if (m_has_config_callback)
    Config::RemoveConfigChangedCallback(m_config_callback_id);
}

// DoState uses this order, so moving a call changes the save-state layout.
template <typename F> void Mixer::ForEachSource(F&& f)
{
  f(m_dma_fifo);
  f(m_stream_fifo);
  for (SourceFifo& fifo : m_speaker_fifos)
    f(fifo);
  f(m_portal_fifo);
  for (SourceFifo& fifo : m_gba_fifos)
    f(fifo);
}

void Mixer::PushConsoleFrames(SourceFifo& fifo, WaveFileWriter& writer, bool dump_active,
                              const s16* samples, std::size_t frames)
{
  // Without an output rate nothing would drain the queue, but a dump still gets its frames.
  if (GetOutputRate() != 0)
  {
    // The right sample comes first in a console frame, hence the swapped indices.
    for (std::size_t i = 0; i < frames; ++i)
      fifo.PushFrame(FromBigEndian(samples[2 * i + 1]), FromBigEndian(samples[2 * i]));
  }
  if (dump_active)
  {
    writer.AppendFramesBE(samples, static_cast<u32>(frames), fifo.GetRateDivisor(),
                          fifo.GetVolumeLeft(), fifo.GetVolumeRight());
  }
}

void Mixer::PushDmaSamples(const s16* samples, std::size_t frames)
{
  PushConsoleFrames(m_dma_fifo, m_dsp_writer, m_dsp_dump_active, samples, frames);
}

void Mixer::PushStreamSamples(const s16* samples, std::size_t frames)
{
  PushConsoleFrames(m_stream_fifo, m_dtk_writer, m_dtk_dump_active, samples, frames);
}

void Mixer::PushSpeakerSamples(std::size_t index, const s16* samples, std::size_t count,
                               u32 rate_divisor)
{
  if (index >= kSpeakers || GetOutputRate() == 0)
    return;
  SourceFifo& fifo = m_speaker_fifos[index];
  // Also applies to granules already queued, because MixInto reads the divisor per call and not
  // per granule.
  fifo.SetRateDivisor(rate_divisor);
  for (std::size_t i = 0; i < count; ++i)
    fifo.PushFrame(samples[i], samples[i]);
}

void Mixer::PushPortalSamples(const s16* samples, std::size_t count)
{
  if (GetOutputRate() == 0)
    return;
  for (std::size_t i = 0; i < count; ++i)
    m_portal_fifo.PushFrame(samples[i], samples[i]);
}

void Mixer::SetDmaRateDivisor(u32 divisor)
{
  m_dma_fifo.SetRateDivisor(divisor);
}

void Mixer::SetStreamRateDivisor(u32 divisor)
{
  m_stream_fifo.SetRateDivisor(divisor);
}

void Mixer::SetStreamVolume(u32 left, u32 right)
{
  // Stretches 0 to 255 onto 0 to 256 so that the maximum is exactly full level: 127 stays 127, 128
  // gives 129 and 255 gives 256.
  const auto scale = [](u32 v)
  {
    v = std::min<u32>(v, 255);
    return static_cast<s32>(v + (v >> 7));
  };
  m_stream_fifo.SetVolume(scale(left), scale(right));
}

void Mixer::SetSpeakerVolume(std::size_t index, u32 left, u32 right)
{
  if (index >= kSpeakers)
    return;
  m_speaker_fifos[index].SetVolume(static_cast<s32>(left + left / 128),
                                   static_cast<s32>(right + right / 128));
}

std::size_t Mixer::MixStereo(s16* out, std::size_t frames)
{
  if (out == nullptr)
    return 0;
  std::memset(out, 0, frames * 2 * sizeof(s16));
  const bool routing = m_speaker_routing.load(std::memory_order_relaxed);
  m_dma_fifo.MixInto(out, frames);
  m_stream_fifo.MixInto(out, frames);
  for (std::size_t i = 0; i < kSpeakers; ++i)
  {
    // A routed speaker is drained by MixRoutedSpeaker for its own stream; mixing it here too would
    // take granules from that stream.
    if (!(routing && m_speaker_routed[i].load(std::memory_order_relaxed)))
      m_speaker_fifos[i].MixInto(out, frames);
  }
  m_portal_fifo.MixInto(out, frames);
  for (SourceFifo& fifo : m_gba_fifos)
    fifo.MixInto(out, frames);
  return frames;
}

std::size_t Mixer::MixRoutedSpeaker(std::size_t index, s16* out, std::size_t frames)
{
  if (out == nullptr || index >= kSpeakers)
    return 0;
  std::memset(out, 0, frames * 2 * sizeof(s16));
  m_speaker_fifos[index].MixInto(out, frames);
  return frames;
}

std::size_t Mixer::MixSurround(float* out, std::size_t frames)
{
  if (frames == 0 || out == nullptr)
    return 0;
  // Cleared ahead of the checks, so a request refused below leaves silence and not old data.
  std::memset(out, 0, frames * kSurroundChannels * sizeof(float));

  const std::size_t needed = m_surround_decoder.FramesNeeded(frames);
  // Checked before mixing, because MixStereo would take granules from the queues that could not be
  // used afterwards.
  if (needed > kScratchFrames)
  {
    PanicAlertFmtT(AUDIO, "needed_frames would overflow m_scratch_buffer: {} -> {} > {}", frames,
                   needed, kScratchFrames);
    // Nothing was mixed: the stream gets silence for this call and may ask again with less.
    return 0;
  }
  if (frames > SurroundUpmixer::kMaxFrames)
  {
    ERROR_LOG_FMT(AUDIO, "Surround request of {} frames exceeds the {} the decoder holds", frames,
                  SurroundUpmixer::kMaxFrames);
    return 0;
  }

  std::array<s16, kScratchFrames * 2> scratch;
  const std::size_t got = MixStereo(scratch.data(), needed);
  if (got != needed)
  {
    ERROR_LOG_FMT(AUDIO,
                  "Error decoding surround frames: needed {} frames for {} samples but got {}",
                  needed, frames, got);
    return 0;
  }
  m_surround_decoder.PutFrames(scratch.data(), needed);
  m_surround_decoder.ReceiveFrames(out, frames);
  return frames;
}

void Mixer::DoState(PointerWrap& p)
{
  ForEachSource([&p](SourceFifo& fifo) { fifo.DoState(p); });
}

void Mixer::StartDump(WaveFileWriter& writer, bool& active, const char* name,
                      const std::string& path, u32 rate_divisor)
{
  if (active)
  {
    WARN_LOG_FMT(AUDIO, "{} Audio logging has already been started", name);
    return;
  }
  if (writer.Start(path, rate_divisor))
  {
    active = true;
    NOTICE_LOG_FMT(AUDIO, "Starting {} Audio logging", name);
  }
  else
  {
    // active stays false after a failed start, so PushConsoleFrames sends this writer nothing.
    writer.Stop();
    NOTICE_LOG_FMT(AUDIO, "Unable to start {} Audio logging", name);
  }
}

void Mixer::StopDump(WaveFileWriter& writer, bool& active, const char* name)
{
  if (!active)
  {
    WARN_LOG_FMT(AUDIO, "{} Audio logging has already been stopped", name);
    return;
  }
  active = false;
  writer.Stop();
  NOTICE_LOG_FMT(AUDIO, "Stopping {} Audio logging", name);
}

void Mixer::StartDtkDump(const std::string& path)
{
  StartDump(m_dtk_writer, m_dtk_dump_active, "DTK", path, m_stream_fifo.GetRateDivisor());
}

void Mixer::StartDspDump(const std::string& path)
{
  StartDump(m_dsp_writer, m_dsp_dump_active, "DSP", path, m_dma_fifo.GetRateDivisor());
}

void Mixer::StopDtkDump()
{
  StopDump(m_dtk_writer, m_dtk_dump_active, "DTK");
}

void Mixer::StopDspDump()
{
  StopDump(m_dsp_writer, m_dsp_dump_active, "DSP");
}

// Runs in the constructor and on config changes. The mixing side reads these copies, not the
// config. Relaxed stores mean that a mix under way may see some old and some new values.
void Mixer::RefreshConfig()
{
  m_emulation_speed.store(Config::Get(Config::MAIN_EMULATION_SPEED), std::memory_order_relaxed);
  m_preserve_pitch.store(Config::Get(Config::MAIN_AUDIO_PRESERVE_PITCH), std::memory_order_relaxed);
  m_fill_gaps.store(Config::Get(Config::MAIN_AUDIO_FILL_GAPS), std::memory_order_relaxed);
  m_buffer_ms.store(Config::Get(Config::MAIN_AUDIO_BUFFER_SIZE), std::memory_order_relaxed);
  m_speaker_routing.store(Config::Get(Config::MAIN_WIIMOTE_AUDIO_ROUTING_ENABLED),
                          std::memory_order_relaxed);
  for (std::size_t i = 0; i < kSpeakers; ++i)
  {
    m_speaker_routed[i].store(Config::Get(Config::MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED[i]),
                              std::memory_order_relaxed);
  }
  m_dump_audio.store(Config::Get(Config::MAIN_DUMP_AUDIO), std::memory_order_relaxed);
}
