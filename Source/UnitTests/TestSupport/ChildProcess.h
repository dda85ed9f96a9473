#pragma once

#include <functional>

// Runs check in a child process and returns its exit status (-1 when it could not run), so
// that limits set there leave the test process alone. An unprivileged child runs as "nobody",
// so that file permissions bind even when the tests run as root.
int RunInChild(const std::function<int()>& check, bool unprivileged = false);

// A child process that runs `run` beside the test, until it returns or the test ends it (at
// the latest when this object goes).
class BackgroundChild
{
public:
  explicit BackgroundChild(const std::function<int()>& run);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  void Kill(int signal);
  // Waits for the child to return: its exit status, -1 when it did not exit by itself.
  int Wait();

private:
  int m_pid = -1;
};
