#pragma once

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"

// Decodes matrix-encoded stereo into 5.1 in fixed blocks. Each block is steered by its own
// energies: in-phase content moves to the centre, anti-phase content to the back, the rest
// stays in the fronts; the LFE carries the low-passed sum. Output frames are 6 floats in the
// order front left, front centre, front right, back left, back right, LFE.
class SurroundDecoder
{
public:
  // The only channel setup this decoder knows: 5.1.
  static constexpr u32 kChannelSetup51 = 0x8001102A;
  static constexpr std::size_t kMaxBlockSize = 16384;
  static constexpr std::size_t kChannels = 6;

  // False for another channel setup or a block size it cannot hold.
  bool Init(u32 channel_setup, u32 block_size, u32 sample_rate);
  // `input` holds block_size interleaved stereo frames in -1..1; the result holds block_size
  // decoded frames and stays valid until the next call.
  const float* Decode(const float* input);

  u32 GetBlockSize() const { return m_block_size; }

private:
  u32 m_block_size = 0;
  float m_lfe_coefficient = 0.0f;
  float m_lfe_state = 0.0f;
  float m_centre_steer = 0.0f;
  float m_back_steer = 0.0f;
  std::array<float, kMaxBlockSize * kChannels> m_output{};
};
