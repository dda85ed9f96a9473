#pragma once

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DiscFixture.h"
#include "DiscIO/Filesystem.h"
#include "DiscIO/Volume.h"
#include "DiscIO/VolumeDisc.h"

namespace DiscTest
{
// (offset, size) of each file by its path, as wit lists an image or as our volume finds it.
using FileList = std::map<std::string, std::pair<u64, u64>>;

// wit prints each Shift-JIS byte of a name as one Latin-1 character.
inline FileList WitFiles(const GameDisc& disc, const std::string& image)
{
  const std::string listing = Shell("printf '%s' " + Quote(disc.Wit("files -ll " + Quote(image))) +
                                    " | iconv -f UTF-8 -t LATIN1 | iconv -f CP932 -t UTF-8");
  FileList files;
  const std::regex line(R"(^\s*([0-9a-f]+)\+\s+([0-9a-f]+)\s+\d+\s+P-DKVN/files/(.*)$)");
  std::istringstream stream(listing);
  for (std::string text; std::getline(stream, text);)
  {
    std::smatch match;
    if (std::regex_match(text, match, line))
      files[match[3]] = {std::stoull(match[1], nullptr, 16), std::stoull(match[2], nullptr, 16)};
  }
  return files;
}

inline FileList OurFiles(const DiscIO::FileSystem& file_system)
{
  FileList files;
  std::vector<std::unique_ptr<DiscIO::FileInfo>> pending;
  pending.push_back(file_system.GetRoot().Clone());
  while (!pending.empty())
  {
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

// The image reads byte for byte as `source` through the blob factory, a copy of its reader
// reads the same, and its volume lists the files wit lists for `listed` (the image itself
// unless wit cannot read it).
inline void ExpectImageReadsAs(const GameDisc& disc, const std::string& image,
                               DiscIO::BlobType type, const std::vector<u8>& source,
                               std::string listed = {})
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
  EXPECT_FALSE(wit.empty());
  EXPECT_EQ(OurFiles(*file_system), wit);
}
} // namespace DiscTest
