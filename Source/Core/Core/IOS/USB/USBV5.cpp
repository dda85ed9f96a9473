/*
 * Reads USBv5 transfer messages from their command block and keeps the table through which the
 * guest names device interfaces. News of a device reaches OnDeviceChange, which only edits the
 * table; OnDeviceChangesDone then ends the batch by answering the waiting device-change request
 * or, if none waits, by noting that changes are pending for the next one. The ids written in that
 * answer come back at the start of later requests, where FindDeviceEntry turns them into an entry,
 * whose host_id leads to the device. The table mutex is taken last, and is held while a handler or
 * submitter uses an entry.
 */
#include "Core/IOS/USB/USBV5.h"

#include <cstring>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/System.h"

namespace IOS::HLE::USB
{
namespace
{
// The command block's bytes a message reads, up to the endpoint of a bulk transfer.
constexpr u32 kV5BlockBytes = 19;

u32 SizeOf(const IOCtlVRequest::IOVector* vector)
{
  // Lets a length be taken from a vector that may be absent; a missing one counts as empty.
  return vector != nullptr ? vector->size : 0;
}
} // namespace

V5CtrlMessage::V5CtrlMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : CtrlMessage(ios, ioctlv, AddressOf(ioctlv.GetVector(1)))
{
  // The minimum of 0 lets vector 1 be empty, as in a control request without data, but it must be
  // present.
  if (!Holds(InVector(ioctlv, 0), kV5BlockBytes, "the command block") ||
      !Holds(ioctlv.GetVector(1), 0, "vector 1"))
  {
    return;
  }
  const Memory::MemoryManager& memory = GetMemory();
  const u32 block = ioctlv.in_vectors[0].address;
  request_type = memory.Read_U8(block + 8);
  request = memory.Read_U8(block + 9);
  // Unlike the V0 control fields, value and index are big-endian here and need no swap.
  value = memory.Read_U16(block + 10);
  index = memory.Read_U16(block + 12);
  length = static_cast<u16>(SizeOf(ioctlv.GetVector(1)));
  CheckData(length);
}

V5BulkMessage::V5BulkMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : BulkMessage(ios, ioctlv, AddressOf(ioctlv.GetVector(1)))
{
  if (!Holds(InVector(ioctlv, 0), kV5BlockBytes, "the command block") ||
      !Holds(ioctlv.GetVector(1), 0, "vector 1"))
  {
    return;
  }
  endpoint = GetMemory().Read_U8(ioctlv.in_vectors[0].address + 18);
  // The block's length is not consulted: the size of the data vector is the transfer length.
  length = SizeOf(ioctlv.GetVector(1));
  CheckData(length);
}

V5IntrMessage::V5IntrMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : IntrMessage(ios, ioctlv, AddressOf(ioctlv.GetVector(1)))
{
  if (!Holds(InVector(ioctlv, 0), kV5BlockBytes, "the command block") ||
      !Holds(ioctlv.GetVector(1), 0, "vector 1"))
  {
    return;
  }
  // An interrupt transfer has its endpoint at byte 14 of the block, a bulk transfer at byte 18 and
  // an isochronous one at byte 17.
  endpoint = GetMemory().Read_U8(ioctlv.in_vectors[0].address + 14);
  length = SizeOf(ioctlv.GetVector(1));
  CheckData(length);
}

V5IsoMessage::V5IsoMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : IsoMessage(ios, ioctlv, AddressOf(ioctlv.GetVector(2)))
{
  if (!Holds(InVector(ioctlv, 0), kV5BlockBytes, "the command block") ||
      !Holds(ioctlv.GetVector(1), 0, "vector 1") || !Holds(ioctlv.GetVector(2), 0, "vector 2"))
  {
    return;
  }
  const Memory::MemoryManager& memory = GetMemory();
  const u32 block = ioctlv.in_vectors[0].address;
  num_packets = memory.Read_U8(block + 16);
  endpoint = memory.Read_U8(block + 17);
  packet_sizes_addr = ioctlv.GetVector(1)->address;
  length = ioctlv.GetVector(2)->size;
  CheckData(length);
  if (!IsValid())
    return;
  // This can refuse the message too, which is why IsValid() is asked again before the totals are
  // compared.
  ReadPacketSizes(ioctlv.GetVector(1)->size);
  // A u32 cannot overflow here: num_packets comes from one byte, and 255 sizes of at most 65535
  // add up to 16,711,425. Eight packets of 48 bytes need a data vector of exactly 384 (0x180).
  u32 total = 0;
  for (const u16 size : packet_sizes)
    total += size;
  if (IsValid() && total != length)
    Refuse(fmt::format("wrong buffer size ({:#x} != {:#x})", length, total));
}
} // namespace IOS::HLE::USB

