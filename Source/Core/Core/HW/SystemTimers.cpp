/*
 * Keeps the emulated CPU clock and derives periodic events and guest-visible counters from it.
 * PreInit picks the clock, then Init computes the start values, registers the callbacks and
 * schedules the first events. From there the DSP, audio, IPC, GPU and patch callbacks each do
 * their work and schedule their own successor, shortened by the cycles they ran late. The
 * decrementer and the time base are not stepped one by one: CoreTiming holds a start value and a
 * start tick for each, and reads compute the present value from the ticks elapsed since.
 */
#include "Core/HW/SystemTimers.h"

#include <algorithm>
#include <vector>

#include "Common/Config/Config.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/DSP/DSPEmulator.h"
#include "Core/HW/AudioInterface.h"
#include "Core/HW/DSP.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/VideoInterface.h"
#include "Core/IOS/IOS.h"
#include "Core/PatchEngine.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "VideoCommon/Fifo/Fifo.h"

namespace SystemTimers
{
namespace
{
constexpr u32 kGameCubeClock = 486000000;
constexpr u32 kWiiClock = 729000000;
} // namespace

s64 NextPeriodicDelay(s64 period, s64 cycles_late)
{
  // The first branch also takes a period of zero or less, which must not reach the modulo. With a
  // period of 100, a call 30 cycles late gives 70; one 250 late gives 100 - 50 = 50, which skips
  // two missed ticks and stays in phase.
  if (period <= 0 || cycles_late < period)
    return period - cycles_late;
  return period - cycles_late % period;
}

SystemTimersManager::SystemTimersManager(Core::System& system, const Ports& ports)
    : m_system(system), m_core_timing(ports.core_timing), m_power_pc(ports.power_pc),
      m_video_interface(ports.video_interface), m_audio_interface(ports.audio_interface),
      m_dsp(ports.dsp), m_fifo(ports.fifo)
{
}

void SystemTimersManager::PreInit()
{
  SetCPUClock(m_system.IsWii() ? kWiiClock : kGameCubeClock);
}

void SystemTimersManager::SelectCPUClock(int mode)
{
  SetCPUClock(mode == 1 ? kWiiClock : kGameCubeClock);
}

// The order matters: the video interface syncs while the old clock is still in force, the event
// queue is adjusted with both rates, and then the video interface is told of the change with the
// timer as it stands after that adjustment.
void SystemTimersManager::SetCPUClock(u32 clock)
{
  const u32 old_clock = m_cpu_core_clock;
  m_video_interface.Sync();
  m_cpu_core_clock = clock;
  m_core_timing.AdjustEventQueueTimes(clock, old_clock);
  m_video_interface.ClockChanged(m_core_timing.GetGlobalTimer(), clock, old_clock);
}

void SystemTimersManager::DecrementerCallback(u64, s64)
{
  PowerPC::PowerPCState& ppc_state = m_power_pc.GetPPCState();
  // The count has run out, so the register takes the value that follows zero.
  ppc_state.spr[SPR_DEC] = 0xFFFFFFFF;
  ppc_state.pending_exceptions |= PowerPC::ExceptionBit::Decrementer;
}

void SystemTimersManager::VICallback(u64 userdata, s64 cycles_late)
{
  m_video_interface.HalfLineEvent(userdata, cycles_late);
}

void SystemTimersManager::ScheduleVIEvent(u64 ticks, u64 userdata)
{
  // `ticks` is an absolute time while ScheduleEvent takes a delay from now, hence the subtraction.
  // Removing the old event first makes the new due time replace it instead of starting a second
  // chain of half-lines.
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  core_timing.RemoveEvent(m_event_type_vi);
  core_timing.ScheduleEvent(static_cast<s64>(ticks) - core_timing.GetTicks(), m_event_type_vi,
                            userdata);
}

const CoreTiming::Event* SystemTimersManager::FindVIEvent() const
{
  const std::vector<CoreTiming::Event>& events = m_core_timing.GetPendingEvents();
  // A reschedule request shares the event type, so its userdata is what tells it from a real
  // half-line event. The result points into the pending list and holds only until that list
  // changes. Before Init the type is still null, and the answer is then null as well.
  const auto it =
      std::find_if(events.begin(), events.end(),
                   [this](const CoreTiming::Event& e)
                   { return e.type == m_event_type_vi && e.userdata != kVIRescheduleUserdata; });
  return it == events.end() || m_event_type_vi == nullptr ? nullptr : &*it;
}

void SystemTimersManager::ScheduleVIRescheduleFromOtherThread()
{
  // Nothing is removed here, so the request and the regular half-line event can be pending
  // together, which FindVIEvent allows for.
  m_core_timing.ScheduleEvent(0, m_event_type_vi, kVIRescheduleUserdata,
                              CoreTiming::FromThread::NON_CPU);
}

void SystemTimersManager::DSPCallback(u64, s64 cycles_late)
{
  DSP::DSPManager& dsp = m_dsp;
  const s64 period = dsp.GetDSPEmulator()->UpdatePeriod();
  const s64 delay = NextPeriodicDelay(period, cycles_late);
  // The slice is as long as the wait until the next call, so a call that runs a little late gets a
  // shorter slice and the DSP keeps pace with the CPU.
  dsp.UpdateDSPSlice(static_cast<int>(delay));
  m_core_timing.ScheduleEvent(delay, m_event_type_dsp);
}

void SystemTimersManager::PatchEngineCallback(u64 userdata, s64 cycles_late)
{
  constexpr s64 kRetryDelay = 1000;
  // How far this call lies behind the field it belongs to.
  const s64 offset = static_cast<s64>(userdata) + cycles_late;
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  CoreTiming::EventType* event = m_event_type_patch_engine;
  if (!PatchEngine::ApplyFramePatches(m_system))
  {
    // The lag travels along in userdata. If a call runs 20 cycles late and fails, the retry
    // carries 1020; should that run 5 late and succeed, the offset is 1025 and the next call comes
    // one field less 1025 ticks later, back in step with the fields.
    core_timing.ScheduleEvent(kRetryDelay, event, static_cast<u64>(offset + kRetryDelay));
    return;
  }
  const s64 field = m_video_interface.GetTicksPerEvenField();
  core_timing.ScheduleEvent(NextPeriodicDelay(field, offset), event);
}

// The product needs 64 bits: at the Wii clock a divisor of 6 already exceeds 32. One unit of the
// divisor is worth 36 ticks at the GameCube clock and 54 at the Wii clock.
u64 SystemTimersManager::GetAudioDMACallbackPeriod() const
{
  // One 32-byte block (8 stereo frames) of the DMA rate.
  return u64{m_audio_interface.GetAIDSampleRateDivisor()} * m_cpu_core_clock / 13500000;
}

void SystemTimersManager::AudioDMACallback(u64, s64 cycles_late)
{
  m_dsp.UpdateAudioDMA();
  // The period is computed afresh on each call, so a changed sample rate or CPU clock takes effect
  // with the next block.
  m_core_timing.ScheduleEvent(
      NextPeriodicDelay(static_cast<s64>(GetAudioDMACallbackPeriod()), cycles_late),
      m_event_type_audio_dma);
}

void SystemTimersManager::IPCHLEUpdateCallback(u64, s64 cycles_late)
{
  // Returning without scheduling ends the chain. On a Wii without a kernel the timer keeps
  // running, so updates resume once there is one.
  if (!m_system.IsWii())
    return;
  if (IOS::HLE::EmulationKernel* ios = m_system.GetIOS())
    ios->UpdateDevices();
  m_core_timing.ScheduleEvent(NextPeriodicDelay(m_ipc_hle_period, cycles_late),
                              m_event_type_ipc_hle);
}

void SystemTimersManager::GPUSleepCallback(u64, s64 cycles_late)
{
  m_fifo.GpuMaySleep();
  // A thousandth of a second at the current clock, 486000 ticks on the GameCube.
  m_core_timing.ScheduleEvent(NextPeriodicDelay(m_cpu_core_clock / 1000, cycles_late),
                              m_event_type_gpu_sleeper);
}

void SystemTimersManager::DecrementerSet()
{
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  const u32 decrementer = m_power_pc.GetPPCState().spr[SPR_DEC];
  // The event of the previous DEC value would otherwise still fire.
  core_timing.RemoveEvent(m_event_type_decrementer);
  // With the top bit set the value is already negative, so no event is left pending.
  if ((decrementer & 0x80000000) != 0)
    return;

  core_timing.SetFakeDecStartTicks(static_cast<u64>(core_timing.GetTicks()));
  core_timing.SetFakeDecStartValue(decrementer);
  // In 64 bits: DEC of 0x15555556 and above would wrap a 32-bit product and fire early.
  const s64 delay = static_cast<s64>(static_cast<u64>(decrementer) * kTimerRatio);
  // A DEC of 1000 fires after 12000 CPU ticks.
  core_timing.ScheduleEvent(delay, m_event_type_decrementer);
}

u32 SystemTimersManager::GetFakeDecrementer() const
{
  const CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  // Only whole steps count: a start value of 1000 reads 998 after 30 ticks. The subtraction wraps
  // in 32 bits, as a counter running below zero does.
  const u64 elapsed = static_cast<u64>(core_timing.GetTicks()) - core_timing.GetFakeDecStartTicks();
  return static_cast<u32>(core_timing.GetFakeDecStartValue() - elapsed / kTimerRatio);
}

void SystemTimersManager::TimeBaseSet()
{
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  // The present tick and the register's value become the new base, so later reads count on from
  // what the guest wrote.
  core_timing.SetFakeTBStartTicks(static_cast<u64>(core_timing.GetTicks()));
  core_timing.SetFakeTBStartValue(m_power_pc.GetPPCState().ReadFullTimeBase());
}

u64 SystemTimersManager::GetFakeTimeBase() const
{
  return ReadFakeTimeBase().value;
}

SystemTimersManager::FakeTimeBase SystemTimersManager::ReadFakeTimeBase() const
{
  const CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  // Quotient and remainder come from the same elapsed count and so belong together. A start value
  // of 100 with 30 ticks elapsed gives 102 and 6 ticks past the step.
  const u64 elapsed = static_cast<u64>(core_timing.GetTicks()) - core_timing.GetFakeTBStartTicks();
  return {core_timing.GetFakeTBStartValue() + elapsed / kTimerRatio, elapsed % kTimerRatio};
}

void SystemTimersManager::Init()
{
  // This relies on the clock PreInit chose: 729000000 / 1500 is 486000 ticks, or 1500 updates a
  // second.
  if (m_system.IsWii())
    m_ipc_hle_period = m_cpu_core_clock / 1500;

  Common::Timer::IncreaseResolution();
  if (Config::Get(Config::MAIN_ENABLE_CUSTOM_RTC))
  {
    // Positive when the configured time lies in the past. It has to be in place before the
    // emulated time is read below.
    m_localtime_rtc_offset = Common::GetLocalEpochSeconds() -
                             static_cast<s64>(Config::Get(Config::MAIN_CUSTOM_RTC_VALUE));
  }

  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  // The emulated RTC: host local time moved by the custom-RTC offset.
  const u32 rtc_seconds = ExpansionInterface::CEXIIPL::GetEmulatedTime(
      m_system, ExpansionInterface::CEXIIPL::kGameCubeEpoch);
  const u64 now = static_cast<u64>(core_timing.GetTicks());
  // The clock divided by the ratio is the number of steps in a second, 40500000 on the GameCube,
  // so the time base starts at the RTC's time and not at zero.
  core_timing.SetFakeTBStartValue(static_cast<u64>(rtc_seconds) * (m_cpu_core_clock / kTimerRatio));
  core_timing.SetFakeTBStartTicks(now);
  core_timing.SetFakeDecStartValue(0xFFFFFFFF);
  core_timing.SetFakeDecStartTicks(now);

  // Registration has to precede the scheduling below, which passes these pointers, as
  // ScheduleVIEvent does too.
  m_event_type_decrementer = core_timing.RegisterEvent(
      "DecCallback", CoreTiming::Bind<&SystemTimersManager::DecrementerCallback>(*this));
  m_event_type_vi = core_timing.RegisterEvent(
      "VICallback", CoreTiming::Bind<&SystemTimersManager::VICallback>(*this));
  m_event_type_dsp = core_timing.RegisterEvent(
      "DSPCallback", CoreTiming::Bind<&SystemTimersManager::DSPCallback>(*this));
  m_event_type_audio_dma = core_timing.RegisterEvent(
      "AudioDMACallback", CoreTiming::Bind<&SystemTimersManager::AudioDMACallback>(*this));
  m_event_type_ipc_hle = core_timing.RegisterEvent(
      "IPC_HLE_UpdateCallback",
      CoreTiming::Bind<&SystemTimersManager::IPCHLEUpdateCallback>(*this));
  m_event_type_gpu_sleeper = core_timing.RegisterEvent(
      "GPUSleeper", CoreTiming::Bind<&SystemTimersManager::GPUSleepCallback>(*this));
  m_event_type_patch_engine = core_timing.RegisterEvent(
      "PatchEngine", CoreTiming::Bind<&SystemTimersManager::PatchEngineCallback>(*this));

  core_timing.ScheduleEvent(0, m_event_type_gpu_sleeper);
  m_video_interface.StartHalfLines();
  core_timing.ScheduleEvent(0, m_event_type_dsp);
  // Audio DMA and the patches wait one full period before their first call, while the GPU and DSP
  // events are due at once.
  core_timing.ScheduleEvent(static_cast<s64>(GetAudioDMACallbackPeriod()), m_event_type_audio_dma);
  core_timing.ScheduleEvent(m_video_interface.GetTicksPerEvenField(), m_event_type_patch_engine);
  if (m_system.IsWii())
    core_timing.ScheduleEvent(m_ipc_hle_period, m_event_type_ipc_hle);
}

void SystemTimersManager::Shutdown()
{
  Common::Timer::RestoreResolution();
  m_video_interface.StopHalfLines();
  // Init writes the offset only when a custom RTC is enabled, so without this an old offset would
  // carry over into the next Init.
  m_localtime_rtc_offset = 0;
}
} // namespace SystemTimers
