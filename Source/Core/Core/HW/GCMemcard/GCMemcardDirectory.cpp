/*
 * Presents a folder of .gci save files to the guest as one memory card image, addressed in 8 KiB
 * blocks. The constructor builds the header, directories and allocation tables in memory and
 * enters the saves it finds; guest accesses then go through BlockStorage, which finds the bytes of
 * a system block or of a save's block. A directory write ends in SyncDirectory, which carries new,
 * moved and deleted entries over to m_saves, where slot i stands for directory entry i. Changed
 * saves are marked dirty, and a background thread writes them out once writes pause. m_write_mutex
 * guards the state shared by guest accesses, flushes and savestates.
 */
#include "Core/HW/GCMemcard/GCMemcardDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileSearch.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/EXI/EXI_DeviceMemoryCard.h"

using namespace Memcard;

namespace
{
// Saves of other games stop loading at this count, so the running game's saves find entries.
constexpr std::size_t kMaxOtherGameSaves = 112;
// Upper limit on the zeros FlushSaves puts into a name that is already taken.
constexpr std::size_t kMaxNameZeros = 10;
// The quiet time FlushLoop waits for after the last trigger before it writes.
constexpr auto kFlushDelay = std::chrono::seconds(1);

// The four code bytes as one number, first byte highest, so that it compares directly with
// m_game_id: "ABCD" gives 0x41424344.
u32 GameCodeOf(const SaveEntry& entry)
{
  return Common::GetBE32(entry.m_gamecode.data());
}

// A field that fills its whole array has no NUL; the search then ends at `size` and all bytes are
// kept.
std::string CutAtNul(const u8* bytes, std::size_t size)
{
  const u8* end = std::find(bytes, bytes + size, u8{0});
  return std::string(bytes, end);
}
} // namespace

// `directory` must end with a path separator, because file names are appended to it directly.
// Loading takes no lock, since the flush thread starts only as the last step.
GCMemcardDirectory::GCMemcardDirectory(
    ExpansionInterface::ExpansionInterfaceManager& expansion_interface,
    const std::string& directory, int slot, const ExpansionInterface::CardFormatInfo& format_info,
    u32 game_id)
    : MemoryCardBase(slot, Common::GetBE16(format_info.size_mbits.data())), m_game_id(game_id),
      m_hdr(CardHeader::FromFormatInfo(format_info)), m_dir1(CardDirectory::MakeEmpty()),
      m_dir2(CardDirectory::MakeEmpty()), m_bat1(BlockAlloc::MakeNew(m_size_mbits)),
      m_bat2(BlockAlloc::MakeNew(MBIT_SIZE_MEMORY_CARD_2043)), m_save_directory(directory),
      m_expansion_interface(expansion_interface)
{
  {
    // A stored header replaces the generated one. At most 8192 bytes are read, so a longer file
    // can't run past m_hdr, and a shorter one overwrites just the start.
    File::IOFile system_area(m_save_directory + "MC_SYSTEM_AREA", "rb");
    if (system_area.IsOpen())
    {
      const std::size_t size = std::min<u64>(system_area.GetSize(), BLOCK_SIZE);
      system_area.ReadBytes(&m_hdr, size);
    }
  }

  const bool current_game_only = Config::Get(Config::SESSION_GCI_FOLDER_CURRENT_GAME_ONLY);
  std::vector<GCIFile> current_game;
  std::vector<GCIFile> other_games;
  // Only the headers are read here; LoadSave reads the blocks of a save after its cheaper checks.
  // Sorting into two lists first lets the running game's saves claim entries and blocks before
  // those of other games.
  for (const std::string& path : Common::DoFileSearch({m_save_directory}, {".gci"}))
  {
    GCIFile save;
    save.m_filename = path;
    if (!save.ReadHeader())
    {
      ERROR_LOG_FMT(EXI, "Failed to load header of {}", path);
      continue;
    }
    if (GameCodeOf(save.m_gci_header) == m_game_id)
      current_game.push_back(std::move(save));
    else if (!current_game_only)
      other_games.push_back(std::move(save));
  }

  bool current_game_failed = false;
  for (GCIFile& save : current_game)
    current_game_failed |= !LoadSave(std::move(save));
  // A tenth of the card's save blocks stays free when other games' saves are loaded. A 128 Mbit
  // card has 16 * 128 - 5 = 2043 of them, so the reserve is 204.
  const int reserve = (16 * m_hdr.SizeMbits() - 5) / 10;
  for (GCIFile& save : other_games)
  {
    if (m_saves.size() > kMaxOtherGameSaves)
      break;
    // The subtraction is done in int, so a save larger than the free space gives a negative number
    // and is skipped. Smaller saves later in the list can still fit.
    if (m_bat1.FreeBlocks() - save.m_gci_header.BlockCount() < reserve)
      continue;
    LoadSave(std::move(save));
  }
  if (current_game_failed)
    Core::DisplayMessage("Warning: Save file(s) of the current game failed to load.", 10000);

  // Entries went into the first copies only. Copying them over makes both directories and both
  // tables agree before the guest sees the card.
  m_dir1.UpdateChecksums();
  m_dir2 = m_dir1;
  m_bat2 = m_bat1;
  m_flush_thread = std::thread(&GCMemcardDirectory::FlushLoop, this);
}

