#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Crypto/AES.h"
#include "Common/Crypto/SHA1.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/Formats.h"

namespace DiscIO
{
class BlobReader;
class FileSystem;

// A Wii disc: up to four groups of partitions, each with its ticket, TMD, certificate chain,
// group hash table (H3) and data, normally encrypted under the partition's title key and stored
// in hashed 32 KiB blocks.
class VolumeWii final : public VolumeDisc
{
public:
  static constexpr size_t AES_BLOCK_SIZE = 16;
  static constexpr size_t SHA1_SIZE = 20;

  static constexpr u32 H3_TABLE_SIZE = 0x18000;
  static constexpr u32 BLOCKS_PER_GROUP = 0x40;

  static constexpr u64 BLOCK_HEADER_SIZE = 0x0400;
  static constexpr u64 BLOCK_DATA_SIZE = 0x7C00;
  static constexpr u64 BLOCK_TOTAL_SIZE = BLOCK_HEADER_SIZE + BLOCK_DATA_SIZE;

  static constexpr u64 GROUP_HEADER_SIZE = BLOCK_HEADER_SIZE * BLOCKS_PER_GROUP;
  static constexpr u64 GROUP_DATA_SIZE = BLOCK_DATA_SIZE * BLOCKS_PER_GROUP;
  static constexpr u64 GROUP_TOTAL_SIZE = GROUP_HEADER_SIZE + GROUP_DATA_SIZE;

  struct HashBlock
  {
    u8 h0[31][SHA1_SIZE];
    u8 padding_0[20];
    u8 h1[8][SHA1_SIZE];
    u8 padding_1[32];
    u8 h2[8][SHA1_SIZE];
    u8 padding_2[32];
  };
  static_assert(sizeof(HashBlock) == BLOCK_HEADER_SIZE);

  using GroupData = std::array<std::array<u8, BLOCK_DATA_SIZE>, BLOCKS_PER_GROUP>;
  using GroupHashes = std::array<HashBlock, BLOCKS_PER_GROUP>;
  using EncryptedGroup = std::array<u8, GROUP_TOTAL_SIZE>;
  // Reads data block i (0 to 63) of a group into place; false when it cannot.
  using BlockReadFunction = std::function<bool(size_t block)>;
  // May change a group's hash areas after hashing and before encryption.
  using HashExceptionCallback = std::function<void(GroupHashes& hashes)>;

  // Fills the hash areas of a group from its data; `hashes` must be zeroed. With a read
  // function, each block is read (in order, stopping at the first failure) before it is hashed.
  static bool HashGroup(const GroupData& data, GroupHashes& hashes,
                        const BlockReadFunction& read_function = {});
  // The stored form of the group whose first data byte is at `data_offset` of the partition's
  // decrypted data, read through `reader`'s decrypted reads; blocks past `partition_data_size`
  // are zeros. `out` is left as it was when a block cannot be read.
  static bool EncryptGroup(u64 data_offset, u64 partition_data_offset, u64 partition_data_size,
                           const std::array<u8, 16>& key, BlobReader* reader, EncryptedGroup* out,
                           const HashExceptionCallback& hash_exception_callback = {});
  // The blocks [first, end) that each of `thread_count` encryption tasks takes.
  static std::vector<std::pair<size_t, size_t>> GetEncryptionTaskBlocks(u32 thread_count);

  explicit VolumeWii(std::unique_ptr<BlobReader> reader);
  ~VolumeWii() override;

  bool Read(u64 offset, u64 length, u8* buffer, const Partition& partition) const override;
  bool HasWiiHashes() const override;
  bool HasWiiEncryption() const override;
  std::vector<Partition> GetPartitions() const override;
  Partition GetGamePartition() const override;
  std::optional<u32> GetPartitionType(const Partition& partition) const override;
  std::optional<u64> GetTitleID(const Partition& partition) const override;
  const IOS::ES::TicketReader& GetTicket(const Partition& partition) const override;
  const IOS::ES::TMDReader& GetTMD(const Partition& partition) const override;
  const std::vector<u8>& GetCertificateChain(const Partition& partition) const override;
  const FileSystem* GetFileSystem(const Partition& partition) const override;
  u64 PartitionOffsetToRawOffset(u64 offset, const Partition& partition) const override;
  static u64 OffsetInHashedPartitionToRawOffset(u64 offset, const Partition& partition,
                                                u64 partition_data_offset);
  std::string GetTitleDatabaseID(const Partition& partition) const override;
  std::map<Language, std::string> GetLongNames() const override;
  std::vector<u32> GetBanner(u32* width, u32* height) const override;
  Platform GetVolumeType() const override;
  bool IsUnofficialDisc() const override;
  bool CheckH3TableIntegrity(const Partition& partition) const override;
  bool CheckBlockIntegrity(u64 block_index, const u8* encrypted_data,
                           const Partition& partition) const override;
  bool CheckBlockIntegrity(u64 block_index, const Partition& partition) const override;
  Region GetRegion() const override;
  BlobType GetBlobType() const override;
  u64 GetDataSize() const override;
  DataSizeType GetDataSizeType() const override;
  u64 GetRawSize() const override;
  const BlobReader& GetBlobReader() const override;
  Common::SHA1::Digest GetSyncHash() const override;
  u32 GetOffsetShift() const override { return 2; }

private:
  // Each detail is read the first time it is asked for and kept.
  struct PartitionDetails
  {
    std::optional<std::unique_ptr<Common::AES::CipherContext>> key;
    std::optional<IOS::ES::TicketReader> ticket;
    std::optional<IOS::ES::TMDReader> tmd;
    std::optional<std::vector<u8>> cert_chain;
    std::optional<std::vector<u8>> h3_table;
    std::optional<std::unique_ptr<FileSystem>> file_system;
    std::optional<u64> data_offset;
    u32 type = 0;
  };

  PartitionDetails* FindDetails(const Partition& partition) const;
  const Common::AES::CipherContext* GetKey(const Partition& partition,
                                           PartitionDetails& details) const;
  const IOS::ES::TicketReader& GetTicket(const Partition& partition,
                                         PartitionDetails& details) const;
  const IOS::ES::TMDReader& GetTMD(const Partition& partition, PartitionDetails& details) const;
  const std::vector<u8>& GetCertificateChain(const Partition& partition,
                                             PartitionDetails& details) const;
  const std::vector<u8>& GetH3Table(const Partition& partition, PartitionDetails& details) const;
  u64 GetDataOffset(const Partition& partition, PartitionDetails& details) const;
  // A 32-bit offset field of the raw disc, times four.
  std::optional<u64> ReadShifted(u64 offset) const;

  std::unique_ptr<BlobReader> m_reader;
  mutable std::map<Partition, PartitionDetails> m_partitions;
  Partition m_game_partition = PARTITION_NONE;
  bool m_has_hashes = false;
  bool m_has_encryption = false;

  mutable u64 m_last_decrypted_block = UINT64_MAX;
  mutable std::array<u8, BLOCK_DATA_SIZE> m_last_decrypted_block_data{};
};
} // namespace DiscIO
