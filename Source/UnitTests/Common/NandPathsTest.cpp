#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"

using Common::FromWhichRoot;

TEST(NandPathsTest, TitlePaths)
{
  File::SetUserPath(File::D_USER_IDX, "/home/u/velmora/");
  File::SetUserPath(File::D_WIIROOT_IDX, "/nand/configured");
  File::SetUserPath(File::D_SESSION_WIIROOT_IDX, "/tmp/session/");
  const u64 title = 0x0001000248414241;

  EXPECT_EQ(Common::GetTitlePath(title, FromWhichRoot::ConfiguredRoot),
            "/nand/configured/title/00010002/48414241");
  EXPECT_EQ(Common::GetTitleDataPath(title, FromWhichRoot::SessionRoot),
            "/tmp/session/title/00010002/48414241/data");
  EXPECT_EQ(Common::GetTMDPath(title), "/title/00010002/48414241/content/title.tmd");
  EXPECT_EQ(Common::GetTitleContentPath(title), "/title/00010002/48414241/content");
  EXPECT_EQ(Common::GetTicketPath(title), "/ticket/00010002/48414241.tik");
  EXPECT_EQ(Common::GetV1TicketPath(0x1, FromWhichRoot::ConfiguredRoot),
            "/nand/configured/ticket/00000000/00000001.tv1");
  EXPECT_EQ(Common::GetImportPath(title), "/import/00010002/48414241");
  EXPECT_EQ(Common::GetMiiDatabase(FromWhichRoot::BannersRoot),
            File::GetUserPath(File::D_BANNERS_WIIROOT_IDX) + "shared2/menu/FaceLib/RFL_DB.dat");
  EXPECT_EQ(Common::RootUserPath(FromWhichRoot(7)), "/home/u/velmora");
}

TEST(NandPathsTest, EscapeFileName)
{
  struct Case
  {
    std::string name;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {".", "__2e__"},
      {"..", "__2e____2e__"},
      {".a.", ".a."},
      {"a__b", "a__5f____5f__b"},
      {"c:d", "c__3a__d"},
      {std::string("x\x7f", 2), "x__7f__"},
      {std::string("\0", 1), "__00__"},
      {"\"*<>?\\|", "__22____2a____3c____3e____3f____5c____7c__"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(Common::EscapeFileName(c.name), c.escaped) << c.name;
    EXPECT_EQ(Common::UnescapeFileName(c.escaped), c.name) << c.escaped;
  }
  // Texts that are not escape sequences stay as they are.
  for (const std::string text : {"__", "__zz__", "__4", "a__5f_", "___"})
    EXPECT_EQ(Common::UnescapeFileName(text), text);
  EXPECT_EQ(Common::UnescapeFileName("__a___"), "\n");
}

TEST(NandPathsTest, EscapeRoundTripsEveryByte)
{
  for (int b = 0; b < 256; ++b)
  {
    const std::string name(1, char(b));
    const std::string escaped = Common::EscapeFileName(name);
    EXPECT_EQ(escaped.find('/'), std::string::npos) << b;
    EXPECT_EQ(Common::UnescapeFileName(escaped), name) << b;
  }
  // Mixtures of underscores, dots, hex digits and escaped bytes, which could be mistaken for
  // escape sequences.
  const std::string alphabet = std::string("_.2e5f:a\x01\x7f", 10);
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round)
  {
    std::string name;
    const size_t len = rng() % 10;
    for (size_t i = 0; i < len; ++i)
      name += (round % 3 == 0) ? char(rng() & 0xff) : alphabet[rng() % alphabet.size()];
    ASSERT_EQ(Common::UnescapeFileName(Common::EscapeFileName(name)), name) << round;
  }
}

TEST(NandPathsTest, EscapePath)
{
  EXPECT_EQ(Common::EscapePath("/shared2/a:b/"), "/shared2/a__3a__b");
  EXPECT_EQ(Common::EscapePath("title/./x"), "title/__2e__/x");
  EXPECT_EQ(Common::EscapePath(""), "");
}
