/*
 * Carries the guest's requests from the IPC registers to the emulated devices and the replies
 * back. A posted address waits in m_request_queue until UpdateIPC acknowledges it and
 * HandleIPCCommand finds its device, by path for an open and by descriptor otherwise. Every answer
 * passes through EnqueueIPCReply, which schedules m_event_reply; when that falls due, OnReplyDue
 * queues the address and UpdateIPC raises it. Named devices live in m_device_map, while nodes made
 * on open are held by their descriptor slot alone. Savestates store descriptors by device name, so
 * the names must stay stable.
 */
#include "Core/IOS/IOS.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/WII_IPC.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/Network/IP/Top.h"
#include "Core/IOS/Network/KD/NetKDRequest.h"
#include "Core/IOS/Network/KD/NetKDTime.h"
#include "Core/IOS/Network/NCD/Manage.h"
#include "Core/IOS/Network/SSL.h"
#include "Core/IOS/Network/Socket.h"
#include "Core/IOS/Network/WD/Command.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "Core/IOS/USB/Bluetooth/BTReal.h"
#include "Core/IOS/USB/OH0/OH0.h"
#include "Core/IOS/USB/OH0/OH0Device.h"
#include "Core/IOS/USB/USB_HID/HIDv4.h"
#include "Core/IOS/USB/USB_HID/HIDv5.h"
#include "Core/IOS/USB/USB_KBD.h"
#include "Core/IOS/USB/USB_VEN/VEN.h"
#include "Core/System.h"
#include "Core/WiiUtils.h"

namespace IOS::HLE
{
namespace
{
// Opens the kernel's savestate section; a state without it holds the marker of the IPC block.
constexpr u32 kStateSectionTag = 0x494F534B; // "IOSK"

// A path below the OH0 root names a device node, made when the guest opens it.
constexpr std::string_view kOH0NodePrefix = "/dev/usb/oh0/";
} // namespace

// Versions 57 to 59 have NewUSB alone. The others have HIDv4, and those above 29 the keyboard too:
// version 58 gives 0x800, version 36 gives 0x200 | 0x100 = 0x300, and version 29 gives 0x200.
bool HasFeature(u32 version, Feature feature)
{
  const bool new_usb = version >= 57 && version <= 59;
  u32 features = new_usb ? static_cast<u32>(Feature::NewUSB) : static_cast<u32>(Feature::HIDv4);
  if (version > 29 && !new_usb)
    features |= static_cast<u32>(Feature::USBKeyboard);
  return (features & static_cast<u32>(feature)) != 0;
}

void WriteReturnValue(Memory::MemoryManager& memory, s32 value, u32 address)
{
  memory.Write_U32(static_cast<u32>(value), address);
}

Kernel::Kernel(u64 title_id)
    : m_title_id(title_id), m_fs(FS::MakeFileSystem(Common::GetRunWiiRoot()))
{
}

Kernel::~Kernel() = default;

u32 Kernel::GetVersion() const
{
  // The cast keeps the low half: 0x000000010000003A gives 0x3A, which is version 58.
  return static_cast<u32>(m_title_id);
}

EmulationKernel::EmulationKernel(Core::System& system, u64 title_id)
    : Kernel(title_id), m_system(system), m_socket_manager(std::make_shared<SocketManager>(*this))
{
  // Registered before the devices are made, so that the event exists by the time one of them
  // answers a request.
  m_event_reply = system.GetCoreTiming().RegisterEvent(
      "IOSReply", CoreTiming::Bind<&EmulationKernel::OnReplyDue>(*this));
  AddStaticDevices();
}

EmulationKernel::~EmulationKernel()
{
  // Devices go first, while the kernel is whole: a device being destroyed may still answer the
  // requests it holds, and the network devices still use the socket manager as they stop.
  if (m_bluetooth)
    WiiUtils::ReleaseBluetoothEmuDevice(m_system, m_bluetooth.get());
  // The emulated adapter is referenced here as well as in the map, and an open device also in its
  // descriptor slot; all three must let go for it to be destroyed now. Left to the members' own
  // destruction, the socket manager would go before the map and the descriptors, as it is declared
  // after them.
  m_bluetooth.reset();
  m_fdmap = {};
  m_device_map.clear();
}

bool EmulationKernel::BootIOS(u64 ios_title_id)
{
  INFO_LOG_FMT(IOS, "Booting IOS{} ({:016x})", static_cast<u32>(ios_title_id), ios_title_id);
  m_system.SetIOSTitleId(ios_title_id);
  m_system.GetCoreTiming().RemoveAllEvents(m_event_reply);
  m_request_queue.clear();
  m_reply_queue.clear();
  // In the order of the destructor: the devices while the socket manager still stands.
  m_fdmap = {};
  m_device_map.clear();
  m_socket_manager = std::make_shared<SocketManager>(*this);
  // Set before the devices are made, because AddStaticDevices picks the USB devices by GetVersion.
  m_title_id = ios_title_id;
  AddStaticDevices();
  return true;
}

void EmulationKernel::AddStaticDevices()
{
  // Each device joins this list, in the console's order, as it is built.
  AddDevice(std::make_shared<NetKDTimeDevice>(*this, "/dev/net/kd/time"));
  // The request device is handed the time device, found by name, so that one must have been added
  // first; otherwise the lookup would give null.
  AddDevice(std::make_shared<NetKDRequestDevice>(
      *this, "/dev/net/kd/request",
      std::static_pointer_cast<NetKDTimeDevice>(GetDeviceByName("/dev/net/kd/time"))));
  AddDevice(std::make_shared<NetIPTopDevice>(*this, "/dev/net/ip/top"));
  AddDevice(std::make_shared<NetSSLDevice>(*this, "/dev/net/ssl"));
  AddDevice(std::make_shared<NetNCDManageDevice>(*this, "/dev/net/ncd/manage"));
  AddDevice(std::make_shared<NetWDCommandDevice>(*this, "/dev/net/wd/command"));
  if (Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_ENABLED))
  {
    // A real adapter of the host takes the emulated one's place; the remotes then pair with it.
    AddDevice(std::make_shared<BluetoothRealDevice>(*this, BluetoothRealDevice::kDeviceName));
  }
  else
  {
    m_bluetooth = std::make_shared<BluetoothEmuDevice>(*this, BluetoothEmuDevice::kDeviceName);
    AddDevice(m_bluetooth);
    // The Wii Remote slots reach their connections through it from now on.
    WiiUtils::SetBluetoothEmuDevice(m_system, m_bluetooth);
  }
  // By HasFeature, version 58 gets no keyboard device but HIDv5 and VEN, version 36 gets the
  // keyboard and HIDv4, and version 29 gets HIDv4 alone.
  if (HasFeature(GetVersion(), Feature::USBKeyboard))
    AddDevice(std::make_shared<USB_KBD>(*this, "/dev/usb/kbd"));
  if (HasFeature(GetVersion(), Feature::NewUSB))
  {
    AddDevice(std::make_shared<USB_HIDv5>(*this, "/dev/usb/hid"));
    AddDevice(std::make_shared<USB_VEN>(*this, "/dev/usb/ven"));
  }
  else if (HasFeature(GetVersion(), Feature::HIDv4))
  {
    AddDevice(std::make_shared<USB_HIDv4>(*this, "/dev/usb/hid"));
  }
  AddDevice(std::make_shared<OH0>(*this, "/dev/usb/oh0"));
}

