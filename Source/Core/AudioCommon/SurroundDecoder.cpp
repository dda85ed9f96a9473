/*
 * Spreads stereo blocks over front left, centre, front right, two back channels and LFE, steered
 * by how much of the energy both inputs share. Init must succeed first: it fixes the block size
 * and clears the state. Steering and low-pass state carry over, so blocks must be decoded in
 * order, and each Decode overwrites the array returned by the last.
 */
#include "AudioCommon/SurroundDecoder.h"

#include <cmath>

namespace
{
// Crossover of the LFE's one-pole low-pass.
constexpr double kLfeCutoffHz = 120.0;
constexpr double kPi = 3.14159265358979323846;
} // namespace

bool SurroundDecoder::Init(u32 channel_setup, u32 block_size, u32 sample_rate)
{
  if (channel_setup != kChannelSetup51 || block_size == 0 || block_size > kMaxBlockSize)
    return false;
  m_block_size = block_size;
  // About 0.0156 at 48000 Hz; a rate of 0 keeps the LFE silent.
  m_lfe_coefficient =
      sample_rate == 0
          ? 0.0f
          : static_cast<float>(1.0 - std::exp(-2.0 * kPi * kLfeCutoffHz / sample_rate));
  m_lfe_state = 0.0f;
  m_centre_steer = 0.0f;
  m_back_steer = 0.0f;
  m_output.fill(0.0f);
  return true;
}

const float* SurroundDecoder::Decode(const float* input)
{
  double sum_energy = 0.0;
  double difference_energy = 0.0;
  for (u32 i = 0; i < m_block_size; ++i)
  {
    const double left = input[2 * i];
    const double right = input[2 * i + 1];
    sum_energy += (left + right) * (left + right);
    difference_energy += (left - right) * (left - right);
  }
  const double total = sum_energy + difference_energy;
  // The two shares add up to 1; silence gives 0 for both instead of dividing by zero.
  const float centre = total > 0.0 ? static_cast<float>(sum_energy / total) : 0.0f;
  const float back = total > 0.0 ? static_cast<float>(difference_energy / total) : 0.0f;

  // The steering glides from the previous block's to this one's so that blocks do not click.
  const float step = 1.0f / static_cast<float>(m_block_size);
  for (u32 i = 0; i < m_block_size; ++i)
  {
    const float mix = static_cast<float>(i + 1) * step;
    const float c = m_centre_steer + (centre - m_centre_steer) * mix;
    const float s = m_back_steer + (back - m_back_steer) * mix;
    const float left = input[2 * i];
    const float right = input[2 * i + 1];
    const float mid = 0.5f * (left + right);
    const float side = 0.5f * (left - right);
    m_lfe_state += (mid - m_lfe_state) * m_lfe_coefficient;

    float* frame = &m_output[static_cast<std::size_t>(i) * kChannels];
    // With left 1, right 0 and both steers at 0.5, the front gets 0.5, 0.25, 0 and the back 0.25,
    // -0.25.
    frame[0] = left - c * mid - s * side;
    frame[1] = c * mid;
    frame[2] = right - c * mid + s * side;
    frame[3] = s * side;
    frame[4] = -s * side;
    frame[5] = m_lfe_state;
  }
  m_centre_steer = centre;
  m_back_steer = back;
  return m_output.data();
}
