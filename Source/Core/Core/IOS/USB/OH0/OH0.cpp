/*
 * Dispatches the guest's requests by number, and either answers at once or parks the request's
 * guest address in a hook map and returns no reply. Parked requests are answered later through
 * AnswerInsertionHook and AnswerRemovalHook, on a device change, a cancel, a close or a reset.
 * DeviceOpen picks a free matching device and records its id in m_opened_devices; transfers to it
 * are checked against their buffers before a message object is built. m_devices_mutex guards the
 * devices and opened ids, m_hooks_mutex the two hook maps.
 */
#include "Core/IOS/USB/OH0/OH0.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/USBV0.h"
#include "Core/System.h"

namespace IOS::HLE
{
namespace
{
// Fixed answer of GetRhDesca, the same whatever devices are plugged in.
constexpr u32 kRhDesca = 0x02000302;

// Values are compared with the number in the guest's request, so they cannot be renumbered. Names
// with IOCTL_ arrive through IOCtl or DeviceIOCtl, those with IOCTLV_ through IOCtlV or
// DeviceIOCtlV.
enum : u32
{
  // Root requests.
  IOCTL_USBV0_GETRHDESCA = 15,
  IOCTL_USBV0_CANCELINSERTIONHOOK = 31,
  IOCTLV_USBV0_GETDEVLIST = 12,
  IOCTLV_USBV0_GETRHPORTSTATUS = 20,
  IOCTLV_USBV0_SETRHPORTSTATUS = 25,
  IOCTLV_USBV0_DEVINSERTHOOK = 27,
  IOCTLV_USBV0_DEVICECLASSCHANGE = 28,
  IOCTLV_USBV0_DEVINSERTHOOKID = 30,
  // Device node requests.
  IOCTLV_USBV0_CTRLMSG = 0,
  IOCTLV_USBV0_BLKMSG = 1,
  IOCTLV_USBV0_INTRMSG = 2,
  IOCTL_USBV0_SUSPENDDEV = 5,
  IOCTL_USBV0_RESUMEDEV = 6,
  IOCTLV_USBV0_ISOMSG = 9,
  IOCTLV_USBV0_LBLKMSG = 10,
  IOCTL_USBV0_DEVREMOVALHOOK = 26,
  IOCTL_USBV0_RESET_DEVICE = 29,
  IOCTLV_USBV0_UNKNOWN_32 = 32,
};

// Vendor 0x1234 and product 0xABCD give 0xABCD1234. The vendor sits in the low half so that a bare
// vendor id also works as a lookup key under VendorOrder. The cast comes before the shift because
// a u16 would be promoted to a signed int, which a product of 0x8000 or more would overflow.
u32 InsertionKey(u16 vid, u16 pid)
{
  return static_cast<u32>(pid) << 16 | vid;
}
} // namespace

OH0::OH0(EmulationKernel& ios, const std::string& device_name) : USBHostDevice(ios, device_name) {}

// Leaving the scanner must happen in this body, while the hook maps and the OnDeviceChange
// override still exist; a device change arriving later would touch destroyed members.
OH0::~OH0()
{
  // Pending hooks are dropped unanswered: the guest that posted them is going away.
  UnregisterFromScanner();
}

std::optional<IPCReply> OH0::Open(const OpenRequest& request)
{
  // Kernel versions with the NewUSB feature do not offer this interface, so the open is refused
  // before the base class sees it.
  if (HasFeature(m_ios.GetVersion(), Feature::NewUSB))
    return IPCReply(USB::kUSBRefused);
  return USBHostDevice::Open(request);
}

std::optional<IPCReply> OH0::IOCtl(const IOCtlRequest& request)
{
  request.Log(GetDeviceName(), Common::Log::LogType::IOS_USB);
  switch (request.request)
  {
  case IOCTL_USBV0_GETRHDESCA:
    return GetRhDesca(request);
  case IOCTL_USBV0_CANCELINSERTIONHOOK:
    return CancelInsertionHook(request);
  default:
    return IPCReply(USB::kUSBInvalid);
  }
}

// An empty optional from a handler means that no reply is sent now and the guest's request stays
// pending; the hook registrations rely on this.
std::optional<IPCReply> OH0::IOCtlV(const IOCtlVRequest& request)
{
  INFO_LOG_FMT(IOS_USB, "/dev/usb/oh0 - IOCtlV {}", request.request);
  switch (request.request)
  {
  case IOCTLV_USBV0_GETDEVLIST:
    return GetDeviceList(request);
  case IOCTLV_USBV0_GETRHPORTSTATUS:
    return GetRhPortStatus(request);
  case IOCTLV_USBV0_SETRHPORTSTATUS:
    return SetRhPortStatus(request);
  case IOCTLV_USBV0_DEVINSERTHOOK:
    return RegisterInsertionHook(request);
  case IOCTLV_USBV0_DEVICECLASSCHANGE:
    return RegisterClassChangeHook(request);
  case IOCTLV_USBV0_DEVINSERTHOOKID:
    return RegisterInsertionHookWithID(request);
  default:
    return IPCReply(USB::kUSBInvalid);
  }
}

// The stream order is insertion hooks, removal hooks, the count of opened devices, their ids, then
// the base state; reading and writing must keep the same order. Hooks are stored as guest
// addresses rather than host pointers, so they still make sense after a load.
void OH0::DoState(PointerWrap& p)
{
  // Released before the host base state, which may join the scanner (whose locks come first).
  std::unique_lock lock(m_devices_mutex);
  if (p.IsReadMode() && !m_devices.empty())
  {
    Core::DisplayMessage("It is suggested that you unplug and replug all connected USB devices.",
                         5000);
    Core::DisplayMessage("If USB doesn't work properly, an emulation reset may be needed.", 5000);
  }
  {
    // Here the hooks mutex is taken inside the devices mutex. The other methods take the two one
    // after the other, and none may take the devices mutex while holding the hooks mutex, or it
    // could deadlock with this one.
    std::lock_guard hooks_lock(m_hooks_mutex);
    // In the map's vendor order; the stream holds (key, request address) pairs after a count.
    std::vector<std::pair<u32, u32>> insertion_hooks(m_insertion_hooks.begin(),
                                                     m_insertion_hooks.end());
    p.Do(insertion_hooks);
    if (p.IsReadMode())
      m_insertion_hooks = {insertion_hooks.begin(), insertion_hooks.end()};
    p.Do(m_removal_hooks);
  }
  u32 count = static_cast<u32>(m_opened_devices.size());
  p.Do(count);
  if (p.IsReadMode())
  {
    m_opened_devices.clear();
    // The mode is tested again on each turn so that the loop stops once the stream leaves read
    // mode, instead of running through a count that may be damaged.
    for (u32 i = 0; i < count && p.IsReadMode(); ++i)
    {
      u64 id = 0;
      p.Do(id);
      m_opened_devices.insert(id);
    }
  }
  else
  {
    for (u64 id : m_opened_devices)
      p.Do(id);
  }
  lock.unlock();
  USBHostDevice::DoState(p);
}

// The hook's own request is answered with kUSBHookCancelled, while this request succeeds even if
// no hook was waiting. Only the first two of the four input bytes are read: the vendor alone
// identifies a hook.
IPCReply OH0::CancelInsertionHook(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size != 4)
    return IPCReply(USB::kUSBInvalid);
  const u16 vid = m_ios.GetSystem().GetMemory().Read_U16(request.buffer_in);
  AnswerInsertionHook(vid, USB::kUSBHookCancelled);
  return IPCReply(IPC_SUCCESS);
}

