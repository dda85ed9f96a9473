/*
 * Emulates television timing as a count of half-lines that advances with the CPU's ticks, and
 * sends out framebuffers, serial polls and display interrupts at the half-lines where they fall
 * due. The scheduled event runs HalfLineEvent, which brings the count up to date, runs Update for
 * one half-line and schedules the next half-line that has work. Register writes that move the
 * timing go through ChangeTiming, so the count catches up under the old values before the new ones
 * place the event. Init must come before StartHalfLines, because it clears the running flag
 * without which nothing is counted or scheduled.
 */
#include "Core/HW/VideoInterface.h"

#include <algorithm>
#include <cmath>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/FifoPlayer/FifoPlayer.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SystemTimers.h"
#include "Core/Movie.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"

namespace VideoInterface
{
namespace
{
// The MMIO handlers keep these pointers into the registers, so a register must stay at its address
// for as long as the mapping is in use.
u16* High(u32& reg)
{
  return MMIO::HighPart(&reg);
}
u16* Low(u32& reg)
{
  return MMIO::LowPart(&reg);
}

constexpr u32 VI_VERTICAL_TIMING = 0x00;
constexpr u32 VI_CONTROL_REGISTER = 0x02;
constexpr u32 VI_HORIZONTAL_TIMING_0 = 0x04;
constexpr u32 VI_HORIZONTAL_TIMING_1 = 0x08;
constexpr u32 VI_VBLANK_TIMING_ODD = 0x0C;
constexpr u32 VI_VBLANK_TIMING_EVEN = 0x10;
constexpr u32 VI_BURST_BLANKING_ODD = 0x14;
constexpr u32 VI_BURST_BLANKING_EVEN = 0x18;
constexpr u32 VI_FB_LEFT_TOP = 0x1C;
constexpr u32 VI_FB_RIGHT_TOP = 0x20;
constexpr u32 VI_FB_LEFT_BOTTOM = 0x24;
constexpr u32 VI_FB_RIGHT_BOTTOM = 0x28;
constexpr u32 VI_VERTICAL_BEAM_POSITION = 0x2C;
constexpr u32 VI_HORIZONTAL_BEAM_POSITION = 0x2E;
// First of four registers at 4-byte steps, 0x30 to 0x3C. The two latch registers (0x40, 0x44) and
// the seven filter words (0x4C to 0x64) are laid out the same way, each with its high half at the
// lower offset.
constexpr u32 VI_PRERETRACE = 0x30;
constexpr u32 VI_DISPLAY_LATCH_0 = 0x40;
constexpr u32 VI_HSCALEW = 0x48;
constexpr u32 VI_HSCALER = 0x4A;
constexpr u32 VI_FILTER_COEF_0 = 0x4C;
constexpr u32 VI_UNK_AA_REG = 0x68;
constexpr u32 VI_CLOCK = 0x6C;
constexpr u32 VI_DTV_STATUS = 0x6E;
constexpr u32 VI_FB_WIDTH = 0x70;
constexpr u32 VI_BORDER_BLANK_END = 0x72;
constexpr u32 VI_BORDER_BLANK_START = 0x74;

// Bit 28 serves twice: as the page offset in a framebuffer address register and as the enable bit
// in an interrupt register.
constexpr u32 kXFBPageOffset = 1u << 28;
constexpr u32 kInterruptStatus = 1u << 31;
constexpr u32 kInterruptEnable = 1u << 28;
constexpr float kDefaultAspect = 1.3333334f;

// Below this period a block can run past a whole half-line, and the half-lines it passes are
// skipped (NextPeriodicDelay); each of them then needs its own event to be skipped alike.
constexpr u32 kMinSparsePeriod = 2048;
// The event's userdata: 0 for the current half-line (so the per-half-line stepping's events, and
// the savestates that hold them, read alike), else the period of the half-lines up to the
// event's in the high word and its half-line in the low one.
constexpr u64 EventUserdata(u32 period, u32 half_line, u32 ahead)
{
  return ahead == 0 ? 0 : (u64{period} << 32) | half_line;
}
} // namespace

VideoInterfaceManager::VideoInterfaceManager(Core::System& system, const Ports& ports)
    : m_system(system), m_core_timing(ports.core_timing), m_system_timers(ports.system_timers),
      m_serial_interface(ports.serial_interface), m_movie(ports.movie),
      m_performance_metrics(ports.performance_metrics), m_fifo_player(ports.fifo_player),
      m_interrupt(ports.interrupt)
{
}

// The current half-line keeps its due tick (m_next_half_line_ticks); a new period counts from that
// tick on. While the half-lines are not running, both Sync and ScheduleHalfLineEvent return at
// once and this is a plain register write, which is how Init can use it through Preset.
template <typename Change> void VideoInterfaceManager::ChangeTiming(Change&& change)
{
  Sync();
  change();
  ScheduleHalfLineEvent();
}

VideoInterfaceManager::~VideoInterfaceManager()
{
  // The callback captures this object, so it must be gone before the object is.
  if (m_config_changed_callback_id)
    Config::RemoveConfigChangedCallback(*m_config_changed_callback_id);
}

void VideoInterfaceManager::Init()
{
  // Cleared ahead of Preset so that setting the registers neither counts half-lines nor schedules
  // an event.
  m_half_lines_running = false;
  Preset(true);
  // A second Init replaces the callback; without this the earlier one would stay registered with
  // its id lost.
  if (m_config_changed_callback_id)
    Config::RemoveConfigChangedCallback(*m_config_changed_callback_id);
  m_config_changed_callback_id = Config::AddConfigChangedCallback([this] { RefreshConfig(); });
  RefreshConfig();
}

// Changes the overclock factor and the published rate but leaves the scheduled event alone. The
// half-lines up to that event keep the period stored in m_event_period, and the new factor takes
// effect when the next event is scheduled.
void VideoInterfaceManager::RefreshConfig()
{
  m_config_vi_oc_factor.store(Config::Get(Config::MAIN_VI_OVERCLOCK_ENABLE)
                                  ? Config::Get(Config::MAIN_VI_OVERCLOCK)
                                  : 1.0f);
  UpdateRefreshRate();
}

void VideoInterfaceManager::Preset(bool ntsc)
{
  ChangeTiming([this, ntsc] { PresetRegisters(ntsc); });
}

void VideoInterfaceManager::PresetRegisters(bool ntsc)
{
  // The masks keep the bits that lie outside the fields being set. With EQU 6 and no active lines,
  // the odd field has 5 + 18 + 502 = 525 half-lines and the even one 4 + 18 + 503 = 525, so a
  // frame has 1050.
  m_vertical_timing = static_cast<u16>((m_vertical_timing & 0xC000) | 6);
  m_display_control = static_cast<u16>((m_display_control & 0xFC00) | 1 | (ntsc ? 0 : 0x100));
  m_h_timing_0 = (m_h_timing_0 & 0x8080FC00) | 429 | (105u << 16) | (71u << 24);
  m_h_timing_1 = (m_h_timing_1 & 0xF8000000) | 64 | (162u << 7) | (373u << 17);
  m_vblank_timing_odd = (m_vblank_timing_odd & 0xFC00FC00) | 502 | (5u << 16);
  m_vblank_timing_even = (m_vblank_timing_even & 0xFC00FC00) | 503 | (4u << 16);
  m_burst_blanking_odd = 0x410C410C;
  m_burst_blanking_even = 0x40ED40ED;
  m_xfb_top_left = m_xfb_bottom_left = m_xfb_top_right = m_xfb_bottom_right = 0;

  constexpr u32 kInterruptFields = 0x7FF | (0x7FFu << 16) | kInterruptEnable | kInterruptStatus;
  m_interrupt_register[0] =
      (m_interrupt_register[0] & ~kInterruptFields) | 430 | (263u << 16) | kInterruptEnable;
  m_interrupt_register[1] =
      (m_interrupt_register[1] & ~kInterruptFields) | 1 | (1u << 16) | kInterruptEnable;
  m_interrupt_register[2] = m_interrupt_register[3] = 0;
  m_latch_register = {};

  m_picture_configuration = static_cast<u16>((m_picture_configuration & 0x8000) | 40 | (40 << 8));
  m_horizontal_scaling = 0;
  m_filter_coef_tables = {};
  m_unknown_aa_register = 0;

  const DiscIO::Region region = SConfig::GetInstance().m_region;
  m_clock = (region == DiscIO::Region::NTSC_J || region == DiscIO::Region::NTSC_U ||
             region == DiscIO::Region::NTSC_K)
                ? 1
                : 0;
  const bool ntsc_j = m_system.IsTriforce() || region == DiscIO::Region::NTSC_J;
  m_dtv_status = static_cast<u16>(
      (m_dtv_status & ~3u) | (Config::Get(Config::SYSCONF_IPL_PGS) ? 1 : 0) | (ntsc_j ? 2 : 0));

  m_fb_width = 0;
  m_border_hblank = 0;
  m_ticks_last_line_start = 0;
  m_half_line_count = 0;
  // The same distance from a field's start that Update sets at each field boundary.
  m_half_line_of_next_si_poll = 15;

  UpdateParameters();
}

void VideoInterfaceManager::DoState(PointerWrap& p)
{
  // Brings the count up to the current tick before it is written, so that the saved count, line
  // start and event agree. The order of the fields below is the savestate's layout.
  Sync();
  p.Do(m_vertical_timing);
  p.Do(m_display_control);
  p.Do(m_h_timing_0);
  p.Do(m_h_timing_1);
  p.Do(m_vblank_timing_odd);
  p.Do(m_vblank_timing_even);
  p.Do(m_burst_blanking_odd);
  p.Do(m_burst_blanking_even);
  p.Do(m_xfb_top_left);
  p.Do(m_xfb_bottom_left);
  p.Do(m_xfb_top_right);
  p.Do(m_xfb_bottom_right);
  p.Do(m_interrupt_register);
  p.Do(m_latch_register);
  p.Do(m_picture_configuration);
  p.Do(m_horizontal_scaling);
  p.DoArray(m_filter_coef_tables.data(), 3);
  p.DoArray(m_filter_coef_tables.data() + 3, 4);
  p.Do(m_unknown_aa_register);
  p.Do(m_clock);
  p.Do(m_dtv_status);
  p.Do(m_fb_width);
  p.Do(m_border_hblank);
  // The atomics pass through plain locals, and are stored again only when a state is being loaded.
  double refresh_rate = m_target_refresh_rate.load();
  u32 numerator = m_target_refresh_rate_numerator.load();
  u32 denominator = m_target_refresh_rate_denominator.load();
  p.Do(refresh_rate);
  p.Do(numerator);
  p.Do(denominator);
  if (p.IsReadMode())
  {
    m_target_refresh_rate.store(refresh_rate);
    m_target_refresh_rate_numerator.store(numerator);
    m_target_refresh_rate_denominator.store(denominator);
  }
  p.Do(m_ticks_last_line_start);
  p.Do(m_half_line_count);
  p.Do(m_half_line_of_next_si_poll);
  p.Do(m_even_field_first_half_line);
  p.Do(m_odd_field_first_half_line);
  p.Do(m_even_field_last_half_line);
  p.Do(m_odd_field_last_half_line);
  if (!p.IsReadMode())
    return;

  // The scheduler's state came first: its pending event tells where the half-lines stand.
  const CoreTiming::Event* event = m_system_timers.FindVIEvent();
  m_half_lines_running = event != nullptr;
  if (event == nullptr)
    return;
  // Undoes EventUserdata: the period is in the high word, the event's half-line in the low one.
  const u32 period = static_cast<u32>(event->userdata >> 32);
  const u32 half_line = static_cast<u32>(event->userdata);
  // The event belongs to the current half-line, so its time is that half-line's due tick and
  // CountQuietHalfLines will find nothing to count before it.
  if (period == 0 || half_line <= m_half_line_count)
  {
    m_event_half_line = m_half_line_count;
    m_event_period = period;
    m_next_half_line_ticks = static_cast<u64>(event->time);
    return;
  }
  m_event_half_line = half_line;
  m_event_period = period;
  m_next_half_line_ticks =
      static_cast<u64>(event->time) - u64{half_line - m_half_line_count} * period;
}

void VideoInterfaceManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  // For registers that neither Update's half-line tests nor the scheduling read. A register that
  // moves a half-line or the period needs the timing handler below, or the pending event would
  // stay where the old value put it.
  const auto direct = [&](u32 offset, u16* field) {
    mmio.Register<u16>(base | offset, MMIO::DirectRead<u16>(field), MMIO::DirectWrite<u16>(field));
  };
  // Stores, then recomputes the timing.
  const auto timing = [&](u32 offset, u16* field)
  {
    mmio.Register<u16>(base | offset, MMIO::DirectRead<u16>(field),
                       MMIO::ComplexWrite<u16>(
                           [this, field](u32, u16 value)
                           {
                             ChangeTiming(
                                 [this, field, value]
                                 {
                                   *field = value;
                                   UpdateParameters();
                                 });
                           }));
  };

