#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/DirectIOFile.h"
#include "Core/HW/Triforce/ICCardReader.h"
#include "Core/HW/Triforce/SerialDevice.h"

namespace Triforce
{
// The card deck unit of game type 9 on serial port A: one-byte commands of its own, a deck
// read from a JSON file of the Triforce folder, a firmware download, and an IC card reader
// whose frames share the line.
class DeckReader final : public SerialDevice
{
public:
  struct CardRecord
  {
    u8 table;
    u16 index;
  };

  DeckReader();
  ~DeckReader() override;

  void Update() override;
  void DoState(PointerWrap& p) override;

  ICCardReader& GetICCardReader() { return m_ic_card_reader; }

  // The deck the file describes; none when it is no valid deck document.
  static std::optional<std::vector<CardRecord>> LoadCardDeckFromFile(const std::string& path);

private:
  void UpdateFirmware();
  void RunCommand(u8 command);
  void QueueSendReadCard();
  void StartFirmwareUpdate();

  ICCardReader m_ic_card_reader{0};
  // Zero in normal mode; else the updates without data left before the download ends.
  u8 m_firmware_countdown = 0;
  File::DirectIOFile m_firmware_file;
};
} // namespace Triforce
