#pragma once

#include <memory>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace ExpansionInterface
{
enum class EXIDeviceType : int
{
  Dummy,
  MemoryCard,
  MaskROM,
  AD16,
  Microphone,
  Ethernet,
  Baseboard,
  Gecko,
  MemoryCardFolder,
  AGP,
  EthernetXLink,
  EthernetTapServer,
  EthernetBuiltIn,
  ModemTapServer,
  EthernetIPC,
  None = 0xFF,
};

// A device on an EXI channel, selected by its chip-select bit.
class IEXIDevice
{
public:
  IEXIDevice(Core::System& system, EXIDeviceType device_type);
  virtual ~IEXIDevice();
  IEXIDevice(const IEXIDevice&) = delete;
  IEXIDevice& operator=(const IEXIDevice&) = delete;

  // Immediate transfers of 1-4 bytes, packed from the most significant byte.
  virtual void ImmWrite(u32 data, u32 size);
  virtual u32 ImmRead(u32 size);
  virtual void ImmReadWrite(u32& data, u32 size);
  // DMA between guest RAM and the device, byte by byte through the immediate forms unless a
  // device does better. A range outside guest RAM moves nothing.
  virtual void DMAWrite(u32 address, u32 size);
  virtual void DMARead(u32 address, u32 size);
  // True when the device calls the channel's SendTransferComplete itself.
  virtual bool UseDelayedTransferCompletion() const;
  virtual bool IsPresent() const;
  virtual void SetCS(int cs);
  virtual void DoState(PointerWrap& p);
  virtual bool IsInterruptSet();

  EXIDeviceType m_device_type;

protected:
  Core::System& m_system;

private:
  virtual void TransferByte(u8& byte);
};

// Answers every read with zeros and is not present: a slot whose device does not exist yet,
// or an empty one.
class CEXIDummy final : public IEXIDevice
{
public:
  CEXIDummy(Core::System& system, EXIDeviceType device_type);
  bool IsPresent() const override;
};

std::unique_ptr<IEXIDevice> EXIDevice_Create(Core::System& system, EXIDeviceType device_type,
                                             int channel_num, const u8* memcard_header_data);
} // namespace ExpansionInterface
