#pragma once

#include <cstddef>

// The host's socket declarations, in the one place that tells the hosts apart: POSIX sockets on
// Linux, Winsock on Windows. Option values pass as char pointers, which both accept.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Common
{
#ifdef _WIN32
using HostSocket = SOCKET;
// Windows raises no signal for a write to a closed connection, and socket() takes no flags in
// its type.
inline constexpr int kSendWithoutSignal = 0;
inline constexpr int kSocketCloseOnExec = 0;
// The error numbers of socket calls: Winsock's (WSAE...) on Windows, errno's on Linux.
#define VELMORA_SOCKET_ERROR(name) WSA##name
#else
using HostSocket = int;
inline constexpr int kSendWithoutSignal = MSG_NOSIGNAL;
// Or'd into socket()'s type: the socket is not left open in programs this one starts.
inline constexpr int kSocketCloseOnExec = SOCK_CLOEXEC;
#define VELMORA_SOCKET_ERROR(name) name
#endif
// What socket() gives on failure on both hosts (INVALID_SOCKET is all ones).
inline constexpr HostSocket kInvalidHostSocket = static_cast<HostSocket>(-1);

// Closes a socket the host's way (closesocket on Windows, close on Linux).
int CloseHostSocket(HostSocket socket);
// Ends both directions of a connection before it is closed.
int ShutdownHostSocket(HostSocket socket);
// Whether the last socket call of this thread failed only for now: it would have blocked, or a
// signal interrupted it.
bool LastSocketErrorIsTransient();
// The error number the last socket call of this thread left (errno, or WSAGetLastError).
int LastSocketError();
// poll() over host sockets (WSAPoll on Windows); the timeout is in milliseconds.
int PollHostSockets(pollfd* descriptors, std::size_t count, int timeout);
// Puts a socket in non-blocking mode; false (and the socket error) on failure.
bool SetHostSocketNonBlocking(HostSocket socket);
// Puts a socket back in blocking mode; false (and the socket error) on failure.
bool SetHostSocketBlocking(HostSocket socket);
// The bytes that can be read from a socket now (FIONREAD); false on failure.
bool HostSocketReadableBytes(HostSocket socket, int* bytes);
} // namespace Common
