#pragma once

#include <functional>

// Runs check in a child process and returns its exit status (-1 when it could not run), so
// that limits set there leave the test process alone. An unprivileged child runs as "nobody",
// so that file permissions bind even when the tests run as root.
int RunInChild(const std::function<int()>& check, bool unprivileged = false);
