#pragma once

// The runner as a child process, in a form for each system: started from its checked path
// (never a search), its standard output and error into the launcher's log, waited for.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane::launcher
{
struct RunnerProcessResult
{
  // False: it never ran, for `error`.
  bool started = false;
  // False: it ran but could not be waited for, for `error`.
  bool waited = false;
  // Its exit code; a Linux runner ended by a signal counts as the signal's negative number.
  int code = 0;
  std::string error;
};

// Runs `program` with the arguments (UTF-8, its own path first), the output into `log` when that is
// not empty and can be opened (else into the launcher's own), calls `on_started` once it runs,
// and waits for it to end.
RunnerProcessResult RunRunnerProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments,
                                     const std::filesystem::path& log,
                                     const std::function<void()>& on_started);

#ifdef _WIN32
// One argument as the Windows command line carries it, so that the C run-time's reading of the
// line gives it back unchanged.
std::wstring QuoteWindowsArgument(const std::wstring& argument);
#endif
} // namespace corvane::launcher
