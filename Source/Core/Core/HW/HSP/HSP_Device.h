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
enum class HSPDeviceType : int
{
  None,
  ARAMExpansion,
  GBPlayer,
};

// A device on the high-speed port. Every access moves one 32-byte block.
class IHSPDevice
{
public:
  explicit IHSPDevice(HSPDeviceType device_type);
  virtual ~IHSPDevice() = default;
  IHSPDevice(const IHSPDevice&) = delete;
  IHSPDevice& operator=(const IHSPDevice&) = delete;

  HSPDeviceType GetDeviceType() const { return m_device_type; }

  virtual void Read(u32 address, u8* destination);
  virtual void Write(u32 address, const u8* source);
  virtual void DoState(PointerWrap& p);

private:
  HSPDeviceType m_device_type;
};

// No device: reads leave the destination as it was, writes go nowhere.
class CHSPDevice_Null final : public IHSPDevice
{
public:
  CHSPDevice_Null();
};

std::unique_ptr<IHSPDevice> CreateDevice(Core::System& system, HSPDeviceType device);
} // namespace HSP
