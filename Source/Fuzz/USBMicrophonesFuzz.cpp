// The emulated microphones' control and isochronous handlers over guest requests read from a
// RAM image: the first byte picks the device (bit 0: the USB microphone or the Wii Speak) and the
// reader (the rest: control or isochronous, of the OH0 or HIDv4 forms), the next four give the
// request's address, and the rest is laid into MEM1 at address 0. A request the reader refuses
// never reaches the device, as in the guest's interfaces. Both devices are attached, so their
// captures exist (without a sound server they never start a stream).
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
#include "Core/IOS/USB/Emulated/LogitechMic.h"
#include "Core/IOS/USB/Emulated/WiiSpeak.h"
#include "Core/IOS/USB/USBV0.h"
#include "Core/IOS/USB/USBV4.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
using namespace IOS::HLE;
using IOS::HLE::USB::CtrlMessage;
using IOS::HLE::USB::IsoMessage;
using IOS::HLE::USB::LogitechMic;
using IOS::HLE::USB::V0CtrlMessage;
using IOS::HLE::USB::V0IsoMessage;
using IOS::HLE::USB::V4CtrlMessage;
using IOS::HLE::USB::WiiSpeak;

using Submit = std::function<void(EmulationKernel&, USB::Device&, u32)>;

// Kind is the message's base, the one SubmitTransfer takes.
template <typename Message, typename Kind, typename Request> Submit Reader()
{
  return [](EmulationKernel& ios, USB::Device& device, u32 address)
  {
    const Request request(ios.GetSystem().GetMemory(), address);
    if (!request.is_valid)
      return;
    std::unique_ptr<Kind> message = std::make_unique<Message>(ios, request);
    if (message->IsValid())
      device.SubmitTransfer(std::move(message));
  };
}

const std::array<Submit, 3> kReaders{
    Reader<V0CtrlMessage, CtrlMessage, IOCtlVRequest>(),
    Reader<V0IsoMessage, IsoMessage, IOCtlVRequest>(),
    Reader<V4CtrlMessage, CtrlMessage, IOCtlRequest>(),
};
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // An ioctlv at 0x100 with its vectors at 0x140; an ioctl at 0x200 with its input at 0x500.
  std::vector<Bytes> seeds;
  const auto add = [&seeds](u8 kind, u32 address, const Bytes& ram)
  {
    Bytes seed{kind, 0, 0, 0, 0};
    Common::PutBE32(&seed[1], address);
    seed.insert(seed.end(), ram.begin(), ram.end());
    seeds.push_back(std::move(seed));
  };
  // Control: request type, request, value, index, length (little-endian), data at 0x480.
  for (const Bytes& setup : {Bytes{0x22, 0x01, 0x00, 0x01, 0x84, 0x00, 0x03, 0x00},
                             Bytes{0xA1, 0x81, 0x01, 0x02, 0x00, 0x02, 0x02, 0x00},
                             Bytes{0xC1, 0x02, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00},
                             Bytes{0x41, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00}})
  {
    Bytes ram(0x800);
    Fuzz::PutBE32Words(ram, 0x100, {IPC_CMD_IOCTLV, 0, 0, 0, 5, 1, 0x140});
    Fuzz::PutBE32Words(ram, 0x140, {0x400, 1, 0x401, 1, 0x402, 2, 0x404, 2, 0x406, 2, 0x480, 0x40});
    std::copy(setup.begin(), setup.end(), ram.begin() + 0x400);
    Fuzz::PutBE32Words(ram, 0x480, {0x0038AC20, 0x04000000});
    for (const u8 device : {0, 1})
      add(device, 0x100, ram);
  }
  // Isochronous: endpoint, length (big-endian), packet count; sizes in io[0], data in io[1].
  Bytes iso(0x800);
  Fuzz::PutBE32Words(iso, 0x100, {IPC_CMD_IOCTLV, 0, 0, 0, 3, 2, 0x140});
  Fuzz::PutBE32Words(iso, 0x140, {0x400, 1, 0x401, 2, 0x403, 1, 0x440, 4, 0x500, 0x100});
  Fuzz::PutBE32Words(iso, 0x400, {0x84010002});
  Fuzz::PutBE32Words(iso, 0x440, {0x00600060});
  add(2, 0x100, iso);
  add(3, 0x100, iso);
  // HIDv4 control: the fields from byte 20 of the ioctl's input, the data address at 28.
  Bytes v4(0x800);
  Fuzz::PutBE32Words(v4, 0x200, {IPC_CMD_IOCTL, 0, 0, 0, 0x500, 0x20, 0, 0});
  Fuzz::PutBE32Words(v4, 0x500, {0, 0, 0, 0, 0, 0xA1810201, 0x02000002, 0x600});
  add(4, 0x200, v4);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 5)
    return 0;
  Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  static EmulationKernel ios(system);
  static const std::array<std::unique_ptr<USB::Device>, 2> devices = [&system]
  {
    std::array<std::unique_ptr<USB::Device>, 2> made{std::make_unique<LogitechMic>(system, 0),
                                                     std::make_unique<WiiSpeak>(system)};
    for (const auto& device : made)
      device->Attach();
    return made;
  }();
  Memory::MemoryManager& memory = system.GetMemory();
  u8* ram = memory.GetRAM();
  const std::size_t ram_size = memory.GetRamSizeReal();
  std::fill_n(ram, ram_size, u8{0});
  std::memcpy(ram, data + 5, std::min(size - 5, ram_size));

  USB::Device& device = *devices[data[0] & 1];
  kReaders[(data[0] >> 1) % kReaders.size()](ios, device, Common::swap32(data + 1));
  return 0;
}
