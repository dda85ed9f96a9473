/*
 * Models the audio interface's registers: two sample rates, the stream volume, and a sample
 * counter that raises an interrupt at a chosen count. The counter is not stepped per sample:
 * m_sample_counter holds as of m_last_cpu_time, and later values come from dividing the ticks
 * since then by the cycles per sample. Update, a CoreTiming event, moves that pair forward, checks
 * for the interrupt and reschedules itself while the stream plays. Register writes that change the
 * play bit, the counter or the timing re-aim the event, so Init has to register it first.
 */
#include "Core/HW/AudioInterface.h"

#include <algorithm>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/SampleRates.h"
#include "AudioCommon/SampleSink.h"
#include "Common/ChunkFile.h"
#include "Core/CoreTiming.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"

namespace AudioInterface
{
namespace
{
constexpr u32 AI_CONTROL_REGISTER = 0x00;
constexpr u32 AI_VOLUME_REGISTER = 0x04;
constexpr u32 AI_SAMPLE_COUNTER = 0x08;
constexpr u32 AI_INTERRUPT_TIMING = 0x0C;

constexpr u32 kDividend = AudioCommon::kFixedSampleRateDividend;
} // namespace

AudioInterfaceManager::AudioInterfaceManager(Core::System& system,
                                             CoreTiming::CoreTimingManager& core_timing,
                                             SystemTimers::SystemTimersManager& system_timers,
                                             ProcessorInterface::InterruptLine interrupt)
    : m_system(system), m_core_timing(core_timing), m_system_timers(system_timers),
      m_interrupt(interrupt)
{
}

// A rate is kDividend over its divisor, so the 32 kHz divisor is 3/2 of the 48 kHz one (3375 to
// 2250, 3372 to 2248). The GameCube's smaller divisors make its rates slightly higher than the
// Wii's.
u32 AudioInterfaceManager::Get32KHzSampleRateDivisor() const
{
  return m_system.IsWii() ? 3375 : 3372;
}

u32 AudioInterfaceManager::Get48KHzSampleRateDivisor() const
{
  return m_system.IsWii() ? 2250 : 2248;
}

void AudioInterfaceManager::Init()
{
  m_control = kAISFR;
  SetAISSampleRate(true);
  // The DMA rate has no setter of its own: the control bit, the divisor and the sink have to
  // change together, here and in WriteControl.
  m_control |= kAIDFR;
  m_aid_sample_rate_divisor = Get32KHzSampleRateDivisor();
  if (AudioCommon::SampleSink* sink = AudioCommon::GetSampleSink(m_system))
    sink->SetDmaRateDivisor(m_aid_sample_rate_divisor);

  m_volume = 0;
  m_sample_counter = 0;
  m_interrupt_timing = 0;
  m_last_cpu_time = 0;
  m_event_type_ai = m_core_timing.RegisterEvent(
      "AICallback", CoreTiming::Bind<&AudioInterfaceManager::Update>(*this));
}

void AudioInterfaceManager::Shutdown() {}

void AudioInterfaceManager::DoState(PointerWrap& p)
{
  // Loading and saving go through these same calls, so their order is part of the saved format.
  p.Do(m_control);
  p.Do(m_volume);
  p.Do(m_sample_counter);
  p.Do(m_interrupt_timing);
  p.Do(m_last_cpu_time);
  p.Do(m_ais_sample_rate_divisor);
  p.Do(m_aid_sample_rate_divisor);
  p.Do(m_cpu_cycles_per_sample);
  if (AudioCommon::SampleSink* sink = AudioCommon::GetSampleSink(m_system))
    sink->DoState(p);
}

void AudioInterfaceManager::SetAISSampleRate(bool is_48khz)
{
  m_control = is_48khz ? (m_control | kAISFR) : (m_control & ~kAISFR);
  m_ais_sample_rate_divisor = is_48khz ? Get48KHzSampleRateDivisor() : Get32KHzSampleRateDivisor();
  // The product needs 64 bits: 486 MHz times 2248 is about 1.09e12. Multiplying before dividing
  // keeps the rounding loss below one cycle.
  m_cpu_cycles_per_sample =
      u64{m_system_timers.GetTicksPerSecond()} * m_ais_sample_rate_divisor / kDividend;
  if (AudioCommon::SampleSink* sink = AudioCommon::GetSampleSink(m_system))
    sink->SetStreamRateDivisor(m_ais_sample_rate_divisor);
}

u64 AudioInterfaceManager::GetAIPeriod() const
{
  // With the counter at 400 and the timing at 1000, the wait is 600 samples. A timing the counter
  // has passed wraps to a huge distance, which the cap of about one second cuts short. Equal
  // values would give a wait of 0 and an event that fires again without time passing, so they take
  // the cap too.
  const u64 period = m_cpu_cycles_per_sample * (m_interrupt_timing - m_sample_counter);
  const u64 s_period = m_cpu_cycles_per_sample * kDividend / m_ais_sample_rate_divisor;
  return period == 0 ? s_period : std::min(period, s_period);
}

void AudioInterfaceManager::ScheduleAICallback()
{
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  // Update renews its own event, so a second pending one would start a second chain of callbacks.
  core_timing.RemoveEvent(m_event_type_ai);
  core_timing.ScheduleEvent(static_cast<s64>(GetAIPeriod()), m_event_type_ai);
}

void AudioInterfaceManager::UpdateInterrupts()
{
  m_interrupt.Set((m_control & kAIINT) != 0 && (m_control & kAIINTMSK) != 0);
}

void AudioInterfaceManager::IncreaseSampleCount(u32 amount)
{
  // From 100 with amount 10, a timing of 110 gives 9 <= 9 and raises the flag; a timing of 100
  // wraps to 0xFFFFFFFF and does not, as it was reached earlier.
  const u32 old_counter = m_sample_counter;
  m_sample_counter += amount;
  // The timing lies in (old, old + amount], counted modulo 2^32.
  if (amount != 0 && m_interrupt_timing - old_counter - 1 <= amount - 1)
  {
    m_control |= kAIINT;
    UpdateInterrupts();
  }
}

u32 AudioInterfaceManager::ReadSampleCounter() const
{
  if (!IsPlaying() || m_cpu_cycles_per_sample == 0)
    return m_sample_counter;
  // The elapsed samples go into the result only. The stored pair stays as it is, so Update still
  // counts them and tests them against the interrupt timing.
  const u64 elapsed = static_cast<u64>(m_core_timing.GetTicks()) - m_last_cpu_time;
  return m_sample_counter + static_cast<u32>(elapsed / m_cpu_cycles_per_sample);
}

void AudioInterfaceManager::WriteControl(u32 value)
{
  constexpr u32 kMasks = kAIINTMSK | kAIINTVLD;
  m_control = (m_control & ~kMasks) | (value & kMasks);

  // The XOR picks out a bit the write changes, so the sink is not told of a rate it already has.
  if (((value ^ m_control) & kAISFR) != 0)
    SetAISSampleRate((value & kAISFR) != 0);

  if (((value ^ m_control) & kAIDFR) != 0)
  {
    const bool is_32khz = (value & kAIDFR) != 0;
    m_control = is_32khz ? (m_control | kAIDFR) : (m_control & ~kAIDFR);
    m_aid_sample_rate_divisor =
        is_32khz ? Get32KHzSampleRateDivisor() : Get48KHzSampleRateDivisor();
    if (AudioCommon::SampleSink* sink = AudioCommon::GetSampleSink(m_system))
      sink->SetDmaRateDivisor(m_aid_sample_rate_divisor);
  }

  const u64 now = static_cast<u64>(m_core_timing.GetTicks());
  if (((value ^ m_control) & kPSTAT) != 0)
  {
    // Restarting the clock here keeps ticks spent stopped from counting as samples. After a stop,
    // the scheduled callback finds IsPlaying false and ends the chain.
    m_control = (m_control & ~kPSTAT) | (value & kPSTAT);
    m_last_cpu_time = now;
    ScheduleAICallback();
  }

  // Writing 1 acknowledges the interrupt; writing 0 leaves the flag as it was.
  if ((value & kAIINT) != 0)
    m_control &= ~kAIINT;

  // The reset bit is a command: it is never stored in m_control, so it reads back as 0.
  if ((value & kSCRESET) != 0)
  {
    m_sample_counter = 0;
    m_last_cpu_time = now;
  }
  UpdateInterrupts();
}

void AudioInterfaceManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  mmio.Register<u32>(base | AI_CONTROL_REGISTER, MMIO::DirectRead<u32>(&m_control),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteControl(value); }));
  mmio.Register<u32>(base | AI_VOLUME_REGISTER, MMIO::DirectRead<u32>(&m_volume),
                     MMIO::ComplexWrite<u32>(
                         [this](u32, u32 value)
                         {
                           // Bits 0-7 and 8-15 are separate volumes: 0x4080 passes 0x80, then
                           // 0x40.
                           m_volume = value;
                           if (AudioCommon::SampleSink* sink = AudioCommon::GetSampleSink(m_system))
                             sink->SetStreamVolume(value & 0xFF, (value >> 8) & 0xFF);
                         }));
  mmio.Register<u32>(base | AI_SAMPLE_COUNTER,
                     MMIO::ComplexRead<u32>([this](u32) { return ReadSampleCounter(); }),
                     MMIO::ComplexWrite<u32>(
                         [this](u32, u32 value)
                         {
                           // The written count holds from now on; with the old m_last_cpu_time,
                           // earlier ticks would be added on top of it.
                           m_sample_counter = value;
                           m_last_cpu_time = static_cast<u64>(m_core_timing.GetTicks());
                           ScheduleAICallback();
                         }));
  mmio.Register<u32>(base | AI_INTERRUPT_TIMING, MMIO::DirectRead<u32>(&m_interrupt_timing),
                     MMIO::ComplexWrite<u32>(
                         [this](u32, u32 value)
                         {
                           m_interrupt_timing = value;
                           ScheduleAICallback();
                         }));
}

void AudioInterfaceManager::Update(u64, s64 cycles_late)
{
  if (!IsPlaying())
    return;

  const u64 now = static_cast<u64>(m_core_timing.GetTicks());
  const u64 elapsed = now - m_last_cpu_time;
  if (m_cpu_cycles_per_sample != 0 && elapsed > m_cpu_cycles_per_sample)
  {
    const u32 samples = static_cast<u32>(elapsed / m_cpu_cycles_per_sample);
    // Only whole samples are taken off the clock: at 10000 cycles per sample, 25000 elapsed cycles
    // count 2 samples and leave 5000 for the next call.
    m_last_cpu_time += u64{samples} * m_cpu_cycles_per_sample;
    IncreaseSampleCount(samples);
  }
  // Subtracting the lateness keeps delays from adding up over successive callbacks.
  m_core_timing.ScheduleEvent(static_cast<s64>(GetAIPeriod()) - cycles_late, m_event_type_ai);
}
} // namespace AudioInterface
