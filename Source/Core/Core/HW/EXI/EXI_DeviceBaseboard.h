#pragma once

#include <array>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/HW/EXI/EXI_Device.h"

namespace ExpansionInterface
{
class ExpansionInterfaceManager;

// The Triforce AM baseboard on EXI channel 0: its identifier, the battery-backed backup memory
// (kept in a host file per game) and the interrupt the media board raises when it is done.
class CEXIBaseboard final : public IEXIDevice
{
public:
  explicit CEXIBaseboard(Core::System& system);
  ~CEXIBaseboard() override;

  void DMAWrite(u32 address, u32 size) override;
  void DMARead(u32 address, u32 size) override;
  bool UseDelayedTransferCompletion() const override;
  bool IsPresent() const override;
  void SetCS(int cs) override;
  bool IsInterruptSet() override;
  void DoState(PointerWrap& p) override;

  // Raised by the media board with the status the guest reads back (4 or 0x10); the expansion
  // interface the baseboard sits on sees it at once.
  static void GenerateInterrupt(ExpansionInterfaceManager& expansion_interface, u32 status);

  // The path of the backup file the device works on.
  const std::string& GetBackupPath() const { return m_backup_path; }

private:
  void TransferByte(u8& byte) override;
  u8 ExecuteCommand();
  void DataPhase(u8& byte);
  // Moves bytes between guest memory and the backup file at the backup offset.
  void BackupDMA(u32 address, u32 size, bool to_backup);
  // Rewrites the two 512-byte records with the values these games check on start.
  void FixRecordChecksums();

  u32 m_position = 0;
  u32 m_dma_offset = 0;
  u32 m_dma_length = 0;
  std::array<u8, 4> m_command{};
  u16 m_backup_offset = 0;
  std::string m_backup_path;
  File::IOFile m_backup;
};
} // namespace ExpansionInterface