// The flag must be set before the trigger, or the thread could wake, find no exit request and wait
// again. The last flush comes after the join and picks up what the thread left unwritten on its
// way out.
GCMemcardDirectory::~GCMemcardDirectory()
{
  m_exiting.store(true);
  m_flush_trigger.Set();
  m_flush_thread.join();
  FlushToFile();
}

// Adds one save at the next free slot. Every check that can refuse it comes before m_dir1 and
// m_saves change, so a refused save leaves no half-made entry.
bool GCMemcardDirectory::LoadSave(GCIFile&& save)
{
  for (const GCIFile& loaded : m_saves)
  {
    if (loaded.m_gci_header.SameSave(save.m_gci_header))
    {
      ERROR_LOG_FMT(EXI,
                    "{}\nwas not loaded because it has the same internal filename as previously "
                    "loaded save\n{}",
                    save.m_filename, loaded.m_filename);
      return false;
    }
  }
  const u16 block_count = save.m_gci_header.BlockCount();
  // A save of no blocks has no first block; its entry would break the block table's counts.
  if (block_count == 0 || block_count > SaveBlocksOfCard(MBIT_SIZE_MEMORY_CARD_2043))
  {
    ERROR_LOG_FMT(EXI,
                  "{}\nwas not loaded because it is an invalid GCI.\nNumber of blocks claimed to "
                  "be {}",
                  save.m_filename, block_count);
    return false;
  }
  if (m_saves.size() >= DIRLEN)
  {
    // The directory has no entry left: the guest could never see the save.
    ERROR_LOG_FMT(EXI, "{}\nwas not loaded because the card already holds {} saves",
                  save.m_filename, DIRLEN);
    return false;
  }
  if (!save.ReadBlocks())
  {
    ERROR_LOG_FMT(EXI, "Failed to load data of {}", save.m_filename);
    return false;
  }
  const u16 first = m_bat1.AllocateContiguous(block_count);
  if (first == BAT_CHAIN_END)
  {
    ERROR_LOG_FMT(EXI,
                  "{}\nwas not loaded because there are not enough free blocks on the virtual "
                  "memory card",
                  save.m_filename);
    return false;
  }
  // The first block in the file's header belongs to the card the save came from; here it becomes
  // the start of the chain just allocated.
  save.m_gci_header.SetFirstBlock(first);
  // The directory index must equal the position the save gets in m_saves, so the entry is placed
  // with the size from before the push_back.
  m_dir1.ReplaceEntry(save.m_gci_header, m_saves.size());
  m_saves.push_back(std::move(save));
  BuildBlockList(m_saves.size() - 1);
  return true;
}

