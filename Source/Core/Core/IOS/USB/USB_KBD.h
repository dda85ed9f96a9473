#pragma once

// "/dev/usb/kbd": a USB keyboard for Wii software, fed from the host keyboard. Each IPC update
// polls the host's keys and queues a 16-byte event when keys went down or the modifiers
// changed; each ioctl hands the guest the oldest event.

#include <array>
#include <bitset>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/Device.h"

namespace ciface
{
class HostKeyState;
}

namespace IOS::HLE
{
class USB_KBD final : public Device
{
public:
  // Which host keys are down, by virtual-key code; the host keyboard when empty.
  using KeyStateReader = std::function<std::bitset<256>()>;
  // The events the guest has not read are capped: the oldest go first.
  static constexpr std::size_t kMaxQueuedMessages = 256;

  USB_KBD(EmulationKernel& ios, const std::string& device_name, KeyStateReader reader = {});
  ~USB_KBD() override;

  std::optional<IPCReply> Open(const OpenRequest& request) override;
  std::optional<IPCReply> Write(const ReadWriteRequest& request) override;
  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  void Update() override;

  // The layout "Layout" in section "USB Keyboard" of the main settings file names.
  static s32 ReadLayoutSetting();
  // The HID usage of a virtual-key code in a layout; 0 for keys the layout ignores.
  static u8 UsageOf(s32 layout, u8 virtual_key);

  std::size_t QueuedMessages() const { return m_queue.size(); }

private:
  using Message = std::array<u8, 16>;

  bool IsProducing() const;

  std::deque<Message> m_queue;
  std::bitset<256> m_previous_keys;
  u8 m_previous_modifiers = 0;
  s32 m_layout = 0;
  KeyStateReader m_reader;
  std::unique_ptr<ciface::HostKeyState> m_host_keys;
  bool m_dropped_logged = false;
  bool m_short_buffer_logged = false;
};
} // namespace IOS::HLE
