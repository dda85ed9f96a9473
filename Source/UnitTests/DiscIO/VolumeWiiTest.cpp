#include "DiscIO/Volume/VolumeWii.h"

#include <cstring>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Crypto/AES.h"
#include "Common/FileSystem/FileUtil.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Blob/WiiEncryptionCache.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Wii/KeyStore.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/Disc/ObservedReader.h"

using namespace DiscTest;

namespace
{
const std::string kPacker = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/wii_packer.py";

constexpr DiscIO::Partition kUpdate(0x50000);
constexpr DiscIO::Partition kData(0x400000);
constexpr u64 kDataOffset = 0x20000;

// A disc from the reference packer, with its key file loaded into the key store.
struct PackedDisc
{
  explicit PackedDisc(const std::string& flags = "")
  {
    bool ok = false;
    const std::string out = Shell("python3 " + Quote(kPacker) + " " + Quote(iso) + " " +
                                      Quote(keys) + " " + Quote(files) + " " + flags + " 2>&1",
                                  &ok);
    EXPECT_TRUE(ok) << out;
    std::istringstream lines(out);
    std::string word, offset, type, data_offset, groups, key;
    while (lines >> word >> offset >> type >> data_offset >> groups >> key)
      title_keys[std::stoull(offset, nullptr, 16)] = key;
    IOS::ES::LoadCommonKeys(keys);
  }

  std::array<u8, 16> TitleKey(const DiscIO::Partition& partition) const
  {
    std::array<u8, 16> key{};
    const std::string& hex = title_keys.at(partition.offset);
    for (size_t i = 0; i < key.size(); ++i)
      key[i] = static_cast<u8>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return key;
  }

  std::vector<u8> Data(const std::string& partition) const
  {
    return ReadFile(files + "/" + partition + ".data");
  }

  std::unique_ptr<DiscIO::VolumeDisc> Open() const { return DiscIO::CreateDisc(iso); }

  // Changes disc bytes in place.
  void Patch(u64 offset, const std::vector<u8>& bytes) const
  {
    std::vector<u8> image = ReadFile(iso);
    std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
    WriteFile(iso, image);
  }
  void PatchBE32(u64 offset, u32 value) const
  {
    u8 bytes[4];
    Common::PutBE32(bytes, value);
    Patch(offset, {bytes, bytes + 4});
  }

  TempFolder temp;
  std::string iso = temp / "disc.iso";
  std::string keys = temp / "keys.txt";
  std::string files = temp / "files";
  std::map<u64, std::string> title_keys;
};

std::vector<u8> ReadRange(const DiscIO::Volume& volume, u64 offset, u64 size,
                          const DiscIO::Partition& partition)
{
  std::vector<u8> bytes(size);
  if (!volume.Read(offset, size, bytes.data(), partition))
    return {};
  return bytes;
}

// Every file under `root` reads through the partition's file system as packed.
void ExpectFilesReadAsPacked(const DiscIO::Volume& volume, const DiscIO::Partition& partition,
                             const std::filesystem::path& root)
{
  const DiscIO::FileSystem* file_system = volume.GetFileSystem(partition);
  ASSERT_TRUE(file_system);
  size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
  {
    if (!entry.is_regular_file())
      continue;
    const std::string path = std::filesystem::relative(entry.path(), root).generic_string();
    const std::vector<u8> expected = ReadFile(entry.path());
    const auto info = file_system->FindFileInfoByPath(path);
    ASSERT_TRUE(info) << path;
    ASSERT_EQ(info->GetSize(), expected.size()) << path;
    std::vector<u8> read(expected.size());
    EXPECT_EQ(DiscIO::ReadPartitionFile(volume, partition, info.get(), read.data(), read.size()),
              expected.size())
        << path;
    EXPECT_TRUE(read == expected) << path;
    ++count;
  }
  EXPECT_GT(count, 0u);
}

// Serves a partition's decrypted data the way the images that store it decrypted do, counting
// its reads and failing, when asked, at one decrypted block.
class DecryptedReader final : public DiscIO::BlobReader
{
public:
  explicit DecryptedReader(std::vector<u8> data) : m_data(std::move(data)) {}
  DiscIO::BlobType GetBlobType() const override { return DiscIO::BlobType::Plain; }
  std::unique_ptr<DiscIO::BlobReader> CopyReader() const override
  {
    return std::make_unique<DecryptedReader>(m_data);
  }
  u64 GetRawSize() const override { return m_data.size(); }
  u64 GetDataSize() const override { return m_data.size(); }
  DiscIO::DataSizeType GetDataSizeType() const override { return DiscIO::DataSizeType::Accurate; }
  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }
  bool Read(u64, u64, u8*) override { return false; }
  bool SupportsReadWiiDecrypted(u64, u64, u64) const override { return true; }
  bool ReadWiiDecrypted(u64 offset, u64 size, u8* out, u64) override
  {
    ++reads;
    if (offset / 0x7C00 == fail_at_block || offset > m_data.size() || size > m_data.size() - offset)
    {
      return false;
    }
    std::memcpy(out, m_data.data() + offset, size);
    return true;
  }

