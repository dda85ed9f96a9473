/*
 * Turns frame, field and throttle events into rates and speed figures and draws them as overlay
 * windows. Frames and fields go to two trackers, whose queued intervals are taken in when
 * DrawImGuiStats runs, so drawing the overlay is also what refreshes the rates. Speed takes a
 * separate path: AddSpeedSample compares emulated ticks with elapsed time, and with elapsed time
 * less the throttle's sleep, over the configured window. The results reach the overlay through
 * atomics, but the sample history is a plain deque, so the methods that touch it must not overlap.
 */
#include "VideoCommon/Presentation/PerformanceMetrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "Common/Config/Config.h"
#include "Core/Config/GraphicsSettings.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/ImGuiBridge.h"

namespace
{
// Frame times of common rates (360, 240, 180, 120, 90, 59.94, 40, 29.97, 24, 20 and 15 Hz) and
// whole values, in milliseconds.
constexpr std::array<double, 17> kGraphTicks = {
    0.0,       2.7777778, 4.1666667, 5.5555556, 8.3333333, 11.111111, 16.68335, 25.0,  33.3667,
    41.666667, 50.0,      66.666667, 100.0,     200.0,     500.0,     1000.0,   2000.0};

double ToMs(PerformanceTracker::DT dt)
{
  return std::chrono::duration<double, std::milli>(dt).count();
}

// Clamps the current window into the display less the margin; a window that does not fit is
// left where it is.
void KeepWindowInsideDisplay(float margin)
{
  // Works on the current window, so it has to be called between Begin and End. With a display 1920
  // wide, a margin of 8 and a window 300 wide, x is kept between 8 and 1612.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const float min_x = margin;
  const float max_x = display.x - margin - size.x;
  const float min_y = margin;
  const float max_y = display.y - margin - size.y;
  // std::clamp needs its lower bound not to exceed the upper one, which a window larger than the
  // free space would violate.
  if (min_x > max_x || min_y > max_y)
    return;
  const ImVec2 clamped(std::clamp(pos.x, min_x, max_x), std::clamp(pos.y, min_y, max_y));
  if (clamped.x != pos.x || clamped.y != pos.y)
    ImGui::SetWindowPos(clamped, ImGuiCond_Always);
}
} // namespace

// m_now is declared before the trackers, so it already holds the steady clock or the given
// function when they copy it, and all three read the same clock.
PerformanceMetrics::PerformanceMetrics(PerformanceTracker::NowFunction now)
    : m_now(now ? std::move(now) : PerformanceTracker::NowFunction(&Clock::now)),
      m_fps_counter("render_times.txt", std::nullopt, m_now),
      m_vps_counter("vblank_times.txt", std::nullopt, m_now)
{
}

void PerformanceMetrics::Reset()
{
  m_fps_counter.Reset();
  m_vps_counter.Reset();
  // The sleep total and the samples have to be cleared together: each sample stores its work time
  // relative to this total, so a kept sample would give a wrong difference afterwards.
  m_time_sleeping = DT::zero();
  m_speed_samples.clear();
  m_speed = 0.0;
  m_max_speed = 0.0;
  m_frame_presentation_offset = DT::zero();
}

// Only the running interval is dropped, so that a pause is not counted as one long frame; the kept
// samples and averages stay.
void PerformanceMetrics::OnCoreStateChanged()
{
  m_fps_counter.InvalidateLastTime();
  m_vps_counter.InvalidateLastTime();
}

void PerformanceMetrics::CountFrame()
{
  m_fps_counter.Count();
}

void PerformanceMetrics::CountVBlank()
{
  m_vps_counter.Count();
}

void PerformanceMetrics::SetLatestFramePresentationOffset(DT offset)
{
  m_frame_presentation_offset = offset;
}

void PerformanceMetrics::CountThrottleSleep(DT sleep)
{
  // An atomic duration has no fetch_add, so the sum is built by compare and exchange; a failed try
  // reloads total and adds the sleep again.
  DT total = m_time_sleeping.load(std::memory_order_relaxed);
  while (!m_time_sleeping.compare_exchange_weak(total, total + sleep, std::memory_order_relaxed))
  {
  }
}

