#pragma once

// "/dev/net/ip/top", the device through which Wii software uses its socket API. Socket state
// lives in the socket manager; this device decodes the guest's requests, answers the simple
// ones at once, queues those that may wait on the socket manager, and runs the name look-ups,
// which block on the host, on its network worker.

#include <memory>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/Network/SocketContext.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/Network/NetworkWorker.h"

namespace IOS::HLE
{
class HostNetwork;
struct HostInterfaceInfo;
class SocketManager;

class NetIPTopDevice final : public Device
{
public:
  NetIPTopDevice(EmulationKernel& ios, const std::string& device_name);
  // Runs every queued worker request, then stops the worker.
  ~NetIPTopDevice() override;

  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;
  // Answers the worker's finished requests, then advances the guest sockets.
  void Update() override;

  // Tests give the device host tables and a resolver of their own.
  void SetHostNetwork(std::shared_ptr<const HostNetwork> host);
  void WaitForWorker();

  HostInterfaceInfo QueryHostInterface() const;

private:
  using IOCtlHandler = std::optional<IPCReply> (NetIPTopDevice::*)(const IOCtlRequest&);
  using IOCtlVHandler = std::optional<IPCReply> (NetIPTopDevice::*)(const IOCtlVRequest&);
  struct IOCtlEntry
  {
    u32 number;
    IOCtlHandler handler;
  };
  struct IOCtlVEntry
  {
    u32 number;
    IOCtlVHandler handler;
  };
  static const IOCtlEntry kIOCtlTable[];
  static const IOCtlVEntry kIOCtlVTable[];

  std::optional<IPCReply> HandleQueuedRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleCloseRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleSocketNameRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleGetSockOptRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleSetSockOptRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleListenRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandlePollRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleShutdownRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleSocketRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleGetHostIDRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleGetHostByNameRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleInetAToNRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleInetPToNRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleInetNToPRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleStartupRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleICMPSocketRequest(const IOCtlRequest& request);
  std::optional<IPCReply> HandleICMPCancelRequest(const IOCtlRequest& request);

  std::optional<IPCReply> HandleQueuedVectorRequest(const IOCtlVRequest& request);
  std::optional<IPCReply> HandleGetAddressInfoRequest(const IOCtlVRequest& request);
  std::optional<IPCReply> HandleGetInterfaceOptRequest(const IOCtlVRequest& request);
  std::optional<IPCReply> HandleICMPPingRequest(const IOCtlVRequest& request);

  s32 WriteInterfaceOption(const IOCtlVRequest& request, u32 option);
  // Run on the worker, with the host of the moment they were queued.
  s32 GetHostByName(const IOCtlRequest& request, const HostNetwork& host) const;
  s32 InetAToN(const IOCtlRequest& request, const HostNetwork& host) const;
  s32 GetAddressInfo(const IOCtlVRequest& request, const HostNetwork& host) const;

  SocketManager& Sockets() const;

  Common::SocketContext m_socket_context;
  // Each worker request keeps the one it was queued with.
  std::shared_ptr<const HostNetwork> m_host;
  // Last, so that it has run its queued requests before the rest goes.
  NetworkWorker m_worker;
};
} // namespace IOS::HLE
