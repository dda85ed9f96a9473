/*
 * Checks that WIA and RVZ disc images read back byte for byte as the disc they were made from, and
 * that damaged or inconsistent ones are refused. The images come from wit, from Python scripts
 * that transcode or build them, or from bytes assembled in memory. Tests that edit a header
 * recompute the header hashes, write the file to a temporary folder and open it through
 * CreateBlobReader. Refusals are checked by the missing reader or failed read and, in several
 * tests, by the text caught in a log capture.
 */
#include "DiscIO/Blob/WIABlob.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Crypto/SHA1.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/KeyStore.h"
#include "TestSupport/Disc/ImageFixture.h"

using namespace DiscTest;

namespace
{
const std::string kTool = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/rvz_tool.py";

// Recomputes both header hashes after a test changed header fields.
void RehashHeaders(std::vector<u8>& image)
{
  // The clamp keeps the digest inside the buffer when a test stores an absurd header 2 size such
  // as 0x7FFFFFFF. The image must hold at least 0x48 bytes, or the subtraction wraps.
  const u32 header_2_size = std::min<u32>(Common::GetBE32(image, 0x0C), u32(image.size() - 0x48));
  const auto h2 = Common::SHA1::CalculateDigest(image.data() + 0x48, header_2_size);
  std::copy(h2.begin(), h2.end(), image.begin() + 0x10);
  // This hash must come second: it covers bytes 0 to 0x33, which include the header 2 digest just
  // written at 0x10.
  const auto h1 = Common::SHA1::CalculateDigest(image.data(), 0x34);
  std::copy(h1.begin(), h1.end(), image.begin() + 0x34);
}
} // namespace

// The pair holds the compression mode passed to wit and the method name the reader must report for
// it.
class WIABlobWit : public testing::TestWithParam<std::pair<const char*, const char*>>
{
};

TEST_P(WIABlobWit, ReadsWitImagesLikeTheSource)
{
  const auto [mode, method] = GetParam();
  GameDisc disc;
  const std::string wia = disc.temp / "game.wia";
  disc.Wit(std::string("copy --wia=") + mode + " " + Quote(disc.iso) + " " + Quote(wia));
  ExpectImageReadsAs(disc, wia, DiscIO::BlobType::WIA, ReadFile(disc.iso));

  auto reader = DiscIO::CreateBlobReader(wia);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetCompressionMethod(), method);
  // A level is expected for each mode in the list, NONE included.
  EXPECT_TRUE(reader->GetCompressionLevel().has_value());
  EXPECT_EQ(reader->GetDataSize(), ReadFile(disc.iso).size());
  EXPECT_EQ(reader->GetDataSizeType(), DiscIO::DataSizeType::Accurate);
  // The chunk size wit chose is left open; it only has to be a whole number of 2 MiB units.
  EXPECT_EQ(reader->GetBlockSize() % 0x200000, 0u);
  u8 byte;
  // A read of no bytes at the very end is still in range, while two bytes starting at the last
  // byte run one past the end and must fail.
  EXPECT_TRUE(reader->Read(reader->GetDataSize(), 0, &byte));
  EXPECT_FALSE(reader->Read(reader->GetDataSize() - 1, 2, &byte));
}

INSTANTIATE_TEST_SUITE_P(Methods, WIABlobWit,
                         testing::Values(std::pair{"NONE", ""}, std::pair{"PURGE", "Purge"},
                                         std::pair{"BZIP2", "bzip2"}, std::pair{"LZMA", "LZMA"},
                                         std::pair{"LZMA2", "LZMA2"}));