void EmulationKernel::AddDevice(std::shared_ptr<Device> device)
{
  // The name is copied before the pointer is moved into the map. A device with a name already
  // present replaces the earlier one, which is how a test can put its own in place.
  const std::string name = device->GetDeviceName();
  m_device_map.insert_or_assign(name, std::move(device));
}

std::shared_ptr<Device> EmulationKernel::GetDeviceByName(std::string_view name) const
{
  const auto it = m_device_map.find(name);
  return it != m_device_map.end() ? it->second : nullptr;
}

std::shared_ptr<Device> EmulationKernel::GetDeviceByFd(u32 fd) const
{
  // The descriptor comes straight from the guest, so it is checked against the table first; out of
  // range and not open both give null.
  return fd < m_fdmap.size() ? m_fdmap[fd] : nullptr;
}

void EmulationKernel::EnqueueIPCRequest(u32 address)
{
  m_request_queue.push_back(address);
  UpdateIPC();
}

void EmulationKernel::UpdateIPC()
{
  // Each call does at most one thing: it takes a request or raises a reply. Whatever is left stays
  // queued until the next call that finds the registers ready, and waiting requests go before
  // replies.
  WiiIPC& ipc = m_system.GetWiiIPC();
  if (!ipc.IsReady())
    return;
  if (!m_request_queue.empty())
  {
    const u32 address = m_request_queue.front();
    m_request_queue.pop_front();
    ipc.ClearX1();
    // The acknowledgement is generated before the command runs, so it precedes any reply the
    // device gives. Even a reply without delay goes through a timing event and is not raised from
    // here.
    ipc.GenerateAck(address);
    ExecuteIPCCommand(address);
    return;
  }
  if (!m_reply_queue.empty())
  {
    const u32 address = m_reply_queue.front();
    m_reply_queue.pop_front();
    ipc.GenerateReply(address);
  }
}

void EmulationKernel::ExecuteIPCCommand(u32 address)
{
  // No reply means the device has kept the request and will call EnqueueIPCReply itself later. A
  // refused request does get a reply, with its error code, so the guest is not left waiting.
  const std::optional<IPCReply> reply = HandleIPCCommand(address);
  if (reply)
  {
    EnqueueIPCReply(Request(m_system.GetMemory(), address), reply->return_value,
                    static_cast<s64>(reply->reply_delay));
  }
}

