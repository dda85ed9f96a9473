#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace AudioCommon
{
// Where the console's audio hardware delivers its samples and its rate and volume registers:
// the audio DMA, disc streaming and the audio interface push here, the mixer implements it.
class SampleSink
{
public:
  // Pairs of big-endian 16-bit values, right then left, as the audio DMA and the disc stream
  // deliver them.
  virtual void PushDmaSamples(const s16* samples, std::size_t frames) = 0;
  virtual void PushStreamSamples(const s16* samples, std::size_t frames) = 0;

  virtual void SetDmaRateDivisor(u32 divisor) = 0;
  virtual void SetStreamRateDivisor(u32 divisor) = 0;
  // From the audio interface's volume register: each value is clamped to 255, 255 being unity.
  virtual void SetStreamVolume(u32 left, u32 right) = 0;

  // The queued samples and rates, saved with the audio interface.
  virtual void DoState(PointerWrap& p) = 0;

protected:
  ~SampleSink() = default;
};
} // namespace AudioCommon
