/*
 * Emulates the registers of the graphics command FIFO, tracks its write pointer and fill level,
 * and drives the CP interrupt. Guest register accesses arrive through the handlers that
 * RegisterMMIO installs; gather pipe bursts arrive through GatherPipeBursted, which advances the
 * write side and wakes the GPU. The FifoManager consumes the read side and reports back through
 * SetCPStatusFromGPU. Both sides share the atomics in CPFifo, and both end in
 * UpdateWatermarksAndInterrupt, so one rule decides the interrupt. Init has to run before an
 * interrupt can cross from the GPU thread, because it registers the event that carries it.
 */
#include "VideoCommon/Fifo/CommandProcessor.h"

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "MMIO/MMIO.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Fifo/Fifo.h"

namespace CommandProcessor
{
namespace
{
constexpr u32 kCPInterruptCause = 0x800;
// Clears the low five bits, so pointers, watermarks and distances written by the guest are
// multiples of 32, the size of a burst. The wrap tests compare pointers for equality, and a
// pointer a few bytes off would step past the end.
constexpr u16 kLowMask = 0xFFE0;

const char* BoolText(u32 flag)
{
  return flag ? "true" : "false";
}

// The registers of the FIFO are 32 bits wide; the guest reaches each as two 16-bit halves.
void StoreHalf(std::atomic<u32>* reg, bool high, u16 value)
{
  // Replaces 16 bits and keeps the other half. With the register at 0x01234560, writing 0x0080 to
  // the high half clears the top 16 bits and leaves 0x00804560.
  const u32 shift = high ? 16 : 0;
  const u32 old = reg->load(std::memory_order_relaxed);
  reg->store((old & ~(0xFFFFu << shift)) | (u32{value} << shift), std::memory_order_relaxed);
}

// The handler loads the register at the time of the access through the captured pointer, so the
// register has to outlive the mapping. It doesn't sync the GPU; registers that need a sync get
// their own handler in RegisterMMIO.
MMIO::ReadMethodPtr<u16> HalfRead(const std::atomic<u32>* reg, bool high)
{
  return MMIO::ComplexRead<u16>(
      [reg, high](u32)
      {
        const u32 value = reg->load(std::memory_order_relaxed);
        return static_cast<u16>(high ? value >> 16 : value);
      });
}

// The mask is applied before the merge, so bits outside it are stored as zero instead of keeping
// their old value: 0x1234 written to a low half becomes 0x1220.
MMIO::WriteMethodPtr<u16> HalfWrite(std::atomic<u32>* reg, bool high, u16 mask)
{
  return MMIO::ComplexWrite<u16>([reg, high, mask](u32, u16 v)
                                 { StoreHalf(reg, high, static_cast<u16>(v & mask)); });
}
} // namespace

void CPFifo::Init()
{
  for (std::atomic<u32>* field :
       {&CPBase, &CPEnd, &CPHiWatermark, &CPLoWatermark, &CPReadWriteDistance, &CPWritePointer,
        &CPReadPointer, &CPBreakpoint, &SafeCPReadPointer, &bFF_GPLinkEnable, &bFF_GPReadEnable,
        &bFF_BPEnable, &bFF_BPInt, &bFF_Breakpoint, &bFF_LoWatermarkInt, &bFF_HiWatermarkInt,
        &bFF_LoWatermark, &bFF_HiWatermark})
  {
    field->store(0, std::memory_order_relaxed);
  }
}

void CPFifo::DoState(PointerWrap& p)
{
  // The order of this list is the layout of the saved state, so moving, adding or dropping a field
  // changes how existing states load. Each atomic passes through a plain local, since p.Do may
  // either read or overwrite the value.
  for (std::atomic<u32>* field :
       {&CPBase, &CPEnd, &CPHiWatermark, &CPLoWatermark, &CPReadWriteDistance, &CPWritePointer,
        &CPReadPointer, &CPBreakpoint, &SafeCPReadPointer, &bFF_GPLinkEnable, &bFF_GPReadEnable,
        &bFF_BPEnable, &bFF_BPInt, &bFF_Breakpoint, &bFF_LoWatermarkInt, &bFF_HiWatermarkInt,
        &bFF_LoWatermark, &bFF_HiWatermark})
  {
    u32 value = field->load(std::memory_order_relaxed);
    p.Do(value);
    field->store(value, std::memory_order_relaxed);
  }
}

CommandProcessorManager::CommandProcessorManager(VideoCommon::ConsoleServices& console)
    : m_console(console)
{
}

void CommandProcessorManager::Init()
{
  // An empty FIFO has nothing to fetch or execute, so both idle bits start set, as
  // SetCpStatusRegister would compute for a distance of zero.
  m_cp_status_reg = CP_STATUS_READ_IDLE | CP_STATUS_COMMAND_IDLE;
  m_cp_ctrl_reg = 0;
  m_cp_clear_reg = 0;
  m_fifo.Init();
  m_interrupt_set.store(false);
  m_interrupt_waiting.store(false);
  m_is_fifo_error_seen = false;
  // The userdata is the wanted interrupt state, nonzero to raise and zero to drop. The lambda
  // captures this, so the manager has to stay alive as long as the event can fire.
  m_event_type_update_interrupts = m_console.RegisterEvent("CPInterrupt", [this](u64 userdata, s64)
                                                           { UpdateInterrupts(userdata); });
}

void CommandProcessorManager::DoState(PointerWrap& p)
{
  p.Do(m_cp_status_reg);
  p.Do(m_cp_ctrl_reg);
  p.Do(m_cp_clear_reg);
  p.Do(m_perf_select);
  p.Do(m_unknown_0a);
  m_fifo.DoState(p);
  // The waiting flag belongs in the state because UpdateInterruptState holds back every change
  // while it is set.
  bool interrupt_set = m_interrupt_set.load();
  bool interrupt_waiting = m_interrupt_waiting.load();
  p.Do(interrupt_set);
  p.Do(interrupt_waiting);
  m_interrupt_set.store(interrupt_set);
  m_interrupt_waiting.store(interrupt_waiting);
}

// Together with kLowMask this caps a FIFO register at 0x1FFFFFE0 on Wii and at 0x03FFFFE0
// otherwise.
u32 CommandProcessorManager::HighMask() const
{
  return m_console.IsWii() ? 0x1FFF : 0x03FF;
}

// Derives the fill level from the pointers, as SafeCPReadPointer can trail CPReadPointer while a
// command is split across bursts. CPEnd is the address of the last 32-byte slot, not one past it,
// hence the extra 32 after a wrap. With base 0x1000, end 0x10E0, safe read 0x10C0 and write
// 0x1020, the sum is 0x20 + 0x20 + 0x20 = 0x60: the slots at 0x10C0, 0x10E0 and 0x1000. Equal
// pointers give 0.
u32 CommandProcessorManager::ComputedDistance() const
{
  const u32 write = m_fifo.CPWritePointer.load(std::memory_order_relaxed);
  const u32 safe_read = m_fifo.SafeCPReadPointer.load(std::memory_order_relaxed);
  if (write >= safe_read)
    return write - safe_read;
  return m_fifo.CPEnd.load(std::memory_order_relaxed) - safe_read + write -
         m_fifo.CPBase.load(std::memory_order_relaxed) + 32;
}

void CommandProcessorManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  // The mode is captured here and decides which handlers are installed, so a later change of mode
  // doesn't reach registers that are already mapped.
  const bool dual_core = m_console.IsDualCoreMode();
  const u16 high_mask = static_cast<u16>(HighMask());