// Follows the save's chain through the current table, so that m_used_blocks[n] is the card block
// held in m_save_data[n]. With first block 5 and map entries 5 to 6, 6 to 7 and 7 to 0xFFFF, the
// list is 5, 6, 7. Equal counters select m_bat1, the table LoadSave allocates from. On a count
// mismatch the list is kept and false is returned.
bool GCMemcardDirectory::BuildBlockList(std::size_t index)
{
  const BlockAlloc& bat =
      CurrentCopy(m_bat1.UpdateCounter(), m_bat2.UpdateCounter()) == 1 ? m_bat2 : m_bat1;
  GCIFile& save = m_saves[index];
  save.m_used_blocks.clear();
  u16 block = save.m_gci_header.FirstBlock();
  // A chain longer than the map can only be a loop.
  while (block != BAT_CHAIN_END && save.m_used_blocks.size() <= BAT_SIZE)
  {
    save.m_used_blocks.push_back(block);
    block = bat.NextBlockOf(block);
    // NextBlockOf gives 0 for a block outside the range a chain may use, so 0 means the chain has
    // left the table.
    if (block == 0)
    {
      PanicAlertFmt("BAT incorrect. Orvex will now exit");
      ExpansionInterface::CEXIMemoryCard::ExitOnCardFault(m_expansion_interface, m_card_index);
    }
  }
  if (save.m_used_blocks.size() != save.m_gci_header.BlockCount())
  {
    PanicAlertFmt("Warning: Number of blocks indicated by the BAT ({0}) does not match that of the "
                  "loaded file header ({1})",
                  save.m_used_blocks.size(), save.m_gci_header.BlockCount());
    return false;
  }
  return true;
}

// Finds the save that owns a card block and caches the address of its bytes. Returns the block
// number, or -1 if no save has storage for it. After construction the caller must hold
// m_write_mutex, since this can load data and change the lists.
s32 GCMemcardDirectory::MapSaveBlock(u16 block, bool writing)
{
  for (std::size_t i = 0; i < m_saves.size(); ++i)
  {
    GCIFile& save = m_saves[i];
    if (!save.m_gci_header.IsUsed())
      continue;
    // The list is empty after a deletion or a move, and is rebuilt from the table at the next
    // lookup.
    if (save.m_used_blocks.empty())
      BuildBlockList(i);
    const int index = save.IndexOfBlock(block);
    if (index < 0)
      continue;
    // Blocks are loaded on first use, because FlushSaves drops the data of other games' saves. If
    // they can't be read, the save starts out as blocks of 0xFF.
    if (save.m_save_data.empty() && !save.ReadBlocks())
    {
      GCMBlock blank;
      blank.fill(0xFF);
      save.m_save_data.assign(save.m_gci_header.BlockCount(), blank);
    }
    // A chain longer than the save's blocks names blocks it has no storage for.
    if (static_cast<std::size_t>(index) >= save.m_save_data.size())
      return -1;
    if (writing)
      save.m_dirty = true;
    // The cached address points into m_save_data, so code that clears or replaces that data must
    // also reset m_last_block, or later accesses would use freed memory.
    m_last_block = block;
    m_last_block_address = save.m_save_data[index].data();
    return block;
  }
  return -1;
}

// Gives the start of a block's bytes, or null when a save block is not mapped. Repeated reads of
// one block take the cached address and skip the search through the saves.
u8* GCMemcardDirectory::BlockStorage(u16 block, bool writing)
{
  // A write to a save's block must go through the mapping, which marks the save for the flush.
  if (m_last_block == block && (!writing || block < MC_FST_BLOCKS))
    return m_last_block_address;
  switch (block)
  {
  case 0:
    m_last_block = 0;
    return m_last_block_address = reinterpret_cast<u8*>(&m_hdr);
  case 1:
    return reinterpret_cast<u8*>(&m_dir1);
  case 2:
    return reinterpret_cast<u8*>(&m_dir2);
  case 3:
    m_last_block = 3;
    return m_last_block_address = reinterpret_cast<u8*>(&m_bat1);
  case 4:
    m_last_block = 4;
    return m_last_block_address = reinterpret_cast<u8*>(&m_bat2);
  default:
    return MapSaveBlock(block, writing) < 0 ? nullptr : m_last_block_address;
  }
}

