// IPC request blocks as the guest lays them, through the IOS kernel's dispatcher to a recording
// device: the first two bytes give the number of requests, then come their big-endian
// addresses, and the rest is laid into MEM1 at address 0. Whatever the blocks hold, a device
// is only ever handed paths, buffers and vectors inside guest memory.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Common/BigEndian.h"
#include "Common/Swap.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
using namespace IOS::HLE;

constexpr char kDeviceName[] = "/dev/fuzz";
constexpr std::size_t kMaxRequests = 64;

// Touches both ends of every range it is handed, so that a range outside guest memory shows.
class RecordingDevice final : public Device
{
public:
  explicit RecordingDevice(EmulationKernel& ios) : Device(ios, kDeviceName) {}

  std::optional<IPCReply> Read(const ReadWriteRequest& request) override
  {
    return Touch(request.buffer, request.size);
  }
  std::optional<IPCReply> Write(const ReadWriteRequest& request) override
  {
    return Touch(request.buffer, request.size);
  }
  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override
  {
    Touch(request.buffer_in, request.buffer_in_size);
    return Touch(request.buffer_out, request.buffer_out_size);
  }
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override
  {
    VELMORA_FUZZ_CHECK(request.in_vectors.size() + request.io_vectors.size() <= kMaxVectors);
    for (std::size_t i = 0; const IOCtlVRequest::IOVector* vector = request.GetVector(i); ++i)
      Touch(vector->address, vector->size);
    return IPCReply{IPC_SUCCESS};
  }

private:
  IPCReply Touch(u32 address, u32 size)
  {
    if (size == 0)
      return IPCReply{IPC_SUCCESS};
    u8* bytes = m_ios.GetSystem().GetMemory().FindPointerForRange(address, size);
    VELMORA_FUZZ_CHECK(bytes != nullptr);
    bytes[0] ^= 1;
    bytes[size - 1] ^= 1;
    return IPCReply{static_cast<s32>(size & 0x7FFFFFFF)};
  }
};

EmulationKernel& StartKernel(Core::System& system)
{
  static EmulationKernel& kernel = [&system]() -> EmulationKernel&
  {
    static EmulationKernel ios(system);
    ios.AddDevice(std::make_shared<RecordingDevice>(ios));
    return ios;
  }();
  return kernel;
}

} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // Requests at 0x100, 0x140, ...; the path and the buffers from 0x800; vectors at 0x900.
  Bytes ram(0xA00);
  std::memcpy(&ram[0x800], kDeviceName, sizeof(kDeviceName));
  Fuzz::PutBE32Words(ram, 0x100, {IPC_CMD_OPEN, 0, 0, 0x800, 1});
  Fuzz::PutBE32Words(ram, 0x140, {IPC_CMD_READ, 0, 0, 0x840, 0x10});
  Fuzz::PutBE32Words(ram, 0x180, {IPC_CMD_IOCTL, 0, 0, 1, 0x840, 8, 0x860, 8});
  Fuzz::PutBE32Words(ram, 0x1C0, {IPC_CMD_IOCTLV, 0, 0, 1, 1, 1, 0x900});
  Fuzz::PutBE32Words(ram, 0x900, {0x840, 4, 0x880, 4});
  Fuzz::PutBE32Words(ram, 0x200, {IPC_CMD_CLOSE, 0, 0});
  const u32 addresses[] = {0x100, 0x140, 0x180, 0x1C0, 0x200};

  Bytes seed{0, static_cast<u8>(std::size(addresses))};
  for (const u32 address : addresses)
  {
    seed.resize(seed.size() + 4);
    Common::PutBE32(&seed[seed.size() - 4], address);
  }
  seed.insert(seed.end(), ram.begin(), ram.end());
  return {seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  EmulationKernel& ios = StartKernel(system);
  Memory::MemoryManager& memory = system.GetMemory();
  u8* ram = memory.GetRAM();
  const std::size_t ram_size = memory.GetRamSizeReal();

  // Each input starts with every descriptor closed.
  std::fill_n(ram, ram_size, u8{0});
  for (u32 fd = 0; fd < kMaxFileDescriptors; ++fd)
  {
    Common::PutBE32(ram, IPC_CMD_CLOSE);
    Common::PutBE32(ram + 8, fd);
    ios.HandleIPCCommand(0);
  }

  const std::size_t count = std::min<std::size_t>(Common::swap16(data), kMaxRequests);
  const std::size_t addresses_end = std::min(size, 2 + 4 * count);
  const std::size_t image = std::min(size - addresses_end, ram_size);
  std::fill_n(ram, ram_size, u8{0});
  std::memcpy(ram, data + addresses_end, image);
  for (std::size_t at = 2; at + 4 <= addresses_end; at += 4)
    ios.HandleIPCCommand(Common::swap32(data + at));
  return 0;
}