  mmio.Register<u16>(base | STATUS_REGISTER,
                     MMIO::ComplexRead<u16>(
                         [this](u32)
                         {
                           // The sync can move the read pointer and the flags, so it comes before
                           // the status is computed. In the other order, a guest polling for idle
                           // would see the state from before that progress.
                           m_console.GetFifo().SyncGPUForRegisterAccess();
                           SetCpStatusRegister();
                           return m_cp_status_reg;
                         }),
                     MMIO::InvalidWrite<u16>());
  mmio.Register<u16>(base | CTRL_REGISTER, MMIO::DirectRead<u16>(&m_cp_ctrl_reg),
                     MMIO::ComplexWrite<u16>(
                         [this](u32, u16 value)
                         {
                           m_cp_ctrl_reg = value & 0x3F;
                           // Has to come before RunGpu: the read loops test the unpacked
                           // bFF_GPReadEnable, not the control register.
                           SetCpControlRegister();
                           m_console.GetFifo().RunGpu();
                         }));
  mmio.Register<u16>(base | CLEAR_REGISTER, MMIO::Constant<u16>(0),
                     MMIO::ComplexWrite<u16>(
                         [this](u32, u16 value)
                         {
                           m_cp_clear_reg = value;
                           m_console.GetFifo().RunGpu();
                         }));
  mmio.Register<u16>(base | PERF_SELECT, MMIO::DirectRead<u16>(&m_perf_select),
                     MMIO::DirectWrite<u16>(&m_perf_select, 0x0007));
  mmio.Register<u16>(base | UNKNOWN_0A, MMIO::DirectRead<u16>(&m_unknown_0a),
                     MMIO::DirectWrite<u16>(&m_unknown_0a, 0x00FF));