  size_t reads = 0;
  u64 fail_at_block = UINT64_MAX;

private:
  std::vector<u8> m_data;
};

std::vector<u8> Slice(const std::vector<u8>& bytes, u64 offset, u64 size)
{
  return {bytes.begin() + offset, bytes.begin() + offset + size};
}
} // namespace

class VolumeWiiLayouts : public testing::TestWithParam<const char*>
{
};

// Encrypted and hashed, hashed only, and neither: the partitions, their details and every file.
TEST_P(VolumeWiiLayouts, ReadsThePackersDisc)
{
  const std::string flags = GetParam();
  const bool hashed = flags != "--flat";
  const bool encrypted = flags.empty();
  PackedDisc disc(flags);
  const auto volume = disc.Open();
  ASSERT_TRUE(volume);

  EXPECT_EQ(volume->GetVolumeType(), DiscIO::Platform::WiiDisc);
  EXPECT_EQ(volume->HasWiiHashes(), hashed);
  EXPECT_EQ(volume->HasWiiEncryption(), encrypted);
  EXPECT_EQ(volume->GetOffsetShift(), 2u);
  EXPECT_EQ(volume->GetPartitions(), (std::vector{kUpdate, kData}));
  EXPECT_EQ(volume->GetGamePartition(), kData);
  EXPECT_FALSE(volume->IsUnofficialDisc());
  EXPECT_EQ(volume->GetPartitionType(kUpdate), 1u);
  EXPECT_EQ(volume->GetPartitionType(kData), 0u);
  EXPECT_EQ(volume->GetPartitionType(DiscIO::Partition(0x1234)), std::nullopt);
  EXPECT_EQ(volume->GetRegion(), DiscIO::Region::NTSC_U);
  EXPECT_EQ(volume->GetGameID(kData), "VTDE7Q");
  EXPECT_EQ(volume->GetTitleDatabaseID(kData), "VTDE7Q");
  EXPECT_EQ(volume->GetTitleID(kData), 0x0001000056544445u);
  EXPECT_EQ(volume->GetTitleID(kUpdate), 0x0001000848414B45u);
  EXPECT_EQ(volume->GetTitleID(DiscIO::Partition(0x1234)), std::nullopt);
  EXPECT_TRUE(volume->GetTicket(kData).IsValid());
  EXPECT_TRUE(volume->GetTMD(kData).IsValid());
  EXPECT_EQ(volume->GetTMD(kData).GetGameID(), "VTDE7Q");
  EXPECT_EQ(volume->GetCertificateChain(kData).size(), 0x300u);
  EXPECT_FALSE(volume->GetTMD(DiscIO::Partition(0x1234)).IsValid());
  EXPECT_TRUE(volume->GetCertificateChain(DiscIO::Partition(0x1234)).empty());

  const auto names = volume->GetLongNames();
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(names.at(DiscIO::Language::Japanese), "Velmora Tidecoat");
  EXPECT_EQ(names.at(DiscIO::Language::English), "Velmora Tidecoat (EN)");
  EXPECT_EQ(names.at(DiscIO::Language::French), "Velmora FR");

  ExpectFilesReadAsPacked(*volume, kData, disc.files + "/DATA");
  ExpectFilesReadAsPacked(*volume, kUpdate, disc.files + "/UPDATE");
  EXPECT_TRUE(ReadRange(*volume, 0, disc.Data("DATA").size(), kData) == disc.Data("DATA"));
  EXPECT_FALSE(volume->GetFileSystem(DiscIO::Partition(0x1234)));
  u8 byte;
  EXPECT_FALSE(volume->Read(0, 1, &byte, DiscIO::Partition(0x1234)));

  // Raw reads go to the disc as it is.
  const std::vector<u8> image = ReadFile(disc.iso);
  EXPECT_TRUE(ReadRange(*volume, 0x400000, 0x20, DiscIO::PARTITION_NONE) ==
              std::vector<u8>(image.begin() + 0x400000, image.begin() + 0x400020));

  const u64 base = kData.offset + kDataOffset;
  if (hashed)
  {
    EXPECT_EQ(volume->PartitionOffsetToRawOffset(0x7C00, kData), base + 0x8000);
    EXPECT_TRUE(volume->CheckH3TableIntegrity(kData));
    EXPECT_TRUE(volume->CheckH3TableIntegrity(kUpdate));
    for (u64 block = 0; block < 128; ++block)
      EXPECT_TRUE(volume->CheckBlockIntegrity(block, kData)) << block;
    EXPECT_FALSE(volume->CheckBlockIntegrity(0, DiscIO::Partition(0x1234)));
  }
  else
  {
    // No hash areas: offsets map straight through, and there is nothing to check against.
    EXPECT_EQ(volume->PartitionOffsetToRawOffset(0x7C00, kData), base + 0x7C00);
    EXPECT_FALSE(volume->CheckH3TableIntegrity(kData));
    EXPECT_FALSE(volume->CheckBlockIntegrity(0, kData));
  }
  EXPECT_EQ(volume->PartitionOffsetToRawOffset(77, DiscIO::Partition(0x1234)), 77u);
  EXPECT_EQ(DiscIO::VolumeWii::OffsetInHashedPartitionToRawOffset(0x7C00, kData, kDataOffset),
            base + 0x8000);
  EXPECT_EQ(DiscIO::VolumeWii::OffsetInHashedPartitionToRawOffset(9, DiscIO::PARTITION_NONE, 3),
            9u);
}

