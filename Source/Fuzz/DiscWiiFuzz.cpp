// Wii disc images: the partition table, partition headers, tickets and TMDs, decrypted reads,
// hash checks, names and the sync hash. An input is a list of pieces laid on a zeroed disc,
// each [offset: u32 BE][size: u16 BE][bytes], so that structures far apart on a disc (the
// partition table at 0x40000, the partitions after it) lie close together in the input.
#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "Common/BigEndian.h"
#include "Common/Crypto/AES.h"
#include "DiscExercise.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeWii.h"
#include "DiscIO/Wii/KeyStore.h"
#include "FuzzSupport.h"

namespace
{
// Offsets in an input are 32 bits wide and could ask for a file of nearly 4 GiB. A piece that
// would end past this limit is skipped whole, not clipped.
constexpr u64 kMaxDiscSize = 16 * 1024 * 1024;
constexpr u64 kPartition = 0x50000;
constexpr u64 kDataOffset = 0x20000;
constexpr u64 kTitleId = 0x0001000046555A5A;

// Keys of this target's own, for its seeds.
constexpr std::array<u8, 16> kCommonKey = {0x3c, 0x91, 0x5e, 0x07, 0xa2, 0x48, 0xd6, 0x1f,
                                           0x80, 0x2b, 0xc4, 0x73, 0x19, 0xee, 0x65, 0x0a};
constexpr std::array<u8, 16> kTitleKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                          0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x01};

// The static's initializer does the work through the comma operator, so the key is loaded at the
// first call and later calls cost nothing. Both entry points call this, since either may be the
// first to run.
void LoadKeysOnce()
{
  static const bool loaded = (Fuzz::LoadCommonKey("common", kCommonKey), true);
  (void)loaded;
}

// The size field has 16 bits, so longer data is split into pieces whose offsets follow on. The
// 0x10000 bytes of the seed's group become one piece of 0xFFFF bytes and a second of one byte at
// offset + 0xFFFF.
void AddPiece(Fuzz::Bytes& input, u32 offset, const Fuzz::Bytes& bytes)
{
  for (size_t done = 0; done < bytes.size();)
  {
    const size_t n = std::min<size_t>(bytes.size() - done, 0xFFFF);
    const size_t at = input.size();
    input.resize(at + 6 + n);
    Common::PutBE32(input.data() + at, static_cast<u32>(offset + done));
    Common::PutBE16(input.data() + at + 4, static_cast<u16>(n));
    std::memcpy(input.data() + at + 6, bytes.data() + done, n);
    done += n;
  }
}

// Serves one partition's decrypted data for the group encryption that makes the seed.
class DataReader final : public DiscIO::BlobReader
{
public:
  // Keeps a reference, not a copy, so the bytes must outlive the reader and each reader that
  // CopyReader makes from it.
  explicit DataReader(const Fuzz::Bytes& data) : m_data(data) {}
  DiscIO::BlobType GetBlobType() const override { return DiscIO::BlobType::Plain; }
  std::unique_ptr<DiscIO::BlobReader> CopyReader() const override
  {
    return std::make_unique<DataReader>(m_data);
  }
  u64 GetRawSize() const override { return m_data.size(); }
  u64 GetDataSize() const override { return m_data.size(); }
  DiscIO::DataSizeType GetDataSizeType() const override { return DiscIO::DataSizeType::Accurate; }
  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }
  // Raw reads fail on purpose: the bytes here are already decrypted and are handed out through
  // ReadWiiDecrypted alone.
  bool Read(u64, u64, u8*) override { return false; }
  bool ReadWiiDecrypted(u64 offset, u64 size, u8* out, u64) override
  {
    // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and size
    // is formed that could overflow.
    if (offset > m_data.size() || size > m_data.size() - offset)
      return false;
    std::memcpy(out, m_data.data() + offset, size);
    return true;
  }

private:
  const Fuzz::Bytes& m_data;
};

