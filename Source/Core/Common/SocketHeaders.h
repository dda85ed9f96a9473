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
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Common
{
#ifdef _WIN32
using HostSocket = SOCKET;
#else
using HostSocket = int;
#endif

// Closes a socket the host's way (closesocket on Windows, close on Linux).
int CloseHostSocket(HostSocket socket);
} // namespace Common