namespace IOS::HLE
{
namespace
{
constexpr u32 kUSBV5Version = 0x50001;
// Stands in the first byte of a device id where the interface number is not put there.
// FindDeviceEntry skips that byte, so both kinds of id are looked up alike.
constexpr u8 kVENInterfaceByte = 0xE7;

// Takes the record by value, so Swap() changes a copy and not the caller's descriptor. The caller
// gives the number of bytes the guest's layout has room for, which need not be sizeof(T).
template <typename T>
void WriteRecord(Memory::MemoryManager& memory, T record, u32 address, u32 size)
{
  record.Swap();
  memory.CopyToEmu(address, &record, size);
}
} // namespace

void USBV5HostDevice::DoState(PointerWrap& p)
{
  {
    // The hook mutex guards the pending flag as well as the request. The order of the Do calls is
    // the layout of the savestate, so moving one makes existing states unreadable.
    std::lock_guard lock(m_devicechange_hook_request_mutex);
    p.Do(m_has_pending_changes);
    DoPendingRequestState(p, m_devicechange_hook_request, kDeviceChangeBufferSize);
  }
  {
    std::lock_guard lock(m_usbv5_devices_mutex);
    p.Do(m_usbv5_devices);
  }
  USBHostDevice::DoState(p);
}

std::optional<IPCReply> USBV5HostDevice::HandleCommonIOCtl(const IOCtlRequest& request)
{
  // An empty result means that no reply is sent on return. Of the cases here only the
  // device-change request can give one.
  switch (request.request)
  {
  case IOCTL_USBV5_GETVERSION:
    return GetVersion(request);
  case IOCTL_USBV5_GETDEVICECHANGE:
    return GetDeviceChange(request);
  case IOCTL_USBV5_SHUTDOWN:
    return Shutdown(request);
  case IOCTL_USBV5_ATTACHFINISH:
    return IPCReply(IPC_SUCCESS);
  case IOCTL_USBV5_SUSPEND_RESUME:
    return WithDeviceEntry(request,
                           [&](USBV5DeviceEntry& entry) { return SuspendResume(entry, request); });
  default:
    request.DumpUnknown(m_ios.GetSystem().GetMemory(), GetDeviceName(),
                        Common::Log::LogType::IOS_USB);
    return IPCReply(IPC_SUCCESS);
  }
}

IPCReply USBV5HostDevice::GetVersion(const IOCtlRequest& request) const
{
  // The output must be exactly 32 bytes although only its first word is written; the rest keeps
  // what the guest had there.
  if (request.buffer_in != 0 || request.buffer_in_size != 0 || request.buffer_out == 0 ||
      request.buffer_out_size != 32)
  {
    return IPCReply(USB::kUSBInvalid);
  }
  m_ios.GetSystem().GetMemory().Write_U32(kUSBV5Version, request.buffer_out);
  return IPCReply(IPC_SUCCESS);
}

std::optional<IPCReply> USBV5HostDevice::GetDeviceChange(const IOCtlRequest& request)
{
  if (request.buffer_out == 0 || request.buffer_out_size != kDeviceChangeBufferSize)
    return IPCReply(USB::kUSBInvalid);
  // The device mutex comes before the hook mutex, and AnswerDeviceChangeHook takes the table mutex
  // after both.
  std::lock_guard devices_lock(m_devices_mutex);
  std::lock_guard lock(m_devicechange_hook_request_mutex);
  // Only one request can wait at a time: a second is refused and the first stays pending.
  if (m_devicechange_hook_request)
    return IPCReply(USB::kUSBInvalid);
  m_devicechange_hook_request = std::make_unique<IOCtlRequest>(request);
  // The flag starts out true, so a first request is answered at once with the table as it stands,
  // even if that means 0 records. Later ones wait until a batch of changes ends. The request has
  // to be stored first, because the answer is built from the stored copy, and the flag is cleared
  // here because AnswerDeviceChangeHook only ever sets it.
  if (m_has_pending_changes)
  {
    AnswerDeviceChangeHook();
    m_has_pending_changes = false;
  }
  // Also correct when the request was just answered: that reply is already queued, and returning
  // another would answer it twice.
  return std::nullopt;
}

IPCReply USBV5HostDevice::Shutdown(const IOCtlRequest& request)
{
  if (request.buffer_in != 0 || request.buffer_in_size != 0 || request.buffer_out != 0 ||
      request.buffer_out_size != 0)
  {
    return IPCReply(USB::kUSBInvalid);
  }
  std::lock_guard lock(m_devicechange_hook_request_mutex);
  // The waiting request is completed with 0, which reads as an answer with no records, so the
  // guest is not left waiting on it.
  if (m_devicechange_hook_request)
  {
    m_ios.EnqueueIPCReply(*m_devicechange_hook_request, IPC_SUCCESS);
    m_devicechange_hook_request.reset();
  }
  return IPCReply(IPC_SUCCESS);
}

void USBV5HostDevice::DropDeviceChangeRequest()
{
  std::lock_guard lock(m_devicechange_hook_request_mutex);
  m_devicechange_hook_request.reset();
}

// Resolves an id of four bytes: byte 1 is the slot, bytes 2-3 the device number, and byte 0 is
// ignored. For 00 1F 00 21 that is slot 31, number 33. If a later batch has refilled the slot
// under number 34, the old id finds nothing instead of reaching the new device. The table mutex
// must be held for the call and for as long as the pointer is used.
USBV5DeviceEntry* USBV5HostDevice::FindDeviceEntry(u32 id_address)
{
  const Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const u8 index = memory.Read_U8(id_address + 1);
  const u16 number = memory.Read_U16(id_address + 2);
  // The slot byte can be as high as 255, so it is tested before it indexes the 32 entries.
  if (index >= kMaxEntries)
    return nullptr;
  USBV5DeviceEntry& entry = m_usbv5_devices[index];
  return entry.in_use && entry.number == number ? &entry : nullptr;
}

USBV5DeviceEntry* USBV5HostDevice::FindDeviceEntry(const IOCtlRequest& request)
{
  return FindDeviceEntry(request.buffer_in);
}

std::size_t USBV5HostDevice::IndexOf(const USBV5DeviceEntry& entry) const
{
  // Works by address, so the entry must be a reference into the table; a copy would give a
  // meaningless index.
  return static_cast<std::size_t>(&entry - m_usbv5_devices.data());
}

IPCReply USBV5HostDevice::WithDeviceEntry(const IOCtlRequest& request, const EntryHandler& handler)
{
  // The exact size also lets handlers read the argument at byte 8 without a test of their own.
  if (request.buffer_in == 0 || request.buffer_in_size != kDeviceRequestSize)
    return IPCReply(USB::kUSBInvalid);
  // Both locks stay held while the handler runs, so the entry cannot be freed or refilled under
  // it. A handler must not lock the table mutex again, as a std::mutex is not recursive.
  std::lock_guard devices_lock(m_devices_mutex);
  std::lock_guard lock(m_usbv5_devices_mutex);
  USBV5DeviceEntry* const entry = FindDeviceEntry(request);
  if (entry == nullptr)
    return IPCReply(USB::kUSBInvalid);
  return handler(*entry);
}

IPCReply USBV5HostDevice::SetAlternateSetting(USBV5DeviceEntry& entry, const IOCtlRequest& request)
{
  const std::shared_ptr<USB::Device> device = GetDeviceById(entry.host_id);
  // The interface has to be claimed before its setting can change. A missing device or a failed
  // claim is answered as refused, a setting the device rejects as invalid.
  if (!device || !device->AttachAndChangeInterface(entry.interface_number))
    return IPCReply(USB::kUSBRefused);
  const u8 alt = m_ios.GetSystem().GetMemory().Read_U8(request.buffer_in + 8);
  return IPCReply(device->SetAltSetting(alt) == 0 ? USB::kUSBSuccess : USB::kUSBInvalid);
}

IPCReply USBV5HostDevice::SuspendResume(USBV5DeviceEntry& entry, const IOCtlRequest& request)
{
  const std::shared_ptr<USB::Device> device = GetDeviceById(entry.host_id);
  if (!device)
    return IPCReply(USB::kUSBInvalid);
  // Any non-zero word at byte 8 means resume. The command is only logged; the device is left as it
  // is.
  const u32 resumed = m_ios.GetSystem().GetMemory().Read_U32(request.buffer_in + 8);
  INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] Received {} command", device->GetVid(),
               device->GetPid(), entry.interface_number, resumed != 0 ? "resume" : "suspend");
  return IPCReply(IPC_SUCCESS);
}

