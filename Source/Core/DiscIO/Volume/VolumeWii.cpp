/*
 * Gives access to the partitions of a Wii disc and converts between their plain data and the
 * hashed, encrypted form on disc. The constructor only lists the partitions; ticket, key, TMD,
 * certificate chain, H3 table and file system are loaded on first use into the partition's
 * PartitionDetails and kept, failures included. Read decrypts one block at a time and remembers
 * the last one. HashGroup and EncryptGroup go the opposite way and rebuild a group's hash tables
 * and ciphertext, while the integrity checks follow the hash chain from a block up to the TMD.
 */
#include "DiscIO/Volume/VolumeWii.h"

#include <algorithm>
#include <cstring>
#include <future>

#include "Common/Assert.h"
#include "Common/BigEndian.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/Thread.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/FileSystemGCWii.h"
#include "DiscIO/Volume/WiiSaveBanner.h"

namespace DiscIO
{
namespace
{
constexpr u64 PARTITION_TABLE_INFO = 0x40000;
constexpr u32 PARTITION_GROUPS = 4;
constexpr u64 REGION_CODE_OFFSET = 0x4E000;
// Works out to 7164 entries: 0x4E000 - 0x40000 - 0x20 leaves 57312 bytes, at 8 bytes an entry.
constexpr u32 MAX_PARTITIONS_PER_GROUP = (REGION_CODE_OFFSET - PARTITION_TABLE_INFO - 0x20) / 8;
constexpr u64 TABLE_PIECE_ENTRIES = 512;

constexpr u64 TMD_SIZE_FIELD = 0x2A4;
constexpr u64 TMD_OFFSET_FIELD = 0x2A8;
constexpr u64 CERT_CHAIN_SIZE_FIELD = 0x2AC;
constexpr u64 CERT_CHAIN_OFFSET_FIELD = 0x2B0;
// A partition's chain holds a few certificates of under 1 KiB each.
constexpr u64 MAX_CERT_CHAIN_SIZE = 0x10000;
constexpr u64 H3_OFFSET_FIELD = 0x2B4;
constexpr u64 DATA_OFFSET_FIELD = 0x2B8;

constexpr size_t H0_TABLE_SIZE = 31 * VolumeWii::SHA1_SIZE;
constexpr size_t H1_TABLE_SIZE = 8 * VolumeWii::SHA1_SIZE;
constexpr size_t H2_TABLE_SIZE = 8 * VolumeWii::SHA1_SIZE;
constexpr size_t H0_CHUNK_SIZE = 0x400;
constexpr size_t IV_OFFSET = 0x3D0;

// The caller must guarantee that a whole digest can be read at expected; no length is passed.
bool DigestEquals(const Common::SHA1::Digest& digest, const u8* expected)
{
  return std::memcmp(digest.data(), expected, digest.size()) == 0;
}
} // namespace

// Fills three table levels: H0 has a digest for each 0x400-byte chunk of a block, H1 one for each
// H0 table in a sub-group of eight blocks, and H2 one for each H1 table in the group. An empty
// read_function means that data is already filled in. When the result is false, hashes is
// incomplete and must not be used.
bool VolumeWii::HashGroup(const GroupData& data, GroupHashes& hashes,
                          const BlockReadFunction& read_function)
{
  std::array<std::shared_future<void>, BLOCKS_PER_GROUP> tasks;

  const auto hash_block = [&data, &hashes, &tasks](size_t i, bool success)
  {
    // Block 13 has first = 8: its H0 table goes to hashes[13] and the digest of that table to
    // hashes[8].h1[5]. Block 15 then completes the sub-group, whose H1 digest goes to
    // hashes[0].h2[1].
    const size_t first = i - i % 8;
    if (success)
    {
      HashBlock& block = hashes[i];
      for (size_t j = 0; j < 31; ++j)
      {
        const auto digest =
            Common::SHA1::CalculateDigest(data[i].data() + j * H0_CHUNK_SIZE, H0_CHUNK_SIZE);
        std::memcpy(block.h0[j], digest.data(), SHA1_SIZE);
      }
      std::memset(block.padding_0, 0, sizeof(block.padding_0));
      const auto h1 = Common::SHA1::CalculateDigest(&block.h0[0][0], H0_TABLE_SIZE);
      std::memcpy(hashes[first].h1[i % 8], h1.data(), SHA1_SIZE);
    }
    if (i % 8 != 7)
      return;

    // The sub-group's last block finishes the sub-group once its siblings are done.
    for (size_t j = first; j < i; ++j)
      tasks[j].wait();
    if (success)
    {
      std::memset(hashes[first].padding_1, 0, sizeof(hashes[first].padding_1));
      // Siblings share identical H1 tables. The copies have to wait until all eight digests are in
      // the first block's table.
      for (size_t j = first + 1; j < first + 8; ++j)
        std::memcpy(hashes[j].h1, hashes[first].h1, H1_TABLE_SIZE);
      const auto h2 = Common::SHA1::CalculateDigest(&hashes[first].h1[0][0], H1_TABLE_SIZE);
      std::memcpy(hashes[0].h2[i / 8], h2.data(), SHA1_SIZE);
    }
    if (i != BLOCKS_PER_GROUP - 1)
      return;

    // The group's last block finishes the group once every sub-group is done.
    for (size_t j = 7; j < i; j += 8)
      tasks[j].wait();
    if (success)
    {
      std::memset(hashes[0].padding_2, 0, sizeof(hashes[0].padding_2));
      for (size_t j = 1; j < BLOCKS_PER_GROUP; ++j)
        std::memcpy(hashes[j].h2, hashes[0].h2, H2_TABLE_SIZE);
    }
  };

  // Reads stay on this thread, in order; hashing runs on tasks. Each task waits only for tasks
  // started before it.
  bool success = true;
  for (size_t i = 0; i < BLOCKS_PER_GROUP; ++i)
  {
    if (read_function && success)
      success = read_function(i);
    // The task receives the value success has now. It never returns to true after a failed read,
    // so a last block that sees true knows that every earlier read worked. Tasks are started after
    // a failure too, because later ones wait on these futures.
    tasks[i] = std::async(std::launch::async, hash_block, i, success).share();
  }
  tasks[BLOCKS_PER_GROUP - 1].wait();
  // wait() does not report an exception thrown inside a task; get() rethrows it here.
  for (const auto& task : tasks)
    task.get();
  return success;
}

// Splits the group into contiguous, half-open ranges whose lengths differ by one at most. For 64
// blocks, 3 threads give 0-21, 21-42 and 42-64. The clamp avoids a division by zero for 0 threads
// and empty ranges for more threads than blocks.
std::vector<std::pair<size_t, size_t>> VolumeWii::GetEncryptionTaskBlocks(u32 thread_count)
{
  const size_t n = std::clamp<size_t>(thread_count, 1, BLOCKS_PER_GROUP);
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t t = 0; t < n; ++t)
    ranges.emplace_back(t * BLOCKS_PER_GROUP / n, (t + 1) * BLOCKS_PER_GROUP / n);
  return ranges;
}

