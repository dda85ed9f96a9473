// The AM baseboard SI device over its transfers: the first byte picks the game type, the rest is
// a list of requests, each a length byte (the request length, at most 128) and that many bytes.
// Every answer is -1, 0, an identification or a frame with a valid checksum; the state saved
// at the end loads into a fresh board and saves again to the same bytes.
#include <algorithm>
#include <array>
#include <numeric>

#include "Core/HW/SI/SI_DeviceAMBaseboard.h"
#include "FuzzMachine.h"
#include "TriforceSerial.h"

namespace
{
constexpr std::array<const char*, 9> GAME_IDS{"SGGE01", "SHAE01", "SEJE01", "SHJE01", "SLJE01",
                                              "SGXE01", "SFXE01", "S00E01", "SKPE01"};

Fuzz::Bytes Packet(Fuzz::Bytes subcommands)
{
  Fuzz::Bytes packet{0x70, static_cast<u8>(subcommands.size())};
  packet.insert(packet.end(), subcommands.begin(), subcommands.end());
  return packet;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes seed{0};
  AppendPoll(seed, Bytes{0x00});
  AppendPoll(seed, Packet({0x10, 0, 0x11, 0, 0x12, 1, 2, 0x15, 0, 0x16, 0, 0x1F, 1, 2, 3, 4, 5}));
  AppendPoll(seed, Packet({0x40, 6, 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4}));
  AppendPoll(seed, Packet({0x40, 5, 0xE0, 0x01, 0x02, 0x10, 0x13}));
  AppendPoll(seed, Packet({0x31, 4, 0x84, 0x00, 0x01, 0x05, 0x32, 0, 0x22, 1, 2, 3, 4, 5, 6}));
  AppendPoll(seed, Packet({0x60, 2, 1, 2, 0x21, 1, 2, 3, 4, 0x23, 0, 0, 0x24, 0, 0, 0x99}));
  AppendPoll(seed, Bytes{0x70, 0x7F});
  return {seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  const char* game_id = GAME_IDS[data[0] % GAME_IDS.size()];
  Fuzz::StartTriforceInput(game_id);
  SerialInterface::CSIDevice_AMBaseboard device(system, SerialInterface::SIDEVICE_AM_BASEBOARD, 0);
  std::span<const u8> input(data + 1, size - 1);
  while (!input.empty())
  {
    const std::size_t length = std::min<std::size_t>({input[0], input.size() - 1, 128});
    std::array<u8, 128> buffer{};
    std::copy_n(input.begin() + 1, length, buffer.begin());
    const int result = device.RunBuffer(buffer.data(), static_cast<int>(length));
    VELMORA_FUZZ_CHECK(result == -1 || result == 0 || result == 3 || result == 128);
    if (result == 128)
    {
      VELMORA_FUZZ_CHECK(buffer[0] == 0x01 && buffer[1] <= 125);
      const u8 sum =
          static_cast<u8>(std::accumulate(buffer.begin(), buffer.begin() + 2 + buffer[1], 0u));
      VELMORA_FUZZ_CHECK(buffer[127] == static_cast<u8>(~sum));
      VELMORA_FUZZ_CHECK(std::all_of(buffer.begin() + 2 + buffer[1], buffer.end() - 1,
                                     [](u8 byte) { return byte == 0; }));
    }
    input = input.subspan(1 + std::min<std::size_t>(input[0], input.size() - 1));
  }
  SerialInterface::CSIDevice_AMBaseboard fresh(system, SerialInterface::SIDEVICE_AM_BASEBOARD, 0);
  Fuzz::CheckStateLoadsInto(device, fresh);
  return 0;
}
