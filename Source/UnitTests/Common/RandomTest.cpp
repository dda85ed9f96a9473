#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <thread>

#include "Common/CommonTypes.h"
#include "Common/Math/Random.h"
#include "TestSupport/AlertRecorder.h"

TEST(RandomTest, FillsBuffersWithFreshBytes)
{
  AlertRecorder alerts;
  std::array<u8, 16> untouched;
  untouched.fill(0xAB);
  Common::Random::Generate(untouched.data(), 0);
  for (u8 byte : untouched)
    EXPECT_EQ(byte, 0xAB);

  std::array<u8, 1024> first{};
  std::array<u8, 1024> second{};
  Common::Random::Generate(first.data(), first.size());
  Common::Random::Generate(second.data(), second.size());
  EXPECT_NE(first, second);

  // A fair source sets about half the bits; the bounds are over 10 standard deviations wide.
  int ones = 0;
  for (u8 byte : first)
    ones += std::popcount(byte);
  EXPECT_GT(ones, 3700);
  EXPECT_LT(ones, 4500);
  EXPECT_TRUE(alerts.texts().empty());
}

TEST(RandomTest, ThreadsHaveIndependentGenerators)
{
  std::array<std::array<u8, 32>, 4> streams{};
  std::array<std::thread, 4> threads;
  for (std::size_t i = 0; i < threads.size(); ++i)
    threads[i] = std::thread([&streams, i]
                             { Common::Random::Generate(streams[i].data(), streams[i].size()); });
  for (std::thread& thread : threads)
    thread.join();
  for (std::size_t i = 0; i < streams.size(); ++i)
  {
    for (std::size_t j = i + 1; j < streams.size(); ++j)
      EXPECT_NE(streams[i], streams[j]) << i << " " << j;
  }
}

TEST(RandomTest, OversizedRequestIsReported)
{
  AlertRecorder alerts;
  std::array<u8, 1025> buffer{};
  Common::Random::Generate(buffer.data(), buffer.size());
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Condition: ret == 0"));
  EXPECT_TRUE(alerts.Saw("Function: Generate"));

  alerts.clear();
  Common::Random::Generate(buffer.data(), 1024);
  EXPECT_TRUE(alerts.texts().empty());
}