INSTANTIATE_TEST_SUITE_P(Packer, VolumeWiiLayouts, testing::Values("", "--plain", "--flat"));

// openssl, given the title key and the chaining value from the stored hash area, decrypts a raw
// block to the data the volume hands out.
TEST(VolumeWii, BlockDecryptsAsOpensslDoes)
{
  PackedDisc disc;
  const auto volume = disc.Open();
  ASSERT_TRUE(volume);
  const std::vector<u8> image = ReadFile(disc.iso);
  const u64 block = kData.offset + kDataOffset + 3 * 0x8000;
  std::string iv;
  for (u64 i = 0x3D0; i < 0x3E0; ++i)
    iv += fmt::format("{:02x}", image[block + i]);
  WriteFile(disc.temp / "block.enc",
            std::vector<u8>(image.begin() + block + 0x400, image.begin() + block + 0x8000));
  bool ok = false;
  const std::string out =
      Shell("openssl enc -d -aes-128-cbc -nopad -K " + disc.title_keys.at(kData.offset) + " -iv " +
                iv + " -in " + Quote(disc.temp / "block.enc") + " -out " +
                Quote(disc.temp / "block.dec") + " 2>&1",
            &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_TRUE(ReadFile(disc.temp / "block.dec") == ReadRange(*volume, 3 * 0x7C00, 0x7C00, kData));
}

// One flipped byte anywhere in what the hashes cover makes the checks fail there, and only there.
TEST(VolumeWii, IntegrityChecksFailAtAFlippedByte)
{
  struct Case
  {
    const char* what;
    u64 offset; // from the game partition's start
    std::vector<u64> bad_blocks;
    std::vector<u64> good_blocks;
    bool h3_ok;
  };
  const u64 block5 = kDataOffset + 5 * 0x8000;
  const Case cases[] = {
      {"block 5's H0 entries", block5 + 0x10, {5}, {4, 6, 64}, true},
      {"block 5's H2 table", block5 + 0x350, {5}, {4, 6, 64}, true},
      {"block 5's chaining value", block5 + 0x3D8, {5}, {4, 6, 64}, true},
      {"block 5's data", block5 + 0x1234, {5}, {4, 6, 64}, true},
      {"block 70's last byte", kDataOffset + 70 * 0x8000 + 0x7FFF, {70}, {5, 69, 71}, true},
      {"group 0's H3 entry", 0x8000 + 3, {0, 5, 63}, {64, 127}, false},
      {"the TMD's content hash", 0x2C0 + 0x1E4 + 16, {}, {0, 64, 127}, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    PackedDisc disc;
    std::vector<u8> image = ReadFile(disc.iso);
    image[kData.offset + c.offset] ^= 0x01;
    WriteFile(disc.iso, image);
    const auto volume = disc.Open();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->CheckH3TableIntegrity(kData), c.h3_ok);
    for (u64 block : c.bad_blocks)
      EXPECT_FALSE(volume->CheckBlockIntegrity(block, kData)) << block;
    for (u64 block : c.good_blocks)
      EXPECT_TRUE(volume->CheckBlockIntegrity(block, kData)) << block;
    EXPECT_TRUE(volume->CheckH3TableIntegrity(kUpdate));
  }
}

// The one-block cache: a read across a block end reads both blocks, two reads in one block
// read the disc once.
TEST(VolumeWii, DecryptedReadsKeepOneBlock)
{
  PackedDisc disc;
  const std::vector<u8> data = disc.Data("DATA");
  size_t reads = 0;
  DiscIO::VolumeWii volume(std::make_unique<DiscTest::ObservedReader>(
      DiscIO::CreateBlobReader(disc.iso), [&reads](u64, u64) { ++reads; }));
  // The details the reads need, read up front.
  ASSERT_TRUE(volume.GetTicket(kData).IsValid());
  ASSERT_EQ(volume.PartitionOffsetToRawOffset(0, kData), kData.offset + kDataOffset);

  const auto expect_read = [&](u64 offset, u64 size, size_t disc_reads)
  {
    SCOPED_TRACE(offset);
    reads = 0;
    EXPECT_TRUE(ReadRange(volume, offset, size, kData) ==
                std::vector<u8>(data.begin() + offset, data.begin() + offset + size));
    EXPECT_EQ(reads, disc_reads);
  };
  expect_read(0x7BF8, 0x10, 2);        // 8 bytes from block 0's end, 8 from block 1's start
  expect_read(0x7C00 + 0x20, 0x40, 0); // still in block 1
  expect_read(0x100, 0x10, 1);
  expect_read(0x200, 0x10, 0);
  expect_read(0x7C00 * 63 + 0x7000, 0x2000, 2); // across a group end
  expect_read(0, 3 * 0x7C00, 3);

  // A read past the disc's end fails and leaves the kept block as it was.
  std::vector<u8> past_end(0x10);
  EXPECT_FALSE(volume.Read(data.size() + 0x20 * 0x7C00, 0x10, past_end.data(), kData));
  expect_read(2 * 0x7C00 + 5, 0x10, 0);
}

// Table entries: a repeated offset keeps its first type, a count running past the disc ends its
// group, a group of count 0 adds nothing.
TEST(VolumeWii, PartitionTableIsBoundByTheDisc)
{
  PackedDisc disc;
  const u64 disc_size = ReadFile(disc.iso).size();
  disc.PatchBE32(0x40008, 1); // group 1: the game partition again, type 7
  disc.PatchBE32(0x4000C, 0x40040 >> 2);
  disc.PatchBE32(0x40040, kData.offset >> 2);
  disc.PatchBE32(0x40044, 7);
  disc.PatchBE32(0x40010, 0xFFFFFFFF); // group 2: a huge count near the disc's end
  disc.PatchBE32(0x40014, static_cast<u32>((disc_size - 0x10) >> 2));
  disc.PatchBE32(0x40018, 0); // group 3: no partitions, table anywhere
  disc.PatchBE32(0x4001C, 0x40000 >> 2);
  // The game partition's last data block ends the disc, so group 2 holds two entries made of
  // encrypted bytes; put known ones there.
  disc.PatchBE32(disc_size - 0x10, 0x60000 >> 2);
  disc.PatchBE32(disc_size - 0xC, 3);
  disc.PatchBE32(disc_size - 0x8, kUpdate.offset >> 2);
  disc.PatchBE32(disc_size - 0x4, 0);

  DiscLogCapture log;
  const auto volume = disc.Open();
  ASSERT_TRUE(volume);
  EXPECT_TRUE(log.Contains("Wii partition group 2 claims 4294967295 partitions"));
  EXPECT_EQ(volume->GetPartitions(), (std::vector{kUpdate, DiscIO::Partition(0x60000), kData}));
  EXPECT_EQ(volume->GetPartitionType(kData), 0u);
  EXPECT_EQ(volume->GetPartitionType(kUpdate), 1u);
  EXPECT_EQ(volume->GetGamePartition(), kData);
  ExpectFilesReadAsPacked(*volume, kData, disc.files + "/DATA");
  // Nothing of a partition there.
  EXPECT_FALSE(volume->GetTicket(DiscIO::Partition(0x60000)).IsValid());
  u8 byte;
  EXPECT_FALSE(volume->Read(0, 1, &byte, DiscIO::Partition(0x60000)));
}

// Sizes from the partition header: a TMD up to the system's limit is read, one past it is
// refused with a message; a certificate chain the disc cannot hold, or larger than a real one, is
// empty.
TEST(VolumeWii, HeaderSizesAreChecked)
{
  struct Case
  {
    u32 tmd_size;
    u32 cert_size;
    bool tmd_valid;
    bool logs_tmd_size;
    size_t cert_chain_size;
  };
  const Case cases[] = {
      {0x1E4 + 36, 0x300, true, false, 0x300}, {0x49E4, 0x300, true, false, 0x300},
      {0x49E5, 0x300, false, true, 0x300},     {0xFFFFFFFF, 0xFFFFFFFF, false, true, 0},
      {0x1E4 + 36, 0x800000, true, false, 0},  {0x1E4 + 36, 0x10000, true, false, 0x10000},
      {0x1E4 + 36, 0x10001, true, false, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.tmd_size);
    PackedDisc disc;
    disc.PatchBE32(kData.offset + 0x2A4, c.tmd_size);
    disc.PatchBE32(kData.offset + 0x2AC, c.cert_size);
    DiscLogCapture log;
    const auto volume = disc.Open();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->GetTMD(kData).IsValid(), c.tmd_valid);
    EXPECT_EQ(volume->CheckH3TableIntegrity(kData), c.tmd_valid);
    EXPECT_EQ(volume->GetCertificateChain(kData).size(), c.cert_chain_size);
    // The data does not depend on either.
    ExpectFilesReadAsPacked(*volume, kData, disc.files + "/DATA");
    EXPECT_EQ(log.Contains("Invalid TMD size"), c.logs_tmd_size);
  }
}