// The inputs are the largest number of entries wanted and the interface class to match; the
// outputs are the number found and an array of 8-byte entries. Devices come in ascending order of
// id, and those past the limit are left out without an error.
IPCReply OH0::GetDeviceList(const IOCtlVRequest& request) const
{
  if (!request.HasNumberOfValidVectors(2, 2))
    return IPCReply(USB::kUSBInvalid);
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const auto& in = request.in_vectors;
  const auto& io = request.io_vectors;
  if (in[0].size < 1 || in[1].size < 1 || io[0].size < 1)
    return IPCReply(USB::kUSBInvalid);
  const u8 max_entries = memory.Read_U8(in[0].address);
  // The array must have exactly the announced size: 3 entries need 24 bytes. This also bounds the
  // writes below, since entries stays under max_entries.
  if (io[1].size != max_entries * 8u)
    return IPCReply(USB::kUSBInvalid);
  const u8 interface_class = memory.Read_U8(in[1].address);

  std::lock_guard lock(m_devices_mutex);
  u8 entries = 0;
  for (const auto& [id, device] : m_devices)
  {
    if (entries >= max_entries)
      break;
    if (!device->HasClass(interface_class))
      continue;
    // Entry 2 starts at offset 16: a zero word there, the vendor id at 20 and the product id at
    // 22.
    const u32 entry = io[1].address + 8u * entries;
    memory.Write_U32(0, entry);
    memory.Write_U16(device->GetVid(), entry + 4);
    memory.Write_U16(device->GetPid(), entry + 6);
    ++entries;
  }
  memory.Write_U8(entries, io[0].address);
  return IPCReply(IPC_SUCCESS);
}

