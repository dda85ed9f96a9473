/*
 * Plays a memory card's side of the EXI protocol on top of a raw-file or folder back end. The
 * first byte after a select is the command and later bytes carry its address, data or replies,
 * with m_position counting them. Erase and program take effect on deselect, in SetCS, while DMA
 * transfers move data directly at the address those earlier bytes set. Sector erases, page
 * programs and DMA transfers report their end through CoreTiming events, which must be registered
 * before a card schedules one.
 */
#include "Core/HW/EXI/EXI_DeviceMemoryCard.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/CoreTiming.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/EXI/EXI_Channel.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/GCMemcard/GCMemcardDirectory.h"
#include "Core/HW/GCMemcard/GCMemcardRaw.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/Sram.h"
#include "Core/HW/SystemTimers.h"
#include "Core/Movie.h"
#include "Core/System.h"

namespace ExpansionInterface
{
namespace
{
enum : u8
{
  cmdNintendoID = 0x00,
  cmdReadArray = 0x52,
  cmdArrayToBuffer = 0x53,
  cmdSetInterrupt = 0x81,
  cmdWriteBuffer = 0x82,
  cmdReadStatus = 0x83,
  cmdReadID = 0x85,
  cmdReadErrorBuffer = 0x86,
  cmdWakeUp = 0x87,
  cmdSleep = 0x88,
  cmdClearStatus = 0x89,
  cmdSectorErase = 0xF1,
  cmdPageProgram = 0xF2,
  cmdExtraByteProgram = 0xF3,
  cmdChipErase = 0xF4,
};

constexpr int MC_STATUS_BUSY = 0x80;
constexpr int MC_STATUS_ERASEERROR = 0x10;
constexpr int MC_STATUS_PROGRAMEERROR = 0x08;
constexpr int MC_STATUS_READY = 0x01;

// An erase or a page program takes this long on the card.
constexpr s64 kCommandCycles = 5000;
constexpr u32 kPageMask = 0x1FF;

char SlotLetter(int slot)
{
  return slot == 0 ? 'A' : 'B';
}

// Address bytes of the read, erase and program commands: sector, page, and the byte offset.
u32 AddressWithByte(u32 address, int position, u8 byte)
{
  // Position 1 starts a new address and the later ones add to it, so they must arrive in order:
  // bytes 01 02 03 04 give 0x20000 | 0x400 | 0x180 | 0x4 = 0x20584.
  switch (position)
  {
  case 1:
    return u32{byte} << 17;
  case 2:
    return address | (u32{byte} << 9);
  case 3:
    return address | (u32{byte & 3u} << 7);
  case 4:
    return address | (byte & 0x7Fu);
  default:
    return address;
  }
}

// The next byte of the same 512-byte page.
u32 NextInPage(u32 address)
{
  // Only the low nine bits advance: 0x5FF is followed by 0x400, not 0x600.
  return (address & ~kPageMask) | ((address + 1) & kPageMask);
}

bool MovieUsesClearCard(const Movie::MovieManager& movie, int slot)
{
  // Playback that starts from a clear save gets its own card path, so it does not run on the
  // user's usual card.
  return movie.IsPlayingInput() && movie.IsConfigSaved() && movie.IsUsingMemcard(slot) &&
         movie.IsStartingFromClearSave();
}

CEXIMemoryCard* CardInSlot(ExpansionInterfaceManager& expansion_interface, u64 slot)
{
  IEXIDevice* device = expansion_interface.GetDevice(slot == 0 ? Slot::A : Slot::B);
  // Null when the slot is empty or holds another kind of device; callers have to test for it.
  return dynamic_cast<CEXIMemoryCard*>(device);
}
} // namespace

// Shared by both cards and indexed by slot, as the event types outlive any single card.
std::array<CoreTiming::EventType*, 2> CEXIMemoryCard::s_et_cmd_done{};
std::array<CoreTiming::EventType*, 2> CEXIMemoryCard::s_et_transfer_complete{};

void CEXIMemoryCard::RegisterCardEvents(CoreTiming::CoreTimingManager& core_timing,
                                        ExpansionInterfaceManager& expansion_interface)
{
  // The card of a slot may change between scheduling and firing: the events look it up then.
  for (int slot = 0; slot < 2; ++slot)
  {
    s_et_cmd_done[slot] =
        core_timing.RegisterEvent(fmt::format("memcardDone{}", SlotLetter(slot)),
                                  [&interface = expansion_interface](u64 userdata, s64)
                                  {
                                    // When the card is gone by the time the event fires, the event
                                    // is dropped.
                                    if (CEXIMemoryCard* card = CardInSlot(interface, userdata))
                                      card->CompleteCommand();
                                  });
    s_et_transfer_complete[slot] =
        core_timing.RegisterEvent(fmt::format("memcardTransferComplete{}", SlotLetter(slot)),
                                  [&interface = expansion_interface](u64 userdata, s64)
                                  {
                                    if (CEXIMemoryCard* card = CardInSlot(interface, userdata))
                                      card->CompleteTransfer();
                                  });
  }
}

void CEXIMemoryCard::ReleaseCardEvents()
{
  // The null entries tell a card destroyed later that there are no events left to remove.
  s_et_cmd_done = {};
  s_et_transfer_complete = {};
}

CEXIMemoryCard::CEXIMemoryCard(Core::System& system, int slot, bool gci_folder,
                               const CardFormatInfo& format_info)
    : IEXIDevice(system, gci_folder ? EXIDeviceKind::MemoryCardFolder : EXIDeviceKind::MemoryCard),
      m_card_slot(slot)
{
  // The size comes from the channel, which a savestate may have filled with anything.
  u16 size_mbits = Common::GetBE16(format_info.size_mbits.data());
  if (!Memcard::IsValidCardSize(size_mbits))
  {
    WARN_LOG_FMT(EXI, "Memory card size {} Mbit is not a card size; using {} Mbit", size_mbits,
                 Memcard::MBIT_SIZE_MEMORY_CARD_2043);
    size_mbits = Memcard::MBIT_SIZE_MEMORY_CARD_2043;
  }
  if (gci_folder)
  {
    // The folder back end reads the size from the format info, so it gets a copy holding the
    // checked value in big-endian form.
    CardFormatInfo checked = format_info;
    Common::PutBE16(checked.size_mbits.data(), size_mbits);
    OpenFolderCard(checked);
  }
  else
  {
    OpenRawCard(size_mbits);
  }
  // Taken from the size the back end reports, not from the one requested.
  m_memory_card_size = u32{m_memory_card->GetSizeMbits()} * Memcard::MBIT_SIZE;

  std::array<u8, 20> header{};
  // The flash ID in SRAM is derived from the start of the card's header; after a short read the
  // SRAM is left alone.
  if (m_memory_card->Read(0, static_cast<s32>(header.size()), header.data()) ==
      static_cast<s32>(header.size()))
  {
    SRAM::SetCardFlashID(m_system.GetSRAM(), header.data(), static_cast<u8>(m_card_slot));
  }
}

CEXIMemoryCard::~CEXIMemoryCard()
{
  // Events find their card by slot, so one left pending could complete a command on the next card
  // put in this slot.
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  if (s_et_cmd_done[m_card_slot])
    core_timing.RemoveEvent(s_et_cmd_done[m_card_slot]);
  if (s_et_transfer_complete[m_card_slot])
    core_timing.RemoveEvent(s_et_transfer_complete[m_card_slot]);
}

void CEXIMemoryCard::OpenRawCard(u16 size_mbits)
{
  const Movie::MovieManager& movie = m_system.GetMovie();
  const std::string path =
      MovieUsesClearCard(movie, m_card_slot)
          ? fmt::format("{}Movie{}.raw", File::GetUserPath(File::D_GCUSER_IDX),
                        SlotLetter(m_card_slot))
          : Config::GetMemcardPath(
                m_card_slot, Config::ToGameCubeRegion(SConfig::GetInstance().m_region), size_mbits);
  m_memory_card = std::make_unique<MemoryCard>(path, m_card_slot, size_mbits, m_system.GetSRAM());
}

void CEXIMemoryCard::OpenFolderCard(const CardFormatInfo& format_info)
{
  const SConfig& config = SConfig::GetInstance();
  const std::string game_id = config.GetGameID();
  // The game code is the ID's first four characters as a big-endian number: GALE becomes
  // 0x47414C45. The length test comes first because GetBE32 reads four bytes. 0 stands for no
  // particular game.
  const u32 game_code =
      game_id.size() < 4 || game_id == "00000000" || config.GetTitleID() == 0x0000000100000002ULL
          ? 0
          : Common::GetBE32(reinterpret_cast<const u8*>(game_id.data()));
  // convert is true only for the default folder; an override or movie folder is not filled from a
  // raw card.
  const auto [folder, convert] = GetFolderCardPath(m_card_slot, false, m_system.GetMovie());
  const auto make_folder = [&, convert = convert, folder = folder]
  {
    // Without a conversion, or when it fails, the card starts from an empty folder.
    if (!convert || !GCMemcardDirectory::ConvertRawCard(folder + "/", m_card_slot,
                                                        Config::ToGameCubeRegion(config.m_region)))
    {
      File::CreateFullPath(folder + "/");
    }
  };
  if (!File::Exists(folder))
  {
    make_folder();
  }
  else if (!File::IsDirectory(folder))
  {
    // A plain file in the folder's place is moved aside, not deleted, since it may hold the user's
    // data.
    if (!File::Rename(folder, folder + ".original"))
    {
      PanicAlertFmt("{0} is not a directory, failed to move to *.original.\n Verify your write "
                    "permissions or move the file outside of Orvex",
                    folder);
      // This ends the process, so the lines below run only after a successful rename.
      ExitOnCardFault(m_system.GetExpansionInterface(), m_card_slot);
    }
    PanicAlertFmt("{0} was not a directory, moved to *.original", folder);
    make_folder();
  }
  m_memory_card = std::make_unique<GCMemcardDirectory>(
      m_system.GetExpansionInterface(), folder + "/", m_card_slot, format_info, game_code);
}

void CEXIMemoryCard::ExitOnCardFault(ExpansionInterfaceManager& expansion_interface, int slot)
{
  // Removing the other card's device makes its back end write what it holds.
  const int other = slot == 0 ? 1 : 0;
  if (dynamic_cast<CEXIMemoryCard*>(expansion_interface.GetDevice(other == 0 ? Slot::A : Slot::B)))
    expansion_interface.GetChannel(static_cast<u32>(other))->AddDevice(EXIDeviceKind::None, 0);
  // _Exit runs no destructors or exit handlers and need not flush stdio, so open output streams
  // are flushed by hand first.
  std::fflush(nullptr);
  std::_Exit(1);
}

std::pair<std::string, bool> CEXIMemoryCard::GetFolderCardPath(int slot, bool ignore_movie,
                                                               const Movie::MovieManager& movie)
{
  // A configured override wins even over a movie's clear card. The second member of the result
  // says whether the folder may be created from a raw card.
  const std::string override_path = Config::Get(Config::GetInfoForGCIPathOverride(slot));
  if (!override_path.empty())
    return {override_path, false};
  const DiscIO::Region region = Config::ToGameCubeRegion(SConfig::GetInstance().m_region);
  if (!ignore_movie && MovieUsesClearCard(movie, slot))
  {
    return {fmt::format("{}{}/Movie/Card {}", File::GetUserPath(File::D_GCUSER_IDX),
                        Config::GetDirectoryForRegion(region), SlotLetter(slot)),
            false};
  }
  return {Config::GetGCIFolderPath(slot, region), true};
}

void CEXIMemoryCard::CompleteCommand()
{
  // The status changes before the interrupt is raised, so a guest that reads it in its handler
  // sees the card ready.
  m_status |= MC_STATUS_READY;
  m_status &= ~MC_STATUS_BUSY;
  m_interrupt_set = true;
  m_system.GetExpansionInterface().UpdateInterrupts();
}

void CEXIMemoryCard::CompleteTransfer()
{
  m_system.GetExpansionInterface()
      .GetChannel(static_cast<u32>(m_card_slot))
      ->SendTransferComplete();
}

void CEXIMemoryCard::ScheduleCommandDone(s64 cycles)
{
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  // Keeps at most one completion pending per slot; a new command restarts the wait.
  core_timing.RemoveEvent(s_et_cmd_done[m_card_slot]);
  core_timing.ScheduleEvent(cycles, s_et_cmd_done[m_card_slot], static_cast<u64>(m_card_slot));
}

bool CEXIMemoryCard::UseDelayedTransferCompletion() const
{
  // DMARead and DMAWrite schedule the completion themselves, and CompleteTransfer passes it to the
  // channel.
  return true;
}

bool CEXIMemoryCard::IsPresent() const
{
  return true;
}

bool CEXIMemoryCard::IsInterruptSet()
{
  // Completion is latched separately from the guest's enable switch, so enabling interrupts after
  // a command has finished still shows it.
  return m_interrupt_switch != 0 && m_interrupt_set;
}

void CEXIMemoryCard::SetCS(int cs)
{
  // A select only rewinds the byte count. m_command and m_address survive until new bytes replace
  // them.
  if (cs != 0)
  {
    m_position = 0;
    return;
  }
  switch (m_command)
  {
  case cmdSectorErase:
    // The count includes the command byte, so more than 2 means both address bytes arrived; a
    // selection cut short erases nothing.
    if (m_position > 2)
    {
      m_memory_card->ClearBlock(m_address & AddressMask());
      m_status |= MC_STATUS_BUSY;
      m_status &= ~MC_STATUS_READY;
      // The data is already erased; only the busy status and the interrupt follow the card's
      // timing.
      ScheduleCommandDone(kCommandCycles);
    }
    break;
  case cmdChipErase:
    if (m_position > 2)
    {
      // Unlike a sector erase this finishes at once: no event is scheduled and no interrupt
      // raised.
      m_memory_card->ClearAll();
      m_status &= ~MC_STATUS_BUSY;
    }
    break;
  case cmdPageProgram:
    // Five bytes are the command and its address, so position 133 means 128 data bytes. When the
    // data came by DMA the position is still 5: the loop writes nothing and only the completion is
    // scheduled.
    if (m_position >= 5)
    {
      m_status &= ~MC_STATUS_BUSY;
      for (int i = 0; i < m_position - 5; ++i)
      {
        // The index wraps at 128, the span the byte path fills in TransferByte, and the address
        // wraps within its page.
        m_memory_card->Write(m_address, 1, &m_programming_buffer[i & 127]);
        m_address = NextInPage(m_address);
      }
      ScheduleCommandDone(kCommandCycles);
    }
    break;
  default:
    break;
  }
}

void CEXIMemoryCard::TransferByte(u8& byte)
{
  if (m_position == 0)
  {
    m_command = byte;
    switch (m_command)
    {
    case cmdNintendoID:
    case cmdReadArray:
    case cmdArrayToBuffer:
    case cmdSetInterrupt:
    case cmdWriteBuffer:
    case cmdReadStatus:
    case cmdReadID:
    case cmdReadErrorBuffer:
    case cmdWakeUp:
    case cmdSleep:
    case cmdClearStatus:
    case cmdSectorErase:
    case cmdPageProgram:
    case cmdExtraByteProgram:
    case cmdChipErase:
      break;
    default:
      // The command is kept all the same, so its later bytes reach the default case below and are
      // answered with 0xFF.
      WARN_LOG_FMT(EXI, "EXI MEMCARD: command {:02x} at position 0", byte);
      break;
    }
    // Takes effect on the command byte itself, without waiting for more bytes or the deselect, and
    // drops the completion latched by CompleteCommand.
    if (m_command == cmdClearStatus)
    {
      m_status &= ~(MC_STATUS_PROGRAMEERROR | MC_STATUS_ERASEERROR);
      m_status |= MC_STATUS_READY;
      m_interrupt_set = false;
    }
    byte = 0xFF;
    ++m_position;
    return;
  }

  // byte carries data both ways: the guest's value is saved before the default reply replaces it.
  const u8 received = byte;
  byte = 0xFF;
  switch (m_command)
  {
  case cmdNintendoID:
    // One lead byte, then the size in Mbit as a big-endian word that repeats every four bytes: a
    // size of 128 reads 80, 00 00 00 80.
    if (m_position == 1)
      byte = 0x80;
    else
      byte =
          static_cast<u8>(u32{m_memory_card->GetSizeMbits()} >> (24 - 8 * ((m_position - 2) & 3)));
    break;
  case cmdReadArray:
    m_address = AddressWithByte(m_address, m_position, received);
    if (m_position >= 2)
    {
      m_memory_card->Read(m_address & AddressMask(), 1, &byte);
      // Positions 1 to 4 carry the address and 5 to 8 are filler that must not advance it.
      // Position 9 returns the byte at the address, position 10 the next one.
      if (m_position >= 9)
        m_address = NextInPage(m_address);
    }
    break;
  case cmdSetInterrupt:
    if (m_position == 1)
      m_interrupt_switch = received;
    break;
  case cmdReadStatus:
    byte = static_cast<u8>(m_status);
    break;
  case cmdReadID:
    // The high byte comes twice at the start, then the two alternate: an ID of 0x1234 reads 12 12
    // 34 12 34.
    byte = m_position == 1 || m_position % 2 == 0 ? static_cast<u8>(m_card_id >> 8)
                                                  : static_cast<u8>(m_card_id);
    break;
  case cmdSectorErase:
    // A sector needs no finer address than these two bytes; the erase itself waits for the
    // deselect.
    if (m_position <= 2)
      m_address = AddressWithByte(m_address, m_position, received);
    break;
  case cmdPageProgram:
    // After four address bytes the data begins: position 5 fills buffer entry 0. Nothing reaches
    // the card until SetCS commits it.
    if (m_position <= 4)
      m_address = AddressWithByte(m_address, m_position, received);
    else
      m_programming_buffer[(m_position - 5) & 127] = received;
    break;
  case cmdChipErase:
    break;
  default:
    WARN_LOG_FMT(EXI, "EXI MEMCARD: unknown command byte {:02x}", received);
    break;
  }
  ++m_position;
}

void CEXIMemoryCard::DMARead(u32 address, u32 size)
{
  // The card address was set by the preceding command bytes, and the transfer does not advance it.
  // If the guest range is not valid nothing is copied, but the completion below is still
  // scheduled, so the guest is not left waiting.
  if (u8* destination = m_system.GetMemory().GetPointerForRange(address, size))
    m_memory_card->Read(m_address, static_cast<s32>(size), destination);
  // Logs only when a transfer ends on a block boundary; the 64-bit sum cannot wrap.
  if ((u64{m_address} + size) % Memcard::BLOCK_SIZE == 0)
    INFO_LOG_FMT(EXI, "reading from block: {:x}", m_address / Memcard::BLOCK_SIZE);

  // Models about 512 KiB per second: at 486,000,000 ticks per second a byte takes 926, and 512
  // bytes take 474,112.
  const u32 ticks_per_byte = m_system.GetSystemTimers().GetTicksPerSecond() >> 19;
  m_system.GetCoreTiming().ScheduleEvent(s64{size} * ticks_per_byte,
                                         s_et_transfer_complete[m_card_slot],
                                         static_cast<u64>(m_card_slot));
}

void CEXIMemoryCard::DMAWrite(u32 address, u32 size)
{
  // Goes straight to the back end without m_programming_buffer; the deselect afterwards only
  // schedules the command's completion.
  if (const u8* source = m_system.GetMemory().GetPointerForRange(address, size))
    m_memory_card->Write(m_address, static_cast<s32>(size), source);
  if ((u64{m_address} + size) % Memcard::BLOCK_SIZE == 0)
    INFO_LOG_FMT(EXI, "writing to block: {:x}", m_address / Memcard::BLOCK_SIZE);

  // Writing is about five times slower than reading: 486,000,000 / 98432 gives 4937 ticks per byte
  // against 926.
  const u32 ticks_per_byte = m_system.GetSystemTimers().GetTicksPerSecond() / 98432;
  m_system.GetCoreTiming().ScheduleEvent(s64{size} * ticks_per_byte,
                                         s_et_transfer_complete[m_card_slot],
                                         static_cast<u64>(m_card_slot));
}

void CEXIMemoryCard::DoState(PointerWrap& p)
{
  // Outside an input movie the card's contents stay those of the host file.
  bool store_contents = m_system.GetMovie().IsMovieActive();
  // The flag is part of the state, so a load follows what was saved and not whether a movie is
  // active now.
  p.Do(store_contents);
  if (!store_contents)
    return;
  p.Do(m_interrupt_switch);
  p.Do(m_interrupt_set);
  p.Do(m_command);
  p.Do(m_status);
  p.Do(m_position);
  p.Do(m_programming_buffer);
  p.Do(m_address);
  m_memory_card->DoState(p);
  // A copy goes through p because a load overwrites it, and m_card_slot has to keep naming the
  // slot this card sits in.
  int stored_slot = m_card_slot;
  p.Do(stored_slot);
  if (stored_slot != m_card_slot)
  {
    ERROR_LOG_FMT(EXI, "Savestate holds the card of slot {} for slot {}", stored_slot, m_card_slot);
    p.SetMeasureMode();
  }
}
} // namespace ExpansionInterface
