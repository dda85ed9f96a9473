/*
 * Opens and reads a Wii disc stored as numbered files of encrypted blocks. Opening checks the
 * folder and file names, loads the key from the neighbouring code folder, reads the header's block
 * ranges and opens as many files as those ranges need. A read walks 32 KiB disc blocks: each is
 * mapped through the ranges to a stored block, gathered from the files, decrypted and kept as the
 * single cached block. Blocks outside the ranges read as zeros.
 */
#include "DiscIO/Blob/NFSBlob.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"

namespace DiscIO
{
namespace
{
constexpr u32 kMagic = 0x45474753; // "EGGS"
constexpr u64 kRangeCountOffset = 0x10;
constexpr u64 kRangesOffset = 0x14;

std::string FileName(const std::string& folder, u64 index)
{
  return fmt::format("{}hif_{:06}.nfs", folder, index);
}
} // namespace

std::vector<NFSFileReader::LBARange>
NFSFileReader::GetLBARanges(const std::array<u8, HEADER_SIZE>& header)
{
  // The count comes from the file, so it is capped: 61 entries of 8 bytes from 0x14 end at 0x1FC,
  // inside the 0x200-byte header.
  const u32 count = std::min(Common::GetBE32(header.data() + kRangeCountOffset), MAX_RANGES);
  std::vector<LBARange> ranges(count);
  for (u32 i = 0; i < count; ++i)
  {
    const u8* entry = header.data() + kRangesOffset + 8 * i;
    ranges[i] = {Common::GetBE32(entry), Common::GetBE32(entry + 4)};
  }
  return ranges;
}

// The key lies beside the content folder: for /game/content/hif_000000.nfs it is read from
// /game/code/htk.bin.
std::optional<NFSFileReader::Key> NFSFileReader::GetKey(const std::string& path,
                                                        const std::string& folder)
{
  std::string parent, name, extension;
  // The trailing separator must go, or SplitPath would find an empty name after it. An empty
  // folder is kept as it is, since size() - 1 would wrap.
  const std::string without_separator =
      folder.empty() ? folder : folder.substr(0, folder.size() - 1);
  Common::SplitPath(without_separator, &parent, &name, &extension);
  if (name + extension != "content")
  {
    ERROR_LOG_FMT(DIO, "hif_000000.nfs is not in a directory named 'content': {}", path);
    return std::nullopt;
  }

  const std::string key_path = parent + "code/htk.bin";
  File::DirectIOFile key_file(key_path, File::DirectAccess::ReadOnly);
  Key key;
  if (!key_file.IsOpen() || !key_file.OffsetRead(0, key.data(), key.size()))
  {
    ERROR_LOG_FMT(DIO, "Failed to read from {}", key_path);
    return std::nullopt;
  }
  return key;
}

std::unique_ptr<NFSFileReader> NFSFileReader::Create(File::DirectIOFile first_file,
                                                     const std::string& path)
{
  std::string folder, name, extension;
  Common::SplitPath(path, &folder, &name, &extension);
  if (name + extension != "hif_000000.nfs")
    return nullptr;

  const std::optional<Key> key = GetKey(path, folder);
  if (!key)
    return nullptr;

  std::array<u8, HEADER_SIZE> header;
  if (!first_file.OffsetRead(0, header.data(), header.size()) ||
      Common::GetBE32(header.data()) != kMagic)
  {
    return nullptr;
  }

  std::vector<LBARange> ranges = GetLBARanges(header);
  u64 total_blocks = 0;
  for (const LBARange& range : ranges)
  {
    // A range that ends past block 2^32 cannot be addressed by the header's 32-bit numbers.
    if (range.num_blocks > UINT32_MAX - range.start_block)
    {
      ERROR_LOG_FMT(DIO, "NFS block range {:#x} + {:#x} in {} wraps around", range.start_block,
                    range.num_blocks, path);
      return nullptr;
    }
    total_blocks += range.num_blocks;
  }

  const u64 expected_size = HEADER_SIZE + total_blocks * BLOCK_SIZE;
  // Rounds up. With 8000 stored blocks the header pushes the total 0x200 bytes past 0xFA00000, so
  // two files are needed.
  const u64 file_count = (expected_size + MAX_FILE_SIZE - 1) / MAX_FILE_SIZE;

  u64 raw_size = first_file.GetSize();
  std::vector<File::DirectIOFile> files;
  files.push_back(std::move(first_file));
  // A huge count from the header costs little, as the loop ends at the first file that cannot be
  // opened.
  for (u64 i = 1; i < file_count; ++i)
  {
    const std::string file_path = FileName(folder, i);
    File::DirectIOFile file(file_path, File::DirectAccess::ReadOnly);
    if (!file.IsOpen())
    {
      ERROR_LOG_FMT(DIO, "Failed to open {}", file_path);
      return nullptr;
    }
    raw_size += file.GetSize();
    files.push_back(std::move(file));
  }

  if (raw_size < expected_size)
  {
    ERROR_LOG_FMT(DIO,
                  "Expected sum of NFS file sizes for {} to be at least {} bytes, but it was {} "
                  "bytes",
                  folder, expected_size, raw_size);
    return nullptr;
  }

  return std::unique_ptr<NFSFileReader>(
      new NFSFileReader(std::move(ranges), std::move(files), *key, raw_size));
}

// m_key is declared before m_aes_context and so is ready when the cipher context is made from it.
NFSFileReader::NFSFileReader(std::vector<LBARange> lba_ranges,
                             std::vector<File::DirectIOFile> files, const Key& key, u64 raw_size)
    : m_lba_ranges(std::move(lba_ranges)), m_files(std::move(files)), m_key(key),
      m_aes_context(Common::AES::CreateContextDecrypt(m_key.data())), m_raw_size(raw_size),
      m_encrypted_block(BLOCK_SIZE), m_decrypted_block(BLOCK_SIZE)
{
  u64 end_block = 0;
  // Create has refused ranges whose end exceeds 32 bits, so this sum cannot wrap. The ranges need
  // no order, as the largest end gives the size.
  for (const LBARange& range : m_lba_ranges)
    end_block = std::max<u64>(end_block, range.start_block + range.num_blocks);
  m_data_size = end_block * BLOCK_SIZE;
}

std::unique_ptr<BlobReader> NFSFileReader::CopyReader() const
{
  std::vector<File::DirectIOFile> files;
  files.reserve(m_files.size());
  for (const File::DirectIOFile& file : m_files)
    files.push_back(file.Duplicate());
  return std::unique_ptr<NFSFileReader>(
      new NFSFileReader(m_lba_ranges, std::move(files), m_key, m_raw_size));
}

std::optional<u64> NFSFileReader::ToStoredBlock(u64 disc_block) const
{
  u64 stored_before = 0;
  for (const LBARange& range : m_lba_ranges)
  {
    // Ranges are stored back to back: with {0, 2} and {10, 3}, disc block 11 is stored block 2 + 1
    // = 3.
    if (disc_block >= range.start_block && disc_block - range.start_block < range.num_blocks)
      return stored_before + (disc_block - range.start_block);
    stored_before += range.num_blocks;
  }
  return std::nullopt;
}

bool NFSFileReader::ReadStoredBlock(u64 stored_block)
{
  // The files taken one after another hold the header and then the stored blocks, so a block
  // may begin at the end of one file and go on at the start of the next.
  u64 position = HEADER_SIZE + stored_block * BLOCK_SIZE;
  u8* out = m_encrypted_block.data();
  u64 remaining = BLOCK_SIZE;
  while (remaining > 0)
  {
    const u64 file_index = position / MAX_FILE_SIZE;
    const u64 file_offset = position % MAX_FILE_SIZE;
    if (file_index >= m_files.size())
      return false;
    // Stored block 7999 begins at 0xF9F8200: 0x7E00 bytes come from the first file and the last
    // 0x200 from the second.
    const u64 n = std::min<u64>(remaining, MAX_FILE_SIZE - file_offset);
    if (!m_files[file_index].OffsetRead(file_offset, out, n))
      return false;
    out += n;
    position += n;
    remaining -= n;
  }
  return true;
}

bool NFSFileReader::ReadAndDecryptBlock(u64 disc_block)
{
  const std::optional<u64> stored_block = ToStoredBlock(disc_block);
  if (!stored_block)
  {
    std::fill(m_decrypted_block.begin(), m_decrypted_block.end(), 0);
  }
  else
  {
    if (!ReadStoredBlock(*stored_block))
      return false;
    // The IV is the disc block number, big-endian in the last eight bytes. The stored index must
    // not be used here, as the two differ after any gap in the ranges.
    std::array<u8, 16> iv{};
    Common::PutBE64(iv.data() + 8, disc_block);
    if (!m_aes_context->Crypt(iv.data(), nullptr, m_encrypted_block.data(),
                              m_decrypted_block.data(), BLOCK_SIZE))
    {
      return false;
    }
  }

  // The stored disc is decrypted, and its header must say so.
  if (disc_block == 0)
    m_decrypted_block[0x61] = 1;
  m_current_block = disc_block;
  return true;
}

// Nothing here stops at m_data_size: past the last range ToStoredBlock finds nothing and the bytes
// are zeros.
bool NFSFileReader::Read(u64 offset, u64 size, u8* out)
{
  while (size > 0)
  {
    const u64 block = offset / BLOCK_SIZE;
    // An empty m_current_block differs from any number, so the first read always loads a block.
    if (m_current_block != block && !ReadAndDecryptBlock(block))
      return false;

    const u64 in_block = offset % BLOCK_SIZE;
    const u64 n = std::min<u64>(BLOCK_SIZE - in_block, size);
    std::memcpy(out, m_decrypted_block.data() + in_block, n);
    offset += n;
    size -= n;
    out += n;
  }
  return true;
}
} // namespace DiscIO