IPCReply OH0::GetRhDesca(const IOCtlRequest& request) const
{
  if (request.buffer_out == 0 || request.buffer_out_size != 4)
    return IPCReply(USB::kUSBInvalid);
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  memory.Write_U32(kRhDesca, request.buffer_out);
  request.Dump(memory, GetDeviceName(), Common::Log::LogType::IOS_USB,
               Common::Log::LogLevel::LWARNING);
  return IPCReply(IPC_SUCCESS);
}

IPCReply OH0::GetRhPortStatus(const IOCtlVRequest& request) const
{
  if (!request.HasNumberOfValidVectors(1, 1))
    return IPCReply(USB::kUSBInvalid);
  ERROR_LOG_FMT(IOS_USB, "Unimplemented IOCtlV: IOCTLV_USBV0_GETRHPORTSTATUS");
  request.Dump(m_ios.GetSystem().GetMemory(), GetDeviceName(), Common::Log::LogType::IOS_USB,
               Common::Log::LogLevel::LERROR);
  return IPCReply(IPC_SUCCESS);
}

IPCReply OH0::SetRhPortStatus(const IOCtlVRequest& request)
{
  if (!request.HasNumberOfValidVectors(2, 0))
    return IPCReply(USB::kUSBInvalid);
  ERROR_LOG_FMT(IOS_USB, "Unimplemented IOCtlV: IOCTLV_USBV0_SETRHPORTSTATUS");
  request.Dump(m_ios.GetSystem().GetMemory(), GetDeviceName(), Common::Log::LogType::IOS_USB,
               Common::Log::LogLevel::LERROR);
  return IPCReply(IPC_SUCCESS);
}

// A device already present with both ids answers the request at once. Otherwise its address is
// parked until AnswerInsertionHook finds it by vendor.
std::optional<IPCReply> OH0::RegisterInsertionHook(const IOCtlVRequest& request)
{
  if (!request.HasNumberOfValidVectors(2, 0) || request.in_vectors[0].size < 2 ||
      request.in_vectors[1].size < 2)
  {
    return IPCReply(USB::kUSBInvalid);
  }
  const Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const u16 vid = memory.Read_U16(request.in_vectors[0].address);
  const u16 pid = memory.Read_U16(request.in_vectors[1].address);
  // This check locks and releases the devices mutex by itself, so it has to come before the hooks
  // mutex is taken.
  if (HasDeviceWithIds(vid, pid))
    return IPCReply(IPC_SUCCESS);

  std::lock_guard lock(m_hooks_mutex);
  // A vendor already hooked keeps its key and waits with this request.
  m_insertion_hooks.insert_or_assign(InsertionKey(vid, pid), request.address);
  return std::nullopt;
}

