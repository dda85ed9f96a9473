/*
 * Declares a reader that presents several part files as one disc. The part list is fixed at
 * construction, where the total size is summed from it; with no compression, raw size and data
 * size are equal.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Common/FileSystem/DirectIOFile.h"
#include "DiscIO/Blob/Blob.h"

namespace DiscIO
{
// A plain disc cut into numbered part files: name.part0.iso, name.part1.iso, ...
class SplitPlainFileReader final : public BlobReader
{
public:
  static std::unique_ptr<SplitPlainFileReader> Create(std::string_view first_file_path);

  BlobType GetBlobType() const override { return BlobType::SplitPlain; }
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override { return m_size; }
  u64 GetDataSize() const override { return m_size; }
  DataSizeType GetDataSizeType() const override { return DataSizeType::Accurate; }

  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  bool Read(u64 offset, u64 size, u8* out) override;

private:
  // One part of the disc: offset is where its first byte falls in the whole disc, not a position
  // within the file.
  struct SingleFile
  {
    File::DirectIOFile file;
    u64 offset;
    u64 size;
  };

  SplitPlainFileReader(std::vector<SingleFile> files);

  std::vector<SingleFile> m_files;
  u64 m_size = 0;
};
} // namespace DiscIO
