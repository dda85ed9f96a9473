#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// Winsock's declarations (through the adapter's other transports) come before windows.h.
#include "Common/Network/SocketHeaders.h"

#include <windows.h>
#endif

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"

namespace ExpansionInterface
{
// Frames between the adapter and a virtual Ethernet device of the host: on Windows a TAP-Windows
// adapter (found in the registry, driven with overlapped reads and writes), on Linux the TAP
// device of the given name through /dev/net/tun. A read thread stores what the host sends.
class TAPNetworkInterface final : public CEXIETHERNET::NetworkInterface
{
public:
  // `device_name` names the Linux TAP device; the Windows form finds its adapter itself.
  TAPNetworkInterface(CEXIETHERNET* eth_ref, std::string device_name);
  ~TAPNetworkInterface() override;

  bool Activate() override;
  void Deactivate() override;
  bool IsActivated() override;
  bool SendFrame(const u8* frame, u32 size) override;
  bool RecvInit() override;
  void RecvStart() override;
  void RecvStop() override;

private:
  void ReadThreadHandler();
  // Closes whatever an activation opened, so a failed one leaves the interface inactive.
  void CloseHostSide();

  std::string m_device_name;
  std::thread m_read_thread;
  std::atomic<bool> m_read_enabled{false};
  std::atomic<bool> m_read_shutdown{false};

#ifdef _WIN32
  HANDLE m_h_adapter = INVALID_HANDLE_VALUE;
  OVERLAPPED m_read_overlapped{};
  OVERLAPPED m_write_overlapped{};
  std::vector<u8> m_write_buffer;
  bool m_write_pending = false;
#else
  int m_fd = -1;
  // Wakes the read thread out of its poll when the interface is deactivated.
  int m_wake_fd = -1;
#endif
};
} // namespace ExpansionInterface
