/*
 * Fills a memory region with a disc's data on a worker thread and answers reads from it where it
 * can. CachedBlobReader::Create gives the worker a reader of its own, and Work fills the region
 * from offset 0 upward in clusters, publishing the end of the finished range as it goes. Read
 * loads that offset first and uses the region and the scrubber just for ranges below it; other
 * reads go to the wrapped reader. Copies made by CopyReader share one State, so they add no second
 * cache.
 */
#include "DiscIO/Blob/CachedBlob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Common/Host/MemArena.h"
#include "Common/Logging/Log.h"
#include "DiscIO/Volume/DiscScrubber.h"
#include "DiscIO/Volume/Volume.h"

namespace DiscIO
{
namespace
{
constexpr u64 kClusterSize = DiscScrubber::CLUSTER_SIZE;
constexpr double kMiB = 1024.0 * 1024.0;
} // namespace

// Shared by a reader and its copies; when the last of them goes, the destructor stops the worker.
// The worker holds a raw this pointer, which stays valid because the destructor joins before any
// member is destroyed.
class CachedBlobReader::State
{
public:
  ~State()
  {
    // Relaxed order is enough: the flag carries no other data, and the join does the
    // synchronising.
    m_stop.store(true, std::memory_order_relaxed);
    // The thread is not joinable if Start was never called, as when Create got no copy for the
    // worker.
    if (m_worker.joinable())
      m_worker.join();
  }

  void Start(std::unique_ptr<BlobReader> copy, bool scrub)
  {
    m_worker = std::thread(&State::Work, this, std::move(copy), scrub);
  }

  u64 PublishedOffset() const { return m_published.load(std::memory_order_acquire); }

  // Only valid below a published offset loaded with acquire order.
  const u8* Base() const { return m_base; }
  const DiscScrubber& Scrubber() const { return m_scrubber; }

private:
  void Work(std::unique_ptr<BlobReader> copy, bool scrub);
  bool Stopped() const
  {
    if (!m_stop.load(std::memory_order_relaxed))
      return false;
    INFO_LOG_FMT(DIO, "CachedBlobReader: Stopped");
    return true;
  }

