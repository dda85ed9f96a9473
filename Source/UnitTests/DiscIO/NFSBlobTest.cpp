/*
 * Checks the NFS reader against sets made by a separate Python packer, which also writes the plain
 * blocks used as expected data. PackedNFS runs the packer in a temporary folder, and the tests
 * open its first file. They cover a whole Wii disc read through its volume, the mapping from disc
 * blocks to stored blocks, a block split over two files, the limit on ranges, and damaged sets
 * that must be refused. One block is also decrypted with openssl, so the result does not depend on
 * the packer alone.
 */
#include "DiscIO/Blob/NFSBlob.h"

#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/KeyStore.h"
#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;

namespace
{
const std::string kPacker = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/wii_packer.py";
constexpr u64 kBlock = DiscIO::NFSFileReader::BLOCK_SIZE;

// An NFS set made by the reference packer under a temporary folder.
struct PackedNFS
{
  PackedNFS() = default;
  PackedNFS(const std::string& image, const std::string& ranges, const std::string& flags = "")
  {
    Make(image, ranges, flags);
  }
  // Ranges are written as "first block:block count", separated by commas. A packer failure is
  // recorded with its output but does not stop the test.
  void Make(const std::string& image, const std::string& ranges, const std::string& flags = "")
  {
    bool ok = false;
    const std::string out = Shell("python3 " + Quote(kPacker) + " nfs " + Quote(root.string()) +
                                      " " + Quote(image) + " " + ranges + " " + flags + " 2>&1",
                                  &ok);
    EXPECT_TRUE(ok) << out;
  }

  std::string First() const { return (root / "content/hif_000000.nfs").string(); }
  std::vector<u8> Expected(u64 block) const
  {
    return ReadFile(root / "expected" / (std::to_string(block) + ".bin"));
  }
  // Rewrites the whole first file, with no bounds check: the offset must leave room for four
  // bytes.
  void PatchHeaderBE32(u64 offset, u32 value) const
  {
    std::vector<u8> file = ReadFile(First());
    Common::PutBE32(file.data() + offset, value);
    WriteFile(First(), file);
  }

  // Must stay above root, whose initialiser uses it.
  TempFolder temp;
  std::filesystem::path root = temp.Path() / "title";
};

// A failed read gives an empty vector, which cannot equal the non-empty data the tests compare it
// with.
std::vector<u8> ReadRange(DiscIO::BlobReader& reader, u64 offset, u64 size)
{
  std::vector<u8> bytes(size);
  if (!reader.Read(offset, size, bytes.data()))
    return {};
  return bytes;
}
} // namespace

// The packer's Wii disc with its data stored in the clear (as NFS sets hold it), kept as two
// block ranges: the disc header and update partition, then the game partition.
TEST(NFSBlob, ReadsAWiiDiscThroughItsVolume)
{
  PackedNFS nfs;
  const std::string iso = nfs.temp / "disc.iso";
  const std::string keys = nfs.temp / "keys.txt";
  const std::string files = nfs.temp / "files";
  bool ok = false;
  const std::string out = Shell("python3 " + Quote(kPacker) + " " + Quote(iso) + " " + Quote(keys) +
                                    " " + Quote(files) + " --plain 2>&1",
                                &ok);
  ASSERT_TRUE(ok) << out;
  IOS::ES::LoadCommonKeys(keys);
  // Rounds up so that a partial last block is still counted.
  const u64 disc_blocks = (std::filesystem::file_size(iso) + kBlock - 1) / kBlock;
  nfs.Make(iso, "0:20,128:" + std::to_string(disc_blocks - 128));

  const auto volume = DiscIO::CreateDisc(nfs.First());
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->GetBlobType(), DiscIO::BlobType::NFS);
  EXPECT_EQ(volume->GetDataSize(), disc_blocks * kBlock);
  EXPECT_EQ(volume->GetDataSizeType(), DiscIO::DataSizeType::LowerBound);
  // The set holds blocks 0 to 19 and 128 to the end. Blocks 20 to 127, 108 in number, are not
  // stored, so they count towards the data size but not the raw size; 0x200 is the header.
  EXPECT_EQ(volume->GetRawSize(), 0x200 + (disc_blocks - 108) * kBlock);

  const DiscIO::Partition data(0x400000);
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(data);
  ASSERT_TRUE(file_system);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(files + "/DATA"))
  {
    if (!entry.is_regular_file())
      continue;
    const std::string path =
        std::filesystem::relative(entry.path(), files + "/DATA").generic_string();
    const std::vector<u8> expected = ReadFile(entry.path());
    const auto info = file_system->FindFileInfoByPath(path);
    ASSERT_TRUE(info) << path;
    std::vector<u8> read(expected.size());
    // The count returned must equal the size on disk, so a short read fails even before the bytes
    // are compared.
    EXPECT_EQ(DiscIO::ReadPartitionFile(*volume, data, info.get(), read.data(), read.size()),
              expected.size());
    EXPECT_TRUE(read == expected) << path;
  }
  EXPECT_TRUE(volume->CheckH3TableIntegrity(data));
}

