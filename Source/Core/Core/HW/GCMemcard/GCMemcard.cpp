/*
 * Builds, checks and reads memory card images: a header block, two directory copies, two
 * allocation table copies, then the save blocks. FormatCardImage writes the five system blocks of
 * an empty card. GCMemcard::Open loads a file, repairs at most one damaged copy in memory, selects
 * the copy of each pair with the higher update counter and follows the save chains; ExtractSave
 * then reads through the selected copies. Numbers are stored big-endian, and a change to
 * checksummed bytes has to be followed by a checksum update, or the next check reports
 * BadChecksum.
 */
#include "Core/HW/GCMemcard/GCMemcard.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Common/BigEndian.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/NandPaths.h"

namespace ExpansionInterface
{
namespace
{
// The product wraps modulo 2^64. State 1 gives 1103527590 >> 16 = 16838, while state 0 gives 0
// again.
u64 NextRandom(u64 state)
{
  return (state * 1103515245ULL + 12345ULL) >> 16;
}
} // namespace

void FillCardFormatInfo(CardFormatInfo* info, const std::array<u8, 12>& flash_id, u16 size_mbits,
                        bool shift_jis, const std::array<u8, 4>& rtc_bias, u8 sram_language,
                        u64 format_time)
{
  // The serial mixes the flash ID with a generator seeded by the format time; the SRAM derives
  // the flash ID back from it with the same generator.
  u64 random = format_time;
  // Each byte uses two generator steps: the first result's low byte is added to the flash ID byte
  // modulo 256, the second is masked to 15 bits and seeds the next round. With format_time 1 the
  // first step gives 16838 = 0x41C6, so serial[0] is flash_id[0] + 0xC6.
  for (std::size_t i = 0; i < info->serial.size(); ++i)
  {
    random = NextRandom(random);
    info->serial[i] = static_cast<u8>(flash_id[i] + random);
    random = NextRandom(random) & 0x7FFF;
  }
  Common::PutBE64(info->format_time.data(), format_time);
  info->sram_bias = rtc_bias;
  Common::PutBE32(info->sram_language.data(), sram_language);
  info->unknown = {};
  info->device_id = {};
  Common::PutBE16(info->size_mbits.data(), size_mbits);
  Common::PutBE16(info->encoding.data(), shift_jis ? 1 : 0);
}
} // namespace ExpansionInterface

