#pragma once

#include <string>

#include <SFML/Network/Packet.hpp>
#include <enet/enet.h>

#include "Common/CommonTypes.h"
#include "Core/NetPlay/MessageID.h"

namespace NetPlay
{
// Every host has these channels and sends every packet reliable. ENet's other defaults
// (bandwidth limits, retransmission timing) stay ENet's.
constexpr u8 kChannelCount = 3;
constexpr u8 kControlChannel = 0;
constexpr u8 kChunkedDataChannel = 1;
constexpr u8 kInputChannel = 2;

// A large message travels in chunks of this many bytes.
constexpr u32 kChunkedDataSize = 16384;

// The client lowers its host's transfer unit to this when ENet's default is larger.
constexpr u32 kMaxMTU = 1392;
constexpr u16 kDefaultPort = 2626;

// The limits every peer gets: one that acknowledges nothing for 30 seconds is dropped.
constexpr u32 kPeerTimeoutLimit = 0;
constexpr u32 kPeerTimeoutMinimumMs = 30000;
constexpr u32 kPeerTimeoutMaximumMs = 30000;

// Gives a peer the limits above (or the test's lower maximum, see below).
void ApplyPeerTimeouts(ENetPeer* peer);
// For tests that wait for a dead peer to be noticed: 0 restores the production limits.
void SetPeerTimeoutForTests(u32 milliseconds);

// Where a netplay host finds the NAT-traversal server; the client uses only the first port.
struct TraversalSettings
{
  bool use_traversal = false;
  std::string server;
  u16 port = 0;
  u16 port_alt = 0;
};

// A packet that starts with its message id.
inline sf::Packet MessagePacket(MessageID id)
{
  sf::Packet packet;
  packet << static_cast<u8>(id);
  return packet;
}

// A synchronisation message: its id, then the byte of its sub-id.
template <typename SubId> sf::Packet MessagePacket(MessageID id, SubId sub_id)
{
  sf::Packet packet = MessagePacket(id);
  packet << static_cast<u8>(sub_id);
  return packet;
}

constexpr u8 ChannelFor(MessageID id)
{
  switch (id)
  {
  case MessageID::ChunkedDataProgress:
  case MessageID::ChunkedDataComplete:
    return kChunkedDataChannel;
  case MessageID::PadData:
  case MessageID::HostPadData:
  case MessageID::WiimoteData:
    return kInputChannel;
  default:
    return kControlChannel;
  }
}
} // namespace NetPlay
