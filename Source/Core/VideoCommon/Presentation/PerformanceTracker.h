#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

// Measures the intervals between events (presented frames, video fields): a rate smoothed over
// a sample window, the mean interval and its deviation. Count runs on the producing thread and
// only queues; the rest runs on the thread that draws the overlay.
class PerformanceTracker
{
public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using DT = std::chrono::nanoseconds;
  // The clock read by Count and Reset; the steady clock unless a test gives its own.
  using NowFunction = std::function<TimePoint()>;

  static constexpr std::size_t kMaxSamples = 4096;

  explicit PerformanceTracker(std::optional<std::string> log_name = std::nullopt,
                              std::optional<DT> sample_window = std::nullopt, NowFunction now = {});
  ~PerformanceTracker();

  PerformanceTracker(const PerformanceTracker&) = delete;
  PerformanceTracker& operator=(const PerformanceTracker&) = delete;

  void Reset();
  // The next Count only starts an interval (after a pause, a reset, a state change).
  void InvalidateLastTime() { m_is_last_time_sane = false; }
  void Count();
  // Takes in the queued intervals and updates the published figures.
  void HandleRawDts();

  DT GetSampleWindow() const;
  double GetHzAvg() const { return m_hz_avg.load(std::memory_order_relaxed); }
  DT GetDtAvg() const { return m_dt_avg.load(std::memory_order_relaxed); }
  DT GetDtStd() const { return m_dt_std.load(std::memory_order_relaxed); }
  DT GetLastRawDt() const { return m_last_raw_dt.load(std::memory_order_relaxed); }
  std::size_t GetSampleCount() const { return m_dt_queue.size(); }

  // The graph line of the kept samples, from the present into the past, in milliseconds:
  // steps while there are few samples. Empty without samples. The arrays are this tracker's
  // and stay valid until the next call.
  struct PlotPoints
  {
    std::span<const float> x;
    std::span<const float> y;
  };
  PlotPoints ImPlotPlotLines();

private:
  // Fixed-size lock-free single-producer single-consumer ring of intervals; an interval that
  // finds it full is dropped (it fills only while nothing draws the overlay).
  class RawQueue
  {
  public:
    bool Push(DT dt);
    std::optional<DT> Pop();

  private:
    static constexpr std::size_t kCapacity = 4096;
    std::array<DT, kCapacity> m_items{};
    std::atomic<std::size_t> m_head{0};
    std::atomic<std::size_t> m_tail{0};
  };

  void PushTimeDelta(DT dt);
  void LogRenderTimeToFile(DT dt);

  NowFunction m_now;
  const std::optional<std::string> m_log_name;
  std::ofstream m_bench_file;
  // Written by Count on the counting thread, read by the overlay's graph.
  std::atomic<TimePoint> m_last_time{TimePoint{}};
  std::atomic<bool> m_is_last_time_sane{false};
  RawQueue m_raw_dts;
  std::atomic<DT> m_last_raw_dt{DT::zero()};
  const std::optional<DT> m_sample_window_duration;

  DT m_dt_total{0};
  std::deque<DT> m_dt_queue;
  std::atomic<DT> m_dt_avg{DT::zero()};
  std::atomic<double> m_hz_avg{0.0};
  std::atomic<DT> m_dt_std{DT::zero()};

  std::vector<float> m_plot_x;
  std::vector<float> m_plot_y;
};