std::optional<IPCReply> OH0::RegisterInsertionHookWithID(const IOCtlVRequest& request)
{
  if (!request.HasNumberOfValidVectors(3, 1) || request.in_vectors[0].size < 2 ||
      request.in_vectors[1].size < 2 || request.in_vectors[2].size < 1 ||
      request.io_vectors[0].size < 4)
  {
    return IPCReply(USB::kUSBInvalid);
  }
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const u16 vid = memory.Read_U16(request.in_vectors[0].address);
  const u16 pid = memory.Read_U16(request.in_vectors[1].address);
  // Exactly 1 asks to wait for a new arrival even though a matching device is already present; any
  // other value, such as 0 or 2, lets a present device answer at once.
  const bool trigger_only_for_new_device = memory.Read_U8(request.in_vectors[2].address) == 1;
  if (!trigger_only_for_new_device && HasDeviceWithIds(vid, pid))
    return IPCReply(IPC_SUCCESS);

  std::lock_guard lock(m_hooks_mutex);
  // An existing hook of the vendor keeps its request.
  m_insertion_hooks.emplace(InsertionKey(vid, pid), request.address);
  // The id handed to the guest has the vendor in the high half, the reverse of InsertionKey:
  // vendor 0x1234 and product 0xABCD give 0x1234ABCD here.
  memory.Write_U32(static_cast<u32>(vid) << 16 | pid, request.io_vectors[0].address);
  return std::nullopt;
}

std::optional<IPCReply> OH0::RegisterClassChangeHook(const IOCtlVRequest& request)
{
  if (!request.HasNumberOfValidVectors(1, 0))
    return IPCReply(USB::kUSBInvalid);
  WARN_LOG_FMT(IOS_USB, "Unimplemented IOCtlV: USB::IOCTLV_USBV0_DEVICECLASSCHANGE (no reply)");
  request.Dump(m_ios.GetSystem().GetMemory(), GetDeviceName(), Common::Log::LogType::IOS_USB,
               Common::Log::LogLevel::LWARNING);
  return std::nullopt;
}

bool OH0::HasDeviceWithIds(u16 vid, u16 pid) const
{
  std::lock_guard lock(m_devices_mutex);
  return std::any_of(m_devices.begin(), m_devices.end(),
                     [=](const auto& entry)
                     { return entry.second->GetVid() == vid && entry.second->GetPid() == pid; });
}

// On removal the id is also dropped from m_opened_devices; if it stayed, DeviceOpen would skip a
// device that comes back under the same id.
void OH0::OnDeviceChange(DeviceChange change, std::shared_ptr<USB::Device> device)
{
  if (change == DeviceChange::Inserted)
  {
    AnswerInsertionHook(device->GetVid(), IPC_SUCCESS);
    return;
  }
  AnswerRemovalHook(device->GetId(), IPC_SUCCESS);
  std::lock_guard lock(m_devices_mutex);
  m_opened_devices.erase(device->GetId());
}

void OH0::AnswerInsertionHook(u16 vid, s32 result)
{
  std::lock_guard lock(m_hooks_mutex);
  // The bare vendor id is a complete key here, because VendorOrder masks off the product: 0x1234
  // finds the entry 0xABCD1234.
  const auto it = m_insertion_hooks.find(vid);
  if (it == m_insertion_hooks.end())
    return;
  // The request is rebuilt from its guest address. FromThread::ANY is needed because a device
  // change need not be reported on the thread that runs the guest's requests.
  m_ios.EnqueueIPCReply(Request(m_ios.GetSystem().GetMemory(), it->second), result, 0,
                        CoreTiming::FromThread::ANY);
  m_insertion_hooks.erase(it);
}

