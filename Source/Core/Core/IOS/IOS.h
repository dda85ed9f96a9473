#pragma once

// The IOS kernel of a Wii-mode run: the devices by name, the guest's file descriptors, and the
// IPC path on which the PowerPC's requests come in and the devices' replies go back.
//
// A request posted through the IPC registers is taken, acknowledged and handed to its device on
// the CPU thread. A device answers at once or later (EnqueueIPCReply, from any thread); each
// reply is written into the request block and raised through the IPC registers when its delay
// has passed, one at a time and in the order they fall due.

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"
#include "Core/CoreTiming.h"
#include "Core/IOS/IOSC.h"
#include "Core/IOS/IPC.h"

class PointerWrap;

namespace Core
{
class System;
}
namespace Memory
{
class MemoryManager;
}

namespace IOS::HLE::FS
{
class FileSystem;
}

namespace IOS::HLE
{
class BluetoothEmuDevice;
class Device;
class SocketManager;
struct OpenRequest;
struct Request;

// Feature bits of an IOS version.
enum class Feature : u32
{
  USBKeyboard = 0x100,
  HIDv4 = 0x200,
  NewUSB = 0x800,
};

bool HasFeature(u32 version, Feature feature);

// The IOS a run without a title of its own starts: IOS58.
constexpr u64 kDefaultIOSTitleId = 0x000000010000003A;

// The size of the descriptor table. An open with every descriptor taken answers IPC_EMAX; a
// request on a descriptor that is not open answers IPC_EINVAL (IPC.h).
constexpr u32 kMaxFileDescriptors = 24;

// The 32-bit value, big-endian, at the guest address.
void WriteReturnValue(Memory::MemoryManager& memory, s32 value, u32 address);

// What every kernel gives: its IOS version, the NAND file system and the key store.
class Kernel
{
public:
  // The file system is kept under Common::GetRunWiiRoot().
  explicit Kernel(u64 title_id);
  virtual ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // The low 32 bits of the IOS title id.
  u32 GetVersion() const;

  // Shared with the services' worker threads, which may outlive a request.
  std::shared_ptr<FS::FileSystem> GetFS() const { return m_fs; }
  const IOSC& GetIOSC() const { return m_iosc; }
  // The key store of a console whose own keys are known; the services started later use it.
  void SetIOSC(const IOSC& iosc) { m_iosc = iosc; }

protected:
  u64 m_title_id;
  std::shared_ptr<FS::FileSystem> m_fs;
  IOSC m_iosc;
};

class EmulationKernel final : public Kernel
{
public:
  EmulationKernel(Core::System& system, u64 title_id = kDefaultIOSTitleId);
  ~EmulationKernel() override;

  Core::System& GetSystem() const { return m_system; }

  // The devices this build has, in the console's order.
  void AddStaticDevices();
  // Registers a device under its name (a static device, or a test's).
  void AddDevice(std::shared_ptr<Device> device);
  std::shared_ptr<Device> GetDeviceByName(std::string_view name) const;
  // The guest socket table, shared with the network devices.
  std::shared_ptr<SocketManager> GetSocketManager() const { return m_socket_manager; }

  // A request the guest posted at address (physical), from the IPC registers.
  void EnqueueIPCRequest(u32 address);
  // Reads the request at address and hands it to its device: the reply, or none when the
  // device answers later. Nothing is written into the block.
  std::optional<IPCReply> HandleIPCCommand(u32 address);
  // The IPC registers can take the next acknowledgement or reply.
  void UpdateIPC();
  // Writes the reply into the request block (the result at +4, the request's command at +8,
  // IPC_REPLY at +0) and raises it after cycles_in_future ticks. Devices answering from
  // another thread pass FromThread::NON_CPU (or ANY).
  void EnqueueIPCReply(const Request& request, s32 result, s64 cycles_in_future = 0,
                       CoreTiming::FromThread from = CoreTiming::FromThread::CPU);

  // Boots another IOS version in place of this one, at once: the descriptors, the requests not
  // yet taken, the replies not yet raised and the devices of the old version go, and the new
  // version's devices are made. The system starts this version from now on.
  bool BootIOS(u64 ios_title_id);

  void UpdateDevices();
  void UpdateWantDeterminism(bool want);
  // A state saved without the kernel's section loads as a kernel with no descriptor open and
  // nothing pending.
  void DoState(PointerWrap& p);

private:
  std::optional<IPCReply> OpenDevice(const OpenRequest& request);
  // The node a path below a root names (an OH0 device node), none for other paths.
  std::shared_ptr<Device> MakeDeviceNode(const std::string& path);
  std::shared_ptr<Device> GetDeviceByFd(u32 fd) const;
  void ExecuteIPCCommand(u32 address);
  void OnReplyDue(u64 address, s64 cycles_late);
  void DoDescriptorState(PointerWrap& p);
  void DoDeviceState(PointerWrap& p);

  Core::System& m_system;
  std::map<std::string, std::shared_ptr<Device>, std::less<>> m_device_map;
  std::array<std::shared_ptr<Device>, kMaxFileDescriptors> m_fdmap;
  std::shared_ptr<SocketManager> m_socket_manager;
  // The emulated Bluetooth adapter among the devices, when this kernel made one.
  std::shared_ptr<BluetoothEmuDevice> m_bluetooth;
  // Requests posted and not yet taken, and replies due and not yet raised; guest addresses.
  std::deque<u32> m_request_queue;
  std::deque<u32> m_reply_queue;
  CoreTiming::EventType* m_event_reply = nullptr;
};
} // namespace IOS::HLE