  struct DirectField
  {
    u32 offset;
    std::atomic<u32>* field;
  };
  // The high half sits two bytes above the low one, so FIFO_END_LO at 0x24 puts its partner at
  // 0x26. These handlers neither sync the GPU nor wake it.
  for (const DirectField& reg :
       {DirectField{FIFO_BASE_LO, &m_fifo.CPBase}, DirectField{FIFO_END_LO, &m_fifo.CPEnd},
        DirectField{FIFO_HI_WATERMARK_LO, &m_fifo.CPHiWatermark},
        DirectField{FIFO_LO_WATERMARK_LO, &m_fifo.CPLoWatermark},
        DirectField{FIFO_WRITE_POINTER_LO, &m_fifo.CPWritePointer},
        DirectField{FIFO_BP_LO, &m_fifo.CPBreakpoint}})
  {
    mmio.Register<u16>(base | reg.offset, HalfRead(reg.field, false),
                       HalfWrite(reg.field, false, kLowMask));
    mmio.Register<u16>(base | (reg.offset + 2), HalfRead(reg.field, true),
                       HalfWrite(reg.field, true, high_mask));
  }

  // The distance and the read pointer depend on the GPU's progress.
  if (dual_core)
  {
    // In dual core the low half comes from the pointers, like the high half below, so that both
    // describe the same quantity. Writes still go to the counter, which is what the read loops
    // test.
    mmio.Register<u16>(
        base | FIFO_RW_DISTANCE_LO,
        MMIO::ComplexRead<u16>([this](u32) { return static_cast<u16>(ComputedDistance()); }),
        HalfWrite(&m_fifo.CPReadWriteDistance, false, kLowMask));
  }
  else
  {
    mmio.Register<u16>(base | FIFO_RW_DISTANCE_LO, HalfRead(&m_fifo.CPReadWriteDistance, false),
                       HalfWrite(&m_fifo.CPReadWriteDistance, false, kLowMask));
  }
  mmio.Register<u16>(
      base | FIFO_RW_DISTANCE_HI,
      MMIO::ComplexRead<u16>(
          [this, dual_core](u32)
          {
            m_console.GetFifo().SyncGPUForRegisterAccess();
            const u32 distance = dual_core
                                     ? ComputedDistance()
                                     : m_fifo.CPReadWriteDistance.load(std::memory_order_relaxed);
            return static_cast<u16>(distance >> 16);
          }),
      MMIO::ComplexWrite<u16>(
          [this, high_mask](u32, u16 value)
          {
            Fifo::FifoManager& fifo = m_console.GetFifo();
            // The sync lets the GPU side work under the old distance before it is replaced. RunGpu
            // follows the store because a distance that becomes nonzero is new work.
            fifo.SyncGPUForRegisterAccess();
            StoreHalf(&m_fifo.CPReadWriteDistance, true, static_cast<u16>(value & high_mask));
            fifo.RunGpu();
          }));