// Unplugging and reset answer with success, closing with kUSBNoDevice. The entry is erased once
// answered, so whichever event comes first gives the only reply and later calls find nothing.
void OH0::AnswerRemovalHook(u64 device_id, s32 result)
{
  std::lock_guard lock(m_hooks_mutex);
  const auto it = m_removal_hooks.find(device_id);
  if (it == m_removal_hooks.end())
    return;
  m_ios.EnqueueIPCReply(Request(m_ios.GetSystem().GetMemory(), it->second), result, 0,
                        CoreTiming::FromThread::ANY);
  m_removal_hooks.erase(it);
}

// With two identical devices, the first open takes one and the second open the other; a third gets
// kUSBExists. That code also covers a match whose Attach failed, while kUSBNoDevice means that
// nothing matched. The id is 0 on failure.
std::pair<s32, u64> OH0::DeviceOpen(u16 vid, u16 pid)
{
  std::lock_guard lock(m_devices_mutex);
  bool found_device = false;
  for (const auto& [id, device] : m_devices)
  {
    if (device->GetVid() != vid || device->GetPid() != pid)
      continue;
    found_device = true;
    // The test for an opened device comes first so that Attach is not called on one already in
    // use. A failed attach moves on to the next match.
    if (m_opened_devices.contains(id) || !device->Attach())
      continue;
    m_opened_devices.insert(id);
    return {IPC_SUCCESS, id};
  }
  return {found_device ? USB::kUSBExists : USB::kUSBNoDevice, 0};
}

// A removal hook still pending is answered here, so the guest is not left waiting on a node it has
// closed. Erasing the id lets the device be opened again; an id that was never opened changes
// nothing.
void OH0::DeviceClose(u64 device_id)
{
  AnswerRemovalHook(device_id, USB::kUSBNoDevice);
  std::lock_guard lock(m_devices_mutex);
  m_opened_devices.erase(device_id);
}

std::optional<IPCReply> OH0::DeviceIOCtl(u64 device_id, const IOCtlRequest& request)
{
  // The local shared_ptr keeps the device alive for the whole request, even if it is dropped from
  // the map meanwhile.
  const std::shared_ptr<USB::Device> device = GetDeviceById(device_id);
  if (!device)
    return IPCReply(USB::kUSBNoDevice);

  switch (request.request)
  {
  case IOCTL_USBV0_SUSPENDDEV:
  case IOCTL_USBV0_RESUMEDEV:
    return IPCReply(IPC_SUCCESS);
  case IOCTL_USBV0_DEVREMOVALHOOK:
  {
    // A device has one removal hook at most. A second request is refused and the first keeps
    // waiting, unlike RegisterInsertionHook, where the later request takes over.
    std::lock_guard lock(m_hooks_mutex);
    if (m_removal_hooks.contains(device_id))
      return IPCReply(USB::kUSBExists);
    m_removal_hooks.emplace(device_id, request.address);
    return std::nullopt;
  }
  case IOCTL_USBV0_RESET_DEVICE:
    // The pending removal hook is answered before the reset itself, so the guest sees the reset as
    // a removal too.
    AnswerRemovalHook(device_id, IPC_SUCCESS);
    return IPCReply(IPC_SUCCESS);
  default:
    return IPCReply(USB::kUSBInvalid);
  }
}

std::optional<IPCReply> OH0::DeviceIOCtlV(u64 device_id, const IOCtlVRequest& request)
{
  const std::shared_ptr<USB::Device> device = GetDeviceById(device_id);
  if (!device)
    return IPCReply(USB::kUSBNoDevice);

  switch (request.request)
  {
  case IOCTLV_USBV0_CTRLMSG:
  case IOCTLV_USBV0_BLKMSG:
  case IOCTLV_USBV0_LBLKMSG:
  case IOCTLV_USBV0_INTRMSG:
  case IOCTLV_USBV0_ISOMSG:
    // The lambda captures the device and the request by reference, so it is valid only until this
    // method returns and must not be stored.
    return SubmitTransfer(device.get(), request.request,
                          [&, this] { return SubmitDeviceTransfer(*device, request); });
  case IOCTLV_USBV0_UNKNOWN_32:
    request.DumpUnknown(m_ios.GetSystem().GetMemory(), GetDeviceName(),
                        Common::Log::LogType::IOS_USB);
    return IPCReply(IPC_SUCCESS);
  default:
    return IPCReply(USB::kUSBInvalid);
  }
}

