// The tapserver stream and the broadband adapter's receive ring. The first part of the input is
// a stream cut into reads of the sizes its first byte picks: the frames delivered must be the
// stream's frames of 1 to 2048 bytes, in order, however it is cut. The rest sets the ring's
// registers and the receive mode and stores a frame of any length: every access must stay in
// the controller memory, and the write pointer must move only to a ring page or stay.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/EXI/BBA/TAPServerFrameReader.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

using ExpansionInterface::CEXIETHERNET;
using ExpansionInterface::TAPServerFrameReader;

namespace
{
constexpr std::size_t kMaxFrame = 2048;
// Stream bytes, ring registers (4 pointers of 2 bytes, mode, misc2, mask, 8 hash bytes), frame.
constexpr std::size_t kRingBytes = 8 + 3 + 8;

std::vector<std::string> ReferenceFrames(std::span<const u8> stream)
{
  std::vector<std::string> frames;
  std::size_t at = 0;
  while (at + 2 <= stream.size())
  {
    const std::size_t length = stream[at] | (stream[at + 1] << 8);
    at += 2;
    if (at + length > stream.size())
      break;
    if (length > 0 && length <= kMaxFrame)
      frames.emplace_back(reinterpret_cast<const char*>(stream.data() + at), length);
    at += length;
  }
  return frames;
}

void CheckReader(std::span<const u8> stream, u8 cut)
{
  std::vector<std::string> frames;
  TAPServerFrameReader reader(
      kMaxFrame, [&](std::string&& frame) { frames.push_back(std::move(frame)); },
      [] { return true; });
  std::size_t at = 0;
  std::size_t step = 0;
  while (at < stream.size())
  {
    // Reads no larger than the reader asks for, as the read thread makes them.
    const std::size_t wanted = std::max<std::size_t>(reader.BytesWanted(), 1);
    const bool one_byte = (cut >> (step++ % 8)) & 1;
    const std::size_t n = std::min(one_byte ? std::size_t{1} : wanted, stream.size() - at);
    reader.Feed(stream.subspan(at, n));
    at += n;
  }
  if (frames != ReferenceFrames(stream))
    Fuzz::Fail("the frames delivered differ from the stream's");
}

void WriteMx(CEXIETHERNET& bba, u16 address, std::span<const u8> bytes)
{
  bba.SetCS(1);
  bba.ImmWrite(0xC0000000 | (u32{address} << 8), 4);
  for (u8 byte : bytes)
    bba.ImmWrite(u32{byte} << 24, 1);
}

u16 ReadPointer(CEXIETHERNET& bba, u16 address)
{
  bba.SetCS(1);
  bba.ImmWrite(0x80000000 | (u32{address} << 8), 4);
  const u32 value = bba.ImmRead(2) >> 16;
  return static_cast<u16>((value >> 8) | ((value & 0xFF) << 8));
}

void CheckRing(CEXIETHERNET& bba, std::span<const u8> ring, std::span<const u8> frame)
{
  WriteMx(bba, CEXIETHERNET::BBA_BP, ring.subspan(0, 2));
  WriteMx(bba, CEXIETHERNET::BBA_RWP, ring.subspan(2, 2));
  WriteMx(bba, CEXIETHERNET::BBA_RRP, ring.subspan(4, 2));
  WriteMx(bba, CEXIETHERNET::BBA_RHBP, ring.subspan(6, 2));
  WriteMx(bba, CEXIETHERNET::BBA_NCRB, ring.subspan(8, 1));
  WriteMx(bba, CEXIETHERNET::BBA_MISC2, ring.subspan(9, 1));
  WriteMx(bba, CEXIETHERNET::BBA_IMR, ring.subspan(10, 1));
  WriteMx(bba, CEXIETHERNET::BBA_NAFR_MAR0, ring.subspan(11, 8));

  const u16 before = ReadPointer(bba, CEXIETHERNET::BBA_RWP);
  const u16 start = ReadPointer(bba, CEXIETHERNET::BBA_BP);
  const u16 end = ReadPointer(bba, CEXIETHERNET::BBA_RHBP);
  const std::size_t length = std::min(frame.size(), bba.m_recv_buffer.size());
  // Page 0 of the controller memory holds the registers: a ring the guest placed over it (page
  // numbers are taken modulo 16) writes the frame over the ring pointers themselves, so only
  // rings clear of it keep their pointers.
  u16 touched = before;
  for (std::size_t i = 0; i <= length / 256 + 2; ++i)
  {
    if (touched % 16 == 0)
      return;
    touched = touched == end ? start : static_cast<u16>(touched + 1);
  }
  std::fill(bba.m_recv_buffer.begin(), bba.m_recv_buffer.end(), u8{0});
  std::copy_n(frame.begin(), length, bba.m_recv_buffer.begin());
  bba.m_recv_buffer_length = static_cast<u32>(length);
  bba.StoreReceivedFrame();

  // The pointer advances page by page from where it was, wrapping from the end to the start.
  const u16 after = ReadPointer(bba, CEXIETHERNET::BBA_RWP);
  u16 page = before;
  for (std::size_t i = 0; i <= length / 256 + 2; ++i)
  {
    if (page == after)
      return;
    page = page == end ? start : static_cast<u16>(page + 1);
  }
  Fuzz::Fail("the write pointer left the ring");
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  const Bytes stream{0x03, 0x00, 'a', 'b', 'c', 0x00, 0x00, 0x01, 0x00, 0x7E};
  // The stream's length and how to cut it, the stream, then the ring: pages 1 to 15 with both
  // pointers on 2.
  Bytes seed{static_cast<u8>(stream.size()), 0x55};
  seed.insert(seed.end(), stream.begin(), stream.end());
  const Bytes ring{1, 0, 2, 0, 2, 0, 15, 0, 0x10, 0x80, 0x82, 0, 0, 0, 0, 0, 0, 0, 0};
  seed.insert(seed.end(), ring.begin(), ring.end());
  Bytes frame(253, 0x42);
  std::fill_n(frame.begin(), 6, 0xFF);
  seed.insert(seed.end(), frame.begin(), frame.end());
  seeds.push_back(seed);
  Bytes full = seed;
  full[2 + stream.size() + 4] = 3; // the read pointer one page ahead: the ring fills
  seeds.push_back(full);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  static CEXIETHERNET* bba = []
  {
    Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
    // A fixed station address, so the adapter writes no setting.
    Config::SetCurrent(Config::MAIN_BBA_MAC, std::string("00:09:bf:01:02:03"));
    Config::SetCurrent(Config::MAIN_BBA_TAPSERVER_DESTINATION, std::string("127.0.0.1"));
    return new CEXIETHERNET(system, CEXIETHERNET::InterfaceKind::TAPServer);
  }();

  const std::span<const u8> input(data, size);
  const std::size_t stream_size = std::min<std::size_t>(input[0], size - 2);
  CheckReader(input.subspan(2, stream_size), input[1]);

  const std::span<const u8> rest = input.subspan(2 + stream_size);
  if (rest.size() >= kRingBytes)
    CheckRing(*bba, rest.first(kRingBytes), rest.subspan(kRingBytes));
  return 0;
}