  timing(VI_VERTICAL_TIMING, &m_vertical_timing);
  mmio.Register<u16>(
      base | VI_CONTROL_REGISTER, MMIO::DirectRead<u16>(&m_display_control),
      MMIO::ComplexWrite<u16>([this](u32, u16 value)
                              { ChangeTiming([this, value] { WriteDisplayControl(value); }); }));
  timing(VI_HORIZONTAL_TIMING_0, High(m_h_timing_0));
  timing(VI_HORIZONTAL_TIMING_0 + 2, Low(m_h_timing_0));
  direct(VI_HORIZONTAL_TIMING_1, High(m_h_timing_1));
  direct(VI_HORIZONTAL_TIMING_1 + 2, Low(m_h_timing_1));
  timing(VI_VBLANK_TIMING_ODD, High(m_vblank_timing_odd));
  timing(VI_VBLANK_TIMING_ODD + 2, Low(m_vblank_timing_odd));
  timing(VI_VBLANK_TIMING_EVEN, High(m_vblank_timing_even));
  timing(VI_VBLANK_TIMING_EVEN + 2, Low(m_vblank_timing_even));
  direct(VI_BURST_BLANKING_ODD, High(m_burst_blanking_odd));
  direct(VI_BURST_BLANKING_ODD + 2, Low(m_burst_blanking_odd));
  direct(VI_BURST_BLANKING_EVEN, High(m_burst_blanking_even));
  direct(VI_BURST_BLANKING_EVEN + 2, Low(m_burst_blanking_even));

