#include "Core/HW/EXI/EXI_Device.h"

#include <utility>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"

#include "Core/HW/EXI/EXI_DeviceAD16.h"
#include "Core/HW/EXI/EXI_DeviceAGP.h"
#include "Core/HW/EXI/EXI_DeviceBaseboard.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"
#include "Core/HW/EXI/EXI_DeviceGecko.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/EXI/EXI_DeviceMemoryCard.h"
#include "Core/HW/EXI/EXI_DeviceMic.h"
#include "Core/HW/EXI/EXI_DeviceModem.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace ExpansionInterface
{
IEXIDevice::IEXIDevice(Core::System& system, EXIDeviceKind device_type)
    : m_device_type(device_type), m_system(system)
{
}

IEXIDevice::~IEXIDevice() = default;

void IEXIDevice::ImmWrite(u32 data, u32 size)
{
  for (u32 i = 0; i < size && i < 4; ++i)
  {
    u8 byte = static_cast<u8>(data >> (24 - 8 * i));
    TransferByte(byte);
  }
}

u32 IEXIDevice::ImmRead(u32 size)
{
  u32 result = 0;
  for (u32 i = 0; i < size && i < 4; ++i)
  {
    u8 byte = 0;
    TransferByte(byte);
    result |= u32{byte} << (24 - 8 * i);
  }
  return result;
}

void IEXIDevice::ImmReadWrite(u32&, u32) {}

void IEXIDevice::DMAWrite(u32 address, u32 size)
{
  const u8* source = m_system.GetMemory().GetPointerForRange(address, size);
  if (source == nullptr)
    return;
  for (u32 i = 0; i < size; ++i)
  {
    u8 byte = source[i];
    TransferByte(byte);
  }
}

void IEXIDevice::DMARead(u32 address, u32 size)
{
  u8* destination = m_system.GetMemory().GetPointerForRange(address, size);
  if (destination == nullptr)
    return;
  for (u32 i = 0; i < size; ++i)
  {
    u8 byte = 0;
    TransferByte(byte);
    destination[i] = byte;
  }
}

bool IEXIDevice::UseDelayedTransferCompletion() const
{
  return false;
}

bool IEXIDevice::IsPresent() const
{
  return false;
}

void IEXIDevice::SetCS(int) {}

void IEXIDevice::DoState(PointerWrap&) {}

bool IEXIDevice::IsInterruptSet()
{
  return false;
}

void IEXIDevice::TransferByte(u8&) {}

CEXIDummy::CEXIDummy(Core::System& system, std::string name)
    : IEXIDevice(system, EXIDeviceKind::Dummy), m_name(std::move(name))
{
}

void CEXIDummy::ImmWrite(u32 data, u32)
{
  INFO_LOG_FMT(EXI, "EXI DUMMY {} ImmWrite: {:08x}", m_name, data);
}

u32 CEXIDummy::ImmRead(u32)
{
  INFO_LOG_FMT(EXI, "EXI DUMMY {} ImmRead", m_name);
  return 0;
}

void CEXIDummy::DMAWrite(u32 address, u32 size)
{
  INFO_LOG_FMT(EXI, "EXI DUMMY {} DMAWrite: {:08x} bytes, from {:08x} to device", m_name, size,
               address);
}

void CEXIDummy::DMARead(u32 address, u32 size)
{
  INFO_LOG_FMT(EXI, "EXI DUMMY {} DMARead:  {:08x} bytes, from device to {:08x}", m_name, size,
               address);
}

bool CEXIDummy::IsPresent() const
{
  return true;
}

namespace
{
bool IsMemcardSlot(int channel_num)
{
  return channel_num == 0 || channel_num == 1;
}
} // namespace

std::unique_ptr<IEXIDevice> CreateEXIDevice(Core::System& system, EXIDeviceKind device_kind,
                                            int channel_num, const CardFormatInfo& card_format)
{
  std::unique_ptr<IEXIDevice> device;
  switch (device_kind)
  {
  case EXIDeviceKind::Dummy:
    device = std::make_unique<CEXIDummy>(system, "Dummy");
    break;
  case EXIDeviceKind::MemoryCard:
  case EXIDeviceKind::MemoryCardFolder:
    ASSERT_MSG_WHERE(EXI, IsMemcardSlot(channel_num), "Trying to create invalid memory card in {}.",
                     channel_num);
    if (IsMemcardSlot(channel_num))
      device = std::make_unique<CEXIMemoryCard>(
          system, channel_num, device_kind == EXIDeviceKind::MemoryCardFolder, card_format);
    else
      device = std::make_unique<IEXIDevice>(system, EXIDeviceKind::None);
    break;
  case EXIDeviceKind::MaskROM:
    device = std::make_unique<CEXIIPL>(system);
    break;
  case EXIDeviceKind::AD16:
    device = std::make_unique<CEXIAD16>(system);
    break;
  case EXIDeviceKind::Microphone:
    device = std::make_unique<CEXIMic>(system, channel_num);
    break;
  case EXIDeviceKind::Baseboard:
    device = std::make_unique<CEXIBaseboard>(system);
    break;
  case EXIDeviceKind::Gecko:
    device = std::make_unique<CEXIGecko>(system);
    break;
  case EXIDeviceKind::AGP:
    ASSERT_MSG_WHERE(EXI, IsMemcardSlot(channel_num), "IsMemcardSlot(slot)");
    if (IsMemcardSlot(channel_num))
      device = std::make_unique<CEXIAgp>(system, channel_num);
    else
      device = std::make_unique<IEXIDevice>(system, EXIDeviceKind::None);
    break;
  case EXIDeviceKind::Ethernet:
    device = std::make_unique<CEXIETHERNET>(system, CEXIETHERNET::InterfaceKind::TAP);
    break;
  case EXIDeviceKind::EthernetXLink:
    device = std::make_unique<CEXIETHERNET>(system, CEXIETHERNET::InterfaceKind::XLink);
    break;
  case EXIDeviceKind::EthernetTapServer:
    device = std::make_unique<CEXIETHERNET>(system, CEXIETHERNET::InterfaceKind::TAPServer);
    break;
  case EXIDeviceKind::EthernetBuiltIn:
    device = std::make_unique<CEXIETHERNET>(system, CEXIETHERNET::InterfaceKind::BuiltIn);
    break;
  case EXIDeviceKind::EthernetIPC:
    device = std::make_unique<CEXIETHERNET>(system, CEXIETHERNET::InterfaceKind::IPC);
    break;
  case EXIDeviceKind::ModemTapServer:
    device = std::make_unique<CEXIModem>(system);
    break;
  default:
    if (static_cast<int>(device_kind) >= 0 &&
        static_cast<int>(device_kind) <= static_cast<int>(EXIDeviceKind::EthernetIPC))
    {
      WARN_LOG_FMT(EXI, "EXI device kind {} is not available in this build; the slot stays empty",
                   static_cast<int>(device_kind));
    }
    device = std::make_unique<IEXIDevice>(system, EXIDeviceKind::None);
    break;
  }
  device->m_device_type = device_kind;
  return device;
}
} // namespace ExpansionInterface
