/*
 * Opens WIA and RVZ images and rebuilds disc bytes from their stored groups. Initialize checks
 * both headers, loads the partition, raw data and group tables, and indexes regions by end offset.
 * Read serves the first 0x80 bytes from the header, then finds the region for each offset: raw
 * regions go to ReadFromGroups, partition regions to the encryption cache, which restores hashes
 * and encryption around the decrypted data. Groups are decoded as needed through a single cached
 * chunk, so reads change shared state, and the exception list belongs to the partition read in
 * progress.
 */
#include "DiscIO/Blob/WIABlob.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/BigEndian.h"
#include "Common/Crypto/SHA1.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"

namespace DiscIO
{
namespace
{
// A Wii sector holds 0x400 bytes of hashes and 0x7C00 of data; 64 sectors make a group, so its
// data is 64 * 0x7C00 = 0x1F0000 bytes.
constexpr u32 kSectorSize = 0x8000;
constexpr u32 kSectorDataSize = 0x7C00;
constexpr u32 kGroupDataSize = 0x1F0000;
constexpr u32 kHashBlockSize = 0x400;
constexpr u32 kDiscHeaderSize = 0x80;
// The size of header 2 with no compressor data; Initialize adds that data's stated length to it.
constexpr u32 kHeader2MinSize = 0xD5;
constexpr u32 kNewestReadableVersion = 0x01000000;

// Bounds that keep every table and buffer allocation in step with what a real disc can need.
constexpr u64 kMaxDiscSize = 0x800000000; // 32 GiB, beyond any GameCube or Wii disc
constexpr u64 kMaxChunkSize = 0x10000000; // 256 MiB

template <typename T> T BE(T value)
{
  return Common::FromBigEndian(value);
}

// Works for any alignment above zero, not just powers of two: 0x8101 aligned to 0x8000 gives
// 0x10000.
u64 AlignUp(u64 value, u64 alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}

// The most a chunk's stream can hold: its data and, ahead of it, its exception lists (a count
// and at most 65535 entries of 22 bytes each).
u64 MaxChunkStreamSize(u64 data_size, u32 exception_lists)
{
  return data_size + u64{exception_lists} * (2 + 0xFFFF * 22);
}

std::unique_ptr<Decompressor> CreateDecompressor(WIARVZCompressionType method,
                                                 const WIAHeader2& header_2, u64 purge_size,
                                                 u32 exception_lists, bool packed)
{
  switch (method)
  {
  case WIARVZCompressionType::None:
    return std::make_unique<NoneDecompressor>();
  case WIARVZCompressionType::Purge:
    return std::make_unique<PurgeDecompressor>(purge_size);
  case WIARVZCompressionType::Bzip2:
    return std::make_unique<Bzip2Decompressor>();
  case WIARVZCompressionType::LZMA:
  case WIARVZCompressionType::LZMA2:
    return std::make_unique<LZMADecompressor>(
        method == WIARVZCompressionType::LZMA2, header_2.compressor_data.data(),
        header_2.compressor_data_size, MaxChunkStreamSize(purge_size, exception_lists));
  case WIARVZCompressionType::Zstd:
    // Packed data moves the stream between buffers, so only unpacked chunks keep one output.
    return std::make_unique<ZstdDecompressor>(!packed);
  }
  return nullptr;
}
} // namespace

std::string FormatWIAVersion(u32 version)
{
  const u32 a = version >> 24;
  const u32 b = (version >> 16) & 0xFF;
  const u32 c = (version >> 8) & 0xFF;
  const u32 d = version & 0xFF;
  // Both 0 and 0xFF mean no beta: 0x00030000 prints as 0.03.00, 0x00030002 as 0.03.00.beta2.
  if (d == 0 || d == 0xFF)
    return fmt::format("{}.{:02x}.{:02x}", a, b, c);
  return fmt::format("{}.{:02x}.{:02x}.beta{}", a, b, c, d);
}

// Starts a new chunk in the same object, so the buffers can keep their memory. No file data is
// read here; Read fetches what each request needs.
void WIARVZChunk::Reset(File::DirectIOFile* file, u64 offset_in_file, u64 stored_size,
                        u64 decompressed_size, u32 exception_lists, bool compressed_exception_lists,
                        u32 rvz_packed_size, u64 data_offset,
                        std::unique_ptr<Decompressor> decompressor)
{
  m_decompressor = std::move(decompressor);
  m_file = file;
  m_offset_in_file = offset_in_file;
  m_exception_lists = exception_lists;
  m_compressed_exception_lists = compressed_exception_lists;
  m_rvz_packed_size = rvz_packed_size;
  m_data_offset = data_offset;
  m_in_bytes_read = 0;
  m_out_bytes_used_for_exceptions = 0;
  m_in_bytes_used_for_exceptions = 0;
  // Compressed lists come out of the decompressor ahead of the data, so the output buffer needs
  // room for both. Uncompressed lists stay in m_in.
  m_out_bytes_allocated_for_exceptions =
      compressed_exception_lists ? u64{exception_lists} * kExceptionListRoom : 0;
  // Only filled bytes are ever read, so the buffers need no clearing.
  m_in.bytes_written = 0;
  m_in.data.resize(stored_size);
  m_out.bytes_written = 0;
  m_out.data.resize(decompressed_size + m_out_bytes_allocated_for_exceptions);
}

// Loops until the requested span is decoded: copy if enough output exists, otherwise read more
// input, take off the exception lists, decompress and check the sizes. Output is kept, so a later
// call for decoded bytes touches no file. A failure can leave the chunk half advanced, so the
// caller must drop it.
bool WIARVZChunk::Read(u64 offset, u64 size, u8* out)
{
  if (!m_decompressor || !m_file ||
      offset + size > m_out.data.size() - m_out_bytes_allocated_for_exceptions)
    return false;
  // An empty table reads nothing (and its buffer may be null).
  if (size == 0)
    return true;

  while (true)
  {
    // While lists are outstanding, the output may still be exception bytes, so nothing counts as
    // available.
    const u64 available =
        m_exception_lists == 0 ? m_out.bytes_written - m_out_bytes_used_for_exceptions : 0;
    if (offset + size <= available)
    {
      std::memcpy(out, m_out.data.data() + m_out_bytes_used_for_exceptions + offset, size);
      return true;
    }

    const u64 unread = m_in.data.size() - m_in.bytes_written;
    u64 to_read = unread;
    // A request that ends at the buffer's end needs the whole stream, so all of it is read.
    // Otherwise the read covers the bytes still lacking plus 0x100 spare, extended to a 0x8000
    // boundary of the file. At file offset 0x10400 with 0x1000 lacking, 0x11500 rounds up to
    // 0x18000, so 0x7C00 bytes are read.
    if (offset + size != m_out.data.size())
    {
      const u64 end = AlignUp(m_offset_in_file + (offset + size - available) + 0x100, 0x8000);
      to_read = std::min(unread, end - m_offset_in_file);
    }
    // No input left while output is still lacking means the stream holds less than its stated
    // size; without this test the loop would never end.
    if (to_read == 0 ||
        !m_file->OffsetRead(m_offset_in_file, m_in.data.data() + m_in.bytes_written, to_read))
      return false;
    m_offset_in_file += to_read;
    m_in.bytes_written += to_read;

    if (m_exception_lists > 0 && !m_compressed_exception_lists)
    {
      if (!ConsumeExceptionLists(m_in.data, m_in.data.size(), m_in.bytes_written,
                                 &m_in_bytes_used_for_exceptions, true))
        return false;
      m_in_bytes_read = m_in_bytes_used_for_exceptions;
    }

    // Uncompressed lists must be taken off before the data is decompressed; compressed ones only
    // appear by decompressing.
    if (m_exception_lists == 0 || m_compressed_exception_lists)
    {
      if (!Decompress())
        return false;
    }

    if (m_exception_lists > 0 && m_compressed_exception_lists)
    {
      if (!ConsumeExceptionLists(m_out.data, m_out_bytes_allocated_for_exceptions,
                                 m_out.bytes_written, &m_out_bytes_used_for_exceptions, false))
        return false;
      // The call above ran without unpacking, because lists were still outstanding. Once they are
      // gone, this second call unpacks the bytes already produced; without it, packed bytes would
      // be handed out as data.
      if (m_rvz_packed_size != 0)
      {
        if (m_exception_lists > 0)
          continue;
        if (!Decompress())
          return false;
      }
    }

    if (m_exception_lists > 0)
      continue;

    // Only the part of the list room that was really used counts. With 100 bytes of room, 24 used
    // and 1000 of data, output must stop at 1024 of 1100.
    const u64 expected =
        m_out.data.size() - m_out_bytes_allocated_for_exceptions + m_out_bytes_used_for_exceptions;
    if (m_out.bytes_written > expected)
      return false;
    // A decompressor may write all data before it reports the end, for example with a trailing
    // checksum still unread, so this is an error only once all input is in.
    if (m_out.bytes_written == expected && !m_decompressor->Done() &&
        m_in.bytes_written == m_in.data.size())
      return false;
    // Input left over after the stream's end means the stored size is too large.
    if (m_decompressor->Done() && m_in_bytes_read != m_in.data.size())
      return false;
  }
}

bool WIARVZChunk::Decompress()
{
  // Unpacking can begin only when the exception lists are off the front, as they are not packed.
  // Output past them moves to a buffer of its own and becomes the unpacker's first input, and
  // m_out is wound back to receive the result.
  if (m_rvz_packed_size != 0 && m_exception_lists == 0)
  {
    DecompressionBuffer packed;
    packed.data.assign(m_out.data.begin() + m_out_bytes_used_for_exceptions,
                       m_out.data.begin() + m_out.bytes_written);
    packed.bytes_written = packed.data.size();
    m_out.bytes_written = m_out_bytes_used_for_exceptions;
    m_decompressor = std::make_unique<RVZPackDecompressor>(
        std::move(m_decompressor), std::move(packed), m_data_offset, m_rvz_packed_size);
    // Zero marks the wrapping as done; otherwise the next call would wrap the decompressor again.
    m_rvz_packed_size = 0;
  }
  return m_decompressor->Decompress(m_in, &m_out, &m_in_bytes_read);
}

// Moves counter past each complete list and lowers m_exception_lists by one for it. When more
// bytes are needed it returns true with counter at the start of the unfinished list; it returns
// false when a list cannot fit within limit.
bool WIARVZChunk::ConsumeExceptionLists(const std::vector<u8>& data, u64 limit, u64 filled,
                                        u64* counter, bool pad_last)
{
  while (m_exception_lists > 0)
  {
    const u64 position = *counter;
    if (position + 2 > limit)
    {
      ERROR_LOG_FMT(DIO, "More hash exceptions than expected");
      return false;
    }
    if (position + 2 > filled)
      return true;
    const u64 count = Common::GetBE16(data.data() + position);
    u64 length = count * sizeof(WIAHashExceptionEntry) + 2;
    // Padding after the last list puts the data on a multiple of 4: one entry takes 2 + 22 = 24
    // bytes and needs none, two take 46 and are padded to 48.
    if (pad_last && m_exception_lists == 1)
      length = AlignUp(position + length, 4) - position;
    if (position + length > limit)
    {
      ERROR_LOG_FMT(DIO, "More hash exceptions than expected");
      return false;
    }
    if (position + length > filled)
      return true;
    *counter += length;
    --m_exception_lists;
  }
  return true;
}

// Must follow a Read that copied data, since only then are the lists complete. They have no index,
// so those before the wanted one are stepped over by their counts.
void WIARVZChunk::GetHashExceptions(std::vector<WIAHashExceptionEntry>* exceptions, size_t index,
                                    u16 additional_offset) const
{
  ASSERT(m_exception_lists == 0);
  const u8* const data_start = m_compressed_exception_lists ? m_out.data.data() : m_in.data.data();
  const u8* data = data_start;
  for (size_t i = 0; i < index; ++i)
    data += 2 + Common::GetBE16(data) * sizeof(WIAHashExceptionEntry);

  const u16 count = Common::GetBE16(data);
  data += 2;
  for (u16 i = 0; i < count; ++i)
  {
    WIAHashExceptionEntry entry;
    std::memcpy(&entry, data, sizeof(entry));
    data += sizeof(entry);
    // Moves the entry from chunk space to group space, and stores it big-endian again because
    // ApplyHashExceptions swaps it.
    entry.offset = Common::swap16(static_cast<u16>(BE(entry.offset) + additional_offset));
    exceptions->push_back(entry);
  }
  ASSERT(data <= data_start + (m_compressed_exception_lists ? m_out_bytes_used_for_exceptions
                                                            : m_in_bytes_used_for_exceptions));
}

template <bool RVZ>
WIARVZFileReader<RVZ>::WIARVZFileReader(File::DirectIOFile file, const std::string& path)
    : m_file(std::move(file)), m_path(path), m_encryption_cache(this)
{
}

template <bool RVZ> WIARVZFileReader<RVZ>::~WIARVZFileReader() = default;

template <bool RVZ>
std::unique_ptr<WIARVZFileReader<RVZ>> WIARVZFileReader<RVZ>::Create(File::DirectIOFile file,
                                                                     const std::string& path)
{
  std::unique_ptr<WIARVZFileReader> reader(new WIARVZFileReader(std::move(file), path));
  reader->m_valid = reader->Initialize();
  if (!reader->m_valid)
    return nullptr;
  return reader;
}

template <bool RVZ> bool WIARVZFileReader<RVZ>::Initialize()
{
  // The handle may arrive with its position elsewhere, hence the seek; header 2 is later read from
  // where this read stops.
  if (!m_file.Seek(0, File::SeekFrom::Begin) || !m_file.Read(&m_header_1, sizeof(m_header_1)))
    return false;

  constexpr char kMagic[] = {RVZ ? 'R' : 'W', RVZ ? 'V' : 'I', RVZ ? 'Z' : 'A', 0x01};
  if (std::memcmp(&m_header_1.magic, kMagic, sizeof(kMagic)) != 0)
    return false;

  constexpr u32 kOldestReadableVersion = RVZ ? 0x00030000 : 0x00080000;
  const u32 version = BE(m_header_1.version);
  // Accepts files that a reader of version 1.00.00 or older can open, unless they predate the
  // oldest layout known here.
  if (BE(m_header_1.version_compatible) > kNewestReadableVersion ||
      version < kOldestReadableVersion)
  {
    ERROR_LOG_FMT(DIO, "Unsupported version {} in {}", FormatWIAVersion(version), m_path);
    return false;
  }

  const auto header_1_hash = Common::SHA1::CalculateDigest(reinterpret_cast<const u8*>(&m_header_1),
                                                           offsetof(WIAHeader1, header_1_hash));
  if (header_1_hash != m_header_1.header_1_hash)
    return false;

  const u64 file_size = m_file.GetSize();
  if (BE(m_header_1.wia_file_size) != file_size)
  {
    ERROR_LOG_FMT(DIO, "File size is incorrect for {}", m_path);
    return false;
  }

  const u64 header_2_size = BE(m_header_1.header_2_size);
  if (header_2_size < kHeader2MinSize)
    return false;
  // Header 1 was read in full, so file_size is at least its size and the subtraction cannot wrap.
  if (header_2_size > file_size - sizeof(WIAHeader1))
  {
    ERROR_LOG_FMT(DIO, "Header 2 of {} is larger than the file", m_path);
    return false;
  }
  std::vector<u8> header_2(header_2_size);
  if (!m_file.Read(header_2.data(), header_2.size()))
    return false;
  if (Common::SHA1::CalculateDigest(header_2) != m_header_1.header_2_hash)
    return false;
  std::memcpy(&m_header_2, header_2.data(), std::min<size_t>(header_2.size(), sizeof(m_header_2)));

  if (m_header_2.compressor_data_size > m_header_2.compressor_data.size() ||
      header_2_size < kHeader2MinSize + m_header_2.compressor_data_size)
    return false;

  const u32 chunk_size = BE(m_header_2.chunk_size);
  // A multiple of 2 MiB lets a chunk hold whole Wii groups; RVZ also takes smaller powers of two
  // from 32 KiB. Zero passes the remainder test, hence the check below.
  const bool chunk_size_ok = chunk_size % 0x200000 == 0 ||
                             (RVZ && chunk_size >= 0x8000 && (chunk_size & (chunk_size - 1)) == 0);
  if (!chunk_size_ok)
    return false;
  if (chunk_size == 0 || chunk_size > kMaxChunkSize)
  {
    ERROR_LOG_FMT(DIO, "Invalid chunk size {} in {}", chunk_size, m_path);
    return false;
  }

  const u64 disc_size = BE(m_header_1.iso_file_size);
  if (disc_size > kMaxDiscSize)
  {
    ERROR_LOG_FMT(DIO, "Invalid disc size {} in {}", disc_size, m_path);
    return false;
  }

  const u32 compression_type = BE(m_header_2.compression_type);
  m_compression_type = static_cast<WIARVZCompressionType>(compression_type);
  // RVZ has no Purge (1) and WIA no Zstandard (5). GetCompressionMethod indexes an array by this
  // value and depends on the bound.
  const bool type_ok = RVZ ? compression_type <= 5 && compression_type != 1 : compression_type <= 4;
  if (!type_ok)
  {
    ERROR_LOG_FMT(DIO, "Unsupported compression type {} in {}", compression_type, m_path);
    return false;
  }

  // Comparing size with the bytes that remain avoids offset + size, which could wrap.
  const auto table_fits = [&](u64 offset, u64 size, const char* what)
  {
    if (offset <= file_size && size <= file_size - offset)
      return true;
    ERROR_LOG_FMT(DIO, "The {} of {} lie beyond the end of the file", what, m_path);
    return false;
  };

  // No region can be smaller than a sector, so these counts bound every table.
  const u64 max_entries = disc_size / kSectorDataSize + 64;

  const u64 partition_count = BE(m_header_2.number_of_partition_entries);
  const u64 partition_entry_size = BE(m_header_2.partition_entry_size);
  if (partition_count > max_entries ||
      partition_count * std::max<u64>(partition_entry_size, sizeof(WIAPartitionEntry)) > file_size)
  {
    ERROR_LOG_FMT(DIO, "Invalid number of partition entries {} in {}", partition_count, m_path);
    return false;
  }
  const u64 partition_offset = BE(m_header_2.partition_entries_offset);
  if (!table_fits(partition_offset, partition_count * partition_entry_size, "partition entries"))
    return false;
  std::vector<u8> partition_bytes(partition_count * partition_entry_size);
  if (!m_file.OffsetRead(partition_offset, partition_bytes.data(), partition_bytes.size()))
    return false;
  if (Common::SHA1::CalculateDigest(partition_bytes) != m_header_2.partition_entries_hash)
    return false;
  m_partition_entries.assign(partition_count, WIAPartitionEntry{});
  // Entries of size 0 stay empty (there are no bytes to copy them from).
  for (u64 i = 0; partition_entry_size != 0 && i < partition_count; ++i)
  {
    // Stored entries may be shorter or longer than the struct: extra bytes are ignored and missing
    // fields stay as initialised.
    std::memcpy(&m_partition_entries[i], partition_bytes.data() + i * partition_entry_size,
                std::min<u64>(partition_entry_size, sizeof(WIAPartitionEntry)));
  }

  for (u32 i = 0; i < partition_count; ++i)
  {
    const WIAPartitionEntry& partition = m_partition_entries[i];
    for (u8 j = 0; j < 2; ++j)
    {
      const WIAPartitionDataEntry& data = partition.data_entries[j];
      if (data.number_of_sectors == 0)
        continue;
      // Regions are keyed by their end, so that upper_bound on an offset finds the first one
      // ending after it. If two share an end, emplace drops the second, and DataEntriesOverlap
      // then reports it.
      const u64 end =
          u64{static_cast<u32>(BE(data.first_sector) + BE(data.number_of_sectors))} * kSectorSize;
      m_data_entries.emplace(end, DataEntryRef{i, true, j});
    }
    const WIAPartitionDataEntry& first = partition.data_entries[0];
    const WIAPartitionDataEntry& second = partition.data_entries[1];
    // ReadPartitionRegion and ReadWiiDecrypted take the entries in order and measure from the
    // first, so they must ascend.
    if (first.number_of_sectors != 0 && second.number_of_sectors != 0 &&
        BE(first.first_sector) > BE(second.first_sector))
      return false;
  }

  const u64 raw_count = BE(m_header_2.number_of_raw_data_entries);
  const u64 group_count = BE(m_header_2.number_of_group_entries);
  if (raw_count > max_entries)
  {
    ERROR_LOG_FMT(DIO, "Invalid number of raw data entries {} in {}", raw_count, m_path);
    return false;
  }
  if (group_count > max_entries + disc_size / std::min<u64>(chunk_size, kSectorSize))
  {
    ERROR_LOG_FMT(DIO, "Invalid number of group entries {} in {}", group_count, m_path);
    return false;
  }

  // These tables are compressed like the groups, so they are read through the shared chunk, with
  // no exception lists and no packing.
  const auto load_table = [&](u64 offset, u64 stored_size, u64 size, void* out, const char* what)
  {
    if (!table_fits(offset, stored_size, what))
      return false;
    WIARVZChunk& chunk = LoadChunk(offset, stored_size, size, m_compression_type, 0, 0, 0);
    if (chunk.Read(0, size, static_cast<u8*>(out)))
      return true;
    m_cached_chunk_offset = ~u64{0};
    return false;
  };

  m_raw_data_entries.resize(raw_count);
  if (!load_table(BE(m_header_2.raw_data_entries_offset), BE(m_header_2.raw_data_entries_size),
                  raw_count * sizeof(WIARawDataEntry), m_raw_data_entries.data(),
                  "raw data entries"))
    return false;
  for (u32 i = 0; i < raw_count; ++i)
  {
    const WIARawDataEntry& raw = m_raw_data_entries[i];
    const u64 size = BE(raw.data_size);
    if (size != 0)
      m_data_entries.emplace(BE(raw.data_offset) + size, DataEntryRef{i, false, 0});
  }

  m_group_entries.resize(group_count);
  if (!load_table(BE(m_header_2.group_entries_offset), BE(m_header_2.group_entries_size),
                  group_count * sizeof(GroupEntry), m_group_entries.data(), "group entries"))
    return false;
  // Drops the group table's chunk, so that no group lookup by file offset can be answered from it.
  m_cached_chunk_offset = ~u64{0};
  m_cached_chunk = WIARVZChunk();

  for (u64 i = 0; i < group_count; ++i)
  {
    const GroupEntry& group = m_group_entries[i];
    u64 stored = BE(group.data_size);
    if constexpr (RVZ)
      stored &= 0x7FFFFFFF;
    // Group offsets are stored in units of 4 bytes, so 32 bits reach 16 GiB. A stored size of 0
    // stands for zeros and has no data to check.
    if (stored != 0 && !table_fits(u64{BE(group.data_offset)} * 4, stored, "group data"))
      return false;
  }

  // Every region's groups must lie in the group table and suffice for its data.
  const u64 decrypted_chunk_size = u64{chunk_size} * kSectorDataSize / kSectorSize;
  for (const WIAPartitionEntry& partition : m_partition_entries)
  {
    for (const WIAPartitionDataEntry& data : partition.data_entries)
    {
      const u64 bytes = u64{BE(data.number_of_sectors)} * kSectorDataSize;
      // A 2 MiB chunk holds 0x1F0000 data bytes, so 65 sectors, or 0x1F7C00 bytes, need two
      // groups.
      if (!CheckRegionGroups(BE(data.group_index), BE(data.number_of_groups),
                             (bytes + decrypted_chunk_size - 1) / decrypted_chunk_size))
        return false;
    }
  }
  for (const WIARawDataEntry& raw : m_raw_data_entries)
  {
    const u64 size = BE(raw.data_size);
    if (size == 0)
      continue;
    // Raw groups are counted from the start of a sector: 0x4FF80 bytes at offset 0x80 cover
    // 0x50000.
    const u64 covered = size + BE(raw.data_offset) % kSectorSize;
    if (!CheckRegionGroups(BE(raw.group_index), BE(raw.number_of_groups),
                           (covered + chunk_size - 1) / chunk_size))
      return false;
  }

  return !DataEntriesOverlap();
}

template <bool RVZ>
bool WIARVZFileReader<RVZ>::CheckRegionGroups(u32 group_index, u32 number_of_groups,
                                              u64 needed) const
{
  if (u64{group_index} + number_of_groups <= m_group_entries.size() && number_of_groups >= needed)
    return true;
  ERROR_LOG_FMT(DIO, "Invalid group range {}+{} (needs {} of {}) in {}", group_index,
                number_of_groups, needed, m_group_entries.size(), m_path);
  return false;
}

// The region found ends after offset but may also begin after it, when offset lies in a gap, so
// callers must check the start.
template <bool RVZ>
const typename WIARVZFileReader<RVZ>::DataEntryRef*
WIARVZFileReader<RVZ>::FindRegion(u64 offset) const
{
  const auto it = m_data_entries.upper_bound(offset);
  return it == m_data_entries.end() ? nullptr : &it->second;
}

// Each region looks itself up by its start. With A at [0, 10) and B at [5, 15), the search from 5
// finds A's end first, so B gets the wrong region and the overlap shows.
template <bool RVZ> bool WIARVZFileReader<RVZ>::DataEntriesOverlap() const
{
  for (size_t i = 0; i < m_partition_entries.size(); ++i)
  {
    for (size_t j = 0; j < 2; ++j)
    {
      const WIAPartitionDataEntry& data = m_partition_entries[i].data_entries[j];
      if (data.number_of_sectors == 0)
        continue;
      const DataEntryRef* region = FindRegion(u64{BE(data.first_sector)} * kSectorSize);
      if (!region || !region->is_partition || region->index != i ||
          region->partition_data_index != j)
        return true;
    }
  }
  for (size_t i = 0; i < m_raw_data_entries.size(); ++i)
  {
    const WIARawDataEntry& raw = m_raw_data_entries[i];
    if (raw.data_size == 0)
      continue;
    const DataEntryRef* region = FindRegion(BE(raw.data_offset));
    if (!region || region->is_partition || region->index != i)
      return true;
  }
  return false;
}

template <bool RVZ>
WIARVZChunk& WIARVZFileReader<RVZ>::LoadChunk(u64 offset_in_file, u64 stored_size,
                                              u64 decompressed_size, WIARVZCompressionType method,
                                              u32 exception_lists, u32 rvz_packed_size,
                                              u64 data_offset)
{
  // One chunk is cached, keyed by file offset alone, so small reads in sequence continue from the
  // output already decoded.
  if (offset_in_file == m_cached_chunk_offset)
    return m_cached_chunk;

  // Packed data leaves the main compressor at its packed size, not its final one.
  const u64 purge_size = rvz_packed_size != 0 ? rvz_packed_size : decompressed_size;
  // None and Purge keep the lists uncompressed ahead of the data; the later methods compress both
  // together.
  const bool compressed_lists = method > WIARVZCompressionType::Purge;
  m_cached_chunk.Reset(
      &m_file, offset_in_file, stored_size, decompressed_size, exception_lists, compressed_lists,
      rvz_packed_size, data_offset,
      CreateDecompressor(method, m_header_2, purge_size, exception_lists, rvz_packed_size != 0));
  m_cached_chunk_offset = offset_in_file;
  return m_cached_chunk;
}

template <bool RVZ> u64 WIARVZFileReader<RVZ>::ChunkSize() const
{
  return BE(m_header_2.chunk_size);
}

// Reads what it can of one region and advances offset, size and out together, so the caller can
// pass the rest to the next region. A start past the region succeeds with nothing done; a start
// before it fails. Units are disc bytes for raw data and decrypted bytes for partitions, as the
// caller's sizes decide.
template <bool RVZ>
bool WIARVZFileReader<RVZ>::ReadFromGroups(u64* offset, u64* size, u8** out, u64 chunk_size,
                                           u32 sector_size, u64 data_offset, u64 data_size,
                                           u32 group_index, u32 number_of_groups,
                                           u32 exception_lists)
{
  if (*offset >= data_offset + data_size)
    return true;
  if (*offset < data_offset)
    return false;

  // Groups start on a sector boundary even when the region does not. For data_offset 0x80, base is
  // 0, so disc offset 0x100 is position 0x100 in the first group, not 0x80.
  const u64 skipped = data_offset % sector_size;
  const u64 base = data_offset - skipped;
  const u64 covered = data_size + skipped;
  for (u64 i = (*offset - base) / chunk_size; i < number_of_groups; ++i)
  {
    if (*size == 0 || *offset >= data_offset + data_size)
      return true;

    const u64 group = u64{group_index} + i;
    if (group >= m_group_entries.size())
      return false;
    const GroupEntry& entry = m_group_entries[group];

    const u64 group_start = i * chunk_size;
    // A region's last group may be short, and the chunk must be told the short size, as it checks
    // its output against it.
    const u64 group_bytes = std::min(chunk_size, covered - group_start);
    const u64 position = *offset - base - group_start;
    const u64 n = std::min(*size, group_bytes - position);

    const u32 data_size_field = BE(entry.data_size);
    const u32 stored_size = RVZ ? data_size_field & 0x7FFFFFFF : data_size_field;
    if (stored_size == 0)
    {
      std::memset(*out, 0, n);
    }
    else
    {
      WIARVZCompressionType method = m_compression_type;
      u32 packed_size = 0;
      if constexpr (RVZ)
      {
        // A clear top bit means this group is stored uncompressed, whatever the file's method.
        if ((data_size_field & 0x80000000) == 0)
          method = WIARVZCompressionType::None;
        packed_size = BE(entry.rvz_packed_size);
      }
      WIARVZChunk& chunk = LoadChunk(u64{BE(entry.data_offset)} * 4, stored_size, group_bytes,
                                     method, exception_lists, packed_size, group_start);
      if (!chunk.Read(position, n, *out))
      {
        // The failed chunk may be half read; if its key stayed, the next request for this offset
        // would go on with it.
        m_cached_chunk_offset = ~u64{0};
        m_cached_chunk = WIARVZChunk();
        return false;
      }
      if (m_write_to_exception_list && group != m_exception_list_last_group_index)
      {
        // A chunk larger than a group has one list per group, picked by position. In a smaller
        // chunk, entries are relative to the chunk: with 0x8000-byte chunks the fourth starts at
        // 0x17400, and its entries move by 3 * 0x400 = 0xC00.
        chunk.GetHashExceptions(
            &m_exception_list, position / kGroupDataSize,
            static_cast<u16>((group_start % kGroupDataSize) / kSectorDataSize * kHashBlockSize));
        m_exception_list_last_group_index = group;
      }
    }

    *offset += n;
    *size -= n;
    *out += n;
  }
  // Too few groups for the region: end with failure instead of returning without progress.
  return *size == 0 || *offset >= data_offset + data_size;
}

template <bool RVZ> bool WIARVZFileReader<RVZ>::Read(u64 offset, u64 size, u8* out)
{
  if (offset > GetDataSize() || size > GetDataSize() - offset)
    return false;

  if (offset < kDiscHeaderSize)
  {
    // The first 0x80 bytes of the disc are kept in header 2, not in a group.
    const u64 n = std::min<u64>(kDiscHeaderSize - offset, size);
    std::memcpy(out, m_header_2.disc_header.data() + offset, n);
    offset += n;
    size -= n;
    out += n;
  }

  const u64 chunk_size = ChunkSize();
  while (size > 0)
  {
    const DataEntryRef* region = FindRegion(offset);
    if (!region)
      return false;

    if (region->is_partition)
    {
      const u64 before = offset;
      if (!ReadPartitionRegion(&offset, &size, &out, m_partition_entries[region->index]))
        return false;
      // Without this, a call that makes no progress would keep the loop running forever.
      if (offset == before && size > 0)
        return false;
      continue;
    }

    const WIARawDataEntry& raw = m_raw_data_entries[region->index];
    const u64 before = offset;
    if (!ReadFromGroups(&offset, &size, &out, chunk_size, kSectorSize, BE(raw.data_offset),
                        BE(raw.data_size), BE(raw.group_index), BE(raw.number_of_groups), 0))
      return false;
    if (offset == before && size > 0)
      return false;
  }
  return true;
}

// Partition data is stored decrypted and without hashes: the disc's bytes are made again by
// re-encrypting whole groups, with the stored hash exceptions laid over the recomputed hashes.
template <bool RVZ>
bool WIARVZFileReader<RVZ>::ReadPartitionRegion(u64* offset, u64* size, u8** out,
                                                const WIAPartitionEntry& partition)
{
  const WIAPartitionDataEntry& first = partition.data_entries[0];
  const WIAPartitionDataEntry& second = partition.data_entries[1];
  const u32 first_sector = BE(first.first_sector);
  const u64 data_offset = u64{first_sector} * kSectorSize;
  // The total runs from the first entry's start to the second's end, so 10 sectors at 100 and 20
  // at 110 give 110 - 100 + 20 = 30.
  const u32 total_sectors = second.number_of_sectors != 0 ? BE(second.first_sector) - first_sector +
                                                                BE(second.number_of_sectors)
                                                          : BE(first.number_of_sectors);

  for (const WIAPartitionDataEntry& data : partition.data_entries)
  {
    if (*size == 0)
      return true;
    if (data.number_of_sectors == 0)
      continue;
    const u64 start = u64{BE(data.first_sector)} * kSectorSize;
    const u64 end = u64{BE(data.first_sector) + BE(data.number_of_sectors)} * kSectorSize;
    if (end <= *offset)
      continue;
    // The offset lies in a gap before this entry, where no data is stored.
    if (*offset < start)
      return false;
    const u64 n = std::min(*size, end - *offset);

    bool exception_error = false;
    // Each group takes only the exceptions gathered while its own data was read: the list is
    // emptied once applied, and the next group's chunks are asked for theirs again.
    const auto apply_exceptions = [this, &exception_error](VolumeWii::GroupHashes& hashes, u64)
    {
      if (!ApplyHashExceptions(m_exception_list, reinterpret_cast<u8*>(hashes.data())))
        exception_error = true;
      m_exception_list.clear();
      m_exception_list_last_group_index = ~u64{0};
    };
    // While the flag is set, ReadFromGroups collects the exceptions of the chunks it reads for the
    // cache. The list is cleared first so that nothing left from an earlier read is applied.
    m_exception_list.clear();
    m_write_to_exception_list = true;
    m_exception_list_last_group_index = ~u64{0};
    const bool ok = m_encryption_cache.EncryptGroups(*offset - data_offset, n, *out, data_offset,
                                                     u64{total_sectors} * kSectorDataSize,
                                                     partition.partition_key, apply_exceptions);
    m_write_to_exception_list = false;
    // The callback returns nothing, so it reports a bad entry through the flag tested here.
    if (!ok || exception_error)
    {
      if (exception_error)
        ERROR_LOG_FMT(DIO, "{}: a hash exception reaches past its hash block", m_path);
      return false;
    }
    *offset += n;
    *size -= n;
    *out += n;
  }
  return true;
}

// Checks that the span ends no later than one of the entries does; a start in a gap between them
// is left for ReadWiiDecrypted to refuse.
template <bool RVZ>
bool WIARVZFileReader<RVZ>::SupportsReadWiiDecrypted(u64 offset, u64 size,
                                                     u64 partition_data_offset) const
{
  const DataEntryRef* region = FindRegion(partition_data_offset);
  if (!region || !region->is_partition)
    return false;
  const WIAPartitionEntry& partition = m_partition_entries[region->index];
  const u32 first_sector = BE(partition.data_entries[0].first_sector);
  if (u64{first_sector} * kSectorSize != partition_data_offset)
    return false;
  for (const WIAPartitionDataEntry& data : partition.data_entries)
  {
    // An empty entry would wrap to a huge end below.
    if (data.number_of_sectors == 0)
      continue;
    const u32 end_sector = BE(data.first_sector) - first_sector + BE(data.number_of_sectors);
    if (offset + size <= u64{end_sector} * kSectorDataSize)
      return true;
  }
  return false;
}

// The offset counts decrypted bytes from the start of the partition's data, and
// partition_data_offset must be exactly that start.
template <bool RVZ>
bool WIARVZFileReader<RVZ>::ReadWiiDecrypted(u64 offset, u64 size, u8* out,
                                             u64 partition_data_offset)
{
  const DataEntryRef* region = FindRegion(partition_data_offset);
  if (!region || !region->is_partition)
    return false;
  const WIAPartitionEntry& partition = m_partition_entries[region->index];
  const u32 first_sector = BE(partition.data_entries[0].first_sector);
  if (u64{first_sector} * kSectorSize != partition_data_offset)
    return false;

  const u64 chunk_size = ChunkSize() * kSectorDataSize / kSectorSize;
  // A chunk smaller than a group still carries one list; a 4 MiB chunk has 0x3E0000 / 0x1F0000 =
  // 2.
  const u32 exception_lists = static_cast<u32>(std::max<u64>(1, chunk_size / kGroupDataSize));
  for (const WIAPartitionDataEntry& data : partition.data_entries)
  {
    if (size == 0)
      return true;
    // An entry that ends at or before offset succeeds unchanged, so the loop moves on to the next
    // one.
    if (!ReadFromGroups(&offset, &size, &out, chunk_size, kSectorDataSize,
                        u64{BE(data.first_sector) - first_sector} * kSectorDataSize,
                        u64{BE(data.number_of_sectors)} * kSectorDataSize, BE(data.group_index),
                        BE(data.number_of_groups), exception_lists))
      return false;
  }
  return size == 0;
}

template <bool RVZ>
bool WIARVZFileReader<RVZ>::ApplyHashExceptions(
    const std::vector<WIAHashExceptionEntry>& exceptions, u8* hash_blocks)
{
  for (const WIAHashExceptionEntry& entry : exceptions)
  {
    const u16 offset = BE(entry.offset);
    // A 20-byte hash can start at 0x3EC in its block at the latest. The block itself needs no
    // check, as 64 blocks of 0x400 bytes span the full 16-bit range.
    if (offset % kHashBlockSize + entry.hash.size() > kHashBlockSize)
      return false;
    std::memcpy(hash_blocks + offset, entry.hash.data(), entry.hash.size());
  }
  return true;
}

template <bool RVZ> BlobType WIARVZFileReader<RVZ>::GetBlobType() const
{
  return RVZ ? BlobType::RVZ : BlobType::WIA;
}

template <bool RVZ> std::unique_ptr<BlobReader> WIARVZFileReader<RVZ>::CopyReader() const
{
  // Going through Create, the copy reads and checks headers and tables anew and shares no cached
  // chunk; a failure there gives null.
  return Create(m_file.Duplicate(), m_path);
}

template <bool RVZ> u64 WIARVZFileReader<RVZ>::GetRawSize() const
{
  return BE(m_header_1.wia_file_size);
}

template <bool RVZ> u64 WIARVZFileReader<RVZ>::GetDataSize() const
{
  return BE(m_header_1.iso_file_size);
}

template <bool RVZ> u64 WIARVZFileReader<RVZ>::GetBlockSize() const
{
  return ChunkSize();
}

template <bool RVZ> std::string WIARVZFileReader<RVZ>::GetCompressionMethod() const
{
  // Indexed by the stored type number, so the order must follow it.
  static constexpr const char* kNames[] = {"", "Purge", "bzip2", "LZMA", "LZMA2", "Zstandard"};
  return kNames[static_cast<u32>(m_compression_type)];
}

template <bool RVZ> std::optional<int> WIARVZFileReader<RVZ>::GetCompressionLevel() const
{
  return BE(m_header_2.compression_level);
}

// Other source files can link to these templates only because both variants are instantiated here,
// beside the definitions.
template class WIARVZFileReader<false>;
template class WIARVZFileReader<true>;
} // namespace DiscIO
