#pragma once

// The base of every IOS device: the kernel it belongs to, its name and kind, and whether a
// descriptor has it open. The kernel hands it the guest's requests on the CPU thread.

#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/IPC.h"
#include "Core/IOS/Request.h"

class PointerWrap;

namespace IOS::HLE
{
class EmulationKernel;

enum class DeviceType : u32
{
  Static,
  FileIO,
  OH0,
};

class Device
{
public:
  Device(EmulationKernel& ios, const std::string& device_name,
         DeviceType type = DeviceType::Static);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  virtual ~Device();
  // Saves the name, the kind and the active flag.
  virtual void DoState(PointerWrap& p);
  // Sets the active flag and answers 0.
  virtual std::optional<IPCReply> Open(const OpenRequest& request);
  // Clears the active flag and answers 0.
  virtual std::optional<IPCReply> Close(u32 fd);
  // The five below answer that the request is unsupported.
  virtual std::optional<IPCReply> Seek(const SeekRequest& request);
  virtual std::optional<IPCReply> Read(const ReadWriteRequest& request);
  virtual std::optional<IPCReply> Write(const ReadWriteRequest& request);
  virtual std::optional<IPCReply> IOCtl(const IOCtlRequest& request);
  virtual std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request);
  // Called periodically while the device is open.
  virtual void Update() {}
  virtual void UpdateWantDeterminism(bool) {}
  virtual DeviceType GetDeviceType() const { return m_device_type; }
  virtual bool IsOpened() const { return m_is_active; }

  const std::string& GetDeviceName() const { return m_name; }

protected:
  EmulationKernel& m_ios;
  std::string m_name;
  DeviceType m_device_type;
  bool m_is_active = false;
};
} // namespace IOS::HLE
