#include "AudioCommon/Mixer.h"

#include <algorithm>

#include "Common/ChunkFile.h"
#include "Common/Swap.h"

namespace
{
// 32 kHz on the GameCube clock: the divisors a fresh console uses.
constexpr u32 kDefaultDMADivisor = 3375;
constexpr u32 kDefaultStreamDivisor = 2250;
} // namespace

void Mixer::MixerFifo::PushSamples(const s16* samples, u32 num_frames)
{
  const u32 write = m_write_index.load(std::memory_order_relaxed);
  const u32 read = m_read_index.load(std::memory_order_acquire);
  const u32 free_frames = kFifoFrames - (write - read);
  const u32 frames = std::min(num_frames, free_frames);
  for (u32 i = 0; i < frames; ++i)
  {
    const u32 slot = ((write + i) % kFifoFrames) * 2;
    m_buffer[slot] = static_cast<s16>(Common::swap16(static_cast<u16>(samples[2 * i])));
    m_buffer[slot + 1] = static_cast<s16>(Common::swap16(static_cast<u16>(samples[2 * i + 1])));
  }
  m_write_index.store(write + frames, std::memory_order_release);
}

u32 Mixer::MixerFifo::PopFrames(s16* destination, u32 num_frames)
{
  const u32 read = m_read_index.load(std::memory_order_relaxed);
  const u32 write = m_write_index.load(std::memory_order_acquire);
  const u32 frames = std::min(num_frames, write - read);
  for (u32 i = 0; i < frames; ++i)
  {
    const u32 slot = ((read + i) % kFifoFrames) * 2;
    destination[2 * i] = m_buffer[slot];
    destination[2 * i + 1] = m_buffer[slot + 1];
  }
  m_read_index.store(read + frames, std::memory_order_release);
  return frames;
}

u32 Mixer::MixerFifo::AvailableFrames() const
{
  return m_write_index.load(std::memory_order_acquire) -
         m_read_index.load(std::memory_order_acquire);
}

void Mixer::MixerFifo::SetVolume(u32 left, u32 right)
{
  left = std::min<u32>(left, 255);
  right = std::min<u32>(right, 255);
  m_left_volume.store(left + left / 128);
  m_right_volume.store(right + right / 128);
}

void Mixer::MixerFifo::DoState(PointerWrap& p)
{
  u32 divisor = m_input_sample_rate_divisor.load();
  u32 left = m_left_volume.load();
  u32 right = m_right_volume.load();
  p.Do(divisor);
  p.Do(left);
  p.Do(right);
  if (p.IsReadMode())
  {
    m_input_sample_rate_divisor.store(divisor);
    m_left_volume.store(left);
    m_right_volume.store(right);
  }
}

Mixer::Mixer() : m_dma_mixer(kDefaultDMADivisor), m_streaming_mixer(kDefaultStreamDivisor) {}

void Mixer::PushSamples(const s16* samples, u32 num_frames)
{
  m_dma_mixer.PushSamples(samples, num_frames);
}

void Mixer::PushStreamingSamples(const s16* samples, u32 num_frames)
{
  m_streaming_mixer.PushSamples(samples, num_frames);
}

void Mixer::SetDMAInputSampleRateDivisor(u32 divisor)
{
  m_dma_mixer.SetInputSampleRateDivisor(divisor);
}

void Mixer::SetStreamInputSampleRateDivisor(u32 divisor)
{
  m_streaming_mixer.SetInputSampleRateDivisor(divisor);
}

void Mixer::SetStreamingVolume(u32 left_volume, u32 right_volume)
{
  m_streaming_mixer.SetVolume(left_volume, right_volume);
}

void Mixer::DoState(PointerWrap& p)
{
  m_dma_mixer.DoState(p);
  m_streaming_mixer.DoState(p);
}