  for (const auto& [offset, reg] :
       {std::pair{VI_FB_LEFT_TOP, &m_xfb_top_left}, std::pair{VI_FB_RIGHT_TOP, &m_xfb_top_right},
        std::pair{VI_FB_LEFT_BOTTOM, &m_xfb_bottom_left},
        std::pair{VI_FB_RIGHT_BOTTOM, &m_xfb_bottom_right}})
  {
    // The test uses the whole register after the high half is stored. Writing 0x1000 gives
    // 0x10000000 and keeps the page-offset bit; writing 0x3000 gives 0x30000000, which is cut to
    // 0x20000000. The low half cannot change the outcome, so it needs no such handler.
    u32* xfb = reg;
    mmio.Register<u16>(base | offset, MMIO::DirectRead<u16>(High(*xfb)),
                       MMIO::ComplexWrite<u16>(
                           [xfb](u32, u16 value)
                           {
                             *High(*xfb) = value;
                             // The page-offset bit only holds below 0x20000000.
                             if (*xfb >= 0x20000000)
                               *xfb &= ~kXFBPageOffset;
                           }));
    direct(offset + 2, Low(*xfb));
  }

  // The beam registers count from the ticks; writes to them do nothing.
  const auto beam = [&](u32 offset, const char* axis, u16 (VideoInterfaceManager::*read)())
  {
    mmio.Register<u16>(base | offset,
                       MMIO::ComplexRead<u16>([this, read](u32) { return (this->*read)(); }),
                       MMIO::ComplexWrite<u16>(
                           [axis](u32, u16 value)
                           {
                             WARN_LOG_FMT(VI,
                                          "Changing {} beam position to {:#06x} - not "
                                          "documented or implemented yet",
                                          axis, value);
                           }));
  };
  beam(VI_VERTICAL_BEAM_POSITION, "vertical", &VideoInterfaceManager::ReadVerticalBeamPosition);
  beam(VI_HORIZONTAL_BEAM_POSITION, "horizontal",
       &VideoInterfaceManager::ReadHorizontalBeamPosition);

