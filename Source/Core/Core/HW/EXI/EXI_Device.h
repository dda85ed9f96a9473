#pragma once

#include <memory>
#include <string>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace ExpansionInterface
{
struct CardFormatInfo;

enum class EXIDeviceKind : int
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
  IEXIDevice(Core::System& system, EXIDeviceKind device_type);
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

  EXIDeviceKind m_device_type;

protected:
  Core::System& m_system;

private:
  virtual void TransferByte(u8& byte);
};

// A present device that logs what the guest does with it and answers reads with zeros.
class CEXIDummy final : public IEXIDevice
{
public:
  CEXIDummy(Core::System& system, std::string name);

  void ImmWrite(u32 data, u32 size) override;
  u32 ImmRead(u32 size) override;
  void DMAWrite(u32 address, u32 size) override;
  void DMARead(u32 address, u32 size) override;
  bool IsPresent() const override;

private:
  std::string m_name;
};

// Never null: a kind with no device of its own (outside the table, or not available in this
// build) gives a base device, absent, that reports the kind asked for.
std::unique_ptr<IEXIDevice> CreateEXIDevice(Core::System& system, EXIDeviceKind device_kind,
                                            int channel_num, const CardFormatInfo& card_format);
} // namespace ExpansionInterface
