#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/MovieFile.h"
#include "Core/MovieInputDisplay.h"

class PointerWrap;
struct BootParameters;
struct GCPadStatus;

namespace Core
{
class System;
}

namespace Movie
{
enum class ControllerType : u32
{
  None = 0,
  Pad = 1,
  GBA = 2,
};
constexpr int kPadPorts = 4;
constexpr int kWiimotes = 4;
using ControllerTypeArray = std::array<ControllerType, kPadPorts>;
using WiimoteEnabledArray = std::array<bool, kWiimotes>;

// Records the inputs of a run into a movie and plays them back, counts frames, polls and lag
// frames, keeps the movie consistent across savestates and keeps the input display's lines.
class MovieManager
{
public:
  explicit MovieManager(Core::System& system);
  ~MovieManager();
  MovieManager(const MovieManager&) = delete;
  MovieManager& operator=(const MovieManager&) = delete;

  bool IsMovieActive() const { return m_play_mode.load() != PlayMode::None; }
  bool IsRecordingInput() const { return m_play_mode.load() == PlayMode::Recording; }
  bool IsPlayingInput() const { return m_play_mode.load() == PlayMode::Playing; }
  bool IsReadOnly() const { return m_read_only.load(); }
  // Whether the movie saved the console settings of its recording.
  bool IsConfigSaved() const { return m_save_config; }
  bool IsStartingFromClearSave() const { return m_clear_save; }
  bool IsUsingPad(int port) const;
  bool IsUsingGBA(int port) const;
  bool IsUsingBongo(int port) const;
  // Whether the movie uses a memory card in slot 0 (A) or 1 (B).
  bool IsUsingMemcard(int slot) const;
  bool IsUsingWiimote(int wiimote) const;
  bool IsStartingRecordingFromState() const;
  bool IsStartingPlaybackFromState() const;
  // The wall-clock time (seconds since 1970) the movie's recording began at; the emulated clock
  // of a movie counts from it.
  u64 GetRecordingStartSeconds() const { return m_recording_start_time; }
  u32 GetRerecordCount() const { return m_rerecords; }

  // Read by the display's thread while the CPU thread counts.
  u64 GetCurrentFrame() const { return m_current_frame.load(std::memory_order_relaxed); }
  u64 GetTotalFrames() const { return m_total_frames.load(std::memory_order_relaxed); }
  u64 GetCurrentLagCount() const { return m_current_lag_count.load(std::memory_order_relaxed); }
  u64 GetTotalLagCount() const { return m_total_lag_count.load(std::memory_order_relaxed); }
  u64 GetCurrentInputCount() const { return m_current_input_count.load(std::memory_order_relaxed); }
  u64 GetTotalInputCount() const { return m_total_input_count.load(std::memory_order_relaxed); }
  // The MD5 of the game file the movie holds now.
  std::array<u8, 16> GetMD5() const;

  void SetReadOnly(bool enabled);
  void SetClearSave(bool enabled) { m_clear_save = enabled; }
  // Called by the pad devices on each poll.
  void SetPolledDevice() { m_polled.store(true, std::memory_order_relaxed); }

  // Starts a recording of the given ports and Wii Remotes; false when a movie is active or
  // nothing would be recorded. Any thread.
  bool BeginRecordingInput(const ControllerTypeArray& controllers,
                           const WiimoteEnabledArray& wiimotes);
  // Called by the emulation thread before boot and at teardown. Shutdown waits for the
  // checksum threads.
  void Init(const BootParameters& boot);
  void Shutdown();

  // Called by the video interface once per emulated field: one more frame, and one more lag
  // frame when no device polled its input since the previous field.
  void AdvanceFrame();
  // Called by the pad devices after each poll that the movie records or plays.
  void InputUpdate();
  // The current pad state and the port's display line from a polled status.
  void UpdatePadState(const GCPadStatus& pad, int port);
  void RecordInput(const GCPadStatus& pad, int port);
  // Replaces the polled status with the movie's record while playing.
  void PlayController(GCPadStatus* pad, int port);
  void UpdateWiimoteState(int wiimote, const WiimoteEmu::InputSnapshot& state);
  bool PlayWiimote(int wiimote, WiimoteEmu::InputSnapshot* state);
  void CheckPlaybackEnd();
  void EndPlayInput(bool cont);
  void SignalDiscChange(const std::string& path);
  void ApplyMoviePads();
  void ApplyMovieWiimotes(bool only_if_changed);
  void CaptureSettings();

