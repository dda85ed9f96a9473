#include "Core/HW/EXI/EXI_Channel.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/EXI/EXI_Device.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"

namespace ExpansionInterface
{
namespace
{
constexpr u32 EXI_STATUS = 0x00;
constexpr u32 EXI_DMA_ADDRESS = 0x04;
constexpr u32 EXI_DMA_LENGTH = 0x08;
constexpr u32 EXI_DMA_CONTROL = 0x0C;
constexpr u32 EXI_IMM_DATA = 0x10;

// Control bits.
constexpr u32 kTStart = 1u << 0;
constexpr u32 kDMA = 1u << 1;
u32 RW(u32 control)
{
  return (control >> 2) & 3;
}
u32 TLen(u32 control)
{
  return (control >> 4) & 3;
}
} // namespace

CEXIChannel::CEXIChannel(Core::System& system, ExpansionInterfaceManager& expansion_interface,
                         u32 channel_id, const CardFormatInfo& header_data)
    : m_system(system), m_expansion_interface(expansion_interface), m_channel_id(channel_id),
      m_memcard_header_data(header_data)
{
  if (channel_id == 0 || channel_id == 1)
    m_status |= kExtInt;
  if (channel_id == 1)
    m_status |= 1u << kChipSelectShift;
  for (std::unique_ptr<IEXIDevice>& device : m_devices)
    device = CreateEXIDevice(system, EXIDeviceKind::None, static_cast<int>(channel_id),
                             m_memcard_header_data);
}

CEXIChannel::~CEXIChannel() = default;

void CEXIChannel::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  mmio.Register<u32>(base + EXI_STATUS,
                     MMIO::ComplexRead<u32>([this](u32) { return ReadStatus(); }),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteStatus(value); }));
  mmio.Register<u32>(base + EXI_DMA_ADDRESS, MMIO::DirectRead<u32>(&m_dma_memory_address),
                     MMIO::DirectWrite<u32>(&m_dma_memory_address));
  mmio.Register<u32>(base + EXI_DMA_LENGTH, MMIO::DirectRead<u32>(&m_dma_length),
                     MMIO::DirectWrite<u32>(&m_dma_length));
  mmio.Register<u32>(base + EXI_DMA_CONTROL, MMIO::DirectRead<u32>(&m_control),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteControl(value); }));
  mmio.Register<u32>(base + EXI_IMM_DATA, MMIO::DirectRead<u32>(&m_imm_data),
                     MMIO::DirectWrite<u32>(&m_imm_data));
}

u32 CEXIChannel::ReadStatus()
{
  if (m_channel_id == 2)
  {
    m_status &= ~kExt;
  }
  else
  {
    const bool present = m_devices[0] && m_devices[0]->IsPresent();
    m_status = present ? (m_status | kExt) : (m_status & ~kExt);
  }
  return m_status;
}

void CEXIChannel::WriteStatus(u32 value)
{
  constexpr u32 kCopied = kExiIntMask | kTcIntMask | kClkMask;
  m_status = (m_status & ~kCopied) | (value & kCopied);
  m_status &= ~(value & (kExiInt | kTcInt));
  if (m_channel_id == 0 || m_channel_id == 1)
  {
    m_status = (m_status & ~kExtIntMask) | (value & kExtIntMask);
    m_status &= ~(value & kExtInt);
  }
  if (m_channel_id == 0)
    m_status = (m_status & ~kRomDis) | (value & kRomDis);

  const u32 old_chip_select = (m_status & kChipSelectMask) >> kChipSelectShift;
  m_status = (m_status & ~kChipSelectMask) | (value & kChipSelectMask);
  const u32 new_chip_select = (m_status & kChipSelectMask) >> kChipSelectShift;
  const u32 changed = old_chip_select ^ new_chip_select;
  if (changed == 1 || changed == 2 || changed == 4)
  {
    if (IEXIDevice* device = GetDevice(changed))
      device->SetCS(static_cast<int>(new_chip_select));
  }

  m_expansion_interface.UpdateInterrupts();
}