// Produces one whole encrypted group from decrypted partition data. data_offset counts plain data
// bytes from the start of the partition's data, without hash areas, and should be where a group
// begins, since block 0 of the output is read from there. On false, out has not been written.
bool VolumeWii::EncryptGroup(u64 data_offset, u64 partition_data_offset, u64 partition_data_size,
                             const std::array<u8, 16>& key, BlobReader* reader, EncryptedGroup* out,
                             const HashExceptionCallback& hash_exception_callback)
{
  auto data = std::make_unique<GroupData>();
  auto hashes = std::make_unique<GroupHashes>();
  // read_block leaves blocks past the end of the data untouched, so they depend on this fill to be
  // hashed and encrypted as zeros.
  std::memset(data.get(), 0, sizeof(GroupData));
  std::memset(hashes.get(), 0, sizeof(GroupHashes));

  const auto read_block = [&](size_t i)
  {
    const u64 position = data_offset + i * BLOCK_DATA_SIZE;
    // A block that does not lie wholly inside the partition's data stays zeros.
    if (position < data_offset || position > partition_data_size ||
        partition_data_size - position < BLOCK_DATA_SIZE)
    {
      return true;
    }
    return reader->ReadWiiDecrypted(position, BLOCK_DATA_SIZE, (*data)[i].data(),
                                    partition_data_offset);
  };
  if (!HashGroup(*data, *hashes, read_block))
    return false;

  // Has to run between hashing and encryption: changes made to the hashes here still end up in the
  // output.
  if (hash_exception_callback)
    hash_exception_callback(*hashes);

  const auto context = Common::AES::CreateContextEncrypt(key.data());
  const auto encrypt = [&](size_t first, size_t end)
  {
    for (size_t b = first; b < end; ++b)
    {
      // The header must be encrypted first, because the IV for the block's data is taken from the
      // encrypted header at 0x3D0. Each block depends only on itself, which lets the ranges run in
      // parallel.
      u8* block = out->data() + b * BLOCK_TOTAL_SIZE;
      context->Crypt(nullptr, nullptr, reinterpret_cast<const u8*>(&(*hashes)[b]), block,
                     BLOCK_HEADER_SIZE);
      context->Crypt(block + IV_OFFSET, nullptr, (*data)[b].data(), block + BLOCK_HEADER_SIZE,
                     BLOCK_DATA_SIZE);
    }
  };
  std::vector<std::future<void>> tasks;
  for (const auto& [first, end] :
       GetEncryptionTaskBlocks(static_cast<u32>(Common::UsableProcessorCount())))
    tasks.push_back(std::async(std::launch::async, encrypt, first, end));
  for (auto& task : tasks)
    task.get();
  return true;
}

