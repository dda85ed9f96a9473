#pragma once

// The layout of a memory card image: 8 KiB blocks, a header, two directories and two block
// allocation tables, then the save blocks. Every multi-byte field is big-endian, as on the card.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"

namespace ExpansionInterface
{
// The identity a card gets when it is formatted: a serial derived from the console's flash ID
// and the format time, the format time, the SRAM's RTC bias and language, size and encoding.
struct CardFormatInfo
{
  std::array<u8, 12> serial;
  std::array<u8, 8> format_time;
  std::array<u8, 4> sram_bias;
  std::array<u8, 4> sram_language;
  std::array<u8, 4> unknown;
  std::array<u8, 2> device_id;
  std::array<u8, 2> size_mbits;
  std::array<u8, 2> encoding;

  bool operator==(const CardFormatInfo&) const = default;
};
static_assert(sizeof(CardFormatInfo) == 38);

void FillCardFormatInfo(CardFormatInfo* info, const std::array<u8, 12>& flash_id, u16 size_mbits,
                        bool shift_jis, const std::array<u8, 4>& rtc_bias, u8 sram_language,
                        u64 format_time);
} // namespace ExpansionInterface

namespace Memcard
{
constexpr u32 BLOCK_SIZE = 0x2000;
constexpr u32 MBIT_SIZE = 0x20000;
constexpr u16 MBIT_TO_BLOCKS = MBIT_SIZE / BLOCK_SIZE;
// Header, two directories, two allocation tables.
constexpr u16 MC_FST_BLOCKS = 5;
constexpr u32 DIRLEN = 127;
// Map entries of the allocation table: blocks 5 to 4095.
constexpr u16 BAT_SIZE = 4091;
// The highest block number a chain may name.
constexpr u16 MAX_CHAIN_BLOCK = 4091;
constexpr u16 BAT_CHAIN_END = 0xFFFF;
constexpr u32 GAMECODE_UNUSED = 0xFFFFFFFF;
// The card sizes an image may have, in megabits.
constexpr std::array<u16, 6> CARD_SIZES_MBIT = {4, 8, 16, 32, 64, 128};
constexpr u16 MBIT_SIZE_MEMORY_CARD_2043 = 128;

using GCMBlock = std::array<u8, BLOCK_SIZE>;

constexpr u16 SaveBlocksOfCard(u16 size_mbits)
{
  return static_cast<u16>(size_mbits * MBIT_TO_BLOCKS - MC_FST_BLOCKS);
}
bool IsValidCardSize(u16 size_mbits);

// What the checks of an image found; several bits may be set. Only UnusedAreaNotBlank leaves
// the card usable.
enum class CardCheckFlags : u32
{
  None = 0,
  OpenFailed = 0x01,
  ReadFailed = 0x02,
  BadSize = 0x04,
  BadChecksum = 0x08,
  SizeMismatch = 0x10,
  FreeCountMismatch = 0x20,
  BrokenChain = 0x40,
  UnusedAreaNotBlank = 0x80,
};
constexpr CardCheckFlags operator|(CardCheckFlags a, CardCheckFlags b)
{
  return static_cast<CardCheckFlags>(static_cast<u32>(a) | static_cast<u32>(b));
}
constexpr CardCheckFlags& operator|=(CardCheckFlags& a, CardCheckFlags b)
{
  return a = a | b;
}
constexpr bool HasErrors(CardCheckFlags flags)
{
  return (static_cast<u32>(flags) & 0x7F) != 0;
}

// Sum of the big-endian halfwords and sum of their complements; 0xFFFF is stored as 0.
std::pair<u16, u16> CalculateMemcardChecksums(const u8* data, std::size_t size);

struct SaveEntry
{
  std::array<u8, 4> m_gamecode;
  std::array<u8, 2> m_makercode;
  std::array<u8, 2> m_unused_1;
  std::array<u8, 32> m_filename;
  std::array<u8, 14> m_unused_2;
  std::array<u8, 2> m_first_block;
  std::array<u8, 2> m_block_count;
  std::array<u8, 6> m_unused_3;

  bool IsUsed() const;
  u16 FirstBlock() const;
  u16 BlockCount() const;
  void SetFirstBlock(u16 block);
  // The file name up to its first NUL, at most 32 bytes.
  std::string FileName() const;
  bool SameSave(const SaveEntry& other) const;
};
static_assert(sizeof(SaveEntry) == 64);

struct CardHeader
{
  ExpansionInterface::CardFormatInfo m_data;
  std::array<u8, 468> m_unused_1;
  std::array<u8, 2> m_unknown;
  std::array<u8, 2> m_checksum;
  std::array<u8, 2> m_checksum_inv;
  std::array<u8, 7680> m_unused_2;

