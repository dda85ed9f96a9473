/*
 * Gathers the interrupt lines of the hardware blocks into one cause word and mirrors its masked
 * result into the CPU's external exception bit. SetInterrupt, SetInterruptMask and the guest's
 * write to the cause register all end in UpdateException, which keeps that bit in step. The guest
 * also sets the CPU-side FIFO pointers here and can reset the GPU FIFO or the disc drive. Host
 * button presses become scheduled events, so Init, which registers the event types, has to run
 * before a button method is used.
 */
#include "Core/HW/ProcessorInterface.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/VideoInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/Fifo.h"

namespace ProcessorInterface
{
namespace
{
constexpr u32 kFlipperRevision = 0x246500B1;
// Drops the low five bits, so a written pointer lands on a 32-byte boundary: 0x00001234 is stored
// as 0x00001220.
constexpr u32 kFifoAddressMask = 0xFFFFFFE0;
} // namespace

ProcessorInterfaceManager::ProcessorInterfaceManager(Core::System& system, const Ports& ports)
    : m_system(system), m_core_timing(ports.core_timing), m_system_timers(ports.system_timers),
      m_cpu(ports.cpu), m_power_pc(ports.power_pc), m_gp_fifo(ports.gp_fifo),
      m_command_processor(ports.command_processor), m_fifo(ports.fifo),
      m_dvd_interface(ports.dvd_interface)
{
}

void ProcessorInterfaceManager::Init()
{
  m_interrupt_mask = 0;
  // The reset-button bit means "not pressed", hence set at the start. With the mask at 0 neither
  // cause can raise the exception yet.
  m_interrupt_cause = INT_CAUSE_RST_BUTTON | INT_CAUSE_VI;
  m_fifo_cpu_base = 0;
  m_fifo_cpu_end = 0;
  m_fifo_cpu_write_pointer = 0;
  m_reset_code = 0;

  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  m_event_type_toggle_reset_button = core_timing.RegisterEvent(
      "ToggleResetButton",
      CoreTiming::Bind<&ProcessorInterfaceManager::ToggleResetButtonCallback>(*this));
  m_event_type_ios_notify_reset_button = core_timing.RegisterEvent(
      "IOSNotifyResetButton",
      CoreTiming::Bind<&ProcessorInterfaceManager::IOSNotifyResetButtonCallback>(*this));
  m_event_type_ios_notify_power_button = core_timing.RegisterEvent(
      "IOSNotifyPowerButton",
      CoreTiming::Bind<&ProcessorInterfaceManager::IOSNotifyPowerButtonCallback>(*this));
}

void ProcessorInterfaceManager::DoState(PointerWrap& p)
{
  // The order of these calls is the layout of the saved state, and loading must follow the same
  // one.
  p.Do(m_interrupt_mask);
  p.Do(m_interrupt_cause);
  p.Do(m_fifo_cpu_base);
  p.Do(m_fifo_cpu_end);
  p.Do(m_fifo_cpu_write_pointer);
  p.Do(m_reset_code);
}

void ProcessorInterfaceManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  mmio.Register<u32>(base | PI_INTERRUPT_CAUSE, MMIO::DirectRead<u32>(&m_interrupt_cause),
                     MMIO::ComplexWrite<u32>(
                         [this](u32, u32 value)
                         {
                           // Writing a one clears that cause: with 0x10100 pending, a write of
                           // 0x100 leaves 0x10000. The cause returns only when its block calls
                           // SetInterrupt again.
                           m_interrupt_cause &= ~value;
                           UpdateException();
                         }));
  mmio.Register<u32>(base | PI_INTERRUPT_MASK, MMIO::DirectRead<u32>(&m_interrupt_mask),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { SetInterruptMask(value); }));
  for (const u32 offset : {PI_FIFO_BASE, PI_FIFO_END, PI_FIFO_WPTR})
  {
    u32* field = offset == PI_FIFO_BASE  ? &m_fifo_cpu_base
                 : offset == PI_FIFO_END ? &m_fifo_cpu_end
                                         : &m_fifo_cpu_write_pointer;
    mmio.Register<u32>(base | offset, MMIO::DirectRead<u32>(field),
                       MMIO::DirectWrite<u32>(field, kFifoAddressMask));
  }
  mmio.Register<u32>(base | PI_FIFO_RESET, MMIO::InvalidRead<u32>(),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { ResetFifo(value); }));
  mmio.Register<u32>(base | PI_RESET_CODE, MMIO::DirectRead<u32>(&m_reset_code),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteResetCode(value); }));
  mmio.Register<u32>(base | PI_FLIPPER_REV, MMIO::Constant<u32>(kFlipperRevision),
                     MMIO::InvalidWrite<u32>());

  // 16-bit reads take a half of the word; 16-bit writes are not supported.
  mmio.AdaptBlock(MMIO::Mapping::BlockAdapter::HalfwordReadsFromWords, base, 0x1000);
}