  for (u32 i = 0; i < m_interrupt_register.size(); ++i)
  {
    // Either half moves the half-line at which the register matches.
    u32* reg = &m_interrupt_register[i];
    mmio.Register<u16>(base | (VI_PRERETRACE + 4 * i), MMIO::DirectRead<u16>(High(*reg)),
                       MMIO::ComplexWrite<u16>(
                           [this, reg](u32, u16 value)
                           {
                             ChangeTiming(
                                 [this, reg, value]
                                 {
                                   *High(*reg) = value;
                                   // Status and enable both sit in this half, so the write can
                                   // raise or drop the interrupt. That is settled before
                                   // ChangeTiming places the event, because HalfLinesToNextEvent
                                   // asks whether the external interrupt is raised.
                                   UpdateInterrupts();
                                 });
                           }));
    // The low half holds HCT but neither the status nor the enable bit, so the event has to move
    // while the interrupt line stays as it is.
    mmio.Register<u16>(
        base | (VI_PRERETRACE + 4 * i + 2), MMIO::DirectRead<u16>(Low(*reg)),
        MMIO::ComplexWrite<u16>([this, reg](u32, u16 value)
                                { ChangeTiming([reg, value] { *Low(*reg) = value; }); }));
  }
  for (u32 i = 0; i < m_latch_register.size(); ++i)
  {
    direct(VI_DISPLAY_LATCH_0 + 4 * i, High(m_latch_register[i]));
    direct(VI_DISPLAY_LATCH_0 + 4 * i + 2, Low(m_latch_register[i]));
  }
  direct(VI_HSCALEW, &m_picture_configuration);
  direct(VI_HSCALER, &m_horizontal_scaling);
  for (u32 i = 0; i < m_filter_coef_tables.size(); ++i)
  {
    direct(VI_FILTER_COEF_0 + 4 * i, High(m_filter_coef_tables[i]));
    direct(VI_FILTER_COEF_0 + 4 * i + 2, Low(m_filter_coef_tables[i]));
  }

  for (const bool high : {true, false})
  {
    u16* half = high ? High(m_unknown_aa_register) : Low(m_unknown_aa_register);
    mmio.Register<u16>(base | (VI_UNK_AA_REG + (high ? 0 : 2)), MMIO::DirectRead<u16>(half),
                       MMIO::ComplexWrite<u16>(
                           [half, high](u32, u16 value)
                           {
                             *half = value;
                             WARN_LOG_FMT(VI, "Writing to the unknown AA register ({})",
                                          high ? "hi" : "lo");
                           }));
  }
  timing(VI_CLOCK, &m_clock);
  direct(VI_DTV_STATUS, &m_dtv_status);
  direct(VI_FB_WIDTH, &m_fb_width);
  direct(VI_BORDER_BLANK_END, Low(m_border_hblank));
  direct(VI_BORDER_BLANK_START, High(m_border_hblank));

  MMIO::RegisterWidthAdaptersFor16BitBlock(mmio, base, 0x1000);
}

// Bit 1 is a reset command and is not stored from the value. Writing 0x0003 sets bit 0, zeroes all
// four interrupt registers and leaves bit 1 clear. UpdateInterrupts must follow the zeroing so
// that a raised interrupt is dropped.
void VideoInterfaceManager::WriteDisplayControl(u16 value)
{
  m_display_control = static_cast<u16>((m_display_control & 0xFC02) | (value & 0x03FD));
  if ((value & 0x0002) != 0)
  {
    m_display_control &= ~0x0002;
    m_interrupt_register = {};
    UpdateInterrupts();
  }
  UpdateParameters();
}

u16 VideoInterfaceManager::ReadVerticalBeamPosition()
{
  Sync();
  // Lines count from 1 and both half-lines of a line read alike: 524 and 525 both give 263.
  return static_cast<u16>(m_half_line_count / 2 + 1);
}