  // A 0xFF block holding the identity, with its checksums.
  static CardHeader FromFormatInfo(const ExpansionInterface::CardFormatInfo& info);
  void FixChecksums();
  bool IsShiftJIS() const;
  u16 SizeMbits() const;
  CardCheckFlags CheckForErrors(u16 card_size_mbits) const;
};
static_assert(sizeof(CardHeader) == BLOCK_SIZE);

struct CardDirectory
{
  std::array<SaveEntry, DIRLEN> m_dir_entries;
  std::array<u8, 58> m_padding;
  std::array<u8, 2> m_update_counter;
  std::array<u8, 2> m_checksum;
  std::array<u8, 2> m_checksum_inv;

  static CardDirectory MakeEmpty();
  s16 UpdateCounter() const;
  void SetUpdateCounter(s16 counter);
  void UpdateChecksums();
  bool ReplaceEntry(const SaveEntry& entry, std::size_t index);
  CardCheckFlags CheckForErrors() const;
};
static_assert(sizeof(CardDirectory) == BLOCK_SIZE);

struct BlockAlloc
{
  std::array<u8, 2> m_checksum;
  std::array<u8, 2> m_checksum_inv;
  std::array<u8, 2> m_update_counter;
  std::array<u8, 2> m_free_blocks;
  std::array<u8, 2> m_last_allocated;
  std::array<std::array<u8, 2>, BAT_SIZE> m_map;

  static BlockAlloc MakeNew(u16 size_mbits);
  s16 UpdateCounter() const;
  void SetUpdateCounter(s16 counter);
  u16 FreeBlocks() const;
  u16 LastAllocated() const;
  void UpdateChecksums();
  // The map entry of a block, or 0 for a block outside 5-4091.
  u16 NextBlockOf(u16 block) const;
  // First block of a new chain of `count` blocks, or 0xFFFF when too few are free.
  u16 AllocateContiguous(u16 count);
  CardCheckFlags CheckForErrors(u16 size_mbits) const;
};
static_assert(sizeof(BlockAlloc) == BLOCK_SIZE);

// Copy 1 is current only when its counter is greater, compared as signed numbers.
u32 CurrentCopy(s16 counter_0, s16 counter_1);

// Writes the header, two empty directories and two new tables of a fresh card to the first five
// blocks of `destination`; a null destination writes nothing.
void FormatCardImage(u8* destination, const std::array<u8, 12>& flash_id, u16 size_mbits,
                     bool shift_jis, const std::array<u8, 4>& rtc_bias, u8 sram_language,
                     u64 format_time);

// A card image opened from a file and checked; the repair of one damaged copy is in memory only.
class GCMemcard
{
public:
  static std::pair<CardCheckFlags, std::optional<GCMemcard>> Open(const std::string& path);

  bool IsValid() const { return m_valid; }
  u16 GetSizeMbits() const { return m_size_mb; }
  u32 GetSizeBlocks() const { return m_size_blocks; }
  const CardHeader& GetHeader() const { return m_header; }
  const CardDirectory& GetDirectory(u32 copy) const { return m_directory_blocks[copy]; }
  const BlockAlloc& GetBat(u32 copy) const { return m_bat_blocks[copy]; }
  u32 GetActiveDirectory() const { return m_active_directory; }
  u32 GetActiveBat() const { return m_active_bat; }

  std::optional<std::pair<SaveEntry, std::vector<GCMBlock>>> ExtractSave(u8 index) const;

private:
  GCMemcard() = default;

  bool m_valid = false;
  std::string m_filename;
  u32 m_size_blocks = 0;
  u16 m_size_mb = 0;
  CardHeader m_header{};
  std::array<CardDirectory, 2> m_directory_blocks{};
  std::array<BlockAlloc, 2> m_bat_blocks{};
  std::vector<GCMBlock> m_data_blocks;
  u32 m_active_directory = 0;
  u32 m_active_bat = 0;
};

// Maker code, game code and file name joined by "-", made safe as one host file name.
std::string MakeSaveFileName(const SaveEntry& entry);
} // namespace Memcard