// Encrypted data without hash areas has no chaining values to decrypt with: reads fail rather
// than hand out ciphertext.
TEST(VolumeWii, EncryptionWithoutHashesFailsReads)
{
  PackedDisc disc;
  disc.Patch(0x60, {1});
  DiscLogCapture log;
  const auto volume = disc.Open();
  ASSERT_TRUE(volume);
  EXPECT_FALSE(volume->HasWiiHashes());
  EXPECT_TRUE(volume->HasWiiEncryption());
  u8 bytes[0x20];
  EXPECT_FALSE(volume->Read(0, sizeof(bytes), bytes, kData));
  EXPECT_FALSE(volume->GetFileSystem(kData));
  EXPECT_TRUE(volume->Read(0, sizeof(bytes), bytes, DiscIO::PARTITION_NONE));
  EXPECT_TRUE(log.Contains("Wii disc has encryption but no hashes! This probably won't work well"));
}

// A key missing from the key file leaves its partitions without a title key, names its role,
// and shows no key in the log.
TEST(VolumeWii, MissingCommonKeyNamesItsRole)
{
  PackedDisc disc;
  std::string keys;
  ASSERT_TRUE(File::ReadFileToString(disc.keys, keys));
  const std::string common_line = keys.substr(
      keys.find("common ="), keys.find('\n', keys.find("common =")) - keys.find("common =") + 1);
  const std::string common_hex = common_line.substr(common_line.find("= ") + 2, 32);
  // The Korean key's line is replaced by a malformed one that still holds key material.
  WriteFile(disc.temp / "partial.txt",
            [&]
            {
              const std::string text = common_line + "korean = " + common_hex + "zz\n";
              return std::vector<u8>(text.begin(), text.end());
            }());
  LogCapture log({"DIO", "IOS_ES"});
  IOS::ES::LoadCommonKeys(disc.temp / "partial.txt");
  const auto volume = disc.Open();
  ASSERT_TRUE(volume);
  u8 bytes[0x20];
  EXPECT_FALSE(volume->Read(0, sizeof(bytes), bytes, kUpdate)); // its ticket picks key 1
  EXPECT_FALSE(volume->CheckBlockIntegrity(0, kUpdate));
  ExpectFilesReadAsPacked(*volume, kData, disc.files + "/DATA");
  const std::string text = log.Take();
  EXPECT_NE(text.find("\"korean\""), std::string::npos) << text;
  EXPECT_NE(text.find("line 2"), std::string::npos) << text;
  EXPECT_EQ(text.find(common_hex), std::string::npos) << "a key reached the log";
}

