#pragma once

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}
namespace CommandProcessor
{
class CommandProcessorManager;
}
namespace CoreTiming
{
class CoreTimingManager;
struct EventType;
} // namespace CoreTiming
namespace CPU
{
class CPUManager;
}
namespace DVD
{
class DVDInterface;
}
namespace Fifo
{
class FifoManager;
}
namespace GPFifo
{
class GPFifoManager;
}
namespace PowerPC
{
class PowerPCManager;
}
namespace SystemTimers
{
class SystemTimersManager;
}
namespace MMIO
{
class Mapping;
}

namespace ProcessorInterface
{
// Interrupt cause bits.
enum InterruptCause : u32
{
  INT_CAUSE_PI = 0x1,
  INT_CAUSE_DI = 0x4,
  INT_CAUSE_SI = 0x8,
  INT_CAUSE_EXI = 0x10,
  INT_CAUSE_AI = 0x20,
  INT_CAUSE_DSP = 0x40,
  INT_CAUSE_VI = 0x100,
  INT_CAUSE_PE_TOKEN = 0x200,
  INT_CAUSE_PE_FINISH = 0x400,
  INT_CAUSE_CP = 0x800,
  INT_CAUSE_HSP = 0x2000,
  INT_CAUSE_WII_IPC = 0x4000,
  INT_CAUSE_RST_BUTTON = 0x10000,
};

// Register offsets in the block.
constexpr u32 PI_INTERRUPT_CAUSE = 0x00;
constexpr u32 PI_INTERRUPT_MASK = 0x04;
constexpr u32 PI_FIFO_BASE = 0x0C;
constexpr u32 PI_FIFO_END = 0x10;
constexpr u32 PI_FIFO_WPTR = 0x14;
constexpr u32 PI_FIFO_RESET = 0x18;
constexpr u32 PI_RESET_CODE = 0x24;
constexpr u32 PI_FLIPPER_REV = 0x2C;

// The interrupt controller in front of the CPU's external interrupt, and the CPU-side
// pointers of the GPU command FIFO.
class ProcessorInterfaceManager
{
public:
  // What the controller's registers reach: the FIFO reset goes to the gather pipe, the command
  // processor and the GPU FIFO, the reset code to the disc drive, the buttons to the processor
  // and the scheduler. `system` tells the console kind.
  struct Ports
  {
    CoreTiming::CoreTimingManager& core_timing;
    SystemTimers::SystemTimersManager& system_timers;
    CPU::CPUManager& cpu;
    PowerPC::PowerPCManager& power_pc;
    GPFifo::GPFifoManager& gp_fifo;
    CommandProcessor::CommandProcessorManager& command_processor;
    Fifo::FifoManager& fifo;
    DVD::DVDInterface& dvd_interface;
  };

  ProcessorInterfaceManager(Core::System& system, const Ports& ports);
  ProcessorInterfaceManager(const ProcessorInterfaceManager&) = delete;
  ProcessorInterfaceManager& operator=(const ProcessorInterfaceManager&) = delete;

  void Init();
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);
  void DoState(PointerWrap& p);

  // Raises (set) or lowers a block's interrupt line.
  void SetInterrupt(u32 cause_mask, bool set = true);

  u32 GetInterruptCause() const { return m_interrupt_cause; }
  u32 GetInterruptMask() const { return m_interrupt_mask; }
  // A cause the mask lets through raises the processor's external interrupt.
  bool IsExternalInterruptRaised() const { return (m_interrupt_cause & m_interrupt_mask) != 0; }
  void SetInterruptMask(u32 mask);

  u32 GetFifoBase() const { return m_fifo_cpu_base; }
  u32 GetFifoEnd() const { return m_fifo_cpu_end; }
  u32 GetFifoWritePointer() const { return m_fifo_cpu_write_pointer; }
  u32 GetResetCode() const { return m_reset_code; }

  // A short press of the reset button; any thread, only while the core runs.
  void ToggleResetButton();
  // A press of the power button; any thread, only while the core runs.
  void PressPowerButton();

  u32 m_interrupt_cause = 0;
  u32 m_interrupt_mask = 0;
  u32 m_fifo_cpu_base = 0;
  u32 m_fifo_cpu_end = 0;
  u32 m_fifo_cpu_write_pointer = 0;

private:
  // The external-exception bit follows (cause & mask).
  void UpdateException();
  void WriteResetCode(u32 value);
  void ResetFifo(u32 value);
  bool IsCoreRunning() const;

  void ToggleResetButtonCallback(u64 userdata, s64 cycles_late);
  void IOSNotifyResetButtonCallback(u64 userdata, s64 cycles_late);
  void IOSNotifyPowerButtonCallback(u64 userdata, s64 cycles_late);

  CoreTiming::EventType* m_event_type_toggle_reset_button = nullptr;
  CoreTiming::EventType* m_event_type_ios_notify_reset_button = nullptr;
  CoreTiming::EventType* m_event_type_ios_notify_power_button = nullptr;
  u32 m_reset_code = 0;

  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  SystemTimers::SystemTimersManager& m_system_timers;
  CPU::CPUManager& m_cpu;
  PowerPC::PowerPCManager& m_power_pc;
  GPFifo::GPFifoManager& m_gp_fifo;
  CommandProcessor::CommandProcessorManager& m_command_processor;
  Fifo::FifoManager& m_fifo;
  DVD::DVDInterface& m_dvd_interface;
};

// A block's one line into the interrupt controller, handed to the block when it is made.
class InterruptLine
{
public:
  InterruptLine(ProcessorInterfaceManager& controller, InterruptCause cause)
      : m_controller(controller), m_cause(cause)
  {
  }

  // Raises (set) or lowers the line.
  void Set(bool set) const { m_controller.SetInterrupt(m_cause, set); }

private:
  ProcessorInterfaceManager& m_controller;
  InterruptCause m_cause;
};
} // namespace ProcessorInterface
