#pragma once

// The Python tapserver beside a test: started before the test starts any thread of its own (a
// fork beside running threads can hang under the sanitizers), it logs every frame it reads.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport/TempFolder.h"
#include "TestSupport/WaitFor.h"

namespace TapserverTest
{
inline const std::string kPeerScript = VELMORA_TEST_SOURCE_DIR "/Core/HW/EXI/BBA/tapserver_peer.py";

inline std::string ReadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::vector<std::string> Lines(const std::string& path)
{
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(path));
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  return lines;
}

// A program started with these arguments, ended with SIGTERM when the object goes.
class Program
{
public:
  explicit Program(std::vector<std::string> argv)
  {
    m_pid = fork();
    if (m_pid == 0)
    {
      std::vector<char*> raw;
      for (std::string& arg : argv)
        raw.push_back(arg.data());
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
  }
  ~Program()
  {
    if (m_pid > 0)
    {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

private:
  pid_t m_pid = -1;
};

// The peer with its script, listening on loopback TCP or on a UNIX socket in the folder.
class Peer
{
public:
  enum class Kind
  {
    Tcp,
    Unix,
  };

  Peer(const TempFolder& folder, const std::string& script, Kind kind = Kind::Tcp)
      : m_log(folder / "peer.log"), m_where(folder / (kind == Kind::Tcp ? "port" : "tap.sock")),
        m_kind(kind)
  {
    std::ofstream(folder / "script") << script;
    m_program = std::make_unique<Program>(std::vector<std::string>{
        "/usr/bin/python3", kPeerScript, kind == Kind::Tcp ? "tcp" : "unix", m_where,
        folder / "script", m_log});
  }

  // "127.0.0.1:<port>" or the socket's path, once the peer listens; empty when it never does.
  std::string Destination() const
  {
    if (!WaitFor([&] { return std::filesystem::exists(m_where); }, std::chrono::seconds(20)))
      return {};
    if (m_kind == Kind::Unix)
      return m_where;
    return "127.0.0.1:" + ReadFile(m_where);
  }

  // The frames the peer has read, as hex lines; the raw bytes in the ".raw" file beside it.
  std::vector<std::string> Frames() const { return Lines(m_log); }
  std::string RawBytes() const { return ReadFile(m_log + ".raw"); }
  bool AwaitFrames(std::size_t count) const
  {
    return WaitFor([&] { return Frames().size() >= count; }, std::chrono::seconds(20));
  }

private:
  std::string m_log;
  std::string m_where;
  Kind m_kind;
  std::unique_ptr<Program> m_program;
};
} // namespace TapserverTest