  // The movie that belongs to a savestate: loaded after the state, saved beside it.
  void LoadInput(const std::string& movie_path);
  bool SaveRecording(const std::string& filename);
  void DoState(PointerWrap& p);

  // The input display: the line of each port with a device and of each Wii Remote in use, each
  // ending in a newline. Any thread.
  std::string GetInputDisplay();
  // "Date/Time: " and the emulated clock in the host's locale.
  std::string GetRTCDisplay() const;
  // "Rerecords: " and the count while a movie is active, else "N/A".
  std::string GetRerecordsText() const;

private:
  enum class PlayMode : u32
  {
    None = 0,
    Recording = 1,
    Playing = 2,
  };

  void ReadHeader();
  // The port types from the serial interface's devices and the Wii Remotes in use from their
  // sources.
  void RefreshControllers();
  void SetDisplayLine(int index, std::string line);
  // Starts a thread that hashes the game file, owned until Shutdown.
  void StartChecksumThread(bool verify);
  void JoinChecksumThreads();
  void ComputeGameChecksum(const std::string& path);
  void VerifyGameChecksum(const std::string& path, const std::array<u8, 16>& expected);
  // The file's MD5; nothing when it cannot be read or Shutdown stopped the hashing.
  std::optional<std::array<u8, 16>> HashFile(const std::string& path);
  // The stream as the CPU thread holds it now, for a save on another thread.
  std::vector<u8> CopyInput();
  void UpdateWantDeterminism();

  std::atomic<bool> m_read_only = true;
  std::atomic<u32> m_rerecords = 0;
  std::atomic<PlayMode> m_play_mode = PlayMode::None;
  // Guards the port types, the Wii Remote flags and the display lines: the CPU thread writes
  // the lines, the display's thread reads them and refreshes the types.
  mutable std::mutex m_input_display_lock;
  ControllerTypeArray m_controllers{};
  WiimoteEnabledArray m_wiimotes{};
  PadRecord m_pad_state;
  DTMFileHeader m_header;
  // Written on the CPU thread; the save worker copies it under the lock.
  std::mutex m_input_lock;
  std::vector<u8> m_input;
  u64 m_current_byte = 0;
  std::atomic<u64> m_current_frame = 0;
  std::atomic<u64> m_total_frames = 0;
  std::atomic<u64> m_current_lag_count = 0;
  std::atomic<u64> m_total_lag_count = 0;
  std::atomic<u64> m_current_input_count = 0;
  std::atomic<u64> m_total_input_count = 0;
  // Read by the save worker and the display's thread while the CPU thread counts.
  std::atomic<u64> m_total_tick_count = 0;
  std::atomic<u64> m_tick_count_at_last_input = 0;
  std::atomic<u64> m_recording_start_time = 0;
  bool m_save_config = false;
  bool m_net_play = false;
  bool m_clear_save = false;
  bool m_disc_change = false;
  bool m_reset = false;
  std::string m_author;
  // Under the input lock: the save worker reads it.
  std::string m_disc_change_filename;
  // Handed over between the checksum threads and the savestate worker.
  mutable std::mutex m_md5_lock;
  std::array<u8, 16> m_md5{};
  u8 m_bongos = 0;
  u8 m_memcards = 0;
  std::array<u8, 20> m_revision{};
  u32 m_dsp_irom_hash = 0;
  u32 m_dsp_coef_hash = 0;
  std::atomic<bool> m_recording_from_save_state = false;
  std::atomic<bool> m_polled = false;
  std::string m_current_file_name;
  // The GameCube ports, then the Wii Remotes.
  std::array<std::string, kPadPorts + kWiimotes> m_input_display;

  std::mutex m_checksum_lock;
  std::vector<std::thread> m_checksum_threads;
  std::atomic<bool> m_stop_checksums = false;

  Core::System& m_system;
};
} // namespace Movie
