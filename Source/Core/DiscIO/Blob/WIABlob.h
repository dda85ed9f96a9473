/*
 * Lays out the records stored in WIA and RVZ images and declares the reader that presents them as
 * a disc image. Partition and raw data entries name runs of entries in one group table, and the
 * group entries locate the stored bytes. Those bytes go through a WIARVZChunk, which feeds them to
 * a Decompressor step by step. The reader keeps a cached chunk and other state that reads change,
 * so one reader must not serve two threads at once; CopyReader provides another.
 */
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/DirectIOFile.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Blob/WIACompression.h"
#include "DiscIO/Blob/WiiEncryptionCache.h"

namespace DiscIO
{
// The numbers are part of the file format and must not change. WIAHeader2::compression_type is
// big-endian, so it has to be swapped before it is compared with these.
enum class WIARVZCompressionType : u32
{
  None = 0,
  Purge = 1,
  Bzip2 = 2,
  LZMA = 3,
  LZMA2 = 4,
  Zstd = 5,
};

// Every field is stored big-endian; the structures are kept as stored.
#pragma pack(push, 1)
using WIASHA1 = std::array<u8, 20>;

struct WIAHeader1
{
  u32 magic;
  u32 version;
  u32 version_compatible;
  u32 header_2_size;
  WIASHA1 header_2_hash;
  u64 iso_file_size;
  u64 wia_file_size;
  WIASHA1 header_1_hash;
};
static_assert(sizeof(WIAHeader1) == 0x48);

struct WIAHeader2
{
  u32 disc_type;
  u32 compression_type;
  s32 compression_level;
  // On a little-endian host a field is unusable until swapped: 0x200000 is stored as 00 20 00 00
  // and reads back as 0x2000.
  u32 chunk_size;
  std::array<u8, 0x80> disc_header;
  u32 number_of_partition_entries;
  u32 partition_entry_size;
  u64 partition_entries_offset;
  WIASHA1 partition_entries_hash;
  u32 number_of_raw_data_entries;
  u64 raw_data_entries_offset;
  u32 raw_data_entries_size;
  u32 number_of_group_entries;
  u64 group_entries_offset;
  u32 group_entries_size;
  // Can express up to 255 while the array below holds 7 bytes, so it needs a bounds check before
  // it serves as a length. LZMADecompressor accepts exactly 5 option bytes for LZMA and 1 for
  // LZMA2.
  u8 compressor_data_size;
  std::array<u8, 7> compressor_data;
};
static_assert(sizeof(WIAHeader2) == 0xDC);

struct WIAPartitionDataEntry
{
  u32 first_sector;
  u32 number_of_sectors;
  u32 group_index;
  u32 number_of_groups;
};
static_assert(sizeof(WIAPartitionDataEntry) == 0x10);

struct WIAPartitionEntry
{
  std::array<u8, 16> partition_key;
  std::array<WIAPartitionDataEntry, 2> data_entries;
};
static_assert(sizeof(WIAPartitionEntry) == 0x30);

struct WIARawDataEntry
{
  u64 data_offset;
  u64 data_size;
  u32 group_index;
  u32 number_of_groups;
};
static_assert(sizeof(WIARawDataEntry) == 0x18);

struct WIAGroupEntry
{
  u32 data_offset;
  u32 data_size;
};
static_assert(sizeof(WIAGroupEntry) == 0x08);

// Differs from WIAGroupEntry by the packed size, which is the number of bytes the inner
// decompressor must produce before RVZPackDecompressor expands them.
struct RVZGroupEntry
{
  u32 data_offset;
  u32 data_size;
  u32 rvz_packed_size;
};
static_assert(sizeof(RVZGroupEntry) == 0x0C);

struct WIAHashExceptionEntry
{
  u16 offset;
  WIASHA1 hash;
};
static_assert(sizeof(WIAHashExceptionEntry) == 0x16);
#pragma pack(pop)

// The decompression state of one stored chunk: its stored bytes are read in pieces as reads
// need them, the hash-exception lists before its data are separated, and what has been
// decompressed stays available.
class WIARVZChunk
{
public:
  // Room reserved in the output for one compressed exception list.
  static constexpr u64 kExceptionListRoom = 2 + 3328 * sizeof(WIAHashExceptionEntry);

  // Starts another chunk; the buffers of the previous one are reused.
  void Reset(File::DirectIOFile* file, u64 offset_in_file, u64 stored_size, u64 decompressed_size,
             u32 exception_lists, bool compressed_exception_lists, u32 rvz_packed_size,
             u64 data_offset, std::unique_ptr<Decompressor> decompressor);

  // Not const, because it may have to decompress further. GetHashExceptions is const and can only
  // hand out lists that are already decompressed.
  bool Read(u64 offset, u64 size, u8* out);
  // Appends the entries of list `index` with `additional_offset` added to their offsets.
  void GetHashExceptions(std::vector<WIAHashExceptionEntry>* exceptions, size_t index,
                         u16 additional_offset) const;

private:
  bool Decompress();
  bool ConsumeExceptionLists(const std::vector<u8>& data, u64 limit, u64 filled, u64* counter,
                             bool pad_last);

