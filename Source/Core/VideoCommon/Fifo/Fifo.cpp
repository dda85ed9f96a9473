/*
 * Moves the guest's command FIFO into a video buffer and runs the opcode decoder on it. With a
 * free-running GPU thread, RunGpuLoop copies and decodes; in single core, RunGpuOnCpu does both in
 * time slices. In deterministic dual core, RunGpuOnCpu copies and preprocesses, and the GPU thread
 * then decodes up to the published write pointer, with side data passed through the aux buffer.
 * m_sync_ticks weighs CPU time against GPU cycles, and SyncGPUCallback is the event that keeps
 * that balance. Init has to create the buffers before data can flow.
 */
#include "VideoCommon/Fifo/Fifo.h"

#include <algorithm>
#include <cstring>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Host/FPURoundMode.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace Fifo
{
namespace
{
// The burst copies are bounded by FIFO_SIZE, so they don't reach the four extra bytes at the end.
constexpr size_t kVideoBufferAllocation = FIFO_SIZE + 4;
}

FifoManager::FifoManager(VideoCommon::ConsoleServices& console) : m_console(console)
{
  AsyncRequests::GetInstance().SetGpuFifo(this);
}

FifoManager::~FifoManager()
{
  // AsyncRequests was given a plain pointer to this object, so it is withdrawn before the object
  // goes away.
  AsyncRequests::GetInstance().SetGpuFifo(nullptr);
  m_gpu_mainloop.Stop(Common::BlockingLoop::kBlockAndGiveUp);
}

void FifoManager::RefreshConfig()
{
  // Cached in members, so the per-burst tick arithmetic needs no configuration lookup.
  m_config_sync_gpu = Config::Get(Config::MAIN_SYNC_GPU);
  m_config_sync_gpu_max_distance = Config::Get(Config::MAIN_SYNC_GPU_MAX_DISTANCE);
  m_config_sync_gpu_min_distance = Config::Get(Config::MAIN_SYNC_GPU_MIN_DISTANCE);
  m_config_sync_gpu_overclock = Config::Get(Config::MAIN_SYNC_GPU_OVERCLOCK);
}

void FifoManager::Init()
{
  // Init can run again without a Shutdown in between: the callback and the buffers are created
  // when absent, so no second callback is registered.
  if (!m_config_callback_id)
    m_config_callback_id = Config::AddConfigChangedCallback([this] { RefreshConfig(); });
  RefreshConfig();

  if (!m_video_buffer)
    m_video_buffer = std::make_unique<u8[]>(kVideoBufferAllocation);
  if (!m_fifo_aux_data)
    m_fifo_aux_data = std::make_unique<std::array<u8, FIFO_SIZE>>();
  ResetVideoBufferPointers();
  if (m_console.IsDualCoreMode())
    m_gpu_mainloop.Prepare();
  m_sync_ticks.store(0);
}

void FifoManager::Prepare()
{
  m_gpu_mainloop.Prepare();
}

void FifoManager::Shutdown()
{
  if (m_gpu_mainloop.IsRunning())
    PanicAlertFmtT(VIDEO, "FIFO shutting down while active");

  m_video_buffer.reset();
  m_video_buffer_read_ptr = nullptr;
  m_video_buffer_write_ptr.store(nullptr);
  m_video_buffer_seen_ptr.store(nullptr);
  m_video_buffer_pp_read_ptr = nullptr;
  m_fifo_aux_write_ptr = nullptr;
  m_fifo_aux_read_ptr = nullptr;

  if (m_config_callback_id)
  {
    // The callback captures this, so it must not stay registered beyond the object's life.
    // Clearing the id lets a later Init register it again.
    Config::RemoveConfigChangedCallback(*m_config_callback_id);
    m_config_callback_id.reset();
  }
}

void FifoManager::ResetVideoBufferPointers()
{
  // With every position at the start, nothing waits for preprocessing or decoding. The old bytes
  // stay in memory but are out of reach, because decoding stops at the write pointer.
  u8* const start = m_video_buffer.get();
  m_video_buffer_read_ptr = start;
  m_video_buffer_write_ptr.store(start);
  m_video_buffer_seen_ptr.store(start);
  m_video_buffer_pp_read_ptr = start;
  m_fifo_aux_write_ptr = m_fifo_aux_data ? m_fifo_aux_data->data() : nullptr;
  m_fifo_aux_read_ptr = m_fifo_aux_write_ptr.load();
}

void FifoManager::ResetVideoBuffer()
{
  ResetVideoBufferPointers();
}

size_t FifoManager::GetVideoBufferFill() const
{
  return m_video_buffer_write_ptr.load() - m_video_buffer_read_ptr;
}

void FifoManager::DoState(PointerWrap& p)
{
  if (!m_video_buffer)
    m_video_buffer = std::make_unique<u8[]>(kVideoBufferAllocation);
  if (!m_fifo_aux_data)
  {
    m_fifo_aux_data = std::make_unique<std::array<u8, FIFO_SIZE>>();
    ResetVideoBufferPointers();
  }
  p.DoArray(m_video_buffer.get(), FIFO_SIZE);

  u8* const start = m_video_buffer.get();
  // Positions are saved as offsets, since the buffer can lie at a different address when the state
  // is loaded.
  u64 write_offset = m_video_buffer_write_ptr.load() - start;
  u64 read_offset = m_video_buffer_read_ptr - start;
  p.Do(write_offset);
  p.Do(read_offset);
  if (p.IsReadMode())
  {
    // A damaged state must not point the decoder outside the buffer.
    write_offset = std::min<u64>(write_offset, FIFO_SIZE);
    read_offset = std::min(read_offset, write_offset);
    m_video_buffer_write_ptr.store(start + write_offset);
    m_video_buffer_read_ptr = start + read_offset;
    if (m_use_deterministic_gpu_thread)
    {
      // These two positions aren't in the state and are derived from the read pointer. With the
      // seen pointer there, bytes up to the write pointer count as new for the GPU loop.
      m_video_buffer_pp_read_ptr = m_video_buffer_read_ptr;
      m_video_buffer_seen_ptr.store(m_video_buffer_read_ptr);
    }
  }
  int sync_ticks = m_sync_ticks.load();
  p.Do(sync_ticks);
  m_sync_ticks.store(sync_ticks);
  p.Do(m_syncing_suspended);
}

void FifoManager::PauseAndLock()
{
  SyncGPU();
  // Once this is false, the next pass of the loop returns before it touches the FIFO. A pass
  // already under way is what the wait below is for; in deterministic mode SyncGPU has already
  // waited.
  m_emu_running_state.store(false);
  m_gpu_mainloop.AllowSleep();
  if (m_console.IsDualCoreMode() && !m_use_deterministic_gpu_thread && !m_gpu_mainloop.IsDone())
  {
    m_gpu_mainloop.WaitYield(std::chrono::milliseconds(100), [] {});
  }
}

void FifoManager::RestoreState(bool unpause)
{
  if (!unpause)
    return;
  m_emu_running_state.store(true);
  m_gpu_mainloop.Wakeup();
}

void FifoManager::EmulatorState(bool running)
{
  // Stored before the wakeup, because a loop that woke to the old value would return without doing
  // any work.
  m_emu_running_state.store(running, std::memory_order_release);
  if (running)
    m_gpu_mainloop.Wakeup();
  else
    m_gpu_mainloop.AllowSleep();
}

void FifoManager::GpuMaySleep()
{
  m_gpu_may_sleep.store(true, std::memory_order_release);
  m_gpu_mainloop.AllowSleep();
}

void FifoManager::ExitGpuLoop()
{
  CommandProcessor::CPFifo& fifo = m_console.GetCommandProcessor().GetFifo();
  // Ends the decode loop after the burst in hand, so that FlushGpu doesn't have to wait for the
  // whole FIFO to be consumed.
  fifo.bFF_GPReadEnable.store(0, std::memory_order_relaxed);
  FlushGpu();
  m_emu_running_state.store(true);
  m_gpu_mainloop.Stop(Common::BlockingLoop::kNonBlock);
}

bool FifoManager::AtBreakpoint() const
{
  // Compares the live read pointer, not the stored bFF_Breakpoint flag. Both read loops test this
  // before they fetch, so the burst at the breakpoint address stays unread.
  CommandProcessor::CPFifo& fifo = m_console.GetCommandProcessor().GetFifo();
  return fifo.bFF_BPEnable.load(std::memory_order_relaxed) &&
         fifo.CPReadPointer.load(std::memory_order_relaxed) ==
             fifo.CPBreakpoint.load(std::memory_order_relaxed);
}

void FifoManager::ReadDataFromFifo(u32 read_ptr)
{
  u8* write_ptr = m_video_buffer_write_ptr.load(std::memory_order_relaxed);
  u8* const start = m_video_buffer.get();
  // Without room for a whole burst, the undecoded tail moves to the front and the burst goes
  // behind it. If the decoder stopped 12 bytes short in an unfinished command, those 12 bytes land
  // at offset 0 and the new burst at offset 12.
  if (static_cast<size_t>(start + FIFO_SIZE - write_ptr) < BURST_SIZE)
  {
    const size_t existing = write_ptr - m_video_buffer_read_ptr;
    // An unfinished command can be so long that even the move frees too little room. The burst is
    // then refused, as it would run past the buffer.
    if (existing + BURST_SIZE > FIFO_SIZE)
    {
      PanicAlertFmtT(VIDEO, "FIFO out of bounds (existing {} + new {} > {})", existing, BURST_SIZE,
                     FIFO_SIZE);
      return;
    }
    std::memmove(start, m_video_buffer_read_ptr, existing);
    write_ptr = start + existing;
    m_video_buffer_read_ptr = start;
  }
  m_console.CopyFromEmu(write_ptr, read_ptr, BURST_SIZE);
  m_video_buffer_write_ptr.store(write_ptr + BURST_SIZE, std::memory_order_release);
}

void FifoManager::ReadDataFromFifoOnCPU(u32 read_ptr)
{
  u8* write_ptr = m_video_buffer_write_ptr.load(std::memory_order_relaxed);
  u8* const start = m_video_buffer.get();
  if (static_cast<size_t>(start + FIFO_SIZE - write_ptr) < BURST_SIZE)
  {
    // The GPU thread may still be decoding bytes in this buffer, so SyncGPU waits for it before
    // moving the remainder to the front.
    SyncGPU();
    if (!m_gpu_mainloop.IsRunning())
      return;
    // After the wait, decoding should have caught up with preprocessing. If the two positions
    // differ, the passes disagree on where a command ends, and going on would decode from the
    // wrong byte.
    if (m_video_buffer_pp_read_ptr != m_video_buffer_read_ptr)
    {
      PanicAlertFmtT(VIDEO, "Desynced read pointers");
      return;
    }
    // SyncGPU has moved the data, so the pointer loaded at the top is stale.
    write_ptr = m_video_buffer_write_ptr.load(std::memory_order_relaxed);
    const size_t existing = write_ptr - m_video_buffer_pp_read_ptr;
    if (existing + BURST_SIZE > FIFO_SIZE)
    {
      PanicAlertFmtT(VIDEO, "FIFO out of bounds (existing {} + new {} > {})", existing, BURST_SIZE,
                     FIFO_SIZE);
      return;
    }
  }
  m_console.CopyFromEmu(write_ptr, read_ptr, BURST_SIZE);
  // Preprocessing comes before the new write pointer is published. The GPU thread decodes whatever
  // lies below that pointer, and could otherwise ask for aux data that has not been pushed yet.
  m_video_buffer_pp_read_ptr = OpcodeDecoder::RunPreprocess(m_console, m_video_buffer_pp_read_ptr,
                                                            write_ptr + BURST_SIZE, nullptr);
  m_video_buffer_write_ptr.store(write_ptr + BURST_SIZE, std::memory_order_release);
}

void FifoManager::SyncGPU(bool may_move_read_ptr)
{
  // The other modes have no second pass to line up, so there is nothing to wait for here.
  if (!m_use_deterministic_gpu_thread)
    return;

  m_gpu_mainloop.Wait();
  if (!m_gpu_mainloop.IsRunning())
    return;

  // Once the GPU thread is done, it should have popped everything that was pushed. Bytes left over
  // mean that the two passes disagree on how much data the commands use.
  if (may_move_read_ptr && m_fifo_aux_write_ptr != m_fifo_aux_read_ptr)
  {
    PanicAlertFmtT(VIDEO, "Aux FIFO not synced ({}, {})", fmt::ptr(m_fifo_aux_write_ptr.load()),
                   fmt::ptr(m_fifo_aux_read_ptr));
  }

  u8* const aux_start = m_fifo_aux_data->data();
  // Moves unread aux data to the front to regain space. With the read position at 100 and the
  // write position at 160, 60 bytes move and the positions become 0 and 60.
  const size_t aux_size = m_fifo_aux_write_ptr.load() - m_fifo_aux_read_ptr;
  std::memmove(aux_start, m_fifo_aux_read_ptr, aux_size);
  m_fifo_aux_write_ptr = aux_start + aux_size;
  m_fifo_aux_read_ptr = aux_start;

  if (may_move_read_ptr)
  {
    u8* const start = m_video_buffer.get();
    u8* const write_ptr = m_video_buffer_write_ptr.load();
    // What lies past the preprocess position is the start of a command that is not complete yet;
    // everything before it has been decoded. With 12 such bytes, both read positions become 0, and
    // the write and seen positions become 12.
    const size_t size = write_ptr - m_video_buffer_pp_read_ptr;
    std::memmove(start, m_video_buffer_pp_read_ptr, size);
    // The GPU loop reads the seen pointer before the write pointer.
    m_video_buffer_write_ptr.store(start + size);
    m_video_buffer_pp_read_ptr = start;
    m_video_buffer_read_ptr = start;
    m_video_buffer_seen_ptr.store(start + size);
  }
}

void FifoManager::PushFifoAuxBuffer(const void* ptr, size_t size)
{
  if (!m_fifo_aux_data)
    return;
  u8* const aux_end = m_fifo_aux_data->data() + FIFO_SIZE;
  if (size > static_cast<size_t>(aux_end - m_fifo_aux_write_ptr.load()))
  {
    // Passing false leaves the video buffer in place, since a preprocess pass that is pushing data
    // still holds addresses in it. The space gained is whatever the GPU thread has already popped.
    SyncGPU(false);
    if (!m_gpu_mainloop.IsRunning())
      return;
    if (size > static_cast<size_t>(aux_end - m_fifo_aux_write_ptr.load()))
    {
      PanicAlertFmtT(VIDEO, "Absurdly large aux buffer");
      return;
    }
  }
  // Data without guest memory behind it goes in as zeros, so the GPU side stays in step.
  if (ptr)
    std::memcpy(m_fifo_aux_write_ptr.load(), ptr, size);
  else
    std::memset(m_fifo_aux_write_ptr.load(), 0, size);
  m_fifo_aux_write_ptr += size;
}

void* FifoManager::PopFifoAuxBuffer(size_t size)
{
  // Data the preprocess pass dropped is not there to read.
  if (!m_fifo_aux_read_ptr ||
      size > static_cast<size_t>(m_fifo_aux_write_ptr.load() - m_fifo_aux_read_ptr))
    return nullptr;
  // The result points into the aux buffer and isn't a copy. It holds until a later SyncGPU
  // compacts the buffer, so the data has to be used before this pass of the loop ends.
  void* const ret = m_fifo_aux_read_ptr;
  m_fifo_aux_read_ptr += size;
  return ret;
}

void FifoManager::RunGpuLoop()
{
  AsyncRequests& requests = AsyncRequests::GetInstance();
  CommandProcessor::CommandProcessorManager& command_processor = m_console.GetCommandProcessor();
  CommandProcessor::CPFifo& fifo = command_processor.GetFifo();

  m_gpu_mainloop.Run(
      [&]
      {
        // Requests are served before the running check, so they get through while emulation is
        // paused.
        requests.PullEvents();
        if (!m_emu_running_state.load() || !m_video_buffer)
          return;

        if (m_use_deterministic_gpu_thread)
        {
          // SyncGPU lowers the write pointer first and the seen pointer second, so they are loaded
          // here in the opposite order. Loading the write pointer first could pair an old, high
          // value with a new, low seen pointer and look like fresh data.
          const u8* const seen_ptr = m_video_buffer_seen_ptr.load();
          u8* const write_ptr = m_video_buffer_write_ptr.load();
          if (write_ptr > seen_ptr)
          {
            m_video_buffer_read_ptr =
                OpcodeDecoder::RunFifo(m_console, m_video_buffer_read_ptr, write_ptr, nullptr);
            // Records how far the data was looked at, not how far it was decoded. An unfinished
            // command leaves the read pointer behind this one, and decoding resumes there when
            // more bytes arrive.
            m_video_buffer_seen_ptr.store(write_ptr);
          }
          return;
        }

        command_processor.SetCPStatusFromGPU();
        // Acquire: the bursts counted in the distance are in guest memory.
        while (!command_processor.IsInterruptWaiting() &&
               fifo.bFF_GPReadEnable.load(std::memory_order_relaxed) &&
               fifo.CPReadWriteDistance.load(std::memory_order_acquire) && !AtBreakpoint())
        {
          // The GPU has used up its allowance and must not run further ahead of the CPU.
          // WaitForGpuThread wakes the loop when enough ticks have been added.
          if (m_config_sync_gpu && m_sync_ticks.load() < m_config_sync_gpu_min_distance)
            break;

          const u32 cyclesExecuted = [&]
          {
            const u32 read_ptr = fifo.CPReadPointer.load(std::memory_order_relaxed);
            ReadDataFromFifo(read_ptr);
            // CPEnd is the last slot and is read before the wrap, matching how GatherPipeBursted
            // advances the write pointer.
            const u32 next_read = read_ptr == fifo.CPEnd.load(std::memory_order_relaxed)
                                      ? fifo.CPBase.load(std::memory_order_relaxed)
                                      : read_ptr + BURST_SIZE;

            const s32 distance =
                static_cast<s32>(fifo.CPReadWriteDistance.load(std::memory_order_relaxed)) -
                static_cast<s32>(BURST_SIZE);
            ASSERT_MSG(VIDEO, distance >= 0,
                       "Negative fifo.CPReadWriteDistance = {} in FIFO Loop !\nThat can produce "
                       "instability in the game. Please report it.",
                       distance);

            u32 cycles = 0;
            u8* const write_ptr = m_video_buffer_write_ptr.load(std::memory_order_relaxed);
            m_video_buffer_read_ptr =
                OpcodeDecoder::RunFifo(m_console, m_video_buffer_read_ptr, write_ptr, &cycles);

            // The pointer and the distance change after the decoder has run, so a distance of zero
            // means that the last burst was decoded, not just fetched.
            fifo.CPReadPointer.store(next_read, std::memory_order_relaxed);
            fifo.CPReadWriteDistance.fetch_sub(BURST_SIZE, std::memory_order_seq_cst);
            // Published when the decoder used up everything. If a command continues in the next
            // burst, the guest keeps seeing the end of the last burst that left no remainder.
            if (m_video_buffer_read_ptr == write_ptr)
              fifo.SafeCPReadPointer.store(next_read, std::memory_order_relaxed);
            return cycles;
          }();

          // The read pointer has moved, so the breakpoint and watermark flags are refreshed before
          // the loop condition is tested again.
          command_processor.SetCPStatusFromGPU();

          if (m_config_sync_gpu)
          {
            // Converts GPU cycles into CPU ticks: at an overclock of 2, 3000 cycles cost 1500
            // ticks.
            const int cycles = static_cast<int>(cyclesExecuted / m_config_sync_gpu_overclock);
            const int old = m_sync_ticks.fetch_sub(cycles);
            // Signals on the step from at or above the maximum to below it, the range in which
            // WaitForGpuThread blocks. With a maximum of 1000, going from 1200 to 900 signals, and
            // going from 900 to 600 doesn't.
            if (old >= m_config_sync_gpu_max_distance &&
                old - cycles < m_config_sync_gpu_max_distance)
            {
              m_sync_wakeup_event.Set();
            }
          }

          requests.PullEvents();
        }

        // The loop has stopped fetching, so leftover CPU time is dropped instead of being saved
        // up, and a CPU thread blocked at the maximum is released. A negative balance stays as the
        // GPU's debt.
        if (m_sync_ticks.load() > 0)
        {
          const int old = m_sync_ticks.exchange(0);
          if (old >= m_config_sync_gpu_max_distance)
            m_sync_wakeup_event.Set();
        }

        // Vertices gathered so far are drawn now, as it may be a while before more commands
        // arrive.
        if (g_vertex_manager)
          g_vertex_manager->Flush();
        if (g_framebuffer_manager)
          g_framebuffer_manager->RefreshPeekCache();
      });
}

void FifoManager::FlushGpu()
{
  // In the other modes the FIFO is read on the CPU thread itself, so no thread runs ahead of it.
  if (!m_console.IsDualCoreMode() || m_use_deterministic_gpu_thread)
    return;
  m_gpu_mainloop.Wait();
}

void FifoManager::RunGpu()
{
  const bool dual_core = m_console.IsDualCoreMode();
  if (dual_core && !m_use_deterministic_gpu_thread)
    m_gpu_mainloop.Wakeup();

  if (!dual_core || m_use_deterministic_gpu_thread || m_config_sync_gpu)
  {
    // The event suspends itself when it runs out of work, and new work starts it again. The flag
    // is cleared first so that a second call doesn't schedule a duplicate.
    if (m_syncing_suspended && m_event_sync_gpu)
    {
      m_syncing_suspended = false;
      m_console.ScheduleEvent(GPU_TIME_SLOT_SIZE, m_event_sync_gpu, GPU_TIME_SLOT_SIZE, true);
    }
  }
}

int FifoManager::RunGpuOnCpu(int ticks)
{
  CommandProcessor::CommandProcessorManager& command_processor = m_console.GetCommandProcessor();
  CommandProcessor::CPFifo& fifo = command_processor.GetFifo();
  // Nothing reads the FIFO before the video side has started.
  if (!m_video_buffer)
    return -1;
  bool reset_simd_state = false;
  // Scales CPU time to GPU cycles and adds the debt of the previous slice: 1000 ticks at an
  // overclock of 1 with a balance of -200 leave 800. A large debt can make this negative, and then
  // no burst is read.
  int available_ticks = static_cast<int>(ticks * m_config_sync_gpu_overclock) + m_sync_ticks.load();
  while (fifo.bFF_GPReadEnable.load(std::memory_order_relaxed) &&
         fifo.CPReadWriteDistance.load(std::memory_order_relaxed) && !AtBreakpoint() &&
         available_ticks >= 0)
  {
    const u32 read_ptr = fifo.CPReadPointer.load(std::memory_order_relaxed);
    if (m_use_deterministic_gpu_thread)
    {
      // No cycles are charged on this path, so the loop runs until the FIFO is empty, a breakpoint
      // is reached or reading is turned off.
      ReadDataFromFifoOnCPU(read_ptr);
      m_gpu_mainloop.Wakeup();
    }
    else
    {
      // This is the CPU thread, which carries the guest's floating-point modes. They are swapped
      // for the defaults once, at the first burst, and put back after the loop.
      if (!reset_simd_state)
      {
        Common::SaveSIMDState();
        Common::LoadDefaultSIMDState();
        reset_simd_state = true;
      }
      ReadDataFromFifo(read_ptr);
      u32 cycles = 0;
      m_video_buffer_read_ptr =
          OpcodeDecoder::RunFifo(m_console, m_video_buffer_read_ptr,
                                 m_video_buffer_write_ptr.load(std::memory_order_relaxed), &cycles);
      available_ticks -= static_cast<int>(cycles);
    }

    fifo.CPReadPointer.store(read_ptr == fifo.CPEnd.load(std::memory_order_relaxed)
                                 ? fifo.CPBase.load(std::memory_order_relaxed)
                                 : read_ptr + BURST_SIZE,
                             std::memory_order_relaxed);
    fifo.CPReadWriteDistance.fetch_sub(BURST_SIZE, std::memory_order_seq_cst);
    // Deterministic dual core reads the FIFO on this thread, and the guest's reads of the read
    // pointer take the published one: publish it here, or the guest sees it stay at the base.
    if (m_use_deterministic_gpu_thread)
      fifo.SafeCPReadPointer.store(fifo.CPReadPointer.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
  }

  command_processor.SetCPStatusFromGPU();

  if (reset_simd_state)
    Common::LoadSIMDState();

  // Keeps debt but not credit. If the last burst took 900 cycles of the remaining 800, -100 is
  // stored and the next slice starts that much lower.
  m_sync_ticks.store(std::min(available_ticks, 0));
  if (available_ticks >= 0)
    return -1;
  // The next slice comes later by the size of the debt: a balance of -100 gives GPU_TIME_SLOT_SIZE
  // + 100. The -1 above means that the work ran out and the event can be suspended.
  return GPU_TIME_SLOT_SIZE - available_ticks;
}

int FifoManager::WaitForGpuThread(int ticks)
{
  const int old = m_sync_ticks.fetch_add(ticks);
  const int now = old + ticks;

  // The GPU thread is idle and owes nothing, so the event can stop until RunGpu starts it again.
  if (old >= 0 && m_gpu_mainloop.IsDone())
    return -1;

  // Wakes the loop on crossing the minimum, the point at which it refused to fetch. With a minimum
  // of 0, adding 500 to -300 gives 200 and crosses it.
  if (old < m_config_sync_gpu_min_distance && now >= m_config_sync_gpu_min_distance)
    RunGpu();

  // Still in debt, so the next check waits until the minimum can be reached: with a minimum of 0
  // and a balance of -300, it comes after GPU_TIME_SLOT_SIZE + 300.
  if (now < m_config_sync_gpu_min_distance)
    return GPU_TIME_SLOT_SIZE + m_config_sync_gpu_min_distance - now;

  // The CPU is too far ahead and blocks here until the GPU loop falls below the maximum or runs
  // out of work.
  if (now >= m_config_sync_gpu_max_distance)
    m_sync_wakeup_event.Wait();

  return GPU_TIME_SLOT_SIZE;
}

void FifoManager::SyncGPUCallback(u64 ticks, s64 cycles_late)
{
  // The userdata is the planned interval. Adding the lateness credits the time that really passed:
  // 1000 planned and 40 late count as 1040.
  ticks += cycles_late;
  int next = -1;
  if (!m_console.IsDualCoreMode() || m_use_deterministic_gpu_thread)
    next = RunGpuOnCpu(static_cast<int>(ticks));
  else if (m_config_sync_gpu)
    next = WaitForGpuThread(static_cast<int>(ticks));

  m_syncing_suspended = next < 0;
  // The interval is passed both as the delay and as the userdata, so the next call knows how much
  // time to credit.
  if (!m_syncing_suspended)
    m_console.ScheduleEvent(next, m_event_sync_gpu, next, true);
}

void FifoManager::SyncGPUForRegisterAccess()
{
  SyncGPU();
  // Grants one time slot of progress before the guest looks at a register, so a guest that polls
  // in a loop sees the FIFO move.
  if (!m_console.IsDualCoreMode() || m_use_deterministic_gpu_thread)
    RunGpuOnCpu(GPU_TIME_SLOT_SIZE);
  else if (m_config_sync_gpu)
    WaitForGpuThread(GPU_TIME_SLOT_SIZE);
}

void FifoManager::RegisterSyncGPUEvent()
{
  m_event_sync_gpu =
      m_console.RegisterEvent("SyncGPUCallback", [this](u64 userdata, s64 cycles_late)
                              { SyncGPUCallback(userdata, cycles_late); });
  // Starts suspended, so the first RunGpu call in a mode that uses the event schedules it.
  m_syncing_suspended = true;
}

void FifoManager::UpdateWantDeterminism(bool want)
{
  bool gpu_thread = false;
  switch (Config::GetGPUDeterminismMode())
  {
  case Config::GPUDeterminismMode::Auto:
    // Auto follows the caller's wish, while the other two modes ignore it.
    gpu_thread = want;
    break;
  case Config::GPUDeterminismMode::Disabled:
    gpu_thread = false;
    break;
  case Config::GPUDeterminismMode::FakeCompletion:
    gpu_thread = true;
    break;
  }
  // Single core already decodes on the CPU thread, so the deterministic split applies to dual core
  // alone.
  gpu_thread = gpu_thread && m_console.IsDualCoreMode();

  if (m_use_deterministic_gpu_thread != gpu_thread)
  {
    m_use_deterministic_gpu_thread = gpu_thread;
    if (gpu_thread)
    {
      // Preprocessing takes over where decoding stands. Bytes already in the buffer count as
      // unseen, so neither pass skips them.
      m_video_buffer_pp_read_ptr = m_video_buffer_read_ptr;
      m_video_buffer_seen_ptr.store(m_video_buffer_read_ptr);
      // The preprocess pass parses commands with its own copy of the CP state, which has to match
      // what decoding has reached, or the two would disagree on command sizes.
      CopyPreprocessCPStateFromMain();
      VertexLoaderManager::SetAllDirty();
    }
  }
}
} // namespace Fifo
