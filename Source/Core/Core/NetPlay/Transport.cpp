/*
 * Applies ENet timeouts to a peer, using the production constants unless a test stored a non-zero
 * value, which then serves as both minimum and maximum.
 */
#include "Core/NetPlay/Transport.h"

#include <atomic>

namespace NetPlay
{
namespace
{
std::atomic<u32> s_test_timeout_ms{0};
}

void ApplyPeerTimeouts(ENetPeer* peer)
{
  const u32 test_timeout = s_test_timeout_ms.load();
  if (test_timeout != 0)
    enet_peer_timeout(peer, kPeerTimeoutLimit, test_timeout, test_timeout);
  else
    enet_peer_timeout(peer, kPeerTimeoutLimit, kPeerTimeoutMinimumMs, kPeerTimeoutMaximumMs);
}

void SetPeerTimeoutForTests(u32 milliseconds)
{
  s_test_timeout_ms = milliseconds;
}
} // namespace NetPlay
