#pragma once

// The host's socket declarations, in the one place that tells the hosts apart: POSIX sockets on
// Linux, Winsock on Windows. Option values pass as char pointers, which both accept.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Common
{
#ifdef _WIN32
using HostSocket = SOCKET;
// Windows raises no signal for a write to a closed connection.
inline constexpr int kSendWithoutSignal = 0;
#else
using HostSocket = int;
inline constexpr int kSendWithoutSignal = MSG_NOSIGNAL;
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
} // namespace Common
