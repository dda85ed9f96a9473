/*
 * Starts the runner as a child process and lets a test wait for it, signal it and read what it
 * wrote. The constructor does all the starting: it builds the environment and arguments, forks,
 * and points the child's two output streams at files. From then on parent and child share only
 * those files and the process id. A positive m_pid means a child not yet reaped; Wait and the
 * destructor both rely on that.
 */
#include "RunnerProcess.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/FileSystem/FileUtil.h"

extern char** environ;

namespace
{
// A failed read is not reported, so callers can poll a file the child has yet to create.
std::string ReadAll(const std::filesystem::path& path)
{
  std::string text;
  File::ReadFileToString(path.string(), text);
  return text;
}
} // namespace

std::filesystem::path RunnerBinary()
{
  return VELMORA_RUNNER_PROGRAM;
}

RunnerProcess::RunnerProcess(const std::filesystem::path& output_folder, Options options)
    : m_out(output_folder / "runner.out"), m_err(output_folder / "runner.err")
{
  std::filesystem::create_directories(output_folder);
  // No output of an earlier run may be taken for this one's.
  std::filesystem::remove(m_out);
  // The child truncates its files only after the fork, too late for a WaitForOutput that polls
  // straight away.
  std::filesystem::remove(m_err);
  const std::string binary = RunnerBinary().string();
  const std::string program = options.program_path.empty() ? binary : options.program_path.string();

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
  {
    const std::string text = *entry;
    // "DISPLAY=:0" gives "DISPLAY". An inherited entry that the options override is left out, so
    // the child never sees two values for it.
    const std::string name = text.substr(0, text.find('='));
    bool dropped = options.environment.contains(name);
    for (const std::string& unset : options.unset)
      dropped = dropped || unset == name;
    if (!dropped)
      environment.push_back(text);
  }
  // Added after the filtering, so a name in both unset and environment ends up set.
  for (const auto& [name, value] : options.environment)
    environment.push_back(name + "=" + value);
  // Without a runtime folder of the session, the audio back-end's client makes one of its own in
  // /tmp on every run and leaves it there: the run's gets one in its output folder.
  if (!std::getenv("XDG_RUNTIME_DIR") && !options.environment.contains("XDG_RUNTIME_DIR") &&
      std::ranges::find(options.unset, "XDG_RUNTIME_DIR") == options.unset.end() && !options.run_as)
  {
    const std::filesystem::path runtime = output_folder / "runtime";
    std::filesystem::create_directories(runtime);
    // Owner-only access is what the XDG specification asks of this folder; it would also shut out
    // a run_as user, who gets none.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  }

  // Only argv[0] takes program_path; execve below still starts the real binary. The pointers refer
  // into options and environment, which must not change before the fork.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& argument : options.arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // One host-driver run at a time across the test processes, or they exhaust the memory.
  if (options.draws_through_host_driver)
  {
    // Waits here until the current holder is done. The lock is kept until the destructor, not just
    // until Wait returns.
    m_turn_fd = open(VELMORA_TEST_BINARY_DIR "/runner-host-driver.lock", O_RDWR | O_CREAT, 0644);
    if (m_turn_fd >= 0)
      flock(m_turn_fd, LOCK_EX);
  }
#endif
  const std::string out = m_out.string();
  const std::string err = m_err.string();
  m_pid = fork();
  if (m_pid == 0)
  {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The user id goes last: once root is given up, changing the groups would be refused. The
    // output files are already open by then.
    if (options.run_as && (setgroups(0, nullptr) != 0 || setgid(*options.run_as) != 0 ||
                           setuid(*options.run_as) != 0))
    {
      _exit(126);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    // Reached only if execve fails; Wait then returns 127, as it returns 126 for a refused change
    // of user.
    _exit(127);
  }
}

RunnerProcess::~RunnerProcess()
{
  // After a successful Wait m_pid is -1, so a process id the system may have reused is not killed.
  if (m_pid > 0)
  {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_turn_fd >= 0)
    close(m_turn_fd);
}

int RunnerProcess::Wait(std::chrono::milliseconds timeout)
{
  // A repeated call returns the stored status; a failed fork gives -1.
  if (m_pid <= 0)
    return m_status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(m_pid, &status, WNOHANG) == 0)
  {
    if (std::chrono::steady_clock::now() >= deadline)
    {
      kill(m_pid, SIGKILL);
      // Reaps the killed child so that no zombie is left.
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
      return m_status = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pid = -1;
  // An exit with 3 gives 3; a death by SIGTERM gives -2.
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return m_status;
}

void RunnerProcess::Signal(int signal_number)
{
  if (m_pid > 0)
    kill(m_pid, signal_number);
}

bool RunnerProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                  bool standard_error) const
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline)
  {
    // The whole file is searched each time, so text written before the call or in several pieces
    // is found.
    if (ReadAll(standard_error ? m_err : m_out).find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string RunnerProcess::Out() const
{
  return ReadAll(m_out);
}

std::string RunnerProcess::Err() const
{
  return ReadAll(m_err);
}

int RunnerProcess::Run(const std::filesystem::path& output_folder, Options options,
                       std::string* out, std::string* err)
{
  RunnerProcess process(output_folder, std::move(options));
  // Waits at most kRunTime. Output is read only afterwards, when it is complete; either pointer
  // may be null.
  const int status = process.Wait();
  if (out)
    *out = process.Out();
  if (err)
    *err = process.Err();
  return status;
}
