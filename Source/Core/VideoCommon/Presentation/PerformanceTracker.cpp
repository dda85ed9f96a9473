/*
 * Turns the times of events into a mean interval, its deviation and a smoothed rate. Count pushes
 * each interval into a lock-free ring on the producing thread; HandleRawDts moves them on the
 * consuming side into a deque, newest first, and publishes the figures through atomics. The graph
 * line is built from the same deque. Reset pops the ring too, so it must not overlap HandleRawDts.
 */
#include "VideoCommon/Presentation/PerformanceTracker.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <utility>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"

namespace
{
// Below this many samples each one is drawn as a step of two points.
constexpr std::size_t kStepLineSamples = 256;

double ToMs(PerformanceTracker::DT dt)
{
  return std::chrono::duration<double, std::milli>(dt).count();
}
} // namespace

bool PerformanceTracker::RawQueue::Push(DT dt)
{
  const std::size_t head = m_head.load(std::memory_order_relaxed);
  const std::size_t next = (head + 1) % kCapacity;
  // One slot always stays free, since equal indices mean an empty ring; the 4096 slots therefore
  // hold at most 4095 intervals.
  if (next == m_tail.load(std::memory_order_acquire))
    return false;
  m_items[head] = dt;
  // The release store comes after the item is written and pairs with the acquire load in Pop, so
  // the consumer never reads a slot before it is filled.
  m_head.store(next, std::memory_order_release);
  return true;
}

std::optional<PerformanceTracker::DT> PerformanceTracker::RawQueue::Pop()
{
  const std::size_t tail = m_tail.load(std::memory_order_relaxed);
  if (tail == m_head.load(std::memory_order_acquire))
    return std::nullopt;
  // The item is copied before the tail moves, because moving it lets the producer overwrite the
  // slot.
  const DT dt = m_items[tail];
  m_tail.store((tail + 1) % kCapacity, std::memory_order_release);
  return dt;
}

PerformanceTracker::PerformanceTracker(std::optional<std::string> log_name,
                                       std::optional<DT> sample_window, NowFunction now)
    : m_now(now ? std::move(now) : NowFunction(&Clock::now)), m_log_name(std::move(log_name)),
      m_sample_window_duration(sample_window)
{
  // Room for the step line of every kept sample and the doubled first point.
  m_plot_x.reserve(2 * kMaxSamples + 2);
  m_plot_y.reserve(2 * kMaxSamples + 2);
  Reset();
}

PerformanceTracker::~PerformanceTracker() = default;

void PerformanceTracker::Reset()
{
  while (m_raw_dts.Pop())
  {
  }
  m_dt_queue.clear();
  m_dt_total = DT::zero();
  m_last_raw_dt = DT::zero();
  m_last_time.store(m_now(), std::memory_order_relaxed);
  m_hz_avg = 0.0;
  m_dt_avg = DT::zero();
  m_dt_std = DT::zero();
  m_is_last_time_sane = false;
}

void PerformanceTracker::Count()
{
  const TimePoint now = m_now();
  // The last time is replaced even when the interval is then discarded, so the first Count after a
  // reset or invalidation becomes the start of the next interval.
  const DT dt =
      std::chrono::duration_cast<DT>(now - m_last_time.exchange(now, std::memory_order_relaxed));
  if (!m_is_last_time_sane.exchange(true))
    return;
  m_last_raw_dt.store(dt, std::memory_order_relaxed);
  m_raw_dts.Push(dt);
}

PerformanceTracker::DT PerformanceTracker::GetSampleWindow() const
{
  if (m_sample_window_duration)
    return *m_sample_window_duration;
  // The setting is read as microseconds, so at least 1 us, times 1000 ns.
  const s64 window_us = std::max<s64>(1, s64{Config::Get(Config::GFX_PERF_SAMP_WINDOW_MS)} * 1000);
  return DT(window_us * 1000);
}

