/*
 * Declares a reader for discs spread over several files of encrypted blocks. Create is the way in:
 * it uses the two static helpers to get the key and the ranges before it builds an object. Reading
 * goes through one cached block that Read replaces, so two threads must not read from one instance
 * at once.
 */
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Crypto/AES.h"
#include "Common/FileSystem/DirectIOFile.h"
#include "DiscIO/Blob/Blob.h"

namespace DiscIO
{
// A Wii disc kept as content/hif_000000.nfs, hif_000001.nfs, ...: a header naming the disc's
// used block ranges, then those blocks, each encrypted under the key in code/htk.bin.
class NFSFileReader final : public BlobReader
{
public:
  static constexpr u32 BLOCK_SIZE = 0x8000;
  static constexpr u32 MAX_FILE_SIZE = 0xFA00000;
  static constexpr u32 HEADER_SIZE = 0x200;
  static constexpr u32 MAX_RANGES = 61;

  // A run of consecutive disc blocks: {10, 3} means blocks 10, 11 and 12.
  struct LBARange
  {
    u32 start_block;
    u32 num_blocks;
  };

  using Key = std::array<u8, 16>;

  static std::unique_ptr<NFSFileReader> Create(File::DirectIOFile first_file,
                                               const std::string& path);
  static std::optional<Key> GetKey(const std::string& path, const std::string& folder);
  static std::vector<LBARange> GetLBARanges(const std::array<u8, HEADER_SIZE>& header);

  BlobType GetBlobType() const override { return BlobType::NFS; }
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override { return m_raw_size; }
  u64 GetDataSize() const override { return m_data_size; }
  // The ranges tell only where the last used block ends, so the full disc may be larger.
  DataSizeType GetDataSizeType() const override { return DataSizeType::LowerBound; }

  u64 GetBlockSize() const override { return BLOCK_SIZE; }
  bool HasFastRandomAccessInBlock() const override { return false; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  bool Read(u64 offset, u64 size, u8* out) override;

private:
  NFSFileReader(std::vector<LBARange> lba_ranges, std::vector<File::DirectIOFile> files,
                const Key& key, u64 raw_size);

  // The stored index of a disc block, or absent when no range holds it.
  std::optional<u64> ToStoredBlock(u64 disc_block) const;
  // Fills m_encrypted_block and leaves the cached plain block alone.
  bool ReadStoredBlock(u64 stored_block);
  bool ReadAndDecryptBlock(u64 disc_block);

  std::vector<LBARange> m_lba_ranges;
  std::vector<File::DirectIOFile> m_files;
  Key m_key;
  // Made from m_key, so it must stay declared after it.
  std::unique_ptr<Common::AES::CipherContext> m_aes_context;
  u64 m_raw_size;
  u64 m_data_size;

  std::vector<u8> m_encrypted_block;
  std::vector<u8> m_decrypted_block;
  // The disc block now in m_decrypted_block; empty until a first load succeeds.
  std::optional<u64> m_current_block;
};
} // namespace DiscIO