VolumeWii::VolumeWii(std::unique_ptr<BlobReader> reader) : m_reader(std::move(reader))
{
  ASSERT(m_reader);
  if (!m_reader)
    return;

  // A zero byte means that the feature is present. An unreadable byte gives an empty optional,
  // which is unequal to 0, and so counts as absent.
  m_has_hashes = m_reader->ReadSwapped<u8>(0x60) == u8(0);
  m_has_encryption = m_reader->ReadSwapped<u8>(0x61) == u8(0);
  if (m_has_encryption && !m_has_hashes)
    ERROR_LOG_FMT(DIO, "Wii disc has encryption but no hashes! This probably won't work well");

  // Counts and table places come from the disc: a table entry that lies past the disc's end
  // ends its group, and a group holds at most as many entries as the whole table area of a
  // disc (0x40020 to 0x4E000) could, so that a huge stored count costs little.
  const u64 disc_size = m_reader->GetDataSize();
  for (u32 group = 0; group < PARTITION_GROUPS; ++group)
  {
    const std::optional<u32> count = m_reader->ReadSwapped<u32>(PARTITION_TABLE_INFO + 8 * group);
    const std::optional<u64> table = ReadShifted(PARTITION_TABLE_INFO + 8 * group + 4);
    // A group whose count or table offset cannot be read is skipped; the other groups are still
    // tried.
    if (!count || !table)
      continue;
    if (*count > MAX_PARTITIONS_PER_GROUP)
    {
      ERROR_LOG_FMT(DIO, "Wii partition group {} claims {} partitions; reading the first {}", group,
                    *count, MAX_PARTITIONS_PER_GROUP);
    }
    const u32 entries = std::min(*count, MAX_PARTITIONS_PER_GROUP);

    std::vector<u8> piece;
    for (u32 first = 0; first < entries;)
    {
      // Widened to 64 bits before multiplying. The check below also guarantees that at least one
      // entry fits, so n is never 0 and the loop advances.
      const u64 start = *table + u64{8} * first;
      if (start > disc_size || disc_size - start < 8)
        break;
      // The entries are read a piece at a time; when a piece cannot be read, entry by entry.
      const u32 n = static_cast<u32>(
          std::min<u64>({entries - first, TABLE_PIECE_ENTRIES, (disc_size - start) / 8}));
      piece.resize(u64{8} * n);
      const bool piece_read = m_reader->Read(start, piece.size(), piece.data());
      for (u32 i = 0; i < n; ++i)
      {
        const u8* entry = piece.data() + u64{8} * i;
        // After a failed piece read, each entry is read again into its own slot, so one bad spot
        // costs only the entries it touches.
        if (!piece_read && !m_reader->Read(start + u64{8} * i, 8, piece.data() + u64{8} * i))
          continue;
        const Partition partition(u64{Common::GetBE32(entry)} << 2);
        const u32 type = Common::GetBE32(entry + 4);
        // The first entry of type 0 becomes the game partition, in group order and then table
        // order.
        if (type == 0 && m_game_partition == PARTITION_NONE)
          m_game_partition = partition;
        // If two entries name the same offset, the first one's type is kept.
        if (!m_partitions.contains(partition))
          m_partitions[partition].type = type;
      }
      first += n;
    }
  }
}

