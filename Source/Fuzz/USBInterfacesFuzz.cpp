// The guest's USB interfaces (OH0 and its per-device requests, HIDv4, HIDv5, VEN) answering
// requests read from a RAM image, with one recording device of two interfaces plugged in: the
// first byte picks the interface and whether the request is an ioctl or an ioctlv, the next four
// give the request's address, and the rest is laid into MEM1 at address 0. Every message that
// reaches the device must be valid, with its data inside guest memory.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Common/BigEndian.h"
#include "Common/Swap.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/OH0/OH0.h"
#include "Core/IOS/USB/USB_HID/HIDv4.h"
#include "Core/IOS/USB/USB_HID/HIDv5.h"
#include "Core/IOS/USB/USB_VEN/VEN.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
using namespace IOS::HLE;
using namespace IOS::HLE::USB;

// A HID device with interfaces 0 (alternate settings 0 and 1) and 1, which checks and refuses
// every transfer it is handed.
class RecordingDevice final : public USB::Device
{
public:
  explicit RecordingDevice(Memory::MemoryManager& memory) : m_memory(memory)
  {
    m_id = 0x046DC21600000109;
  }
  DeviceDescriptor GetDeviceDescriptor() const override
  {
    return {18, 1, 0x200, 0, 0, 0, 64, 0x046D, 0xC216, 0x100, 0, 0, 0, 1};
  }
  std::vector<ConfigDescriptor> GetConfigurations() const override
  {
    return {{9, 2, 0x40, 2, 1, 0, 0x80, 0x32, 0}};
  }
  std::vector<InterfaceDescriptor> GetInterfaces(u8 config) const override
  {
    if (config != 0)
      return {};
    return {
        {9, 4, 0, 0, 1, 3, 0, 0, 0}, {9, 4, 0, 1, 2, 3, 0, 0, 0}, {9, 4, 1, 0, 1, 0xFF, 0, 0, 0}};
  }
  std::vector<EndpointDescriptor> GetEndpoints(u8 config, u8 interface, u8 alt) const override
  {
    if (config != 0)
      return {};
    if (interface == 0 && alt == 1)
      return {{7, 5, 0x81, 3, 64, 1, 0}, {7, 5, 0x02, 3, 64, 1, 0}};
    return {{7, 5, static_cast<u8>(0x81 + interface), 3, 8, 10, 0}};
  }
  bool Attach() override { return true; }
  bool AttachAndChangeInterface(u8) override { return true; }
  int CancelTransfer(u8) override { return 0; }
  int ChangeInterface(u8) override { return 0; }
  int GetNumberOfAltSettings(u8 interface) override { return interface == 0 ? 2 : 1; }
  int SetAltSetting(u8) override { return 0; }
  int SubmitTransfer(std::unique_ptr<IsoMessage> message) override
  {
    u32 total = 0;
    for (const u16 packet : message->packet_sizes)
      total += packet;
    VELMORA_FUZZ_CHECK(total <= message->length);
    return Check(*message, message->length);
  }
  int SubmitTransfer(std::unique_ptr<IntrMessage> message) override
  {
    return Check(*message, message->length);
  }
  int SubmitTransfer(std::unique_ptr<BulkMessage> message) override
  {
    return Check(*message, message->length);
  }
  int SubmitTransfer(std::unique_ptr<CtrlMessage> message) override
  {
    return Check(*message, message->length);
  }

private:
  int Check(const TransferCommand& message, u32 length) const
  {
    VELMORA_FUZZ_CHECK(message.IsValid());
    VELMORA_FUZZ_CHECK(length == 0 ||
                       m_memory.FindPointerForRange(message.data_address, length) != nullptr);
    // Refused: the interface answers at once and no reply is left pending.
    return kUSBRefused;
  }

  Memory::MemoryManager& m_memory;
};

