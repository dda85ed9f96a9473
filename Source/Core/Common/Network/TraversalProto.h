#pragma once

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"

// The traversal server's datagram format: 37 bytes, a type, an 8-byte request id and a payload.
namespace Common
{
constexpr size_t kTraversalPacketSize = 37;
using TraversalHostId = std::array<char, 8>;
using TraversalRequestId = u64;

enum class TraversalPacketType : u8
{
  Ack = 0,
  KeepAlive = 1,
  ClientHello = 2,
  ServerHello = 3,
  ConnectRequest = 4,
  PunchRequest = 5,
  PeerReady = 6,
  PeerFailed = 7,
  TtlProbeRequest = 8,
};

constexpr u8 kTraversalProtoVersion = 0;

enum class TraversalConnectFailedReason : u8
{
  ClientDidntRespond = 0,
  ClientFailure = 1,
  NoSuchClient = 2,
};

#pragma pack(push, 1)
struct TraversalInetAddress
{
  u8 is_ipv6;
  u32 address[4];
  u16 port;
};

struct TraversalPacket
{
  TraversalPacketType type;
  TraversalRequestId request_id;
  union
  {
    struct
    {
      u8 ok;
    } ack;
    struct
    {
      TraversalHostId host_id;
    } keep_alive;
    struct
    {
      u8 proto_version;
    } hello_from_client;
    struct
    {
      u8 ok;
      TraversalHostId your_host_id;
      TraversalInetAddress your_address;
    } hello_from_server;
    struct
    {
      TraversalHostId host_id;
    } connect_request;
    struct
    {
      TraversalInetAddress address;
    } please_send_packet;
    struct
    {
      TraversalRequestId request_id;
      TraversalInetAddress address;
    } connect_ready;
    struct
    {
      TraversalRequestId request_id;
      TraversalConnectFailedReason reason;
    } connect_failed;
    struct
    {
      TraversalHostId host_id;
    } ttl_probe_request;
    u8 payload[28];
  };
};
#pragma pack(pop)
static_assert(sizeof(TraversalInetAddress) == 19);
static_assert(sizeof(TraversalPacket) == kTraversalPacketSize);
} // namespace Common
