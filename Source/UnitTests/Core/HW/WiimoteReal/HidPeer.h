#pragma once

// The Python HID peer (hid_remote_peer.py) that plays Wii Remotes and balance boards behind the
// test program's own hid_* calls (FakeHidapi.cpp), its socket handed to them.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeHidapi.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaitFor.h"

namespace WiimoteRealTest
{
inline const std::string kPeerScript =
    VELMORA_TEST_SOURCE_DIR "/Core/HW/WiimoteReal/hid_remote_peer.py";

struct Written
{
  int ms;
  std::string hex;
};

// The Python HID peer, its socket handed to the test's hid_* layer.
class HidPeer
{
public:
  explicit HidPeer(const TempFolder& folder) : m_socket(folder / "hid.sock")
  {
    m_program = std::make_unique<TestPeer::BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/python3", kPeerScript, m_socket});
    m_ready = WaitFor([&] { return std::filesystem::exists(m_socket); }, std::chrono::seconds(20));
    FakeHidapi::SetPeerSocket(m_socket);
  }
  ~HidPeer() { FakeHidapi::SetPeerSocket({}); }

  bool Ready() const { return m_ready; }
  void Add(const std::string& path, const char* product, const char* kind, const char* name = "-")
  {
    FakeHidapi::Request("add " + path + " 057e " + product + " " + kind + " " + name);
  }
  void Push(const std::string& path, const std::string& hex)
  {
    FakeHidapi::Request("push " + path + " " + hex);
  }
  void Vanish(const std::string& path) { FakeHidapi::Request("vanish " + path); }

  // Requests for a remote added as "full" (see hid_remote_peer.py).
  void Extension(const std::string& path, const char* name)
  {
    FakeHidapi::Request("extension " + path + " " + name);
  }
  // The next `count` answers to output report `id` (hex) are acknowledgements with an error.
  void Refuse(const std::string& path, const char* id, int count)
  {
    FakeHidapi::Request("refuse " + path + " " + id + " " + std::to_string(count));
  }
  // Answers are held back from the first write equal to `from` ("now": at once, "off": never).
  void Hold(const std::string& path, const std::string& from)
  {
    FakeHidapi::Request("hold " + path + " " + from);
  }
  bool Release(const std::string& path) { return FakeHidapi::Request("release " + path) == "ok"; }
  bool Drop(const std::string& path) { return FakeHidapi::Request("drop " + path) == "ok"; }
  // The held answers, one entry per request, its reports in hex joined by ",".
  std::vector<std::string> Held(const std::string& path) const
  {
    return Lines(FakeHidapi::Request("held " + path));
  }
  // The input reports pushed that the device has not handed to a read yet.
  int Queued(const std::string& path) const
  {
    return std::atoi(FakeHidapi::Request("queued " + path).c_str());
  }
  std::vector<Written> Writes(const std::string& path) const
  {
    std::vector<Written> writes;
    for (const std::string& line : Lines(FakeHidapi::Request("writes " + path)))
    {
      Written written{};
      std::istringstream words(line);
      words >> written.ms >> written.hex;
      writes.push_back(written);
    }
    return writes;
  }
  std::size_t Count(const std::string& path, const std::string& hex) const
  {
    const auto writes = Writes(path);
    return static_cast<std::size_t>(
        std::ranges::count_if(writes, [&](const Written& w) { return w.hex == hex; }));
  }

private:
  // The lines of an answer that ends with "end".
  static std::vector<std::string> Lines(const std::string& answer)
  {
    std::vector<std::string> lines;
    std::istringstream stream(answer);
    for (std::string line; std::getline(stream, line) && line != "end";)
      lines.push_back(line);
    return lines;
  }

  std::string m_socket;
  std::unique_ptr<TestPeer::BackgroundProgram> m_program;
  bool m_ready = false;
};

} // namespace WiimoteRealTest
