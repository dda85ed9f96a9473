// The Triforce media board's command entry over a small guest memory: the input is a list of
// 14-byte commands (command byte, an offset window picked from the board's map and a distance
// into it, a DMA address near or past the end of guest memory, a DMA length and the upper half
// of the first word, which moves the keys on). Only a DIMM disc read may be handed back to the
// DVD interface, nothing may touch host memory past guest memory (the sanitizers watch that),
// and the board's state saved at the end loads and saves again to the same bytes.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "DiscIO/Volume.h"
#include "DiscIO/VolumeDisc.h"
#include "FuzzMachine.h"
#include "TriforceSerial.h"

namespace
{
constexpr std::size_t kRecordSize = 14;

// The starts of the board's offset map; the record adds a distance to one of them.
constexpr std::array<u32, 24> kWindows{
    0x00000000, 0x00000600, 0x00002440, 0x00400000, 0x00600000, 0x1EFF8000, 0x1F000000, 0x1F800200,
    0x1F900000, 0x1FA00000, 0x1FD00000, 0x1FFEFFE0, 0x57058000, 0x80000000, 0x84000000, 0x84800000,
    0x88000000, 0x89000000, 0x89010000, 0x89040200, 0x89100000, 0x89180000, 0xFF000000, 0xFFFF0000,
};
constexpr std::array<u8, 5> kCommands{0x12, 0xA8, 0xAA, 0xAB, 0x00};

struct Board
{
  Board()
  {
    Fuzz::StartMachine(Fuzz::MachineMemory::Small);
    Fuzz::StartTriforceInput("SKPE01");
    const std::string disc = (Fuzz::FreshScratchFolder() / "dimm.iso").string();
    Fuzz::WriteFile(disc, Fuzz::MakeGameDisc());
    AMMediaboard::Init();
    volume = DiscIO::CreateDisc(disc);
    if (volume)
      AMMediaboard::SetDimmDisc(*volume);
    fresh = Save();
  }

  std::vector<u8> Save()
  {
    u8 base = 0;
    u8* measure_ptr = &base;
    PointerWrap measure(&measure_ptr, &base, PointerWrap::Mode::Measure);
    AMMediaboard::DoState(measure);
    std::vector<u8> state(static_cast<std::size_t>(measure_ptr - &base));
    u8* ptr = state.data();
    PointerWrap p(&ptr, state.size(), PointerWrap::Mode::Write);
    AMMediaboard::DoState(p);
    VELMORA_FUZZ_CHECK(p.IsWriteMode() && ptr == state.data() + state.size());
    return state;
  }

  void Load(std::vector<u8> state)
  {
    u8* ptr = state.data();
    PointerWrap p(&ptr, state.size(), PointerWrap::Mode::Read);
    AMMediaboard::DoState(p);
    VELMORA_FUZZ_CHECK(p.IsReadMode() && ptr == state.data() + state.size());
  }

  std::unique_ptr<DiscIO::VolumeDisc> volume;
  std::vector<u8> fresh;
};

Fuzz::Bytes Record(u8 command, u8 window, u16 distance, u32 address, u32 length, u16 upper)
{
  Fuzz::Bytes record(kRecordSize);
  record[0] = command;
  record[1] = window;
  Common::PutBE16(record.data() + 2, distance);
  Common::PutBE32(record.data() + 4, address);
  Common::PutBE32(record.data() + 8, length);
  Common::PutBE16(record.data() + 12, upper);
  return record;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes seed;
  const auto add = [&seed](const Bytes& record)
  { seed.insert(seed.end(), record.begin(), record.end()); };
  add(Record(0, 0, 0, 0x1000, 0, 0));          // inquiry
  add(Record(1, 13, 0x40, 0x1000, 32, 0));     // register word 0x80000040
  add(Record(1, 18, 0, 0x1000, 32, 0));        // All.Net text
  add(Record(2, 14, 0x20, 0x1000, 32, 0));     // the register block
  add(Record(3, 0, 0, 0, 0, 0));               // execute it
  add(Record(1, 16, 0, 0xFFF0, 64, 3));        // network block fill past the end
  add(Record(2, 4, 0, 0x1000, 32, 0));         // firmware mode
  add(Record(1, 1, 0, 0x1000, 64, 0));         // firmware read
  add(Record(0, 0, 0, 0, 0, 0));               // back to the DIMM disc
  add(Record(1, 1, 0, 0x1000, 0x400, 0x8001)); // a DIMM disc read
  add(Record(2, 6, 0x100, 0xFFE0, 0x100, 0));  // DIMM file write past the end
  return {seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Board board;
  board.Load(board.fresh);
  Memory::MemoryManager& memory = Core::System::GetInstance().GetMemory();
  const u32 ram = memory.GetRamSizeReal();
  std::span<const u8> input(data, size);
  for (; input.size() >= kRecordSize; input = input.subspan(kRecordSize))
  {
    const u8 command = kCommands[input[0] % kCommands.size()] | (input[0] >= 0xF0 ? input[0] : 0);
    const u32 offset =
        kWindows[input[1] % kWindows.size()] + Common::GetBE16(input.data() + 2) * 4u;
    const u32 raw_address = Common::GetBE32(input.data() + 4);
    // Mostly inside guest memory or just past its end; sometimes anywhere.
    const u32 address = (raw_address & 0x80000000) ? raw_address : raw_address % (ram + 0x100);
    const u32 length = Common::GetBE32(input.data() + 8) % 0x20000;
    const u32 upper = Common::GetBE16(input.data() + 12);
    std::array<u32, 3> words{(upper << 16) | command, offset / 4, length};
    u32 immediate = 0;
    const bool handed_back = AMMediaboard::ExecuteCommand(words, immediate, address, length);
    VELMORA_FUZZ_CHECK(!handed_back || static_cast<u8>(words[0]) == 0xA8);
  }
  const std::vector<u8> state = board.Save();
  board.Load(state);
  VELMORA_FUZZ_CHECK(board.Save() == state);
  return 0;
}
