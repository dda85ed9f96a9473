#pragma once

// Our emulated Wii Remote behind the socket of the test program's hid_* calls (FakeHidapi.cpp):
// a second peer beside hid_remote_peer.py that answers the same requests of that layer for one
// device (enumerate, open, close, write, read, writes), the emulated remote producing every
// answer, one input period per read that finds nothing waiting.

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "HidPeer.h"

namespace WiimoteEmu
{
class Wiimote;
}

namespace WiimoteRealTest
{
class EmulatedRemotePeer
{
public:
  // `snapshot` is what the remote's user does during every input period.
  EmulatedRemotePeer(std::string socket_path, std::string device_path,
                     const WiimoteEmu::InputSnapshot& snapshot);
  ~EmulatedRemotePeer();
  EmulatedRemotePeer(const EmulatedRemotePeer&) = delete;
  EmulatedRemotePeer& operator=(const EmulatedRemotePeer&) = delete;

  bool Ready() const { return m_listener >= 0; }
  // Every output report written to the device, its id first.
  std::vector<Written> Writes() const;

private:
  void Serve();
  std::string Answer(const std::string& line);

  std::string m_socket_path;
  std::string m_device_path;
  WiimoteEmu::InputSnapshot m_snapshot;
  std::unique_ptr<WiimoteEmu::Wiimote> m_remote;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  mutable std::mutex m_mutex;
  std::deque<std::vector<u8>> m_inputs;
  std::vector<Written> m_writes;
  int m_listener = -1;
  std::atomic<bool> m_running{true};
  std::thread m_thread;
};
} // namespace WiimoteRealTest