u16 VideoInterfaceManager::ReadHorizontalBeamPosition()
{
  Sync();
  const u64 now = static_cast<u64>(m_core_timing.GetTicks());
  // The lower bounds of 1 here and in the clamp cover an HLW of 0, which would otherwise divide by
  // zero and hand std::clamp an upper limit below its lower one.
  const u64 per_half_line = std::max<u64>(GetTicksPerHalfLine(), 1);
  // Scales the ticks since the line began to samples, counted from 1. With HLW 429 and 15444 ticks
  // per half-line, 15444 ticks into the line reads 430, the first sample of the second half. The
  // clamp stops at 2 * HLW when the line runs over.
  const u64 position = (now - m_ticks_last_line_start) * HLW() / per_half_line + 1;
  return static_cast<u16>(std::clamp<u64>(position, 1, std::max<u64>(2 * HLW(), 1)));
}

// The result is in half-lines: ACV counts whole lines and is doubled, while the blanking values
// are added as they are. With EQU 6, ACV 240, PRB 22 and PSB 5 it is 5 + 480 + 18 + 22 = 525.
u32 VideoInterfaceManager::GetHalfLinesPerOddField() const
{
  return PSB(m_vblank_timing_odd) + 2 * ACV() + 3 * EQU() + PRB(m_vblank_timing_odd);
}

u32 VideoInterfaceManager::GetHalfLinesPerEvenField() const
{
  return PSB(m_vblank_timing_even) + 2 * ACV() + 3 * EQU() + PRB(m_vblank_timing_even);
}

// Integer division, so a fraction of a tick is dropped. At 486000000 ticks per second the 27 MHz
// clock gives 36 ticks and the 54 MHz clock 18.
u32 VideoInterfaceManager::GetTicksPerSample() const
{
  const u32 clock_frequency = (m_clock & 1) != 0 ? 54000000 : 27000000;
  return 2 * m_system_timers.GetTicksPerSecond() / clock_frequency;
}

// The overclock factor divides the period, so a factor above 1 shortens it: 36 ticks * HLW 429 =
// 15444 at 1.0 and 7722 at 2.0. UpdateRefreshRate builds on this value and so follows the factor
// too.
u32 VideoInterfaceManager::GetTicksPerHalfLine() const
{
  return static_cast<u32>(static_cast<float>(GetTicksPerSample() * HLW()) /
                          m_config_vi_oc_factor.load());
}

u32 VideoInterfaceManager::GetTicksPerEvenField() const
{
  return GetTicksPerHalfLine() * GetHalfLinesPerEvenField();
}

u32 VideoInterfaceManager::GetTicksPerOddField() const
{
  return GetTicksPerHalfLine() * GetHalfLinesPerOddField();
}

// Caches the half-lines that Update compares the count with and HalfLinesToNextEvent looks ahead
// to, so it must run after a change to EQU, ACV or the vertical blanking. For the odd field, EQU
// 6, PRB 22 and ACV 240 give 18 + 22 = 40 as the first and 40 + 480 - 1 = 519 as the last.
void VideoInterfaceManager::UpdateParameters()
{
  m_odd_field_first_half_line = 3 * EQU() + PRB(m_vblank_timing_odd);
  m_odd_field_last_half_line = m_odd_field_first_half_line + 2 * ACV() - 1;
  m_even_field_first_half_line = 3 * EQU() + PRB(m_vblank_timing_odd) + GetHalfLinesPerEvenField();
  m_even_field_last_half_line = m_even_field_first_half_line + 2 * ACV() - 1;
  UpdateRefreshRate();
}

void VideoInterfaceManager::UpdateRefreshRate()
{
  // The factor 2 makes this a rate of fields, since the denominator covers two of them. With
  // 486000000 ticks per second, 15444 ticks per half-line and 1050 half-lines, it is 972000000 /
  // 16216200, about 59.94. An empty frame reports 0 instead of dividing by zero.
  const u32 numerator = 2 * m_system_timers.GetTicksPerSecond();
  const u32 denominator = GetTicksPerEvenField() + GetTicksPerOddField();
  m_target_refresh_rate_numerator.store(numerator);
  m_target_refresh_rate_denominator.store(denominator);
  m_target_refresh_rate.store(
      denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator));
}

// Compares the active share of a line with the active share of a field, each scaled by a constant
// for the video standard. The period is computed without the overclock factor, so overclocking
// does not alter the picture's shape. With 640 active samples of 858 and 240 active lines in a 525
// half-line field, outside PAL, the ratio is about 0.912 and the result about 1.215.
float VideoInterfaceManager::GetAspectRatio() const
{
  const u32 active_width = HLW() + HBS640() - HBE640();
  const u32 active_lines = ACV();
  const u32 ticks_per_sample = GetTicksPerSample();
  const float ticks_per_half_line = static_cast<float>(ticks_per_sample * HLW());
  const float tick_length = 1.0f / static_cast<float>(m_system_timers.GetTicksPerSecond());
  const float line_period = 2.0f * ticks_per_half_line * tick_length;
  const float field_period =
      ticks_per_half_line * tick_length * static_cast<float>(GetHalfLinesPerEvenField());
  const float vertical_ratio = static_cast<float>(active_lines) * line_period / field_period;
  const float horizontal_ratio = static_cast<float>(ticks_per_sample) * tick_length *
                                 static_cast<float>(active_width) / line_period;
  const float vertical_multiplier = IsPAL() ? 1.0850694f : 1.0802469f;
  const float horizontal_multiplier = IsPAL() ? 1.2307693f : 1.2070056f;
  const float ratio =
      horizontal_multiplier * horizontal_ratio / (vertical_multiplier * vertical_ratio);
  // The FIFO player's frames show at 4:3: no guest programs the video interface meanwhile.
  if (!std::isnormal(ratio) || m_fifo_player.IsPlaying())
    return kDefaultAspect;
  return ratio * kDefaultAspect;
}

