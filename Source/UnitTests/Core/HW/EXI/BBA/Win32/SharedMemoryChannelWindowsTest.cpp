// The shared-memory channel between adapter instances on Windows: the named mapping, its mutex
// and the wake-ups of a member that waits for a message.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "Core/HW/EXI/BBA/SharedMemoryChannel.h"

namespace
{
using ExpansionInterface::SharedMemoryChannel;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string ChannelName(const char* test)
{
  return std::string("velmora-test-channel-") + test + "-" + std::to_string(GetCurrentProcessId());
}

TEST(SharedMemoryChannelWindowsTest, MembersShareTheRingAndAWaitingMemberWakesForAMessage)
{
  SharedMemoryChannel x;
  SharedMemoryChannel y;
  ASSERT_TRUE(x.Connect(ChannelName("ring")));
  ASSERT_TRUE(y.Connect(ChannelName("ring")));

  EXPECT_FALSE(x.Send(std::vector<u8>(SharedMemoryChannel::kMaxMessageSize + 1, 1), seconds(1)));
  constexpr std::size_t sent = SharedMemoryChannel::kSlotCount + 3;
  for (std::size_t i = 0; i < sent; ++i)
    ASSERT_TRUE(x.Send(std::vector<u8>{static_cast<u8>(i)}, seconds(1)));
  for (std::size_t i = sent - SharedMemoryChannel::kSlotCount; i < sent; ++i)
    ASSERT_EQ(y.Receive(milliseconds(50)), std::vector<u8>{static_cast<u8>(i)});
  EXPECT_EQ(x.Receive(milliseconds(0)), std::nullopt) << "the sender hears none of its own";

  // A member waiting with a long timeout gets a message sent while it waits, long before the
  // timeout ends; an empty wait ends at its timeout.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(y.Receive(milliseconds(100)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(90));
  auto waiting = std::async(std::launch::async, [&] { return y.Receive(seconds(20)); });
  Sleep(200);
  const auto sent_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(x.Send(std::vector<u8>{0xAB}, seconds(1)));
  EXPECT_EQ(waiting.get(), std::vector<u8>{0xAB});
  EXPECT_LT(std::chrono::steady_clock::now() - sent_at, seconds(5));
}

TEST(SharedMemoryChannelWindowsTest, ALateMemberSeesOnlyLaterMessagesAndBadNamesAreRefused)
{
  SharedMemoryChannel x;
  ASSERT_TRUE(x.Connect(ChannelName("late")));
  ASSERT_TRUE(x.Send(std::vector<u8>{1}, seconds(1)));
  SharedMemoryChannel late;
  ASSERT_TRUE(late.Connect(ChannelName("late")));
  EXPECT_EQ(late.Receive(milliseconds(20)), std::nullopt);
  ASSERT_TRUE(x.Send(std::vector<u8>{2}, seconds(1)));
  EXPECT_EQ(late.Receive(milliseconds(1000)), std::vector<u8>{2});

  SharedMemoryChannel bad;
  EXPECT_FALSE(bad.Connect("a\\b"));
  EXPECT_FALSE(bad.IsConnected());
  EXPECT_FALSE(bad.Send(std::vector<u8>{3}, milliseconds(10)));
}
} // namespace
