#pragma once

// The console's Bluetooth device ("/dev/usb/oh1/57e/305") backed by a real USB Bluetooth
// adapter of the host: the guest's HCI commands and ACL data go to the adapter, its events and
// ACL data come back, so that real Wii Remotes pair with the guest's own Bluetooth stack. The
// link keys the adapter reports are kept in the settings from one run to the next.

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/Timer.h"
#include "Core/IOS/USB/Bluetooth/BTBase.h"

class LibUSBBluetoothAdapter;
class PointerWrap;

namespace IOS::HLE::USB
{
struct TransferCommand;
struct V0BulkMessage;
struct V0IntrMessage;
} // namespace IOS::HLE::USB

namespace IOS::HLE
{
class BluetoothRealDevice final : public BluetoothBaseDevice
{
public:
  static constexpr const char* kDeviceName = "/dev/usb/oh1/57e/305";
  static constexpr u8 kEventEndpoint = 0x81;
  static constexpr u8 kACLInEndpoint = 0x82;
  // Link keys pushed into the adapter after a reset, at most.
  static constexpr std::size_t kMaxStoredLinkKeys = 11;

  using Address = std::array<u8, 6>;
  using LinkKey = std::array<u8, 16>;

  enum class SyncButtonState : u32
  {
    Unpressed = 0,
    Held = 1,
    Pressed = 2,
    LongPressed = 3,
    Ignored = 4,
  };

  BluetoothRealDevice(EmulationKernel& ios, const std::string& device_name);
  ~BluetoothRealDevice() override;

  std::optional<IPCReply> Open(const OpenRequest& request) override;
  std::optional<IPCReply> Close(u32 fd) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;
  void Update() override;
  void DoState(PointerWrap& p) override;

  void FeedSyncButton(bool held) override;
  void PressSyncButton() override;
  void HoldSyncButton() override;

  // Writes the stored keys (at most 11) into the adapter; false when there is none.
  bool SendHCIStoreLinkKeyCommand();

  const std::map<Address, LinkKey>& GetLinkKeys() const { return m_link_keys; }
  SyncButtonState GetSyncButtonState() const { return m_sync_button_state.load(); }
  LibUSBBluetoothAdapter* GetAdapter() const { return m_adapter.get(); }

  // The setting's text as keys, and keys as the setting's text (addresses in HCI order).
  static std::map<Address, LinkKey> ParseLinkKeys(const std::string& text);
  static std::string FormatLinkKeys(const std::map<Address, LinkKey>& keys);

  // An adapter event as the guest gets it (link keys taken, traffic of a foreign adapter
  // adjusted).
  std::vector<u8> ProcessHCIEvent(std::vector<u8> event);

private:
  using FakeReply = std::function<void(USB::V0IntrMessage&)>;

  void LoadLinkKeys();
  void SaveLinkKeys();
  void DeliverHCIEvent();
  void DeliverACLData();
  void FakeSyncButtonEvent(u8 code, const char* message, const char* log);
  void CompleteEndpoint(const USB::TransferCommand& endpoint, u32 capacity,
                        std::span<const u8> data);
  void DoEndpointState(PointerWrap& p, bool interrupt);
  std::chrono::steady_clock::time_point CurrentTargetTime() const;

  std::unique_ptr<LibUSBBluetoothAdapter> m_adapter;
  std::atomic<SyncButtonState> m_sync_button_state{SyncButtonState::Unpressed};
  Common::Timer m_sync_button_timer;
  std::deque<FakeReply> m_fake_vendor_replies;
  std::map<Address, LinkKey> m_link_keys;
  std::unique_ptr<USB::V0IntrMessage> m_hci_endpoint;
  std::unique_ptr<USB::V0BulkMessage> m_acl_endpoint;
};
} // namespace IOS::HLE