// One encrypted partition with a file system of one file and the first two blocks of its
// first group stored.
Fuzz::Bytes MakeWiiSeed()
{
  Fuzz::Bytes input;
  Fuzz::Bytes header(0x80);
  std::memcpy(header.data(), "FUZZ01", 6);
  Common::PutBE32(header.data() + 0x18, 0x5D1C9EA3);
  AddPiece(input, 0, header);

  Fuzz::Bytes table(0x28);
  // One partition, whose list starts at 0x40020, which is 0x20 into this table. Disc offsets are
  // stored divided by four, so kPartition goes in as 0x14000.
  Common::PutBE32(table.data(), 1);
  Common::PutBE32(table.data() + 4, 0x40020 >> 2);
  Common::PutBE32(table.data() + 0x20, kPartition >> 2);
  AddPiece(input, 0x40000, table);
  AddPiece(input, 0x4E000, {0, 0, 0, 2});

  // The decrypted data: header, file-system table, one file.
  Fuzz::Bytes data(DiscIO::VolumeWii::GROUP_DATA_SIZE);
  std::memcpy(data.data(), "FUZZ01", 6);
  Common::PutBE32(data.data() + 0x18, 0x5D1C9EA3);
  // The table's place and size are also stored divided by four. Its 0x20 bytes hold two 12-byte
  // entries and 7 bytes of names, 31 in all, rounded up to a multiple of four.
  Common::PutBE32(data.data() + 0x424, 0x1000 >> 2);
  Common::PutBE32(data.data() + 0x428, 0x20 >> 2);
  u8* fst = data.data() + 0x1000;
  Common::PutBE32(fst, 0x01000000);
  // For the root this is the number of entries, itself included. The file's entry follows with
  // name offset 1, just past the root's empty name; its data offset is divided by four but its
  // size is not.
  Common::PutBE32(fst + 8, 2);
  Common::PutBE32(fst + 12, 1);
  Common::PutBE32(fst + 16, 0x2000 >> 2);
  Common::PutBE32(fst + 20, 0x100);
  std::memcpy(fst + 24, "\0a.bin", 7);
  for (size_t i = 0; i < 0x100; ++i)
    data[0x2000 + i] = static_cast<u8>(i * 7);

  auto group = std::make_unique<DiscIO::VolumeWii::EncryptedGroup>();
  DataReader reader(data);
  DiscIO::VolumeWii::HashExceptionCallback keep_hashes;
  std::array<u8, 20> h3_entry{};
  // The callback is where the group's hash tables can be seen. The digest of the first block's H2
  // table is the group's H3 entry, which goes into the seed at partition + 0x8000, so EncryptGroup
  // has to run before that piece is added.
  keep_hashes = [&h3_entry](DiscIO::VolumeWii::GroupHashes& hashes)
  {
    const auto digest = Common::SHA1::CalculateDigest(&hashes[0].h2[0][0], sizeof(hashes[0].h2));
    std::copy(digest.begin(), digest.end(), h3_entry.begin());
  };
  if (!DiscIO::VolumeWii::EncryptGroup(0, kPartition + kDataOffset, data.size(), kTitleKey, &reader,
                                       group.get(), keep_hashes))
  {
    Fuzz::Fail("the seed's group could not be made");
  }

  // Ticket and header fields take 0x2C0 bytes, then come a TMD of 0x208 (0x1E4 of header and one
  // content record of 0x24) and 0x40 bytes for the certificate chain.
  Fuzz::Bytes partition(0x2C0 + 0x208 + 0x40);
  Common::PutBE32(partition.data(), 0x10001);
  std::array<u8, 16> iv{};
  // The title key is encrypted under the common key with the title ID and eight zero bytes as IV.
  // The ticket must carry the same title ID at 0x1DC, or the key decrypts to something else.
  Common::PutBE64(iv.data(), kTitleId);
  Common::AES::CreateContextEncrypt(kCommonKey.data())
      ->Crypt(iv.data(), nullptr, kTitleKey.data(), partition.data() + 0x1BF, 16);
  Common::PutBE64(partition.data() + 0x1DC, kTitleId);
  Common::PutBE32(partition.data() + 0x2A4, 0x208);
  Common::PutBE32(partition.data() + 0x2A8, 0x2C0 >> 2);
  Common::PutBE32(partition.data() + 0x2AC, 0x40);
  Common::PutBE32(partition.data() + 0x2B0, (0x2C0 + 0x208) >> 2);
  Common::PutBE32(partition.data() + 0x2B4, 0x8000 >> 2);
  Common::PutBE32(partition.data() + 0x2B8, kDataOffset >> 2);
  u8* tmd = partition.data() + 0x2C0;
  Common::PutBE32(tmd, 0x10001);
  Common::PutBE64(tmd + 0x18C, kTitleId);
  Common::PutBE16(tmd + 0x1DE, 1);
  AddPiece(input, kPartition, partition);
  AddPiece(input, kPartition + 0x8000, {h3_entry.begin(), h3_entry.end()});
  AddPiece(input, kPartition + kDataOffset, {group->begin(), group->begin() + 0x10000});
  return input;
}

