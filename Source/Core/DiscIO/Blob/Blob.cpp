/*
 * Opens disc images by their leading magic number and gives block-based readers a cached Read.
 * Read walks the range line by line, GetCacheLine finds or fills the line for each step, and
 * filling goes through ReadMultipleAlignedBlocks, which by default calls the derived class's
 * GetBlock for each block. A derived reader must call SetSectorSize first, because a block size of
 * 0 makes every non-empty read fail.
 */
#include "DiscIO/Blob/Blob.h"

#include <algorithm>
#include <cstring>

#include "Common/FileSystem/DirectIOFile.h"
#include "Common/Logging/Log.h"
#include "DiscIO/Blob/CISOBlob.h"
#include "DiscIO/Blob/CompressedBlob.h"
#include "DiscIO/Blob/DirectoryBlob.h"
#include "DiscIO/Blob/FileBlob.h"
#include "DiscIO/Blob/NFSBlob.h"
#include "DiscIO/Blob/SplitFileBlob.h"
#include "DiscIO/Blob/TGCBlob.h"
#include "DiscIO/Blob/WIABlob.h"
#include "DiscIO/Blob/WbfsBlob.h"

namespace DiscIO
{
bool BlobReader::SupportsReadWiiDecrypted(u64, u64, u64) const
{
  return false;
}

bool BlobReader::ReadWiiDecrypted(u64, u64, u8*, u64)
{
  return false;
}

void SectorReader::SetSectorSize(int size)
{
  // Changing the size empties every line, since block numbers cached under the old size would
  // point at other bytes.
  m_block_size = size < 0 ? 0 : static_cast<u32>(size);
  for (Cache& line : m_cache)
  {
    line.Reset();
    line.data.assign(static_cast<size_t>(m_chunk_blocks) * m_block_size, 0);
  }
}

bool SectorReader::Read(u64 offset, u64 size, u8* out)
{
  // Written as a subtraction so that a huge offset plus size cannot overflow past the check.
  if (offset > GetDataSize() || size > GetDataSize() - offset)
    return false;
  if (size == 0)
    return true;
  if (m_block_size == 0)
    return false;

  u64 remaining = size;
  u64 block = offset / m_block_size;
  u64 position_in_block = offset % m_block_size;
  while (remaining > 0)
  {
    const Cache* line = GetCacheLine(block);
    if (!line)
      return false;

    // With 2048-byte blocks, one per line, offset 5000 and size 3000 start at block 2, position
    // 904: 1144 bytes come from that line and 1856 from the next.
    const u64 position = (block - line->block_idx) * m_block_size + position_in_block;
    const u64 line_bytes = static_cast<u64>(line->num_blocks) * m_block_size;
    const u64 n = std::min(remaining, line_bytes - position);
    std::memcpy(out, line->data.data() + position, n);
    out += n;
    remaining -= n;
    block = line->block_idx + line->num_blocks;
    position_in_block = 0;
  }
  return true;
}

bool SectorReader::ReadMultipleAlignedBlocks(u64 block_num, u64 num_blocks, u8* out)
{
  for (u64 i = 0; i < num_blocks; ++i)
  {
    if (!GetBlock(block_num + i, out + i * m_block_size))
      return false;
  }
  return true;
}

const SectorReader::Cache* SectorReader::GetCacheLine(u64 block_num)
{
  for (Cache& line : m_cache)
  {
    if (line.Contains(block_num))
    {
      line.MarkUsed();
      return &line;
    }
  }

  // Every line ages by one shift; the first line with the smallest recency word is reused.
  size_t victim = 0;
  // A use sets the top bit and a later miss shifts it right: after two misses a word of 0x80000000
  // is 0x20000000, below that of a line used since.
  for (size_t i = 1; i < m_cache.size(); ++i)
  {
    if (m_cache[i].lru_sreg < m_cache[victim].lru_sreg)
    {
      m_cache[victim].lru_sreg >>= 1;
      victim = i;
    }
    else
    {
      m_cache[i].lru_sreg >>= 1;
    }
  }

  Cache& line = m_cache[victim];
  // Emptied before the read, so a failure cannot leave the old block number on overwritten data.
  line.Reset();
  const u64 first = block_num - block_num % m_chunk_blocks;
  // Rounds up to count a partial last block: 5000 bytes in 2048-byte blocks make 3. The inner min
  // below keeps the subtraction from wrapping when first lies past the end.
  const u64 total = (GetDataSize() + m_block_size - 1) / m_block_size;
  u64 count = m_chunk_blocks;
  if (total != 0)
    count = std::min<u64>(count, total - std::min(first, total));

  if (ReadMultipleAlignedBlocks(first, count, line.data.data()))
  {
    std::fill(line.data.begin() + count * m_block_size, line.data.end(), 0);
  }
  else
  {
    // With a known size, any failed block fails the line; with size 0, the blocks before the first
    // failure are kept.
    if (total != 0)
      return nullptr;
    u64 read = 0;
    while (read < count && GetBlock(first + read, line.data.data() + read * m_block_size))
      ++read;
    std::fill(line.data.begin() + read * m_block_size, line.data.end(), 0);
    count = read;
  }

  if (count == 0)
    return nullptr;
  line.MarkUsed();
  line.num_blocks = static_cast<u32>(count);
  line.block_idx = first;
  return line.Contains(block_num) ? &line : nullptr;
}

std::unique_ptr<BlobReader> CreateBlobReader(const std::string& filename)
{
  File::DirectIOFile file(filename, File::DirectAccess::ReadOnly);
  u32 magic;
  if (!file.IsOpen() || file.GetSize() < sizeof(magic) ||
      !file.OffsetRead(0, &magic, sizeof(magic)))
    return nullptr;

  // The magic is taken as little-endian bytes of the file.
  const u8* bytes = reinterpret_cast<const u8*>(&magic);
  // The bytes 43 49 53 4F ("CISO") give 0x4F534943 on any host.
  magic = static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 |
          static_cast<u32>(bytes[2]) << 16 | static_cast<u32>(bytes[3]) << 24;
  // A recognised magic settles the choice: if that reader's Create returns null, no other reader
  // is tried.
  switch (magic)
  {
  case CompressedBlobReader::kMagic:
    return CompressedBlobReader::Create(std::move(file), filename);
  case 0x01414957: // "WIA\x01"
    return WIAFileReader::Create(std::move(file), filename);
  case 0x015A5652: // "RVZ\x01"
    return RVZFileReader::Create(std::move(file), filename);
  case 0x4F534943: // "CISO"
    return CISOFileReader::Create(std::move(file));
  case 0x53464257: // "WBFS"
    return WbfsFileReader::Create(std::move(file), filename);
  case 0xA2380FAE: // TGC
    return TGCFileReader::Create(std::move(file));
  case 0x53474745: // "EGGS"
    return NFSFileReader::Create(std::move(file), filename);
  default:
    break;
  }

  if (auto directory = DirectoryBlobReader::Create(filename))
    return directory;
  if (auto split = SplitPlainFileReader::Create(filename))
    return split;
  return PlainFileReader::Create(std::move(file));
}
} // namespace DiscIO
