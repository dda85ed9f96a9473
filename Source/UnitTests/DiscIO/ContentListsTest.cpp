/*
 * Checks that ContentListsEqual treats two lists as equal only when length, order and every field
 * of the entries agree.
 */
#include <vector>

#include <gtest/gtest.h>

#include "DiscIO/Wii/Formats.h"

namespace
{
using IOS::ES::Content;

// The first hash byte follows the id, so entries with different ids differ in their hash too.
Content Entry(u32 id, u16 index)
{
  Content content{id, index, 1, 0x8000, {}};
  content.sha1[0] = static_cast<u8>(id);
  return content;
}
} // namespace

TEST(ContentListsTest, EqualOnlyWithTheSameEntriesInTheSameOrder)
{
  const std::vector<Content> list{Entry(1, 0), Entry(2, 1)};
  Content other_type = Entry(2, 1);
  other_type.type = 0x4001;
  Content other_size = Entry(2, 1);
  other_size.size = 0x8001;
  Content other_hash = Entry(2, 1);
  // Changes the last hash byte, which a comparison that stops early would miss.
  other_hash.sha1[19] = 1;
  const struct
  {
    std::vector<Content> other;
    bool equal;
  } cases[] = {
      {list, true},
      {{Entry(2, 1), Entry(1, 0)}, false},
      {{Entry(1, 0)}, false},
      {{Entry(1, 0), Entry(3, 1)}, false},
      {{Entry(1, 0), Entry(2, 2)}, false},
      {{Entry(1, 0), other_type}, false},
      {{Entry(1, 0), other_size}, false},
      {{Entry(1, 0), other_hash}, false},
  };
  // Both argument orders are tried, so the one-entry list stands on either side.
  for (std::size_t i = 0; i < std::size(cases); ++i)
  {
    EXPECT_EQ(IOS::ES::ContentListsEqual(list, cases[i].other), cases[i].equal) << i;
    EXPECT_EQ(IOS::ES::ContentListsEqual(cases[i].other, list), cases[i].equal) << i;
  }
  EXPECT_TRUE(IOS::ES::ContentListsEqual({}, {}));
}