void PerformanceTracker::HandleRawDts()
{
  while (const std::optional<DT> dt = m_raw_dts.Pop())
    PushTimeDelta(*dt);

  // Population standard deviation by Welford's method, in seconds.
  double mean = 0.0;
  // Recomputed over the kept samples at every call, as samples also leave the window. For 10 and
  // 20 ms the mean goes from 10 to 15 and m2 to 10 * 5 = 50, so the deviation is sqrt(50 / 2) = 5
  // ms.
  double m2 = 0.0;
  std::size_t count = 0;
  for (const DT dt : m_dt_queue)
  {
    const double x = std::chrono::duration<double>(dt).count();
    ++count;
    const double delta = x - mean;
    mean += delta / static_cast<double>(count);
    m2 += delta * (x - mean);
  }
  const double deviation = count == 0 ? 0.0 : std::sqrt(m2 / static_cast<double>(count));
  m_dt_std = std::chrono::duration_cast<DT>(std::chrono::duration<double>(deviation));
}

void PerformanceTracker::PushTimeDelta(DT dt)
{
  if (m_dt_queue.size() == kMaxSamples)
  {
    m_dt_total -= m_dt_queue.back();
    m_dt_queue.pop_back();
  }
  m_dt_queue.push_front(dt);
  m_dt_total += dt;

  const DT window = GetSampleWindow();
  // Drops the oldest samples while the rest still cover the window. With 400 ms samples and a
  // window of 1000 ms, three are kept and a fourth pushes one out. With a positive window the
  // newest sample always stays, so the division below is by at least one.
  while (m_dt_total - m_dt_queue.back() >= window)
  {
    m_dt_total -= m_dt_queue.back();
    m_dt_queue.pop_back();
  }

  const DT average = m_dt_total / static_cast<s64>(m_dt_queue.size());
  m_dt_avg = average;
  const double hz = 1e9 / static_cast<double>(average.count());
  const double hz_avg = m_hz_avg;
  // A mean of zero makes the rate infinite, which smoothing could not undo, so the next rate
  // replaces it outright.
  if (!std::isfinite(hz_avg))
  {
    m_hz_avg = hz;
  }
  else
  {
    // The time constant is a quarter of the covered span, so the rate settles quickly while there
    // are few samples: the first one has dt equal to the span and moves the rate by 1 - exp(-4),
    // about 98%, from 0 to 58.9 for 60 Hz.
    const double span_s = static_cast<double>(std::min(m_dt_total, window).count()) / 1e9;
    const double dt_s = static_cast<double>(dt.count()) / 1e9;
    m_hz_avg = hz_avg + (1.0 - std::exp(-dt_s / (0.25 * span_s))) * (hz - hz_avg);
  }

  LogRenderTimeToFile(dt);
}

void PerformanceTracker::LogRenderTimeToFile(DT dt)
{
  if (!m_log_name || !Config::Get(Config::GFX_LOG_RENDER_TIME_TO_FILE))
    return;
  // A stream that failed to open stays failed: it is not retried.
  if (!m_bench_file.is_open() && m_bench_file.good())
  {
    File::OpenFStream(m_bench_file, File::GetUserPath(File::D_LOGS_IDX) + *m_log_name,
                      std::ios_base::trunc);
  }
  m_bench_file << std::fixed << std::setprecision(8) << ToMs(dt) << std::endl;
}

PerformanceTracker::PlotPoints PerformanceTracker::ImPlotPlotLines()
{
  m_plot_x.clear();
  m_plot_y.clear();
  if (m_dt_queue.empty())
    return {};

  const bool steps = m_dt_queue.size() < kStepLineSamples;
  const DT since_last =
      std::chrono::duration_cast<DT>(m_now() - m_last_time.load(std::memory_order_relaxed));
  // The interval still running counts once it exceeds the last one, so a stall shows while it
  // lasts: 300 ms after a 16 ms frame the line starts at 300.
  const float first_y = static_cast<float>(ToMs(std::max(since_last, m_dt_queue.front())));
  m_plot_x.push_back(0.0f);
  m_plot_y.push_back(first_y);
  if (steps)
  {
    m_plot_x.push_back(0.0f);
    m_plot_y.push_back(first_y);
  }
  double x = 0.0;
  for (const DT dt : m_dt_queue)
  {
    const float y = static_cast<float>(ToMs(dt));
    // Two points at the same height draw a flat step. Samples of 10 and 20 ms give (0, 10), (10,
    // 10), (10, 20), (30, 20); without steps just the second point of each pair remains.
    if (steps)
    {
      m_plot_x.push_back(static_cast<float>(x));
      m_plot_y.push_back(y);
    }
    x += ToMs(dt);
    m_plot_x.push_back(static_cast<float>(x));
    m_plot_y.push_back(y);
  }
  return {m_plot_x, m_plot_y};
}
