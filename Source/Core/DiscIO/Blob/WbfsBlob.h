/*
 * Declares a blob reader that exposes one disc from a WBFS container spread over one or more
 * files. Instances come from Create or CopyReader, which return one only once its header has been
 * accepted. Read depends on the sector sizes and the table that this step fills in.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Common/FileSystem/DirectIOFile.h"
#include "DiscIO/Blob/Blob.h"

namespace DiscIO
{
// The first disc of a WBFS container, which may continue in part files .wbf1 to .wbf9.
class WbfsFileReader final : public BlobReader
{
public:
  static constexpr u64 kDiscSize = 9399959552;

  static std::unique_ptr<WbfsFileReader> Create(File::DirectIOFile file, const std::string& path);

  BlobType GetBlobType() const override { return BlobType::WBFS; }
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override { return m_size; }
  u64 GetDataSize() const override { return kDiscSize; }
  DataSizeType GetDataSizeType() const override { return DataSizeType::UpperBound; }

  u64 GetBlockSize() const override { return m_wbfs_sector_size; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  bool Read(u64 offset, u64 size, u8* out) override;

  bool AddFileToList(File::DirectIOFile file);

private:
  // One part of the container; base is the sum of the sizes of the parts before it.
  struct FileEntry
  {
    File::DirectIOFile file;
    u64 base;
    u64 size;
  };

  WbfsFileReader() = default;
  void OpenAdditionalFiles(const std::string& path);
  bool ReadHeader();
  bool ReadBeyondEnd();

  std::vector<FileEntry> m_files;
  u64 m_size = 0;
  u64 m_hd_sector_size = 0;
  u64 m_wbfs_sector_size = 0;
  u8 m_wbfs_sector_shift = 0;
  u64 m_blocks_per_disc = 0;
  // Indexed by disc block; holds the number of the WBFS sector with its data, or 0 for a block not
  // stored.
  std::vector<u16> m_wlba_table;
  bool m_good = false;
};
} // namespace DiscIO