void CEXIChannel::WriteControl(u32 value)
{
  m_control = value;
  if ((m_control & kTStart) == 0)
    return;

  IEXIDevice* device = GetDevice((m_status & kChipSelectMask) >> kChipSelectShift);
  if (device == nullptr)
    return;

  if ((m_control & kDMA) != 0)
  {
    switch (RW(m_control))
    {
    case 0:
      device->DMARead(m_dma_memory_address, m_dma_length);
      break;
    case 1:
      device->DMAWrite(m_dma_memory_address, m_dma_length);
      break;
    default:
      WARN_LOG_FMT(EXI, "EXI channel {}: read-write DMA is not a transfer", m_channel_id);
      break;
    }
  }
  else
  {
    const u32 size = TLen(m_control) + 1;
    switch (RW(m_control))
    {
    case 0:
      m_imm_data = device->ImmRead(size);
      break;
    case 1:
      device->ImmWrite(m_imm_data, size);
      break;
    case 2:
      device->ImmReadWrite(m_imm_data, size);
      break;
    default:
      WARN_LOG_FMT(EXI, "EXI channel {}: immediate transfer of kind 3", m_channel_id);
      break;
    }
  }

  m_control &= ~kTStart;
  if (!device->UseDelayedTransferCompletion())
    SendTransferComplete();
}

void CEXIChannel::SendTransferComplete()
{
  m_status |= kTcInt;
  m_expansion_interface.UpdateInterrupts();
}

void CEXIChannel::AddDevice(EXIDeviceKind device_type, int device_num)
{
  AddDevice(
      CreateEXIDevice(m_system, device_type, static_cast<int>(m_channel_id), m_memcard_header_data),
      device_num, true);
}

void CEXIChannel::AddDevice(std::unique_ptr<IEXIDevice> device, int device_num,
                            bool notify_presence_changed)
{
  INFO_LOG_FMT(EXI, "Changing EXI channel {}, device {} to type {} (notify software: {})",
               m_channel_id, device_num, static_cast<int>(device->m_device_type),
               notify_presence_changed ? "true" : "false");
  m_devices[device_num] = std::move(device);
  if (notify_presence_changed && m_channel_id != 2)
  {
    m_status |= kExtInt;
    m_expansion_interface.UpdateInterrupts();
  }
}

IEXIDevice* CEXIChannel::GetDevice(u32 chip_select) const
{
  switch (chip_select)
  {
  case 1:
    return m_devices[0].get();
  case 2:
    return m_devices[1].get();
  case 4:
    return m_devices[2].get();
  default:
    return nullptr;
  }
}

bool CEXIChannel::IsCausingInterrupt()
{
  if (m_channel_id != 2 && m_devices[0] && m_devices[0]->IsInterruptSet())
  {
    m_status |= kExiInt;
  }
  else
  {
    IEXIDevice* device = GetDevice((m_status & kChipSelectMask) >> kChipSelectShift);
    if (device && device->IsInterruptSet())
      m_status |= kExiInt;
  }
  return ((m_status & kExiInt) && (m_status & kExiIntMask)) ||
         ((m_status & kTcInt) && (m_status & kTcIntMask)) ||
         ((m_status & kExtInt) && (m_status & kExtIntMask));
}

void CEXIChannel::SetEXIINT(bool exiint)
{
  m_status = exiint ? (m_status | kExiInt) : (m_status & ~kExiInt);
}

void CEXIChannel::DoState(PointerWrap& p)
{
  p.Do(m_status);
  p.Do(m_dma_memory_address);
  p.Do(m_dma_length);
  p.Do(m_control);
  p.Do(m_imm_data);
  p.DoPOD(m_memcard_header_data);

  for (int device_num = 0; device_num < static_cast<int>(kNumDevices); ++device_num)
  {
    std::unique_ptr<IEXIDevice>& device = m_devices[device_num];
    u32 type = static_cast<u32>(device->m_device_type);
    p.Do(type);
    if (static_cast<EXIDeviceKind>(type) == device->m_device_type)
    {
      device->DoState(p);
    }
    else
    {
      std::unique_ptr<IEXIDevice> save_device =
          CreateEXIDevice(m_system, static_cast<EXIDeviceKind>(type),
                          static_cast<int>(m_channel_id), m_memcard_header_data);
      save_device->DoState(p);
      AddDevice(std::move(save_device), device_num, false);
    }
  }
}
} // namespace ExpansionInterface
