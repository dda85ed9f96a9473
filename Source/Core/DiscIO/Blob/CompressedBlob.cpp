/*
 * Opens a GCZ image and delivers its blocks decompressed. Create checks the magic word and runs
 * Init, which tests the header against the file size before it loads the pointer and hash tables;
 * if that fails, no reader is returned. GetBlock then finds a block's stored range, reads it into
 * a scratch buffer, checks its Adler-32 and copies or inflates it. The buffer belongs to the
 * reader, so two GetBlock calls on one reader must not overlap; CopyReader makes an independent
 * reader.
 */
#include "DiscIO/Blob/CompressedBlob.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"

namespace DiscIO
{
namespace
{
// Bit 63 of a block pointer marks a block stored without compression; the remaining bits are its
// offset in the data area.
constexpr u64 kUncompressedFlag = 0x8000000000000000ULL;

// No writer makes blocks larger than this; the sector cache holds 32 of them.
constexpr u32 kMaxBlockSize = 16 * 1024 * 1024;
// Deflate cannot shrink data by more than this factor, so a block needs at least
// block size / kMaxDeflateRatio stored bytes.
constexpr u64 kMaxDeflateRatio = 1032;

// Builds the value byte by byte, so neither host byte order nor alignment matters: 01 C0 0B B1
// gives 0xB10BC001.
template <typename T> T ReadLE(const u8* data)
{
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(data[i]) << (8 * i);
  return value;
}
} // namespace

CompressedBlobReader::CompressedBlobReader(File::DirectIOFile file, const std::string& filename)
    : m_file(std::move(file)), m_file_name(filename)
{
}

CompressedBlobReader::~CompressedBlobReader() = default;

std::unique_ptr<CompressedBlobReader> CompressedBlobReader::Create(File::DirectIOFile file,
                                                                   const std::string& filename)
{
  u8 magic[4];
  // The size test also lets Init subtract the header size from the file size without wrapping
  // below zero.
  if (!file.IsOpen() || file.GetSize() < sizeof(CompressedBlobHeader) ||
      !file.OffsetRead(0, magic, sizeof(magic)) || ReadLE<u32>(magic) != kMagic)
  {
    return nullptr;
  }
  std::unique_ptr<CompressedBlobReader> reader(new CompressedBlobReader(std::move(file), filename));
  if (!reader->Init())
    return nullptr;
  return reader;
}

bool CompressedBlobReader::Init()
{
  m_file_size = m_file.GetSize();
  u8 raw[sizeof(CompressedBlobHeader)];
  if (!m_file.OffsetRead(0, raw, sizeof(raw)))
    return false;
  m_header.magic_cookie = ReadLE<u32>(raw + 0);
  m_header.sub_type = ReadLE<u32>(raw + 4);
  m_header.compressed_data_size = ReadLE<u64>(raw + 8);
  m_header.data_size = ReadLE<u64>(raw + 16);
  m_header.block_size = ReadLE<u32>(raw + 24);
  m_header.num_blocks = ReadLE<u32>(raw + 28);

  // The tables are sized from the header: check them against the file before allocating.
  const u64 table_bytes = 12ULL * m_header.num_blocks;
  // A block takes 12 table bytes, an 8-byte pointer and a 4-byte hash, so three blocks need 36.
  // The product is formed in 64 bits and cannot wrap.
  if (table_bytes > m_file_size - sizeof(CompressedBlobHeader))
  {
    ERROR_LOG_FMT(DIO,
                  "The disc image \"{}\" is truncated: its block table of {} blocks does "
                  "not fit in the file.",
                  m_file_name, m_header.num_blocks);
    return false;
  }
  const u64 data_area = m_file_size - sizeof(CompressedBlobHeader) - table_bytes;
  if (m_header.block_size > kMaxBlockSize || m_header.block_size / kMaxDeflateRatio > data_area)
  {
    ERROR_LOG_FMT(DIO, "The disc image \"{}\" has an invalid block size {}.", m_file_name,
                  m_header.block_size);
    return false;
  }
  // Everything sized by the data size (reads, the scrubber, hashes) relies on this.
  if (m_header.data_size > u64{m_header.num_blocks} * m_header.block_size)
  {
    ERROR_LOG_FMT(DIO,
                  "The disc image \"{}\" is corrupt: its data size {} does not fit in {} "
                  "blocks of {} bytes.",
                  m_file_name, m_header.data_size, m_header.num_blocks, m_header.block_size);
    return false;
  }

  // The cast to int cannot overflow, since the block size was limited to 16 MiB above.
  SetSectorSize(static_cast<int>(m_header.block_size));

  std::vector<u8> tables(table_bytes);
  if (!m_file.OffsetRead(sizeof(CompressedBlobHeader), tables.data(), tables.size()))
    return false;
  m_block_pointers.resize(m_header.num_blocks);
  m_hashes.resize(m_header.num_blocks);
  for (u32 i = 0; i < m_header.num_blocks; ++i)
  {
    // All pointers come first and the hashes follow: with three blocks, hash 0 lies at table
    // offset 24.
    m_block_pointers[i] = ReadLE<u64>(tables.data() + 8 * i);
    m_hashes[i] = ReadLE<u32>(tables.data() + 8ULL * m_header.num_blocks + 4 * i);
  }

  m_data_offset = static_cast<u32>(sizeof(CompressedBlobHeader) + table_bytes);
  // The 64 spare bytes leave room for a block that grew slightly when deflated; GetBlock rejects
  // anything longer.
  m_zlib_buffer.resize(static_cast<size_t>(m_header.block_size) + 64);
  return true;
}

// Runs Create again on a duplicated handle, so the copy loads its own tables and has its own
// scratch buffer. Returns nullptr if either step fails.
std::unique_ptr<BlobReader> CompressedBlobReader::CopyReader() const
{
  File::DirectIOFile copy = m_file.Duplicate();
  if (!copy.IsOpen())
    return nullptr;
  return Create(std::move(copy), m_file_name);
}

u64 CompressedBlobReader::GetBlockCompressedSize(u64 block_num) const
{
  const u64 count = m_header.num_blocks;
  // A block ends where the next begins. The cast drops bit 63, so flagged pointers need no
  // masking: 0x8000000000000180 minus 0x100 gives 0x80.
  if (block_num + 1 < count)
    return static_cast<u32>(m_block_pointers[block_num + 1] - m_block_pointers[block_num]);
  // The last block has no successor; the header's compressed size marks its end.
  if (block_num + 1 == count)
    return static_cast<u32>(m_header.compressed_data_size - m_block_pointers[block_num]);
  ERROR_LOG_FMT(DIO, "{} - illegal block number {}", "GetBlockCompressedSize", block_num);
  return 0;
}

bool CompressedBlobReader::GetBlock(u64 block_num, u8* out)
{
  if (block_num >= m_header.num_blocks)
  {
    // Called for its log message; the returned size is not used.
    GetBlockCompressedSize(block_num);
    return false;
  }

  const u32 block_size = m_header.block_size;
  const u64 comp_size = GetBlockCompressedSize(block_num);
  // The flag survives this addition in bit 63 and must be cleared before the value serves as a
  // file offset.
  u64 offset = m_block_pointers[block_num] + m_data_offset;
  const bool uncompressed = (offset & kUncompressedFlag) != 0;
  if (uncompressed)
  {
    offset &= ~kUncompressedFlag;
    if (comp_size != block_size)
      ERROR_LOG_FMT(DIO, "Uncompressed block with wrong size");
  }

  // Pointers that run backwards produce a huge size here; this test keeps the read inside the
  // scratch buffer.
  if (comp_size > m_zlib_buffer.size())
  {
    ERROR_LOG_FMT(DIO, "The disc image \"{}\" is corrupt.\nBlock {} claims {} stored bytes.",
                  m_file_name, block_num, comp_size);
    return false;
  }

  std::fill(m_zlib_buffer.begin() + comp_size, m_zlib_buffer.end(), 0);
  if (!m_file.OffsetRead(offset, m_zlib_buffer.data(), comp_size))
  {
    ERROR_LOG_FMT(DIO, "The disc image \"{}\" is truncated, some of the data is missing.",
                  m_file_name);
    return false;
  }

  // A block whose checksum does not match is not handed out: its bytes cannot be trusted.
  const u32 hash = Common::HashAdler32(m_zlib_buffer.data(), comp_size);
  // The checksum covers the stored bytes, so it is compared before anything is inflated.
  if (hash != m_hashes[block_num])
  {
    ERROR_LOG_FMT(
        DIO, "The disc image \"{}\" is corrupt.\nHash of block {} is {:08x} instead of {:08x}.",
        m_file_name, block_num, hash, m_hashes[block_num]);
    return false;
  }

  if (uncompressed)
  {
    // A short stored block is delivered zero-padded (the scratch buffer is zeroed past it).
    std::memcpy(out, m_zlib_buffer.data(), block_size);
    return true;
  }

  if (comp_size > block_size)
    ERROR_LOG_FMT(DIO, "Compressed block size is larger than uncompressed block size");

  z_stream z{};
  z.next_in = m_zlib_buffer.data();
  z.avail_in = static_cast<uInt>(comp_size);
  z.next_out = out;
  // Keeps inflate from writing more than one block into the caller's buffer.
  z.avail_out = block_size;
  if (inflateInit(&z) != Z_OK)
    return false;
  const int status = inflate(&z, Z_FULL_FLUSH);
  const u64 produced = z.total_out;
  if (status != Z_STREAM_END)
    ERROR_LOG_FMT(DIO, "Failure reading block {} - out of data and not at end.", block_num);
  inflateEnd(&z);

  // The last block too must inflate to a full block_size, even where data_size ends inside it.
  if (produced != block_size)
  {
    ERROR_LOG_FMT(DIO, "Wrong block size");
    return false;
  }
  return true;
}
} // namespace DiscIO
