/*
 * Declares the audio interface's register state and the manager that keeps it in step with
 * emulated time. Register handlers, the timing callback and the getters share one set of fields.
 * The rate bits in m_control have derived copies in the divisors and the cycles per sample, so a
 * rate bit must not be changed alone.
 */
#pragma once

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
namespace SystemTimers
{
class SystemTimersManager;
}
namespace MMIO
{
class Mapping;
}

namespace AudioInterface
{
// The two sample rates (audio DMA and disc streaming), the streaming volume and the streamed
// sample counter with its interrupt.
class AudioInterfaceManager
{
public:
  // Control bits.
  static constexpr u32 kPSTAT = 1u << 0;
  // Set selects 48 kHz for the stream, whereas kAIDFR set selects 32 kHz for DMA.
  static constexpr u32 kAISFR = 1u << 1;
  static constexpr u32 kAIINTMSK = 1u << 2;
  // Raised when the counter reaches the timing, whether or not kAIINTMSK lets it through to the
  // interrupt line.
  static constexpr u32 kAIINT = 1u << 3;
  static constexpr u32 kAIINTVLD = 1u << 4;
  static constexpr u32 kSCRESET = 1u << 5;
  static constexpr u32 kAIDFR = 1u << 6;

  // `system` tells the console kind and holds the sample sink the streamed samples go to.
  AudioInterfaceManager(Core::System& system, CoreTiming::CoreTimingManager& core_timing,
                        SystemTimers::SystemTimersManager& system_timers,
                        ProcessorInterface::InterruptLine interrupt);
  AudioInterfaceManager(const AudioInterfaceManager&) = delete;
  AudioInterfaceManager& operator=(const AudioInterfaceManager&) = delete;

  void Init();
  void Shutdown();
  void DoState(PointerWrap& p);
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);

  bool IsPlaying() const { return (m_control & kPSTAT) != 0; }
  bool IsAIS48kHz() const { return (m_control & kAISFR) != 0; }
  u32 GetAIDSampleRateDivisor() const { return m_aid_sample_rate_divisor; }
  u32 GetAISSampleRateDivisor() const { return m_ais_sample_rate_divisor; }
  u64 GetCPUCyclesPerSample() const { return m_cpu_cycles_per_sample; }
  void SetAISSampleRate(bool is_48khz);

  u32 GetControl() const { return m_control; }
  // The count as of the last update; a guest read of the register adds the samples elapsed since.
  u32 GetSampleCounter() const { return m_sample_counter; }

private:
  u32 Get32KHzSampleRateDivisor() const;
  u32 Get48KHzSampleRateDivisor() const;
  void WriteControl(u32 value);
  u32 ReadSampleCounter() const;
  void UpdateInterrupts();
  void IncreaseSampleCount(u32 amount);
  u64 GetAIPeriod() const;
  void ScheduleAICallback();

  void Update(u64 userdata, s64 cycles_late);

  u32 m_control = 0;
  u32 m_volume = 0;
  u32 m_sample_counter = 0;
  u32 m_interrupt_timing = 0;
  // The tick at which m_sample_counter was exact; whatever sets one must consider the other.
  u64 m_last_cpu_time = 0;
  // 0 until SetAISSampleRate has run, which the counting code tests before dividing by it.
  u64 m_cpu_cycles_per_sample = 0;
  u32 m_ais_sample_rate_divisor = 2250;
  u32 m_aid_sample_rate_divisor = 3375;
  CoreTiming::EventType* m_event_type_ai = nullptr;
  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  SystemTimers::SystemTimersManager& m_system_timers;
  ProcessorInterface::InterruptLine m_interrupt;
};
} // namespace AudioInterface
