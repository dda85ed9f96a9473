// The IC card reader over its byte stream, with a card on it whose file is made new. The first
// byte picks the game type's card header; the rest are polls. A card file never grows past the
// card.
#include <array>
#include <filesystem>

#include "Common/BigEndian.h"
#include "Core/HW/Triforce/ICCardReader.h"
#include "TriforceSerial.h"

namespace
{
constexpr std::array<const char*, 4> GAME_IDS{"SHJJ01", "SLJJ01", "SGXJ01", "SFXJ01"};

Fuzz::Bytes Request(u8 command, Fuzz::Bytes payload)
{
  Fuzz::Bytes frame{0x00, command, 0, 0};
  Common::PutBE16(&frame[2], static_cast<u16>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  u8 check = 0;
  for (const u8 byte : frame)
    check ^= byte;
  frame.push_back(check);
  return frame;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes seed{0};
  AppendPoll(seed, Request(0x14, {}));
  AppendPoll(seed, Request(0x20, Bytes(8)));
  AppendPoll(seed, Request(0x21, Bytes(16)));
  AppendPoll(seed, Request(0x22, {0, 0, 0x54, 0x4D, 0x50, 0, 0, 0}));
  AppendPoll(seed, Request(0x34, {0x23, 0, 0, 2, 0, 3, 0, 0}));
  Bytes pages{0x23, 0, 0, 6, 0, 2};
  pages.resize(26, 0x77);
  AppendPoll(seed, Request(0x35, pages));
  AppendPoll(seed, Request(0x26, {0x23, 0, 0, 6, 0, 9, 0, 0}));
  AppendPoll(seed, Request(0x27, {0x23, 0, 0, 0, 0, 0, 0, 0}));
  AppendPoll(seed, Request(0x15, {}));
  AppendPoll(seed, Request(0x16, {}));
  return {seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const char* game_id = GAME_IDS[data[0] % GAME_IDS.size()];
  const std::string folder = Fuzz::StartTriforceInput(game_id);
  {
    Triforce::ICCardReader reader(0);
    reader.InsertCard();
    Fuzz::DrivePolls(reader, std::span(data + 1, size - 1));
    Triforce::ICCardReader fresh(0);
    Fuzz::CheckStateRoundTrip(reader, fresh);
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    VELMORA_FUZZ_CHECK(entry.file_size(error) <= Triforce::ICCard::DATA_SIZE);
  return 0;
}