VolumeWii::~VolumeWii()
{
  // The file systems read through this volume: they go before the reader.
  m_partitions.clear();
}

// Offsets are stored on disc divided by four, so that 32 bits reach beyond 4 GiB: a stored 0x14000
// means 0x50000. Widening before the shift keeps the top two bits.
std::optional<u64> VolumeWii::ReadShifted(u64 offset) const
{
  const std::optional<u32> value = m_reader->ReadSwapped<u32>(offset);
  if (!value)
    return std::nullopt;
  return u64{*value} << 2;
}

// Hands out modifiable details from a const method, because the lazy loaders below fill them in.
// Null means that the partition is not in the disc's table.
VolumeWii::PartitionDetails* VolumeWii::FindDetails(const Partition& partition) const
{
  const auto it = m_partitions.find(partition);
  return it == m_partitions.end() ? nullptr : &it->second;
}

const IOS::ES::TicketReader& VolumeWii::GetTicket(const Partition& partition,
                                                  PartitionDetails& details) const
{
  if (!details.ticket)
  {
    std::vector<u8> bytes(IOS::ES::TICKET_SIZE);
    if (m_reader->Read(partition.offset, bytes.size(), bytes.data()))
      details.ticket.emplace(std::move(bytes));
    else
      details.ticket.emplace();
  }
  return *details.ticket;
}

const Common::AES::CipherContext* VolumeWii::GetKey(const Partition& partition,
                                                    PartitionDetails& details) const
{
  // Two levels of emptiness: no value in the optional means not tried yet, while a null pointer
  // inside it means that there is no usable key.
  if (!details.key)
  {
    details.key.emplace();
    const IOS::ES::TicketReader& ticket = GetTicket(partition, details);
    if (ticket.IsValid())
    {
      if (const auto title_key = ticket.GetTitleKey())
        *details.key = Common::AES::CreateContextDecrypt(title_key->data());
    }
  }
  return details.key->get();
}

const IOS::ES::TMDReader& VolumeWii::GetTMD(const Partition& partition,
                                            PartitionDetails& details) const
{
  if (!details.tmd)
  {
    // The default reader stands for every failure below and is replaced only after a complete
    // read. The TMD's size is checked before allocating, since it comes from the disc.
    details.tmd.emplace();
    const std::optional<u32> size = m_reader->ReadSwapped<u32>(partition.offset + TMD_SIZE_FIELD);
    const std::optional<u64> offset = ReadShifted(partition.offset + TMD_OFFSET_FIELD);
    if (size && offset)
    {
      if (!IOS::ES::IsValidTMDSize(*size))
      {
        ERROR_LOG_FMT(DIO, "Invalid TMD size");
      }
      else
      {
        std::vector<u8> bytes(*size);
        if (m_reader->Read(partition.offset + *offset, bytes.size(), bytes.data()))
          details.tmd.emplace(std::move(bytes));
      }
    }
  }
  return *details.tmd;
}

const std::vector<u8>& VolumeWii::GetCertificateChain(const Partition& partition,
                                                      PartitionDetails& details) const
{
  if (!details.cert_chain)
  {
    details.cert_chain.emplace();
    const std::optional<u32> size =
        m_reader->ReadSwapped<u32>(partition.offset + CERT_CHAIN_SIZE_FIELD);
    const std::optional<u64> offset = ReadShifted(partition.offset + CERT_CHAIN_OFFSET_FIELD);
    if (size && offset)
    {
      // The stored size is only believed as far as the disc goes and up to a real chain's
      // size: any other chain is empty, and nothing of its size is allocated. (An image whose
      // size is only an upper bound reads zeros far past its data.)
      const u64 start = partition.offset + *offset;
      const u64 disc_size = m_reader->GetDataSize();
      if (*size <= MAX_CERT_CHAIN_SIZE && start <= disc_size && *size <= disc_size - start)
      {
        std::vector<u8> bytes(*size);
        if (m_reader->Read(start, bytes.size(), bytes.data()))
          *details.cert_chain = std::move(bytes);
      }
    }
  }
  return *details.cert_chain;
}

