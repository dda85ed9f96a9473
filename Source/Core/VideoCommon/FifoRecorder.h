#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"

namespace OpcodeDecoder
{
class Callback;
}

// Captures the GX commands the GPU consumes, as the decoder runs them, for a FIFO log. The
// decoder feeds it, on the thread that runs the GPU loop, only while the recording flag is set.
class FifoRecorder
{
public:
  FifoRecorder();
  ~FifoRecorder();
  FifoRecorder(const FifoRecorder&) = delete;
  FifoRecorder& operator=(const FifoRecorder&) = delete;

  // The process-wide recording flag; the decoder's one test per command when it is clear.
  static bool IsRecording() { return s_recording.load(std::memory_order_relaxed); }

  // From the next command on, every command is kept; the bytes kept so far are dropped.
  void StartRecording();
  // The decoder stops feeding commands; what was kept stays readable.
  void StopRecording();

  // One complete command as the decoder ran it (display-list calls excluded: their contents
  // come one by one as the decoder runs them).
  void WriteGPCommand(const u8* data, u32 size);

  // The commands kept in the current frame, in decoding order.
  std::span<const u8> GetCurrentFrameData() const { return m_fifo_data; }

private:
  static std::atomic<bool> s_recording;

  // Commands are kept only while skip-next-data is clear; after each command it takes the
  // value of skip-future-data.
  bool m_skip_next_data = true;
  bool m_skip_future_data = true;
  std::vector<u8> m_fifo_data;
  // Measures each command with the decoder, against the CP state the GPU pass just used.
  std::unique_ptr<OpcodeDecoder::Callback> m_analyzer;
};
