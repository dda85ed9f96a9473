#include "Core/IOS/USB/Common.h"

#include <algorithm>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/IOS/IOS.h"
#include "Core/System.h"

namespace IOS::HLE::USB
{
void DeviceDescriptor::Swap()
{
  bcdUSB = Common::swap16(bcdUSB);
  idVendor = Common::swap16(idVendor);
  idProduct = Common::swap16(idProduct);
  bcdDevice = Common::swap16(bcdDevice);
}

void ConfigDescriptor::Swap()
{
  wTotalLength = Common::swap16(wTotalLength);
}

void EndpointDescriptor::Swap()
{
  wMaxPacketSize = Common::swap16(wMaxPacketSize);
}

const IOCtlVRequest::IOVector* InVector(const IOCtlVRequest& ioctlv, std::size_t n)
{
  return n < ioctlv.in_vectors.size() ? &ioctlv.in_vectors[n] : nullptr;
}

const IOCtlVRequest::IOVector* IoVector(const IOCtlVRequest& ioctlv, std::size_t n)
{
  return n < ioctlv.io_vectors.size() ? &ioctlv.io_vectors[n] : nullptr;
}

u32 AddressOf(const IOCtlVRequest::IOVector* vector)
{
  return vector != nullptr ? vector->address : 0;
}

TransferCommand::TransferCommand(EmulationKernel& ios, const Request& ios_request_,
                                 u32 data_address_)
    : ios_request(ios_request_), data_address(data_address_), m_ios(ios)
{
}

Memory::MemoryManager& TransferCommand::GetMemory() const
{
  return m_ios.GetSystem().GetMemory();
}

void TransferCommand::OnTransferComplete(s32 return_value) const
{
  m_ios.EnqueueIPCReply(ios_request, return_value, 0, CoreTiming::FromThread::NON_CPU);
}

void TransferCommand::ScheduleTransferCompletion(s32 return_value, u32 expected_time_us) const
{
  const u64 ticks_per_second = m_ios.GetSystem().GetSystemTimers().GetTicksPerSecond();
  const s64 ticks = static_cast<s64>(u64{expected_time_us} * ticks_per_second / 1000000);
  m_ios.EnqueueIPCReply(ios_request, return_value, ticks, CoreTiming::FromThread::ANY);
}

std::unique_ptr<u8[]> TransferCommand::MakeBuffer(u32 size) const
{
  auto buffer = std::make_unique<u8[]>(size);
  // Messages without a data buffer were refused when they were read; an empty transfer may
  // come without one.
  if (size != 0 && data_address != 0)
    GetMemory().CopyFromEmu(buffer.get(), data_address, size);
  return buffer;
}

void TransferCommand::FillBuffer(const u8* src, u32 size) const
{
  if (size == 0)
    return;
  if (data_address == 0)
  {
    ERROR_LOG_FMT(IOS_USB, "Dropping {} bytes of a transfer without a data buffer", size);
    return;
  }
  GetMemory().CopyToEmu(data_address, src, size);
}

void TransferCommand::Refuse(std::string reason)
{
  if (!m_valid)
    return;
  m_valid = false;
  m_refusal = std::move(reason);
}

void TransferCommand::CheckData(u32 length)
{
  if (length == 0)
    return;
  if (data_address == 0)
    Refuse("invalid data address 0");
  else if (!IsInGuestMemory(GetMemory(), data_address, length))
    Refuse(fmt::format("{:#x} bytes at {:#010x} lie outside guest memory", length, data_address));
}

bool TransferCommand::Holds(const IOCtlVRequest::IOVector* buffer, u32 bytes, std::string_view what)
{
  if (buffer == nullptr)
    Refuse(fmt::format("{} is missing", what));
  else if (buffer->size < bytes)
    Refuse(fmt::format("{} holds {:#x} bytes, not {:#x}", what, buffer->size, bytes));
  return IsValid();
}

void IsoMessage::SetPacketReturnValue(u32 packet, u16 return_value) const
{
  GetMemory().Write_U16(return_value, packet_sizes_addr + packet * 2);
}

u16 IsoMessage::SpreadOverPackets(u16 total) const
{
  for (u32 i = 0; i < num_packets && i < packet_sizes.size(); ++i)
  {
    const u16 share = std::min(total, packet_sizes[i]);
    SetPacketReturnValue(i, share);
    total -= share;
  }
  return total;
}

void IsoMessage::ReadPacketSizes(u32 array_capacity)
{
  const Memory::MemoryManager& memory = GetMemory();
  const u32 array_size = u32{num_packets} * 2;
  if (array_size > array_capacity || (array_size != 0 && packet_sizes_addr == 0) ||
      !IsInGuestMemory(memory, packet_sizes_addr, array_size))
  {
    Refuse(fmt::format("{} packet sizes do not fit the {:#x}-byte array at {:#010x}", num_packets,
                       array_capacity, packet_sizes_addr));
    return;
  }
  u32 total = 0;
  packet_sizes.reserve(num_packets);
  for (u32 i = 0; i < num_packets; ++i)
  {
    packet_sizes.push_back(memory.Read_U16(packet_sizes_addr + i * 2));
    total += packet_sizes.back();
  }
  // The host transfer's buffer holds length bytes; packets needing more would run past it.
  if (total > length)
    Refuse(fmt::format("the packets need {:#x} bytes, the buffer holds {:#x}", total, length));
}

Device::~Device() = default;

u16 Device::GetVid() const
{
  return GetDeviceDescriptor().idVendor;
}

u16 Device::GetPid() const
{
  return GetDeviceDescriptor().idProduct;
}

bool Device::HasClass(u8 device_class) const
{
  if (GetDeviceDescriptor().bDeviceClass == device_class)
    return true;
  const std::vector<InterfaceDescriptor> interfaces = GetInterfaces(0);
  return std::any_of(interfaces.begin(), interfaces.end(),
                     [device_class](const auto& usb_interface)
                     { return usb_interface.bInterfaceClass == device_class; });
}

std::string Device::GetErrorName(int error_code) const
{
  return fmt::format("unknown error {}", error_code);
}
} // namespace IOS::HLE::USB