void VideoInterfaceManager::OutputField(FieldType field, u64 ticks)
{
  u32 fb_stride = (m_picture_configuration & 0xFF) * 32;
  const u32 fb_width = ((m_picture_configuration >> 8) & 0x7F) * 16;
  u32 fb_height = ACV();

  const u32 xfb = field == FieldType::Odd ? m_xfb_top_left : m_xfb_bottom_left;
  u32 xfb_address = xfb & 0xFFFFFF;
  // The top register's page-offset bit applies to both fields' addresses, so the bottom register's
  // own bit is not consulted.
  if ((m_xfb_top_left & kXFBPageOffset) != 0)
    xfb_address *= 32;

  const u32 std_units = m_picture_configuration & 0xFF;
  const u32 wpl = (m_picture_configuration >> 8) & 0x7F;
  // A stride of twice the width means that the two fields' lines alternate in one buffer: 80 units
  // against a width of 40 gives 2. The test for zero guards the division.
  const bool potentially_interlaced_xfb = wpl != 0 && std_units / wpl == 2;
  const bool interlaced_video_mode = GetHalfLinesPerEvenField() % 2 == 1;
  if (potentially_interlaced_xfb && interlaced_video_mode &&
      Config::Get(Config::GFX_HACK_FORCE_PROGRESSIVE))
  {
    // Reads both fields' lines as one picture: a stride of 2560 bytes becomes 1280 and 240 lines
    // become 480. The field with the larger PRB starts on the second line, so its address goes
    // back by one halved stride to reach the first.
    fb_stride /= 2;
    fb_height *= 2;
    const u32 odd_prb = PRB(m_vblank_timing_odd);
    const u32 even_prb = PRB(m_vblank_timing_even);
    if ((field == FieldType::Odd && odd_prb == even_prb + 1) ||
        (field == FieldType::Even && odd_prb == even_prb - 1))
    {
      if (xfb_address == 0)
        return;
      xfb_address -= fb_stride;
    }
  }

  // A zero address means that there is no framebuffer to show, and the backend may not exist yet.
  if (xfb_address != 0 && g_video_backend != nullptr)
    g_video_backend->Video_OutputXFB(xfb_address, fb_width, fb_stride, fb_height, ticks);
}

// Runs at a field's last active half-line. With early output enabled, Update has already sent the
// picture at the field's first active half-line, so it is not sent again here.
void VideoInterfaceManager::EndField(FieldType field, u64 ticks)
{
  if (!Config::Get(Config::GFX_HACK_EARLY_XFB_OUTPUT))
    OutputField(field, ticks);
  if (!Config::Get(Config::GFX_HACK_IMMEDIATE_XFB_ENABLE))
    m_core_timing.Throttle(static_cast<s64>(ticks));
  m_performance_metrics.CountVBlank();
  m_movie.AdvanceFrame();
  VideoEvents::VIEndFieldEvent.Trigger();
}

void VideoInterfaceManager::Update(u64 ticks)
{
  const bool is_at_field_boundary =
      m_half_line_count == 0 || m_half_line_count == GetHalfLinesPerOddField();

  if (m_half_line_count == m_odd_field_first_half_line)
  {
    if (Config::Get(Config::GFX_HACK_EARLY_XFB_OUTPUT))
      OutputField(FieldType::Odd, ticks);
  }
  else if (m_half_line_count == m_even_field_first_half_line)
  {
    if (Config::Get(Config::GFX_HACK_EARLY_XFB_OUTPUT))
      OutputField(FieldType::Even, ticks);
  }
  else if (m_half_line_count == m_odd_field_last_half_line)
  {
    EndField(FieldType::Odd, ticks);
  }
  else if (m_half_line_count == m_even_field_last_half_line)
  {
    EndField(FieldType::Even, ticks);
  }

  if (m_half_line_count == m_half_line_of_next_si_poll)
  {
    m_core_timing.Throttle(static_cast<s64>(ticks));
    SerialInterface::SerialInterfaceManager& si = m_serial_interface;
    si.UpdateDevices();
    m_half_line_of_next_si_poll += 2 * si.GetPollXLines();
  }
  if (is_at_field_boundary)
    m_half_line_of_next_si_poll = m_half_line_count + 15;

  ++m_half_line_count;
  const u32 half_lines_per_frame = GetHalfLinesPerEvenField() + GetHalfLinesPerOddField();
  // Not a test for equality, because a register write can make the frame shorter than the count
  // already reached.
  if (m_half_line_count >= half_lines_per_frame)
  {
    m_half_line_count = 0;
    m_ticks_last_line_start = ticks;
  }
  else if (m_half_line_count % 2 == 0)
  {
    m_ticks_last_line_start = ticks;
  }

  if (m_core_timing.GetVISkip())
    return;

  const u32 hlw = HLW();
  for (u32& reg : m_interrupt_register)
  {
    const u32 vct = (reg >> 16) & 0x7FF;
    const u32 hct = reg & 0x7FF;
    if (m_half_line_count / 2 + 1 == vct && (m_half_line_count & 1) == (hct > hlw ? 1u : 0u))
      reg |= kInterruptStatus;
  }
  UpdateInterrupts();
}