std::optional<IPCReply> EmulationKernel::HandleIPCCommand(u32 address)
{
  const Memory::MemoryManager& memory = m_system.GetMemory();
  const Request request(memory, address);
  if (!request.is_valid)
    return IPCReply{IPC_EINVAL};
  // An open is handled apart, as it names its device by path and has no descriptor to look up yet.
  if (request.command == IPC_CMD_OPEN)
  {
    const OpenRequest open(memory, address);
    return open.is_valid ? OpenDevice(open) : IPCReply{IPC_EINVAL};
  }

  // A copy of the pointer, not a reference to the slot: a close empties the slot before it calls
  // the device, and for a node made on open this copy is then what keeps it alive.
  const std::shared_ptr<Device> device = GetDeviceByFd(request.fd);
  if (!device)
  {
    ERROR_LOG_FMT(IOS, "Command {} on file descriptor {}, which is not open", +request.command,
                  request.fd);
    return IPCReply{IPC_EINVAL};
  }

  // Reads the command's own request; one that fails its checks never reaches the device.
  const auto dispatch = [&]<typename RequestType>(auto operation) -> std::optional<IPCReply>
  {
    // The block is read again as the type this command needs, since the plain Request holds only
    // the common fields used to pick the device.
    const RequestType typed(memory, address);
    if (!typed.is_valid)
      return IPCReply{IPC_EINVAL};
    return ((*device).*operation)(typed);
  };

  switch (request.command)
  {
  case IPC_CMD_CLOSE:
    // The descriptor is free from here on, whatever the device answers to the close.
    m_fdmap[request.fd].reset();
    return device->Close(request.fd);
  case IPC_CMD_READ:
    return dispatch.operator()<ReadWriteRequest>(&Device::Read);
  case IPC_CMD_WRITE:
    return dispatch.operator()<ReadWriteRequest>(&Device::Write);
  case IPC_CMD_SEEK:
    return dispatch.operator()<SeekRequest>(&Device::Seek);
  case IPC_CMD_IOCTL:
    return dispatch.operator()<IOCtlRequest>(&Device::IOCtl);
  case IPC_CMD_IOCTLV:
    return dispatch.operator()<IOCtlVRequest>(&Device::IOCtlV);
  default:
    ERROR_LOG_FMT(IOS, "Unknown IPC command {:#x} at {:08x}", +request.command, address);
    return IPCReply{IPC_EINVAL};
  }
}

std::shared_ptr<Device> EmulationKernel::MakeDeviceNode(const std::string& path)
{
  // Versions with NewUSB have no such nodes, so there the path ends as an unknown device in
  // OpenDevice.
  if (!path.starts_with(kOH0NodePrefix) || HasFeature(GetVersion(), Feature::NewUSB))
    return nullptr;
  return std::make_shared<OH0DeviceNode>(*this, path);
}

std::optional<IPCReply> EmulationKernel::OpenDevice(const OpenRequest& request)
{
  // Registered names come first. For a node, each open makes a new object, while opens of a
  // registered device share one.
  std::shared_ptr<Device> device = GetDeviceByName(request.path);
  if (!device)
    device = MakeDeviceNode(request.path);
  if (!device)
  {
    ERROR_LOG_FMT(IOS, "Unknown device: {}", request.path);
    return IPCReply{IPC_ENOENT};
  }
  // The lowest empty slot becomes the descriptor: with 0 and 1 taken, the guest gets 2.
  const auto free_fd = std::find(m_fdmap.begin(), m_fdmap.end(), nullptr);
  if (free_fd == m_fdmap.end())
  {
    ERROR_LOG_FMT(IOS, "Cannot open {}: all {} file descriptors are in use", request.path,
                  kMaxFileDescriptors);
    return IPCReply{IPC_EMAX};
  }

  // The device learns the descriptor it is opened on (the WD driver keeps its opener's).
  OpenRequest on_fd = request;
  on_fd.fd = static_cast<u32>(free_fd - m_fdmap.begin());
  const u32 fd = on_fd.fd;
  const std::optional<IPCReply> reply = device->Open(on_fd);
  // A negative result is the device's refusal: it goes to the guest as it is, and the slot stays
  // free for the next open.
  if (reply && reply->return_value < IPC_SUCCESS)
    return reply;
  *free_fd = device;
  // The device will answer the open later, yet the slot is already taken. Its reply is passed on
  // unchanged, so it has to carry the descriptor, which the device was given in on_fd.
  if (!reply)
    return std::nullopt;
  // The device's own success value is dropped in favour of the descriptor; only its delay is kept.
  return IPCReply{static_cast<s32>(fd), reply->reply_delay};
}

