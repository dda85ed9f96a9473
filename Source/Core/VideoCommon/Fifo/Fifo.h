#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "Common/CommonTypes.h"
#include "Common/Thread/Event.h"
#include "VideoCommon/Fifo/BlockingLoop.h"

class PointerWrap;

namespace CoreTiming
{
struct EventType;
}
namespace VideoCommon
{
class ConsoleServices;
}

namespace Fifo
{
constexpr u32 FIFO_SIZE = 2 * 1024 * 1024;
constexpr u32 GPU_TIME_SLOT_SIZE = 1000;
constexpr u32 BURST_SIZE = 32;

// Moves the command FIFO's contents into the host video buffer and decodes them: on the CPU
// thread (single core, the "SyncGPUCallback" event), on the GPU thread (dual core), or split
// between a preprocess pass on the CPU thread and the drawing pass behind it (deterministic).
class FifoManager final
{
public:
  explicit FifoManager(VideoCommon::ConsoleServices& console);
  FifoManager(const FifoManager&) = delete;
  FifoManager& operator=(const FifoManager&) = delete;
  ~FifoManager();

  void Init();
  void Shutdown();
  void Prepare();
  void DoState(PointerWrap& p);
  void RefreshConfig();
  void RegisterSyncGPUEvent();

  void PauseAndLock();
  void RestoreState(bool unpause);
  // Called by the CPU manager whenever the emulated CPU starts or stops running.
  void EmulatorState(bool running);
  bool IsEmulatorRunning() const { return m_emu_running_state.load(std::memory_order_acquire); }

  // The GPU thread's body; returns once ExitGpuLoop has stopped it.
  void RunGpuLoop();
  void ExitGpuLoop();

  void RunGpu();
  void FlushGpu();
  void GpuMaySleep();
  bool IsGpuSleepAllowed() const { return m_gpu_may_sleep.load(std::memory_order_acquire); }
  void SyncGPU(bool may_move_read_ptr = true);
  void SyncGPUForRegisterAccess();
  void PushFifoAuxBuffer(const void* ptr, size_t size);
  void* PopFifoAuxBuffer(size_t size);
  void ResetVideoBuffer();
  void UpdateWantDeterminism(bool want);
  bool UseDeterministicGPUThread() const { return m_use_deterministic_gpu_thread; }
  bool UseSyncGPU() const { return m_config_sync_gpu; }
  bool AtBreakpoint() const;

  // The callback body of "SyncGPUCallback" (for the scheduler and tests).
  void SyncGPUCallback(u64 ticks, s64 cycles_late);
  bool IsSyncingSuspended() const { return m_syncing_suspended; }
  int GetSyncTicks() const { return m_sync_ticks.load(); }
  bool IsGpuLoopRunning() const { return m_gpu_mainloop.IsRunning(); }
  // Bytes of decoded data waiting in the video buffer (for tests).
  size_t GetVideoBufferFill() const;

private:
  int RunGpuOnCpu(int ticks);
  int WaitForGpuThread(int ticks);
  void ReadDataFromFifo(u32 read_ptr);
  void ReadDataFromFifoOnCPU(u32 read_ptr);
  void ResetVideoBufferPointers();

  Common::BlockingLoop m_gpu_mainloop;
  std::atomic<bool> m_emu_running_state{false};
  std::atomic<bool> m_gpu_may_sleep{false};

  std::unique_ptr<std::array<u8, FIFO_SIZE>> m_fifo_aux_data;
  std::atomic<u8*> m_fifo_aux_write_ptr{nullptr};
  u8* m_fifo_aux_read_ptr = nullptr;

  bool m_use_deterministic_gpu_thread = false;
  CoreTiming::EventType* m_event_sync_gpu = nullptr;

  std::unique_ptr<u8[]> m_video_buffer;
  const u8* m_video_buffer_read_ptr = nullptr;
  std::atomic<u8*> m_video_buffer_write_ptr{nullptr};
  std::atomic<const u8*> m_video_buffer_seen_ptr{nullptr};
  const u8* m_video_buffer_pp_read_ptr = nullptr;

  std::atomic<int> m_sync_ticks{0};
  bool m_syncing_suspended = true;
  Common::Event m_sync_wakeup_event;

  std::optional<u64> m_config_callback_id;
  bool m_config_sync_gpu = false;
  int m_config_sync_gpu_max_distance = 200000;
  int m_config_sync_gpu_min_distance = -200000;
  float m_config_sync_gpu_overclock = 1.0f;

  VideoCommon::ConsoleServices& m_console;
};
} // namespace Fifo
