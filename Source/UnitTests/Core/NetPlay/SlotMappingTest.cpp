/*
 * Checks the arithmetic between console ports and a player's own pads with fixed owner tables. A
 * table holds one player id per port and is passed in with each call, so the tests share no state
 * and can run in any order. The same kind of table serves the Wii Remote slot order and the choice
 * of the port that sends batched polls.
 */
#include <gtest/gtest.h>

#include <array>

#include "Core/NetPlay/SlotMapping.h"

using NetPlay::PortMap;

// The local controller of each console port, and its way back, for local player 1.
TEST(SlotMappingTest, PortsAndLocalPadsMapBothWays)
{
  struct Case
  {
    PortMap owners;
    std::array<int, 4> local_pad_of_port;
    std::array<int, 4> port_of_local_pad;
  };
  // In the first row player 1 owns ports 0 and 2, so port 2 is its pad 1 and pad 1 leads back to
  // port 2; 4 means no such pad or port.
  const Case cases[] = {
      {{1, 2, 1, 0}, {0, 4, 1, 4}, {0, 2, 4, 4}},
      {{2, 2, 2, 2}, {4, 4, 4, 4}, {4, 4, 4, 4}},
      {{0, 0, 0, 1}, {4, 4, 4, 0}, {3, 4, 4, 4}},
      {{1, 1, 1, 1}, {0, 1, 2, 3}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases)
  {
    for (int i = 0; i < 4; ++i)
    {
      EXPECT_EQ(NetPlay::SlotToLocalIndex(i, c.owners, 1), c.local_pad_of_port[i]) << i;
      EXPECT_EQ(NetPlay::NthOwnedSlot(i, c.owners, 1), c.port_of_local_pad[i]) << i;
    }
  }
  // A count that starts at -1 finds entry 0 for n = -1 when the player does not own it.
  EXPECT_EQ(NetPlay::NthOwnedSlot(-1, {2, 1, 0, 0}, 1), 0);
  EXPECT_EQ(NetPlay::SlotToLocalIndex(4, {1, 1, 1, 1}, 1), 4);
}

TEST(SlotMappingTest, LocalWiimoteSlotsComeFirst)
{
  EXPECT_EQ(NetPlay::LocalFirstSlotOrder({2, 1, 2, 0}, 1), (std::array<int, 4>{1, 0, 2, 3}));
  EXPECT_EQ(NetPlay::LocalFirstSlotOrder({0, 0, 1, 1}, 1), (std::array<int, 4>{2, 3, 0, 1}));
  EXPECT_EQ(NetPlay::LocalFirstSlotOrder({2, 2, 2, 2}, 1), (std::array<int, 4>{0, 1, 2, 3}));
}

TEST(SlotMappingTest, BatchedPollsSendFromTheFirstPortWithNoMappedPortBelow)
{
  EXPECT_TRUE(NetPlay::NoOwnedSlotBefore(0, {1, 2, 0, 0}));
  EXPECT_FALSE(NetPlay::NoOwnedSlotBefore(1, {1, 2, 0, 0}));
  EXPECT_TRUE(NetPlay::NoOwnedSlotBefore(2, {0, 0, 1, 2}));
  EXPECT_FALSE(NetPlay::NoOwnedSlotBefore(3, {0, 0, 1, 2}));
  EXPECT_EQ(NetPlay::CountOwned({1, 2, 1, 0}, 1), 2);
}
