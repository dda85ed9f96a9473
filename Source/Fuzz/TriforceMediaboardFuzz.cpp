// The Triforce media board's command entry over a small guest memory: the input is a list of
// 14-byte commands (command byte, an offset window picked from the board's map and a distance
// into it, a DMA address near or past the end of guest memory, a DMA length and the upper half
// of the first word, which moves the keys on). Only a DIMM disc read may be handed back to the
// DVD interface, nothing may touch host memory past guest memory (the sanitizers watch that),
// and the board's state saved at the end loads and saves again to the same bytes.
// Records of kind 5 run a socket command from the network block (or, with the top bit of the
// kind byte, the register block): a random ID, socket number and offsets near the ends of the
// board's buffers, against a socket layer double that never touches the network and that reads
// and fills every byte the board hands it.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/DVD/AMMediaboardNetwork.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"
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

constexpr std::array<u16, 16> kNetworkIds{0x0401, 0x0402, 0x0403, 0x0404, 0x0406, 0x0408,
                                          0x0409, 0x040A, 0x040B, 0x040C, 0x040E, 0x0410,
                                          0x0411, 0x0414, 0x0415, 0x0400};
// Board offsets for the parameters: buffer starts, the last bytes of the windows and of the
// buffers behind them, and places no window holds.
constexpr std::array<u32, 16> kParameterOffsets{
    0x89040200,      0x1F800200, 0x1F801220, 0x1F801240, 0x89080200 - 16, 0x891FFFF0,
    0x89200000 - 32, 0x89000200, 0x89000210, 0x1F900000, 0x1EFF8000,      0x89011000 - 8,
    0x1FA0FFF0,      0x00000000, 0x88000000, 0xFFFFFFF0,
};

// Host sockets that are numbers only. Every call that gets board memory reads or writes all of
// it, so an out-of-bounds pointer or length shows under the sanitizers.
class SocketDouble final : public AMMediaboard::SocketLayer
{
public:
  void Reset(std::span<const u8> choices)
  {
    m_choices.assign(choices.begin(), choices.end());
    m_next = 0;
  }

  Common::HostSocket Socket(int, int) override { return Choose() < 16 ? -1 : 100 + m_sockets++; }
  int Close(Common::HostSocket) override { return Choose() < 16 ? -1 : 0; }
  int Bind(Common::HostSocket, const sockaddr_in&) override { return Result(); }
  int Connect(Common::HostSocket, const sockaddr_in&) override { return Result(); }
  int Listen(Common::HostSocket, int) override { return Result(); }
  Common::HostSocket Accept(Common::HostSocket, sockaddr_in* peer) override
  {
    peer->sin_family = AF_INET;
    peer->sin_port = static_cast<u16>(Choose() << 8 | Choose());
    peer->sin_addr.s_addr = htonl(0x7F000000u | Choose());
    return Choose() < 32 ? -1 : 100 + m_sockets++;
  }
  int Recv(Common::HostSocket, u8* data, std::size_t length) override
  {
    std::fill_n(data, length, Choose());
    return Choose() < 32 ? -1 : static_cast<int>(length);
  }
  int Send(Common::HostSocket, const u8* data, std::size_t length) override
  {
    u8 sum = 0;
    for (std::size_t i = 0; i < length; ++i)
      sum = static_cast<u8>(sum + data[i]);
    m_sink = static_cast<u8>(m_sink ^ sum);
    return Choose() < 32 ? -1 : static_cast<int>(length);
  }
  int SetSockOpt(Common::HostSocket, int, int, const u8* value, int length) override
  {
    return Send(0, value, static_cast<std::size_t>(length)) < 0 ? -1 : 0;
  }
  bool PendingError(Common::HostSocket, int* error) override
  {
    *error = Choose() < 128 ? 0 : ECONNREFUSED;
    return Choose() >= 16;
  }
  int SetTimeout(Common::HostSocket, bool, u32) override { return Result(); }
  u32 ReceiveTimeout(Common::HostSocket) override { return Choose(); }
  bool SetBlocking(Common::HostSocket, bool) override { return true; }
  int Poll(pollfd* descriptors, std::size_t count, int) override
  {
    if (Choose() < 16)
      return -1;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
      descriptors[i].revents = static_cast<short>(descriptors[i].events & Choose());
      ready += descriptors[i].revents != 0;
    }
    return ready;
  }
  int LastError() override { return m_error = Choose() < 128 ? EAGAIN : ECONNRESET; }
  bool LastErrorWouldBlock() override { return m_error == EAGAIN; }
  bool LastErrorInProgress() override { return Choose() < 128; }
  // Every wait ends after its first poll.
  bool StopRequested() override { return true; }

private:
  u8 Choose() { return m_choices.empty() ? 0 : m_choices[m_next++ % m_choices.size()]; }
  int Result() { return Choose() < 64 ? -1 : 0; }

  std::vector<u8> m_choices;
  std::size_t m_next = 0;
  int m_sockets = 0;
  int m_error = 0;
  u8 m_sink = 0;
};

SocketDouble& Sockets()
{
  static SocketDouble sockets;
  return sockets;
}

