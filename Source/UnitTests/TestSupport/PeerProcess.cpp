/*
 * Starts other programs in three ways: through a shell with popen, directly with posix_spawnp
 * while reading a pipe, or in the background under an object that owns the process. The blocking
 * calls read all output before they collect the exit status, because a child that fills the pipe
 * would otherwise wait for its reader forever. Run and RunLines build on RunCommand. The scratch
 * folder and the crypto switch undo their effect in their destructors.
 */
#include "TestSupport/PeerProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/Host/CPUDetect.h"

namespace TestPeer
{
PeerResult RunCommand(const std::string& command)
{
  PeerResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return result;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    result.out.append(buffer, got);
  const int status = pclose(pipe);
  // pclose returns a wait status that has to be decoded. A command the shell cannot find still
  // gives an exit status, 127, while a shell killed by a signal gives -1.
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

PeerResult RunProgram(const std::vector<std::string>& argv,
                      const std::filesystem::path& working_folder)
{
  PeerResult result;
  if (argv.empty())
    return result;
  // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn; the
  // list has to end in a null pointer.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // Close-on-exec, so that programs spawned by other threads at the same time do not hold the
  // write end open and keep this read from ending.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Copies made by dup2 do not inherit close-on-exec, so the child keeps descriptors 1 and 2 while
  // the original pipe ends close when the program starts.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (!working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the loop below: read returns 0 only once every copy of
  // it is closed.
  close(fds[1]);
  if (spawned == 0)
  {
    char buffer[65536];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof(buffer))) != 0)
    {
      // A signal may interrupt the read without ending the output, so EINTR tries again; other
      // errors keep what was read so far.
      if (got > 0)
        result.out.append(buffer, static_cast<size_t>(got));
      else if (errno != EINTR)
        break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(fds[0]);
  return result;
}

bool ProgramOnPath(const std::string& name)
{
  const char* path = std::getenv("PATH");
  if (!path)
    return false;
  const std::string dirs = path;
  size_t start = 0;
  // The `<=` lets an empty last entry count. An empty entry means the current folder:
  // "/bin::/usr/bin" looks in "/bin", "." and "/usr/bin".
  while (start <= dirs.size())
  {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    const std::string dir = end == start ? "." : dirs.substr(start, end - start);
    if (access((dir + "/" + name).c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

std::string ShellQuote(const std::string& text)
{
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: it's becomes 'it'\''s'.
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Run(const std::string& command, bool* ok)
{
  PeerResult result = RunCommand(command);
  if (ok)
    *ok = result.status == 0;
  return std::move(result.out);
}

std::vector<std::string> RunLines(const std::string& command)
{
  const std::string out = RunCommand(command).out;
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty lines are kept, but a final line end adds none: "a\r\n\nb\n" gives "a", "" and "b".
  while (start < out.size())
  {
    size_t end = out.find('\n', start);
    if (end == std::string::npos)
      end = out.size();
    size_t length = end - start;
    if (length != 0 && out[start + length - 1] == '\r')
      --length;
    lines.emplace_back(out, start, length);
    start = end + 1;
  }
  return lines;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv)
{
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // With an empty list or a failed spawn m_pid stays -1, and Started() is false.
  if (!argv.empty() && posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0)
    m_pid = pid;
}

BackgroundProgram::~BackgroundProgram()
{
  if (m_pid > 0)
  {
    // The wait after the signal reaps the child, so no zombie is left behind.
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

// Polls every 5 ms, since waitpid has no time limit of its own. On a timeout the program runs on
// and m_pid is kept, so a later call can wait again.
int BackgroundProgram::Wait(std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (m_pid > 0 && std::chrono::steady_clock::now() < deadline)
  {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
    {
      // Once reaped, the id may be reused by the system; clearing it keeps the destructor from
      // signalling an unrelated process. Started() is false from here on.
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

ScratchDir::ScratchDir()
{
  // mkdtemp writes the unique name over the six X's, so it needs a buffer it may change.
  std::string templ = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (const char* made = mkdtemp(templ.data()))
    m_path = made;
}

ScratchDir::~ScratchDir()
{
  // The overload with an error code does not report a failed removal by throwing, which in a
  // destructor would end the program.
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
}

std::string ScratchDir::File(const std::string& name) const
{
  return (m_path / name).string();
}

std::string ScratchDir::Write(const std::string& name, std::span<const u8> bytes) const
{
  const std::string path = File(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

ForceCryptoPath::ForceCryptoPath(bool accelerated)
    : m_sha1(Common::cpu_info.bSHA1), m_aes(Common::cpu_info.bAES)
{
  // Passing true leaves the flags as they are; features the host lacks are not switched on.
  if (!accelerated)
    Common::cpu_info.bSHA1 = Common::cpu_info.bAES = false;
}

ForceCryptoPath::~ForceCryptoPath()
{
  Common::cpu_info.bSHA1 = m_sha1;
  Common::cpu_info.bAES = m_aes;
}

std::string Hex(std::span<const u8> bytes)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const u8 b : bytes)
  {
    // High digit first, two per byte: 0x0A gives "0a".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
} // namespace TestPeer
