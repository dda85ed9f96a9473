#include "Common/Network/ENet.h"

#include <SFML/Network/Packet.hpp>

#include <cstring>

#include "Common/Logging/Log.h"

namespace Common::ENet
{
static ENetPacket* MakePacket(const sf::Packet& packet)
{
  ENetPacket* enet_packet =
      enet_packet_create(packet.getData(), packet.getDataSize(), ENET_PACKET_FLAG_RELIABLE);
  if (!enet_packet)
    ERROR_LOG_FMT(NETPLAY, "Failed to create ENetPacket ({} bytes).", packet.getDataSize());
  return enet_packet;
}

static bool Send(ENetPeer* peer, ENetPacket* packet, u8 channel_id)
{
  if (!peer)
  {
    ERROR_LOG_FMT(NETPLAY, "Target socket is null.");
    return false;
  }
  if (const int result = enet_peer_send(peer, channel_id, packet); result != 0)
  {
    ERROR_LOG_FMT(NETPLAY, "Failed to send ENetPacket (error code {}).", result);
    return false;
  }
  return true;
}

bool SendPacket(ENetPeer* peer, const sf::Packet& packet, u8 channel_id)
{
  ENetPacket* enet_packet = MakePacket(packet);
  if (!enet_packet)
    return false;
  const bool sent = Send(peer, enet_packet, channel_id);
  if (enet_packet->referenceCount == 0)
    enet_packet_destroy(enet_packet);
  return sent;
}

bool SendPacketToPeers(const std::vector<ENetPeer*>& peers, const sf::Packet& packet, u8 channel_id)
{
  ENetPacket* enet_packet = MakePacket(packet);
  if (!enet_packet)
    return false;
  bool all = true;
  for (ENetPeer* peer : peers)
    all = Send(peer, enet_packet, channel_id) && all;
  if (enet_packet->referenceCount == 0)
    enet_packet_destroy(enet_packet);
  return all;
}

void WakeupThread(ENetHost* host)
{
  ENetAddress address;
  if (host->address.port != 0)
  {
    address.port = host->address.port;
  }
  else
  {
    ENetAddress bound;
    enet_socket_get_address(host->socket, &bound);
    address.port = bound.port;
  }
  enet_address_set_host_ip(&address, "127.0.0.1");
  const u8 zero = 0;
  ENetBuffer buffer = MakeBuffer(const_cast<u8*>(&zero), sizeof(zero));
  enet_socket_send(host->socket, &address, &buffer, 1);
}

ENetBuffer MakeBuffer(void* data, std::size_t size)
{
  ENetBuffer buffer{};
  buffer.data = data;
  buffer.dataLength = size;
  return buffer;
}

void MarkSkipEvent(ENetEvent* event)
{
  static_assert(sizeof(event->type) == sizeof(kSkipEventType));
  std::memcpy(&event->type, &kSkipEventType, sizeof(kSkipEventType));
}

bool IsSkipEvent(const ENetEvent& event)
{
  int type;
  std::memcpy(&type, &event.type, sizeof(type));
  return type == kSkipEventType;
}

int ENET_CALLBACK InterceptCallback(ENetHost* host, ENetEvent* event)
{
  if (host->receivedDataLength == 1 && host->receivedData[0] == 0)
  {
    MarkSkipEvent(event);
    return 1;
  }
  return 0;
}
} // namespace Common::ENet
