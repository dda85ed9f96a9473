#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"
#include "Core/HW/GCMemcard/GCMemcard.h"

class PointerWrap;

namespace Core
{
class System;
}
namespace MMIO
{
class Mapping;
}

namespace ExpansionInterface
{
class ExpansionInterfaceManager;
class IEXIDevice;
enum class EXIDeviceKind : int;

// One EXI channel: status, DMA and control registers and up to three devices chosen by the
// chip-select bits.
class CEXIChannel
{
public:
  static constexpr u32 kNumDevices = 3;

  // Status bits.
  static constexpr u32 kExiIntMask = 1u << 0;
  static constexpr u32 kExiInt = 1u << 1;
  static constexpr u32 kTcIntMask = 1u << 2;
  static constexpr u32 kTcInt = 1u << 3;
  static constexpr u32 kClkMask = 7u << 4;
  static constexpr u32 kChipSelectShift = 7;
  static constexpr u32 kChipSelectMask = 7u << kChipSelectShift;
  static constexpr u32 kExtIntMask = 1u << 10;
  static constexpr u32 kExtInt = 1u << 11;
  static constexpr u32 kExt = 1u << 12;
  static constexpr u32 kRomDis = 1u << 13;

  // `system` is the console the devices it makes are plugged into; `expansion_interface` owns
  // the channel and raises its interrupts.
  CEXIChannel(Core::System& system, ExpansionInterfaceManager& expansion_interface, u32 channel_id,
              const CardFormatInfo& header_data);
  ~CEXIChannel();
  CEXIChannel(const CEXIChannel&) = delete;
  CEXIChannel& operator=(const CEXIChannel&) = delete;

  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);

  void AddDevice(EXIDeviceKind device_type, int device_num);
  void AddDevice(std::unique_ptr<IEXIDevice> device, int device_num, bool notify_presence_changed);
  // The device of a chip-select mask 1, 2 or 4; null for any other.
  IEXIDevice* GetDevice(u32 chip_select) const;

  bool IsCausingInterrupt();
  void SendTransferComplete();
  void SetEXIINT(bool exiint);
  void DoState(PointerWrap& p);

  u32 GetStatus() const { return m_status; }
  u32 GetControl() const { return m_control; }
  u32 GetImmData() const { return m_imm_data; }
  const CardFormatInfo& GetHeaderData() const { return m_memcard_header_data; }

private:
  void WriteStatus(u32 value);
  void WriteControl(u32 value);
  u32 ReadStatus();

  Core::System& m_system;
  ExpansionInterfaceManager& m_expansion_interface;
  u32 m_status = 0;
  u32 m_dma_memory_address = 0;
  u32 m_dma_length = 0;
  u32 m_control = 0;
  u32 m_imm_data = 0;
  u32 m_channel_id;
  CardFormatInfo m_memcard_header_data;
  std::array<std::unique_ptr<IEXIDevice>, kNumDevices> m_devices;
};
} // namespace ExpansionInterface
