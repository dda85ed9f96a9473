/*
 * Lets a test watch which ranges a consumer asks of a blob. Only Read is observed: the size, type
 * and compression queries go straight to the wrapped reader, which this object owns.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Common/CommonTypes.h"
#include "DiscIO/Blob/Blob.h"

namespace DiscTest
{
// A blob reader that reads through another and tells a callback of every read (its offset and
// size) before making it; its copies tell the same callback.
class ObservedReader final : public DiscIO::BlobReader
{
public:
  using Observer = std::function<void(u64 offset, u64 size)>;

  ObservedReader(std::unique_ptr<DiscIO::BlobReader> inner, Observer observer)
      : m_inner(std::move(inner)), m_observer(std::move(observer))
  {
  }
  DiscIO::BlobType GetBlobType() const override { return m_inner->GetBlobType(); }
  // The inner reader is copied too, so the copies do not share one. The std::function is copied
  // with its captures, so a counter shared between copies must be captured by reference or
  // pointer.
  std::unique_ptr<DiscIO::BlobReader> CopyReader() const override
  {
    return std::make_unique<ObservedReader>(m_inner->CopyReader(), m_observer);
  }
  u64 GetRawSize() const override { return m_inner->GetRawSize(); }
  u64 GetDataSize() const override { return m_inner->GetDataSize(); }
  DiscIO::DataSizeType GetDataSizeType() const override { return m_inner->GetDataSizeType(); }
  u64 GetBlockSize() const override { return m_inner->GetBlockSize(); }
  bool HasFastRandomAccessInBlock() const override { return m_inner->HasFastRandomAccessInBlock(); }
  std::string GetCompressionMethod() const override { return m_inner->GetCompressionMethod(); }
  std::optional<int> GetCompressionLevel() const override { return m_inner->GetCompressionLevel(); }
  bool Read(u64 offset, u64 size, u8* out) override
  {
    // Reported before the result is known, so failed reads are seen as well. The observer must not
    // be empty, because calling an empty std::function throws.
    m_observer(offset, size);
    return m_inner->Read(offset, size, out);
  }

private:
  std::unique_ptr<DiscIO::BlobReader> m_inner;
  Observer m_observer;
};
} // namespace DiscTest
