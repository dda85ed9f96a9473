/*
 * Declares the on-disk GCZ header and the reader built from it. Create returns a reader only after
 * the header and tables have loaded, so callers never see a half-filled one. Reading is left to
 * the SectorReader base, for which GetBlock supplies whole blocks.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/DirectIOFile.h"
#include "DiscIO/Blob/Blob.h"

namespace DiscIO
{
// GCZ file header; all fields little-endian.
struct CompressedBlobHeader
{
  u32 magic_cookie;
  u32 sub_type;
  // End of the last block's stored bytes, counted from the start of the data area.
  u64 compressed_data_size;
  // Init rejects a value above num_blocks * block_size.
  u64 data_size;
  u32 block_size;
  u32 num_blocks;
};
static_assert(sizeof(CompressedBlobHeader) == 32);

// A GCZ image: fixed-size blocks, each deflated or stored, with a pointer table and an Adler-32
// per block.
class CompressedBlobReader final : public SectorReader
{
public:
  static constexpr u32 kMagic = 0xB10BC001;

  static std::unique_ptr<CompressedBlobReader> Create(File::DirectIOFile file,
                                                      const std::string& filename);
  ~CompressedBlobReader() override;

  const CompressedBlobHeader& GetHeader() const { return m_header; }

  BlobType GetBlobType() const override { return BlobType::GCZ; }
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override { return m_file_size; }
  u64 GetDataSize() const override { return m_header.data_size; }
  DataSizeType GetDataSizeType() const override { return DataSizeType::Accurate; }

  u64 GetBlockSize() const override { return m_header.block_size; }
  bool HasFastRandomAccessInBlock() const override { return false; }
  std::string GetCompressionMethod() const override { return "Deflate"; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  u64 GetBlockCompressedSize(u64 block_num) const;
  bool GetBlock(u64 block_num, u8* out) override;

private:
  CompressedBlobReader(File::DirectIOFile file, const std::string& filename);
  bool Init();

  File::DirectIOFile m_file;
  u64 m_file_size = 0;
  CompressedBlobHeader m_header{};
  // Offsets relative to m_data_offset; bit 63 marks a block stored uncompressed.
  std::vector<u64> m_block_pointers;
  // Adler-32 of the stored bytes, not of the inflated ones.
  std::vector<u32> m_hashes;
  // 32 + 12 * num_blocks, so 68 for three blocks.
  u32 m_data_offset = 0;
  // Scratch space of block_size + 64 bytes, overwritten by GetBlock.
  std::vector<u8> m_zlib_buffer;
  std::string m_file_name;
};
} // namespace DiscIO
