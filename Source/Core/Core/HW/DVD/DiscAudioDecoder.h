#pragma once

// The drive's 4-bit ADPCM decoder for audio streamed straight from the disc. A 32-byte block
// holds a header byte per channel and 28 stereo frames.

#include <array>
#include <cstddef>
#include <span>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace DVD
{
class DiscAudioDecoder
{
public:
  static constexpr size_t kBlockSize = 32;
  static constexpr size_t kFramesPerBlock = 28;

  void Reset();
  // One block into 28 frames of host-order left/right samples.
  void DecodeFrames(std::span<const u8, kBlockSize> block, std::span<s16, kFramesPerBlock * 2> out);
  void DoState(PointerWrap& p);

private:
  // Per channel the last two results, 64 times the output scale.
  s32 m_left_1 = 0;
  s32 m_left_2 = 0;
  s32 m_right_1 = 0;
  s32 m_right_2 = 0;
};

// Decodes up to block_count whole blocks of data into out (28 big-endian stereo frames per
// block); returns the number decoded.
u64 DecodeStreamBlocks(DiscAudioDecoder& decoder, std::span<s16> out, u64 block_count,
                       std::span<const u8> data);
} // namespace DVD