// Splits the range at block borders, as neighbouring blocks may lie in unrelated memory. Reading
// 0x100 bytes at 0x3F80 takes 0x80 from offset 0x1F80 of block 1, then 0x80 from the start of
// block 2.
s32 GCMemcardDirectory::Read(u32 src_address, s32 length, u8* dest_address)
{
  // Reads need the lock too: they can load blocks and move the cached mapping, while the flush
  // thread may be freeing data.
  std::lock_guard lock(m_write_mutex);
  s32 done = 0;
  while (done < length)
  {
    const u32 address = src_address + static_cast<u32>(done);
    const u32 offset = address % BLOCK_SIZE;
    const s32 part = std::min<s32>(length - done, static_cast<s32>(BLOCK_SIZE - offset));
    const u32 block = address / BLOCK_SIZE;
    // The limit is checked before narrowing to u16; otherwise address 0x20002000, block 0x10001,
    // would turn into block 1, a directory.
    const u8* storage = block <= 0xFFFF ? BlockStorage(static_cast<u16>(block), false) : nullptr;
    if (!storage)
    {
      std::memset(dest_address + done, 0xFF, static_cast<std::size_t>(part));
      return 0;
    }
    std::memcpy(dest_address + done, storage + offset, static_cast<std::size_t>(part));
    done += part;
  }
  return done;
}

s32 GCMemcardDirectory::Write(u32 dest_address, s32 length, const u8* src_address)
{
  std::lock_guard lock(m_write_mutex);
  if (length != 128)
    INFO_LOG_FMT(EXI, "Writing to {:#x}. Length: {:#x}", dest_address, length);
  s32 done = 0;
  while (done < length)
  {
    const u32 address = dest_address + static_cast<u32>(done);
    const u32 offset = address % BLOCK_SIZE;
    const s32 part = std::min<s32>(length - done, static_cast<s32>(BLOCK_SIZE - offset));
    const u32 block = address / BLOCK_SIZE;
    if (block == 1 || block == 2)
    {
      u8* directory = block == 1 ? reinterpret_cast<u8*>(&m_dir1) : reinterpret_cast<u8*>(&m_dir2);
      // Each aligned piece is one 64-byte entry or the trailer with counter and checksums. The 127
      // entries end at 127 * 64 = 8128, so the sync waits for the trailer. A 128-byte write at
      // 8064 copies entry 126 first, then the trailer, and syncs once.
      for (s32 piece = 0; piece < part; piece += 64)
      {
        const s32 piece_size = std::min<s32>(64, part - piece);
        std::memcpy(directory + offset + piece, src_address + done + piece,
                    static_cast<std::size_t>(piece_size));
        if (offset + static_cast<u32>(piece) >= 8128)
          SyncDirectory();
      }
      return done + part;
    }
    u8* storage = block <= 0xFFFF ? BlockStorage(static_cast<u16>(block), true) : nullptr;
    if (!storage)
    {
      PanicAlertFmt("Report: GCIFolder Writing to unallocated block {0:#x}", block);
      ExpansionInterface::CEXIMemoryCard::ExitOnCardFault(m_expansion_interface, m_card_index);
    }
    std::memcpy(storage + offset, src_address + done, static_cast<std::size_t>(part));
    done += part;
    // Reaching the end of a block wakes the flush thread. A block written in order as 64 pages of
    // 128 bytes signals once, with its last page.
    if (offset + static_cast<u32>(part) == BLOCK_SIZE)
      m_flush_trigger.Set();
  }
  return done;
}

// Fills one block with 0xFF; the address must be a multiple of 8192. Clearing a save's block marks
// that save dirty but does not set the flush trigger. A block no save owns is left alone.
void GCMemcardDirectory::ClearBlock(u32 address)
{
  if (address % BLOCK_SIZE != 0)
  {
    PanicAlertFmt("GCMemcardDirectory: ClearBlock called with invalid block address");
    return;
  }
  std::lock_guard lock(m_write_mutex);
  const u32 block = address / BLOCK_SIZE;
  INFO_LOG_FMT(EXI, "Clearing block {}", block);
  // Directory blocks keep their contents until Write replaces them, and numbers too large for u16
  // are dropped before the cast.
  if (block == 1 || block == 2 || block > 0xFFFF)
    return;
  if (u8* storage = BlockStorage(static_cast<u16>(block), true))
    std::memset(storage, 0xFF, BLOCK_SIZE);
}