const std::vector<u8>& VolumeWii::GetH3Table(const Partition& partition,
                                             PartitionDetails& details) const
{
  // The table stays empty for a disc without hashes or after a failed read. CheckBlockIntegrity
  // then finds no group inside it and rejects every block.
  if (!details.h3_table)
  {
    details.h3_table.emplace();
    if (m_has_hashes)
    {
      if (const std::optional<u64> offset = ReadShifted(partition.offset + H3_OFFSET_FIELD))
      {
        std::vector<u8> bytes(H3_TABLE_SIZE);
        if (m_reader->Read(partition.offset + *offset, bytes.size(), bytes.data()))
          *details.h3_table = std::move(bytes);
      }
    }
  }
  return *details.h3_table;
}

u64 VolumeWii::GetDataOffset(const Partition& partition, PartitionDetails& details) const
{
  // An unreadable field is kept as 0, which puts the data at the partition's own start.
  if (!details.data_offset)
    details.data_offset = ReadShifted(partition.offset + DATA_OFFSET_FIELD).value_or(0);
  return *details.data_offset;
}

// For a partition, offset counts plain data bytes with the hash areas left out. On false, the
// buffer may already hold the blocks read before the failure.
bool VolumeWii::Read(u64 offset, u64 length, u8* buffer, const Partition& partition) const
{
  if (!m_reader)
    return false;
  if (partition == PARTITION_NONE)
    return m_reader->Read(offset, length, buffer);

  PartitionDetails* details = FindDetails(partition);
  if (!details)
    return false;
  const u64 partition_data_offset = partition.offset + GetDataOffset(partition, *details);

  // A reader that can deliver decrypted data itself is used directly, which bypasses the block
  // cache below.
  if (m_has_hashes && m_has_encryption &&
      m_reader->SupportsReadWiiDecrypted(offset, length, partition_data_offset))
  {
    return m_reader->ReadWiiDecrypted(offset, length, buffer, partition_data_offset);
  }

  if (!m_has_hashes)
  {
    // Without hash areas there is no place for the chaining values, so encrypted data cannot
    // be decrypted: handing out the stored bytes would give ciphertext as data.
    if (m_has_encryption)
    {
      ERROR_LOG_FMT(DIO, "Cannot decrypt partition data of a Wii disc without hashes");
      return false;
    }
    if (partition_data_offset > UINT64_MAX - offset)
      return false;
    return m_reader->Read(partition_data_offset + offset, length, buffer);
  }

  const Common::AES::CipherContext* key = nullptr;
  std::vector<u8> block_buffer;
  if (m_has_encryption)
  {
    key = GetKey(partition, *details);
    if (!key)
      return false;
    block_buffer.resize(BLOCK_TOTAL_SIZE);
  }

  // With 0x7C00 data bytes in each 0x8000-byte block, offset 0x8000 falls in block 1, at 0x400
  // within its data. A request that spans blocks takes one pass for each.
  while (length > 0)
  {
    const u64 block = offset / BLOCK_DATA_SIZE;
    // Dividing the remaining range, rather than multiplying first, keeps the offset computed next
    // from wrapping.
    if (block > (UINT64_MAX - partition_data_offset) / BLOCK_TOTAL_SIZE)
      return false;
    const u64 block_offset = partition_data_offset + block * BLOCK_TOTAL_SIZE;

    // The cache is keyed by the raw disc offset, so blocks of different partitions cannot be
    // confused. This const method changes it without taking a lock, so callers must not read the
    // same volume from several threads at once.
    if (m_last_decrypted_block != block_offset)
    {
      if (m_has_encryption)
      {
        if (!m_reader->Read(block_offset, BLOCK_TOTAL_SIZE, block_buffer.data()))
          return false;
        // The IV comes from the header as stored, still encrypted; the header itself is not needed
        // and is not decrypted.
        if (!key->Crypt(block_buffer.data() + IV_OFFSET, nullptr,
                        block_buffer.data() + BLOCK_HEADER_SIZE, m_last_decrypted_block_data.data(),
                        BLOCK_DATA_SIZE))
        {
          return false;
        }
      }
      else if (!m_reader->Read(block_offset + BLOCK_HEADER_SIZE, BLOCK_DATA_SIZE,
                               m_last_decrypted_block_data.data()))
      {
        // The cache may hold part of this block now.
        m_last_decrypted_block = UINT64_MAX;
        return false;
      }
      m_last_decrypted_block = block_offset;
    }

    const u64 offset_in_block = offset % BLOCK_DATA_SIZE;
    // Stops at the end of the block or of the request, whichever comes first.
    const u64 n = std::min(BLOCK_DATA_SIZE - offset_in_block, length);
    std::memcpy(buffer, m_last_decrypted_block_data.data() + offset_in_block, n);
    buffer += n;
    offset += n;
    length -= n;
  }
  return true;
}