std::optional<IPCReply> USBV5HostDevice::HandleTransfer(const IOCtlVRequest& request,
                                                        const TransferSubmitter& submit)
{
  // FindDeviceEntry reads four bytes from this address, so a shorter vector is turned away first.
  if (request.in_vectors.empty() || request.in_vectors[0].size < 4)
    return IPCReply(USB::kUSBInvalid);
  std::lock_guard devices_lock(m_devices_mutex);
  std::lock_guard lock(m_usbv5_devices_mutex);
  USBV5DeviceEntry* const entry = FindDeviceEntry(request.in_vectors[0].address);
  if (entry == nullptr)
    return IPCReply(USB::kUSBInvalid);
  const std::shared_ptr<USB::Device> device = GetDeviceById(entry->host_id);
  // The id was good but its device has left the list, which the guest is told with a different
  // code from the one for a bad id.
  if (!device)
    return IPCReply(USB::kUSBNoDevice);
  // The transfer itself reports a device that could not be readied.
  if (request.request == IOCTLV_USBV5_CTRLMSG)
    device->Attach();
  else
    device->AttachAndChangeInterface(entry->interface_number);
  // The submitter runs with the device and table mutexes held, so it may use the entry directly
  // but must not lock the table itself.
  return SubmitTransfer(device.get(), request.request,
                        [&] { return submit(*device, *entry, request); });
}