namespace
{
// Holds paths into the GameDisc's temporary folder, so the disc must outlive the use of the files.
struct RVZImage
{
  std::string junk_iso;
  std::string wia;
  std::string rvz;
  // Output of the transcode step, holding counters as a name, a space and a number; Stat looks
  // them up.
  std::string stats;
};

// The fixture's disc with junk in two unused areas and 128 KiB of zeros appended, as a wit WIA
// and as the RVZ our tool transcodes it to.
RVZImage MakeRVZ(const GameDisc& disc, u32 chunk_size)
{
  RVZImage image;
  const std::string padded = disc.temp / "padded.iso";
  std::vector<u8> bytes = ReadFile(disc.iso);
  // 0x20000 bytes of zeros cover at least three whole chunks of 0x8000 wherever the disc ends, but
  // can never fill a 2 MiB chunk.
  bytes.resize(bytes.size() + 0x20000, 0);
  WriteFile(padded, bytes);
  image.junk_iso = disc.temp / "junk.iso";
  image.wia = disc.temp / "junk.wia";
  image.rvz = disc.temp / "junk.rvz";
  bool ok = false;
  // The caller relies on the second range: it compares 0x51170 to 0x58000 with zeros and reads
  // across the 0x58000 end.
  Shell("python3 " + Quote(kTool) + " junk " + Quote(padded) + " " + Quote(image.junk_iso) +
            " 0x31388-0x38000 0x51170-0x58000",
        &ok);
  EXPECT_TRUE(ok);
  // The WIA is made from the ISO with junk, so that ISO, not the fixture's own, holds the expected
  // bytes for both images.
  disc.Wit("copy --wia=NONE " + Quote(image.junk_iso) + " " + Quote(image.wia));
  image.stats = Shell("python3 " + Quote(kTool) + " transcode " + Quote(image.wia) + " " +
                          Quote(image.rvz) + " " + std::to_string(chunk_size),
                      &ok);
  EXPECT_TRUE(ok) << image.stats;
  return image;
}

// Returns the number after the first "name " in the text, or -1 when the name is absent, so a
// missing counter fails a "greater than 0" check. With "packed 12", the name is found at 0 and
// parsing starts at 0 + 6 + 1 = 7, giving 12.
int Stat(const std::string& stats, const std::string& name)
{
  const size_t at = stats.find(name + " ");
  return at == std::string::npos ? -1 : std::stoi(stats.substr(at + name.size() + 1));
}
} // namespace

// The parameter is the RVZ chunk size in bytes, given to the transcoder and expected back as the
// block size.
class RVZBlob : public testing::TestWithParam<u32>
{
};

TEST_P(RVZBlob, ReadsTranscodedImagesWithJunkAndZeroGroups)
{
  GameDisc disc;
  const RVZImage image = MakeRVZ(disc, GetParam());
  const std::vector<u8> source = ReadFile(image.junk_iso);
  // The junk reached the image.
  ASSERT_NE(std::vector<u8>(source.begin() + 0x51170, source.begin() + 0x58000),
            std::vector<u8>(0x58000 - 0x51170, 0));
  // Equal bytes alone would not show which decoding paths ran; the counters prove that packed and
  // compressed groups are really in the image.
  EXPECT_GT(Stat(image.stats, "packed"), 0) << image.stats;
  EXPECT_GT(Stat(image.stats, "compressed"), 0) << image.stats;
  // Zero and stored groups are demanded only with 32 KiB chunks, where the appended zeros are long
  // enough to fill a chunk by themselves.
  if (GetParam() == 0x8000)
  {
    EXPECT_GT(Stat(image.stats, "zero"), 0) << image.stats;
    EXPECT_GT(Stat(image.stats, "stored"), 0) << image.stats;
  }

  ExpectImageReadsAs(disc, image.rvz, DiscIO::BlobType::RVZ, source, image.wia);
  auto reader = DiscIO::CreateBlobReader(image.rvz);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetCompressionMethod(), "Zstandard");
  EXPECT_EQ(reader->GetCompressionLevel(), 3);
  EXPECT_EQ(reader->GetBlockSize(), GetParam());

  // Junk read alone, from inside a junk record and across its end.
  std::vector<u8> piece(0x300);
  // The read covers 0x57E00 to 0x58100: 0x200 bytes of junk, then 0x100 bytes after it. With
  // 0x8000 chunks, 0x58000 is also a chunk boundary; with 2 MiB chunks the whole read stays in the
  // first chunk.
  ASSERT_TRUE(reader->Read(0x57E00, piece.size(), piece.data()));
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), source.begin() + 0x57E00));
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, RVZBlob, testing::Values(0x8000u, 0x200000u));

