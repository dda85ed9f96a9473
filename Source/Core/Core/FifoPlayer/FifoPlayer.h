#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/FifoPlayer/FifoAnalyzer.h"

class CPUCoreBase;
class FifoDataFile;
struct FifoFrameInfo;
struct MemoryUpdate;

namespace Core
{
class System;
}
namespace CPU
{
enum class State : u32;
}

// Replays a FIFO log through the emulated GPU in place of guest code: the registers and
// texture memory of the recording's start, then each frame's commands through the write-gather
// pipe with its memory updates written into guest RAM as the GPU is due to read them.
class FifoPlayer
{
public:
  using CallbackFunc = std::function<void()>;

  explicit FifoPlayer(Core::System& system);
  ~FifoPlayer();
  FifoPlayer(const FifoPlayer&) = delete;
  FifoPlayer& operator=(const FifoPlayer&) = delete;

  bool Open(const std::string& filename);
  void Close();

  // A log with at least one frame is loaded.
  bool IsPlaying() const;
  // A core that plays the loaded log, or null when there is nothing to play.
  std::unique_ptr<CPUCoreBase> GetCPUCore();
  // Plays the current frame.
  CPU::State StepFrame();

  FifoDataFile* GetFile() const { return m_file.get(); }
  const std::vector<AnalyzedFrame>& GetAnalyzedFrames() const { return m_frame_info; }

  u32 GetCurrentFrameNum() const { return m_current_frame; }
  u32 GetFrameRangeStart() const { return m_frame_range_start; }
  u32 GetFrameRangeEnd() const { return m_frame_range_end; }
  void SetFrameRangeStart(u32 start) { m_frame_range_start = start; }
  void SetFrameRangeEnd(u32 end) { m_frame_range_end = end; }
  // Only the primitive parts numbered start to end (inclusive) of each frame play.
  void SetObjectRangeStart(u32 start) { m_object_range_start = start; }
  void SetObjectRangeEnd(u32 end) { m_object_range_end = end; }

  void SetFileLoadedCallback(CallbackFunc callback) { m_file_loaded_cb = std::move(callback); }
  void SetFrameWrittenCallback(CallbackFunc callback) { m_frame_written_cb = std::move(callback); }

  // Set while a log recorded with unusable EFB copies plays; the texture cache then matches
  // guest textures against EFB copies the old way.
  static bool IsPlayingBackOldEFBCopies() { return s_old_efb_copies.load(); }

private:
  friend class FifoPlayerCPUCore;

  void WriteFrame(const FifoFrameInfo& frame, const AnalyzedFrame& info);
  void WriteFramePart(u32 start, u32 end, u32& next_mem_update, const FifoFrameInfo& frame);
  void WriteAllMemoryUpdates();
  void WriteMemory(const MemoryUpdate& update);
  void WriteFifo(const u8* data, u32 start, u32 end);

  // The machine state at the start of the log: CPU, FIFO, registers, EFB, texture memory.
  void LoadMachineState();
  void SetupFifo();
  void LoadRegisters();
  void LoadTextureMemory();
  void ClearEfb();
  void FlushWGP();
  void WaitForGPUInactive();

  void LoadBPReg(u8 reg, u32 value);
  void LoadCPReg(u8 reg, u32 value);
  void LoadXFReg(u16 reg, u32 value);
  void LoadXFMem16(u16 address, const u32* data);
  void WriteCP(u32 offset, u16 value);
  void WriteCP32(u32 offset, u32 value);
  void WritePI(u32 offset, u32 value);
  u16 ReadCPStatus();

  void RefreshConfig();

  Core::System& m_system;
  bool m_loop = true;
  bool m_early_memory_updates = false;
  u64 m_config_changed_callback_id = 0;

  u32 m_current_frame = 0;
  u32 m_frame_range_start = 0;
  u32 m_frame_range_end = 0;
  u32 m_object_range_start = 0;
  u32 m_object_range_end = 10000;

  u64 m_cycles_per_frame = 0;
  u32 m_elapsed_cycles = 0;
  u32 m_frame_fifo_size = 0;

  CallbackFunc m_file_loaded_cb;
  CallbackFunc m_frame_written_cb;

  std::unique_ptr<FifoDataFile> m_file;
  std::vector<AnalyzedFrame> m_frame_info;

  static std::atomic<bool> s_old_efb_copies;
};
