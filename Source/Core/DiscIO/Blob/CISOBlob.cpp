/*
 * Reads CISO images, where a map in the header says which disc blocks are stored and the file
 * holds just those, packed one after another. The constructor turns the map's flags into stored
 * positions, and Read uses them to find each block or to fill in zeros.
 */
#include "DiscIO/Blob/CISOBlob.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace DiscIO
{
CISOFileReader::CISOFileReader(File::DirectIOFile file, const u8* header)
    : m_file(std::move(file)), m_size(m_file.GetSize())
{
  m_block_size = static_cast<u32>(header[4]) | static_cast<u32>(header[5]) << 8 |
                 static_cast<u32>(header[6]) << 16 | static_cast<u32>(header[7]) << 24;
  // Counts stored blocks alone: flags 1, 0, 1 give positions 0, unused, 1, so disc block 2 starts
  // one block size after the header.
  u16 position = 0;
  for (u32 i = 0; i < kMapSize; ++i)
    m_ciso_map[i] = header[8 + i] == 1 ? position++ : kUnusedBlock;
}

std::unique_ptr<CISOFileReader> CISOFileReader::Create(File::DirectIOFile file)
{
  std::vector<u8> header(kHeaderSize);
  if (!file.IsOpen() || !file.OffsetRead(0, header.data(), header.size()) ||
      std::memcmp(header.data(), "CISO", 4) != 0)
    return nullptr;
  return std::unique_ptr<CISOFileReader>(new CISOFileReader(std::move(file), header.data()));
}

std::unique_ptr<BlobReader> CISOFileReader::CopyReader() const
{
  return Create(m_file.Duplicate());
}

bool CISOFileReader::Read(u64 offset, u64 size, u8* out)
{
  if (offset > GetDataSize() || size > GetDataSize() - offset)
    return false;
  if (size != 0 && m_block_size == 0)
    return false;

  while (size > 0)
  {
    const u64 block = offset / m_block_size;
    const u64 within = offset % m_block_size;
    // Stops at the block's end, as the next disc block may be stored elsewhere or not at all.
    const u64 n = std::min(size, m_block_size - within);
    if (block >= kMapSize || m_ciso_map[block] == kUnusedBlock)
    {
      std::memset(out, 0, n);
    }
    else
    {
      const u64 file_offset = kHeaderSize + u64{m_ciso_map[block]} * m_block_size + within;
      if (!m_file.OffsetRead(file_offset, out, n))
        return false;
    }
    offset += n;
    size -= n;
    out += n;
  }
  return true;
}
} // namespace DiscIO