void PerformanceMetrics::AddSpeedSample(u64 ticks, u64 ticks_per_second)
{
  const s64 now = std::chrono::duration_cast<DT>(m_now().time_since_epoch()).count();
  // Subtracting the sleep total gives a clock that stands still during throttle sleeps. Two
  // samples 1000 ms apart with 400 ms slept between them have worked 600 ms; if 1000 ms were
  // emulated, the speed is 1.0 and the maximum about 1.67.
  const s64 sleeping = m_time_sleeping.load(std::memory_order_relaxed).count();
  // Time that went backwards (a loaded savestate) starts a new history.
  if (!m_speed_samples.empty() && ticks < m_speed_samples.back().core_ticks)
    m_speed_samples.clear();
  m_speed_samples.push_back({now, now - sleeping, ticks});

  // Here the setting is milliseconds, times a million for nanoseconds. The sample just added has
  // age zero, so with a window of zero or more the loop ends before the deque is empty.
  const s64 window_ns = s64{Config::Get(Config::GFX_PERF_SAMP_WINDOW_MS)} * 1'000'000;
  while (now - m_speed_samples.front().clock_time_ns > window_ns)
    m_speed_samples.pop_front();

  // One sample spans no time, so the last published speeds stay until a second one arrives.
  if (m_speed_samples.size() < 2 || ticks_per_second == 0)
    return;
  const PerfSample& oldest = m_speed_samples.front();
  // For example, 243 million ticks at 486 million per second are 5e8 ns of emulated time; over 1e9
  // ns of real time that is a speed of 0.5.
  const double emulated_ns =
      static_cast<double>(ticks - oldest.core_ticks) / static_cast<double>(ticks_per_second) * 1e9;
  const s64 elapsed = now - oldest.clock_time_ns;
  const s64 worked = (now - sleeping) - oldest.work_time_ns;
  if (elapsed > 0)
    m_speed = emulated_ns / static_cast<double>(elapsed);
  // An interval that was slept through entirely would divide by zero, so the previous maximum
  // stays.
  if (worked > 0)
    m_max_speed = emulated_ns / static_cast<double>(worked);
}

void PerformanceMetrics::AdjustClockSpeed(u64 ticks, u32 new_ppc_clock, u32 old_ppc_clock)
{
  if (old_ppc_clock == 0)
    return;
  for (PerfSample& sample : m_speed_samples)
  {
    // The unsigned difference is read as signed because samples lie before ticks. With ticks 1000,
    // a sample at 800 and the clock doubled, delta is -200, becomes -400 and moves the sample to
    // 600: the same real time at the new rate.
    const s64 delta = static_cast<s64>(sample.core_ticks - ticks);
    sample.core_ticks = ticks + static_cast<u64>(delta * s64{new_ppc_clock} / s64{old_ppc_clock});
  }
}

