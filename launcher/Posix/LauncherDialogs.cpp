/*
 * Runs dialogs as child processes of a zenity-style program. The error box blocks its caller,
 * while the file and folder pickers share one worker thread that reads the chosen path from the
 * child's stdout and passes it to the callback on that same thread. A null list means failure with
 * a message, an empty list means cancelled, and otherwise the list holds one path. m_pid lets
 * Close reach the child from another thread.
 */
#include "launcher/LauncherDialogs.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::launcher
{
namespace
{
// zenity's exit code for a cancelled dialog.
constexpr int kZenityCancelled = 1;

// Turns "iso;gcm" into "*.iso *.gcm"; empty pieces, as in "iso;;gcm", are skipped.
std::string ToPattern(const std::string& extensions)
{
  std::string pattern;
  size_t start = 0;
  while (start <= extensions.size())
  {
    // Without a further ';' find gives npos, so the clamp ends the last piece at the string's end
    // and the next start ends the loop.
    const size_t end = std::min(extensions.find(';', start), extensions.size());
    if (end > start)
      pattern += (pattern.empty() ? "*." : " *.") + extensions.substr(start, end - start);
    start = end + 1;
  }
  return pattern;
}
} // namespace

bool ShowErrorDialog(const std::string& title, const std::string& text, const std::string& program)
{
  const std::string title_argument = "--title=" + title;
  const std::string text_argument = "--text=" + text;
  // The array borrows the strings' buffers, so they must outlive the spawn. --no-markup keeps '&'
  // and '<' in the text literal.
  char* argv[] = {
      const_cast<char*>(program.c_str()),       const_cast<char*>("--error"),
      const_cast<char*>("--no-markup"),         const_cast<char*>(title_argument.c_str()),
      const_cast<char*>(text_argument.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn doesn't search PATH, so program must be a path to the executable.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
  {
    if (errno != EINTR)
      return false;
  }
  // 0 is the OK button, 1 the window closed; anything else is a box that never showed.
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kZenityCancelled);
}

FileDialogs::~FileDialogs()
{
  Close();
}

void FileDialogs::Close()
{
  // The check matters: kill with -1 would signal every process this user may signal.
  if (const pid_t pid = m_pid.load(); pid > 0)
    kill(pid, SIGTERM);
  Wait();
}

void FileDialogs::Wait()
{
  if (m_thread.joinable())
    m_thread.join();
}

void FileDialogs::OpenFile(const std::string& default_folder,
                           const std::vector<DialogFilter>& filters, DialogCallback callback)
{
  std::vector<std::string> arguments = {"--file-selection", "--title=Select a disc image"};
  if (!default_folder.empty())
    arguments.push_back("--filename=" + default_folder + "/");
  for (const DialogFilter& filter : filters)
    arguments.push_back("--file-filter=" + filter.name + " | " + ToPattern(filter.pattern));
  Start(std::move(arguments), std::move(callback));
}

void FileDialogs::OpenFolder(DialogCallback callback)
{
  Start({"--file-selection", "--directory", "--title=Select the extracted game folder"},
        std::move(callback));
}

// Joins the previous worker first, so a callback must not open another dialog: it would wait for
// its own thread.
void FileDialogs::Start(std::vector<std::string> arguments, DialogCallback callback)
{
  // One dialog at a time: the window offers no second while one is open.
  Wait();
  arguments.insert(arguments.begin(), m_program);
  m_thread = std::thread(
      [this, arguments = std::move(arguments), callback = std::move(callback)]
      {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
          argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        int fds[2];
        // Close-on-exec keeps both pipe ends out of the child; the copy made on stdout doesn't
        // inherit the flag and stays open.
        if (pipe2(fds, O_CLOEXEC) != 0)
        {
          callback(nullptr, std::string("can't open the dialog: ") + std::strerror(errno));
          return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, m_program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // While this write end is open, the read loop below would never see end of file.
        close(fds[1]);
        if (spawned != 0)
        {
          close(fds[0]);
          callback(nullptr, "Could not start " + m_program + ": " + std::strerror(spawned));
          return;
        }
        m_pid = pid;
        std::string out;
        char buffer[4096];
        ssize_t got;
        while ((got = read(fds[0], buffer, sizeof(buffer))) != 0)
        {
          if (got > 0)
            out.append(buffer, static_cast<size_t>(got));
          else if (errno != EINTR)
            break;
        }
        close(fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        m_pid = -1;

        // A child ended by a signal, as after Close, gives -1 and is reported as a failure.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
          out.pop_back();
        if (code == 0 && !out.empty())
        {
          // The list lives only during the call, so the callback must copy what it keeps.
          const std::vector<std::string> files = {out};
          callback(&files, "");
        }
        else if (code == kZenityCancelled || code == 0)
        {
          const std::vector<std::string> none;
          callback(&none, "");
        }
        else
        {
          callback(nullptr, "the file dialog failed");
        }
      });
}
} // namespace corvane::launcher
