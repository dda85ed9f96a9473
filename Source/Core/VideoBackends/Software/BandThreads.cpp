/*
 * Runs a job split into bands on a pool of lasting threads, with the caller taking band 0. Run
 * fills in the job, raises the generation counter to wake the threads, and waits until each has
 * counted itself out of m_pending. Threads start with the first job that needs them and are
 * replaced when a job needs more.
 */
#include "VideoBackends/Software/BandThreads.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Common/Thread/Thread.h"

namespace Software::BandThreads
{
namespace
{
class Pool
{
public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { Stop(); }

  void Run(u32 bands, const std::function<void(u32)>& band)
  {
    if (bands <= 1)
    {
      band(0);
      return;
    }
    if (m_threads.size() + 1 < bands)
      Start(bands);
    // These plain fields are written before the release increment of m_generation. A thread reads
    // them after its acquire load, so it sees the whole job.
    m_band = &band;
    m_bands = bands;
    const u32 threads = static_cast<u32>(m_threads.size());
    // Counts idle threads too, so none can still be reading this job, or miss a generation, when
    // the next Run overwrites it.
    m_pending.store(threads, std::memory_order_relaxed);
    m_generation.fetch_add(1, std::memory_order_release);
    m_generation.notify_all();
    band(0);
    for (u32 pending = m_pending.load(std::memory_order_acquire); pending != 0;
         pending = m_pending.load(std::memory_order_acquire))
    {
      m_pending.wait(pending, std::memory_order_acquire);
    }
    m_band = nullptr;
  }

  void Stop()
  {
    if (m_threads.empty())
      return;
    m_stop = true;
    m_generation.fetch_add(1, std::memory_order_release);
    m_generation.notify_all();
    for (std::thread& thread : m_threads)
      thread.join();
    m_threads.clear();
    m_stop = false;
  }

private:
  void Start(u32 bands)
  {
    Stop();
    // Each thread waits for the first job after the generation it starts at.
    const u32 start = m_generation.load(std::memory_order_relaxed);
    for (u32 i = 1; i < bands; ++i)
      m_threads.emplace_back([this, i, start] { Loop(i, start); });
  }

  void Loop(u32 index, u32 seen)
  {
    for (;;)
    {
      m_generation.wait(seen, std::memory_order_acquire);
      seen = m_generation.load(std::memory_order_acquire);
      if (m_stop)
        return;
      // Threads beyond this job's bands have nothing to do in it.
      if (index < m_bands)
        (*m_band)(index);
      if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
        m_pending.notify_one();
    }
  }

  std::vector<std::thread> m_threads;
  std::atomic<u32> m_generation{0};
  std::atomic<u32> m_pending{0};
  const std::function<void(u32)>* m_band = nullptr;
  u32 m_bands = 1;
  bool m_stop = false;
};

Pool s_pool;
u32 s_count = DefaultCount();
} // namespace

u32 DefaultCount()
{
  return std::clamp<u32>(static_cast<u32>(Common::UsableProcessorCount()), 1, kMaxThreads);
}

u32 Count()
{
  return s_count;
}

void SetCount(u32 count)
{
  s_count = std::clamp<u32>(count, 1, kMaxThreads);
}

void Run(u32 bands, const std::function<void(u32)>& band)
{
  s_pool.Run(std::clamp<u32>(bands, 1, s_count), band);
}

Rows BandRows(s64 first, s64 last, u32 band, u32 bands, s64 step)
{
  // Rounding up counts a partial last unit. Rows [0, 9) in 3 bands with step 2 make 5 units: the
  // bands are [0, 2), [2, 6) and [6, 9), the last cut back from 10. With fewer units than bands,
  // some bands are empty.
  const s64 units = (last - first + step - 1) / step;
  const s64 begin = first + step * (units * band / bands);
  const s64 end = first + step * (units * (band + 1) / bands);
  return {begin, std::min(end, last)};
}
} // namespace Software::BandThreads
