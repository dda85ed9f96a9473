#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Swap.h"

namespace DiscIO
{
enum class BlobType : u32
{
  Plain = 0,
  Directory = 2,
  GCZ = 3,
  CISO = 4,
  WBFS = 5,
  TGC = 6,
  WIA = 7,
  RVZ = 8,
  // A game-mod descriptor standing for the game it names.
  ModDescriptor = 9,
  NFS = 10,
  SplitPlain = 11,
};

enum class DataSizeType : u32
{
  Accurate = 0,
  LowerBound = 1,
  UpperBound = 2,
};

// One disc image, whatever its container, as a flat range of disc bytes. A reader is used by
// one thread at a time; another thread takes its own through CopyReader.
class BlobReader
{
public:
  virtual ~BlobReader() = default;

  virtual BlobType GetBlobType() const = 0;
  virtual std::unique_ptr<BlobReader> CopyReader() const = 0;

  virtual u64 GetRawSize() const = 0;
  virtual u64 GetDataSize() const = 0;
  virtual DataSizeType GetDataSizeType() const = 0;

  virtual u64 GetBlockSize() const = 0;
  virtual bool HasFastRandomAccessInBlock() const = 0;
  virtual std::string GetCompressionMethod() const = 0;
  virtual std::optional<int> GetCompressionLevel() const = 0;

  virtual bool Read(u64 offset, u64 size, u8* out) = 0;

  virtual bool SupportsReadWiiDecrypted(u64 offset, u64 size, u64 partition_data_offset) const;
  virtual bool ReadWiiDecrypted(u64 offset, u64 size, u8* out, u64 partition_data_offset);

  virtual bool IsCachedReader() const { return false; }

  template <typename T> std::optional<T> ReadSwapped(u64 offset)
  {
    T value;
    if (!Read(offset, sizeof(T), reinterpret_cast<u8*>(&value)))
      return std::nullopt;
    return Common::FromBigEndian(value);
  }

protected:
  BlobReader() = default;
};

// Base of block-based readers: serves Read from a 32-line cache of decoded blocks.
class SectorReader : public BlobReader
{
public:
  bool Read(u64 offset, u64 size, u8* out) override;

  virtual bool GetBlock(u64 block_num, u8* out) = 0;
  virtual bool ReadMultipleAlignedBlocks(u64 block_num, u64 num_blocks, u8* out);

protected:
  void SetSectorSize(int size);
  u32 GetSectorSize() const { return m_block_size; }

  struct Cache
  {
    std::vector<u8> data;
    u64 block_idx = 0;
    u32 num_blocks = 0;
    u32 lru_sreg = 0;

    void Reset()
    {
      block_idx = 0;
      num_blocks = 0;
    }
    bool Contains(u64 block) const { return block >= block_idx && block - block_idx < num_blocks; }
    void MarkUsed() { lru_sreg |= 0x80000000; }
  };

  const Cache* GetCacheLine(u64 block_num);

private:
  static constexpr size_t CACHE_LINES = 32;

  u32 m_block_size = 0;
  u32 m_chunk_blocks = 1;
  std::array<Cache, CACHE_LINES> m_cache;
};

std::unique_ptr<BlobReader> CreateBlobReader(const std::string& filename);
} // namespace DiscIO
