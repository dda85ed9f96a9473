#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/Triforce/SerialDevice.h"

namespace MagCard
{
enum class CardPosition : u8
{
  NO_CARD = 0,
  READ_WRITE_HEAD = 1,
  THERMAL_HEAD = 2,
  DISPENSER_THERMAL = 3,
  ENTRY_SLOT = 4,
};

// Owned by the baseboard; the readers only read it.
struct CardReaderSettings
{
  std::string m_card_name;
  // The Triforce user folder, ending in a separator.
  std::string m_card_folder;
  // The simulated person puts the card back into the slot.
  u8 m_auto_insert = 1;
  u8 m_dispenser_empty = 0;
};

// The magnetic card unit on the baseboard's serial port B: STX packets carry commands, each ENQ
// asks for the status and advances the running command by one step, which is also the reader's
// only clock (50 ms a request). The card's three tracks live in one file of the Triforce folder.
class MagneticCardReader : public Triforce::SerialDevice
{
public:
  static constexpr std::size_t TRACK_SIZE = 69;
  static constexpr std::size_t TRACK_COUNT = 3;
  using Track = std::array<u8, TRACK_SIZE>;

  explicit MagneticCardReader(const CardReaderSettings* settings);
  ~MagneticCardReader() override;

  void Update() override;
  void DoState(PointerWrap& p) override;

protected:
  virtual u8 GetStatusR() const = 0;
  virtual bool CanInsertCard() const;
  virtual void Command_10_Initialize() = 0;
  virtual void Command_D0_Shutter();

  void MoveCard(CardPosition position);
  void FinishCommand();
  void SetPError(char error);
  void SetSError(char error);
  bool IsCardInside() const;
  bool HasCard() const;
  void EjectCard();
  void DispenseCard();
  void ReadCardFile();
  void WriteCardFile();
  void HandlePacket(s64 elapsed_ns);
  void StepStatePerson(s64 elapsed_ns);

  const CardReaderSettings* m_settings;
  CardPosition m_position = CardPosition::NO_CARD;
  char m_status_p = '0';
  char m_status_s = '0';
  // The command data of the last accepted packet.
  std::vector<u8> m_command_data;

private:
  bool ReceivePacket(std::span<const u8> body);
  void QueueStatusReply();
  std::string GetCardPath() const;

  void Command_NoOp();
  void Command_33_ReadData();
  void Command_35_ReadAllTracks();
  void Command_53_WriteData();
  void Command_7B_CheckCardPresent();
  void Command_7C_ThermalPass();
  void Command_7D_ThermalPass();
  void Command_7E_CheckCard();
  void Command_80_Eject();
  void Command_A0_CleaningCard();
  void Command_B0_Dispense();
  void Command_F0_Identify();
  // Appends the selected tracks to the reply data; an absent one ends it with P '1'.
  bool AppendTracks(std::span<const u8> tracks, std::string_view log_name);

  u8 m_current_command = 0;
  std::vector<u8> m_reply_data;
  std::array<std::optional<Track>, TRACK_COUNT> m_tracks;
  s32 m_step = 0;
  s64 m_time_since_move_ns = 0;
  s64 m_person_time_ns = 0;
};

// The track indexes a selection character stands for, in order.
std::vector<u8> ParseTrackSelection(u8 selection);
std::string_view GetPositionName(CardPosition position);
} // namespace MagCard
