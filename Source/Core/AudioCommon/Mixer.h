#pragma once

#include <array>
#include <atomic>

#include "Common/CommonTypes.h"

class PointerWrap;

// Collects the console's sample streams (audio DMA, disc streaming) in FIFOs at their input
// rates for the sound stream's thread to pull.
class Mixer
{
public:
  // Input rate = kFixedSampleRateDividend / divisor.
  static constexpr u32 kFixedSampleRateDividend = 108000000;
  static constexpr u32 kFifoFrames = 0x4000;

  class MixerFifo
  {
  public:
    explicit MixerFifo(u32 sample_rate_divisor) : m_input_sample_rate_divisor(sample_rate_divisor)
    {
    }

    // Frames of big-endian signed 16-bit left/right samples; frames beyond the free space are
    // dropped.
    void PushSamples(const s16* samples, u32 num_frames);
    // Takes up to num_frames host-order stereo frames; returns how many it took.
    u32 PopFrames(s16* destination, u32 num_frames);
    u32 AvailableFrames() const;

    void SetInputSampleRateDivisor(u32 divisor) { m_input_sample_rate_divisor.store(divisor); }
    u32 GetInputSampleRateDivisor() const { return m_input_sample_rate_divisor.load(); }
    void SetVolume(u32 left, u32 right);
    u32 GetLeftVolume() const { return m_left_volume.load(); }
    u32 GetRightVolume() const { return m_right_volume.load(); }
    void DoState(PointerWrap& p);

  private:
    std::array<s16, kFifoFrames * 2> m_buffer{};
    std::atomic<u32> m_write_index{0};
    std::atomic<u32> m_read_index{0};
    std::atomic<u32> m_input_sample_rate_divisor;
    std::atomic<u32> m_left_volume{256};
    std::atomic<u32> m_right_volume{256};
  };

  Mixer();

  void PushSamples(const s16* samples, u32 num_frames);
  void PushStreamingSamples(const s16* samples, u32 num_frames);

  void SetDMAInputSampleRateDivisor(u32 divisor);
  void SetStreamInputSampleRateDivisor(u32 divisor);
  // Each volume is clamped to 255 and stored as v + v / 128, so that 255 is full scale.
  void SetStreamingVolume(u32 left_volume, u32 right_volume);

  MixerFifo& GetDMAFifo() { return m_dma_mixer; }
  MixerFifo& GetStreamingFifo() { return m_streaming_mixer; }

  void DoState(PointerWrap& p);

private:
  MixerFifo m_dma_mixer;
  MixerFifo m_streaming_mixer;
};
