/*
 * Runs one child process with posix_spawn and blocks until it ends. The log is opened first and
 * handed over as the child's output and error, and the launcher's own descriptor is closed before
 * the wait begins. A failed start returns before on_started is called; a failed wait leaves
 * started true and waited false.
 */
#include "launcher/RunnerProcess.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace corvane::launcher
{
namespace
{
// The pieces of posix_spawn that must be released on every path.
class SpawnActions
{
public:
  SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
  posix_spawn_file_actions_t m_actions;
};

// Holds -1 when the open fails, so Fd() is tested before use. O_TRUNC empties an older log.
class LogFile
{
public:
  explicit LogFile(const fs::path& path)
      : m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
  {
  }
  ~LogFile()
  {
    if (m_fd >= 0)
      close(m_fd);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  int Fd() const { return m_fd; }

private:
  int m_fd;
};
} // namespace

RunnerProcessResult RunRunnerProcess(const fs::path& program,
                                     const std::vector<std::string>& arguments, const fs::path& log,
                                     const std::function<void()>& on_started)
{
  // The pointers borrow from arguments, which outlives the spawn; the array must end in a null
  // pointer.
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  RunnerProcessResult result;
  pid_t pid = -1;
  int spawn_error = 0;
  {
    std::optional<LogFile> log_file;
    if (!log.empty())
      log_file.emplace(log);
    SpawnActions actions;
    if (log_file && log_file->Fd() >= 0)
    {
      // dup2 leaves close-on-exec off on the copies, so descriptors 1 and 2 survive the exec while
      // the log's original descriptor does not.
      posix_spawn_file_actions_adddup2(actions.Get(), log_file->Fd(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(actions.Get(), log_file->Fd(), STDERR_FILENO);
    }
    // posix_spawn, not posix_spawnp: the path is the one checked above, never a PATH search.
    spawn_error = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
  }
  if (spawn_error != 0)
  {
    // posix_spawn returns its error number instead of setting errno.
    result.error = std::strerror(spawn_error);
    return result;
  }
  result.started = true;
  on_started();

  int status = 0;
  pid_t waited;
  do
  {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0)
  {
    result.error = std::strerror(errno);
    return result;
  }
  result.waited = true;
  // Exit code 11 gives 11, while death by signal 11 gives -11, so the two stay apart.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}
} // namespace corvane::launcher
