/*
 * Checks a disc image in two independent ways: its bytes against the source they were made from,
 * and its file table against the listing of the external tool wit. ExpectImageReadsAs opens the
 * image, compares one whole read and then scattered reads through a copied reader, and hands the
 * first reader to a volume. OurFiles walks that volume while WitFiles parses wit's output, and
 * both yield the same map type so they compare directly.
 */
#include "TestSupport/Disc/ImageFixture.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/LineMatcher.h"

namespace DiscTest
{
FileList WitFiles(const GameDisc& disc, const std::string& image)
{
  // The first iconv turns each Latin-1 character back into its single byte, and the second decodes
  // those bytes as CP932, giving UTF-8 paths that can match ours.
  const std::string listing = Shell("printf '%s' " + Quote(disc.Wit("files -ll " + Quote(image))) +
                                    " | iconv -f UTF-8 -t LATIN1 | iconv -f CP932 -t UTF-8");
  FileList files;
  // A line such as "1f000+ 1a2b 6699 P-DKVN/files/a.bin" becomes files["a.bin"] = {0x1f000,
  // 0x1a2b}; the decimal column is skipped, and lines of another form are dropped.
  const TestSupport::LineMatcher line(
      R"(^\s*([0-9a-f]+)\+\s+([0-9a-f]+)\s+\d+\s+P-DKVN/files/(.*)$)");
  std::istringstream stream(listing);
  for (std::string text; std::getline(stream, text);)
  {
    if (const auto match = line.Match(text))
      files[(*match)[3]] = {std::stoull((*match)[1], nullptr, 16),
                            std::stoull((*match)[2], nullptr, 16)};
  }
  return files;
}

FileList OurFiles(const DiscIO::FileSystem& file_system)
{
  FileList files;
  std::vector<std::unique_ptr<DiscIO::FileInfo>> pending;
  pending.push_back(file_system.GetRoot().Clone());
  while (!pending.empty())
  {
    // Taken off the stack before its children are pushed, since push_back may reallocate the
    // vector. Subfolders are cloned so that they outlive this directory's iteration.
    auto directory = std::move(pending.back());
    pending.pop_back();
    for (const DiscIO::FileInfo& child : *directory)
    {
      if (child.IsDirectory())
        pending.push_back(child.Clone());
      else
        files[child.GetPath()] = {child.GetOffset(), child.GetSize()};
    }
  }
  return files;
}

void ExpectImageReadsAs(const GameDisc& disc, const std::string& image, DiscIO::BlobType type,
                        const std::vector<u8>& source, std::string listed)
{
  if (listed.empty())
    listed = image;
  std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::CreateBlobReader(image);
  ASSERT_TRUE(reader) << image;
  EXPECT_EQ(reader->GetBlobType(), type);
  EXPECT_GE(reader->GetRawSize(), ReadFile(image).size()) << "parts may follow";
  ASSERT_GE(reader->GetDataSize(), source.size());
  std::vector<u8> bytes(source.size());
  ASSERT_TRUE(reader->Read(0, bytes.size(), bytes.data()));
  EXPECT_TRUE(bytes == source) << image;

  // Small reads straddling blocks, out of order, through a copy.
  std::unique_ptr<DiscIO::BlobReader> copy = reader->CopyReader();
  ASSERT_TRUE(copy);
  // 40 bytes from 0x7FF0 run to 0x8018, across 0x8000, and the last offset ends exactly at the end
  // of the source. The source must hold at least 0x1802D bytes for the read at 0x18005.
  for (const u64 offset : {u64{0x7FF0}, u64{3}, u64{0x18005}, u64{0x7E}, source.size() - 40})
  {
    std::vector<u8> piece(40);
    ASSERT_TRUE(copy->Read(offset, piece.size(), piece.data())) << offset;
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), source.begin() + offset)) << offset;
  }

  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(std::move(reader));
  ASSERT_TRUE(volume);
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(DiscIO::PARTITION_NONE);
  ASSERT_TRUE(file_system);
  const FileList wit = WitFiles(disc, listed);
  // Without this, two empty lists would compare equal and the check would pass on nothing.
  EXPECT_FALSE(wit.empty());
  EXPECT_EQ(OurFiles(*file_system), wit);
}
} // namespace DiscTest
