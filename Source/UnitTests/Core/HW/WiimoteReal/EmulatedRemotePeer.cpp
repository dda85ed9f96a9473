/*
 * Serves text requests on a Unix socket from a background thread and answers them with an emulated
 * remote, so code using the hid_* calls talks to that remote as if it were a device. Writes go
 * straight into the remote, whose replies wait in a queue until reads collect them. The
 * constructor finishes with the remote before the thread starts, and from then on only that thread
 * touches the remote and the queue. The record of writes is shared with the test and guarded by a
 * mutex.
 */
#include "EmulatedRemotePeer.h"

#include <chrono>
#include <cstring>
#include <span>
#include <sstream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "FakeHidapi.h"
#include "TestSupport/PeerProcess.h"

namespace WiimoteRealTest
{
namespace
{
// Takes two digits at a time, so "a110" gives 0xa1, 0x10 and an odd last digit is dropped. Text
// that is not hexadecimal makes stoi throw.
std::vector<u8> FromHex(const std::string& text)
{
  std::vector<u8> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<u8>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}
} // namespace

EmulatedRemotePeer::EmulatedRemotePeer(std::string socket_path, std::string device_path,
                                       const WiimoteEmu::InputSnapshot& snapshot)
    : m_socket_path(std::move(socket_path)), m_device_path(std::move(device_path)),
      m_snapshot(snapshot),
      m_remote(std::make_unique<WiimoteEmu::Wiimote>(0, [] { return nullptr; }))
{
  m_remote->m_input_callback = [this](u8, const u8* report, u32 size)
  { m_inputs.emplace_back(report, report + size); };
  // The extension is plugged in before anyone asks: the first period attaches it.
  m_remote->Update(m_snapshot);
  // Anything sent during that first period is dropped, so the first read does not return it.
  m_inputs.clear();

  sockaddr_un address{};
  // The path needs room for its terminating zero. On this and the later early returns m_listener
  // stays -1, which Ready() reports, and no thread is started.
  if (m_socket_path.size() >= sizeof(address.sun_path))
    return;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, m_socket_path.c_str(), m_socket_path.size() + 1);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 16) != 0)
  {
    close(fd);
    return;
  }
  m_listener = fd;
  // Announced only once the socket is listening, so a request cannot arrive too early to connect.
  FakeHidapi::SetPeerSocket(m_socket_path);
  m_thread = std::thread(&EmulatedRemotePeer::Serve, this);
}

EmulatedRemotePeer::~EmulatedRemotePeer()
{
  // The path is withdrawn first so that new requests fail at once. The thread must then be joined
  // before the listener is closed, because it is still polling that descriptor.
  FakeHidapi::SetPeerSocket({});
  m_running.store(false);
  if (m_thread.joinable())
    m_thread.join();
  if (m_listener >= 0)
  {
    close(m_listener);
    // Closing the socket does not remove the file that bind created.
    unlink(m_socket_path.c_str());
  }
}

std::vector<Written> EmulatedRemotePeer::Writes() const
{
  std::lock_guard lock(m_mutex);
  return m_writes;
}

void EmulatedRemotePeer::Serve()
{
  // One request a connection, as the hid_* layer sends them; none of them waits for long.
  while (m_running.load())
  {
    pollfd waiting{m_listener, POLLIN, 0};
    // The 20 ms limit is what lets the loop notice a cleared m_running while no client connects.
    if (poll(&waiting, 1, 20) <= 0)
      continue;
    const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
      continue;
    std::string line;
    char c = 0;
    while (recv(connection, &c, 1, 0) == 1 && c != '\n')
      line += c;
    const std::string answer = Answer(line) + "\n";
    send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    // The client reads until the connection closes, so this marks the end of the answer.
    close(connection);
  }
}

std::string EmulatedRemotePeer::Answer(const std::string& line)
{
  std::istringstream words(line);
  std::string op;
  std::string path;
  words >> op >> path;
  // Handled before the path check, because this request carries no path.
  if (op == "enumerate")
    return m_device_path + " 057e 0306 Nintendo|Nintendo RVL-CNT-01\nend";
  if (path != m_device_path)
    return "fail";
  if (op == "open" || op == "close")
    return "ok";
  // The remote and its answers belong to this thread; only the record of writes is shared.
  if (op == "write")
  {
    std::string hex;
    words >> hex;
    const std::vector<u8> report = FromHex(hex);
    {
      std::lock_guard lock(m_mutex);
      // The time is in milliseconds since this object was built, and the report is kept as the hex
      // text received.
      m_writes.push_back({static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - m_start)
                                               .count()),
                          hex});
    }
    m_remote->OutputData(report.data(), static_cast<u32>(report.size()));
    return std::to_string(report.size());
  }
  if (op == "read")
  {
    std::size_t max_length = 0;
    words >> max_length;
    if (m_inputs.empty())
    {
      // One input period of the remote: a read reply that is due, or a data report.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      m_remote->Update(m_snapshot);
    }
    // The client reads this as a count of 0 with no data, the result of a read that timed out.
    if (m_inputs.empty())
      return "0 ";
    std::vector<u8> report = std::move(m_inputs.front());
    m_inputs.pop_front();
    // Bytes beyond the caller's buffer are lost, not kept for the next read.
    if (report.size() > max_length)
      report.resize(max_length);
    return fmt::format("{} {}", report.size(),
                       TestPeer::Hex(std::span(report.data(), report.size())));
  }
  return "fail";
}
} // namespace WiimoteRealTest
