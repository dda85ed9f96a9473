// The high-level DSP microcodes, fed as a guest feeds them: the first byte chooses the
// microcode, the next two the length of a block of guest memory laid at address 0 (command
// lists, parameter blocks, sample data the mails point at), the rest are big-endian mails.
// Every few mails the DSP runs a slice. Nothing the mails or the memory hold may make a
// microcode touch host memory outside the console's.
#include <algorithm>
#include <array>
#include <cstring>

#include "Common/BigEndian.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/UCodes.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
// One of each kind: boot ROM, INIT, CARD, GBA, AX (GameCube and Wii), Zelda, AESnd, ASnd.
constexpr std::array<u32, 9> kUCodes = {DSP::HLE::kROMUCodeCRC,
                                        DSP::HLE::kINITUCodeCRC,
                                        0x65D6CC6F,
                                        0xDD7E72D5,
                                        0x3DAF59B9,
                                        0x4CC52064,
                                        0xDF059F68,
                                        0x008366AF,
                                        0x373A950E};
constexpr std::size_t kMailsPerSlice = 4;
constexpr int kSliceCycles = 10000;

void PutMail(Fuzz::Bytes& bytes, u32 mail)
{
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<u8>(mail >> shift));
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  for (u8 ucode = 0; ucode < kUCodes.size(); ++ucode)
  {
    // A short AX-style command list at 0x100 and the mails that hand it over and resume.
    Bytes seed{ucode, 0x02, 0x00};
    seed.resize(3 + 0x200);
    const u16 list[] = {0, 0, 0x140, 2, 0, 0x180, 15};
    for (std::size_t i = 0; i < std::size(list); ++i)
      Common::PutBE16(&seed[3 + 0x100 + 2 * i], list[i]);
    PutMail(seed, 0xBABE0000 | static_cast<u32>(std::size(list)));
    PutMail(seed, 0x80000100);
    PutMail(seed, 0xCDD10003);
    PutMail(seed, 0xCDD10001);
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 3)
    return 0;
  Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  Memory::MemoryManager& memory = system.GetMemory();
  u8* ram = memory.GetRAM();
  const std::size_t ram_size = memory.GetRamSizeReal();
  std::fill_n(ram, ram_size, u8{0});
  const std::size_t block = std::min<std::size_t>({Common::swap16(data + 1), size - 3, ram_size});
  std::memcpy(ram, data + 3, block);

  DSP::HLE::DSPHLE hle(system);
  hle.Initialize(kUCodes[data[0] % kUCodes.size()] == 0x4CC52064, false);
  hle.WriteControlRegister(DSP::HLE::DSPHLE::kControlInit);
  hle.ReplaceUCode(kUCodes[data[0] % kUCodes.size()]);

  std::size_t mails = 0;
  for (std::size_t at = 3 + block; at + 4 <= size; at += 4)
  {
    const u32 mail = Common::swap32(data + at);
    hle.WriteMailboxHigh(true, static_cast<u16>(mail >> 16));
    hle.WriteMailboxLow(true, static_cast<u16>(mail));
    while ((hle.ReadMailboxHigh(false) & 0x8000) != 0)
      hle.ReadMailboxLow(false);
    if (++mails % kMailsPerSlice == 0)
      hle.Update(kSliceCycles);
  }
  hle.Update(kSliceCycles);
  hle.Shutdown();
  return 0;
}
