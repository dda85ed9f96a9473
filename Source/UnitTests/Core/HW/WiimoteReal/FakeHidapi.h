#pragma once

// The hid_* calls of this test program, linked in place of the HID library's: each one becomes
// a request line to the Python HID peer over a Unix socket (hid_remote_peer.py).

#include <string>

namespace FakeHidapi
{
// The peer's socket; empty makes every call fail or find nothing.
void SetPeerSocket(const std::string& path);
// What hid_init returns from now on.
void SetInitResult(int result);
// Sends one line to the peer and returns its answer (several lines end with "end").
std::string Request(const std::string& line);
} // namespace FakeHidapi