// Ranges {0, 10} and {100, 5} of pattern blocks.
TEST(NFSBlob, MapsDiscBlocksThroughTheRanges)
{
  const PackedNFS nfs("-", "0:10,100:5");
  File::DirectIOFile file(nfs.First(), File::DirectAccess::ReadOnly);
  const auto reader = DiscIO::NFSFileReader::Create(std::move(file), nfs.First());
  ASSERT_TRUE(reader);
  // The data size is where the last range ends, 100 + 5 = 105 blocks, while the raw size counts
  // just the 10 + 5 stored ones.
  EXPECT_EQ(reader->GetDataSize(), 105 * kBlock);
  EXPECT_EQ(reader->GetRawSize(), 0x200 + 15 * kBlock);

  // Disc byte 0x61 always reads 1; the rest of block 0 is as stored.
  std::vector<u8> block0 = nfs.Expected(0);
  // If the stored byte were already 1, the next comparison could not show that the reader replaces
  // it.
  ASSERT_NE(block0[0x61], 1);
  block0[0x61] = 1;
  EXPECT_TRUE(ReadRange(*reader, 0, kBlock) == block0);

  // The first range holds 10 blocks, so disc block 102 is stored block 10 + (102 - 100) = 12.
  EXPECT_TRUE(ReadRange(*reader, 102 * kBlock, kBlock) == nfs.Expected(102));
  const std::vector<u8> zeros(kBlock, 0);
  // Blocks 10 and 50 lie in the gap between the ranges, 105 and 100000 past the data size; in both
  // places a read succeeds and gives zeros.
  for (const u64 block : {u64{10}, u64{50}, u64{105}, u64{100000}})
    EXPECT_TRUE(ReadRange(*reader, block * kBlock, kBlock) == zeros) << block;

  // A read across a block end, from a stored block into one outside every range.
  std::vector<u8> across = ReadRange(*reader, 10 * kBlock - 16, 32);
  const std::vector<u8> block9 = nfs.Expected(9);
  std::vector<u8> expected(block9.end() - 16, block9.end());
  expected.resize(32, 0);
  EXPECT_EQ(across, expected);

  // openssl, given the key file and the disc block number as the IV, decrypts stored block 12
  // (disc block 102 = 0x66) to what the reader gives.
  const std::vector<u8> key = ReadFile(nfs.root / "code/htk.bin");
  ASSERT_EQ(key.size(), 16u);
  std::string key_hex;
  // Two digits per byte, with leading zeros, give the 32 digits openssl needs for a 128-bit key.
  for (const u8 b : key)
    key_hex += fmt::format("{:02x}", b);
  const std::vector<u8> stored = ReadFile(nfs.First());
  WriteFile(nfs.temp / "block.enc", std::vector<u8>(stored.begin() + 0x200 + 12 * kBlock,
                                                    stored.begin() + 0x200 + 13 * kBlock));
  bool ok = false;
  // The stored block carries no padding; without -nopad openssl would try to check and remove some
  // from its end.
  const std::string out =
      Shell("openssl enc -d -aes-128-cbc -nopad -K " + key_hex +
                " -iv 00000000000000000000000000000066 -in " + Quote(nfs.temp / "block.enc") +
                " -out " + Quote(nfs.temp / "block.dec") + " 2>&1",
            &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_TRUE(ReadFile(nfs.temp / "block.dec") == ReadRange(*reader, 102 * kBlock, kBlock));

  const auto copy = reader->CopyReader();
  EXPECT_TRUE(ReadRange(*copy, 104 * kBlock, kBlock) == nfs.Expected(104));
}

// Stored block 7999 ends hif_000000.nfs and begins hif_000001.nfs; the files are sparse but
// for the blocks around it.
TEST(NFSBlob, BlockStraddlesTwoFiles)
{
  const PackedNFS nfs("-", "0:8001", "--only=7998-8000");
  // The first file is full at 8000 * 0x8000 bytes. The 0x200-byte header takes part of that, which
  // pushes the last 0x200 bytes of block 7999 into the second file.
  EXPECT_EQ(std::filesystem::file_size(nfs.First()), 262144000u);
  const auto reader = DiscIO::CreateBlobReader(nfs.First());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetBlobType(), DiscIO::BlobType::NFS);
  for (const u64 block : {u64{7998}, u64{7999}, u64{8000}})
    EXPECT_TRUE(ReadRange(*reader, block * kBlock, kBlock) == nfs.Expected(block)) << block;
}

