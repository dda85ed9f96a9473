#pragma once

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

namespace AudioInterface
{
class AudioInterfaceManager;
}
namespace CoreTiming
{
class CoreTimingManager;
struct Event;
struct EventType;
} // namespace CoreTiming
namespace DSP
{
class DSPManager;
}
namespace Fifo
{
class FifoManager;
}
namespace PowerPC
{
class PowerPCManager;
}
namespace VideoInterface
{
class VideoInterfaceManager;
}

namespace SystemTimers
{
// The delay to the next tick of a periodic event that ran `cycles_late` late. Missed periods
// are skipped rather than run one by one, so a timer far ahead of its events catches up at once.
s64 NextPeriodicDelay(s64 period, s64 cycles_late);

// The emulated CPU clock, the decrementer and time base, and the periodic hardware events
// that run between CPU slices.
class SystemTimersManager
{
public:
  // The time base and the decrementer step once per this many CPU ticks.
  static constexpr u32 kTimerRatio = 12;

  // The periodic events drive the video interface's lines, the DSP's slices and audio DMA, the
  // GPU thread's sleep and the decrementer and time base of the processor. `system` tells the
  // console kind, holds the IOS kernel the IPC timer updates (it comes and goes with the boots)
  // and runs the frame patches.
  struct Ports
  {
    CoreTiming::CoreTimingManager& core_timing;
    PowerPC::PowerPCManager& power_pc;
    VideoInterface::VideoInterfaceManager& video_interface;
    AudioInterface::AudioInterfaceManager& audio_interface;
    DSP::DSPManager& dsp;
    Fifo::FifoManager& fifo;
  };

  SystemTimersManager(Core::System& system, const Ports& ports);
  SystemTimersManager(const SystemTimersManager&) = delete;
  SystemTimersManager& operator=(const SystemTimersManager&) = delete;

  // Picks the console's CPU clock at hardware start.
  void PreInit();
  // 1 selects the Wii clock, anything else the GameCube clock.
  void SelectCPUClock(int mode);

  void Init();
  void Shutdown();

  u32 GetTicksPerSecond() const { return m_cpu_core_clock; }
  s64 GetLocalTimeRTCOffset() const { return m_localtime_rtc_offset; }

  // The video interface's half-line event, due at `ticks` (on the CPU thread).
  void ScheduleVIEvent(u64 ticks, u64 userdata);
  // The pending half-line event (after a savestate's load), or null.
  const CoreTiming::Event* FindVIEvent() const;
  // From another thread: the half-line event runs at the next slice end with this userdata.
  static constexpr u64 kVIRescheduleUserdata = ~u64{0};
  void ScheduleVIRescheduleFromOtherThread();

  // After the guest wrote DEC.
  void DecrementerSet();
  u32 GetFakeDecrementer() const;
  // After the guest wrote TBL or TBU.
  void TimeBaseSet();
  u64 GetFakeTimeBase() const;
  // The time base and the CPU ticks since its last step (0 to kTimerRatio - 1), from one
  // reading of the clock.
  struct FakeTimeBase
  {
    u64 value;
    u64 ticks_past_step;
  };
  FakeTimeBase ReadFakeTimeBase() const;

private:
  void SetCPUClock(u32 clock);

  u64 GetAudioDMACallbackPeriod() const;

  void DecrementerCallback(u64 userdata, s64 cycles_late);
  void VICallback(u64 userdata, s64 cycles_late);
  void DSPCallback(u64 userdata, s64 cycles_late);
  void AudioDMACallback(u64 userdata, s64 cycles_late);
  void IPCHLEUpdateCallback(u64 userdata, s64 cycles_late);
  void GPUSleepCallback(u64 userdata, s64 cycles_late);
  // The game patches and cheat codes once per video field; userdata carries how far the retries
  // have moved this call from its field.
  void PatchEngineCallback(u64 userdata, s64 cycles_late);

  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  PowerPC::PowerPCManager& m_power_pc;
  VideoInterface::VideoInterfaceManager& m_video_interface;
  AudioInterface::AudioInterfaceManager& m_audio_interface;
  DSP::DSPManager& m_dsp;
  Fifo::FifoManager& m_fifo;
  u32 m_cpu_core_clock = 486000000;
  u32 m_ipc_hle_period = 0;
  s64 m_localtime_rtc_offset = 0;
  CoreTiming::EventType* m_event_type_decrementer = nullptr;
  CoreTiming::EventType* m_event_type_vi = nullptr;
  CoreTiming::EventType* m_event_type_dsp = nullptr;
  CoreTiming::EventType* m_event_type_audio_dma = nullptr;
  CoreTiming::EventType* m_event_type_ipc_hle = nullptr;
  CoreTiming::EventType* m_event_type_gpu_sleeper = nullptr;
  CoreTiming::EventType* m_event_type_patch_engine = nullptr;
};
} // namespace SystemTimers
