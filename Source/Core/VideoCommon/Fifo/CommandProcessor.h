#pragma once

#include <atomic>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace CoreTiming
{
struct EventType;
}
namespace VideoCommon
{
class ConsoleServices;
}
namespace MMIO
{
class Mapping;
}

namespace CommandProcessor
{
// The command FIFO's registers. Atomic: the GPU thread reads and advances the read side.
struct CPFifo
{
  std::atomic<u32> CPBase;
  std::atomic<u32> CPEnd;
  std::atomic<u32> CPHiWatermark;
  std::atomic<u32> CPLoWatermark;
  std::atomic<u32> CPReadWriteDistance;
  std::atomic<u32> CPWritePointer;
  std::atomic<u32> CPReadPointer;
  std::atomic<u32> CPBreakpoint;
  std::atomic<u32> SafeCPReadPointer;

  std::atomic<u32> bFF_GPLinkEnable;
  std::atomic<u32> bFF_GPReadEnable;
  std::atomic<u32> bFF_BPEnable;
  std::atomic<u32> bFF_BPInt;
  std::atomic<u32> bFF_Breakpoint;

  std::atomic<u32> bFF_LoWatermarkInt;
  std::atomic<u32> bFF_HiWatermarkInt;

  std::atomic<u32> bFF_LoWatermark;
  std::atomic<u32> bFF_HiWatermark;

  void Init();
  void DoState(PointerWrap& p);
};

// Status register bits.
enum : u16
{
  CP_STATUS_OVERFLOW = 1 << 0,
  CP_STATUS_UNDERFLOW = 1 << 1,
  CP_STATUS_READ_IDLE = 1 << 2,
  CP_STATUS_COMMAND_IDLE = 1 << 3,
  CP_STATUS_BREAKPOINT = 1 << 4,
};

// Register offsets from the block base.
enum : u32
{
  STATUS_REGISTER = 0x00,
  CTRL_REGISTER = 0x02,
  CLEAR_REGISTER = 0x04,
  PERF_SELECT = 0x06,
  UNKNOWN_0A = 0x0A,
  FIFO_BASE_LO = 0x20,
  FIFO_BASE_HI = 0x22,
  FIFO_END_LO = 0x24,
  FIFO_END_HI = 0x26,
  FIFO_HI_WATERMARK_LO = 0x28,
  FIFO_HI_WATERMARK_HI = 0x2A,
  FIFO_LO_WATERMARK_LO = 0x2C,
  FIFO_LO_WATERMARK_HI = 0x2E,
  FIFO_RW_DISTANCE_LO = 0x30,
  FIFO_RW_DISTANCE_HI = 0x32,
  FIFO_WRITE_POINTER_LO = 0x34,
  FIFO_WRITE_POINTER_HI = 0x36,
  FIFO_READ_POINTER_LO = 0x38,
  FIFO_READ_POINTER_HI = 0x3A,
  FIFO_BP_LO = 0x3C,
  FIFO_BP_HI = 0x3E,
  CLOCKS_PER_VERTEX = 0x64,
};

// The GPU's command processor: the FIFO registers at 0x0C000000, the write pointer that the
// gather pipe advances, and the CP interrupt.
class CommandProcessorManager
{
public:
  explicit CommandProcessorManager(VideoCommon::ConsoleServices& console);
  CommandProcessorManager(const CommandProcessorManager&) = delete;
  CommandProcessorManager& operator=(const CommandProcessorManager&) = delete;

  void Init();
  void DoState(PointerWrap& p);
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);

  // The guest wrote bit 0 of the processor interface's FIFO reset register.
  void ResetFifo();
  // One 32-byte burst has reached guest RAM at the write pointer.
  void GatherPipeBursted();

  void SetCPStatusFromGPU();
  void SetCpStatusRegister();
  void SetCpControlRegister();
  void UpdateInterrupts(u64 userdata);
  void HandleUnknownOpcode(u8 cmd_byte, const u8* buffer, bool preprocess);

  bool IsInterruptWaiting() const { return m_interrupt_waiting.load(std::memory_order_acquire); }
  bool IsInterruptSet() const { return m_interrupt_set.load(std::memory_order_acquire); }
  CPFifo& GetFifo() { return m_fifo; }
  u16 GetStatusRegister() const { return m_cp_status_reg; }
  u16 GetControlRegister() const { return m_cp_ctrl_reg; }

  // Bursts seen since the process started (for tools and tests).
  u64 GetBurstCount() const { return m_burst_count; }

private:
  void SetCPStatusFromCPU();
  void UpdateWatermarksAndInterrupt(bool from_gpu);
  void UpdateInterruptState(bool interrupt, bool from_gpu);
  u32 HighMask() const;
  u32 ComputedDistance() const;

  CPFifo m_fifo{};
  CoreTiming::EventType* m_event_type_update_interrupts = nullptr;
  u16 m_cp_status_reg = 0;
  u16 m_cp_ctrl_reg = 0;
  u16 m_cp_clear_reg = 0;
  u16 m_perf_select = 0;
  u16 m_unknown_0a = 0;
  std::atomic<bool> m_interrupt_set{false};
  std::atomic<bool> m_interrupt_waiting{false};
  bool m_is_fifo_error_seen = false;
  u64 m_burst_count = 0;
  VideoCommon::ConsoleServices& m_console;
};
} // namespace CommandProcessor
