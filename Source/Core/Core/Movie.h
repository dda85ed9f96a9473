#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/MovieFile.h"
#include "Core/MovieInputDisplay.h"

struct BootParameters;
struct GCPadStatus;

namespace Core
{
class System;
}

namespace Movie
{
// Input recording and playback. Nothing records or plays yet: the play-mode queries answer for a
// run without a movie; the frame, lag and input counters count the run itself, for the movie
// window of the on-screen display.
class MovieManager
{
public:
  explicit MovieManager(Core::System& system);
  MovieManager(const MovieManager&) = delete;
  MovieManager& operator=(const MovieManager&) = delete;

  // Called by the emulation thread at start-up and teardown.
  void Init(const BootParameters& boot);
  void Shutdown();

  bool IsRecordingInput() const { return false; }
  bool IsPlayingInput() const { return false; }
  bool IsMovieActive() const { return IsRecordingInput() || IsPlayingInput(); }
  // Whether the movie being played saved the console settings of its recording.
  bool IsConfigSaved() const { return false; }
  // Whether the movie uses a memory card in slot 0 (A) or 1 (B), and starts from a clear save.
  bool IsUsingMemcard(int slot) const;
  bool IsStartingFromClearSave() const { return false; }
  // The wall-clock time (seconds since 1970) the movie's recording began at; the emulated clock
  // of a movie counts from it.
  u64 GetRecordingStartSeconds() const { return m_recording_start_seconds; }

  // Called by the video interface once per emulated field: one more frame, and one more lag
  // frame when no device polled its input since the previous field.
  void AdvanceFrame();
  // Called by the pad devices on each poll.
  void SetPolledDevice() { m_polled.store(true, std::memory_order_relaxed); }
  // Called after each poll whose input the movie counts.
  void InputUpdate();
  // Called by the pad devices with each polled status while no movie is active: the port's
  // input display line follows it.
  void UpdatePadState(const GCPadStatus& pad, int port);

  // Read by the display's thread while the CPU thread counts.
  u64 GetCurrentFrame() const { return m_current_frame.load(std::memory_order_relaxed); }
  u64 GetTotalFrames() const { return m_total_frames.load(std::memory_order_relaxed); }
  u64 GetCurrentLagCount() const { return m_current_lag_count.load(std::memory_order_relaxed); }
  u64 GetCurrentInputCount() const { return m_current_input_count.load(std::memory_order_relaxed); }
  u64 GetTotalInputCount() const { return m_total_input_count.load(std::memory_order_relaxed); }

  // The input display: the line of each port with a device and of each Wii Remote in use, each
  // ending in a newline. Any thread.
  std::string GetInputDisplay();
  // "Date/Time: " and the emulated clock in the host's locale.
  std::string GetRTCDisplay() const;
  // "Rerecords: " and the count while a movie is active, else "N/A".
  std::string GetRerecordsText() const;

private:
  enum class ControllerType : u32
  {
    None = 0,
    Pad = 1,
    GBA = 2,
  };
  static constexpr int kPadPorts = 4;
  static constexpr int kWiimotes = 4;

  // The port types from the serial interface's devices and the Wii Remotes in use from their
  // sources. CPU thread.
  void RefreshControllers();

  Core::System& m_system;
  u32 m_rerecords = 0;
  u64 m_recording_start_seconds = 0;
  // Guards the port types, the Wii Remote flags and the display lines: the CPU thread writes
  // the lines, the display's thread reads them and refreshes the types.
  std::mutex m_input_display_lock;
  std::array<ControllerType, kPadPorts> m_controllers{};
  std::array<bool, kWiimotes> m_wiimotes{};
  // The GameCube ports, then the Wii Remotes.
  std::array<std::string, kPadPorts + kWiimotes> m_input_display;
  std::atomic<u64> m_current_frame = 0;
  std::atomic<u64> m_total_frames = 0;
  std::atomic<u64> m_current_lag_count = 0;
  std::atomic<u64> m_total_lag_count = 0;
  std::atomic<u64> m_current_input_count = 0;
  std::atomic<u64> m_total_input_count = 0;
  std::atomic<bool> m_polled = false;
};
} // namespace Movie