std::optional<USB::InterfaceDescriptor>
USBV5HostDevice::WriteDeviceInfo(const IOCtlRequest& request, USB::Device& device,
                                 const USBV5DeviceEntry& entry, u32 descriptor_offset,
                                 u32 config_offset, u32 interface_offset) const
{
  // The size and address of both buffers are the caller's to check: the output must have room for
  // 18, 10 and 9 bytes at the three offsets.
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const u8 alt = memory.Read_U8(request.buffer_in + 8);
  const std::vector<USB::ConfigDescriptor> configs = device.GetConfigurations();
  // Index 0 is the first configuration, the same one configs.front() describes below and the one
  // OnDeviceChange lists interfaces from.
  const std::vector<USB::InterfaceDescriptor> interfaces = device.GetInterfaces(0);
  const auto usb_interface =
      std::find_if(interfaces.begin(), interfaces.end(),
                   [&](const auto& descriptor)
                   {
                     return descriptor.bInterfaceNumber == entry.interface_number &&
                            descriptor.bAlternateSetting == alt;
                   });
  // Nothing is written for a request that is answered -4.
  if (configs.empty() || usb_interface == interfaces.end())
    return std::nullopt;

  memory.Memset(request.buffer_out, 0, request.buffer_out_size);
  // The answer opens with the device id, copied from the request's first word.
  memory.Write_U32(memory.Read_U32(request.buffer_in), request.buffer_out);
  memory.Write_U32(1, request.buffer_out + 4);
  WriteRecord(memory, device.GetDeviceDescriptor(), request.buffer_out + descriptor_offset, 18);
  WriteRecord(memory, configs.front(), request.buffer_out + config_offset, 10);
  WriteRecord(memory, *usb_interface, request.buffer_out + interface_offset, 9);
  return *usb_interface;
}