struct Board
{
  Board()
  {
    AMMediaboard::SetSocketLayer(&Sockets());
    Fuzz::StartMachine(Fuzz::MachineMemory::Small);
    Fuzz::StartTriforceInput("SKPE01");
    const std::string disc = (Fuzz::FreshScratchFolder() / "dimm.iso").string();
    Fuzz::WriteFile(disc, Fuzz::MakeGameDisc());
    AMMediaboard::Init(Core::System::GetInstance());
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
// A parameter: a small number (a length, a count, a socket) or an offset near a buffer's end.
u32 Parameter(u8 selector, u8 distance)
{
  if (selector & 0x80)
    return static_cast<u32>(selector & 0x7F) << 8 | distance;
  return kParameterOffsets[selector % kParameterOffsets.size()] + distance;
}

// Writes a command block through the board's map and starts it.
void RunSocketCommand(std::span<const u8> record, bool register_block)
{
  const u16 id = kNetworkIds[record[1] % kNetworkIds.size()] | (record[1] >= 0xF0 ? record[1] : 0);
  std::array<u8, 32> block{};
  block[2] = static_cast<u8>(id);
  block[3] = static_cast<u8>(id >> 8);
  const auto put = [&block](std::size_t at, u32 value)
  {
    for (int b = 0; b < 4; ++b)
      block[at + b] = static_cast<u8>(value >> (8 * b));
  };
  put(8, record[2]);
  for (std::size_t i = 0; i < 4; ++i)
    put(12 + 4 * i, Parameter(record[3 + 2 * i], record[4 + 2 * i]));
  put(28, u32{record[11]} | u32{record[12]} << 8 | u32{record[13]} << 16);
  // The guest's copy of the block, big-endian words as the DMA moves them.
  constexpr u32 kGuestBlock = 0x1000;
  Core::System::GetInstance().GetMemory().CopyToEmu(kGuestBlock, block.data(), block.size());
  u32 immediate = 0;
  std::array<u32, 3> write{0xAA, (register_block ? 0x84000020u : 0x89000200u) / 4, 32};
  AMMediaboard::SetCommandKeys(0, 0, 0);
  AMMediaboard::ExecuteCommand(write, immediate, kGuestBlock, 32);
  std::array<u32, 3> start = register_block ? std::array<u32, 3>{0xAB, 0, 0}
                                            : std::array<u32, 3>{0xA8, 0x88000000 / 4, 32};
  AMMediaboard::ExecuteCommand(start, immediate, kGuestBlock + 0x40, register_block ? 0 : 32);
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
  // Socket commands: socket, bind, connect, select, accept, recv, InetAddr, modifyMyIPaddr.
  const auto net = [&add](u8 kind, u8 id, u8 socket, std::array<u8, 8> parameters, u32 last)
  {
    Bytes record(kRecordSize);
    record[0] = kind;
    record[1] = id;
    record[2] = socket;
    std::copy(parameters.begin(), parameters.end(), record.begin() + 3);
    record[11] = static_cast<u8>(last);
    record[12] = static_cast<u8>(last >> 8);
    record[13] = static_cast<u8>(last >> 16);
    add(record);
  };
  net(5, 8, 2, {0x81, 1, 0, 0, 0, 0, 0, 0}, 0);
  net(5, 1, 1, {0, 0, 0x80, 16, 0, 0, 0, 0}, 0);
  net(5, 3, 1, {4, 0, 0x80, 16, 0, 0, 0, 0}, 0);
  net(0x85, 9, 64, {0, 0, 5, 0, 6, 0, 13, 0}, 0);
  net(5, 9, 64, {0, 0, 0x80, 0, 0, 0, 0, 0}, 0);
  net(5, 0, 1, {0, 0, 7, 0, 0, 0, 0, 0}, 0);
  net(5, 6, 1, {4, 0, 0x80, 64, 0, 0, 0, 0}, 0);
  net(5, 4, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0);
  net(5, 14, 1, {0, 0, 0, 0, 0, 0, 0, 0}, 0);
  return {seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Board board;
  board.Load(board.fresh);
  Memory::MemoryManager& memory = Core::System::GetInstance().GetMemory();
  const u32 ram = memory.GetRamSizeReal();
  std::span<const u8> input(data, size);
  // The socket layer's answers come from the input too.
  Sockets().Reset(input.subspan(0, std::min<std::size_t>(input.size(), 64)));
  for (; input.size() >= kRecordSize; input = input.subspan(kRecordSize))
  {
    if ((input[0] & 0x7F) == 5)
    {
      RunSocketCommand(input.subspan(0, kRecordSize), (input[0] & 0x80) != 0);
      continue;
    }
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
  // The round trip checks the saved state, not the host: every socket the load opens again is
  // granted (a host that refuses one leaves that guest socket closed, which a save then shows).
  constexpr std::array<u8, 1> kGranted{0xFF};
  Sockets().Reset(kGranted);
  const std::vector<u8> state = board.Save();
  board.Load(state);
  VELMORA_FUZZ_CHECK(board.Save() == state);
  return 0;
}