void GCMemcardDirectory::ClearAll() {}

// Compares the directory copy with the higher counter, m_dir2 on a tie, with the header kept for
// each slot, and brings m_saves into line. Write calls it with the lock held. Files are not
// touched here: the dirty flag passes the change on to FlushSaves.
void GCMemcardDirectory::SyncDirectory()
{
  const CardDirectory& current = m_dir2.UpdateCounter() >= m_dir1.UpdateCounter() ? m_dir2 : m_dir1;
  for (std::size_t i = 0; i < DIRLEN; ++i)
  {
    const SaveEntry& entry = current.m_dir_entries[i];
    if (!entry.IsUsed())
    {
      if (i < m_saves.size() && m_saves[i].m_gci_header.IsUsed())
      {
        GCIFile& save = m_saves[i];
        INFO_LOG_FMT(EXI, "Clearing and/or deleting save {:#x}", GameCodeOf(save.m_gci_header));
        // A code of 0xFFFFFFFF marks the slot unused. m_filename stays, because FlushSaves needs
        // it to find the file to set aside.
        std::memset(save.m_gci_header.m_gamecode.data(), 0xFF, 4);
        save.m_save_data.clear();
        save.m_used_blocks.clear();
        if (m_last_block >= MC_FST_BLOCKS)
          m_last_block = -1;
        save.m_dirty = true;
      }
      continue;
    }
    INFO_LOG_FMT(EXI, "Syncing save {:#x}", GameCodeOf(entry));
    // Unused slots fill the gap up to i, so that positions in m_saves keep matching directory
    // indexes.
    while (m_saves.size() <= i)
    {
      GCIFile empty;
      std::memset(&empty.m_gci_header, 0xFF, sizeof(empty.m_gci_header));
      m_saves.push_back(std::move(empty));
    }
    GCIFile& save = m_saves[i];
    if (std::memcmp(&save.m_gci_header, &entry, sizeof(entry)) == 0)
      continue;
    save.m_dirty = true;
    const u32 old_code = GameCodeOf(save.m_gci_header);
    if (save.m_gci_header.IsUsed() && old_code != GameCodeOf(entry))
    {
      PanicAlertFmt("Game overwrote with another games save. Data corruption ahead {0:#x}, {1:#x}",
                    old_code, GameCodeOf(entry));
    }
    const u16 old_first = save.m_gci_header.FirstBlock();
    save.m_gci_header = entry;
    // A new first block means a different chain, so the old block list, the data and any cached
    // address into it no longer apply.
    if (old_first != entry.FirstBlock())
    {
      INFO_LOG_FMT(EXI, "Save moved from {:#x} to {:#x}", old_first, entry.FirstBlock());
      save.m_save_data.clear();
      save.m_used_blocks.clear();
      if (m_last_block >= MC_FST_BLOCKS)
        m_last_block = -1;
    }
    if (save.m_used_blocks.empty())
      BuildBlockList(i);
  }
}

// Text is cut at its NUL and decoded in the card's encoding before escaping, since the second byte
// of a Shift-JIS character can equal an ASCII backslash. Codes "01" and "ABCD" with the name
// "save" give "01-ABCD-save.gci".
std::string GCMemcardDirectory::MakeFolderFileName(const SaveEntry& entry) const
{
  const auto decode = [this](std::string text)
  { return m_hdr.IsShiftJIS() ? Common::SHIFTJISToUTF8(text) : Common::CP1252ToUTF8(text); };
  const std::string maker = decode(CutAtNul(entry.m_makercode.data(), entry.m_makercode.size()));
  const std::string game = decode(CutAtNul(entry.m_gamecode.data(), entry.m_gamecode.size()));
  const std::string name = decode(CutAtNul(entry.m_filename.data(), entry.m_filename.size()));
  return Common::EscapeFileName(fmt::format("{}-{}-{}.gci", maker, game, name));
}