  // With a free-running GPU thread, the guest reads a published pointer that moves when a burst
  // ends on a command boundary, not the one that advances with each burst.
  std::atomic<u32>* const visible_read =
      dual_core ? &m_fifo.SafeCPReadPointer : &m_fifo.CPReadPointer;
  mmio.Register<u16>(base | FIFO_READ_POINTER_LO, HalfRead(visible_read, false),
                     HalfWrite(&m_fifo.CPReadPointer, false, kLowMask));
  mmio.Register<u16>(
      base | FIFO_READ_POINTER_HI,
      MMIO::ComplexRead<u16>(
          [this, visible_read](u32)
          {
            m_console.GetFifo().SyncGPUForRegisterAccess();
            return static_cast<u16>(visible_read->load(std::memory_order_relaxed) >> 16);
          }),
      MMIO::ComplexWrite<u16>(
          [this, high_mask, dual_core](u32, u16 value)
          {
            m_console.GetFifo().SyncGPUForRegisterAccess();
            StoreHalf(&m_fifo.CPReadPointer, true, static_cast<u16>(value & high_mask));
            // Publishing happens on the write of the high half, so the low half has to be written
            // first: 0x1000 low and then 0x0123 high publishes 0x01231000. A low half written
            // afterwards isn't published by that write.
            if (dual_core)
            {
              m_fifo.SafeCPReadPointer.store(m_fifo.CPReadPointer.load(std::memory_order_relaxed),
                                             std::memory_order_relaxed);
            }
          }));

  for (u32 offset = 0x40; offset <= 0x5A; offset += 2)
    mmio.Register<u16>(base | offset, MMIO::Constant<u16>(0), MMIO::InvalidWrite<u16>());
  mmio.Register<u16>(base | CLOCKS_PER_VERTEX, MMIO::Constant<u16>(4), MMIO::InvalidWrite<u16>());
  MMIO::RegisterWidthAdaptersFor16BitBlock(mmio, base, 0x1000);
}

void CommandProcessorManager::ResetFifo()
{
  // 0x10 is bit 4 alone: the gather pipe stays linked, while reading, the breakpoint and the
  // interrupts are off. If reading was on, the call below syncs the GPU before turning it off.
  m_cp_ctrl_reg = 0x10;
  SetCpControlRegister();
  m_perf_select = 0;
  m_unknown_0a = 0;
  // A low watermark of zero can't be undercut by an unsigned distance, and the high one is the
  // largest value the register masks allow, so neither flag should come up until the guest sets
  // its own limits.
  m_fifo.CPLoWatermark.store(0, std::memory_order_relaxed);
  m_fifo.CPHiWatermark.store(m_console.IsWii() ? 0x1FFFFFE0 : 0x03FFFFE0,
                             std::memory_order_relaxed);
  SetCpStatusRegister();
}

void CommandProcessorManager::GatherPipeBursted()
{
  ++m_burst_count;
  Fifo::FifoManager& fifo = m_console.GetFifo();
  // Tests the distance as it stands before this burst is added, so a burst that crosses the high
  // watermark is noticed at a later check.
  SetCPStatusFromCPU();

  // Without the link, the burst isn't counted in the CP's FIFO, so the write pointer and the
  // distance stay as they are.
  if (!m_fifo.bFF_GPLinkEnable.load(std::memory_order_relaxed))
  {
    // The guest writes into a FIFO that the GPU may be reading: let the GPU catch up first.
    if (m_console.IsDualCoreMode() && !fifo.UseDeterministicGPUThread())
    {
      const VideoCommon::CPUFifoPointers pi = m_console.GetCPUFifo();
      // Matching bounds mean that the CPU writes into the buffer the GPU reads, and a nonzero
      // distance means that it still holds unread data which further bursts could overwrite.
      if (pi.end == m_fifo.CPEnd.load(std::memory_order_relaxed) &&
          pi.base == m_fifo.CPBase.load(std::memory_order_relaxed) &&
          m_fifo.CPReadWriteDistance.load(std::memory_order_relaxed) != 0)
      {
        fifo.FlushGpu();
      }
    }
    fifo.RunGpu();
    return;
  }

  const u32 base = m_fifo.CPBase.load(std::memory_order_relaxed);
  const u32 end = m_fifo.CPEnd.load(std::memory_order_relaxed);
  const u32 write_pointer = m_fifo.CPWritePointer.load(std::memory_order_relaxed);
  // CPEnd is itself a valid slot, so the wrap comes after it has been filled. With base 0x1000 and
  // end 0x10E0, 0x10C0 steps to 0x10E0, and 0x10E0 steps to 0x1000.
  m_fifo.CPWritePointer.store(write_pointer == end ? base : write_pointer + 32,
                              std::memory_order_relaxed);

  // 0x11 is bit 0 for reading plus bit 4 for the link. With both set, the CPU's own FIFO pointers
  // follow the CP's, which the second assertion below relies on.
  if ((m_cp_ctrl_reg & 0x11) == 0x11)
  {
    m_console.SetCPUFifo({base, end, m_fifo.CPWritePointer.load(std::memory_order_relaxed)});
  }

  // Above the high watermark, an early exception check lets the guest take a pending overflow
  // interrupt before it writes much more.
  if (m_fifo.bFF_HiWatermark.load(std::memory_order_relaxed))
    m_console.ForceExceptionCheck(0);

  // Counted after the write pointer has moved, because a nonzero distance is the GPU loop's
  // permission to read. Its acquire load pairs with this update, which makes the burst's bytes
  // visible to the GPU thread.
  m_fifo.CPReadWriteDistance.fetch_add(32, std::memory_order_seq_cst);

  fifo.RunGpu();

  // A ring from 0x1000 to 0x10E0 has eight slots but may hold seven bursts, 0xE0 bytes. With eight
  // the pointers would be equal, which ComputedDistance reports as empty.
  ASSERT_MSG(VIDEO,
             m_fifo.CPReadWriteDistance.load(std::memory_order_relaxed) <=
                 m_fifo.CPEnd.load(std::memory_order_relaxed) -
                     m_fifo.CPBase.load(std::memory_order_relaxed),
             "FIFO is overflowed by GatherPipe !\nCPU thread is too fast!");
  const VideoCommon::CPUFifoPointers pi = m_console.GetCPUFifo();
  ASSERT_MSG(VIDEO,
             m_fifo.CPWritePointer.load(std::memory_order_relaxed) == pi.write_pointer &&
                 m_fifo.CPBase.load(std::memory_order_relaxed) == pi.base &&
                 m_fifo.CPEnd.load(std::memory_order_relaxed) == pi.end,
             "FIFOs linked but out of sync");
}