TEST(ESFormats, TicketAndTMDReaders)
{
  const auto make = [](u32 signature_type, size_t size)
  {
    std::vector<u8> bytes(size);
    if (size >= 4)
      Common::PutBE32(bytes.data(), signature_type);
    return bytes;
  };
  struct Case
  {
    u32 type;
    size_t size;
    bool ticket_valid;
  };
  const Case tickets[] = {
      {0x10001, 0x2A4, true}, {0x10001, 0x2A3, false}, {0x10000, 0x2A4, true},
      {0x10002, 0x2A4, true}, {0x10003, 0x2A4, false}, {0x10001, 0, false},
  };
  for (const Case& c : tickets)
  {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(IOS::ES::TicketReader(make(c.type, c.size)).IsValid(), c.ticket_valid);
  }
  EXPECT_FALSE(IOS::ES::TicketReader().IsValid());
  EXPECT_EQ(IOS::ES::SignedBlobReader(make(0x10000, 0x300)).GetSignatureData().size(), 512u);
  EXPECT_EQ(IOS::ES::SignedBlobReader(make(0x10001, 0x300)).GetSignatureData().size(), 256u);
  EXPECT_EQ(IOS::ES::SignedBlobReader(make(0x10002, 0x300)).GetSignatureData().size(), 60u);
  EXPECT_TRUE(IOS::ES::SignedBlobReader(make(0x20000, 0x300)).GetSignatureData().empty());
  EXPECT_TRUE(IOS::ES::SignedBlobReader(make(0x10000, 0x100)).GetSignatureData().empty());

  // A version-1 ticket must hold the extra part its header gives.
  std::vector<u8> v1 = make(0x10001, 0x2A4 + 0x20);
  v1[0x1BC] = 1;
  Common::PutBE32(v1.data() + 0x2A8, 0x20);
  EXPECT_TRUE(IOS::ES::TicketReader(v1).IsValid());
  Common::PutBE32(v1.data() + 0x2A8, 0x21);
  EXPECT_FALSE(IOS::ES::TicketReader(v1).IsValid());

  // TMDs: the header and 36 bytes per content.
  std::vector<u8> tmd = make(0x10001, 0x1E4 + 2 * 36);
  Common::PutBE16(tmd.data() + 0x1DE, 2);
  Common::PutBE64(tmd.data() + 0x18C, 0x0001000156544445);
  Common::PutBE16(tmd.data() + 0x198, 0x3751);
  Common::PutBE16(tmd.data() + 0x19C, 9);
  Common::PutBE32(tmd.data() + 0x1E4 + 36, 0xABCD0001);
  Common::PutBE64(tmd.data() + 0x1E4 + 36 + 8, 0x123456789);
  tmd[0x1E4 + 36 + 16] = 0xEE;
  IOS::ES::TMDReader reader(tmd);
  ASSERT_TRUE(reader.IsValid());
  ASSERT_EQ(reader.GetContents().size(), 2u);
  EXPECT_EQ(reader.GetContents()[1].id, 0xABCD0001u);
  EXPECT_EQ(reader.GetContents()[1].size, 0x123456789u);
  EXPECT_EQ(reader.GetContents()[1].sha1[0], 0xEE);
  EXPECT_EQ(reader.GetGameID(), "VTDE7Q");
  EXPECT_EQ(reader.GetTitleCode(), "VTDE");
  EXPECT_EQ(reader.GetRegion(), DiscIO::Region::Unknown); // 9 is above 4
  tmd.pop_back();
  EXPECT_FALSE(IOS::ES::TMDReader(tmd).IsValid());
  EXPECT_TRUE(IOS::ES::TMDReader(tmd).GetContents().empty());

  Common::PutBE64(tmd.data() + 0x18C, 0x0001000000010203);
  IOS::ES::TMDReader unprintable(tmd);
  EXPECT_EQ(unprintable.GetGameID(), "0001000000010203");
  EXPECT_EQ(unprintable.GetTitleCode(), "0001000000010203");
  EXPECT_EQ(unprintable.GetRegion(), DiscIO::Region::Unknown); // not a channel

  EXPECT_TRUE(IOS::ES::IsValidTMDSize(0x49E4));
  EXPECT_FALSE(IOS::ES::IsValidTMDSize(0x49E5));
  for (const auto& [title_id, channel] :
       std::vector<std::pair<u64, bool>>{{0x0000000100000002, true},
                                         {0x0000000100000003, false},
                                         {0x0001000148414141, true},
                                         {0x0001000248414141, true},
                                         {0x0001000448414141, true},
                                         {0x0001000848414141, true},
                                         {0x0001000048414141, false},
                                         {0x0001000548414141, false}})
  {
    EXPECT_EQ(IOS::ES::IsChannel(title_id), channel) << std::hex << title_id;
  }
}

