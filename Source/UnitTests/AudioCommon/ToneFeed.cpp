/*
 * Computes a sine tone block by block on the calling thread, byte-swaps it and hands it to the
 * mixer, so the call lasts about as long as the tone.
 */
#include "ToneFeed.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "AudioCommon/Mixer.h"
#include "Common/Swap.h"

void FeedToneInRealTime(Mixer& mixer, double amplitude, double seconds)
{
  constexpr int kFrames = 320;
  std::vector<s16> block(2 * kFrames);
  const auto start = std::chrono::steady_clock::now();
  const int chunks = static_cast<int>(std::lround(seconds * 100));
  for (int chunk = 0; chunk < chunks; ++chunk)
  {
    for (int i = 0; i < kFrames; ++i)
    {
      const double t = (chunk * kFrames + i) / 32000.0;
      const s16 v = static_cast<s16>(std::lround(amplitude * std::sin(2 * M_PI * 500.0 * t)));
      block[2 * i] = static_cast<s16>(Common::swap16(static_cast<u16>(v)));
      block[2 * i + 1] = block[2 * i];
    }
    mixer.PushDmaSamples(block.data(), kFrames);
    // Deadlines count from the start, so the time a push takes does not accumulate as drift.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (chunk + 1)));
  }
}
