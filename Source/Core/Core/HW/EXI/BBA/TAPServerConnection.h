#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "Common/CommonTypes.h"
#include "Common/Network/SocketContext.h"
#include "Common/Network/SocketHeaders.h"

namespace ExpansionInterface
{
// Raw frames to and from a tapserver process over one stream: each frame is preceded by its
// 2-byte little-endian length, in both directions. The destination is "host:port", or on this
// host a path beginning with '/' for a local (UNIX) stream socket.
class TAPServerConnection
{
public:
  using RecvCallback = std::function<void(std::string&&)>;

  TAPServerConnection(std::string destination, RecvCallback recv_cb, std::size_t max_frame_size);
  // The owner disconnects first.
  ~TAPServerConnection();
  TAPServerConnection(const TAPServerConnection&) = delete;
  TAPServerConnection& operator=(const TAPServerConnection&) = delete;

  // Opens the stream and starts the read thread; true when connected (also when it already was).
  bool Connect();
  // Stops and joins the read thread and closes the stream.
  void Disconnect();
  bool IsConnected() const { return m_fd != Common::kInvalidHostSocket; }
  // Starts the read thread on an open stream; an owner calls this or Connect, not both.
  bool RecvInit();
  void RecvStart() { m_read_enabled.store(true); }
  void RecvStop() { m_read_enabled.store(false); }

  bool SendFrame(const u8* frame, u32 size);
  // Sends every complete frame delimited by 0x7E bytes and removes it, with the bytes before
  // it, from the buffer; an unfinished frame stays.
  bool SendAndRemoveAllHDLCFrames(std::string* send_buffer);

private:
  Common::HostSocket OpenDestinationSocket();
  // Writes all of the bytes, however the stream splits them; the count written.
  std::size_t SendAll(const u8* data, std::size_t size);
  bool SendLengthAndFrame(const u8* frame, std::size_t size, const char* caller);
  void ReadThreadHandler();

  std::string m_destination;
  RecvCallback m_recv_cb;
  std::size_t m_max_frame_size;
  Common::SocketContext m_socket_context;
  Common::HostSocket m_fd = Common::kInvalidHostSocket;
  std::thread m_read_thread;
  std::atomic<bool> m_read_enabled{false};
  std::atomic<bool> m_read_shutdown{false};
};
} // namespace ExpansionInterface