  // The decompressors recognize the end of a chunk by data.size(), so this buffer needs the full
  // stored size from the start, with bytes_written telling how much of it is loaded.
  DecompressionBuffer m_in;
  DecompressionBuffer m_out;
  // Counts what has been consumed from m_in, not what was loaded from the file; it must not exceed
  // m_in.bytes_written.
  size_t m_in_bytes_read = 0;
  std::unique_ptr<Decompressor> m_decompressor;
  // Not owned: the file has to outlive the chunk, or at least its last Read.
  File::DirectIOFile* m_file = nullptr;
  u64 m_offset_in_file = 0;
  // With kExceptionListRoom, one list takes 2 + 3328 * 22 = 73218 bytes.
  u64 m_out_bytes_allocated_for_exceptions = 0;
  u64 m_out_bytes_used_for_exceptions = 0;
  u64 m_in_bytes_used_for_exceptions = 0;
  u32 m_exception_lists = 0;
  bool m_compressed_exception_lists = false;
  u32 m_rvz_packed_size = 0;
  u64 m_data_offset = 0;
};

// WIA (RVZ = false) and RVZ (RVZ = true) images.
template <bool RVZ> class WIARVZFileReader final : public BlobReader
{
public:
  static std::unique_ptr<WIARVZFileReader> Create(File::DirectIOFile file, const std::string& path);
  ~WIARVZFileReader() override;

  BlobType GetBlobType() const override;
  std::unique_ptr<BlobReader> CopyReader() const override;

  u64 GetRawSize() const override;
  u64 GetDataSize() const override;
  DataSizeType GetDataSizeType() const override { return DataSizeType::Accurate; }

  u64 GetBlockSize() const override;
  // Compressed data has to be decoded from the start of a chunk, so reaching a late offset costs
  // the decoding of everything before it.
  bool HasFastRandomAccessInBlock() const override { return false; }
  std::string GetCompressionMethod() const override;
  std::optional<int> GetCompressionLevel() const override;

  bool Read(u64 offset, u64 size, u8* out) override;
  bool SupportsReadWiiDecrypted(u64 offset, u64 size, u64 partition_data_offset) const override;
  bool ReadWiiDecrypted(u64 offset, u64 size, u8* out, u64 partition_data_offset) override;

  // Writes each collected exception's hash into the 64 hash blocks of a group; false when an
  // entry reaches past its 0x400-byte block.
  static bool ApplyHashExceptions(const std::vector<WIAHashExceptionEntry>& exceptions,
                                  u8* hash_blocks);

private:
  using GroupEntry = std::conditional_t<RVZ, RVZGroupEntry, WIAGroupEntry>;

  // Refers to an entry by index, which stays valid if the vectors reallocate. For a partition,
  // partition_data_index (0 or 1) picks one of its two data_entries.
  struct DataEntryRef
  {
    u32 index;
    bool is_partition;
    u8 partition_data_index;
  };

  WIARVZFileReader(File::DirectIOFile file, const std::string& path);

  bool Initialize();
  bool CheckRegionGroups(u32 group_index, u32 number_of_groups, u64 needed) const;
  bool DataEntriesOverlap() const;
  const DataEntryRef* FindRegion(u64 offset) const;
  WIARVZChunk& LoadChunk(u64 offset_in_file, u64 stored_size, u64 decompressed_size,
                         WIARVZCompressionType method, u32 exception_lists, u32 rvz_packed_size,
                         u64 data_offset);
  // Offset, size and out are passed by pointer so that the caller can carry on with the next
  // region where this one ended.
  bool ReadFromGroups(u64* offset, u64* size, u8** out, u64 chunk_size, u32 sector_size,
                      u64 data_offset, u64 data_size, u32 group_index, u32 number_of_groups,
                      u32 exception_lists);
  u64 ChunkSize() const;
  bool ReadPartitionRegion(u64* offset, u64* size, u8** out, const WIAPartitionEntry& partition);

  bool m_valid = false;
  WIARVZCompressionType m_compression_type = WIARVZCompressionType::None;
  File::DirectIOFile m_file;
  std::string m_path;

  // Declared after m_file and therefore destroyed before it, so the chunk's file pointer never
  // outlives the file.
  WIARVZChunk m_cached_chunk;
  // All bits set stands for no chunk, since 0 would be a possible offset.
  u64 m_cached_chunk_offset = ~u64{0};
  WiiEncryptionCache m_encryption_cache;

  std::vector<WIAHashExceptionEntry> m_exception_list;
  bool m_write_to_exception_list = false;
  u64 m_exception_list_last_group_index = ~u64{0};

  WIAHeader1 m_header_1{};
  WIAHeader2 m_header_2{};
  std::vector<WIAPartitionEntry> m_partition_entries;
  std::vector<WIARawDataEntry> m_raw_data_entries;
  std::vector<GroupEntry> m_group_entries;
  std::map<u64, DataEntryRef> m_data_entries;
};

using WIAFileReader = WIARVZFileReader<false>;
using RVZFileReader = WIARVZFileReader<true>;

std::string FormatWIAVersion(u32 version);
} // namespace DiscIO
