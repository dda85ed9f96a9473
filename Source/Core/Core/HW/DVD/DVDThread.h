#pragma once

// The inserted disc and the worker thread that reads it. Reads are queued on the CPU thread
// with the emulated time they must be done by; a CoreTiming event collects each result at that
// time, so emulated timing never depends on how fast the host reads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/WorkQueueThread.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/DVD/FileMonitor.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Volume/Volume.h"

class PointerWrap;

namespace CoreTiming
{
class CoreTimingManager;
struct EventType;
} // namespace CoreTiming
namespace Memory
{
class MemoryManager;
}
namespace DiscIO
{
class VolumeDisc;
}

namespace DVD
{
class DVDThread
{
public:
  // One queued read, stored byte for byte in savestates.
  struct ReadRequest
  {
    u8 copy_to_emu = 0;
    u8 padding0[3]{};
    u32 output_address = 0;
    u64 dvd_offset = 0;
    u32 length = 0;
    u32 padding1 = 0;
    u64 partition = DiscIO::PARTITION_NONE.offset;
    CompletionTarget target = CompletionTarget::None;
    u32 padding2 = 0;
    u64 id = 0;
    s64 time_started_ticks = 0;
    u64 realtime_started_us = 0;
    u64 realtime_done_us = 0;
  };
  static_assert(sizeof(ReadRequest) == 72);

  struct CompletedRead
  {
    ReadRequest request;
    // Empty when the read failed.
    std::vector<u8> buffer;
  };

  // Finished reads land in guest memory and complete through the DVD interface, which holds a
  // reference to this thread in turn: both exist once the console is composed.
  DVDThread(CoreTiming::CoreTimingManager& core_timing, Memory::MemoryManager& memory,
            DVDInterface& dvd_interface);
  DVDThread(const DVDThread&) = delete;
  DVDThread& operator=(const DVDThread&) = delete;
  ~DVDThread();

  void Start();
  void Shutdown();
  void DoState(PointerWrap& p);

  // Waits for the pending reads, then replaces (and destroys) the disc.
  void SwapDisc(std::unique_ptr<DiscIO::VolumeDisc> disc);
  bool DiscPresent() const { return m_volume != nullptr; }

  // Safe while the worker reads: they ask nothing of the image reader.
  DiscIO::Platform GetDiscType() const;
  bool HasWiiHashes(const DiscIO::Partition& partition) const;
  u64 PartitionOffsetToRawOffset(u64 offset, const DiscIO::Partition& partition) const;

  bool IsRunningGameDisc();
  bool UpdateRunningGameMetadata(const DiscIO::Partition& partition, std::optional<u64> title_id);

  void WaitUntilIdle();

  void QueueRead(u64 dvd_offset, u32 length, const DiscIO::Partition& partition,
                 CompletionTarget target, s64 ticks_until_completion);
  void QueueReadToGuest(u32 output_address, u64 dvd_offset, u32 length,
                        const DiscIO::Partition& partition, CompletionTarget target,
                        s64 ticks_until_completion);

  // The id the next queued read gets.
  u64 GetRequestCounter() const { return m_request_counter; }

private:
  void StartReadInternal(bool copy_to_emu, u32 output_address, u64 dvd_offset, u32 length,
                         const DiscIO::Partition& partition, CompletionTarget target,
                         s64 ticks_until_completion);
  void ServeRequest(ReadRequest request);
  void CompleteRead(u64 id, s64 cycles_late);
  // Moves every result the worker has finished into m_parked_results.
  void ParkFinishedResults();
  void FinishReadCallback(u64 id, s64 cycles_late);

  CoreTiming::EventType* m_finish_read = nullptr;
  u64 m_request_counter = 0;
  Common::WorkQueueThread<ReadRequest> m_worker;

  // Results from the worker to the CPU thread.
  std::mutex m_result_mutex;
  std::condition_variable m_result_ready;
  std::deque<CompletedRead> m_result_queue;

  std::map<u64, CompletedRead> m_parked_results;
  std::unique_ptr<DiscIO::VolumeDisc> m_volume;
  FileMonitor::AccessLogger m_file_logger;
  CoreTiming::CoreTimingManager& m_core_timing;
  Memory::MemoryManager& m_memory;
  DVDInterface& m_dvd_interface;
};
} // namespace DVD
