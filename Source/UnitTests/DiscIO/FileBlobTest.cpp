/*
 * Writes a 5000-byte pattern file and checks that a plain reader returns those bytes, refuses
 * ranges past the end and can be copied.
 */
#include "DiscIO/Blob/FileBlob.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;

TEST(PlainFileReader, ReadsWithinTheFileOnly)
{
  TempFolder temp;
  const std::vector<u8> bytes = Pattern(5000, 3);
  WriteFile(temp / "disc.iso", bytes);
  auto reader = DiscIO::PlainFileReader::Create(
      File::DirectIOFile(temp / "disc.iso", File::DirectAccess::ReadOnly));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetDataSize(), bytes.size());
  EXPECT_EQ(reader->GetRawSize(), bytes.size());

  std::vector<u8> out(100);
  EXPECT_TRUE(reader->Read(4900, 100, out.data()));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 4900));
  // An empty read succeeds even at 9999, past the end, while 4901 + 100 = 5001 fails by one byte.
  EXPECT_TRUE(reader->Read(9999, 0, out.data()));
  EXPECT_FALSE(reader->Read(4901, 100, out.data()));

  auto copy = reader->CopyReader();
  // The copy has to keep working once the reader it came from is gone.
  reader.reset();
  ASSERT_TRUE(copy);
  EXPECT_EQ(ReadAll(*copy), bytes);

  EXPECT_FALSE(DiscIO::PlainFileReader::Create(File::DirectIOFile()));
}
