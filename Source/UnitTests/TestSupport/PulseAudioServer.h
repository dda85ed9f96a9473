#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <sys/types.h>

// A private PulseAudio server with one null sink ("velmora", 48000 Hz), on a socket in a
// runtime folder of the test's own; PULSE_SERVER points this process and its children at it
// while the object lives. The server is stopped and waited for at the end, so that no daemon
// stays behind.
class PulseAudioServer
{
public:
  explicit PulseAudioServer(const std::filesystem::path& runtime);
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  // False when pulseaudio is not installed or did not come up.
  bool Running() const { return m_ready; }
  // The PULSE_SERVER value.
  std::string Server() const { return "unix:" + m_socket; }
  // The null sink's monitor, for parec -d.
  static constexpr const char* kMonitor = "velmora.monitor";

private:
  std::string m_socket;
  std::string m_saved_server;
  bool m_had_server = false;
  bool m_ready = false;
  pid_t m_pid = -1;
};

// Points the sound library at a server that does not exist, for one scope.
class NoSoundServer
{
public:
  NoSoundServer();
  ~NoSoundServer();
  NoSoundServer(const NoSoundServer&) = delete;
  NoSoundServer& operator=(const NoSoundServer&) = delete;

private:
  bool m_had = false;
  std::string m_saved;
};

// parec recording the null sink's monitor as raw 48000 Hz s16le stereo into a file, from
// construction until Stop (or the end of the object).
class PulseAudioRecording
{
public:
  explicit PulseAudioRecording(const std::string& path);
  ~PulseAudioRecording();
  PulseAudioRecording(const PulseAudioRecording&) = delete;
  PulseAudioRecording& operator=(const PulseAudioRecording&) = delete;

  // Waits until the recorder delivers (the monitor's silence comes first); false after 5 s.
  bool WaitForData() const;
  void Stop();

private:
  std::string m_path;
  pid_t m_pid = -1;
};

// The frames in which both channels are exactly 0 in such a recording, over the second that
// starts half a second after its first sound: the gaps in a tone that plays through.
struct Silence
{
  std::size_t longest = 0;
  std::size_t frames = 0;
};
Silence SilenceInTone(const std::string& path);