// Writes dirty saves, sets aside the files of deleted ones, then frees data that can be read back.
// The lock is held during the disk work, so guest accesses wait for it.
void GCMemcardDirectory::FlushSaves()
{
  std::lock_guard lock(m_write_mutex);
  for (GCIFile& save : m_saves)
  {
    if (save.m_dirty && save.m_gci_header.IsUsed())
    {
      // With no blocks in memory, a write would shrink the file to its 64-byte header.
      if (save.m_save_data.empty())
      {
        save.m_dirty = false;
        ERROR_LOG_FMT(EXI, "GCI header modified without corresponding save data changes");
        continue;
      }
      if (save.m_filename.empty())
      {
        std::string name = m_save_directory + MakeFolderFileName(save.m_gci_header);
        // The zero goes in front of the four characters ".gci": "a.gci" becomes "a0.gci", then
        // "a00.gci".
        for (std::size_t zeros = 0; zeros < kMaxNameZeros && File::Exists(name); ++zeros)
          name.insert(name.size() - 4, "0");
        if (File::Exists(name))
        {
          // Another save's file: never replace it. The save stays dirty and is tried again.
          ERROR_LOG_FMT(EXI,
                        "Failed to find new filename.\n{0}\n is taken; the save is kept in "
                        "memory only",
                        name);
          Core::DisplayMessage(fmt::format("Failed to find a free file name for {}", name), 10000);
          continue;
        }
        save.m_filename = name;
      }
      // The file is the 64-byte header followed by the blocks in chain order, so a save of 2
      // blocks takes 64 + 2 * 8192 = 16448 bytes.
      std::vector<std::span<const u8>> pieces;
      pieces.emplace_back(reinterpret_cast<const u8*>(&save.m_gci_header),
                          sizeof(save.m_gci_header));
      for (const GCMBlock& block : save.m_save_data)
        pieces.emplace_back(block);
      if (ReplaceFile(save.m_filename, pieces))
      {
        // The flag is cleared only after the write succeeds, so a failed save is tried again at
        // the next flush.
        save.m_dirty = false;
        Core::DisplayMessage("Wrote save contents to GCI Folder", 4000);
      }
      else
      {
        ERROR_LOG_FMT(EXI, "Failed to save data to {}", save.m_filename);
        Core::DisplayMessage(fmt::format("Failed to write save contents to {}", save.m_filename),
                             10000);
      }
    }
    else if (save.m_dirty && !save.m_filename.empty())
    {
      save.m_dirty = false;
      // A deleted save's file is renamed, not erased: "a.gci" becomes "a.gci.deleted", which
      // replaces an earlier one of that name and no longer has the ending the constructor searches
      // for.
      const std::string deleted = save.m_filename + ".deleted";
      if (File::Exists(deleted))
        File::Delete(deleted);
      File::Rename(save.m_filename, deleted);
      save.m_filename.clear();
      save.m_save_data.clear();
      save.m_used_blocks.clear();
    }
  }
  for (GCIFile& save : m_saves)
  {
    // Only clean saves of other games are dropped. A dirty one still holds changes that are not on
    // disk, and the running game's saves stay in memory.
    if (save.m_gci_header.IsUsed() && GameCodeOf(save.m_gci_header) != m_game_id &&
        !save.m_save_data.empty() && !save.m_dirty)
    {
      INFO_LOG_FMT(EXI, "Flushing savedata to disk for {}", save.m_filename);
      save.m_save_data.clear();
    }
  }
  // The cached address may point into data just freed.
  if (m_last_block >= MC_FST_BLOCKS)
    m_last_block = -1;
}

void GCMemcardDirectory::FlushToFile()
{
  FlushSaves();
}

void GCMemcardDirectory::FlushLoop()
{
  if (!Config::Get(Config::SESSION_SAVE_DATA_WRITABLE))
    return;
  Common::SetCurrentThreadName(fmt::format("Memcard {} flushing thread", m_card_index).c_str());
  while (true)
  {
    m_flush_trigger.Wait();
    // Returning without a flush is fine here, as the destructor flushes after the join.
    if (m_exiting.exchange(false))
      return;
    // A burst of block writes reaches the disk as one flush.
    while (m_flush_trigger.WaitFor(kFlushDelay))
    {
      if (m_exiting.exchange(false))
        return;
    }
    FlushSaves();
  }
}

