#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Common/CommonTypes.h"
#include "Common/Thread/Event.h"
#include "Core/HW/GCMemcard/GCMemcardBase.h"

struct Sram;

// A card whose whole image lives in memory and is written to one ".raw" file by a background
// thread, at most every 15 seconds while it changes and once more when the card goes away.
class MemoryCard final : public MemoryCardBase
{
public:
  // A missing file gives a freshly formatted card of `size_mbits`, identified from the SRAM.
  MemoryCard(const std::string& filename, int card_index, u16 size_mbits, const Sram& sram);
  ~MemoryCard() override;

  s32 Read(u32 src_address, s32 length, u8* dest_address) override;
  s32 Write(u32 dest_address, s32 length, const u8* src_address) override;
  void ClearBlock(u32 address) override;
  void ClearAll() override;
  // Fails the load (the stream turns to measuring) when the stored card has another size.
  void DoState(PointerWrap& p) override;

private:
  void FlushThread();
  // Writes a copy of the image to a temporary file and renames it over the old one.
  bool WriteImage();

  std::string m_filename;
  std::unique_ptr<u8[]> m_memcard_data;
  std::unique_ptr<u8[]> m_flush_buffer;
  std::thread m_flush_thread;
  Common::Event m_flush_trigger;
  std::mutex m_flush_mutex;
  std::atomic<bool> m_dirty{false};
  u32 m_memory_card_size;
  // Off for a session without save writing, and for a file that is not a card image.
  bool m_writable;
};
