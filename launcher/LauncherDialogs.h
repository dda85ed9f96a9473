#pragma once

// File and folder dialogs through zenity, started without a shell; its answer is read back on
// a thread of the dialog's own, which hands it to a callback. Error boxes through zenity too,
// where the window's own box cannot be shown.

#include <atomic>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace corvane::launcher
{
inline constexpr char kZenityPath[] = "/usr/bin/zenity";

struct DialogFilter
{
  std::string name;
  // Extensions separated by ";", e.g. "iso;wbfs".
  std::string pattern;
};

// Called on the dialog's thread: the chosen paths, an empty list when the dialog was
// cancelled, or null when it failed (the reason in `error`).
using DialogCallback =
    std::function<void(const std::vector<std::string>* files, const std::string& error)>;

// An error box through zenity, waited for until it is dismissed; false when it could not be shown.
bool ShowErrorDialog(const std::string& title, const std::string& text,
                     const std::string& program = kZenityPath);

class FileDialogs
{
public:
  explicit FileDialogs(std::string program = kZenityPath) : m_program(std::move(program)) {}
  // Ends a dialog still open and waits for its thread.
  ~FileDialogs();
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;

  void OpenFile(const std::string& default_folder, const std::vector<DialogFilter>& filters,
                DialogCallback callback);
  void OpenFolder(DialogCallback callback);
  // Waits for the dialog's thread, if one runs.
  void Wait();
  // Ends a dialog still open, then waits for its thread.
  void Close();

private:
  void Start(std::vector<std::string> arguments, DialogCallback callback);

  std::string m_program;
  std::thread m_thread;
  std::atomic<pid_t> m_pid{-1};
};
} // namespace corvane::launcher
