/*
 * Presents the first disc in a WBFS container as one flat range of bytes. Opening it gathers the
 * part files into a list with running base offsets, then checks the header and loads a table that
 * maps disc blocks to WBFS sectors. Reads go through that table and then through the part list.
 * The header check uses the combined size of the parts, so they have to be added before the header
 * is read.
 */
#include "DiscIO/Blob/WbfsBlob.h"

#include <algorithm>
#include <cstring>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"

namespace DiscIO
{
namespace
{
constexpr size_t kHeaderSize = 512;
constexpr size_t kMaxParts = 10;
constexpr u64 kMinWbfsSectorSize = 0x8000;

// The sector shifts a real container can have: hard-disk sectors of 512 bytes to 64 KiB, WBFS
// sectors of at most 2 GiB.
constexpr u8 kMinHdSectorShift = 9;
constexpr u8 kMaxHdSectorShift = 16;
constexpr u8 kMaxWbfsSectorShift = 31;
} // namespace

std::unique_ptr<WbfsFileReader> WbfsFileReader::Create(File::DirectIOFile file,
                                                       const std::string& path)
{
  std::unique_ptr<WbfsFileReader> reader(new WbfsFileReader());
  if (!reader->AddFileToList(std::move(file)))
    return nullptr;
  // Further parts come before ReadHeader, which compares their combined size with the header; an
  // empty path leaves just the given file.
  if (!path.empty())
    reader->OpenAdditionalFiles(path);
  if (!reader->ReadHeader())
    return nullptr;
  return reader;
}

std::unique_ptr<BlobReader> WbfsFileReader::CopyReader() const
{
  std::unique_ptr<WbfsFileReader> reader(new WbfsFileReader());
  for (const FileEntry& entry : m_files)
  {
    if (!reader->AddFileToList(entry.file.Duplicate()))
      return nullptr;
  }
  if (!reader->ReadHeader())
    return nullptr;
  return reader;
}

bool WbfsFileReader::AddFileToList(File::DirectIOFile file)
{
  if (!file.IsOpen())
    return false;
  const u64 size = file.GetSize();
  // m_size is still the sum of the earlier parts here, which makes it this part's base.
  m_files.push_back(FileEntry{std::move(file), m_size, size});
  m_size += size;
  return true;
}

void WbfsFileReader::OpenAdditionalFiles(const std::string& path)
{
  ASSERT(!m_files.empty());
  if (path.size() < 4)
    return;
  while (m_files.size() < kMaxParts)
  {
    std::string part_path = path;
    // Replaces the last character with the part number: with one file open, game.wbfs becomes
    // game.wbf1. The first part that fails to open ends the search.
    part_path.back() = static_cast<char>('0' + m_files.size());
    if (!AddFileToList(File::DirectIOFile(part_path, File::DirectAccess::ReadOnly)))
      break;
  }
}

bool WbfsFileReader::ReadHeader()
{
  u8 header[kHeaderSize];
  if (!m_files[0].file.OffsetRead(0, header, sizeof(header)) || std::memcmp(header, "WBFS", 4) != 0)
    return false;

  const u64 hd_sector_count = Common::swap32(header + 4);
  const u8 hd_sector_shift = header[8];
  const u8 wbfs_sector_shift = header[9];
  // Checked before the shifts below, since shifting a 64-bit value by 64 or more is undefined.
  if (hd_sector_shift < kMinHdSectorShift || hd_sector_shift > kMaxHdSectorShift ||
      wbfs_sector_shift > kMaxWbfsSectorShift)
  {
    ERROR_LOG_FMT(DIO, "WBFS sector shifts {} and {} are out of range", hd_sector_shift,
                  wbfs_sector_shift);
    return false;
  }

  m_hd_sector_size = u64{1} << hd_sector_shift;
  if (m_size != hd_sector_count * m_hd_sector_size)
    return false;

  m_wbfs_sector_shift = wbfs_sector_shift;
  m_wbfs_sector_size = u64{1} << wbfs_sector_shift;
  if (m_wbfs_sector_size < kMinWbfsSectorSize)
    return false;

  // Rounds up so that a partial last block gets an entry: 2 MiB sectors give 4483 blocks, the last
  // holding 512 KiB of the disc.
  m_blocks_per_disc = (kDiscSize + m_wbfs_sector_size - 1) / m_wbfs_sector_size;

  // Disc slot 0 must be in use.
  if (header[12] == 0)
    return false;

  std::vector<u8> table(m_blocks_per_disc * sizeof(u16));
  if (!m_files[0].file.OffsetRead(m_hd_sector_size + 256, table.data(), table.size()))
    return false;
  m_wlba_table.resize(m_blocks_per_disc);
  for (u64 i = 0; i < m_blocks_per_disc; ++i)
    m_wlba_table[i] = Common::swap16(table.data() + 2 * i);
  m_good = true;
  return true;
}

bool WbfsFileReader::ReadBeyondEnd()
{
  ERROR_LOG_FMT(DIO, "Read beyond end of disc");
  return false;
}

bool WbfsFileReader::Read(u64 offset, u64 size, u8* out)
{
  if (offset > kDiscSize || size > kDiscSize - offset)
    return false;

  while (size > 0)
  {
    const u64 block = offset >> m_wbfs_sector_shift;
    if (block >= m_blocks_per_disc)
      return ReadBeyondEnd();
    const u64 within = offset & (m_wbfs_sector_size - 1);
    // Entry 0 marks a block the container does not store (WBFS sector 0 is its own header):
    // the disc holds zeros there.
    if (m_wlba_table[block] == 0)
    {
      const u64 n = std::min(m_wbfs_sector_size - within, size);
      std::memset(out, 0, n);
      offset += n;
      size -= n;
      out += n;
      continue;
    }
    // With 2 MiB sectors, offset 0x345678 is block 1 with 0x145678 within it; a table entry of 5
    // then gives physical 0xB45678.
    const u64 physical = within + m_wbfs_sector_size * m_wlba_table[block];

    // Bases ascend without gaps, so the first part that ends past physical is the one holding it.
    const auto part =
        std::find_if(m_files.begin(), m_files.end(),
                     [&](const FileEntry& entry) { return entry.base + entry.size > physical; });
    if (part == m_files.end())
      return ReadBeyondEnd();

    // A single read stops at the end of the sector or of the part, whichever is nearer; the loop
    // carries on from there.
    u64 n = std::min(m_wbfs_sector_size - within, part->base + part->size - physical);
    if (n == 0)
      return false;
    n = std::min(n, size);
    if (!part->file.OffsetRead(physical - part->base, out, n))
      return false;
    offset += n;
    size -= n;
    out += n;
  }
  return true;
}
} // namespace DiscIO
