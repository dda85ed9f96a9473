/*
 * Declares a reader whose raw size and data size are the same stored number, since disc offsets
 * equal file offsets. Instances come only from Create or CopyReader, because the constructor is
 * private.
 */
#pragma once

#include <memory>

#include "Common/FileSystem/DirectIOFile.h"
#include "DiscIO/Blob/Blob.h"

namespace DiscIO
{
// A disc stored byte for byte in one host file.
class PlainFileReader final : public BlobReader
{
public:
  static std::unique_ptr<PlainFileReader> Create(File::DirectIOFile file);

  BlobType GetBlobType() const override { return BlobType::Plain; }
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override { return m_size; }
  u64 GetDataSize() const override { return m_size; }
  DataSizeType GetDataSizeType() const override { return DataSizeType::Accurate; }

  // There are no blocks here: bytes can be fetched at any offset without decoding their
  // neighbours.
  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  bool Read(u64 offset, u64 size, u8* out) override;

private:
  PlainFileReader(File::DirectIOFile file, u64 size);

  File::DirectIOFile m_file;
  u64 m_size;
};
} // namespace DiscIO