bool VolumeWii::HasWiiHashes() const
{
  return m_has_hashes;
}

bool VolumeWii::HasWiiEncryption() const
{
  return m_has_encryption;
}

std::vector<Partition> VolumeWii::GetPartitions() const
{
  std::vector<Partition> partitions;
  partitions.reserve(m_partitions.size());
  for (const auto& entry : m_partitions)
    partitions.push_back(entry.first);
  return partitions;
}

Partition VolumeWii::GetGamePartition() const
{
  return m_game_partition;
}

std::optional<u32> VolumeWii::GetPartitionType(const Partition& partition) const
{
  const PartitionDetails* details = FindDetails(partition);
  if (!details)
    return std::nullopt;
  return details->type;
}

std::optional<u64> VolumeWii::GetTitleID(const Partition& partition) const
{
  const IOS::ES::TicketReader& ticket = GetTicket(partition);
  if (!ticket.IsValid())
    return std::nullopt;
  return ticket.GetTitleId();
}

const IOS::ES::TicketReader& VolumeWii::GetTicket(const Partition& partition) const
{
  PartitionDetails* details = FindDetails(partition);
  // The INVALID_ objects let the getters return a reference for an unknown partition too; callers
  // test it with IsValid(), or for emptiness in the chain's case.
  return details ? GetTicket(partition, *details) : INVALID_TICKET;
}

const IOS::ES::TMDReader& VolumeWii::GetTMD(const Partition& partition) const
{
  PartitionDetails* details = FindDetails(partition);
  return details ? GetTMD(partition, *details) : INVALID_TMD;
}

const std::vector<u8>& VolumeWii::GetCertificateChain(const Partition& partition) const
{
  PartitionDetails* details = FindDetails(partition);
  return details ? GetCertificateChain(partition, *details) : INVALID_CERT_CHAIN;
}

const FileSystem* VolumeWii::GetFileSystem(const Partition& partition) const
{
  PartitionDetails* details = FindDetails(partition);
  if (!details)
    return nullptr;
  if (!details->file_system)
  {
    // Marks the attempt before the result is known: a file system that turns out invalid stays a
    // null pointer and is not parsed again. The object keeps a pointer to this volume and must not
    // outlive it.
    details->file_system.emplace();
    auto file_system = std::make_unique<FileSystemGCWii>(this, partition);
    if (file_system->IsValid())
      *details->file_system = std::move(file_system);
  }
  return details->file_system->get();
}

// Adds one hash header for each whole block before the offset, but not the header of the offset's
// own block. Offset 0x7C00 therefore maps to 0x8000 past the start of the data, and offset 0 to
// the start itself.
u64 VolumeWii::OffsetInHashedPartitionToRawOffset(u64 offset, const Partition& partition,
                                                  u64 partition_data_offset)
{
  if (partition == PARTITION_NONE)
    return offset;
  return partition.offset + partition_data_offset + offset +
         offset / BLOCK_DATA_SIZE * BLOCK_HEADER_SIZE;
}

