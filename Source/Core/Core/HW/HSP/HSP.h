#pragma once

#include <memory>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace HSP
{
class IHSPDevice;
enum class HSPDeviceType : int;

// The high-speed port's one device slot.
class HSPManager
{
public:
  explicit HSPManager(Core::System& system);
  HSPManager(const HSPManager&) = delete;
  HSPManager& operator=(const HSPManager&) = delete;
  ~HSPManager();

  void Init();
  void Shutdown();
  void DoState(PointerWrap& p);

  // One 32-byte block between the device and host memory.
  void Read(u32 address, u8* destination);
  void Write(u32 address, const u8* source);

  void AddDevice(HSPDeviceType device);
  IHSPDevice* GetDevice() const { return m_device.get(); }

private:
  std::unique_ptr<IHSPDevice> m_device;
  Core::System& m_system;
};
} // namespace HSP