void USBV5HostDevice::OnDeviceChange(DeviceChange change, std::shared_ptr<USB::Device> device)
{
  std::lock_guard lock(m_usbv5_devices_mutex);
  const u64 host_id = device->GetId();
  if (change == DeviceChange::Removed)
  {
    for (USBV5DeviceEntry& entry : m_usbv5_devices)
    {
      // Only in_use is cleared. That is enough to free the slot, since FindDeviceEntry, the search
      // for a free slot and the device-change answer all test it first.
      if (entry.host_id == host_id)
        entry.in_use = 0;
    }
    return;
  }
  // A device announced again (after a savestate load) replaces the entries it had.
  for (USBV5DeviceEntry& entry : m_usbv5_devices)
  {
    if (entry.host_id == host_id)
      entry.in_use = 0;
  }
  // The device-info answer needs a first configuration: a device without one is not listed.
  if (device->GetConfigurations().empty())
  {
    WARN_LOG_FMT(IOS_USB, "{} - Not listing {:04x}:{:04x}: it has no configuration",
                 GetDeviceName(), device->GetVid(), device->GetPid());
    return;
  }
  for (const USB::InterfaceDescriptor& usb_interface : device->GetInterfaces(0))
  {
    // The descriptors include one per alternate setting. Keeping setting 0 alone gives each
    // interface a single entry; the number of settings is reported in its record instead.
    if (usb_interface.bAlternateSetting != 0)
      continue;
    // Slots are filled from the top: on an empty table, a device with interfaces 0 and 1 gets
    // slots 31 and 30. AnswerDeviceChangeHook walks down from 31 too, so the records come out in
    // that order.
    auto it = std::find_if(m_usbv5_devices.rbegin(), m_usbv5_devices.rend(),
                           [](const USBV5DeviceEntry& entry) { return !entry.in_use; });
    // With all 32 slots in use the remaining interfaces go unlisted, while those already entered
    // stay.
    if (it == m_usbv5_devices.rend())
      return;
    it->in_use = 1;
    it->interface_number = usb_interface.bInterfaceNumber;
    it->number = m_current_device_number;
    it->host_id = host_id;
  }
}

void USBV5HostDevice::OnDeviceChangesDone()
{
  {
    std::lock_guard lock(m_devicechange_hook_request_mutex);
    AnswerDeviceChangeHook();
  }
  // Raised only once the batch is over, so entries made together share a number (33 in the first
  // batch) and those of the next batch get another (34).
  ++m_current_device_number;
}

void USBV5HostDevice::AnswerDeviceChangeHook()
{
  // With nobody waiting, the change is remembered, and the next GetDeviceChange is answered
  // immediately.
  if (!m_devicechange_hook_request)
  {
    m_has_pending_changes = true;
    return;
  }
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const u32 output = m_devicechange_hook_request->buffer_out;
  std::lock_guard devices_lock(m_devices_mutex);
  std::lock_guard lock(m_usbv5_devices_mutex);
  u8 count = 0;
  for (int index = static_cast<int>(kMaxEntries) - 1; index >= 0; --index)
  {
    const USBV5DeviceEntry& entry = m_usbv5_devices[index];
    if (!entry.in_use)
      continue;
    const auto device = m_devices.find(entry.host_id);
    // An entry can outlast its device in the list; it is passed over, as there is no vendor or
    // product id to report.
    if (device == m_devices.end())
      continue;
    // Placed by count rather than by slot, so free slots leave no gaps: entries in slots 31 and 29
    // go to offsets 0 and 12. A full table ends at 32 * 12 = 0x180, exactly the size
    // GetDeviceChange insists on.
    const u32 record = output + 12u * count;
    const u8 id_byte = PutsInterfaceInDeviceId() ? entry.interface_number : kVENInterfaceByte;
    // These first four bytes are the id the guest sends back. Interface 0 in slot 31 with number
    // 33 becomes 00 1F 00 21, or E7 1F 00 21 without the interface number.
    memory.Write_U8(id_byte, record);
    memory.Write_U8(static_cast<u8>(index), record + 1);
    memory.Write_U16(entry.number, record + 2);
    memory.Write_U16(device->second->GetVid(), record + 4);
    memory.Write_U16(device->second->GetPid(), record + 6);
    memory.Write_U16(entry.number, record + 8);
    memory.Write_U8(entry.interface_number, record + 10);
    memory.Write_U8(static_cast<u8>(device->second->GetNumberOfAltSettings(entry.interface_number)),
                    record + 11);
    ++count;
  }
  // The number of records is the request's return value. FromThread::ANY is needed because this
  // runs for a guest request as well as at the end of a batch of device changes. The reply uses
  // the stored request, so it is queued before the reset.
  m_ios.EnqueueIPCReply(*m_devicechange_hook_request, count, 0, CoreTiming::FromThread::ANY);
  m_devicechange_hook_request.reset();
  INFO_LOG_FMT(IOS_USB, "{} USBv5 device(s), including interfaces", count);
}
} // namespace IOS::HLE
