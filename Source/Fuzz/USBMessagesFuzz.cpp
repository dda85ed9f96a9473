// The guest's USB transfer messages read from a RAM image: the first byte picks the reader
// (V0, V4 or V5, by kind), the next four give the request's address, and the rest is laid into
// MEM1 at address 0. A message the reader accepts has its data and its packet-size array inside
// guest memory and packets that fit its data; MakeBuffer and FillBuffer then stay in range.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "Common/BigEndian.h"
#include "Common/Swap.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/USBV0.h"
#include "Core/IOS/USB/USBV4.h"
#include "Core/IOS/USB/USBV5.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
using namespace IOS::HLE;
using namespace IOS::HLE::USB;

using Reader = std::function<std::unique_ptr<TransferCommand>(EmulationKernel&, u32)>;

// The extra arguments are copied into the closure, so the flag given for V0BulkMessage outlives
// this call. A request that fails to parse gives null before any message is built from it.
template <typename Message, typename... Extra> Reader IoctlVReader(Extra... extra)
{
  return [=](EmulationKernel& ios, u32 address) -> std::unique_ptr<TransferCommand>
  {
    const IOCtlVRequest request(ios.GetSystem().GetMemory(), address);
    if (!request.is_valid)
      return nullptr;
    return std::make_unique<Message>(ios, request, extra...);
  };
}

template <typename Message> Reader IoctlReader()
{
  return [](EmulationKernel& ios, u32 address) -> std::unique_ptr<TransferCommand>
  {
    const IOCtlRequest request(ios.GetSystem().GetMemory(), address);
    if (!request.is_valid)
      return nullptr;
    return std::make_unique<Message>(ios, request);
  };
}

// The order is part of the input format, since the first byte modulo 11 is the index: 13 picks
// entry 2. MakeSeeds also relies on entries 5 and 6 being the ioctl readers, so a new entry or a
// reorder must be matched there.
const std::array<Reader, 11> kReaders{
    IoctlVReader<V0CtrlMessage>(),     IoctlVReader<V0BulkMessage>(false),
    IoctlVReader<V0BulkMessage>(true), IoctlVReader<V0IntrMessage>(),
    IoctlVReader<V0IsoMessage>(),      IoctlReader<V4CtrlMessage>(),
    IoctlReader<V4IntrMessage>(),      IoctlVReader<V5CtrlMessage>(),
    IoctlVReader<V5BulkMessage>(),     IoctlVReader<V5IntrMessage>(),
    IoctlVReader<V5IsoMessage>(),
};

// The length is read through each transfer class, so the type has to be found first. The last cast
// is unchecked: whatever is not control, bulk or interrupt is taken as isochronous, and a further
// kind would need its own test above it.
u32 LengthOf(const TransferCommand& message)
{
  if (const auto* ctrl = dynamic_cast<const CtrlMessage*>(&message))
    return ctrl->length;
  if (const auto* bulk = dynamic_cast<const BulkMessage*>(&message))
    return bulk->length;
  if (const auto* intr = dynamic_cast<const IntrMessage*>(&message))
    return intr->length;
  return static_cast<const IsoMessage&>(message).length;
}

} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // An ioctlv at 0x100 with its vectors at 0x140, an ioctl at 0x200; buffers from 0x400.
  Bytes ram(0x800);
  Fuzz::PutBE32Words(ram, 0x100, {IPC_CMD_IOCTLV, 0, 0, 0, 2, 1, 0x140});
  // Address and length pairs, one for each of the 2 + 1 vectors counted in the request.
  Fuzz::PutBE32Words(ram, 0x140, {0x400, 0x20, 0x440, 4, 0x480, 0x40});
  Fuzz::PutBE32Words(ram, 0x400, {0, 0, 0x80060300, 0x00008100, 0x02810200});
  // As two halfwords this is 0x20 twice, which adds up to the 0x40 bytes of the last vector.
  Fuzz::PutBE32Words(ram, 0x440, {0x00200020});
  Fuzz::PutBE32Words(ram, 0x200, {IPC_CMD_IOCTL, 0, 0, 0, 0x500, 0x20, 0, 0});
  Fuzz::PutBE32Words(ram, 0x500, {0, 0, 0, 0, 0, 0x21090200, 0x00010008, 0x600});
  std::vector<Bytes> seeds;
  for (u8 kind = 0; kind < kReaders.size(); ++kind)
  {
    // The reader must meet a request of its own form: kind 5 starts with the bytes 05 00 00 02 00,
    // kind 4 with 04 00 00 01 00.
    const u32 address = kind == 5 || kind == 6 ? 0x200 : 0x100;
    Bytes seed{kind, 0, 0, 0, 0};
    Common::PutBE32(&seed[1], address);
    seed.insert(seed.end(), ram.begin(), ram.end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 5)
    return 0;
  Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  static EmulationKernel ios(system);
  Memory::MemoryManager& memory = system.GetMemory();
  u8* ram = memory.GetRAM();
  const std::size_t ram_size = memory.GetRamSizeReal();
  // Memory outlives the call, so it is cleared to keep one input's bytes from reaching the next.
  // The size test above keeps size - 5 from wrapping.
  std::fill_n(ram, ram_size, u8{0});
  std::memcpy(ram, data + 5, std::min(size - 5, ram_size));

  const std::unique_ptr<TransferCommand> message =
      kReaders[data[0] % kReaders.size()](ios, Common::swap32(data + 1));
  if (message == nullptr || !message->IsValid())
    return 0;
  const u32 length = LengthOf(*message);
  VELMORA_FUZZ_CHECK(length == 0 || message->data_address != 0);
  VELMORA_FUZZ_CHECK(length == 0 ||
                     memory.FindPointerForRange(message->data_address, length) != nullptr);
  if (const auto* iso = dynamic_cast<const IsoMessage*>(message.get()))
  {
    // Summed in 32 bits because a 16-bit total could wrap and pass the check: two packets of
    // 0x8000 would come to 0.
    u32 total = 0;
    for (const u16 packet : iso->packet_sizes)
      total += packet;
    VELMORA_FUZZ_CHECK(total <= iso->length);
    VELMORA_FUZZ_CHECK(iso->packet_sizes.size() == iso->num_packets);
    iso->SpreadOverPackets(static_cast<u16>(iso->length));
  }
  // The buffer is made and filled with the same length, whose guest range was checked above.
  const std::unique_ptr<u8[]> buffer = message->MakeBuffer(length);
  message->FillBuffer(buffer.get(), length);
  return 0;
}