TEST(WIABlob, FlippedBytesInACompressedChunkFailTheRead)
{
  GameDisc disc;
  const std::vector<u8> source = ReadFile(disc.iso);
  std::vector<std::string> images;
  for (const char* mode : {"PURGE", "BZIP2", "LZMA", "LZMA2"})
  {
    images.push_back(disc.temp / (std::string(mode) + ".wia"));
    disc.Wit(std::string("copy --wia=") + mode + " " + Quote(disc.iso) + " " +
             Quote(images.back()));
  }
  // MakeRVZ also leaves junk.iso in the same folder, and the comparison below reads it as the
  // RVZ's source.
  images.push_back(MakeRVZ(disc, 0x8000).rvz);

  for (const std::string& path : images)
  {
    // The first group's data follows the headers directly.
    // The RVZ stores incompressible groups as they are; its first group is compressed.
    const bool rvz = path.ends_with(".rvz");
    // The headers end at 0x48 + 0xDC = 0x124. The flips land 0x40 and 0x2000 bytes into the data
    // of a WIA, and 0x40 and 0x80 bytes into that of an RVZ.
    for (const size_t at : {size_t{0x124 + 0x40}, rvz ? size_t{0x124 + 0x80} : size_t{0x2124}})
    {
      // Loading the file again for each offset keeps the damage to a single flipped bit.
      std::vector<u8> image = ReadFile(path);
      image[at] ^= 0x10;
      const std::string bad = disc.temp / "bad.img";
      WriteFile(bad, image);
      auto reader = DiscIO::CreateBlobReader(bad);
      // The open must still succeed, as the flip lies behind both hashed headers; the damage may
      // only show when the group is decoded.
      ASSERT_TRUE(reader) << path;
      std::vector<u8> bytes(reader->GetDataSize());
      const bool ok = reader->Read(0, bytes.size(), bytes.data());
      // Two checks tell the failures apart: this one reports a read that succeeded with wrong
      // bytes, the next one any read that succeeded at all.
      EXPECT_FALSE(ok && bytes != ReadFile(rvz ? disc.temp / "junk.iso" : std::string(disc.iso)))
          << path << " @" << at << ": wrong bytes reported as good";
      EXPECT_FALSE(ok) << path << " @" << at;
    }
  }
}

TEST(WIABlob, TruncatedAndEmptyFilesDoNotOpen)
{
  GameDisc disc;
  const std::string wia = disc.temp / "game.wia";
  disc.Wit("copy --wia=LZMA " + Quote(disc.iso) + " " + Quote(wia));
  std::vector<u8> image = ReadFile(wia);
  // Only the tail is cut, so the header still states the old file size and that mismatch is what
  // the open has to report.
  image.resize(image.size() - 0x1000);
  const std::string bad = disc.temp / "bad.wia";
  WriteFile(bad, image);
  {
    DiscLogCapture log;
    EXPECT_FALSE(DiscIO::CreateBlobReader(bad));
    EXPECT_NE(log.Take().find("File size is incorrect for " + bad), std::string::npos);
  }

  // With the header's file size made to agree, the tables now lie beyond the file.
  Common::PutBE64(image, 0x2C, image.size());
  // The file size at 0x2C lies in the range covered by the first header's hash, so the hash has to
  // follow the new value for the later table check to be reached.
  RehashHeaders(image);
  WriteFile(bad, image);
  {
    DiscLogCapture log;
    EXPECT_FALSE(DiscIO::CreateBlobReader(bad));
    EXPECT_NE(log.Take().find("lie beyond the end of the file"), std::string::npos);
  }

  // The extensions cover other disc formats too: a file with no bytes must give no reader whatever
  // its name suggests.
  for (const char* name : {"empty.wia", "empty.rvz", "empty.wbfs", "empty.ciso", "empty.tgc",
                           "empty.gcz", "empty.iso"})
  {
    WriteFile(disc.temp / name, {});
    EXPECT_FALSE(DiscIO::CreateBlobReader(disc.temp / name)) << name;
  }
}

namespace
{
// One edit of a good image and the outcome expected from opening the result.
struct HeaderCase
{
  const char* name;
  // Chooses the base image to edit: the transcoded RVZ when true, the uncompressed WIA when false.
  bool rvz;
  void (*mutate)(std::vector<u8>& image);
  const char* message; // logged when not empty; the open fails unless "opens"
};

// Size of the first header, so kH2 + n is field n of the second. The chunk size at kH2 + 0x0C, for
// example, sits at file offset 0x54.
constexpr size_t kH2 = 0x48;

// Edits a copy read from disk, leaving the base image whole for the next case. Hashing comes after
// the edit, so that the open gets past the hashes to the field check under test.
std::vector<u8> MutatedImage(const std::string& path, const HeaderCase& c)
{
  std::vector<u8> image = ReadFile(path);
  c.mutate(image);
  RehashHeaders(image);
  return image;
}
} // namespace

