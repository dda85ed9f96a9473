// The emulated toy readers' transfer handlers over guest requests read from a RAM image: the
// first byte picks the reader (bit 0: the portal or the base) and the request's form (the rest:
// OH0 control, OH0 interrupt or HIDv4 interrupt), the next four give the request's address, and
// the rest is laid into MEM1 at address 0. A request the form refuses never reaches the device,
// as in the guest's interfaces. The devices are made afresh for each input, so reads the base
// keeps waiting do not pile up over the run.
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
#include "Core/IOS/USB/Emulated/Infinity.h"
#include "Core/IOS/USB/Emulated/Skylander.h"
#include "Core/IOS/USB/USBV0.h"
#include "Core/IOS/USB/USBV4.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
using namespace IOS::HLE;
using IOS::HLE::USB::CtrlMessage;
using IOS::HLE::USB::IntrMessage;
using IOS::HLE::USB::V0CtrlMessage;
using IOS::HLE::USB::V0IntrMessage;
using IOS::HLE::USB::V4IntrMessage;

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
    Reader<V0IntrMessage, IntrMessage, IOCtlVRequest>(),
    Reader<V4IntrMessage, IntrMessage, IOCtlRequest>(),
};
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  const auto add = [&seeds](u8 kind, u32 address, const Bytes& ram)
  {
    Bytes seed{kind, 0, 0, 0, 0};
    Common::PutBE32(&seed[1], address);
    seed.insert(seed.end(), ram.begin(), ram.end());
    seeds.push_back(std::move(seed));
  };
  // OH0 control at 0x100: the setup fields in in[0..4], the command at 0x480.
  for (const Bytes& command : {Bytes{'Q', 0x03, 0x05}, Bytes{'A', 0x01}, Bytes{'W', 0x01, 0x02},
                               Bytes{'J', 0x02, 1, 2, 3, 0, 0}})
  {
    Bytes ram(0x800);
    Fuzz::PutBE32Words(ram, 0x100, {IPC_CMD_IOCTLV, 0, 0, 0, 5, 1, 0x140});
    Fuzz::PutBE32Words(ram, 0x140, {0x400, 1, 0x401, 1, 0x402, 2, 0x404, 2, 0x406, 2, 0x480, 0x40});
    const Bytes setup{0x21, 0x09, 0x02, 0x00, 0x00, 0x00, static_cast<u8>(command.size()), 0x00};
    std::copy(setup.begin(), setup.end(), ram.begin() + 0x400);
    std::copy(command.begin(), command.end(), ram.begin() + 0x480);
    add(0, 0x100, ram);
  }
  // OH0 interrupt at 0x100: endpoint in[0], length in[1] (big-endian), data in io[0] at 0x480.
  const auto interrupt = [&add](u8 device, u8 endpoint, u16 length, const Bytes& data)
  {
    Bytes ram(0x800);
    Fuzz::PutBE32Words(ram, 0x100, {IPC_CMD_IOCTLV, 0, 0, 0, 2, 1, 0x140});
    Fuzz::PutBE32Words(ram, 0x140, {0x400, 1, 0x401, 2, 0x480, length});
    ram[0x400] = endpoint;
    ram[0x401] = static_cast<u8>(length >> 8);
    ram[0x402] = static_cast<u8>(length);
    std::copy(data.begin(), data.end(), ram.begin() + 0x480);
    add(static_cast<u8>(device | 2), 0x100, ram);
  };
  interrupt(0, 0x81, 32, {});
  interrupt(0, 0x02, 64, {0x10, 0x20, 0x30});
  for (const u8 command : {0x80, 0x81, 0x83, 0xA1, 0xA2, 0xA3, 0xB4, 0x90})
    interrupt(1, 0x01, 32, {0xFF, 0x03, command, 0x01, 0xFF, 0x01});
  interrupt(1, 0x81, 32, {0xAA});
  // HIDv4 interrupt: endpoint, length and data address from byte 20 of the ioctl's input.
  Bytes v4(0x800);
  Fuzz::PutBE32Words(v4, 0x200, {IPC_CMD_IOCTL, 0, 0, 0, 0x500, 0x20, 0, 0});
  Fuzz::PutBE32Words(v4, 0x500, {0, 0, 0, 0, 0, 0x01, 0x20, 0x600});
  Fuzz::PutBE32Words(v4, 0x600, {0xFF0280A1});
  add(5, 0x200, v4);
  add(4, 0x200, v4);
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
  std::fill_n(ram, ram_size, u8{0});
  std::memcpy(ram, data + 5, std::min(size - 5, ram_size));

  std::unique_ptr<USB::Device> device;
  if ((data[0] & 1) == 0)
    device = std::make_unique<USB::SkylanderUSB>();
  else
    device = std::make_unique<USB::InfinityUSB>();
  device->Attach();
  kReaders[(data[0] >> 1) % kReaders.size()](ios, *device, Common::swap32(data + 1));
  return 0;
}