// Results are dropped: the calls only have to survive whatever the input holds. The partition may
// be one that the disc's table never names.
void ExercisePartition(const DiscIO::VolumeDisc& volume, const DiscIO::Partition& partition)
{
  volume.GetPartitionType(partition);
  volume.GetTitleID(partition);
  volume.GetTicket(partition).GetTitleKey();
  const IOS::ES::TMDReader& tmd = volume.GetTMD(partition);
  tmd.GetContents();
  tmd.GetGameID();
  tmd.GetRegion();
  volume.GetCertificateChain(partition);
  // A block of 0x8000 bytes carries 0x7C00 bytes of data, so this offset is the first byte of the
  // second block. The integrity checks below take the first and last of a group's 64 blocks.
  volume.PartitionOffsetToRawOffset(0x7C00, partition);
  volume.CheckH3TableIntegrity(partition);
  volume.CheckBlockIntegrity(0, partition);
  volume.CheckBlockIntegrity(63, partition);
  volume.GetGameID(partition);

  std::vector<u8> buffer(0x1000);
  // The read at 0x420 covers the file-system table's offset and size; the one at 0x7BF8 takes
  // eight bytes from each side of the boundary between the first two blocks.
  for (const u64 offset : {u64{0}, u64{0x420}, u64{0x7BF8}})
    volume.Read(offset, 0x10, buffer.data(), partition);

  if (const DiscIO::FileSystem* file_system = volume.GetFileSystem(partition))
  {
    size_t budget = 64;
    for (const DiscIO::FileInfo& file : file_system->GetRoot())
    {
      if (budget-- == 0)
        break;
      if (!file.IsDirectory())
        DiscIO::ReadPartitionFile(volume, partition, &file, buffer.data(), buffer.size());
    }
  }
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  LoadKeysOnce();
  return {MakeWiiSeed()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  LoadKeysOnce();
  const auto path = Fuzz::FreshScratchFolder() / "game.iso";
  {
    // Creates the file, empty, because opening an fstream for both input and output does not
    // create one.
    std::ofstream file(path, std::ios::binary);
  }
  u64 disc_size = 0;
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    // The size is cut to what is left of the input, so `at` never passes `size` and the unsigned
    // subtraction cannot wrap. A last piece that is cut short still counts.
    for (size_t at = 0; size - at >= 6;)
    {
      const u64 offset = Common::GetBE32(data + at);
      const size_t n = std::min<size_t>(Common::GetBE16(data + at + 4), size - at - 6);
      // A piece of no bytes would not make the file longer.
      if (n > 0 && offset + n <= kMaxDiscSize)
      {
        // Seeking past the end leaves a gap that reads as zeros, and where pieces overlap the
        // later one wins. The highest end reached is therefore the file's length, which the check
        // on GetDataSize relies on.
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(reinterpret_cast<const char*>(data + at + 6), static_cast<std::streamsize>(n));
        disc_size = std::max(disc_size, offset + n);
      }
      at += 6 + n;
    }
  }

  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(path.string());
  if (volume)
  {
    // A table may name thousands of partitions; a few show what each costs.
    const std::vector<DiscIO::Partition> partitions = volume->GetPartitions();
    for (size_t i = 0; i < std::min<size_t>(partitions.size(), 8); ++i)
      ExercisePartition(*volume, partitions[i]);
    // The seed's own partition offset is tried even when the table is damaged or names other
    // places, so the partition code is still reached.
    ExercisePartition(*volume, DiscIO::Partition(kPartition));
    std::vector<u8> block(DiscIO::VolumeWii::BLOCK_TOTAL_SIZE);
    volume->CheckBlockIntegrity(0, block.data(), volume->GetGamePartition());
    volume->GetLongNames();
    volume->GetSyncHash();
    volume->GetRegion();
    // The first bytes may also name another image format.
    if (volume->GetBlobType() == DiscIO::BlobType::Plain)
      VELMORA_FUZZ_CHECK(volume->GetDataSize() == disc_size);
  }
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