// Acts only when bit 0 is set. The gather pipe and the command processor are reset at once; how
// the video buffer follows depends on the GPU threading mode.
void ProcessorInterfaceManager::ResetFifo(u32 value)
{
  INFO_LOG_FMT(PI, "Wrote PI_FIFO_RESET: {:08x}", value);
  if ((value & 1) == 0)
    return;
  m_gp_fifo.ResetGatherPipe();
  m_command_processor.ResetFifo();
  Fifo::AsyncRequests& requests = Fifo::AsyncRequests::GetInstance();
  Fifo::FifoManager& fifo = m_fifo;
  if (requests.IsPassthrough())
  {
    fifo.ResetVideoBuffer();
  }
  else if (fifo.UseDeterministicGPUThread())
  {
    // This thread owns the buffer's write and preprocess pointers here: a reset run later on
    // the GPU thread would land between bursts already preprocessed and split a command. Once
    // the GPU pass has caught up it holds nothing of the buffer.
    fifo.SyncGPU();
    fifo.ResetVideoBuffer();
  }
  else
  {
    // Queued rather than run here, so the buffer may still hold its old contents when the register
    // write returns.
    requests.PushEvent([this] { m_fifo.ResetVideoBuffer(); });
  }
}

// The drive reset depends on the written value, not on a change of it: on a GameCube 0x1 resets
// the drive each time it is written, while 0x5 has bit 2 set and does not.
void ProcessorInterfaceManager::WriteResetCode(u32 value)
{
  m_reset_code = value;
  INFO_LOG_FMT(PI, "Wrote PI_RESET_CODE: {:08x}", m_reset_code);
  // Clearing bit 2 resets the disc drive on a GameCube.
  if (!m_system.IsWii() && (m_reset_code & 0x4) == 0)
    m_dvd_interface.ResetDriveState(true);
}

// Lines are not counted: two raises of the same cause are undone by a single lowering. Bits
// outside cause_mask keep their state.
void ProcessorInterfaceManager::SetInterrupt(u32 cause_mask, bool set)
{
  if (set)
    m_interrupt_cause |= cause_mask;
  else
    m_interrupt_cause &= ~cause_mask;
  UpdateException();
}

// Takes effect at once: letting through a cause that is already pending raises the exception here,
// without a new SetInterrupt.
void ProcessorInterfaceManager::SetInterruptMask(u32 mask)
{
  m_interrupt_mask = mask;
  UpdateException();
}

// Works in both directions, so the pending bit also drops when the last unmasked cause is cleared
// or masked. Code that changes the cause or the mask has to call this afterwards, or the CPU acts
// on a stale bit.
void ProcessorInterfaceManager::UpdateException()
{
  PowerPC::PowerPCState& ppc_state = m_power_pc.GetPPCState();
  if (IsExternalInterruptRaised())
  {
    ppc_state.pending_exceptions |= PowerPC::ExceptionBit::External;
    // Runs on each update that finds the interrupt raised, not only on the step from low to high.
    m_system.GetVideoInterface().InterruptRaised();
  }
  else
    ppc_state.pending_exceptions &= ~PowerPC::ExceptionBit::External;
}

bool ProcessorInterfaceManager::IsCoreRunning() const
{
  return m_cpu.GetState() != CPU::State::PowerDown;
}

// userdata is 1 for a press and 0 for a release. The press clears the cause bit and the release
// sets it, so an unmasked reset-button interrupt comes with the release.
void ProcessorInterfaceManager::ToggleResetButtonCallback(u64 userdata, s64)
{
  // The state bit reads 1 while the button is up.
  SetInterrupt(INT_CAUSE_RST_BUTTON, userdata == 0);
}

// The console's system software hears of the buttons through its state-manager device,
// which exists only under an IOS kernel; a GameCube run has none.
void ProcessorInterfaceManager::IOSNotifyResetButtonCallback(u64, s64) {}

void ProcessorInterfaceManager::IOSNotifyPowerButtonCallback(u64, s64) {}

// Schedules the press for now and the release for half an emulated second later. The caller's
// thread changes no interrupt state itself; that happens when the events run.
void ProcessorInterfaceManager::ToggleResetButton()
{
  if (!IsCoreRunning())
    return;
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  const auto from = CoreTiming::FromThread::ANY;
  core_timing.ScheduleEvent(0, m_event_type_toggle_reset_button, 1, from);
  core_timing.ScheduleEvent(0, m_event_type_ios_notify_reset_button, 0, from);
  core_timing.ScheduleEvent(m_system_timers.GetTicksPerSecond() / 2,
                            m_event_type_toggle_reset_button, 0, from);
}

// Takes the same scheduled route as the reset button, but as a single event with no release.
void ProcessorInterfaceManager::PressPowerButton()
{
  if (!IsCoreRunning())
    return;
  m_core_timing.ScheduleEvent(0, m_event_type_ios_notify_power_button, 0,
                              CoreTiming::FromThread::ANY);
}
} // namespace ProcessorInterface