u64 VolumeWii::PartitionOffsetToRawOffset(u64 offset, const Partition& partition) const
{
  PartitionDetails* details = FindDetails(partition);
  // An unknown partition, PARTITION_NONE included unless it is listed, leaves the offset
  // unchanged.
  if (!details)
    return offset;
  const u64 base = partition.offset + GetDataOffset(partition, *details);
  if (!m_has_hashes)
    return base + offset;
  return offset + base + offset / BLOCK_DATA_SIZE * BLOCK_HEADER_SIZE;
}

std::string VolumeWii::GetTitleDatabaseID(const Partition& partition) const
{
  return GetGameID(partition);
}

std::map<Language, std::string> VolumeWii::GetLongNames() const
{
  constexpr u64 kNamesOffset = 0x5C;
  constexpr size_t kNamesSize = 840;
  std::vector<u8> bytes(kNamesSize);
  const u64 read = ReadPartitionFile(*this, m_game_partition, "opening.bnr", bytes.data(),
                                     bytes.size(), kNamesOffset);
  // Sized by what was actually read, so a short file gives fewer names and an odd last byte is
  // dropped. A read of 840 bytes gives 420 characters, copied in file byte order.
  std::vector<char16_t> names(read / 2);
  if (!names.empty())
    std::memcpy(names.data(), bytes.data(), names.size() * sizeof(char16_t));
  return ReadWiiNames(names);
}

std::vector<u32> VolumeWii::GetBanner(u32* width, u32* height) const
{
  *width = 0;
  *height = 0;
  const IOS::ES::TicketReader& ticket = GetTicket(m_game_partition);
  if (!ticket.IsValid())
    return {};
  return WiiSaveBanner(ticket.GetTitleId()).GetBanner(width, height);
}

Platform VolumeWii::GetVolumeType() const
{
  return Platform::WiiDisc;
}

bool VolumeWii::IsUnofficialDisc() const
{
  return m_game_partition == PARTITION_NONE;
}

// Checks the top link of the hash chain: the SHA-1 of the whole H3 table must equal the hash of
// the TMD's single content. A TMD with any other number of contents fails.
bool VolumeWii::CheckH3TableIntegrity(const Partition& partition) const
{
  PartitionDetails* details = FindDetails(partition);
  if (!details)
    return false;
  const std::vector<u8>& h3_table = GetH3Table(partition, *details);
  if (h3_table.size() != H3_TABLE_SIZE)
    return false;
  const IOS::ES::TMDReader& tmd = GetTMD(partition, *details);
  if (!tmd.IsValid())
    return false;
  const std::vector<IOS::ES::Content> contents = tmd.GetContents();
  if (contents.size() != 1)
    return false;
  return DigestEquals(Common::SHA1::CalculateDigest(h3_table), contents[0].sha1.data());
}