TEST(WIABlob, HeaderFieldsAreCheckedBeforeUse)
{
  static const HeaderCase kCases[] = {
      {"chunk size 0", true, [](auto& i) { PutBE32(i, kH2 + 0x0C, 0); }, "Invalid chunk size 0"},
      {"RVZ chunk 0x18000", true, [](auto& i) { PutBE32(i, kH2 + 0x0C, 0x18000); }, ""},
      {"RVZ chunk 0x400000", true, [](auto& i) { PutBE32(i, kH2 + 0x0C, 0x400000); }, "opens"},
      {"WIA chunk 0x100000", false, [](auto& i) { PutBE32(i, kH2 + 0x0C, 0x100000); }, ""},
      {"WIA chunk 0x400000", false, [](auto& i) { PutBE32(i, kH2 + 0x0C, 0x400000); }, "opens"},
      {"chunk 2 GiB", false, [](auto& i) { PutBE32(i, kH2 + 0x0C, 0x80000000); },
       "Invalid chunk size 2147483648"},
      {"RVZ Purge", true, [](auto& i) { PutBE32(i, kH2 + 0x04, 1); },
       "Unsupported compression type 1 in "},
      {"WIA Zstandard", false, [](auto& i) { PutBE32(i, kH2 + 0x04, 5); },
       "Unsupported compression type 5 in "},
      {"RVZ version", true, [](auto& i) { PutBE32(i, 0x04, 0x00020000); },
       "Unsupported version 0.02.00 in "},
      {"compatible version", false, [](auto& i) { PutBE32(i, 0x08, 0x01000001); },
       "Unsupported version 1.00.00 in "},
      {"header 2 size", false, [](auto& i) { PutBE32(i, 0x0C, 0x7FFFFFFF); },
       "is larger than the file"},
      {"compressor data size", false, [](auto& i) { i[kH2 + 0xD4] = 8; }, ""},
      {"disc size", false, [](auto& i) { Common::PutBE64(i, 0x24, ~u64{0}); }, "Invalid disc size"},
      {"partition count", true, [](auto& i) { PutBE32(i, kH2 + 0x90, 0x10000000); },
       "Invalid number of partition entries 268435456"},
      {"raw data count", true, [](auto& i) { PutBE32(i, kH2 + 0xB4, 0xFFFFFFFF); },
       "Invalid number of raw data entries"},
      {"group count", true, [](auto& i) { PutBE32(i, kH2 + 0xC4, 0xFFFFFFFF); },
       "Invalid number of group entries"},
      // Empty tables and entries of size 0 copy nothing (the sanitizer build checks that no
      // null buffer reaches a copy).
      {"partition entries of size 0", true,
       [](auto& i)
       {
         // One entry of size 0 makes a table of 1 * 0 = 0 bytes, so the stored table hash must
         // become the digest of no bytes at all.
         PutBE32(i, kH2 + 0x90, 1);
         PutBE32(i, kH2 + 0x94, 0);
         const auto empty = Common::SHA1::CalculateDigest(std::vector<u8>{});
         std::copy(empty.begin(), empty.end(), i.begin() + kH2 + 0xA0);
       },
       "opens"},
      {"no raw data entries", true, [](auto& i) { PutBE32(i, kH2 + 0xB4, 0); }, "opens"},
      {"no group entries", true, [](auto& i) { PutBE32(i, kH2 + 0xC4, 0); },
       "Invalid group range 0+"},
      {"group table offset", true, [](auto& i) { Common::PutBE64(i, kH2 + 0xC8, u64{1} << 62); },
       "group entries of"},
      // The uncompressed WIA keeps its tables as stored, unhashed.
      {"too few groups", false,
       [](auto& i) { PutBE32(i, Common::GetBE64(i, kH2 + 0xB8) + 24 + 20, 0); },
       "Invalid group range"},
      {"groups beyond the table", false,
       [](auto& i) { PutBE32(i, Common::GetBE64(i, kH2 + 0xB8) + 24 + 16, 7); },
       "Invalid group range"},
      {"stored chunk beyond the file", false,
       [](auto& i) { PutBE32(i, Common::GetBE64(i, kH2 + 0xC8) + 4, 0x7FFFFFFF); },
       "group data of"},
  };

  GameDisc disc;
  const std::string wia = disc.temp / "game.wia";
  // The last cases need an uncompressed WIA, because they edit its tables in place. They follow
  // the raw data table's offset at kH2 + 0xB8 and then step over one 24-byte entry, so the table
  // must hold at least two; its group index is at +16 and its group count at +20.
  disc.Wit("copy --wia=NONE " + Quote(disc.iso) + " " + Quote(wia));
  const std::string rvz = MakeRVZ(disc, 0x8000).rvz;
  // Both base images must open unedited, or the refusals below would prove nothing about the
  // edits.
  ASSERT_TRUE(DiscIO::CreateBlobReader(wia));
  ASSERT_TRUE(DiscIO::CreateBlobReader(rvz));

  for (const HeaderCase& c : kCases)
  {
    const std::string bad = disc.temp / (c.rvz ? "bad.rvz" : "bad.wia");
    WriteFile(bad, MutatedImage(c.rvz ? rvz : wia, c));
    // A new capture for each case, started before the open, keeps one case's messages out of the
    // next.
    DiscLogCapture log;
    auto reader = DiscIO::CreateBlobReader(bad);
    const std::string logged = log.Take();
    // There are three outcomes: "opens" demands a reader, other text demands a refusal that logs
    // it, and an empty message demands a refusal that logs nothing.
    if (std::string(c.message) == "opens")
    {
      EXPECT_TRUE(reader) << c.name << "\n" << logged;
      continue;
    }
    EXPECT_FALSE(reader) << c.name;
    if (*c.message)
      EXPECT_NE(logged.find(c.message), std::string::npos) << c.name << "\n" << logged;
    else
      EXPECT_EQ(logged, "") << c.name;
  }
}

