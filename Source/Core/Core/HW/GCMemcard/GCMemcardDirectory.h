#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/Event.h"
#include "Core/HW/GCMemcard/GCIFile.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/GCMemcard/GCMemcardBase.h"

namespace DiscIO
{
enum class Region : u32;
}
namespace ExpansionInterface
{
class ExpansionInterfaceManager;
}

// A card made up from a folder of GCI files: header, directory and table are built when the card
// opens, save blocks map onto the loaded saves, and the guest's directory updates tell which
// saves to write back, one second after its last block write.
class GCMemcardDirectory final : public MemoryCardBase
{
public:
  // The expansion interface is what a card fault reaches, to flush the other slot's card.
  GCMemcardDirectory(ExpansionInterface::ExpansionInterfaceManager& expansion_interface,
                     const std::string& directory, int slot,
                     const ExpansionInterface::CardFormatInfo& format_info, u32 game_id);
  ~GCMemcardDirectory() override;

  s32 Read(u32 src_address, s32 length, u8* dest_address) override;
  s32 Write(u32 dest_address, s32 length, const u8* src_address) override;
  void ClearBlock(u32 address) override;
  void ClearAll() override;
  void DoState(PointerWrap& p) override;

  // Writes every dirty save to its file now.
  void FlushToFile();

  static std::vector<std::string> ListGameSaveFiles(const std::string& directory,
                                                    const std::string& game_id);
  // Writes the saves of the slot's raw card into the folder; false when there is no usable one.
  static bool ConvertRawCard(const std::string& directory, int slot,
                             std::optional<DiscIO::Region> region);

private:
  bool LoadSave(Memcard::GCIFile&& save);
  s32 MapSaveBlock(u16 block, bool writing);
  bool BuildBlockList(std::size_t index);
  void SyncDirectory();
  void FlushSaves();
  void FlushLoop();
  std::string MakeFolderFileName(const Memcard::SaveEntry& entry) const;
  // The storage of a card block, or null; directory blocks are never cached.
  u8* BlockStorage(u16 block, bool writing);

  u32 m_game_id;
  s32 m_last_block = -1;
  u8* m_last_block_address = nullptr;
  Memcard::CardHeader m_hdr{};
  Memcard::CardDirectory m_dir1{};
  Memcard::CardDirectory m_dir2{};
  Memcard::BlockAlloc m_bat1{};
  Memcard::BlockAlloc m_bat2{};
  std::vector<Memcard::GCIFile> m_saves;
  std::string m_save_directory;
  Common::Event m_flush_trigger;
  std::recursive_mutex m_write_mutex;
  std::atomic<bool> m_exiting{false};
  std::thread m_flush_thread;
  ExpansionInterface::ExpansionInterfaceManager& m_expansion_interface;
};
