/*
 * Runs a private PulseAudio daemon and a recorder as child processes, and measures the silent gaps
 * in what was recorded. The server sets PULSE_SERVER, which the recorder inherits at its fork, so
 * it must be up before a recording starts. Samples pass through a file; Stop ends the recorder
 * before SilenceInTone reads it.
 */
#include "TestSupport/PulseAudioServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport/PeerProcess.h"

PulseAudioServer::PulseAudioServer(const std::filesystem::path& runtime)
{
  if (TestPeer::RunCommand("command -v pulseaudio >/dev/null && command -v pactl >/dev/null")
          .status != 0)
  {
    // m_pid stays -1, so the destructor leaves the environment alone.
    return;
  }
  std::filesystem::create_directories(runtime);
  m_socket = (runtime / "native").string();
  const std::string protocol =
      "module-native-protocol-unix socket=" + m_socket + " auth-anonymous=1";
  const std::string log = (runtime / "pulse.log").string();
  m_pid = fork();
  if (m_pid == 0)
  {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", runtime.c_str(), 1);
    if (!std::freopen(log.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout))
      _exit(126);
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
           "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr", "-L", protocol.c_str(),
           "-L", "module-null-sink sink_name=velmora rate=48000", static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  if (m_pid < 0)
    return;

  const char* saved = std::getenv("PULSE_SERVER");
  // Tells an unset variable from an empty one, so the destructor can restore either.
  m_had_server = saved != nullptr;
  m_saved_server = saved ? saved : "";
  setenv("PULSE_SERVER", Server().c_str(), 1);
  // Ready once the null sink is listed.
  for (int i = 0; i < 200 && !m_ready; ++i)
  {
    // pactl finds the new server through the PULSE_SERVER set above. 200 tries with 50 ms pauses
    // wait at least 10 s.
    m_ready =
        TestPeer::Run("pactl list short sinks 2>/dev/null").find("velmora") != std::string::npos;
    if (!m_ready)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PulseAudioServer::~PulseAudioServer()
{
  if (m_pid <= 0)
    return;
  kill(m_pid, SIGTERM);
  waitpid(m_pid, nullptr, 0);
  if (m_had_server)
    setenv("PULSE_SERVER", m_saved_server.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

NoSoundServer::NoSoundServer()
{
  const char* saved = std::getenv("PULSE_SERVER");
  m_had = saved != nullptr;
  m_saved = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-server", 1);
}

NoSoundServer::~NoSoundServer()
{
  if (m_had)
    setenv("PULSE_SERVER", m_saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

PulseAudioRecording::PulseAudioRecording(const std::string& path) : m_path(path)
{
  m_pid = fork();
  if (m_pid == 0)
  {
    if (!std::freopen(path.c_str(), "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      _exit(126);
    execlp("parec", "parec", "-d", PulseAudioServer::kMonitor, "--raw", "--format=s16le",
           "--rate=48000", "--channels=2", "--latency-msec=20", static_cast<char*>(nullptr));
    _exit(127);
  }
}

PulseAudioRecording::~PulseAudioRecording()
{
  Stop();
}

bool PulseAudioRecording::WaitForData() const
{
  for (int i = 0; i < 100; ++i)
  {
    std::error_code error;
    // On an error file_size returns the largest value, which passes the first test, so the error
    // is checked too.
    if (std::filesystem::file_size(m_path, error) > 0 && !error)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void PulseAudioRecording::Stop()
{
  if (m_pid <= 0)
    return;
  kill(m_pid, SIGTERM);
  waitpid(m_pid, nullptr, 0);
  // The destructor calls Stop again; the cleared pid keeps it from signalling a process that has
  // since taken the number.
  m_pid = -1;
}

Silence SilenceInTone(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0)
    ++first;
  // Two channels interleave, so the start is rounded down to a whole frame: first 101 gives 100 +
  // 48000 = 48100, and end is at most 144100. When the samples end before begin, both results stay
  // 0.
  const std::size_t begin = (first & ~std::size_t{1}) + 2 * 24000;
  const std::size_t end = std::min(samples.size(), begin + 2 * 48000);
  Silence silence;
  std::size_t run = 0;
  for (std::size_t i = begin; i + 1 < end; i += 2)
  {
    // Frames silent, silent, sounding, silent give a longest run of 2 and 3 frames in all.
    run = samples[i] == 0 && samples[i + 1] == 0 ? run + 1 : 0;
    silence.frames += run != 0 ? 1 : 0;
    silence.longest = std::max(silence.longest, run);
  }
  return silence;
}