s32 OH0::SubmitDeviceTransfer(USB::Device& device, const IOCtlVRequest& ioctlv)
{
  const Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  // Builds the message once its length field agrees with io[0]; a malformed one is refused
  // before the device sees it.
  switch (ioctlv.request)
  {
  // The length of a control request is little-endian, as in a USB setup packet, while guest memory
  // is read as big-endian, hence the swap: bytes 08 00 read as 0x0800 and become 8, which must
  // equal the size of io[0]. The lengths of the other transfer types need no swap.
  case IOCTLV_USBV0_CTRLMSG:
    if (!ioctlv.HasNumberOfValidVectors(6, 1) || ioctlv.in_vectors[4].size < 2 ||
        Common::swap16(memory.Read_U16(ioctlv.in_vectors[4].address)) != ioctlv.io_vectors[0].size)
    {
      return USB::kUSBInvalid;
    }
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V0CtrlMessage>(m_ios, ioctlv));
  case IOCTLV_USBV0_BLKMSG:
  case IOCTLV_USBV0_LBLKMSG:
  {
    // The two bulk requests differ only in the width of the length field, 4 bytes for LBLKMSG and
    // 2 for BLKMSG. The field's vector is checked for that width before it is read.
    const bool long_length = ioctlv.request == IOCTLV_USBV0_LBLKMSG;
    const u32 field = long_length ? 4 : 2;
    if (!ioctlv.HasNumberOfValidVectors(2, 1) || ioctlv.in_vectors[1].size < field)
      return USB::kUSBInvalid;
    const u32 at = ioctlv.in_vectors[1].address;
    const u32 length = long_length ? memory.Read_U32(at) : memory.Read_U16(at);
    if (length != ioctlv.io_vectors[0].size)
      return USB::kUSBInvalid;
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V0BulkMessage>(m_ios, ioctlv, long_length));
  }
  case IOCTLV_USBV0_INTRMSG:
    if (!ioctlv.HasNumberOfValidVectors(2, 1) || ioctlv.in_vectors[1].size < 2 ||
        memory.Read_U16(ioctlv.in_vectors[1].address) != ioctlv.io_vectors[0].size)
    {
      return USB::kUSBInvalid;
    }
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V0IntrMessage>(m_ios, ioctlv));
  case IOCTLV_USBV0_ISOMSG:
  {
    // The packet count and sizes must fit the two buffers they describe.
    if (!ioctlv.HasNumberOfValidVectors(3, 2) || ioctlv.in_vectors[2].size < 1)
      return USB::kUSBInvalid;
    // Each packet has a 16-bit size in io[0], so 3 packets need 6 bytes there, and that range is
    // checked before the loop reads it. Sizes of 192, 192 and 100 add up to 484, which io[1] must
    // hold; it may be larger. The sum cannot overflow, as 255 packets of 65535 bytes stay below 17
    // million.
    const u8 packets = memory.Read_U8(ioctlv.in_vectors[2].address);
    const auto& sizes = ioctlv.io_vectors[0];
    if (packets * 2u > sizes.size || !IsInGuestMemory(memory, sizes.address, packets * 2u))
      return USB::kUSBInvalid;
    u32 total = 0;
    for (u32 i = 0; i < packets; ++i)
      total += memory.Read_U16(sizes.address + 2 * i);
    if (total > ioctlv.io_vectors[1].size)
      return USB::kUSBInvalid;
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V0IsoMessage>(m_ios, ioctlv));
  }
  default:
    return USB::kUSBInvalid;
  }
}
} // namespace IOS::HLE
