#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_Device.h"

class MemoryCardBase;

namespace CoreTiming
{
class CoreTimingManager;
struct EventType;
} // namespace CoreTiming

namespace Movie
{
class MovieManager;
}

namespace ExpansionInterface
{
class ExpansionInterfaceManager;

// The card in slot A or B: the card's byte protocol, 512-byte reads and 128-byte page writes by
// DMA, erase and program commands that complete after an emulated delay.
class CEXIMemoryCard final : public IEXIDevice
{
public:
  CEXIMemoryCard(Core::System& system, int slot, bool gci_folder,
                 const CardFormatInfo& format_info);
  ~CEXIMemoryCard() override;

  void DMARead(u32 address, u32 size) override;
  void DMAWrite(u32 address, u32 size) override;
  bool UseDelayedTransferCompletion() const override;
  bool IsPresent() const override;
  void SetCS(int cs) override;
  void DoState(PointerWrap& p) override;
  bool IsInterruptSet() override;

  // A card fault that leaves no safe way on: the other slot's card writes its saves, then the
  // process ends with a failure status.
  [[noreturn]] static void ExitOnCardFault(ExpansionInterfaceManager& expansion_interface,
                                           int slot);

  static void RegisterCardEvents(CoreTiming::CoreTimingManager& core_timing,
                                 ExpansionInterfaceManager& expansion_interface);
  static void ReleaseCardEvents();

  // The folder of a GCI folder card and whether a raw card may be converted into it.
  static std::pair<std::string, bool> GetFolderCardPath(int slot, bool ignore_movie,
                                                        const Movie::MovieManager& movie);

private:
  void TransferByte(u8& byte) override;
  void OpenRawCard(u16 size_mbits);
  void OpenFolderCard(const CardFormatInfo& format_info);
  void CompleteCommand();
  void CompleteTransfer();
  void ScheduleCommandDone(s64 cycles);
  u32 AddressMask() const { return m_memory_card_size - 1; }

  static std::array<CoreTiming::EventType*, 2> s_et_cmd_done;
  static std::array<CoreTiming::EventType*, 2> s_et_transfer_complete;

  int m_card_slot;
  int m_interrupt_switch = 0;
  bool m_interrupt_set = false;
  int m_command = 0;
  int m_status = 0xC1;
  int m_position = 0;
  std::array<u8, 128> m_programming_buffer{};
  u32 m_card_id = 0xC221;
  u32 m_address = 0;
  u32 m_memory_card_size = 0;
  std::unique_ptr<MemoryCardBase> m_memory_card;
};
} // namespace ExpansionInterface
