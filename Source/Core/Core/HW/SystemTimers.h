#pragma once

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

namespace CoreTiming
{
struct EventType;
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

  explicit SystemTimersManager(Core::System& system);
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
