#pragma once

#include <array>
#include <atomic>
#include <optional>

#include "Common/CommonTypes.h"
#include "Core/HW/ProcessorInterface.h"

class FifoPlayer;
class PerformanceMetrics;
class PointerWrap;

namespace Core
{
class System;
}
namespace CoreTiming
{
class CoreTimingManager;
}
namespace Movie
{
class MovieManager;
}
namespace SerialInterface
{
class SerialInterfaceManager;
}
namespace SystemTimers
{
class SystemTimersManager;
}
namespace MMIO
{
class Mapping;
}

namespace VideoInterface
{
enum class FieldType
{
  Odd,
  Even,
};

// The television timing, the two fields' framebuffer addresses and the display interrupts.
// 32-bit registers are kept whole; the guest reaches them as two 16-bit halves.
class VideoInterfaceManager
{
public:
  // What a field's end reaches: the scheduler's throttle, the serial interface's polls, the
  // movie's frame count, the performance counters and the FIFO player's pace. `system` tells
  // the console kind.
  struct Ports
  {
    CoreTiming::CoreTimingManager& core_timing;
    SystemTimers::SystemTimersManager& system_timers;
    SerialInterface::SerialInterfaceManager& serial_interface;
    Movie::MovieManager& movie;
    PerformanceMetrics& performance_metrics;
    FifoPlayer& fifo_player;
    ProcessorInterface::InterruptLine interrupt;
  };

  VideoInterfaceManager(Core::System& system, const Ports& ports);
  VideoInterfaceManager(const VideoInterfaceManager&) = delete;
  VideoInterfaceManager& operator=(const VideoInterfaceManager&) = delete;
  ~VideoInterfaceManager();

  void Init();
  // The power-on register values of an NTSC or a PAL console.
  void Preset(bool ntsc);
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);
  void DoState(PointerWrap& p);

  void UpdateParameters();
  void UpdateRefreshRate();
  void RefreshConfig();

  u32 GetTicksPerSample() const;
  u32 GetTicksPerHalfLine() const;
  u32 GetTicksPerEvenField() const;
  u32 GetTicksPerOddField() const;
  u32 GetHalfLinesPerEvenField() const;
  u32 GetHalfLinesPerOddField() const;
  u32 GetTargetRefreshRateNumerator() const { return m_target_refresh_rate_numerator.load(); }
  u32 GetTargetRefreshRateDenominator() const { return m_target_refresh_rate_denominator.load(); }
  double GetTargetRefreshRate() const { return m_target_refresh_rate.load(); }
  float GetAspectRatio() const;

  // The half-line event is scheduled only for the half-lines at which Update does something
  // (a field's start or end, an SI poll, a field boundary, the frame's wrap, a display
  // interrupt's match); the half-lines between are brought up to date from the ticks whenever
  // anything reads or changes the timing. The grid the events lie on is the one a per-half-line
  // event would keep: each half-line one period after the previous one ran, as
  // SystemTimers::NextPeriodicDelay has it.
  //
  // Starts the half-lines one period from now (at start-up, with the timers).
  void StartHalfLines();
  void StopHalfLines();
  // The half-line event, `cycles_late` after the tick it was scheduled for; userdata is what
  // ScheduleHalfLineEvent handed the scheduler.
  void HalfLineEvent(u64 userdata, s64 cycles_late);
  // Brings the half-lines up to the current tick.
  void Sync();
  // For tests that compare with the per-half-line stepping: an event at every half-line.
  void SetEventAtEveryHalfLine(bool every) { m_event_at_every_half_line = every; }
  // The processor interface raised the external interrupt. While it stays raised each half-line
  // raises it again (UpdateInterrupts), which counts once the processor has taken it and the
  // guest has not answered it, so from here the events come at every half-line.
  void InterruptRaised();
  // The CPU clock changed (the scheduler has rescaled its queue from `global_timer`).
  void ClockChanged(s64 global_timer, u32 new_clock, u32 old_clock);

  void FakeVIUpdate(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height);
  void UpdateInterrupts();