namespace Memcard
{
namespace
{
template <typename T> const u8* BytesOf(const T& value)
{
  return reinterpret_cast<const u8*>(&value);
}

void StoreChecksums(std::array<u8, 2>& checksum, std::array<u8, 2>& checksum_inv, const u8* data,
                    std::size_t size)
{
  const auto [sum, inverse] = CalculateMemcardChecksums(data, size);
  Common::PutBE16(checksum.data(), sum);
  Common::PutBE16(checksum_inv.data(), inverse);
}

// Both stored values must match; a correct sum with a wrong inverse still fails.
bool ChecksumsMatch(const std::array<u8, 2>& checksum, const std::array<u8, 2>& checksum_inv,
                    const u8* data, std::size_t size)
{
  const auto [sum, inverse] = CalculateMemcardChecksums(data, size);
  return Common::GetBE16(checksum.data()) == sum && Common::GetBE16(checksum_inv.data()) == inverse;
}

bool AllBlank(const u8* data, std::size_t size)
{
  return std::all_of(data, data + size, [](u8 byte) { return byte == 0xFF; });
}

constexpr bool IsBad(CardCheckFlags flags)
{
  return HasErrors(flags);
}
} // namespace

bool IsValidCardSize(u16 size_mbits)
{
  return std::find(CARD_SIZES_MBIT.begin(), CARD_SIZES_MBIT.end(), size_mbits) !=
         CARD_SIZES_MBIT.end();
}

// Adds the big-endian 16-bit words, and separately their complements, modulo 0x10000. The words
// 0x0001 and 0x0002 give 0x0003 and 0xFFFE + 0xFFFD = 0xFFFB. An odd last byte is left out.
std::pair<u16, u16> CalculateMemcardChecksums(const u8* data, std::size_t size)
{
  u16 sum = 0;
  u16 inverse = 0;
  for (std::size_t offset = 0; offset + 1 < size; offset += 2)
  {
    const u16 word = Common::GetBE16(data + offset);
    sum = static_cast<u16>(sum + word);
    inverse = static_cast<u16>(inverse + static_cast<u16>(~word));
  }
  // A total of 0xFFFF is stored as 0, in either sum; writer and checker share this function, so
  // they agree on it.
  return {sum == 0xFFFF ? u16{0} : sum, inverse == 0xFFFF ? u16{0} : inverse};
}

bool SaveEntry::IsUsed() const
{
  return Common::GetBE32(m_gamecode.data()) != GAMECODE_UNUSED;
}

u16 SaveEntry::FirstBlock() const
{
  return Common::GetBE16(m_first_block.data());
}

u16 SaveEntry::BlockCount() const
{
  return Common::GetBE16(m_block_count.data());
}

void SaveEntry::SetFirstBlock(u16 block)
{
  Common::PutBE16(m_first_block.data(), block);
}

// Ends at the first zero byte; a name that fills the whole field has no terminator and is returned
// in full.
std::string SaveEntry::FileName() const
{
  const auto end = std::find(m_filename.begin(), m_filename.end(), u8{0});
  return std::string(m_filename.begin(), end);
}

// Names are compared through FileName, so bytes after the terminator do not make two saves differ.
bool SaveEntry::SameSave(const SaveEntry& other) const
{
  return m_gamecode == other.m_gamecode && m_makercode == other.m_makercode &&
         FileName() == other.FileName();
}

CardHeader CardHeader::FromFormatInfo(const ExpansionInterface::CardFormatInfo& info)
{
  CardHeader header;
  // Filling with 0xFF first leaves the unused areas blank, as CheckForErrors expects; the checksum
  // comes last because it covers the format data.
  std::memset(&header, 0xFF, sizeof(header));
  header.m_data = info;
  header.FixChecksums();
  return header;
}

void CardHeader::FixChecksums()
{
  // Covers the bytes from the start of the header up to the checksum field itself.
  StoreChecksums(m_checksum, m_checksum_inv, BytesOf(*this), offsetof(CardHeader, m_checksum));
}

bool CardHeader::IsShiftJIS() const
{
  return Common::GetBE16(m_data.encoding.data()) != 0;
}

u16 CardHeader::SizeMbits() const
{
  return Common::GetBE16(m_data.size_mbits.data());
}

// Gathers every problem instead of stopping at the first, so a caller can report them together.
CardCheckFlags CardHeader::CheckForErrors(u16 card_size_mbits) const
{
  CardCheckFlags flags = CardCheckFlags::None;
  if (SizeMbits() != card_size_mbits)
    flags |= CardCheckFlags::SizeMismatch;
  if (!AllBlank(m_unused_1.data(), m_unused_1.size()) ||
      !AllBlank(m_unused_2.data(), m_unused_2.size()))
  {
    flags |= CardCheckFlags::UnusedAreaNotBlank;
  }
  if (!ChecksumsMatch(m_checksum, m_checksum_inv, BytesOf(*this), offsetof(CardHeader, m_checksum)))
    flags |= CardCheckFlags::BadChecksum;
  return flags;
}

CardDirectory CardDirectory::MakeEmpty()
{
  CardDirectory directory;
  std::memset(&directory, 0xFF, sizeof(directory));
  directory.SetUpdateCounter(0);
  directory.UpdateChecksums();
  return directory;
}

s16 CardDirectory::UpdateCounter() const
{
  // Read as signed: a stored 0xFFFF is -1 and ranks below 0 in CurrentCopy.
  return static_cast<s16>(Common::GetBE16(m_update_counter.data()));
}

void CardDirectory::SetUpdateCounter(s16 counter)
{
  Common::PutBE16(m_update_counter.data(), static_cast<u16>(counter));
}

void CardDirectory::UpdateChecksums()
{
  StoreChecksums(m_checksum, m_checksum_inv, BytesOf(*this), offsetof(CardDirectory, m_checksum));
}

// An index past the directory changes nothing and returns false. The update counter is left as it
// is, so the edit does not alter which copy CurrentCopy selects.
bool CardDirectory::ReplaceEntry(const SaveEntry& entry, std::size_t index)
{
  if (index >= DIRLEN)
    return false;
  m_dir_entries[index] = entry;
  UpdateChecksums();
  return true;
}

CardCheckFlags CardDirectory::CheckForErrors() const
{
  CardCheckFlags flags = CardCheckFlags::None;
  if (!ChecksumsMatch(m_checksum, m_checksum_inv, BytesOf(*this),
                      offsetof(CardDirectory, m_checksum)))
  {
    flags |= CardCheckFlags::BadChecksum;
  }
  if (!AllBlank(m_padding.data(), m_padding.size()))
    flags |= CardCheckFlags::UnusedAreaNotBlank;
  return flags;
}

BlockAlloc BlockAlloc::MakeNew(u16 size_mbits)
{
  // Zeroed map entries mean free blocks, so a new table needs no further map setup.
  BlockAlloc bat{};
  Common::PutBE16(bat.m_free_blocks.data(), SaveBlocksOfCard(size_mbits));
  // Allocation starts one past this value, so the first save lands on MC_FST_BLOCKS.
  Common::PutBE16(bat.m_last_allocated.data(), MC_FST_BLOCKS - 1);
  bat.UpdateChecksums();
  return bat;
}

s16 BlockAlloc::UpdateCounter() const
{
  return static_cast<s16>(Common::GetBE16(m_update_counter.data()));
}

// The counter is the first field under the table's checksum, so UpdateChecksums has to follow this
// call.
void BlockAlloc::SetUpdateCounter(s16 counter)
{
  Common::PutBE16(m_update_counter.data(), static_cast<u16>(counter));
}

u16 BlockAlloc::FreeBlocks() const
{
  return Common::GetBE16(m_free_blocks.data());
}

u16 BlockAlloc::LastAllocated() const
{
  return Common::GetBE16(m_last_allocated.data());
}

void BlockAlloc::UpdateChecksums()
{
  // Unlike the header and directory, the table is summed from the update counter to its end, which
  // covers the map.
  constexpr std::size_t first = offsetof(BlockAlloc, m_update_counter);
  StoreChecksums(m_checksum, m_checksum_inv, BytesOf(*this) + first, sizeof(*this) - first);
}

// Returns 0 for a block outside the map, the same answer a free entry gives, so callers treat both
// as a broken chain.
u16 BlockAlloc::NextBlockOf(u16 block) const
{
  if (block < MC_FST_BLOCKS || block > MAX_CHAIN_BLOCK)
    return 0;
  return Common::GetBE16(m_map[block - MC_FST_BLOCKS].data());
}

// Links count blocks straight after the last allocated one and returns the first, or BAT_CHAIN_END
// with the table untouched. On a new table, a count of 3 links MC_FST_BLOCKS to the next two
// blocks, ends the chain there and lowers the free count by 3.
u16 BlockAlloc::AllocateContiguous(u16 count)
{
  if (FreeBlocks() < count)
    return BAT_CHAIN_END;
  // Computed in 32 bits so that a stored 0xFFFF becomes 0x10000 and fails the range test rather
  // than wrapping to 0.
  const u32 first = u32{LastAllocated()} + 1;
  const u32 last = count == 0 ? first : first + count - 1;
  // The chain must stay inside the map, whatever the table's last-allocated field claims.
  if (first < MC_FST_BLOCKS || last >= MC_FST_BLOCKS + BAT_SIZE)
    return BAT_CHAIN_END;
  for (u32 block = first; block < last; ++block)
    Common::PutBE16(m_map[block - MC_FST_BLOCKS].data(), static_cast<u16>(block + 1));
  Common::PutBE16(m_map[last - MC_FST_BLOCKS].data(), BAT_CHAIN_END);
  Common::PutBE16(m_last_allocated.data(), static_cast<u16>(last));
  Common::PutBE16(m_free_blocks.data(), static_cast<u16>(FreeBlocks() - count));
  UpdateChecksums();
  return static_cast<u16>(first);
}

CardCheckFlags BlockAlloc::CheckForErrors(u16 size_mbits) const
{
  CardCheckFlags flags = CardCheckFlags::None;
  constexpr std::size_t first = offsetof(BlockAlloc, m_update_counter);
  if (!ChecksumsMatch(m_checksum, m_checksum_inv, BytesOf(*this) + first, sizeof(*this) - first))
    flags |= CardCheckFlags::BadChecksum;
  // Returns early because the usable block count below is derived from the card size.
  if (size_mbits == 0 || size_mbits > 256)
    return flags | CardCheckFlags::BadSize;

  // The limit to BAT_SIZE keeps the iterators inside the map.
  const std::size_t usable = std::min<std::size_t>(SaveBlocksOfCard(size_mbits), BAT_SIZE);
  const auto is_used = [](const std::array<u8, 2>& entry)
  { return entry[0] != 0 || entry[1] != 0; };
  const auto used = std::count_if(m_map.begin(), m_map.begin() + usable, is_used);
  // The stored free count must agree with the map: 59 usable entries with 10 nonzero ones require
  // 49.
  if (usable - static_cast<std::size_t>(used) != FreeBlocks())
    flags |= CardCheckFlags::FreeCountMismatch;
  if (std::any_of(m_map.begin() + usable, m_map.end(), is_used))
    flags |= CardCheckFlags::UnusedAreaNotBlank;
  return flags;
}

// Equal counters select copy 0, as on a newly formatted card where both are 0.
u32 CurrentCopy(s16 counter_0, s16 counter_1)
{
  return counter_1 > counter_0 ? 1 : 0;
}

// The destination must hold five blocks; the save blocks behind them are not touched. A null
// destination does nothing.
void FormatCardImage(u8* destination, const std::array<u8, 12>& flash_id, u16 size_mbits,
                     bool shift_jis, const std::array<u8, 4>& rtc_bias, u8 sram_language,
                     u64 format_time)
{
  if (!destination)
    return;
  ExpansionInterface::CardFormatInfo info;
  ExpansionInterface::FillCardFormatInfo(&info, flash_id, size_mbits, shift_jis, rtc_bias,
                                         sram_language, format_time);
  const CardHeader header = CardHeader::FromFormatInfo(info);
  const CardDirectory directory = CardDirectory::MakeEmpty();
  const BlockAlloc bat = BlockAlloc::MakeNew(size_mbits);
  std::memcpy(destination, &header, BLOCK_SIZE);
  std::memcpy(destination + BLOCK_SIZE, &directory, BLOCK_SIZE);
  std::memcpy(destination + 2 * BLOCK_SIZE, &directory, BLOCK_SIZE);
  std::memcpy(destination + 3 * BLOCK_SIZE, &bat, BLOCK_SIZE);
  std::memcpy(destination + 4 * BLOCK_SIZE, &bat, BLOCK_SIZE);
}

namespace
{
// Walks every used entry's chain; the first broken one is reported.
bool AllChainsValid(const CardDirectory& directory, const BlockAlloc& bat)
{
  for (const SaveEntry& entry : directory.m_dir_entries)
  {
    if (!entry.IsUsed())
      continue;
    u32 remaining = entry.BlockCount();
    u16 block = entry.FirstBlock();
    while (true)
    {
      // remaining counts this block and those after it, so a chain that loops runs it down to 0
      // and is rejected. An entry of 2 blocks must reach BAT_CHAIN_END exactly at its second
      // block.
      if (remaining == 0 || block < MC_FST_BLOCKS || block > MAX_CHAIN_BLOCK)
        return false;
      const u16 next = bat.NextBlockOf(block);
      if (next == 0)
        return false;
      if (next == BAT_CHAIN_END)
      {
        if (remaining != 1)
          return false;
        break;
      }
      --remaining;
      block = next;
    }
  }
  return true;
}

// Replaces the one damaged copy of a pair with the good one, one update ahead, so that it is
// the current copy from now on.
template <typename Block, typename Check>
void RepairPair(std::array<Block, 2>& copies, std::array<CardCheckFlags, 2>& flags, Check check)
{
  // Expects exactly one bad copy. If the good one has counter 7, its replacement twin gets 8; the
  // checksum is refreshed after that change, and the flags are taken anew from the result.
  const std::size_t bad = IsBad(flags[0]) ? 0 : 1;
  copies[bad] = copies[1 - bad];
  copies[bad].SetUpdateCounter(static_cast<s16>(copies[bad].UpdateCounter() + 1));
  copies[bad].UpdateChecksums();
  flags[bad] = check(copies[bad]);
}
} // namespace

// Returns a card only when no error remains; otherwise the flags say why. The file is opened for
// reading, so a repair stays in memory.
std::pair<CardCheckFlags, std::optional<GCMemcard>> GCMemcard::Open(const std::string& path)
{
  File::IOFile file(path, "rb");
  if (!file.IsOpen())
    return {CardCheckFlags::OpenFailed, std::nullopt};

  const u64 file_size = file.GetSize();
  const u64 size_mbits = file_size / MBIT_SIZE;
  // The 0xFFFF limit comes before the cast, which would otherwise cut a size of 0x10004 Mbit down
  // to 4.
  if (file_size % MBIT_SIZE != 0 || size_mbits > 0xFFFF ||
      !IsValidCardSize(static_cast<u16>(size_mbits)))
  {
    return {CardCheckFlags::BadSize, std::nullopt};
  }

  GCMemcard card;
  card.m_filename = path;
  card.m_size_mb = static_cast<u16>(size_mbits);
  card.m_size_blocks = u32{card.m_size_mb} * MBIT_TO_BLOCKS;
  card.m_data_blocks.resize(SaveBlocksOfCard(card.m_size_mb));
  // The reads rely on the file order of header, directories, tables and save blocks; after a
  // failure the rest are skipped.
  bool read = file.ReadBytes(&card.m_header, BLOCK_SIZE) &&
              file.ReadBytes(card.m_directory_blocks.data(), 2 * BLOCK_SIZE) &&
              file.ReadBytes(card.m_bat_blocks.data(), 2 * BLOCK_SIZE);
  for (GCMBlock& block : card.m_data_blocks)
    read = read && file.ReadBytes(block.data(), BLOCK_SIZE);
  if (!read)
    return {CardCheckFlags::ReadFailed, std::nullopt};

  CardCheckFlags result = card.m_header.CheckForErrors(card.m_size_mb);
  // The header has no second copy to repair from, so an error here ends the load.
  if (HasErrors(result))
    return {result, std::nullopt};

  const u16 mbits = card.m_size_mb;
  const auto check_directory = [](const CardDirectory& d) { return d.CheckForErrors(); };
  const auto check_bat = [mbits](const BlockAlloc& b) { return b.CheckForErrors(mbits); };
  std::array<CardCheckFlags, 2> directory_flags = {check_directory(card.m_directory_blocks[0]),
                                                   check_directory(card.m_directory_blocks[1])};
  std::array<CardCheckFlags, 2> bat_flags = {check_bat(card.m_bat_blocks[0]),
                                             check_bat(card.m_bat_blocks[1])};
  const int bad_copies = IsBad(directory_flags[0]) + IsBad(directory_flags[1]) +
                         IsBad(bat_flags[0]) + IsBad(bat_flags[1]);
  // Two bad copies are refused even when they belong to different pairs, for example directory 0
  // and table 1. Past this point at most one copy is bad, so a single repair is enough.
  if (bad_copies >= 2)
  {
    return {result | directory_flags[0] | directory_flags[1] | bat_flags[0] | bat_flags[1],
            std::nullopt};
  }
  if (IsBad(directory_flags[0]) || IsBad(directory_flags[1]))
    RepairPair(card.m_directory_blocks, directory_flags, check_directory);
  else if (IsBad(bat_flags[0]) || IsBad(bat_flags[1]))
    RepairPair(card.m_bat_blocks, bat_flags, check_bat);

  // Collected after the repair, so the flags of the replaced copy no longer count.
  result |= directory_flags[0] | directory_flags[1] | bat_flags[0] | bat_flags[1];
  card.m_active_directory = CurrentCopy(card.m_directory_blocks[0].UpdateCounter(),
                                        card.m_directory_blocks[1].UpdateCounter());
  card.m_active_bat =
      CurrentCopy(card.m_bat_blocks[0].UpdateCounter(), card.m_bat_blocks[1].UpdateCounter());

  // Only the selected copies are walked, which is why this follows both the repair and the
  // selection.
  if (!AllChainsValid(card.m_directory_blocks[card.m_active_directory],
                      card.m_bat_blocks[card.m_active_bat]))
  {
    result |= CardCheckFlags::BrokenChain;
  }
  if (HasErrors(result))
    return {result, std::nullopt};
  // Set last, since ExtractSave returns nothing unless it is true.
  card.m_valid = true;
  return {result, std::move(card)};
}

std::optional<std::pair<SaveEntry, std::vector<GCMBlock>>> GCMemcard::ExtractSave(u8 index) const
{
  if (!m_valid || index >= DIRLEN)
    return std::nullopt;
  const SaveEntry& entry = m_directory_blocks[m_active_directory].m_dir_entries[index];
  if (!entry.IsUsed())
    return std::nullopt;
  const u16 count = entry.BlockCount();
  u16 block = entry.FirstBlock();
  // Bounds the count before it is used to reserve memory.
  if (count > m_size_blocks || block > m_size_blocks)
    return std::nullopt;

  const BlockAlloc& bat = m_bat_blocks[m_active_bat];
  std::vector<GCMBlock> blocks;
  blocks.reserve(count);
  for (u16 i = 0; i < count; ++i)
  {
    // Checked for each block, so a chain that ends early returns nothing rather than a shortened
    // save. The link read after the last block is not examined.
    if (block == 0 || block == BAT_CHAIN_END || block < MC_FST_BLOCKS ||
        static_cast<std::size_t>(block - MC_FST_BLOCKS) >= m_data_blocks.size())
    {
      return std::nullopt;
    }
    blocks.push_back(m_data_blocks[block - MC_FST_BLOCKS]);
    block = bat.NextBlockOf(block);
  }
  return std::make_pair(entry, std::move(blocks));
}

// Joins maker code, game code and file name: "01", "GABC" and "save" give "01-GABC-save". The
// whole is escaped because card text may hold characters a host file name cannot.
std::string MakeSaveFileName(const SaveEntry& entry)
{
  std::string name(entry.m_makercode.begin(), entry.m_makercode.end());
  name += '-';
  name.append(entry.m_gamecode.begin(), entry.m_gamecode.end());
  name += '-';
  name += entry.FileName();
  return Common::EscapeFileName(name);
}
} // namespace Memcard
