// The deck reader over its byte stream, with a small deck file and a card on its IC card
// reader; the input is polls. A firmware download never writes more than the input held.
#include <filesystem>

#include "Common/BigEndian.h"
#include "Core/HW/Triforce/DeckReader.h"
#include "TriforceSerial.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes seed;
  for (const char command : {'b', 'r', 't', 'v', 'h', 'a'})
    AppendPoll(seed, Bytes{static_cast<u8>(command)});
  // FieldOn for the IC card reader, then a firmware download of three bytes.
  AppendPoll(seed, Bytes{0x00, 0x14, 0x00, 0x00, 0x14, 'r'});
  AppendPoll(seed, Bytes{'f'});
  AppendPoll(seed, Bytes{'x', 'y', 'z'});
  return {seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string folder = Fuzz::StartTriforceInput("SFXJ01");
  const std::string deck = R"({"cards": [{"index": 300, "table": 2, "quantity": 3}]})";
  Fuzz::WriteFile(folder + "tricard_SFXJ01_deck.json",
                  std::span(reinterpret_cast<const u8*>(deck.data()), deck.size()));
  {
    Triforce::DeckReader reader;
    reader.GetICCardReader().InsertCard();
    Fuzz::DrivePolls(reader, std::span(data, size));
    Triforce::DeckReader fresh;
    Fuzz::CheckStateRoundTrip(reader, fresh);
  }
  std::error_code error;
  const auto firmware = std::filesystem::file_size(folder + "card_deck_reader_firmware.bin", error);
  VELMORA_FUZZ_CHECK(error || firmware <= size);
  return 0;
}