// An index above 1 is reported and read as 0; the title key is the one the packer stored.
TEST(ESFormats, BadCommonKeyIndexUsesKeyZero)
{
  PackedDisc disc;
  const auto volume = disc.Open();
  ASSERT_TRUE(volume);
  IOS::ES::TicketReader ticket = volume->GetTicket(kData);
  const auto key = ticket.GetTitleKey();
  ASSERT_TRUE(key);
  std::string hex;
  for (u8 b : *key)
    hex += fmt::format("{:02x}", b);
  EXPECT_EQ(hex, disc.title_keys.at(kData.offset));

  ticket.SetCommonKeyIndex(5);
  EXPECT_EQ(ticket.GetCommonKeyIndex(), 5);
  LogCapture log({"IOS_ES"});
  EXPECT_EQ(ticket.GetTitleKey(), key);
  EXPECT_TRUE(
      log.Contains("Bad common key index for title 0001000056544445: 5 -- using common key 0"));
}

// The rebuilt stored form of each group equals the packer's disc, blocks past the data's end
// being zeros that are never read.
TEST(WiiGroups, EncryptGroupGivesThePackersBytes)
{
  PackedDisc disc;
  const std::vector<u8> image = ReadFile(disc.iso);
  const u64 base = kData.offset + kDataOffset;
  DecryptedReader reader(disc.Data("DATA"));
  const u64 size = disc.Data("DATA").size();
  auto out = std::make_unique<DiscIO::VolumeWii::EncryptedGroup>();
  for (u64 group : {0, 1})
  {
    SCOPED_TRACE(group);
    reader.reads = 0;
    ASSERT_TRUE(DiscIO::VolumeWii::EncryptGroup(group * 0x1F0000, base, size, disc.TitleKey(kData),
                                                &reader, out.get()));
    EXPECT_EQ(reader.reads, 64u);
    EXPECT_TRUE(std::vector<u8>(out->begin(), out->end()) ==
                Slice(image, base + group * 0x200000, 0x200000));
  }

  // The packer's last group ends in zeros: cut the data 10 blocks short, or 9.5.
  for (u64 cut : {10 * 0x7C00, 9 * 0x7C00 + 0x3E00})
  {
    reader.reads = 0;
    ASSERT_TRUE(DiscIO::VolumeWii::EncryptGroup(0x1F0000, base, size - cut, disc.TitleKey(kData),
                                                &reader, out.get()));
    EXPECT_EQ(reader.reads, 54u);
    EXPECT_TRUE(std::vector<u8>(out->begin(), out->end()) ==
                Slice(image, base + 0x200000, 0x200000));
  }
}

// A block that cannot be read ends the reads there and fails the group; the output is untouched.
TEST(WiiGroups, ReadFailureStopsTheGroup)
{
  PackedDisc disc;
  DecryptedReader reader(disc.Data("DATA"));
  reader.fail_at_block = 5;
  auto out = std::make_unique<DiscIO::VolumeWii::EncryptedGroup>();
  out->fill(0xAB);
  EXPECT_FALSE(DiscIO::VolumeWii::EncryptGroup(0, kData.offset + kDataOffset,
                                               disc.Data("DATA").size(), disc.TitleKey(kData),
                                               &reader, out.get()));
  EXPECT_EQ(reader.reads, 6u);
  EXPECT_TRUE(std::all_of(out->begin(), out->end(), [](u8 b) { return b == 0xAB; }));
}