TEST(WIABlob, FormatsVersions)
{
  // The version is packed one part per byte from the top. The last byte marks a beta: 1 adds
  // ".beta1", while 0 and 0xFF add nothing.
  EXPECT_EQ(DiscIO::FormatWIAVersion(0x01000000), "1.00.00");
  EXPECT_EQ(DiscIO::FormatWIAVersion(0x00080001), "0.08.00.beta1");
  EXPECT_EQ(DiscIO::FormatWIAVersion(0x000901FF), "0.09.01");
}

namespace
{
// Must be a multiple of the 0x8000-byte sector, since the partition entry stores it as a sector
// number: 0x10000 / 0x8000 = 2.
constexpr u64 kPartitionData = 0x10000;
// 64 sectors of 0x8000 bytes make 2 MiB on the disc, exactly one chunk. Without the 0x400 bytes of
// hashes in each sector, 64 * 0x7C00 = 0x1F0000 bytes of data are stored.
constexpr u32 kPartitionSectors = 64;

// An uncompressed WIA image of a disc with 64 KiB of raw data followed by one Wii partition of
// 64 sectors, stored decrypted in one 2 MiB chunk whose exception list holds one entry.
std::vector<u8> MakeWiiWIA(const std::vector<u8>& raw, const std::vector<u8>& decrypted,
                           u16 exception_offset = 0x3EC)
{
  // Room for both headers, zero-filled, so fields not set below stay 0. Groups and tables are
  // appended behind them, and each offset is taken from the file's size just before its part is
  // added.
  std::vector<u8> file(0x48 + 0xDC, 0);
  std::memcpy(file.data(), "WIA\x01", 4);
  PutBE32(file, 0x04, 0x01000000);
  PutBE32(file, 0x08, 0x00090000);
  PutBE32(file, 0x0C, 0xDC);
  // The size of the disc, not of this file: 0x10000 + 64 * 0x8000 = 0x210000.
  Common::PutBE64(file, 0x24, kPartitionData + u64{kPartitionSectors} * 0x8000);
  PutBE32(file, kH2 + 0x00, 2);
  PutBE32(file, kH2 + 0x0C, 0x200000);
  // The second header carries the disc's first 0x80 bytes itself, which is why the raw data entry
  // below starts at 0x80.
  std::copy(raw.begin(), raw.begin() + 0x80, file.begin() + kH2 + 0x10);

  // Group 0: the exception list (one entry; 24 bytes need no padding), then the partition's
  // data.
  const size_t group_0 = file.size();
  // A big-endian count of 1, then the big-endian offset of the hash to replace: 0x3EC becomes the
  // bytes 3 and 0xEC.
  const u8 list[] = {0, 1, static_cast<u8>(exception_offset >> 8),
                     static_cast<u8>(exception_offset)};
  // Adds the 4 bytes of count and offset plus a 20-byte replacement hash of 0x5A, 24 bytes in all;
  // the decrypted data follows at once.
  file.resize(file.size() + sizeof(list) + 20, 0x5A);
  std::memcpy(file.data() + group_0, list, sizeof(list));
  file.insert(file.end(), decrypted.begin(), decrypted.end());
  const size_t group_1 = file.size();
  file.insert(file.end(), raw.begin(), raw.end());

  // One 48-byte entry: the key in the first 16 bytes, then a data range of 64 sectors from sector
  // 2 that uses one group from index 0. The last 16 bytes, a second range, stay zero.
  std::vector<u8> partition(48, 0);
  PutBE32(partition, 0x10, kPartitionData / 0x8000);
  PutBE32(partition, 0x14, kPartitionSectors);
  PutBE32(partition, 0x18, 0);
  PutBE32(partition, 0x1C, 1);
  PutBE32(file, kH2 + 0x90, 1);
  PutBE32(file, kH2 + 0x94, 48);
  Common::PutBE64(file, kH2 + 0x98, file.size());
  // The partition table has a hash of its own in the second header, so it must be taken once the
  // entry is complete.
  const auto partition_hash = Common::SHA1::CalculateDigest(partition);
  std::copy(partition_hash.begin(), partition_hash.end(), file.begin() + kH2 + 0xA0);
  file.insert(file.end(), partition.begin(), partition.end());

  // Describes disc bytes 0x80 to 0xFFFF, that is 0xFF80 bytes, held in group 1. The group itself
  // stores all 64 KiB from offset 0, so the entry's data begins 0x80 bytes into it.
  std::vector<u8> raw_entry(24, 0);
  Common::PutBE64(raw_entry, 0, 0x80);
  Common::PutBE64(raw_entry, 8, kPartitionData - 0x80);
  PutBE32(raw_entry, 16, 1);
  PutBE32(raw_entry, 20, 1);
  PutBE32(file, kH2 + 0xB4, 1);
  Common::PutBE64(file, kH2 + 0xB8, file.size());
  PutBE32(file, kH2 + 0xC0, 24);
  file.insert(file.end(), raw_entry.begin(), raw_entry.end());

  // Two 8-byte entries of offset and size. Offsets are stored divided by 4, so groups must start
  // on multiples of 4: group 0 starts at 0x124 = 292 and is stored as 73. Its size includes the
  // exception list.
  std::vector<u8> groups(16, 0);
  PutBE32(groups, 0, static_cast<u32>(group_0 / 4));
  PutBE32(groups, 4, static_cast<u32>(group_1 - group_0));
  PutBE32(groups, 8, static_cast<u32>(group_1 / 4));
  PutBE32(groups, 12, static_cast<u32>(raw.size()));
  PutBE32(file, kH2 + 0xC4, 2);
  Common::PutBE64(file, kH2 + 0xC8, file.size());
  PutBE32(file, kH2 + 0xD0, 16);
  file.insert(file.end(), groups.begin(), groups.end());

  // The file size is final only after the last table is appended, and the hashes cover it and the
  // fields above, so these two steps must stay last.
  Common::PutBE64(file, 0x2C, file.size());
  RehashHeaders(file);
  return file;
}
} // namespace

