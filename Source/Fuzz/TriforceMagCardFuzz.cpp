// The magnetic card readers over their byte stream. The first byte picks the reader (bit 0:
// the one with a shutter) and whether a card file of three tracks is there (bit 1); the rest
// are polls. The card file, when one is left, holds whole tracks only.
#include <array>
#include <filesystem>
#include <memory>

#include "Core/HW/MagCard/C1231BR.h"
#include "Core/HW/MagCard/StandardCardReader.h"
#include "TriforceSerial.h"

namespace
{
constexpr std::size_t TRACK = MagCard::MagneticCardReader::TRACK_SIZE;

Fuzz::Bytes Packet(u8 command, std::span<const u8> data)
{
  Fuzz::Bytes body{command, 0, 0, 0};
  body.insert(body.end(), data.begin(), data.end());
  body.push_back(0x03);
  const u8 length = static_cast<u8>(body.size() + 1);
  u8 check = length;
  for (const u8 byte : body)
    check ^= byte;
  body.push_back(check);
  body.insert(body.begin(), {0x02, length});
  return body;
}

std::unique_ptr<MagCard::MagneticCardReader> MakeReader(bool shutter,
                                                        const MagCard::CardReaderSettings* settings)
{
  if (!shutter)
    return std::make_unique<MagCard::StandardCardReader>(settings);
  auto reader = std::make_unique<MagCard::C1231BR>(settings);
  reader->m_shutter_open = true;
  return reader;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const Bytes enq(12, 0x05);
  std::vector<Bytes> seeds;
  for (const u8 mode : {0, 3})
  {
    // Capture, read all tracks, write two, eject; then dispense and identify.
    Bytes seed{mode};
    const std::array<u8, 3> capture{'2', '0', '0'};
    AppendPoll(seed, Packet(0x33, capture));
    AppendPoll(seed, enq);
    AppendPoll(seed, Packet(0x35, {}));
    AppendPoll(seed, Bytes(2, 0x05));
    Bytes write{'0', '0', '5'};
    write.resize(3 + 2 * TRACK, 0x5A);
    // A packet longer than a count byte goes in two polls.
    const Bytes packet = Packet(0x53, write);
    AppendPoll(seed, std::span(packet).first(100));
    AppendPoll(seed, std::span(packet).subspan(100));
    AppendPoll(seed, Bytes(2, 0x05));
    for (const u8 command : {0x80, 0xB0, 0xF0, 0xD0, 0x10})
    {
      AppendPoll(seed, Packet(command, std::array<u8, 1>{'1'}));
      AppendPoll(seed, Bytes(4, 0x05));
    }
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  MagCard::CardReaderSettings settings;
  settings.m_card_folder = Fuzz::StartTriforceInput("SGGE01");
  settings.m_card_name = "tricard_SGGE01.bin";
  const std::string path = settings.m_card_folder + settings.m_card_name;
  if (data[0] & 2)
    Fuzz::WriteFile(path, Fuzz::Bytes(3 * TRACK, 0x11));

  const bool shutter = data[0] & 1;
  {
    const auto reader = MakeReader(shutter, &settings);
    Fuzz::DrivePolls(*reader, std::span(data + 1, size - 1));
    const auto fresh = MakeReader(shutter, &settings);
    Fuzz::CheckStateRoundTrip(*reader, *fresh);
  }
  std::error_code error;
  if (std::filesystem::exists(path, error))
  {
    const auto file_size = std::filesystem::file_size(path, error);
    VELMORA_FUZZ_CHECK(file_size % TRACK == 0 && file_size <= 3 * TRACK);
  }
  return 0;
}
