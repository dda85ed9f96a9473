#pragma once

// The Python tapserver beside a test, a program spawned beside it; it logs every frame it reads.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport/PeerProcess.h"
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
    m_program = std::make_unique<TestPeer::BackgroundProgram>(std::vector<std::string>{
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
  std::unique_ptr<TestPeer::BackgroundProgram> m_program;
};
} // namespace TapserverTest