void VideoInterfaceManager::StartHalfLines()
{
  m_half_lines_running = true;
  m_next_half_line_ticks = static_cast<u64>(m_core_timing.GetTicks()) + u64{GetTicksPerHalfLine()};
  ScheduleHalfLineEvent();
}

void VideoInterfaceManager::StopHalfLines()
{
  m_half_lines_running = false;
}

void VideoInterfaceManager::Sync()
{
  CountQuietHalfLines(static_cast<u64>(m_core_timing.GetTicks()));
}

void VideoInterfaceManager::CountQuietHalfLines(u64 now)
{
  if (!m_half_lines_running || m_next_half_line_ticks > now)
    return;
  // The event's half-line is never behind the count. The cap by this number leaves that half-line
  // itself to Update, even when its tick has come.
  const u32 before_event = m_event_half_line - m_half_line_count;
  if (before_event == 0)
    return;
  // Only a period of kMinSparsePeriod or more leaves half-lines between events.
  const u64 period = m_event_period;
  const u32 count =
      static_cast<u32>(std::min<u64>((now - m_next_half_line_ticks) / period + 1, before_event));
  const u32 first = m_half_line_count;
  // The last of them after which the count is even started a line.
  const bool last_starts_line = (first + count) % 2 == 0;
  if (last_starts_line || count >= 2)
  {
    m_ticks_last_line_start =
        m_next_half_line_ticks + u64{last_starts_line ? count - 1 : count - 2} * period;
  }
  m_half_line_count = first + count;
  m_next_half_line_ticks += u64{count} * period;
}

// Must know each half-line at which Update does more than count: one missing from this list would
// be passed over by CountQuietHalfLines and its work lost. Half-lines already behind the count are
// ignored, as the wrap brings a new search.
u32 VideoInterfaceManager::HalfLinesToNextEvent(u32 period) const
{
  const u32 current = m_half_line_count;
  const u32 frame = GetHalfLinesPerEvenField() + GetHalfLinesPerOddField();
  // The frame's wrap restarts the count and the line. While an interrupt is raised, each
  // half-line raises it again (UpdateInterrupts), which counts once the processor has taken it
  // and the guest has not answered it yet.
  if (m_event_at_every_half_line || period < kMinSparsePeriod || current + 1 >= frame ||
      m_system.GetProcessorInterface().IsExternalInterruptRaised())
  {
    return 0;
  }
  // The frame's last half-line always needs an event, so it bounds the search.
  u32 next = frame - 1;
  const auto consider = [current, &next](u32 half_line)
  {
    if (half_line >= current && half_line < next)
      next = half_line;
  };
  for (const u32 half_line :
       {m_odd_field_first_half_line, m_even_field_first_half_line, m_odd_field_last_half_line,
        m_even_field_last_half_line, m_half_line_of_next_si_poll, 0u, GetHalfLinesPerOddField()})
  {
    consider(half_line);
  }
  // A display interrupt matches the count its half-line leaves, enabled or not.
  const u32 hlw = HLW();
  for (const u32 reg : m_interrupt_register)
  {
    const u32 vct = (reg >> 16) & 0x7FF;
    const u32 hct = reg & 0x7FF;
    // Turns line and half into the count that Update matches: VCT 263 in the second half gives
    // 525, so the event is due at 524. A match of 0 needs no entry, because the wrap produces that
    // count.
    const u32 match = vct == 0 ? 0 : 2 * (vct - 1) + (hct > hlw ? 1 : 0);
    if (match != 0)
      consider(match - 1);
  }
  return next - current;
}

void VideoInterfaceManager::ScheduleHalfLineEvent()
{
  if (!m_half_lines_running)
    return;
  m_event_period = GetTicksPerHalfLine();
  const u32 ahead = HalfLinesToNextEvent(m_event_period);
  m_event_half_line = m_half_line_count + ahead;
  m_system_timers.ScheduleVIEvent(m_next_half_line_ticks + u64{ahead} * m_event_period,
                                  EventUserdata(m_event_period, m_event_half_line, ahead));
}

void VideoInterfaceManager::InterruptRaised()
{
  // During the event nothing is moved here, because HalfLineEvent schedules the next one after
  // Update and sees the raised interrupt then.
  if (!m_half_lines_running || m_in_half_line_event)
    return;
  if (!Core::IsCPUThread())
  {
    m_system_timers.ScheduleVIRescheduleFromOtherThread();
    return;
  }
  Sync();
  // An event already on the current half-line is as early as it can be.
  if (m_event_half_line != m_half_line_count)
    ScheduleHalfLineEvent();
}

