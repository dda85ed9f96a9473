#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// The runner program started as a child process, its output in files, its environment and
// program path chosen by the test.
class RunnerProcess
{
public:
  struct Options
  {
    std::vector<std::string> arguments;
    // Set on top of the test's own environment, and removed from it.
    std::map<std::string, std::string> environment;
    std::vector<std::string> unset;
    // What the runner sees as its own path (default: the real one).
    std::filesystem::path program_path;
    // The run draws through a host GPU driver. Under a sanitizer such a run takes several GiB
    // (about 10 with lavapipe under the thread sanitizer), so these runs take turns.
    bool draws_through_host_driver = false;
    // Runs the program as this user and group (a test run as root that needs permissions to
    // hold); the files it uses must be open to that user.
    std::optional<uid_t> run_as;
  };

  RunnerProcess(const std::filesystem::path& output_folder, Options options);
  ~RunnerProcess();
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The runner is built with the same sanitizer, which slows its renderers several times over.
  static constexpr std::chrono::seconds kRunTime{120};
#else
  static constexpr std::chrono::seconds kRunTime{20};
#endif

  // The exit status; -1 when it did not end in time (it is then killed), -2 for a signal.
  int Wait(std::chrono::milliseconds timeout = kRunTime);
  void Signal(int signal_number);
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                     bool standard_error = false) const;
  std::string Out() const;
  std::string Err() const;

  // Runs to the end and returns the exit status.
  static int Run(const std::filesystem::path& output_folder, Options options, std::string* out,
                 std::string* err);

private:
  pid_t m_pid = -1;
  // The lock file held while a sanitizer build's host-driver run is alive, else -1.
  int m_turn_fd = -1;
  int m_status = -1;
  std::filesystem::path m_out;
  std::filesystem::path m_err;
};

// The real runner program.
std::filesystem::path RunnerBinary();