// encrypted_data must hold a full raw block, header included; on a disc without encryption it is
// taken as plain. This goes up to the H3 entry only, so trust in that table needs
// CheckH3TableIntegrity as well.
bool VolumeWii::CheckBlockIntegrity(u64 block_index, const u8* encrypted_data,
                                    const Partition& partition) const
{
  PartitionDetails* details = FindDetails(partition);
  if (!details)
    return false;
  const std::vector<u8>& h3_table = GetH3Table(partition, *details);
  // Block 77 belongs to group 1 and is checked against h1[5] and h2[1] of its own header, and
  // finally against the second digest in the H3 table.
  const u64 group = block_index / BLOCKS_PER_GROUP;
  if (group >= h3_table.size() / SHA1_SIZE)
    return false;

  HashBlock hashes;
  std::vector<u8> data(BLOCK_DATA_SIZE);
  if (m_has_encryption)
  {
    const Common::AES::CipherContext* key = GetKey(partition, *details);
    if (!key)
      return false;
    // Header and data are decrypted separately: the header without an IV, the data with the one at
    // 0x3D0 of the encrypted header.
    if (!key->Crypt(nullptr, nullptr, encrypted_data, reinterpret_cast<u8*>(&hashes),
                    BLOCK_HEADER_SIZE) ||
        !key->Crypt(encrypted_data + IV_OFFSET, nullptr, encrypted_data + BLOCK_HEADER_SIZE,
                    data.data(), BLOCK_DATA_SIZE))
    {
      return false;
    }
  }
  else
  {
    std::memcpy(&hashes, encrypted_data, BLOCK_HEADER_SIZE);
    std::memcpy(data.data(), encrypted_data + BLOCK_HEADER_SIZE, BLOCK_DATA_SIZE);
  }

  for (size_t i = 0; i < 31; ++i)
  {
    if (!DigestEquals(Common::SHA1::CalculateDigest(data.data() + i * H0_CHUNK_SIZE, H0_CHUNK_SIZE),
                      hashes.h0[i]))
    {
      return false;
    }
  }
  // Each step proves the table that the next one hashes, so a change in the data cannot pass by
  // adjusting only the lower tables.
  if (!DigestEquals(Common::SHA1::CalculateDigest(&hashes.h0[0][0], H0_TABLE_SIZE),
                    hashes.h1[block_index % 8]))
  {
    return false;
  }
  if (!DigestEquals(Common::SHA1::CalculateDigest(&hashes.h1[0][0], H1_TABLE_SIZE),
                    hashes.h2[block_index / 8 % 8]))
  {
    return false;
  }
  return DigestEquals(Common::SHA1::CalculateDigest(&hashes.h2[0][0], H2_TABLE_SIZE),
                      h3_table.data() + group * SHA1_SIZE);
}

bool VolumeWii::CheckBlockIntegrity(u64 block_index, const Partition& partition) const
{
  PartitionDetails* details = FindDetails(partition);
  if (!details)
    return false;
  const u64 base = partition.offset + GetDataOffset(partition, *details);
  // Rejects an index whose raw offset would wrap around to an unrelated place on the disc.
  if (block_index > (UINT64_MAX - base) / BLOCK_TOTAL_SIZE)
    return false;
  std::vector<u8> block(BLOCK_TOTAL_SIZE);
  if (!m_reader->Read(base + block_index * BLOCK_TOTAL_SIZE, block.size(), block.data()))
    return false;
  return CheckBlockIntegrity(block_index, block.data(), partition);
}

Region VolumeWii::GetRegion() const
{
  return RegionCodeToRegion(m_reader->ReadSwapped<u32>(REGION_CODE_OFFSET));
}

BlobType VolumeWii::GetBlobType() const
{
  return m_reader->GetBlobType();
}

u64 VolumeWii::GetDataSize() const
{
  return m_reader ? m_reader->GetDataSize() : 0;
}

DataSizeType VolumeWii::GetDataSizeType() const
{
  return m_reader->GetDataSizeType();
}

u64 VolumeWii::GetRawSize() const
{
  return m_reader->GetRawSize();
}

const BlobReader& VolumeWii::GetBlobReader() const
{
  return *m_reader;
}

// Combines the disc header, region code, data position, TMD and game partition. Adding, dropping
// or reordering a piece changes the digest for every disc, so both sides of a comparison must use
// the same sequence.
Common::SHA1::Digest VolumeWii::GetSyncHash() const
{
  auto context = Common::SHA1::CreateContext();
  ReadAndAddToSyncHash(context.get(), 0, 0x80, PARTITION_NONE);
  ReadAndAddToSyncHash(context.get(), REGION_CODE_OFFSET, 4, PARTITION_NONE);

  // Without a listed game partition this is 0, since the offset is returned unchanged.
  const u64 data_offset = PartitionOffsetToRawOffset(0, m_game_partition);
  u8 data_offset_bytes[8];
  // Written out lowest byte first, so the digest does not depend on the host's byte order: 0x20000
  // becomes 00 00 02 00 00 00 00 00.
  for (size_t i = 0; i < sizeof(data_offset_bytes); ++i)
    data_offset_bytes[i] = static_cast<u8>(data_offset >> (8 * i));
  context->Update(data_offset_bytes, sizeof(data_offset_bytes));

  AddTMDToSyncHash(context.get(), m_game_partition);
  AddGamePartitionToSyncHash(context.get());
  return context->Finish();
}
} // namespace DiscIO
