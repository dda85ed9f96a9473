#pragma once

#include <memory>
#include <vector>

#include "Common/FileSystem/DirectIOFile.h"
#include "DiscIO/Blob/Blob.h"

namespace DiscIO
{
// A GameCube disc image embedded after a TGC header. The disc header's DOL and FST offsets
// and the FST's file offsets are moved into the embedded image's space as they are read.
class TGCFileReader final : public BlobReader
{
public:
  static constexpr u32 kHeaderSize = 0x38;

  static std::unique_ptr<TGCFileReader> Create(File::DirectIOFile file);

  BlobType GetBlobType() const override { return BlobType::TGC; }
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override { return m_size; }
  u64 GetDataSize() const override { return m_size - Header(kImageOffset); }
  DataSizeType GetDataSizeType() const override { return DataSizeType::Accurate; }

  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  bool Read(u64 offset, u64 size, u8* out) override;

private:
  static constexpr u32 kImageOffset = 0x08;
  static constexpr u32 kFstOffset = 0x10;
  static constexpr u32 kFstSize = 0x14;
  static constexpr u32 kDolOffset = 0x1C;
  static constexpr u32 kFileAreaOffset = 0x24;
  static constexpr u32 kFileAreaBase = 0x34;

  TGCFileReader(File::DirectIOFile file, const std::vector<u8>& header);
  u32 Header(u32 offset) const;
  // Copies the bytes of `replacement` at disc offset `start` that [offset, offset + size)
  // covers into out.
  static void Overlay(u64 offset, u64 size, u8* out, u64 start, const u8* replacement,
                      u64 replacement_size);

  File::DirectIOFile m_file;
  u64 m_size;
  std::vector<u8> m_header;
  std::vector<u8> m_fst;
};
} // namespace DiscIO
