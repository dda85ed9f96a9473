/*
 * Checks which pieces a content set keeps when they are empty or share an end offset, and what a
 * read gives for bytes no piece covers.
 */
#include "DiscIO/Blob/DiscContent.h"

#include <gtest/gtest.h>

TEST(DiscContentSet, KeepsTheFirstContentForAnEndOffset)
{
  DiscIO::DiscContentSet set;
  set.Insert(0, 4, DiscIO::FillByteSource{0x11});
  set.Insert(2, 2, DiscIO::FillByteSource{0x22});
  // An empty piece is not kept; otherwise its end offset 8 would shut out the next one, which ends
  // at 6 + 2 = 8.
  set.Insert(8, 0, DiscIO::FillByteSource{0x33});
  set.Insert(6, 2, DiscIO::FillByteSource{0x44});
  EXPECT_EQ(set.size(), 2u);
  std::vector<u8> out(10, 0xEE);
  EXPECT_TRUE(DiscIO::ReadFromContentSet(set, 0, out.size(), out.data(), nullptr));
  EXPECT_EQ(out, (std::vector<u8>{0x11, 0x11, 0x11, 0x11, 0, 0, 0x44, 0x44, 0, 0}));
}

TEST(DiscContentSet, EmptyReadsNeedNoBuffer)
{
  DiscIO::DiscContentSet set;
  set.Insert(0, 4, std::make_shared<const std::vector<u8>>());
  EXPECT_TRUE(DiscIO::ReadFromContentSet(set, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(DiscIO::ReadFromContentSet(set, 8, 0, nullptr, nullptr));
  // A piece whose buffer is empty reads as zeros.
  std::vector<u8> out(4, 0xEE);
  EXPECT_TRUE(DiscIO::ReadFromContentSet(set, 0, out.size(), out.data(), nullptr));
  EXPECT_EQ(out, std::vector<u8>(4, 0));
}
