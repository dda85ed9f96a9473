#pragma once

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

// Runs check in a child process and returns its exit status (-1 when it could not run), so
// that limits set there leave the test process alone. An unprivileged child runs as "nobody",
// so that file permissions bind even when the tests run as root.
inline int RunInChild(const std::function<int()>& check, bool unprivileged = false)
{
  const pid_t child = fork();
  if (child < 0)
    return -1;
  if (child == 0)
  {
    if (unprivileged && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    _exit(check());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}