void CommandProcessorManager::UpdateInterrupts(u64 userdata)
{
  const bool set = userdata != 0;
  m_interrupt_set.store(set);
  if (set)
    DEBUG_LOG_FMT(VIDEO, "Interrupt set");
  m_console.SetInterrupt(kCPInterruptCause, set);
  m_console.ForceExceptionCheck(0);
  // The GPU loop stops while this flag is set, so it is cleared once the interrupt line is in
  // place, and RunGpu comes after it. A loop woken with the flag still set would stop again at
  // once.
  m_interrupt_waiting.store(false);
  m_console.GetFifo().RunGpu();
}

void CommandProcessorManager::UpdateInterruptState(bool interrupt, bool from_gpu)
{
  // One change is in flight at a time. A change skipped here is picked up later, since each status
  // update computes the wanted state anew.
  if (interrupt == m_interrupt_set.load() || m_interrupt_waiting.load())
    return;

  if (!m_console.IsDualCoreMode())
  {
    UpdateInterrupts(interrupt);
  }
  else if (!from_gpu)
  {
    // This path runs on the CPU thread during a burst, so the line can change at once, without an
    // event.
    m_interrupt_set.store(interrupt);
    m_console.SetInterrupt(kCPInterruptCause, interrupt);
  }
  else if (m_console.GetFifo().UseDeterministicGPUThread())
  {
    // The deterministic GPU side runs on the CPU thread: deliver at once, as no event would
    // ever clear the waiting flag.
    UpdateInterrupts(interrupt);
  }
  else
  {
    // The flag goes up before the event is scheduled. Otherwise the event could run on the CPU
    // thread first, and a flag set after it would have nothing left to clear it, which would keep
    // the GPU loop stopped.
    m_interrupt_waiting.store(true);
    m_console.ScheduleEvent(0, m_event_type_update_interrupts, interrupt, false);
  }
}

