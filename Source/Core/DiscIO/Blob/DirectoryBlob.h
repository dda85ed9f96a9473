/*
 * Presents a disc image assembled from separate pieces. DirectoryBlobPartition keeps the content
 * pieces of one partition together with its title key and data size, while DirectoryBlobReader
 * owns the partitions, the pieces outside them and, when made from a volume, that volume. Reading
 * a piece can lead back into the reader: partition pieces call ReadPartitionData and volume pieces
 * fetch the volume through GetWrappedVolume. The reader must therefore stay alive for as long as
 * its content sets are being read.
 */
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Blob/DiscContent.h"
#include "DiscIO/Blob/WiiEncryptionCache.h"
#include "DiscIO/Volume/FileTreeNode.h"
#include "DiscIO/Volume/Volume.h"

namespace DiscIO
{
class VolumeDisc;

// Checks that path is the sys/main.dol of an extracted game folder and gives the partition
// folder and its parent, each ending with a separator.
bool ParseExtractedGamePath(const std::string& path, std::string* partition_root,
                            std::string* parent_root);

// The partition type a Wii partition folder's name gives: DATA, UPDATE, CHANNEL, P-XXXX or P<n>.
std::optional<u32> ParsePartitionFolderName(const std::string& name);

using SysCallback = std::function<void(std::vector<FileTreeNode>* sys_nodes)>;
using FSTCallback =
    std::function<void(std::vector<FileTreeNode>* fst_nodes, FileTreeNode* dol_node)>;

// One partition of a directory blob: header, bi2, apploader, DOL, FST and file data.
class DirectoryBlobPartition
{
public:
  DirectoryBlobPartition() = default;
  DirectoryBlobPartition(const std::string& root_directory, std::optional<bool> is_wii);
  DirectoryBlobPartition(const VolumeDisc* volume, const Partition& partition,
                         std::optional<bool> is_wii, const SysCallback& sys_callback,
                         const FSTCallback& fst_callback, DirectoryBlobReader* blob);

  bool IsWii() const { return m_is_wii; }
  // False when the layout cannot be addressed by a file-system table.
  bool IsValid() const { return m_is_valid; }
  u64 GetDataSize() const { return m_data_size; }
  const std::string& GetRootDirectory() const { return m_root_directory; }
  // The reference points into this object, so it must not be kept past the partition's
  // destruction.
  const DiscContentSet& GetContents() const { return m_contents; }
  const std::optional<Partition>& GetWrappedPartition() const { return m_wrapped_partition; }
  const std::array<u8, 16>& GetTitleKey() const { return m_title_key; }
  void SetTitleKey(const std::array<u8, 16>& key) { m_title_key = key; }
  // Changes the recorded size only; the pieces in m_contents stay as they are.
  void SetDataSize(u64 size) { m_data_size = size; }

private:
  void DetectDiscType(std::optional<bool> is_wii, const std::vector<u8>& disc_header);
  u64 AddApploader(std::vector<u8> apploader, const std::string& log_path);
  // The disc header records where the DOL and the FST lie, since the disc format fixes neither
  // place. That is why the header bytes are passed as writable here and to the FST builders.
  u64 AddDOLNode(const FileTreeNode& dol_node, u64 dol_address, std::vector<u8>* disc_header);

  void BuildFSTFromHostFolder(const std::string& fst_root_path, u64 fst_address,
                              std::vector<u8>* disc_header);
  void BuildFST(std::vector<FileTreeNode> nodes, u64 fst_address, std::vector<u8>* disc_header);
  // In the disc format a directory entry holds its parent's index and the index just past its last
  // descendant, so the second number depends on how many entries the whole subtree takes.
  bool WriteFSTDirectory(std::vector<u8>* fst_data, std::vector<FileTreeNode>* nodes,
                         u32* entry_offset, u32* name_offset, u64* data_address,
                         u32 parent_entry_index, u32 name_table_offset);
  // FST offsets are 32-bit words, so the reach depends on the address shift: unshifted offsets
  // stop at 4 GiB, while Wii offsets, stored divided by four, stop at 16 GiB.
  u64 AddressableEnd() const;
  // An FST entry takes 12 bytes: a type byte, a 24-bit name offset and two 32-bit words. The
  // 64-bit arguments must fit those words, the data offset after shifting.
  void WriteFSTEntry(std::vector<u8>* fst_data, u32* entry_offset, u8 type, u32 name_offset,
                     u64 data_offset, u64 length, u32 address_shift) const;

