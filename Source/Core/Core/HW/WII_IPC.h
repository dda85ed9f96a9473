#pragma once

// The Wii's inter-processor communication block and its Hollywood neighbours at 0x0D000000:
// the message and control registers through which the PowerPC posts requests to IOS, the
// PowerPC's interrupt flags and mask, the GPIO pins and the reset control. Wii mode only.

#include "Common/CommonTypes.h"
#include "Core/HW/ProcessorInterface.h"

class PointerWrap;

namespace Core
{
class System;
}
namespace CoreTiming
{
class CoreTimingManager;
struct EventType;
} // namespace CoreTiming
namespace DVD
{
class DVDInterface;
}
namespace MMIO
{
class Mapping;
}

namespace IOS
{
class WiiIPC
{
public:
  // Register offsets from 0x0D000000.
  static constexpr u32 IPC_PPCMSG = 0x000;
  static constexpr u32 IPC_PPCCTRL = 0x004;
  static constexpr u32 IPC_ARMMSG = 0x008;
  static constexpr u32 PPC_IRQFLAG = 0x030;
  static constexpr u32 PPC_IRQMASK = 0x034;
  static constexpr u32 GPIOB_OUT = 0x0C0;
  static constexpr u32 GPIOB_DIR = 0x0C4;
  static constexpr u32 GPIOB_IN = 0x0C8;
  static constexpr u32 GPIO_OUT = 0x0E0;
  static constexpr u32 GPIO_DIR = 0x0E4;
  static constexpr u32 GPIO_IN = 0x0E8;
  static constexpr u32 HW_RESETS = 0x194;

  // GPIO pins.
  static constexpr u32 kGPIODISpin = 1u << 4;
  static constexpr u32 kGPIOSlotIn = 1u << 7;
  static constexpr u32 kGPIODIEject = 1u << 9;
  // The pins the PowerPC-side GPIO registers own.
  static constexpr u32 kGPIOOwnedByPPC = 0xC3A0;

  static constexpr u32 kIPCInterrupt = 1u << 30;
  static constexpr u32 kARMInterrupt = 1u << 31;
  static constexpr u32 kResetDrive = 1u << 10;

  // `system` holds the IOS kernel, which comes and goes with the boots, and guards the CPU
  // thread for the drive's eject.
  WiiIPC(Core::System& system, CoreTiming::CoreTimingManager& core_timing,
         DVD::DVDInterface& dvd_interface, ProcessorInterface::InterruptLine interrupt);
  WiiIPC(const WiiIPC&) = delete;
  WiiIPC& operator=(const WiiIPC&) = delete;
  ~WiiIPC();

  void Init();
  void Shutdown();
  void InitState();
  void DoState(PointerWrap& p);
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);

  // Used by the IOS kernel.
  void GenerateAck(u32 address);
  void GenerateReply(u32 address);
  void ClearX1();
  bool IsReady() const;

  u32 GetPPCInterruptFlags() const { return m_ppc_irq_flags; }
  u32 GetGPIOOutput() const { return m_gpio_out; }

private:
  // The control byte's internal bit order.
  enum ControlBit : u8
  {
    X1 = 1 << 0,
    X2 = 1 << 1,
    Y1 = 1 << 2,
    Y2 = 1 << 3,
    IX1 = 1 << 4,
    IX2 = 1 << 5,
    IY1 = 1 << 6,
    IY2 = 1 << 7,
  };

  bool Has(ControlBit bit) const { return (m_ctrl & bit) != 0; }
  void Put(ControlBit bit, bool value);
  u32 ReadControl() const;
  void WriteControl(u32 value);
  void WriteGPIOOutput(u32 value, bool ppc_side);
  void WriteResetControl(u32 value);
  void ScheduleUpdate(s64 cycles);
  void UpdateInterrupts(u64 userdata, s64 cycles_late);

  u32 m_ppc_msg = 0;
  u32 m_arm_msg = 0;
  u8 m_ctrl = 0;
  u32 m_ppc_irq_flags = 0;
  u32 m_ppc_irq_mask = 0;
  u32 m_arm_irq_flags = 0;
  u32 m_arm_irq_mask = 0;
  u32 m_gpio_dir = 0;
  u32 m_gpio_out = 0;
  u32 m_resets = 0;

  CoreTiming::EventType* m_update_interrupts = nullptr;
  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  DVD::DVDInterface& m_dvd_interface;
  ProcessorInterface::InterruptLine m_interrupt;
};
} // namespace IOS