void VideoInterfaceManager::HalfLineEvent(u64 userdata, s64 cycles_late)
{
  const u64 now = static_cast<u64>(m_core_timing.GetTicks());
  // Another thread changed the timing: the event moves to where it now falls.
  if (userdata == SystemTimers::SystemTimersManager::kVIRescheduleUserdata)
  {
    ChangeTiming([] {});
    return;
  }
  // The tick the event was meant for, not the one it ran at. Counting up to it brings the count
  // exactly to the event's half-line, which Update then runs.
  const u64 ticks = now - static_cast<u64>(cycles_late);
  CountQuietHalfLines(ticks);
  m_in_half_line_event = true;
  Update(ticks);
  m_in_half_line_event = false;
  m_next_half_line_ticks =
      now + static_cast<u64>(SystemTimers::NextPeriodicDelay(GetTicksPerHalfLine(), cycles_late));
  ScheduleHalfLineEvent();
}

void VideoInterfaceManager::ClockChanged(s64 global_timer, u32 new_clock, u32 old_clock)
{
  if (!m_half_lines_running || old_clock == 0)
    return;
  // As the scheduler moved the per-half-line event.
  const s64 ahead = static_cast<s64>(m_next_half_line_ticks) - global_timer;
  m_next_half_line_ticks = static_cast<u64>(global_timer + ahead * s64{new_clock} / s64{old_clock});
  ScheduleHalfLineEvent();
}

// The line is the OR of the four registers, each counting only with both status and enable set, so
// it stays raised until the last such register is cleared or disabled.
void VideoInterfaceManager::UpdateInterrupts()
{
  const bool any = std::any_of(
      m_interrupt_register.begin(), m_interrupt_register.end(),
      [](u32 reg) { return (reg & kInterruptStatus) != 0 && (reg & kInterruptEnable) != 0; });
  m_interrupt.Set(any);
}

void VideoInterfaceManager::FakeVIUpdate(u32 xfb_address, u32 fb_width, u32 fb_stride,
                                         u32 fb_height)
{
  // The GPU thread of a dual-core run has no tick of its own: the event reschedules at the
  // CPU's next slice end.
  if (!Core::IsCPUThread())
  {
    FakeVIRegisters(xfb_address, fb_width, fb_stride, fb_height);
    if (m_half_lines_running)
      m_system_timers.ScheduleVIRescheduleFromOtherThread();
    return;
  }
  ChangeTiming([&] { FakeVIRegisters(xfb_address, fb_width, fb_stride, fb_height); });
}

void VideoInterfaceManager::FakeVIRegisters(u32 xfb_address, u32 fb_width, u32 fb_stride,
                                            u32 fb_height)
{
  // Addresses are stored below in units of 32 bytes, and this bit makes OutputField multiply them
  // back.
  m_xfb_top_left |= kXFBPageOffset;
  m_xfb_bottom_left |= kXFBPageOffset;

  // A height above 240 is treated as two interleaved fields. A 640 by 480 buffer with a stride of
  // 1280 gives 240 lines, a WPL of 40 and 80 stride units. Lowering PRB by twice the line count
  // keeps each field at 525 half-lines.
  const u32 lines = fb_height > 240 ? fb_height / 2 : fb_height;
  m_vertical_timing = static_cast<u16>((m_vertical_timing & 0xC000) | ((lines & 0x3FF) << 4) | 6);
  m_vblank_timing_odd =
      (m_vblank_timing_odd & 0xFC00FC00) | ((502 - 2 * lines) & 0x3FF) | (5u << 16);
  m_vblank_timing_even =
      (m_vblank_timing_even & 0xFC00FC00) | ((503 - 2 * lines) & 0x3FF) | (4u << 16);
  const u32 wpl = (fb_width / 16) & 0x7F;
  const u32 std_units = ((fb_height > 240 ? 2 * fb_stride : fb_stride) / 32) & 0xFF;
  m_picture_configuration =
      static_cast<u16>((m_picture_configuration & 0x8000) | (wpl << 8) | std_units);
  // Comes before the choice of field, which reads the positions cached here.
  UpdateParameters();

  const u32 frame = GetHalfLinesPerEvenField() + GetHalfLinesPerOddField();
  const u32 since_even =
      frame == 0 ? 0 : (m_half_line_count - m_even_field_first_half_line) % frame;
  const u32 since_odd = frame == 0 ? 0 : (m_half_line_count - m_odd_field_first_half_line) % frame;
  if (since_even < since_odd)
  {
    // The bottom field starts one line lower, at two bytes a pixel. For a width of 640 and address
    // 0x100000 that is 0x100500, stored as 0x8028.
    const u32 fbb = (xfb_address + (fb_height > 240 ? 2 * fb_width : 0)) / 32;
    m_xfb_bottom_left = (m_xfb_bottom_left & ~0xFFFFFFu) | (fbb & 0xFFFFFF);
  }
  else
  {
    m_xfb_top_left = (m_xfb_top_left & ~0xFFFFFFu) | ((xfb_address / 32) & 0xFFFFFF);
  }
}
} // namespace VideoInterface
