#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <enet/enet.h>

#include "Common/CommonTypes.h"

namespace sf
{
class Packet;
}

namespace Common::ENet
{
struct ENetHostDeleter
{
  void operator()(ENetHost* host) const noexcept { enet_host_destroy(host); }
};
using ENetHostPtr = std::unique_ptr<ENetHost, ENetHostDeleter>;

// A transfer buffer over size bytes at data; its two fields come in another order on Windows.
ENetBuffer MakeBuffer(void* data, std::size_t size);

// The event type with which wake-ups and traversal datagrams leave a service call. It is not one
// of ENet's own types, so the event is marked and tested through its raw value: reading it as an
// ENetEventType would be undefined.
constexpr int kSkipEventType = 42;
void MarkSkipEvent(ENetEvent* event);
bool IsSkipEvent(const ENetEvent& event);

// Reliable sends of a packet's bytes; false (with a log line) when nothing could be queued.
bool SendPacket(ENetPeer* peer, const sf::Packet& packet, u8 channel_id);
bool SendPacketToPeers(const std::vector<ENetPeer*>& peers, const sf::Packet& packet,
                       u8 channel_id);

// Makes a service call blocked on `host` return.
void WakeupThread(ENetHost* host);

// The intercept hook of hosts without traversal: it consumes only wake-ups.
int ENET_CALLBACK InterceptCallback(ENetHost* host, ENetEvent* event);
} // namespace Common::ENet
