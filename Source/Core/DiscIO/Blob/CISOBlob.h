#pragma once

#include <array>
#include <memory>

#include "Common/FileSystem/DirectIOFile.h"
#include "DiscIO/Blob/Blob.h"

namespace DiscIO
{
// A disc cut into fixed-size blocks of which only the used ones are stored, after a 32 KiB
// header that maps each disc block to its stored position. Absent blocks read as zeros.
class CISOFileReader final : public BlobReader
{
public:
  static constexpr u32 kHeaderSize = 0x8000;
  static constexpr u32 kMapSize = kHeaderSize - 8;

  static std::unique_ptr<CISOFileReader> Create(File::DirectIOFile file);

  BlobType GetBlobType() const override { return BlobType::CISO; }
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override { return m_size; }
  u64 GetDataSize() const override { return u64{m_block_size} * kMapSize; }
  DataSizeType GetDataSizeType() const override { return DataSizeType::UpperBound; }

  u64 GetBlockSize() const override { return m_block_size; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  bool Read(u64 offset, u64 size, u8* out) override;

private:
  static constexpr u16 kUnusedBlock = 0xFFFF;

  CISOFileReader(File::DirectIOFile file, const u8* header);

  File::DirectIOFile m_file;
  u64 m_size;
  u32 m_block_size;
  std::array<u16, kMapSize> m_ciso_map;
};
} // namespace DiscIO
