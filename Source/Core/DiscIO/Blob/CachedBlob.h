#pragma once

#include <memory>

#include "DiscIO/Blob/Blob.h"

namespace DiscIO
{
// Copies the whole disc into memory on a worker thread while reads go on; ranges already
// copied are served from memory, the rest from the wrapped reader.
class CachedBlobReader final : public BlobReader
{
public:
  static std::unique_ptr<CachedBlobReader> Create(std::unique_ptr<BlobReader> reader, bool scrub);
  ~CachedBlobReader() override;

  BlobType GetBlobType() const override { return m_reader->GetBlobType(); }
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override { return m_reader->GetDataSize(); }
  u64 GetDataSize() const override { return m_reader->GetDataSize(); }
  DataSizeType GetDataSizeType() const override { return m_reader->GetDataSizeType(); }

  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  bool Read(u64 offset, u64 size, u8* out) override;

  bool IsCachedReader() const override { return true; }

  // How far the copy has got: every byte below it is cached or was skipped as unused.
  u64 GetCachedOffset() const;

  class State;

private:
  CachedBlobReader(std::unique_ptr<BlobReader> reader, std::shared_ptr<State> state);

  std::unique_ptr<BlobReader> m_reader;
  std::shared_ptr<State> m_state;
};

std::unique_ptr<BlobReader> WrapInCachedBlobReader(std::unique_ptr<BlobReader> reader);
std::unique_ptr<BlobReader> WrapInCachedBlobReaderScrubbed(std::unique_ptr<BlobReader> reader);
} // namespace DiscIO