  // Exclusive end of the finished range. Bytes and scrub results written before its release store
  // are visible to a thread that loads the value with acquire order.
  std::atomic<u64> m_published{0};
  Common::LazyMemoryRegion m_region;
  u8* m_base = nullptr;
  DiscScrubber m_scrubber;
  std::atomic<bool> m_stop{false};
  std::thread m_worker;
};

void CachedBlobReader::State::Work(std::unique_ptr<BlobReader> copy, bool scrub)
{
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();

  const u64 data_size = copy->GetDataSize();
  m_base = static_cast<u8*>(m_region.Create(data_size));
  if (!m_base)
  {
    ERROR_LOG_FMT(DIO, "CachedBlobReader: Failed to create memory region.");
    return;
  }

  // Bytes that will really be copied; used for the progress figure alone.
  u64 to_cache = data_size;
  if (scrub)
  {
    std::unique_ptr<Volume> volume;
    if (std::unique_ptr<BlobReader> scrub_reader = copy->CopyReader())
      volume = CreateVolume(std::move(scrub_reader));
    if (volume && m_scrubber.SetupScrub(*volume))
    {
      for (u64 offset = 0; offset < data_size; offset += kClusterSize)
      {
        // The last cluster may be partial: on a disc of two and a half clusters, skipping the last
        // one subtracts half a cluster.
        if (m_scrubber.CanBlockBeScrubbed(offset))
          to_cache -= std::min(data_size - offset, kClusterSize);
      }
    }
    else
    {
      // A fresh scrubber discards whatever a failed SetupScrub left behind, which Read and the
      // loop below would otherwise act on.
      m_scrubber = DiscScrubber();
      WARN_LOG_FMT(DIO, "CachedBlobReader: Failed to scrub. The entire file will be cached.");
    }
  }

  if (Stopped())
    return;

  u64 position = 0;
  u64 copied = 0;
  Clock::time_point next_report = start + std::chrono::seconds(1);
  while (true)
  {
    const u64 length = std::min(data_size - position, kClusterSize);
    if (length == 0)
    {
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      NOTICE_LOG_FMT(DIO,
                     "CachedBlobReader: Completed. Cached {:.2f} of {:.2f} MiB in {:.2f} seconds.",
                     copied / kMiB, data_size / kMiB, seconds);
      return;
    }

    if (!m_scrubber.CanBlockBeScrubbed(position))
    {
      const size_t block = position / Common::LazyMemoryRegion::BLOCK_SIZE;
      // A block that stayed read-only must not be written; the copy ends there.
      if (!m_region.IsBlockWritable(block) && !m_region.MakeBlockWritable(block))
      {
        ERROR_LOG_FMT(DIO, "CachedBlobReader: Read({}, {}) failed.", position, length);
        return;
      }
      if (!copy->Read(position, length, m_base + position))
      {
        ERROR_LOG_FMT(DIO, "CachedBlobReader: Read({}, {}) failed.", position, length);
        return;
      }
      copied += length;
    }

    position += length;
    // Must follow the copy: storing it earlier would let Read return bytes that are not there yet.
    m_published.store(position, std::memory_order_release);

    const Clock::time_point now = Clock::now();
    if (now >= next_report)
    {
      // to_cache is zero when the whole disc can be skipped; the test avoids dividing by it.
      INFO_LOG_FMT(DIO, "CachedBlobReader: Progress: {}%",
                   to_cache ? copied * 100 / to_cache : 100);
      next_report = now + std::chrono::seconds(1);
    }

    // Tested once per cluster, so during copying the destructor's join waits for about one
    // cluster.
    if (Stopped())
      return;
  }
}

CachedBlobReader::CachedBlobReader(std::unique_ptr<BlobReader> reader, std::shared_ptr<State> state)
    : m_reader(std::move(reader)), m_state(std::move(state))
{
}

CachedBlobReader::~CachedBlobReader() = default;

std::unique_ptr<CachedBlobReader> CachedBlobReader::Create(std::unique_ptr<BlobReader> reader,
                                                           bool scrub)
{
  std::unique_ptr<BlobReader> worker_copy = reader->CopyReader();
  auto state = std::make_shared<State>();
  // Without a reader of its own the worker cannot run; every read then passes through.
  if (worker_copy)
    state->Start(std::move(worker_copy), scrub);
  else
    ERROR_LOG_FMT(DIO, "CachedBlobReader: Failed to copy the reader; nothing will be cached.");
  INFO_LOG_FMT(DIO, "CachedBlobReader: Created");
  return std::unique_ptr<CachedBlobReader>(
      new CachedBlobReader(std::move(reader), std::move(state)));
}

std::unique_ptr<BlobReader> CachedBlobReader::CopyReader() const
{
  std::unique_ptr<BlobReader> copy = m_reader->CopyReader();
  if (!copy)
    return nullptr;
  INFO_LOG_FMT(DIO, "CachedBlobReader: Copied");
  return std::unique_ptr<CachedBlobReader>(new CachedBlobReader(std::move(copy), m_state));
}

u64 CachedBlobReader::GetCachedOffset() const
{
  return m_state->PublishedOffset();
}

bool CachedBlobReader::Read(u64 offset, u64 size, u8* out)
{
  if (size == 0)
    return true;

  const u64 published = m_state->PublishedOffset();
  // Written as a subtraction because offset + size could wrap around for a huge offset.
  if (offset <= published && size <= published - offset)
  {
    bool scrubbed = false;
    // Starts at the cluster that holds offset: a read beginning halfway into the third cluster is
    // tested from the start of the third. One skipped cluster sends the whole read to the wrapped
    // reader.
    for (u64 cluster = offset / kClusterSize * kClusterSize; cluster < offset + size;
         cluster += kClusterSize)
    {
      if (m_state->Scrubber().CanBlockBeScrubbed(cluster))
      {
        scrubbed = true;
        break;
      }
    }
    if (!scrubbed)
    {
      std::memcpy(out, m_state->Base() + offset, size);
      return true;
    }
    WARN_LOG_FMT(DIO, "CachedBlobReader: Read({}, {}) hits a scrubbed cluster which is not cached.",
                 offset, size);
  }
  return m_reader->Read(offset, size, out);
}

std::unique_ptr<BlobReader> WrapInCachedBlobReader(std::unique_ptr<BlobReader> reader)
{
  if (reader->IsCachedReader())
    return reader;
  return CachedBlobReader::Create(std::move(reader), false);
}

std::unique_ptr<BlobReader> WrapInCachedBlobReaderScrubbed(std::unique_ptr<BlobReader> reader)
{
  if (reader->IsCachedReader())
    return reader;
  return CachedBlobReader::Create(std::move(reader), true);
}
} // namespace DiscIO
