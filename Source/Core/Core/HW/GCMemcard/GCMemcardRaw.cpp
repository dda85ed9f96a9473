/*
 * Serves a memory card from an image held whole in RAM, while a background thread carries the
 * changes to the file. The constructor loads or formats the image and starts that thread last; the
 * destructor sets the trigger and joins it. Write, ClearBlock, ClearAll and a loaded savestate
 * change the image under m_flush_mutex and raise m_dirty. FlushThread takes the flag, and
 * WriteImage copies the image under the same mutex but writes the copy outside it, so a slow disk
 * does not hold up the emulated card.
 */
#include "Core/HW/GCMemcard/GCMemcardRaw.h"

#include <chrono>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/Thread.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/GCMemcard/GCIFile.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/Sram.h"

namespace
{
// Seconds from 1970-01-01 to 2000-01-01, the card's epoch.
constexpr s64 kCardEpoch = 946684800;
// Also the pause before a failed write is tried again.
constexpr auto kFlushInterval = std::chrono::seconds(15);
} // namespace

MemoryCard::MemoryCard(const std::string& filename, int card_index, u16 size_mbits,
                       const Sram& sram)
    : MemoryCardBase(card_index, size_mbits), m_filename(filename),
      m_writable(Config::Get(Config::SESSION_SAVE_DATA_WRITABLE))
{
  File::IOFile file(m_filename, "rb");
  const u64 file_size = file.IsOpen() ? file.GetSize() : 0;
  const bool known_size =
      file_size % Memcard::MBIT_SIZE == 0 &&
      Memcard::IsValidCardSize(static_cast<u16>(file_size / Memcard::MBIT_SIZE));
  if (file.IsOpen() && known_size)
  {
    m_memory_card_size = static_cast<u32>(file_size);
    // The file's own size replaces the size_mbits argument, so an existing card keeps its capacity
    // whatever the caller asked for.
    m_size_mbits = static_cast<u16>(file_size / Memcard::MBIT_SIZE);
    m_memcard_data = std::make_unique<u8[]>(m_memory_card_size);
    std::memset(m_memcard_data.get(), 0xFF, m_memory_card_size);
    INFO_LOG_FMT(EXI, "Reading memory card {}", m_filename);
    file.ReadBytes(m_memcard_data.get(), m_memory_card_size);
  }
  else
  {
    if (file.IsOpen())
    {
      // Never rewrite a file that is not a card image: the user may need it as it is.
      PanicAlertFmt("{} is not a memory card image ({} bytes). It is left as it is, and this "
                    "session uses an empty card that is not saved.",
                    m_filename, file_size);
      // Makes FlushThread return at once, so nothing ever replaces the file.
      m_writable = false;
    }
    m_memory_card_size = u32{m_size_mbits} * Memcard::MBIT_SIZE;
    m_memcard_data = std::make_unique<u8[]>(m_memory_card_size);
    std::memset(m_memcard_data.get(), 0xFF, m_memory_card_size);
    // Only a new card takes its encoding from the file name; an existing image is used as it was
    // formatted.
    const bool shift_jis = m_filename.find(".JAP.raw") != std::string::npos;
    Memcard::FormatCardImage(m_memcard_data.get(), sram.settings_ex.flash_id[0], m_size_mbits,
                             shift_jis, sram.settings.rtc_bias, sram.settings.language,
                             static_cast<u64>(Common::GetLocalEpochSeconds() - kCardEpoch));
    INFO_LOG_FMT(EXI, "No memory card found. A new one was created instead.");
  }
  // The handle is released before the thread starts, since WriteImage replaces the file at this
  // same path.
  file.Close();

  m_flush_buffer = std::make_unique<u8[]>(m_memory_card_size);
  // Comes last because the thread uses m_writable, both buffers and the size as soon as it runs.
  m_flush_thread = std::thread(&MemoryCard::FlushThread, this);
}

MemoryCard::~MemoryCard()
{
  // Nothing else sets the trigger, so a wait that ends early means the card is going away. The
  // join then waits for the last write.
  m_flush_trigger.Set();
  m_flush_thread.join();
}

