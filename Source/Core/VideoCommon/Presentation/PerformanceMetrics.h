#pragma once

#include <atomic>
#include <chrono>
#include <deque>

#include "Common/CommonTypes.h"
#include "VideoCommon/Presentation/PerformanceTracker.h"

// How fast the system runs: presented frames and video fields per second, the emulation speed
// against real time and the speed it could reach without the throttle's sleeps; draws the
// performance overlay. One instance belongs to the system object.
class PerformanceMetrics
{
public:
  using Clock = PerformanceTracker::Clock;
  using TimePoint = PerformanceTracker::TimePoint;
  using DT = PerformanceTracker::DT;

  explicit PerformanceMetrics(PerformanceTracker::NowFunction now = {});

  PerformanceMetrics(const PerformanceMetrics&) = delete;
  PerformanceMetrics& operator=(const PerformanceMetrics&) = delete;

  void Reset();
  // The core's state changed: the next frame and field only start timing.
  void OnCoreStateChanged();

  void CountFrame();
  void CountVBlank();
  // Actual minus planned present time of the last presented frame.
  void SetLatestFramePresentationOffset(DT offset);

  void AddSpeedSample(u64 ticks, u64 ticks_per_second);
  void CountThrottleSleep(DT sleep);
  // Rescales the kept ticks so that the speed history survives a change of the emulated clock.
  void AdjustClockSpeed(u64 ticks, u32 new_ppc_clock, u32 old_ppc_clock);

  double GetFPS() const { return m_fps_counter.GetHzAvg(); }
  double GetVPS() const { return m_vps_counter.GetHzAvg(); }
  // 1.0 is full speed.
  double GetSpeed() const { return m_speed.load(std::memory_order_relaxed); }
  double GetMaxSpeed() const { return m_max_speed.load(std::memory_order_relaxed); }
  DT GetLatestFramePresentationOffset() const { return m_frame_presentation_offset; }

  PerformanceTracker& GetFrameTracker() { return m_fps_counter; }
  PerformanceTracker& GetVBlankTracker() { return m_vps_counter; }

  // Takes in the queued samples and draws the enabled overlay windows (UI lock held).
  void DrawImGuiStats(float backbuffer_scale);

private:
  struct PerfSample
  {
    s64 clock_time_ns;
    s64 work_time_ns;
    u64 core_ticks;
  };

  void DrawGraphs(float scale, float margin, float& window_y, bool movable,
                  bool display_size_changed);

  PerformanceTracker::NowFunction m_now;
  PerformanceTracker m_fps_counter;
  PerformanceTracker m_vps_counter;
  double m_graph_max_time = 0.0;
  std::atomic<double> m_speed{0.0};
  std::atomic<double> m_max_speed{0.0};
  std::atomic<DT> m_frame_presentation_offset{DT::zero()};
  std::deque<PerfSample> m_speed_samples;
  std::atomic<DT> m_time_sleeping{DT::zero()};
  // The display size of the previous overlay, which decides whether windows are re-placed.
  float m_last_display_width = 0.0f;
  float m_last_display_height = 0.0f;
};