TEST(WiiGroups, EncryptionTaskSplit)
{
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(DiscIO::VolumeWii::GetEncryptionTaskBlocks(0), (Ranges{{0, 64}}));
  EXPECT_EQ(DiscIO::VolumeWii::GetEncryptionTaskBlocks(1), (Ranges{{0, 64}}));
  EXPECT_EQ(DiscIO::VolumeWii::GetEncryptionTaskBlocks(3), (Ranges{{0, 21}, {21, 42}, {42, 64}}));
  EXPECT_EQ(DiscIO::VolumeWii::GetEncryptionTaskBlocks(200).size(), 64u);
}

// Hashes changed by the callback are the ones stored; only their block changes.
TEST(WiiGroups, HashExceptionsAreStored)
{
  PackedDisc disc;
  const std::vector<u8> image = ReadFile(disc.iso);
  const u64 base = kData.offset + kDataOffset;
  DecryptedReader reader(disc.Data("DATA"));
  auto out = std::make_unique<DiscIO::VolumeWii::EncryptedGroup>();
  ASSERT_TRUE(DiscIO::VolumeWii::EncryptGroup(
      0, base, disc.Data("DATA").size(), disc.TitleKey(kData), &reader, out.get(),
      [](DiscIO::VolumeWii::GroupHashes& hashes) { hashes[3].h0[7][2] ^= 0x40; }));
  for (u64 block = 0; block < 64; ++block)
  {
    const bool same = std::equal(out->begin() + block * 0x8000, out->begin() + (block + 1) * 0x8000,
                                 image.begin() + base + block * 0x8000);
    EXPECT_EQ(same, block != 3) << block;
  }
  std::array<u8, 0x400> area;
  const auto key = disc.TitleKey(kData);
  ASSERT_TRUE(Common::AES::CreateContextDecrypt(key.data())
                  ->Crypt(nullptr, nullptr, out->data() + 3 * 0x8000, area.data(), area.size()));
  std::array<u8, 0x400> packed;
  ASSERT_TRUE(Common::AES::CreateContextDecrypt(key.data())
                  ->Crypt(nullptr, nullptr, image.data() + base + 3 * 0x8000, packed.data(),
                          packed.size()));
  packed[7 * 20 + 2] ^= 0x40;
  EXPECT_EQ(area, packed);
}

// One group is kept: reads inside it are copies, a read across a group end makes both, and the
// group is known by its disc offset.
TEST(WiiEncryptionCache, KeepsTheLastGroup)
{
  PackedDisc disc;
  const std::vector<u8> image = ReadFile(disc.iso);
  const u64 base = kData.offset + kDataOffset;
  const u64 size = disc.Data("DATA").size();
  const auto key = disc.TitleKey(kData);
  DecryptedReader reader(disc.Data("DATA"));
  DiscIO::WiiEncryptionCache cache(&reader);

  std::vector<u64> callback_groups;
  const DiscIO::WiiEncryptionCache::HashExceptionCallback callback =
      [&](DiscIO::VolumeWii::GroupHashes&, u64 group_offset)
  { callback_groups.push_back(group_offset); };

  const auto expect_read = [&](u64 offset, u64 length, u64 partition_data_offset, size_t groups)
  {
    SCOPED_TRACE(offset);
    reader.reads = 0;
    std::vector<u8> out(length);
    ASSERT_TRUE(cache.EncryptGroups(offset, length, out.data(), partition_data_offset, size, key,
                                    callback));
    EXPECT_EQ(reader.reads, 64 * groups);
    EXPECT_TRUE(out == Slice(image, base + offset, length));
  };
  expect_read(0x10, 0x100, base, 1);
  expect_read(0x1FFF00, 0x100, base, 0);
  expect_read(0x1FFF00, 0x200, base, 1); // group 0 is kept, group 1 made
  expect_read(0x200010, 0x100, base, 0);
  expect_read(0x1FFF00, 0x200, base, 2);
  EXPECT_EQ(callback_groups, (std::vector<u64>{0, 0x200000, 0, 0x200000}));
  expect_read(0x200010, 0x100, base + 0x8000, 1); // the same group of another partition

  // A failure empties the cache: the group kept before it is made again.
  expect_read(0x10, 0x10, base, 1);
  reader.fail_at_block = 64 + 3;
  std::vector<u8> out(0x300000);
  EXPECT_FALSE(cache.EncryptGroups(0, out.size(), out.data(), base, size, key));
  reader.fail_at_block = UINT64_MAX;
  expect_read(0x10, 0x10, base, 1);
}

