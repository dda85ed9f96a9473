/*
 * Carries each disc read from the CPU thread to a worker and back. StartReadInternal pushes the
 * request and schedules an event with its id; ServeRequest reads the image on the worker and
 * queues the result; CompleteRead, run by the event, matches the id and delivers the data. Only
 * the result queue is shared under the mutex. The volume has no lock, so functions that replace it
 * or read through it wait for the worker first.
 */
#include "Core/HW/DVD/DVDThread.h"

#include <utility>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Timer.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "DiscIO/Volume/VolumeDisc.h"

namespace DVD
{
DVDThread::DVDThread(CoreTiming::CoreTimingManager& core_timing, Memory::MemoryManager& memory,
                     DVDInterface& dvd_interface)
    : m_core_timing(core_timing), m_memory(memory), m_dvd_interface(dvd_interface)
{
}

DVDThread::~DVDThread()
{
  m_volume.reset();
  m_parked_results.clear();
  m_result_queue.clear();
  m_worker.Shutdown();
}

void DVDThread::Start()
{
  m_finish_read = m_core_timing.RegisterEvent(
      "FinishReadDVDThread", CoreTiming::Bind<&DVDThread::FinishReadCallback>(*this));
  m_request_counter = 0;
  // A program that reads no disc needs no thread.
  m_worker.Reset(
      "DVD thread", [this](ReadRequest request) { ServeRequest(std::move(request)); },
      Common::WorkQueueThread<ReadRequest>::Start::WithFirstItem);
}

void DVDThread::Shutdown()
{
  // The worker has to stop before the volume is released below, because ServeRequest uses m_volume
  // without a lock.
  m_worker.Cancel();
  m_worker.Shutdown();
  {
    std::lock_guard lock(m_result_mutex);
    m_result_queue.clear();
  }
  m_parked_results.clear();
  m_volume.reset();
}

// Waiting keeps the worker from reading a volume that is being destroyed. Reads already finished
// are not dropped: their events still deliver the old disc's data.
void DVDThread::SwapDisc(std::unique_ptr<DiscIO::VolumeDisc> disc)
{
  WaitUntilIdle();
  m_volume = std::move(disc);
}

// With no disc inserted the answer is GameCubeDisc, so callers that care must ask DiscPresent as
// well.
DiscIO::Platform DVDThread::GetDiscType() const
{
  return m_volume ? m_volume->GetVolumeType() : DiscIO::Platform::GameCubeDisc;
}

bool DVDThread::HasWiiHashes(const DiscIO::Partition& partition) const
{
  return m_volume && partition != DiscIO::PARTITION_NONE && m_volume->HasWiiHashes();
}

u64 DVDThread::PartitionOffsetToRawOffset(u64 offset, const DiscIO::Partition& partition) const
{
  return m_volume ? m_volume->PartitionOffsetToRawOffset(offset, partition) : offset;
}

bool DVDThread::IsRunningGameDisc()
{
  if (!m_volume)
    return false;
  WaitUntilIdle();
  return m_volume->GetGameID(DiscIO::PARTITION_NONE) == SConfig::GetInstance().GetGameID();
}

bool DVDThread::UpdateRunningGameMetadata(const DiscIO::Partition& partition,
                                          std::optional<u64> title_id)
{
  if (!m_volume)
    return false;
  WaitUntilIdle();
  // A volume without a title id counts as a mismatch, and a mismatch leaves the running metadata
  // untouched. With no title_id given, the metadata is set unconditionally.
  if (title_id)
  {
    const std::optional<u64> volume_title_id = m_volume->GetTitleID(partition);
    if (!volume_title_id || *volume_title_id != *title_id)
      return false;
  }
  SConfig::GetInstance().SetRunningGameMetadata(*m_volume, partition);
  return true;
}

// Idle means that the worker has read everything, not that the reads are complete: their results
// still wait for the CoreTiming events.
void DVDThread::WaitUntilIdle()
{
  ASSERT(Core::IsCPUThread());
  m_worker.WaitForCompletion();
}

void DVDThread::QueueRead(u64 dvd_offset, u32 length, const DiscIO::Partition& partition,
                          CompletionTarget target, s64 ticks_until_completion)
{
  StartReadInternal(false, 0, dvd_offset, length, partition, target, ticks_until_completion);
}

void DVDThread::QueueReadToGuest(u32 output_address, u64 dvd_offset, u32 length,
                                 const DiscIO::Partition& partition, CompletionTarget target,
                                 s64 ticks_until_completion)
{
  StartReadInternal(true, output_address, dvd_offset, length, partition, target,
                    ticks_until_completion);
}

// The event carries only the id; everything else travels in the request. Ids count up and are not
// reused, which lets CompleteRead tell apart reads whose events fire in another order than they
// were queued.
void DVDThread::StartReadInternal(bool copy_to_emu, u32 output_address, u64 dvd_offset, u32 length,
                                  const DiscIO::Partition& partition, CompletionTarget target,
                                  s64 ticks_until_completion)
{
  ASSERT(Core::IsCPUThread());

  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  ReadRequest request;
  request.copy_to_emu = copy_to_emu ? 1 : 0;
  request.output_address = output_address;
  request.dvd_offset = dvd_offset;
  request.length = length;
  request.partition = partition.offset;
  request.target = target;
  request.id = m_request_counter++;
  request.time_started_ticks = core_timing.GetTicks();
  request.realtime_started_us = Common::Timer::NowUs();

  const u64 id = request.id;
  m_worker.Push(request);
  core_timing.ScheduleEvent(ticks_until_completion, m_finish_read, id);
}

void DVDThread::ServeRequest(ReadRequest request)
{
  const DiscIO::Partition partition(request.partition);
  m_file_logger.Log(*m_volume, partition, request.dvd_offset);

  std::vector<u8> buffer(request.length);
  // An emptied buffer is the failure mark: CompleteRead compares its size with the requested
  // length.
  if (!m_volume->Read(request.dvd_offset, request.length, buffer.data(), partition))
    buffer.clear();

  request.realtime_done_us = Common::Timer::NowUs();

  {
    // The lock covers only the push, so the CPU thread is not held up on the mutex during a slow
    // read.
    std::lock_guard lock(m_result_mutex);
    m_result_queue.push_back(CompletedRead{request, std::move(buffer)});
  }
  m_result_ready.notify_one();
}

void DVDThread::FinishReadCallback(u64 id, s64 cycles_late)
{
  CompleteRead(id, cycles_late);
}

// Blocks the CPU thread until the wanted result exists, so a slow host delays real time but not
// emulated time. If the event for read 6 fires before that for read 5, result 5 is taken off the
// queue and parked, and its own event finds it in the map later.
void DVDThread::CompleteRead(u64 id, s64 cycles_late)
{
  CompletedRead result;
  if (auto parked = m_parked_results.find(id); parked != m_parked_results.end())
  {
    result = std::move(parked->second);
    m_parked_results.erase(parked);
  }
  else
  {
    std::unique_lock lock(m_result_mutex);
    while (true)
    {
      m_result_ready.wait(lock, [this] { return !m_result_queue.empty(); });
      CompletedRead next = std::move(m_result_queue.front());
      m_result_queue.pop_front();
      if (next.request.id == id)
      {
        result = std::move(next);
        break;
      }
      const u64 other = next.request.id;
      m_parked_results.emplace(other, std::move(next));
    }
  }

  const ReadRequest& request = result.request;
  DVDInterface& dvd_interface = m_dvd_interface;
  InterruptKind kind;
  if (result.buffer.size() != request.length)
  {
    PanicAlertFmt("The disc could not be read (at {0:#x} - {1:#x}).", request.dvd_offset,
                  request.dvd_offset + request.length);
    dvd_interface.SetDriveError(DriveError::UnrecoverableRead);
    kind = InterruptKind::DeviceError;
  }
  else
  {
    // Reads queued without a guest address skip the copy; their data reaches the receiver only
    // through the span passed below.
    if (request.copy_to_emu)
    {
      m_memory.CopyToEmu(request.output_address, result.buffer.data(), result.buffer.size());
    }
    kind = InterruptKind::TransferComplete;
  }

  dvd_interface.CompleteCommand(request.target, kind, cycles_late, result.buffer);
}

void DVDThread::ParkFinishedResults()
{
  std::lock_guard lock(m_result_mutex);
  while (!m_result_queue.empty())
  {
    CompletedRead& front = m_result_queue.front();
    const u64 id = front.request.id;
    m_parked_results.emplace(id, std::move(front));
    m_result_queue.pop_front();
  }
}

// Once the worker is idle and its queue is emptied, every outstanding read sits in
// m_parked_results, so that map alone has to be saved. Loading needs the same steps, or results
// from before the load could turn up afterwards.
void DVDThread::DoState(PointerWrap& p)
{
  WaitUntilIdle();
  ParkFinishedResults();

  u32 count = static_cast<u32>(m_parked_results.size());
  p.Do(count);
  if (p.IsReadMode())
  {
    m_parked_results.clear();
    // The mode is checked again on each pass because a failed load can end read mode midway; a
    // half-read entry is then discarded.
    for (u32 i = 0; i < count && p.IsReadMode(); ++i)
    {
      u64 id = 0;
      CompletedRead entry;
      p.Do(id);
      p.DoBytes(&entry.request, sizeof(ReadRequest));
      p.Do(entry.buffer);
      if (p.IsReadMode())
        m_parked_results.emplace(id, std::move(entry));
    }
  }
  else
  {
    for (auto& [id, entry] : m_parked_results)
    {
      // Map keys are const, while Do takes a reference it may write to, hence the copy.
      u64 stored_id = id;
      p.Do(stored_id);
      p.DoBytes(&entry.request, sizeof(ReadRequest));
      p.Do(entry.buffer);
    }
  }

  // Restoring the counter keeps new ids clear of those of the parked reads just loaded.
  p.Do(m_request_counter);

  // Only the presence of a disc is saved, not the disc. A missing one raises an alert, and one
  // that was absent at saving time is removed.
  bool had_disc = m_volume != nullptr;
  p.Do(had_disc);
  if (p.IsReadMode())
  {
    if (had_disc && !m_volume)
      PanicAlertFmt("An inserted disc was expected but not found.");
    else if (!had_disc && m_volume)
      m_volume.reset();
  }
}
} // namespace DVD