void PerformanceMetrics::DrawGraphs(float scale, float margin, float& window_y, bool movable,
                                    bool display_size_changed)
{
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Without a display change the size is set on first use only, so resizing by the user lasts. The
  // position is forced at every frame when the windows are not movable.
  const ImGuiCond size_cond = display_size_changed ? ImGuiCond_Always : ImGuiCond_FirstUseEver;
  const ImGuiCond pos_cond =
      display_size_changed || !movable ? ImGuiCond_Always : ImGuiCond_FirstUseEver;
  const ImGuiWindowFlags flags =
      ImGuiBridge::kPerformanceWindowFlags | (movable ? 0 : ImGuiWindowFlags_NoMove);

  ImGui::PushStyleColor(ImGuiCol_ResizeGrip, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiBridge::kWindowPadding, ImVec2(0.0f, 4.0f * scale));
  // The pivot (1, 0) makes this the position of the window's top right corner.
  ImGui::SetNextWindowPos(ImVec2(display.x - margin, window_y), pos_cond, ImVec2(1.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(std::max(display.x * 0.25f, 2 * margin + 200.0f * scale),
                                  std::max(display.y * 0.25f, 2 * margin + 144.0f * scale)),
                           size_cond);
  ImGui::SetNextWindowBgAlpha(0.7f);
  if (ImGui::Begin("PerformanceGraphs", nullptr, flags))
  {
    // The graph keeps the default font at its own size.
    ImGui::SetWindowFontScale(ImGuiBridge::kDefaultFontSize / ImGui::GetFont()->FontSize);
    KeepWindowInsideDisplay(margin);

    const double frame_window = ToMs(m_fps_counter.GetSampleWindow());
    const double vblank_window = ToMs(m_vps_counter.GetSampleWindow());
    // The target height leaves room for both means plus two deviations each: means of 16.7 and
    // 33.3 ms with deviations of 0.5 and 1 ms give 53 ms.
    const double target = (ToMs(m_vps_counter.GetDtAvg()) + 2 * ToMs(m_fps_counter.GetDtStd()) +
                           2 * ToMs(m_vps_counter.GetDtStd()) + ToMs(m_fps_counter.GetDtAvg()));
    // The height follows the target by elapsed time instead of by drawn frames. A last interval of
    // 16.7 ms in a window of 1000 ms gives k of about 0.935, so about 6.5% of the gap is closed.
    const double k = std::exp(-4.0 * (ToMs(m_fps_counter.GetLastRawDt()) / frame_window));
    if (!std::isfinite(m_graph_max_time))
      m_graph_max_time = target;
    else
      m_graph_max_time += (target - m_graph_max_time) * std::max(0.0, 1.0 - k);

    const PerformanceTracker::PlotPoints vblank = m_vps_counter.ImPlotPlotLines();
    const PerformanceTracker::PlotPoints frame = m_fps_counter.ImPlotPlotLines();
    const std::array<ImGuiBridge::PlotLine, 2> lines = {{
        {"V-Blank (ms)", vblank.x, vblank.y, IM_COL32(76, 114, 176, 255)},
        {"Frame (ms)", frame.x, frame.y, IM_COL32(221, 132, 82, 255)},
    }};
    ImGuiBridge::PlotFrameTimes(
        "PerformanceGraphs", {kGraphTicks, std::max(frame_window, vblank_window), m_graph_max_time},
        lines, 1.5f * scale);
    // Moves the caller's cursor below the graph, where the row of text windows begins.
    window_y += ImGui::GetWindowHeight() + margin;
  }
  // ImGui wants End for every Begin, even one that returned false.
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void PerformanceMetrics::DrawImGuiStats(float backbuffer_scale)
{
  // This comes before any figure is read, and it runs even with every window disabled, so the
  // trackers' queues are still emptied.
  m_vps_counter.HandleRawDts();
  m_fps_counter.HandleRawDts();

  const bool movable = Config::Get(Config::GFX_MOVABLE_PERFORMANCE_METRICS);
  const double speed = GetSpeed();
  u32 efb_width = 0;
  u32 efb_height = 0;
  if (g_framebuffer_manager && g_framebuffer_manager->GetEFBFramebuffer())
  {
    efb_width = g_framebuffer_manager->GetEFBFramebuffer()->GetWidth();
    efb_height = g_framebuffer_manager->GetEFBFramebuffer()->GetHeight();
  }

  // The components run past 0 to 1 and are saturated when drawn. At speed 1.0 red is 0 and green
  // and blue are full, giving cyan; at 0.8 red and green are full and blue is below zero, giving
  // yellow; lower speeds lose green and turn red.
  const ImVec4 color =
      Config::Get(Config::GFX_SHOW_SPEED_COLORS)
          ? ImVec4(static_cast<float>(1.0 - (speed - 0.8) / 0.2), static_cast<float>(speed / 0.8),
                   static_cast<float>((speed - 0.9) / 0.1), 1.0f)
          : ImVec4(0.0f, 1.0f, 1.0f, 1.0f);

  const float scale = backbuffer_scale;
  const float margin = 8.0f * scale;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The remembered size starts at zero, so the first overlay on a real display counts as a change
  // and places every window.
  const bool display_size_changed =
      display.x != m_last_display_width || display.y != m_last_display_height;
  m_last_display_width = display.x;
  m_last_display_height = display.y;
  float window_x = display.x - margin;
  float window_y = margin;
  const ImGuiCond cond =
      display_size_changed || !movable ? ImGuiCond_Always : ImGuiCond_FirstUseEver;
  const ImGuiWindowFlags text_flags =
      ImGuiBridge::kPerformanceTextWindowFlags | (movable ? 0 : ImGuiWindowFlags_NoMove);

  ImGui::PushStyleVar(ImGuiBridge::kWindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiBridge::kWindowRounding, 14.0f * scale);

  const bool show_graphs = Config::Get(Config::GFX_SHOW_GRAPHS);
  if (show_graphs)
    DrawGraphs(scale, margin, window_y, movable, display_size_changed);

  // A text window in the row under the graph, or in the column at the right edge.
  const auto text_window = [&](const char* name, const auto& contents)
  {
    ImGui::SetNextWindowPos(ImVec2(window_x, window_y), cond, ImVec2(1.0f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.7f);
    if (ImGui::Begin(name, nullptr, text_flags))
    {
      contents();
      // Under a graph the next window goes to the left, otherwise below. With a right edge at
      // 1912, a width of 120 and a margin of 8, the next right edge is 1784.
      if (show_graphs)
        window_x -= ImGui::GetWindowWidth() + margin;
      else
        window_y += ImGui::GetWindowHeight() + margin;
      KeepWindowInsideDisplay(margin);
    }
    ImGui::End();
  };

  if (Config::Get(Config::GFX_SHOW_SPEED))
  {
    text_window("SpeedStats",
                [&]
                {
                  ImGui::TextColored(color, "Speed:%4.0lf%%", speed * 100.0);
                  ImGui::TextColored(color, "Max:%6.0lf%%", GetMaxSpeed() * 100.0);
                });
  }
  // The rate of a tracker and, with its times, the mean interval and deviation.
  const auto rate_lines = [&](const char* rate_format, const PerformanceTracker& tracker,
                              bool show_rate, bool show_times)
  {
    if (show_rate)
      ImGui::TextColored(color, rate_format, tracker.GetHzAvg());
    if (show_times)
    {
      ImGui::TextColored(color, "dt:%6.2lfms", ToMs(tracker.GetDtAvg()));
      ImGui::TextColored(color, " \xC2\xB1:%6.2lfms", ToMs(tracker.GetDtStd()));
    }
  };

  const bool show_fps = Config::Get(Config::GFX_SHOW_FPS);
  const bool show_ftimes = Config::Get(Config::GFX_SHOW_FTIMES);
  if (show_fps || show_ftimes)
  {
    text_window("FPSStats",
                [&]
                {
                  rate_lines("FPS:%7.2lf", m_fps_counter, show_fps, show_ftimes);
                  if (show_ftimes)
                  {
                    ImGui::TextColored(color, "ofs:%5.1lfms",
                                       ToMs(GetLatestFramePresentationOffset()));
                  }
                });
  }
  if (Config::Get(Config::GFX_SHOW_INTERNAL_RESOLUTION))
  {
    text_window("ResolutionStats",
                [&] { ImGui::TextColored(color, "Res: %ux%u", efb_width, efb_height); });
  }
  const bool show_vps = Config::Get(Config::GFX_SHOW_VPS);
  const bool show_vtimes = Config::Get(Config::GFX_SHOW_VTIMES);
  if (show_vps || show_vtimes)
  {
    text_window("VPSStats",
                [&] { rate_lines("VPS:%7.2lf", m_vps_counter, show_vps, show_vtimes); });
  }

  // Matches the border and rounding pushed above; the count has to follow the number of pushes.
  ImGui::PopStyleVar(2);
}