TEST(WIABlob, WiiPartitionDataReadsDecrypted)
{
  TempFolder temp;
  const std::vector<u8> raw = Pattern(kPartitionData, 31);
  const std::vector<u8> decrypted = Pattern(kPartitionSectors * 0x7C00, 32);
  const std::string path = temp / "wii.wia";
  WriteFile(path, MakeWiiWIA(raw, decrypted));
  auto reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);

  std::vector<u8> bytes(kPartitionData);
  ASSERT_TRUE(reader->Read(0, bytes.size(), bytes.data()));
  EXPECT_EQ(bytes, raw);

  bytes.resize(decrypted.size());
  EXPECT_TRUE(reader->SupportsReadWiiDecrypted(0, bytes.size(), kPartitionData));
  ASSERT_TRUE(reader->ReadWiiDecrypted(0, bytes.size(), bytes.data(), kPartitionData));
  EXPECT_EQ(bytes, decrypted);
  // Ten bytes across a sector's end: the third sector's data stops at 3 * 0x7C00 = 0x17400, so
  // five bytes come from each side.
  ASSERT_TRUE(reader->ReadWiiDecrypted(0x7C00 * 3 - 5, 10, bytes.data(), kPartitionData));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 10, decrypted.begin() + 0x7C00 * 3 - 5));

  // One byte past the partition's data is refused both by the query and by the read itself.
  EXPECT_FALSE(reader->SupportsReadWiiDecrypted(0, decrypted.size() + 1, kPartitionData));
  EXPECT_FALSE(reader->ReadWiiDecrypted(0, decrypted.size() + 1, bytes.data(), kPartitionData));
  // The last argument must be where a partition's data starts; neither a later sector inside the
  // partition nor the raw area at 0 will do.
  EXPECT_FALSE(reader->SupportsReadWiiDecrypted(0, 1, kPartitionData + 0x8000));
  EXPECT_FALSE(reader->SupportsReadWiiDecrypted(0, 1, 0));

  // The one exception reaches its block's last byte and is applied, not refused; one byte
  // further it would reach into the next block, and the encrypted read fails.
  EXPECT_TRUE(reader->Read(kPartitionData, 0x8000, bytes.data()));
  // A hash is 20 bytes long: 0x3EC + 20 = 0x400 just fits the block, while 0x3ED + 20 = 0x401 does
  // not.
  WriteFile(path, MakeWiiWIA(raw, decrypted, 0x3ED));
  reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  DiscLogCapture log;
  EXPECT_FALSE(reader->Read(kPartitionData, 0x8000, bytes.data()));
  EXPECT_NE(log.Take().find("a hash exception reaches past its hash block"), std::string::npos);
  // Decrypted data needs no hash blocks, so the bad exception does not stop this read of the same
  // group.
  EXPECT_TRUE(reader->ReadWiiDecrypted(0, 0x100, bytes.data(), kPartitionData));
}

