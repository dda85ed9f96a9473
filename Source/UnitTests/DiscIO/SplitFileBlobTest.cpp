/*
 * Checks the split plain reader against an image cut by wit and against tiny hand-written parts.
 * The first test compares a 250 MiB image in three parts with its source disc and probes the
 * edges. The second uses a few bytes per part, so that order, gaps, copying and the fallback to a
 * plain reader show up as exact values.
 */
#include "DiscIO/Blob/SplitFileBlob.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;
namespace fs = std::filesystem;

TEST(SplitPlainFileReader, ReadsWitSplitImagesLikeTheSource)
{
  GameDisc disc;
  // wit splits no finer than 100 MiB, so the image is padded to span three parts.
  const std::string split = disc.temp / "split.iso";
  disc.Wit("copy -I -Z 100M --disc-size 250M " + Quote(disc.iso) + " " + Quote(split));
  // wit names the later pieces split.iso.1 and split.iso.2; the reader looks for partN names, so
  // all three are renamed before opening.
  fs::rename(split, disc.temp / "game.part0.iso");
  fs::rename(split + ".1", disc.temp / "game.part1.iso");
  fs::rename(split + ".2", disc.temp / "game.part2.iso");

  auto reader = DiscIO::CreateBlobReader(disc.temp / "game.part0.iso");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetBlobType(), DiscIO::BlobType::SplitPlain);
  EXPECT_EQ(reader->GetDataSize(), 250u << 20);

  const std::vector<u8> source = ReadFile(disc.iso);
  std::vector<u8> bytes(source.size());
  ASSERT_TRUE(reader->Read(0, bytes.size(), bytes.data()));
  EXPECT_EQ(bytes, source);

  // Across the boundary of the first and second part (both zero padding there), and the end.
  std::vector<u8> across(64, 0xEE);
  // Each part supplies 32 bytes; the 0xEE fill would show any byte left unwritten.
  EXPECT_TRUE(reader->Read((100u << 20) - 32, across.size(), across.data()));
  EXPECT_EQ(across, std::vector<u8>(64, 0));
  EXPECT_TRUE(reader->Read((250u << 20) - 1, 1, across.data()));
  EXPECT_FALSE(reader->Read((250u << 20) - 1, 2, across.data()));
  // The end offset is refused even for a zero-length read.
  EXPECT_FALSE(reader->Read(250u << 20, 0, across.data()));
}

TEST(SplitPlainFileReader, PartsAreFoundInOrder)
{
  TempFolder temp;
  WriteFile(temp / "g.part0.iso", {1, 2, 3, 4});
  WriteFile(temp / "g.part1.iso", {5, 6});
  // There is no part 2, so the search stops before this byte: the size is 4 + 2 = 6.
  WriteFile(temp / "g.part3.iso", {9});
  auto reader = DiscIO::SplitPlainFileReader::Create(temp / "g.part0.iso");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetDataSize(), 6u);
  std::vector<u8> bytes(4);
  ASSERT_TRUE(reader->Read(2, 4, bytes.data()));
  EXPECT_EQ(bytes, (std::vector<u8>{3, 4, 5, 6}));
  auto copy = reader->CopyReader();
  ASSERT_TRUE(copy);
  EXPECT_EQ(ReadAll(*copy), (std::vector<u8>{1, 2, 3, 4, 5, 6}));

  EXPECT_FALSE(DiscIO::SplitPlainFileReader::Create(temp / "g.PART0.ISO"));
  EXPECT_FALSE(DiscIO::SplitPlainFileReader::Create(temp / "g.part1.iso"));

  // An empty second part fails the split image; the factory then reads part 0 alone.
  WriteFile(temp / "g.part1.iso", {});
  EXPECT_FALSE(DiscIO::SplitPlainFileReader::Create(temp / "g.part0.iso"));
  auto plain = DiscIO::CreateBlobReader(temp / "g.part0.iso");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->GetBlobType(), DiscIO::BlobType::Plain);
  EXPECT_EQ(plain->GetDataSize(), 4u);
}