void MemoryCard::FlushThread()
{
  if (!m_writable)
    return;
  Common::SetCurrentThreadName(fmt::format("Memcard {} flushing thread", m_card_index).c_str());

  bool alerted = false;
  while (true)
  {
    const bool stop = m_flush_trigger.WaitFor(kFlushInterval);
    // The flag is taken before the image is copied. A write that lands during the copy raises it
    // again and goes out in the next round; clearing it after the copy would lose that mark.
    const bool dirty = m_dirty.exchange(false);
    // On stop the image is written even when it is not dirty, so a newly formatted card that the
    // guest never touched still gets its file.
    if (!stop && !dirty)
      continue;

    if (WriteImage())
    {
      if (stop)
        return;
      Core::DisplayMessage(fmt::format("Wrote to Memory Card {}", m_card_index == 0 ? 'A' : 'B'),
                           4000);
      continue;
    }
    // The old file is kept; the changes wait for the next try.
    m_dirty.store(true);
    if (stop)
    {
      ERROR_LOG_FMT(EXI, "The last changes of memory card {} could not be written to {}",
                    m_card_index == 0 ? 'A' : 'B', m_filename);
      return;
    }
    // The flag is never reset, so the user sees this alert once per open card however many retries
    // fail.
    if (!alerted)
    {
      PanicAlertFmt("Could not write memory card file {0}.\n\nAre you running Orvex from a CD/DVD, "
                    "or is the save file maybe write protected?\n\nAre you receiving this after "
                    "moving the emulator directory?\nIf so, then you may need to re-specify your "
                    "memory card location in the options.",
                    m_filename);
      alerted = true;
    }
  }
}

bool MemoryCard::WriteImage()
{
  std::string folder;
  Common::SplitPath(m_filename, &folder, nullptr, nullptr);
  if (!folder.empty() && !File::IsDirectory(folder))
    File::CreateFullPath(folder);

  {
    std::lock_guard lock(m_flush_mutex);
    std::memcpy(m_flush_buffer.get(), m_memcard_data.get(), m_memory_card_size);
  }
  const std::span<const u8> image(m_flush_buffer.get(), m_memory_card_size);
  return Memcard::ReplaceFile(m_filename, {&image, 1});
}

s32 MemoryCard::Read(u32 src_address, s32 length, u8* dest_address)
{
  // The sum is made in 64 bits: 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 bits and pass. A
  // negative length is refused first, before the cast could turn it into a huge one.
  if (length < 0 || u64{src_address} + static_cast<u64>(length) > m_memory_card_size)
  {
    PanicAlertFmt("MemoryCard: Read called with invalid source address ({0:#x})", src_address);
    return -1;
  }
  // Needs no lock against the flush thread, which only reads the image.
  std::memcpy(dest_address, &m_memcard_data[src_address], static_cast<size_t>(length));
  return length;
}

s32 MemoryCard::Write(u32 dest_address, s32 length, const u8* src_address)
{
  if (length < 0 || u64{dest_address} + static_cast<u64>(length) > m_memory_card_size)
  {
    PanicAlertFmt("MemoryCard: Write called with invalid destination address ({0:#x})",
                  dest_address);
    return -1;
  }
  {
    std::lock_guard lock(m_flush_mutex);
    std::memcpy(&m_memcard_data[dest_address], src_address, static_cast<size_t>(length));
  }
  // Raised after the bytes are in place. Raised earlier, the flag could be taken by a flush that
  // copies the old bytes, and the change would stay unmarked.
  m_dirty.store(true);
  return length;
}

void MemoryCard::ClearBlock(u32 address)
{
  // Only the first address of a block is accepted, and the whole block must lie inside the image.
  if (address % Memcard::BLOCK_SIZE != 0 || u64{address} + Memcard::BLOCK_SIZE > m_memory_card_size)
  {
    PanicAlertFmt("MemoryCard: ClearBlock called on invalid address ({0:#x})", address);
    return;
  }
  {
    std::lock_guard lock(m_flush_mutex);
    std::memset(&m_memcard_data[address], 0xFF, Memcard::BLOCK_SIZE);
  }
  m_dirty.store(true);
}

void MemoryCard::ClearAll()
{
  {
    std::lock_guard lock(m_flush_mutex);
    // The header and directory go too, so the card is left unformatted.
    std::memset(m_memcard_data.get(), 0xFF, m_memory_card_size);
  }
  m_dirty.store(true);
}

void MemoryCard::DoState(PointerWrap& p)
{
  // The slot an open card sits in is fixed while it lives; the flush thread names it without a
  // lock, so the state's copy is read past and never written over it.
  int card_index = m_card_index;
  p.Do(card_index);
  u32 stored_size = m_memory_card_size;
  p.Do(stored_size);
  // Only a load can change stored_size, so saving and measuring never take this branch.
  if (stored_size != m_memory_card_size)
  {
    // Loading another card's bytes into this image would overrun it or leave it half old.
    ERROR_LOG_FMT(EXI, "Savestate holds a memory card of {} bytes, the open card has {}",
                  stored_size, m_memory_card_size);
    p.SetMeasureMode();
    return;
  }
  std::lock_guard lock(m_flush_mutex);
  p.DoArray(m_memcard_data.get(), m_memory_card_size);
  // The file still holds the bytes from before the load, so the next flush has to write the image.
  if (p.IsReadMode())
    m_dirty.store(true);
}