TEST(WIABlob, HashExceptionsStayInsideTheirHashBlock)
{
  // Hash blocks for one whole group: 64 sectors with 0x400 bytes each.
  std::vector<u8> blocks(64 * 0x400, 0);
  DiscIO::WIAHashExceptionEntry entry{};
  entry.hash.fill(0x77);
  // Entries keep the offset in the file's big-endian order, hence the swap.
  entry.offset = Common::swap16(0x3EC);
  ASSERT_TRUE(DiscIO::WIAFileReader::ApplyHashExceptions({entry}, blocks.data()));
  EXPECT_EQ(blocks[0x3EC], 0x77);
  EXPECT_EQ(blocks[0x3FF], 0x77);
  entry.offset = Common::swap16(0x3ED);
  EXPECT_FALSE(DiscIO::WIAFileReader::ApplyHashExceptions({entry}, blocks.data()));
}

namespace
{
const std::string kPacker = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/wii_packer.py";

// A packer disc given stored hashes that its data does not give, and that disc as WIA and RVZ.
struct WiiImagesWithHashExceptions
{
  // Runs the packer to make the disc and its keys, then the image tool to turn that disc into both
  // images. The packer's output links the two, as it lists the partitions the tool is told about.
  WiiImagesWithHashExceptions()
  {
    bool ok = false;
    const std::string files = temp / "files";
    const std::string out = Shell("python3 " + Quote(kPacker) + " " + Quote(iso) + " " +
                                      Quote(temp / "keys.txt") + " " + Quote(files) + " 2>&1",
                                  &ok);
    EXPECT_TRUE(ok) << out;
    // Can only happen after the packer has run, as that writes the key file.
    IOS::ES::LoadCommonKeys(temp / "keys.txt");
    std::istringstream lines(out);
    std::string partitions;
    std::string word, offset, type, data_offset, groups, key;
    // Six words describe a partition; only its offset and key are passed on, as "offset:key". The
    // other words are read to keep the stream in step.
    while (lines >> word >> offset >> type >> data_offset >> groups >> key)
      partitions += " " + offset + ":" + key;
    const std::string made = Shell("python3 " + Quote(kTool) + " wii " + Quote(iso) + " " +
                                       Quote(wia) + " " + Quote(rvz) + partitions + " 2>&1",
                                   &ok);
    EXPECT_TRUE(ok) << made;
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  TempFolder temp;
  std::string iso = temp / "disc.iso";
  std::string wia = temp / "disc.wia";
  std::string rvz = temp / "disc.rvz";
};
} // namespace

TEST(WIABlob, WiiImagesWithHashExceptionsReadAsTheEncryptedDisc)
{
  const WiiImagesWithHashExceptions images;
  const std::vector<u8> disc = ReadFile(images.iso);
  for (const std::string& path : {images.wia, images.rvz})
  {
    auto reader = DiscIO::CreateBlobReader(path);
    ASSERT_TRUE(reader) << path;
    ASSERT_EQ(reader->GetDataSize(), disc.size());

    // Whole disc in 1 MiB reads: raw areas, both partitions and the changed hashes.
    constexpr u64 kChunk = 0x100000;
    std::vector<u8> bytes(kChunk);
    for (u64 offset = 0; offset < disc.size(); offset += kChunk)
    {
      // Shortens the last read when the disc is not a whole number of chunks long.
      const u64 n = std::min<u64>(kChunk, disc.size() - offset);
      ASSERT_TRUE(reader->Read(offset, n, bytes.data())) << path << std::hex << " " << offset;
      const auto mismatch = std::mismatch(bytes.begin(), bytes.begin() + n, disc.begin() + offset);
      ASSERT_EQ(mismatch.first, bytes.begin() + n) << path << ": first difference at 0x" << std::hex
                                                   << offset + (mismatch.first - bytes.begin());
    }

    // Reads that cross from raw data into a partition and from one group into the next.
    const std::pair<u64, u64> spans[] = {{0x400000 + 0x20000 - 0x10, 0x40},
                                         {0x400000 + 0x20000 + 0x200000 - 0x123, 0x1000}};
    // The first span starts at 0x41FFF0, with 0x10 raw bytes before the partition data at
    // 0x420000. The second starts 0x123 bytes before 0x620000, where the next 2 MiB group begins.
    for (const auto& [offset, size] : spans)
    {
      std::vector<u8> span(size);
      ASSERT_TRUE(reader->Read(offset, size, span.data())) << path << std::hex << " " << offset;
      EXPECT_TRUE(std::equal(span.begin(), span.end(), disc.begin() + offset))
          << path << std::hex << " " << offset;
    }

    // One read that re-encrypts two groups: the second takes only its own hash exceptions,
    // none of the first's (which would change its blocks 3 and 10).
    auto fresh = DiscIO::CreateBlobReader(path);
    // A new reader cannot draw on anything left from the reads above, so both groups are handled
    // within one call.
    ASSERT_TRUE(fresh);
    const u64 across = 0x400000 + 0x20000 + 0x200000 - 0x10;
    // Takes the last 0x10 bytes of the first group and 0x5FFF0 of the second. That reaches into
    // the second group's sector 11, so its sectors 3 and 10 are compared in full.
    std::vector<u8> span(0x60000);
    ASSERT_TRUE(fresh->Read(across, span.size(), span.data())) << path;
    const auto mismatch = std::mismatch(span.begin(), span.end(), disc.begin() + across);
    EXPECT_EQ(mismatch.first, span.end()) << path << ": first difference at 0x" << std::hex
                                          << across + (mismatch.first - span.begin());

    // The Wii volume reads files of the stored, hash-carrying partition.
    auto volume = DiscIO::CreateDisc(DiscIO::CreateBlobReader(path));
    ASSERT_TRUE(volume);
    const DiscIO::Partition game = volume->GetGamePartition();
    const DiscIO::FileSystem* file_system = volume->GetFileSystem(game);
    ASSERT_TRUE(file_system) << path;
    const auto info = file_system->FindFileInfoByPath("readme.txt");
    ASSERT_TRUE(info);
    std::vector<u8> text(info->GetSize());
    ASSERT_EQ(DiscIO::ReadPartitionFile(*volume, game, info.get(), text.data(), text.size()),
              text.size());
    EXPECT_EQ(std::string(text.begin(), text.end()), "Voyage of the Hollow Lantern\n");
  }
}