  u32 GetHalfLineCount()
  {
    Sync();
    return m_half_line_count;
  }
  u32 GetXFBAddressTopLeft() const { return m_xfb_top_left; }
  u32 GetXFBAddressBottomLeft() const { return m_xfb_bottom_left; }
  u32 GetOddFieldFirstHalfLine() const { return m_odd_field_first_half_line; }
  u32 GetOddFieldLastHalfLine() const { return m_odd_field_last_half_line; }
  u32 GetEvenFieldFirstHalfLine() const { return m_even_field_first_half_line; }
  u32 GetEvenFieldLastHalfLine() const { return m_even_field_last_half_line; }

private:
  u32 EQU() const { return m_vertical_timing & 0xF; }
  u32 ACV() const { return (m_vertical_timing >> 4) & 0x3FF; }
  u32 HLW() const { return m_h_timing_0 & 0x3FF; }
  u32 HBE640() const { return (m_h_timing_1 >> 7) & 0x3FF; }
  u32 HBS640() const { return (m_h_timing_1 >> 17) & 0x3FF; }
  static u32 PRB(u32 blanking) { return blanking & 0x3FF; }
  static u32 PSB(u32 blanking) { return (blanking >> 16) & 0x3FF; }
  bool IsPAL() const { return ((m_display_control >> 8) & 3) == 1; }

  void PresetRegisters(bool ntsc);
  void FakeVIRegisters(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height);
  // The beam registers as the guest reads them, brought up to the current tick first.
  u16 ReadVerticalBeamPosition();
  u16 ReadHorizontalBeamPosition();
  void WriteDisplayControl(u16 value);
  void OutputField(FieldType field, u64 ticks);
  void EndField(FieldType field, u64 ticks);
  // One half-line; ticks is the time at which it began.
  void Update(u64 ticks);
  // Counts the half-lines that do nothing but count, up to the tick `now` and short of the
  // scheduled one.
  void CountQuietHalfLines(u64 now);
  // How many half-lines from the current one to the next at which Update does something.
  u32 HalfLinesToNextEvent(u32 period) const;
  // Schedules the event at the next such half-line, from the current count and registers.
  void ScheduleHalfLineEvent();
  // A change of the timing registers at the current tick: the half-lines before it run with the
  // old values, the event moves to where the new ones put it.
  template <typename Change> void ChangeTiming(Change&& change);

  u16 m_vertical_timing = 0;
  u16 m_display_control = 0;
  u32 m_h_timing_0 = 0;
  u32 m_h_timing_1 = 0;
  u32 m_vblank_timing_odd = 0;
  u32 m_vblank_timing_even = 0;
  u32 m_burst_blanking_odd = 0;
  u32 m_burst_blanking_even = 0;
  u32 m_xfb_top_left = 0;
  u32 m_xfb_bottom_left = 0;
  u32 m_xfb_top_right = 0;
  u32 m_xfb_bottom_right = 0;
  std::array<u32, 4> m_interrupt_register{};
  std::array<u32, 2> m_latch_register{};
  u16 m_picture_configuration = 0;
  u16 m_horizontal_scaling = 0;
  std::array<u32, 7> m_filter_coef_tables{};
  u32 m_unknown_aa_register = 0;
  u16 m_clock = 0;
  u16 m_dtv_status = 0;
  u16 m_fb_width = 0;
  u32 m_border_hblank = 0;

  // Rewritten by the configuration callback on whichever thread changed the settings.
  std::atomic<double> m_target_refresh_rate{0};
  std::atomic<u32> m_target_refresh_rate_numerator{0};
  std::atomic<u32> m_target_refresh_rate_denominator{1};

  u64 m_ticks_last_line_start = 0;
  u32 m_half_line_count = 0;
  u32 m_half_line_of_next_si_poll = 0;

  // Not saved: a load derives them from the loaded event (see DoState).
  bool m_half_lines_running = false;
  // The tick at which the current half-line's Update is due.
  u64 m_next_half_line_ticks = 0;
  // The scheduled event: its half-line and the period of the half-lines up to it.
  u32 m_event_half_line = 0;
  u32 m_event_period = 0;
  bool m_event_at_every_half_line = false;
  // Inside the event, which schedules the next one itself.
  bool m_in_half_line_event = false;

  u32 m_even_field_first_half_line = 0;
  u32 m_odd_field_first_half_line = 0;
  u32 m_even_field_last_half_line = 0;
  u32 m_odd_field_last_half_line = 0;

  std::atomic<float> m_config_vi_oc_factor{1.0f};
  std::optional<u64> m_config_changed_callback_id;

  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  SystemTimers::SystemTimersManager& m_system_timers;
  SerialInterface::SerialInterfaceManager& m_serial_interface;
  Movie::MovieManager& m_movie;
  PerformanceMetrics& m_performance_metrics;
  FifoPlayer& m_fifo_player;
  ProcessorInterface::InterruptLine m_interrupt;
};
} // namespace VideoInterface