struct Interfaces
{
  explicit Interfaces(EmulationKernel& ios)
      : oh0(std::make_shared<OH0>(ios, "/dev/usb/oh0")),
        hidv4(std::make_shared<USB_HIDv4>(ios, "/dev/usb/hid")),
        hidv5(std::make_shared<USB_HIDv5>(ios, "/dev/usb/hid")),
        ven(std::make_shared<USB_VEN>(ios, "/dev/usb/ven")),
        device(std::make_shared<RecordingDevice>(ios.GetSystem().GetMemory()))
  {
    const std::map<u64, std::shared_ptr<USB::Device>> devices{{device->GetId(), device}};
    for (USBHostDevice* host :
         std::initializer_list<USBHostDevice*>{oh0.get(), hidv4.get(), hidv5.get(), ven.get()})
    {
      host->OnScannerUpdate(devices);
    }
  }
  std::shared_ptr<OH0> oh0;
  std::shared_ptr<USB_HIDv4> hidv4;
  std::shared_ptr<USB_HIDv5> hidv5;
  std::shared_ptr<USB_VEN> ven;
  std::shared_ptr<RecordingDevice> device;
};
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // An ioctlv at 0x100 with its vectors at 0x140, an ioctl at 0x200; buffers from 0x400.
  Bytes ram(0x800);
  Fuzz::PutBE32Words(ram, 0x100, {IPC_CMD_IOCTLV, 0, 0, 12, 2, 2, 0x140});
  Fuzz::PutBE32Words(ram, 0x140, {0x400, 1, 0x404, 1, 0x408, 1, 0x410, 16});
  Fuzz::PutBE32Words(ram, 0x400, {0x02000000, 0x03000000});
  Fuzz::PutBE32Words(ram, 0x200, {IPC_CMD_IOCTL, 0, 0, 3, 0x500, 0x20, 0x600, 0x60});
  Fuzz::PutBE32Words(ram, 0x500, {0x001F0021, 0, 0x01000000, 0, 0, 0x81, 8, 0x700});
  std::vector<Bytes> seeds;
  for (u8 kind = 0; kind < 10; ++kind)
  {
    Bytes seed{kind, 0, 0, 0, 0};
    Common::PutBE32(&seed[1], kind % 2 == 0 ? 0x200 : 0x100);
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
  static Interfaces interfaces(ios);
  Memory::MemoryManager& memory = system.GetMemory();
  u8* ram = memory.GetRAM();
  const std::size_t ram_size = memory.GetRamSizeReal();
  std::fill_n(ram, ram_size, u8{0});
  std::memcpy(ram, data + 5, std::min(size - 5, ram_size));

  const u32 address = Common::swap32(data + 1);
  const u64 id = interfaces.device->GetId();
  const bool ioctlv = data[0] % 2 == 1;
  if (ioctlv)
  {
    const IOCtlVRequest request(memory, address);
    if (!request.is_valid)
      return 0;
    switch (data[0] / 2 % 5)
    {
    case 0:
      interfaces.oh0->IOCtlV(request);
      break;
    case 1:
      interfaces.oh0->DeviceIOCtlV(id, request);
      break;
    case 2:
      interfaces.hidv4->IOCtlV(request);
      break;
    case 3:
      interfaces.hidv5->IOCtlV(request);
      break;
    default:
      interfaces.ven->IOCtlV(request);
      break;
    }
    return 0;
  }
  const IOCtlRequest request(memory, address);
  if (!request.is_valid)
    return 0;
  switch (data[0] / 2 % 5)
  {
  case 0:
    interfaces.oh0->IOCtl(request);
    break;
  case 1:
    // A removal hook is kept: answer it again at once, as a close would.
    interfaces.oh0->DeviceIOCtl(id, request);
    interfaces.oh0->DeviceClose(id);
    break;
  case 2:
    interfaces.hidv4->IOCtl(request);
    break;
  case 3:
    interfaces.hidv5->IOCtl(request);
    break;
  default:
    interfaces.ven->IOCtl(request);
    break;
  }
  return 0;
}
