/*
 * Forks children that run a callback and leave through _exit, so that the parent's exit handlers
 * and buffered output do not run a second time in the child.
 */
#include "TestSupport/ChildProcess.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

int RunInChild(const std::function<int()>& check, bool unprivileged)
{
  const pid_t child = fork();
  if (child < 0)
    return -1;
  if (child == 0)
  {
    // The group goes first, because setgid would be refused once root is given up.
    if (unprivileged && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    _exit(check());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

BackgroundChild::BackgroundChild(const std::function<int()>& run)
{
  m_pid = fork();
  if (m_pid == 0)
    _exit(run());
}

BackgroundChild::~BackgroundChild()
{
  Kill(SIGTERM);
}

void BackgroundChild::Kill(int signal)
{
  // Also keeps -1 from reaching kill, where it would signal every process within reach.
  if (m_pid <= 0)
    return;
  kill(m_pid, signal);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

int BackgroundChild::Wait()
{
  if (m_pid <= 0)
    return -1;
  int status = 0;
  const bool exited = waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status);
  m_pid = -1;
  return exited ? WEXITSTATUS(status) : -1;
}
