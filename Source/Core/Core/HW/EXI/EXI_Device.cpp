#include "Core/HW/EXI/EXI_Device.h"

#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace ExpansionInterface
{
IEXIDevice::IEXIDevice(Core::System& system, EXIDeviceType device_type)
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

CEXIDummy::CEXIDummy(Core::System& system, EXIDeviceType device_type)
    : IEXIDevice(system, device_type)
{
}

bool CEXIDummy::IsPresent() const
{
  return false;
}

std::unique_ptr<IEXIDevice> EXIDevice_Create(Core::System& system, EXIDeviceType device_type, int,
                                             const u8*)
{
  switch (device_type)
  {
  case EXIDeviceType::MaskROM:
    return std::make_unique<CEXIIPL>(system);
  default:
    // Memory cards, network adapters and the other devices join here as they are built.
    return std::make_unique<CEXIDummy>(system, device_type);
  }
}
} // namespace ExpansionInterface
