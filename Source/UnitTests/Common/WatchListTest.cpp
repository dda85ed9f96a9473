/*
 * Exercises a list of named memory addresses: first editing by index and by address, then saving
 * to text lines and loading them again. An address identifies an entry, so setting a known one
 * renames it in place.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Common/Debug/WatchList.h"

TEST(WatchListTest, SetRenamesByAddress)
{
  Common::WatchList watches;
  EXPECT_EQ(watches.Set(0x80001000, "health"), 0u);
  EXPECT_EQ(watches.Set(0x80002000, "lives"), 1u);
  watches.At(0).is_locked = true;
  EXPECT_EQ(watches.Set(0x80001000, "hp"), 0u);
  EXPECT_EQ(watches.At(0).name, "hp");
  EXPECT_TRUE(watches.At(0).is_locked);
  EXPECT_TRUE(watches.At(1).is_enabled);
  EXPECT_FALSE(watches.At(1).is_locked);
  EXPECT_THROW(watches.At(2), std::out_of_range);

  // Entry 1 now owns 0x80003000, so the Set of that address below renames it and adds nothing.
  // 0x80004000 becomes entry 2 and moves to index 1 after the erase.
  watches.Update(1, 0x80003000, "coins");
  watches.Rename(0, "health");
  watches.Set(0x80003000, "coins again");
  watches.Set(0x80004000, "x");
  watches.EraseAddress(0x80003000);
  ASSERT_EQ(watches.GetEntries().size(), 2u);
  EXPECT_EQ(watches.At(1).address, 0x80004000u);
  EXPECT_TRUE(watches.At(0).is_locked); // kept when entries move
  watches.Erase(0);
  EXPECT_EQ(watches.At(0).name, "x");
  watches.Clear();
  EXPECT_TRUE(watches.GetEntries().empty());
}

TEST(WatchListTest, LinesRoundTrip)
{
  Common::WatchList watches;
  watches.Set(0x80001000, "player health");
  watches.Set(0x1c, "  padded name");
  watches.Set(0, "");
  const std::vector<std::string> lines = watches.WriteLines();
  // Addresses are hexadecimal without prefix or padding. One blank separates them from the name,
  // so "1c" is followed by three blanks here: the separator and two from the name.
  EXPECT_EQ(lines, (std::vector<std::string>{"80001000 player health", "1c   padded name", "0 "}));

  Common::WatchList restored;
  restored.ReadLines(lines);
  ASSERT_EQ(restored.GetEntries().size(), 3u);
  EXPECT_EQ(restored.At(0).address, 0x80001000u);
  EXPECT_EQ(restored.At(0).name, "player health");
  // White space after the address is skipped, so leading blanks of a name do not survive.
  EXPECT_EQ(restored.At(1).name, "padded name");
  EXPECT_TRUE(restored.At(1).is_enabled);

  Common::WatchList odd;
  odd.ReadLines({"zz not hex", "abc\tname\twith tab"});
  // Text that does not start with a hexadecimal number still gives an entry, with address 0 and no
  // name.
  EXPECT_EQ(odd.At(0).address, 0u);
  EXPECT_EQ(odd.At(0).name, "");
  EXPECT_EQ(odd.At(1).address, 0xabcu);
  EXPECT_EQ(odd.At(1).name, "name\twith tab");
}