  // Copying a partition copies its pieces, but in-memory bytes are held by shared pointer and are
  // not duplicated.
  DiscContentSet m_contents;
  std::array<u8, 16> m_title_key{};
  std::string m_root_directory;
  bool m_is_wii = false;
  // Starts true, so a default-constructed partition counts as valid although it has no contents
  // and a data size of 0.
  bool m_is_valid = true;
  u32 m_address_shift = 0;
  u64 m_data_size = 0;
  std::optional<Partition> m_wrapped_partition;
};

// An extracted game folder (or a re-laid-out volume) presented as a complete disc image.
class DirectoryBlobReader final : public BlobReader
{
public:
  // The constructor is private, so outside code gets its first reader from one of these two
  // factories.
  static std::unique_ptr<DirectoryBlobReader> Create(const std::string& dol_path);
  static std::unique_ptr<DirectoryBlobReader> CreateFromVolume(std::unique_ptr<VolumeDisc> volume,
                                                               const SysCallback& sys_callback,
                                                               const FSTCallback& fst_callback);
  // Declared here without a body because VolumeDisc is only forward-declared, and deleting the
  // wrapped volume needs the complete type.
  ~DirectoryBlobReader() override;

  BlobType GetBlobType() const override { return BlobType::Directory; }
  std::unique_ptr<BlobReader> CopyReader() const override;

  // There is no single backing file whose size could be given; GetDataSize carries the size of the
  // presented image.
  u64 GetRawSize() const override { return 0; }
  u64 GetDataSize() const override { return m_data_size; }
  DataSizeType GetDataSizeType() const override { return DataSizeType::Accurate; }

  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  bool Read(u64 offset, u64 length, u8* buffer) override;

  bool SupportsReadWiiDecrypted(u64 offset, u64 size, u64 partition_data_offset) const override;
  bool ReadWiiDecrypted(u64 offset, u64 size, u8* out, u64 partition_data_offset) override;

  // Null when no volume is wrapped, which volume pieces check before reading. Ownership stays with
  // the reader.
  const VolumeDisc* GetWrappedVolume() const { return m_wrapped_volume.get(); }

  // Serves `size` bytes at `position` of a partition-data piece of `content_size` bytes.
  bool ReadPartitionData(const PartitionSource& source, u64 position, u64 size, u64 content_size,
                         u8* out);

private:
  struct TypedPartition
  {
    DirectoryBlobPartition partition;
    u32 type;
  };

  DirectoryBlobReader();

  void SetUpWiiFromFolder(const std::string& partition_root, const std::string& parent_root);
  void SetUpWiiFromVolume();
  std::vector<u8> GamePartitionHeader(const DirectoryBlobPartition& partition) const;
  void AddOuterDiscHeader(const std::vector<u8>& partition_header, std::vector<u8> bytes);
  void AddOuterDiscHeaderFromFolder(const std::vector<u8>& partition_header,
                                    const std::string& partition_root);
  void AddRegionArea(const std::vector<u8>& bytes, const std::string& log_name);
  void AddRegionAreaFromFolder(const std::string& partition_root);
  void LayOutPartitions(std::vector<TypedPartition> partitions);
  void AddPartitionHeaderArea(DirectoryBlobPartition& partition, u64 partition_address);

  DirectoryBlobPartition m_gamecube_partition;
  DiscContentSet m_outer_contents;
  // Map entries do not move when others are inserted, so references to a partition stay valid
  // while more are added.
  std::map<u64, DirectoryBlobPartition> m_partitions;
  // Wii partition data is hashed and encrypted in groups of 64 blocks of 0x8000 bytes, so even a
  // small encrypted read depends on a whole group.
  WiiEncryptionCache m_encryption_cache;
  bool m_is_wii = false;
  bool m_encrypted = false;
  u64 m_data_size = 0;
  std::unique_ptr<VolumeDisc> m_wrapped_volume;
};
} // namespace DiscIO
