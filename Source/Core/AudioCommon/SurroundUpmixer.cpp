/*
 * Bridges 16-bit stereo input and a block-based 5.1 decoder through a ring of float samples.
 * PutFrames decodes whole blocks and pushes them in output order through PushSample; ReceiveFrames
 * takes any count out again, and FramesNeeded tells a caller how much to put in first. The ring
 * positions and count are plain integers with no lock, so calls must not overlap.
 */
#include "AudioCommon/SurroundUpmixer.h"

#include <algorithm>

#include "AudioCommon/SurroundDecoder.h"
#include "Common/Logging/Log.h"

namespace
{
constexpr s32 kRingMask = static_cast<s32>(SurroundUpmixer::kRingSamples) - 1;
// The decoder's positions (front left, centre, front right, back left, back right, LFE) in the
// order a 5.1 frame goes out: front left, front right, centre, LFE, back left, back right.
constexpr std::array<std::size_t, 6> kOutputOrder = {0, 2, 1, 5, 3, 4};
} // namespace

SurroundUpmixer::SurroundUpmixer(u32 sample_rate, u32 block_size)
    : m_block_size(block_size), m_decoder(std::make_unique<SurroundDecoder>())
{
  if (!m_decoder->Init(SurroundDecoder::kChannelSetup51, block_size, sample_rate))
  {
    ERROR_LOG_FMT(AUDIO, "Surround decoder rejected a block size of {} frames", block_size);
    // Without a decoder PutFrames returns at once, so ReceiveFrames gives silence.
    m_decoder.reset();
  }
}

SurroundUpmixer::~SurroundUpmixer() = default;

std::size_t SurroundUpmixer::FramesNeeded(std::size_t frames) const
{
  const std::size_t held = static_cast<std::size_t>(m_ring_count);
  if (held >= frames * kChannels)
    return 0;
  // With 512-frame blocks and 100 of 800 frames held, 700 are missing: 700 + 512 - 188 = 1024, two
  // blocks.
  const std::size_t missing = frames - held / kChannels;
  return missing + m_block_size - (missing % m_block_size);
}

void SurroundUpmixer::PushSample(float value)
{
  m_ring[static_cast<std::size_t>(m_ring_write)] = value;
  m_ring_write = (m_ring_write + 1) & kRingMask;
  // When full, the oldest sample gives way to the new one. PutFrames pushes six samples a frame,
  // so the read position ends on a frame start again.
  if (m_ring_count == static_cast<s32>(kRingCapacity))
    m_ring_read = (m_ring_read + 1) & kRingMask;
  else
    ++m_ring_count;
}

void SurroundUpmixer::PutFrames(const s16* stereo, std::size_t frames)
{
  if (!m_decoder)
    return;
  while (frames >= m_block_size)
  {
    for (std::size_t i = 0; i < std::size_t{m_block_size} * 2; ++i)
      m_block_input[i] = static_cast<float>(stereo[i]) / 32767.0f;
    const float* decoded = m_decoder->Decode(m_block_input.data());
    for (std::size_t frame = 0; frame < m_block_size; ++frame)
    {
      for (std::size_t position : kOutputOrder)
        PushSample(decoded[frame * kChannels + position]);
    }
    stereo += std::size_t{m_block_size} * 2;
    frames -= m_block_size;
  }
}

void SurroundUpmixer::ReceiveFrames(float* out, std::size_t frames)
{
  const std::size_t wanted = frames * kChannels;
  const std::size_t available = std::min(wanted, static_cast<std::size_t>(m_ring_count));
  for (std::size_t i = 0; i < available; ++i)
  {
    out[i] = m_ring[static_cast<std::size_t>(m_ring_read)];
    m_ring_read = (m_ring_read + 1) & kRingMask;
  }
  m_ring_count -= static_cast<s32>(available);
  std::fill(out + available, out + wanted, 0.0f);
}
