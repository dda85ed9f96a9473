#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/Triforce/SerialDevice.h"

namespace Triforce
{
// One IC card: 256 pages of 8 bytes, every change written through to its file at once.
struct ICCard
{
  static constexpr std::size_t DATA_SIZE = 2048;
  static constexpr std::size_t PAGE_SIZE = 8;

  // An empty span when the pages reach past the card.
  std::span<const u8> ReadData(u32 page, u32 count) const;
  // False for the read-only page 4 and for bytes past the card.
  bool WriteData(u32 page, std::span<const u8> bytes);
  void FlushData(std::size_t position, std::size_t length) const;
  void LoadCardFile();
  // The header of a new card, by game type.
  void InitCardData();

  std::array<u8, DATA_SIZE> data{};
  std::string path;
  std::array<u8, 8> id{};
  bool halted = false;
};

// A reader of IC cards on a baseboard serial port (or inside the deck reader): one framed
// request answered per Update, the card put on and taken off by the I/O adapters.
class ICCardReader : public SerialDevice
{
public:
  explicit ICCardReader(u8 slot_index);
  ~ICCardReader() override;

  void Update() override;
  void DoState(PointerWrap& p) override;

  void InsertCard();
  void EjectCard();
  bool HasCard() const;
  bool IsEjecting() const;
  bool CanInsertCard() const;
  // InsertCheck commands in a row that found a card; the deck unit's adapter ejects at 10.
  u8 GetInsertCheckCount() const { return m_insert_check_count; }

private:
  // What one request leaves for its reply.
  struct Request
  {
    u8 command;
    std::span<const u8> payload;
    u16 status = 0;
    std::vector<u8> reply;
  };

  void RunCommand(Request& request);
  bool CheckPayloadSize(Request& request, std::size_t size) const;
  ICCard* GetCardBySession(Request& request, u16 session);
  void SendReply(const Request& request);
  std::unique_ptr<ICCard> MakeCard(std::size_t index) const;
  void ResizeCards(std::size_t count);

  std::vector<std::unique_ptr<ICCard>> m_cards;
  bool m_field_on = false;
  u8 m_slot_index;
  u8 m_eject_countdown = 0;
  u8 m_insert_check_count = 0;
};
} // namespace Triforce