void EmulationKernel::EnqueueIPCReply(const Request& request, s32 result, s64 cycles_in_future,
                                      CoreTiming::FromThread from)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  // A block outside guest memory was refused when it was read; its reply is raised all the
  // same, so that the guest is not left waiting, but nothing is written.
  if (IsInGuestMemory(memory, request.address, kRequestBlockSize))
  {
    // The block is filled in at once, and only the raising waits for the delay. Writing IPC_REPLY
    // over the command word loses nothing, because request.command was read beforehand and is
    // stored at +8.
    memory.Write_U32(static_cast<u32>(result), request.address + 4);
    memory.Write_U32(request.command, request.address + 8);
    memory.Write_U32(IPC_REPLY, request.address);
  }
  m_system.GetCoreTiming().ScheduleEvent(cycles_in_future, m_event_reply, request.address, from);
}

void EmulationKernel::OnReplyDue(u64 address, s64)
{
  // Queued rather than raised directly, since the registers may still be busy with an earlier
  // acknowledgement or reply.
  m_reply_queue.push_back(static_cast<u32>(address));
  UpdateIPC();
}

void EmulationKernel::UpdateDevices()
{
  for (const auto& [name, device] : m_device_map)
  {
    // A device nobody has open is not updated, whereas the determinism setting below goes to every
    // device in the map, open or not.
    if (device->IsOpened())
      device->Update();
  }
}

void EmulationKernel::UpdateWantDeterminism(bool want)
{
  for (const auto& [name, device] : m_device_map)
    device->UpdateWantDeterminism(want);
  m_socket_manager->UpdateWantDeterminism(want);
}

void EmulationKernel::DoState(PointerWrap& p)
{
  if (p.IsReadMode())
  {
    u32 tag = 0;
    // The tag is only peeked at, so when it is not the kernel's, the data stays unread for
    // whatever comes next in the state.
    if (!p.Peek(tag) || tag != kStateSectionTag)
    {
      for (u32 fd = 0; fd < m_fdmap.size(); ++fd)
      {
        // The device is told of the close, so that it does not go on believing it is open; the
        // result is dropped, as no guest request waits for it.
        if (m_fdmap[fd])
          m_fdmap[fd]->Close(fd);
        m_fdmap[fd].reset();
      }
      m_request_queue.clear();
      m_reply_queue.clear();
      return;
    }
  }
  // Saving and loading run through the same lines, so the order here is the layout of the state.
  // Descriptors come before devices because loading them creates the nodes whose state
  // DoDeviceState then fills.
  u32 tag = kStateSectionTag;
  p.Do(tag);
  p.Do(m_request_queue);
  p.Do(m_reply_queue);
  DoDescriptorState(p);
  DoDeviceState(p);
  m_socket_manager->DoState(p);
  p.DoMarker("IOSKernel");
}

void EmulationKernel::DoDescriptorState(PointerWrap& p)
{
  for (std::shared_ptr<Device>& slot : m_fdmap)
  {
    // One name is stored for each slot, an empty one where the slot is free, so the position in
    // the table gives the descriptor back.
    std::string name = slot ? slot->GetDeviceName() : std::string{};
    p.Do(name);
    if (!p.IsReadMode())
      continue;
    // Registered devices are found again by name; a node is in no map, so it is made anew from its
    // path, as on an open.
    slot = name.empty() ? nullptr : GetDeviceByName(name);
    if (!name.empty() && !slot)
      slot = MakeDeviceNode(name);
    if (!name.empty() && !slot)
    {
      ERROR_LOG_FMT(IOS, "The savestate has {} open, a device this run does not have", name);
      // Leaves read mode, so the load does not go on with a descriptor table that this run cannot
      // rebuild.
      p.SetMeasureMode();
      return;
    }
  }
}

void EmulationKernel::DoDeviceState(PointerWrap& p)
{
  u32 count = static_cast<u32>(m_device_map.size());
  p.Do(count);
  // The devices' states are stored without names, one after another in the map's name order. They
  // line up only if this run has the same devices, and a different count shows that it has not.
  if (p.IsReadMode() && count != m_device_map.size())
  {
    ERROR_LOG_FMT(IOS, "The savestate has {} devices, this run {}", count, m_device_map.size());
    p.SetMeasureMode();
    return;
  }
  for (const auto& [name, device] : m_device_map)
    device->DoState(p);
  // The nodes made on open belong to their descriptors alone.
  for (const std::shared_ptr<Device>& slot : m_fdmap)
  {
    // Walked in slot order, the same when saving and loading, so each node gets its own data back.
    if (slot && slot->GetDeviceType() == DeviceType::OH0)
      slot->DoState(p);
  }
}
} // namespace IOS::HLE