// The sync hash covers the disc header, the region, the game partition's TMD and its boot files,
// and nothing of the other partitions.
TEST(VolumeWii, SyncHashCoversTheGamePartition)
{
  PackedDisc disc;
  const auto hash_of = [&] { return disc.Open()->GetSyncHash(); };
  const auto original = hash_of();
  EXPECT_EQ(hash_of(), original);

  struct Case
  {
    const char* what;
    u64 offset;
    bool changes;
  };
  const Case cases[] = {
      {"the game partition's TMD title version", kData.offset + 0x2C0 + 0x1DD, true},
      {"the region code", 0x4E003, true},
      {"the disc header", 0x40, true},
      {"the game partition's apploader", kData.offset + kDataOffset + 0x2440 + 0x400 + 0x20, true},
      {"the update partition's data", kUpdate.offset + kDataOffset + 0x8000 + 0x500, false},
      {"the update partition's TMD", kUpdate.offset + 0x2C0 + 0x1DD, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<u8> image = ReadFile(disc.iso);
    image[c.offset] ^= 0x10;
    WriteFile(disc.iso, image);
    EXPECT_EQ(hash_of() != original, c.changes);
    image[c.offset] ^= 0x10;
    WriteFile(disc.iso, image);
  }
}

// A reader that holds the data decrypted is asked for it directly: nothing is decrypted.
TEST(VolumeWii, ReadersWithDecryptedDataAreReadDirectly)
{
  PackedDisc disc;
  const std::vector<u8> data = disc.Data("DATA");

  // Raw reads from the image, decrypted reads of the game partition from the packer's data.
  class SplitReader final : public DiscIO::BlobReader
  {
  public:
    SplitReader(std::unique_ptr<DiscIO::BlobReader> raw, std::vector<u8> data)
        : m_raw(std::move(raw)), decrypted(std::move(data))
    {
    }
    DiscIO::BlobType GetBlobType() const override { return m_raw->GetBlobType(); }
    std::unique_ptr<DiscIO::BlobReader> CopyReader() const override { return nullptr; }
    u64 GetRawSize() const override { return m_raw->GetRawSize(); }
    u64 GetDataSize() const override { return m_raw->GetDataSize(); }
    DiscIO::DataSizeType GetDataSizeType() const override { return m_raw->GetDataSizeType(); }
    u64 GetBlockSize() const override { return 0; }
    bool HasFastRandomAccessInBlock() const override { return true; }
    std::string GetCompressionMethod() const override { return {}; }
    std::optional<int> GetCompressionLevel() const override { return std::nullopt; }
    bool Read(u64 offset, u64 size, u8* out) override
    {
      raw_data_reads += offset >= kData.offset + kDataOffset;
      return m_raw->Read(offset, size, out);
    }
    bool SupportsReadWiiDecrypted(u64, u64, u64 partition_data_offset) const override
    {
      return partition_data_offset == kData.offset + kDataOffset;
    }
    bool ReadWiiDecrypted(u64 offset, u64 size, u8* out, u64) override
    {
      ++decrypted_reads;
      if (offset > decrypted.size() || size > decrypted.size() - offset)
        return false;
      std::memcpy(out, decrypted.data() + offset, size);
      return true;
    }

    std::unique_ptr<DiscIO::BlobReader> m_raw;
    std::vector<u8> decrypted;
    size_t raw_data_reads = 0;
    size_t decrypted_reads = 0;
  };

  auto owned = std::make_unique<SplitReader>(DiscIO::CreateBlobReader(disc.iso), data);
  SplitReader* reader = owned.get();
  // Marked so that a read that decrypted the disc instead would show.
  reader->decrypted[0x7BF8] ^= 0xFF;
  DiscIO::VolumeWii volume(std::move(owned));
  std::vector<u8> expected = Slice(data, 0x7BF0, 0x20);
  expected[8] ^= 0xFF;
  EXPECT_TRUE(ReadRange(volume, 0x7BF0, 0x20, kData) == expected);
  EXPECT_EQ(reader->decrypted_reads, 1u);
  EXPECT_EQ(reader->raw_data_reads, 0u);
  EXPECT_FALSE(volume.Read(data.size() - 4, 8, expected.data(), kData));
  // The update partition has no such path and is decrypted as stored.
  ExpectFilesReadAsPacked(volume, kUpdate, disc.files + "/UPDATE");
}

// Block numbers whose group has no entry in the H3 table fail the check, whatever the block.
TEST(VolumeWii, BlocksPastTheH3TableFailTheCheck)
{
  PackedDisc disc;
  const auto volume = disc.Open();
  ASSERT_TRUE(volume);
  const std::vector<u8> image = ReadFile(disc.iso);
  const u8* block0 = image.data() + kData.offset + kDataOffset;
  EXPECT_TRUE(volume->CheckBlockIntegrity(0, block0, kData));
  // 0x18000 / 20 = 4915.2: group 4914 has an entry (which block 0 does not match), 4915 has not.
  EXPECT_FALSE(volume->CheckBlockIntegrity(4914 * 64, block0, kData));
  EXPECT_FALSE(volume->CheckBlockIntegrity(4915 * 64, block0, kData));
  EXPECT_FALSE(volume->CheckBlockIntegrity(UINT64_MAX, block0, kData));
  EXPECT_FALSE(volume->CheckBlockIntegrity(UINT64_MAX, kData));
}