void CommandProcessorManager::UpdateWatermarksAndInterrupt(bool from_gpu)
{
  const u32 distance = m_fifo.CPReadWriteDistance.load(std::memory_order_relaxed);
  // Both tests are strict: with a high watermark of 0x100, a distance of 0x100 leaves the flag
  // clear and 0x120 sets it.
  m_fifo.bFF_HiWatermark.store(distance > m_fifo.CPHiWatermark.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
  m_fifo.bFF_LoWatermark.store(distance < m_fifo.CPLoWatermark.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);

  const bool bp = m_fifo.bFF_Breakpoint.load(std::memory_order_relaxed) &&
                  m_fifo.bFF_BPInt.load(std::memory_order_relaxed);
  const bool overflow = m_fifo.bFF_HiWatermark.load(std::memory_order_relaxed) &&
                        m_fifo.bFF_HiWatermarkInt.load(std::memory_order_relaxed);
  const bool underflow = m_fifo.bFF_LoWatermark.load(std::memory_order_relaxed) &&
                         m_fifo.bFF_LoWatermarkInt.load(std::memory_order_relaxed);
  // The three sources share one interrupt line, so it stays up until the last enabled one is gone.
  // With reading off the result is false, which also drops an interrupt that was already raised.
  const bool interrupt =
      (bp || overflow || underflow) && m_fifo.bFF_GPReadEnable.load(std::memory_order_relaxed);
  UpdateInterruptState(interrupt, from_gpu);
}

void CommandProcessorManager::SetCPStatusFromCPU()
{
  // Leaves the breakpoint flag as the GPU side last set it, since it depends on the read pointer.
  UpdateWatermarksAndInterrupt(false);
}

void CommandProcessorManager::SetCPStatusFromGPU()
{
  if (m_fifo.bFF_BPEnable.load(std::memory_order_relaxed))
  {
    m_fifo.bFF_Breakpoint.store(m_fifo.CPBreakpoint.load(std::memory_order_relaxed) ==
                                    m_fifo.CPReadPointer.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
  }
  else
  {
    // Turning the breakpoint off drops the flag even when the two addresses still match.
    m_fifo.bFF_Breakpoint.store(0, std::memory_order_relaxed);
  }
  UpdateWatermarksAndInterrupt(true);
}

void CommandProcessorManager::SetCpStatusRegister()
{
  const u32 distance = m_fifo.CPReadWriteDistance.load(std::memory_order_relaxed);
  const bool read_idle = distance == 0 || m_fifo.CPReadPointer.load(std::memory_order_relaxed) ==
                                              m_fifo.CPWritePointer.load(std::memory_order_relaxed);
  // Commands also count as idle when the GPU is held at a breakpoint or reading is off. With 0x60
  // bytes pending and reading off, the guest sees command idle without read idle.
  const bool command_idle = distance == 0 || m_console.GetFifo().AtBreakpoint() ||
                            !m_fifo.bFF_GPReadEnable.load(std::memory_order_relaxed);
  u16 status = 0;
  if (m_fifo.bFF_HiWatermark.load(std::memory_order_relaxed))
    status |= CP_STATUS_OVERFLOW;
  if (m_fifo.bFF_LoWatermark.load(std::memory_order_relaxed))
    status |= CP_STATUS_UNDERFLOW;
  if (read_idle)
    status |= CP_STATUS_READ_IDLE;
  if (command_idle)
    status |= CP_STATUS_COMMAND_IDLE;
  if (m_fifo.bFF_Breakpoint.load(std::memory_order_relaxed))
    status |= CP_STATUS_BREAKPOINT;
  m_cp_status_reg = status;
}

void CommandProcessorManager::SetCpControlRegister()
{
  // The sync has to run while bFF_GPReadEnable is still set. RunGpuOnCpu tests that flag before
  // each burst and would fetch nothing once it is zero.
  if (m_fifo.bFF_GPReadEnable.load(std::memory_order_relaxed) && !(m_cp_ctrl_reg & 1))
    m_console.GetFifo().SyncGPUForRegisterAccess();

  // Unpacks one flag per bit: 0x13 turns on reading, the breakpoint and the link, and leaves the
  // interrupt enables off.
  m_fifo.bFF_GPReadEnable.store(m_cp_ctrl_reg & 1, std::memory_order_relaxed);
  m_fifo.bFF_BPEnable.store((m_cp_ctrl_reg >> 1) & 1, std::memory_order_relaxed);
  m_fifo.bFF_HiWatermarkInt.store((m_cp_ctrl_reg >> 2) & 1, std::memory_order_relaxed);
  m_fifo.bFF_LoWatermarkInt.store((m_cp_ctrl_reg >> 3) & 1, std::memory_order_relaxed);
  m_fifo.bFF_GPLinkEnable.store((m_cp_ctrl_reg >> 4) & 1, std::memory_order_relaxed);
  m_fifo.bFF_BPInt.store((m_cp_ctrl_reg >> 5) & 1, std::memory_order_relaxed);
}

void CommandProcessorManager::HandleUnknownOpcode(u8 cmd_byte, const u8* buffer, bool preprocess)
{
  // These bytes log a warning and return, so they neither raise the alert nor use up its one
  // showing.
  const bool quiet = cmd_byte < 0x08 || cmd_byte == 0x3F;
  // The fields are loaded one after another, so with a running GPU thread they can come from
  // slightly different moments.
  const std::string line = fmt::format(
      "FIFO: Unknown Opcode {:#04x} @ {}, preprocessing = {}, CPBase: {:#010x}, CPEnd: {:#010x}, "
      "CPHiWatermark: {:#010x}, CPLoWatermark: {:#010x}, CPReadWriteDistance: {:#010x}, "
      "CPWritePointer: {:#010x}, CPReadPointer: {:#010x}, CPBreakpoint: {:#010x}, "
      "bFF_GPReadEnable: {}, bFF_BPEnable: {}, bFF_BPInt: {}, bFF_Breakpoint: {}, "
      "bFF_GPLinkEnable: {}, bFF_HiWatermarkInt: {}, bFF_LoWatermarkInt: {}, approximate PC: "
      "{:08x}, approximate LR: {:08x}",
      cmd_byte, fmt::ptr(buffer), preprocess ? "yes" : "no", m_fifo.CPBase.load(),
      m_fifo.CPEnd.load(), m_fifo.CPHiWatermark.load(), m_fifo.CPLoWatermark.load(),
      m_fifo.CPReadWriteDistance.load(), m_fifo.CPWritePointer.load(), m_fifo.CPReadPointer.load(),
      m_fifo.CPBreakpoint.load(), BoolText(m_fifo.bFF_GPReadEnable.load()),
      BoolText(m_fifo.bFF_BPEnable.load()), BoolText(m_fifo.bFF_BPInt.load()),
      BoolText(m_fifo.bFF_Breakpoint.load()), BoolText(m_fifo.bFF_GPLinkEnable.load()),
      BoolText(m_fifo.bFF_HiWatermarkInt.load()), BoolText(m_fifo.bFF_LoWatermarkInt.load()),
      m_console.GetPC(), m_console.GetLR());
  if (quiet)
  {
    WARN_LOG_FMT(VIDEO, "{}", line);
    return;
  }
  ERROR_LOG_FMT(VIDEO, "{}", line);

  // Later errors are still logged, but the alert is held back until Init clears the flag.
  if (m_is_fifo_error_seen)
    return;
  m_is_fifo_error_seen = true;

  std::string advice;
  // True when the GPU's work is ordered by the CPU thread, in single core or deterministic mode.
  // The advice then can't blame free-running threads.
  const bool suggest_single_core =
      !m_console.IsDualCoreMode() || m_console.GetFifo().UseDeterministicGPUThread();
  if (suggest_single_core)
  {
    advice = Common::TranslateString(
        "This error is usually caused by the emulated GPU desyncing with the emulated CPU, but "
        "your current settings make this unlikely to happen. The error may also be caused by a "
        "game bug.");
  }
  else if (Config::Get(Config::MAIN_SYNC_ON_SKIP_IDLE) || Config::Get(Config::MAIN_SYNC_GPU))
  {
    advice = Common::TranslateString(
        "This error is usually caused by the emulated GPU desyncing with the emulated CPU. Turn "
        "off the \"Dual Core\" setting to avoid this.");
  }
  else
  {
    advice = Common::TranslateString(
        "Please change the \"SyncOnSkipIdle\" setting to \"True\"! It's currently disabled, "
        "which makes this problem very likely to happen.");
  }
  PanicAlertFmtT(VIDEO,
                 "GFX FIFO: Unknown Opcode ({0:#04x} @ {1}, preprocess={2}).\n\n{3}\n\nFurther "
                 "errors will be sent to the Video Backend log and Orvex will now likely crash or "
                 "hang.",
                 cmd_byte, fmt::ptr(buffer), preprocess, advice);
}
} // namespace CommandProcessor