// One sequence of calls serves saving, measuring and loading, so the order of the fields is the
// savestate format.
void GCMemcardDirectory::DoState(PointerWrap& p)
{
  std::lock_guard lock(m_write_mutex);
  // Loading replaces the save data, which would leave the cached address dangling.
  m_last_block = -1;
  // The folder stays this card's own: a savestate never points the card at another place.
  std::string stored_directory = m_save_directory;
  // The stored path is read into a local and dropped, but it must still be consumed to keep the
  // following fields in place.
  p.Do(stored_directory);
  p.DoPOD(m_hdr);
  p.DoPOD(m_dir1);
  p.DoPOD(m_dir2);
  p.DoPOD(m_bat1);
  p.DoPOD(m_bat2);
  u32 count = static_cast<u32>(m_saves.size());
  p.Do(count);
  // A loaded count is checked before the resize, because a directory has 127 entries and slots
  // beyond that would match none.
  if (count > DIRLEN)
  {
    ERROR_LOG_FMT(EXI, "Savestate holds {} saves; the load fails", count);
    p.SetMeasureMode();
    return;
  }
  if (p.IsReadMode())
    m_saves.resize(count);
  for (GCIFile& save : m_saves)
  {
    save.DoState(p);
    if (p.IsReadMode() && !save.m_filename.empty())
      save.m_filename =
          m_save_directory + Common::EscapeFileName(Common::PathToFileName(save.m_filename));
  }
}

// Lists the files whose header names the given game, taking the first four characters of game_id
// as its code. A shorter id, or "00000000", looks for code 0. Of several files with the same save,
// the first accepted one is listed.
std::vector<std::string> GCMemcardDirectory::ListGameSaveFiles(const std::string& directory,
                                                               const std::string& game_id)
{
  const u32 game_code = game_id.size() < 4 || game_id == "00000000"
                            ? 0
                            : Common::GetBE32(reinterpret_cast<const u8*>(game_id.data()));
  std::vector<std::string> accepted;
  std::vector<SaveEntry> entries;
  for (const std::string& path : Common::DoFileSearch({directory}, {".gci"}))
  {
    File::IOFile file(path, "rb");
    SaveEntry entry;
    if (!file.IsOpen() || !file.ReadBytes(&entry, sizeof(entry)))
      continue;
    if (std::any_of(entries.begin(), entries.end(),
                    [&entry](const SaveEntry& other) { return other.SameSave(entry); }))
    {
      continue;
    }
    const u16 count = entry.BlockCount();
    // The file size must match the block count exactly: 3 blocks need 64 + 3 * 8192 = 24640 bytes.
    if (count <= SaveBlocksOfCard(MBIT_SIZE_MEMORY_CARD_2043) &&
        file.GetSize() == sizeof(SaveEntry) + u64{BLOCK_SIZE} * count &&
        GameCodeOf(entry) == game_code)
    {
      entries.push_back(entry);
      accepted.push_back(path);
    }
  }
  return accepted;
}

// Writes each save that can be extracted from a raw card image as its own .gci file. Returns false
// if the image does not exist or its checks report an error.
bool GCMemcardDirectory::ConvertRawCard(const std::string& directory, int slot,
                                        std::optional<DiscIO::Region> region)
{
  File::CreateFullPath(directory);
  const std::string raw_path = Config::GetMemcardPath(slot, region, MBIT_SIZE_MEMORY_CARD_2043);
  if (!File::Exists(raw_path))
    return false;
  const auto [flags, card] = GCMemcard::Open(raw_path);
  // Stray bytes in an unused area don't count as an error in HasErrors, so such a card is still
  // converted.
  if (HasErrors(flags) || !card)
    return false;
  for (u8 index = 0; index < DIRLEN; ++index)
  {
    const auto save = card->ExtractSave(index);
    if (save)
    {
      WriteGciFile(fmt::format("{}/{}.gci", directory, MakeSaveFileName(save->first)), save->first,
                   save->second);
    }
  }
  return true;
}
