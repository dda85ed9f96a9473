/*
 * Loads a single save from its host file, carries it through savestates and writes saves back
 * without losing the old file on failure. ReadHeader has to succeed before ReadBlocks, because the
 * block count in the header decides how much data is expected. An empty m_save_data means the
 * blocks are not loaded yet, which lets them be read on demand.
 */
#include "Core/HW/GCMemcard/GCIFile.h"

#include <algorithm>

#include "Common/ChunkFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"

namespace Memcard
{
namespace
{
// No save has more blocks than the largest card, nor a card more saves than its directory.
constexpr u32 kMaxSaveBlocks = SaveBlocksOfCard(MBIT_SIZE_MEMORY_CARD_2043);
} // namespace

bool GCIFile::ReadHeader()
{
  if (m_filename.empty())
    return false;
  File::IOFile file(m_filename, "rb");
  if (!file.IsOpen())
    return false;
  INFO_LOG_FMT(EXI, "Reading header from disk for {}", m_filename);
  if (!file.ReadBytes(&m_gci_header, sizeof(m_gci_header)))
  {
    ERROR_LOG_FMT(EXI, "Failed to read header for {}", m_filename);
    return false;
  }
  return true;
}

// Returns at once when blocks are already held, so repeated calls do not overwrite data changed in
// memory.
bool GCIFile::ReadBlocks()
{
  if (!m_save_data.empty())
    return true;
  if (m_filename.empty())
    return false;
  File::IOFile file(m_filename, "rb");
  if (!file.IsOpen())
    return false;
  INFO_LOG_FMT(EXI, "Reading savedata from disk for {}", m_filename);
  const u16 block_count = m_gci_header.BlockCount();
  // The size must match exactly: a header counting 3 blocks needs 64 + 3 * BLOCK_SIZE bytes. A
  // shorter or longer file is refused before anything is allocated.
  const u64 expected_size = sizeof(SaveEntry) + u64{BLOCK_SIZE} * block_count;
  const u64 file_size = file.GetSize();
  if (file_size != expected_size)
  {
    ERROR_LOG_FMT(EXI,
                  "{}\nwas not loaded because it is an invalid GCI.\n File size ({:#x}) does not "
                  "match the size recorded in the header ({:#x})",
                  m_filename, file_size, expected_size);
    return false;
  }
  GCMBlock blank;
  blank.fill(0xFF);
  m_save_data.assign(block_count, blank);
  if (!file.Seek(sizeof(SaveEntry), File::SeekFrom::Begin) ||
      !file.ReadBytes(m_save_data.data(), u64{BLOCK_SIZE} * block_count))
  {
    ERROR_LOG_FMT(EXI, "Failed to read data from GCI file {}", m_filename);
    // Emptied again so that a partly read save is not taken for a loaded one by the next call.
    m_save_data.clear();
    return false;
  }
  return true;
}

int GCIFile::IndexOfBlock(u16 block) const
{
  const auto it = std::find(m_used_blocks.begin(), m_used_blocks.end(), block);
  return it == m_used_blocks.end() ? -1 : static_cast<int>(it - m_used_blocks.begin());
}

void GCIFile::DoState(PointerWrap& p)
{
  p.DoPOD(m_gci_header);
  p.Do(m_dirty);
  p.Do(m_filename);

  // The count goes ahead of the blocks so that a load can size the vector, and it is checked
  // before the resize so that a damaged state cannot demand a huge allocation.
  u32 block_count = static_cast<u32>(m_save_data.size());
  p.Do(block_count);
  if (block_count > kMaxSaveBlocks)
  {
    ERROR_LOG_FMT(EXI, "Savestate holds a save of {} blocks; the load fails", block_count);
    p.SetMeasureMode();
    return;
  }
  if (p.IsReadMode())
    m_save_data.resize(block_count);
  for (GCMBlock& block : m_save_data)
    p.Do(block);

  u32 used_count = static_cast<u32>(m_used_blocks.size());
  p.Do(used_count);
  if (used_count > kMaxSaveBlocks)
  {
    ERROR_LOG_FMT(EXI, "Savestate holds a save over {} card blocks; the load fails", used_count);
    p.SetMeasureMode();
    return;
  }
  if (p.IsReadMode())
    m_used_blocks.resize(used_count);
  for (u16& block : m_used_blocks)
    p.Do(block);
}

bool ReplaceFile(const std::string& path, std::span<const std::span<const u8>> pieces)
{
  const std::string temp_path = File::GetTempFilenameForAtomicWrite(path);
  bool written = false;
  {
    // The inner scope ends the file's life before the rename. Once a write fails, the remaining
    // pieces are skipped.
    File::IOFile file(temp_path, "wb");
    written = file.IsOpen();
    for (const std::span<const u8> piece : pieces)
      written = written && file.WriteBytes(piece.data(), piece.size());
    // Flush and Close stand on the left of && so that they run even after a failed write; their
    // own failures also block the rename.
    written = file.Flush() && written;
    written = file.Close() && written;
  }
  if (!written || !File::RenameSync(temp_path, path))
  {
    ERROR_LOG_FMT(EXI, "Could not write \"{}\"; the previous file is kept", path);
    File::Delete(temp_path, true);
    return false;
  }
  return true;
}

bool WriteGciFile(const std::string& path, const SaveEntry& entry,
                  const std::vector<GCMBlock>& blocks)
{
  // The pieces only point into entry and blocks, so nothing is copied. ReadBlocks accepts the
  // resulting file only if blocks.size() equals the entry's block count.
  std::vector<std::span<const u8>> pieces;
  pieces.reserve(1 + blocks.size());
  pieces.emplace_back(reinterpret_cast<const u8*>(&entry), sizeof(entry));
  for (const GCMBlock& block : blocks)
    pieces.emplace_back(block);
  return ReplaceFile(path, pieces);
}
} // namespace Memcard
