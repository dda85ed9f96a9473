#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "Common/CommonTypes.h"

class SurroundDecoder;

// Turns the mixer's 16-bit stereo frames into 5.1 float frames: feeds the block decoder whole
// blocks, reorders its channels and keeps the decoded frames in a ring, so that a stream can
// take any number of frames (up to kMaxFrames) per call.
class SurroundUpmixer
{
public:
  static constexpr std::size_t kChannels = 6;
  static constexpr std::size_t kRingSamples = 32768;
  // Whole 5.1 frames the ring holds. A full ring drops whole frames, so that reading never
  // starts inside a frame (32768 is not a multiple of 6).
  static constexpr std::size_t kMaxFrames = kRingSamples / kChannels;
  static constexpr std::size_t kRingCapacity = kMaxFrames * kChannels;

  SurroundUpmixer(u32 sample_rate, u32 block_size);
  ~SurroundUpmixer();
  SurroundUpmixer(const SurroundUpmixer&) = delete;
  SurroundUpmixer& operator=(const SurroundUpmixer&) = delete;

  // Stereo frames to put in (a multiple of the block size) before `frames` can be taken out.
  std::size_t FramesNeeded(std::size_t frames) const;
  // `frames` is a multiple of the block size; a partial last block is not decoded.
  void PutFrames(const s16* stereo, std::size_t frames);
  // Frames the ring does not hold come out as silence.
  void ReceiveFrames(float* out, std::size_t frames);

  u32 GetBlockSize() const { return m_block_size; }
  std::size_t GetBufferedSamples() const { return static_cast<std::size_t>(m_ring_count); }

private:
  void PushSample(float value);

  u32 m_block_size;
  std::unique_ptr<SurroundDecoder> m_decoder;
  std::array<float, kRingSamples> m_block_input{};
  std::array<float, kRingSamples> m_ring{};
  s32 m_ring_read = 0;
  s32 m_ring_write = 0;
  s32 m_ring_count = 0;
};
