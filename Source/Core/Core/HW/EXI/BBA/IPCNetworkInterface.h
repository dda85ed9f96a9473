#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/BBA/SharedMemoryChannel.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"

namespace ExpansionInterface
{
// Joins the adapters of the instances running on this host into one Ethernet segment over a
// shared-memory channel: each frame is one message, seen by every other instance.
class IPCNetworkInterface final : public CEXIETHERNET::NetworkInterface
{
public:
  static constexpr char kChannelName[] = "orvex-emu-bba-ipc";
  static constexpr std::chrono::milliseconds kSendTimeout{3000};
  static constexpr std::chrono::milliseconds kReceiveStep{50};

  explicit IPCNetworkInterface(CEXIETHERNET* eth_ref, std::string channel_name = kChannelName);
  ~IPCNetworkInterface() override;

  bool Activate() override;
  void Deactivate() override;
  bool IsActivated() override;
  bool SendFrame(const u8* frame, u32 size) override;
  bool RecvInit() override;
  void RecvStart() override;
  void RecvStop() override;

private:
  void ReadThreadHandler();

  std::string m_channel_name;
  bool m_active = false;
  SharedMemoryChannel m_channel;
  bool m_channel_connected = false;
  std::thread m_read_thread;
  std::atomic<bool> m_read_enabled{false};
  std::atomic<bool> m_read_shutdown{false};
};
} // namespace ExpansionInterface
