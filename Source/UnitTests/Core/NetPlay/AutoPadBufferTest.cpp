#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Core/NetPlay/AutoPadBuffer.h"

namespace
{
constexpr u64 kSecond = 1'000'000'000;
// A steady clock well past zero, as a running machine's is.
constexpr u64 kStart = 1000 * kSecond;
} // namespace

TEST(AutoPadBufferTest, LatenciesGiveTheBuffer)
{
  struct Case
  {
    std::vector<u32> pings;
    u32 variance;
    u32 frames;
  };
  const Case cases[] = {
      {{100, 40}, 0, 6},
      {{0, 0}, 0, 2},
      // A ping counts up to a second; the variance up to half the ping.
      {{5000, 5000}, 0, 20},
      {{5000}, 0, 20},
      {{100, 100}, 500, 10},
      {{100, 100}, 10, 8},
      {{40, 100, 30}, 0, 6},
  };
  for (const Case& c : cases)
  {
    std::vector<u32> latencies;
    for (const u32 ping : c.pings)
      latencies.push_back(NetPlay::PlayerLatency(ping, c.variance));
    NetPlay::AutoPadBuffer buffer;
    buffer.Switch(true, 0, kStart);
    buffer.Step(kStart, latencies, 0);
    EXPECT_EQ(buffer.Base(), c.frames) << c.pings[0] << " " << c.variance;
  }
}

// One scripted session: each step at its time, the target it leaves. A step is the server's
// 500 ms evaluation or a client's request.
TEST(AutoPadBufferTest, RisesAtOnceFallsSlowlyAndHoldsARequest)
{
  struct Step
  {
    u64 at_ms;
    std::optional<u32> request;
    std::vector<u32> latencies;
    std::optional<u32> answer;
  };
  const std::vector<u32> slow = {100, 40}; // base 6
  const std::vector<u32> fast = {10, 10};  // base 2
  const Step steps[] = {
      // From a target of 10 with base 2: not sooner than 2 s after switching on.
      {0, {}, fast, {}},
      {1500, {}, fast, {}},
      {2000, {}, fast, 9},
      {2500, {}, fast, {}},
      {4000, {}, fast, 8},
      // Steps closer than 500 ms are skipped even when the need rises.
      {4200, {}, {1000, 1000}, {}},
      {4500, {}, slow, {}},
      {6500, {}, slow, 7},
      {8500, {}, slow, 6},
      // 15 asked with base 6: granted base + 2, held 4 s, then the falls resume.
      {9000, 15, {}, 8},
      {9000, {}, slow, {}},
      {12500, {}, slow, {}},
      {13000, {}, slow, 7},
      {13500, {}, slow, {}},
      // A request no larger than the target changes nothing.
      {14000, 7, {}, {}},
  };
  NetPlay::AutoPadBuffer buffer;
  buffer.Switch(true, 10, kStart);
  u32 target = 10;
  for (const Step& step : steps)
  {
    const u64 now = kStart + step.at_ms * 1'000'000;
    const std::optional<u32> answer = step.request ? buffer.Request(*step.request, now, target)
                                                   : buffer.Step(now, step.latencies, target);
    EXPECT_EQ(answer, step.answer) << step.at_ms;
    if (answer)
      target = *answer;
  }
}

TEST(AutoPadBufferTest, SwitchedOffItNeitherStepsNorGrants)
{
  NetPlay::AutoPadBuffer buffer;
  buffer.Switch(false, 6, kStart);
  EXPECT_EQ(buffer.Step(kStart + 10 * kSecond, std::vector<u32>{1000, 1000}, 6), std::nullopt);
  EXPECT_EQ(buffer.Request(15, kStart + 10 * kSecond, 6), std::nullopt);
  // Switching clamps the base to 2..20.
  buffer.Switch(true, 40, kStart);
  EXPECT_EQ(buffer.Base(), 20u);
}
