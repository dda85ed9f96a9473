#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"

namespace OpcodeDecoder
{
class Callback;
}
namespace VideoCommon
{
class ConsoleServices;
}

// Captures what the GPU consumes, frame by frame, for a FIFO log: every GX command as the
// decoder runs it, and every range of guest memory the GPU reads, when its contents changed
// since they were last recorded. Fed on the thread that runs the GPU loop, only while the
// recording flag is set; nothing in the console sets it, a recording tool does.
class FifoRecorder
{
public:
  explicit FifoRecorder(VideoCommon::ConsoleServices& console);
  ~FifoRecorder();
  FifoRecorder(const FifoRecorder&) = delete;
  FifoRecorder& operator=(const FifoRecorder&) = delete;

  // The process-wide recording flag; the decoder's one test per command when it is clear.
  static bool IsRecording() { return s_recording.load(std::memory_order_relaxed); }

  // From the next command on, every command is kept, into `log`, which holds the GPU state at
  // the start; the bytes kept so far are dropped and no memory counts as recorded.
  void StartRecording(std::unique_ptr<FifoDataFile> log = std::make_unique<FifoDataFile>());
  // The decoder stops feeding commands; the log with the frames completed so far is handed
  // back (what was kept of the unfinished frame stays readable).
  std::unique_ptr<FifoDataFile> StopRecording();
  // The frame ends: the next command completes it and goes into the log.
  void EndFrame() { m_frame_ended = true; }

  // One complete command as the decoder ran it (display-list calls excluded: their contents
  // come one by one as the decoder runs them).
  void WriteGPCommand(const u8* data, u32 size);
  // A range of guest memory (physical address) the GPU read (or, shadow only, one it wrote,
  // whose contents the log needs not carry).
  void UseMemory(u32 address, u32 size, MemoryUpdate::Type type, bool shadow_only = false);
  // UseMemory for a range that may run past the end of its memory, cut at that end (an array
  // read through a high index).
  void UseMemoryUpToItsEnd(u32 address, u64 size, MemoryUpdate::Type type);

  // The commands kept in the current frame, in decoding order.
  std::span<const u8> GetCurrentFrameData() const { return m_fifo_data; }
  // The memory updates of the current frame.
  std::span<const MemoryUpdate> GetCurrentFrameUpdates() const
  {
    return m_current_frame.memory_updates;
  }
  // Frames completed so far.
  u32 GetFrameCount() const;

private:
  // One memory as last recorded: its live bytes and the copy.
  struct Shadow
  {
    std::span<u8> live;
    std::vector<u8> copy;
  };

  static std::atomic<bool> s_recording;

  VideoCommon::ConsoleServices& m_console;
  // Guards the log, which another thread may read while a frame is being appended.
  mutable std::recursive_mutex m_mutex;
  std::unique_ptr<FifoDataFile> m_file;

  // Commands are kept only while skip-next-data is clear; after each command it takes the
  // value of skip-future-data.
  bool m_skip_next_data = true;
  bool m_skip_future_data = true;
  bool m_frame_ended = false;
  FifoFrameInfo m_current_frame;
  std::vector<u8> m_fifo_data;
  Shadow m_ram;
  Shadow m_exram;
  // Measures each command with the decoder, against the CP state the GPU pass just used.
  std::unique_ptr<OpcodeDecoder::Callback> m_analyzer;
};