TEST(NFSBlob, HeaderRangeCountIsCappedAt61)
{
  std::string ranges;
  // Asks for 70 ranges of one block at 0, 2, 4 up to 138. With 61 kept, the last starts at 2 * 60
  // = 120, so the data size is 121 blocks and block 122 reads as zeros although the packer was
  // given it.
  for (int i = 0; i < 70; ++i)
    ranges += (i ? "," : "") + std::to_string(2 * i) + ":1";
  const PackedNFS nfs("-", ranges);
  const auto reader = DiscIO::CreateBlobReader(nfs.First());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetDataSize(), 121 * kBlock);
  EXPECT_TRUE(ReadRange(*reader, 120 * kBlock, kBlock) == nfs.Expected(120));
  EXPECT_TRUE(ReadRange(*reader, 122 * kBlock, kBlock) == std::vector<u8>(kBlock, 0));
}

TEST(NFSBlob, BadSetsGiveNull)
{
  namespace fs = std::filesystem;
  struct Case
  {
    const char* name;
    std::function<std::string(const PackedNFS&)> damage; // returns the path to open
    const char* message;                                 // empty: no message
  };
  const Case cases[] = {
      {"upper-case name",
       [](const PackedNFS& nfs)
       {
         const std::string path = (nfs.root / "content/HIF_000000.NFS").string();
         fs::rename(nfs.First(), path);
         return path;
       },
       ""},
      {"folder not named content",
       [](const PackedNFS& nfs)
       {
         fs::rename(nfs.root / "content", nfs.root / "contents");
         return (nfs.root / "contents/hif_000000.nfs").string();
       },
       "is not in a directory named 'content'"},
      {"no key",
       [](const PackedNFS& nfs)
       {
         fs::remove(nfs.root / "code/htk.bin");
         return nfs.First();
       },
       "Failed to read from"},
      {"no magic",
       [](const PackedNFS& nfs)
       {
         nfs.PatchHeaderBE32(0, 0x45474754);
         return nfs.First();
       },
       ""},
      {"files too short",
       [](const PackedNFS& nfs)
       {
         // Raises the first range's block count from 2 to 3, one more than the file holds.
         nfs.PatchHeaderBE32(0x18, 3);
         return nfs.First();
       },
       "Expected sum of NFS file sizes"},
      {"second file missing",
       [](const PackedNFS& nfs)
       {
         // 8000 blocks plus the header no longer fit in one file, so the reader looks for a second
         // one.
         nfs.PatchHeaderBE32(0x18, 8000);
         return nfs.First();
       },
       "Failed to open"},
      {"range wraps 32 bits",
       [](const PackedNFS& nfs)
       {
         // The range starts at 0xFFFFFFFF and has two blocks, so its end passes the largest 32-bit
         // number.
         nfs.PatchHeaderBE32(0x14, 0xFFFFFFFF);
         return nfs.First();
       },
       "wraps around"},
  };
  for (const Case& c : cases)
  {
    // A fresh set for each case, since the damage changes files on disk.
    const PackedNFS nfs("-", "0:2");
    const std::string path = c.damage(nfs);
    DiscLogCapture log;
    File::DirectIOFile file(path, File::DirectAccess::ReadOnly);
    // The file itself must open, so that a null reader comes from the checks in Create and not
    // from a bad path.
    ASSERT_TRUE(file.IsOpen()) << c.name;
    EXPECT_EQ(DiscIO::NFSFileReader::Create(std::move(file), path), nullptr) << c.name;
    const std::string text = log.Take();
    // A wrong file name or magic is refused silently, and the log must then be empty; the other
    // cases must say what was wrong.
    if (*c.message)
      EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
    else
      EXPECT_EQ(text, "") << c.name;
  }
}
