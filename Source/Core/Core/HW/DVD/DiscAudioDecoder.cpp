/*
 * Decodes streamed disc audio into 16-bit stereo. DecodeStreamBlocks splits the data into blocks,
 * DecodeFrames splits each byte into a left and a right nibble, and DecodeSample adds a prediction
 * from that channel's last two results. The history outlives the call, so consecutive calls
 * continue one stream.
 */
#include "Core/HW/DVD/DiscAudioDecoder.h"

#include <algorithm>

#include "Common/ChunkFile.h"
#include "Common/Swap.h"

namespace DVD
{
namespace
{
// Works at 64 times the output scale. With header 0x04, nibble 0xF becomes -4096, shifted by 4
// gives -256, and with no prediction -256 is the output. The history keeps the value before output
// clamping.
s16 DecodeSample(u8 nibble, u8 header, s32& history_1, s32& history_2)
{
  const u32 filter = header >> 4;
  const u32 shift = header & 0x0F;

  // The four prediction filters of CD-ROM XA ADPCM.
  s32 prediction;
  switch (filter)
  {
  case 1:
    prediction = 60 * history_1;
    break;
  case 2:
    prediction = 115 * history_1 - 52 * history_2;
    break;
  case 3:
    prediction = 98 * history_1 - 55 * history_2;
    break;
  default:
    prediction = 0;
    break;
  }
  prediction = std::clamp((prediction + 32) >> 6, -0x200000, 0x1FFFFF);

  // Placing the nibble in the top four bits makes its high bit the sign, so the right shift
  // extends it.
  const s16 placed = static_cast<s16>(static_cast<u16>(nibble << 12));
  const s32 sample = (placed >> shift) * 64;
  const s32 value = sample + prediction;
  history_2 = history_1;
  history_1 = value;
  return static_cast<s16>(std::clamp(value >> 6, -32768, 32767));
}
} // namespace

void DiscAudioDecoder::Reset()
{
  m_left_1 = m_left_2 = m_right_1 = m_right_2 = 0;
}

void DiscAudioDecoder::DecodeFrames(std::span<const u8, kBlockSize> block,
                                    std::span<s16, kFramesPerBlock * 2> out)
{
  const u8 left_header = block[0];
  const u8 right_header = block[1];
  for (size_t frame = 0; frame < kFramesPerBlock; ++frame)
  {
    const u8 data = block[4 + frame];
    out[2 * frame] = DecodeSample(data & 0x0F, left_header, m_left_1, m_left_2);
    out[2 * frame + 1] = DecodeSample(data >> 4, right_header, m_right_1, m_right_2);
  }
}

void DiscAudioDecoder::DoState(PointerWrap& p)
{
  p.Do(m_left_1);
  p.Do(m_left_2);
  p.Do(m_right_1);
  p.Do(m_right_2);
}

u64 DecodeStreamBlocks(DiscAudioDecoder& decoder, std::span<s16> out, u64 block_count,
                       std::span<const u8> data)
{
  const u64 capacity = out.size() / (DiscAudioDecoder::kFramesPerBlock * 2);
  // The smallest limit wins and a partial block is ignored: 100 bytes hold 3 blocks, and 4 bytes
  // are left over.
  const u64 count = std::min({data.size() / DiscAudioDecoder::kBlockSize, block_count, capacity});
  for (u64 i = 0; i < count; ++i)
  {
    const std::span<s16, DiscAudioDecoder::kFramesPerBlock* 2> frames =
        out.subspan(i * DiscAudioDecoder::kFramesPerBlock * 2)
            .first<DiscAudioDecoder::kFramesPerBlock * 2>();
    decoder.DecodeFrames(
        data.subspan(i * DiscAudioDecoder::kBlockSize).first<DiscAudioDecoder::kBlockSize>(),
        frames);
    for (s16& sample : frames)
      sample = static_cast<s16>(Common::swap16(static_cast<u16>(sample)));
  }
  return count;
}
} // namespace DVD
