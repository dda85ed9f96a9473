#pragma once

// One remote as the guest's Bluetooth stack sees it through the emulated host: the baseband
// connection, the L2CAP channels and their signalling, the SDP server with the remote's fixed
// service records, and the HID channels whose reports go to and come from the remote's HID
// source (an emulated remote, a real one, or none, which is a disconnected remote).

#include <array>
#include <map>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/HW/WiimoteCommon/RemoteHidInterface.h"

class PointerWrap;

namespace WiimoteEmu
{
struct InputSnapshot;
}

namespace IOS::HLE
{
class BluetoothEmuDevice;

// Every connection's 16-byte link key is this value plus the device index in each byte; the
// guest keeps the keys in its pairing list, so the value must never change.
constexpr u8 kLinkKeyBase = 0xA7;

enum class WiimoteBasebandState : u32
{
  Inactive = 0,
  RequestConnection = 1,
  Complete = 2,
};

enum class WiimoteHIDState : u32
{
  Inactive = 0,
  Linking = 1,
};

struct WiimoteChannel
{
  u32 state = 0;
  u16 psm = 0;
  u16 remote_cid = 0;
  u16 remote_mtu = 0;
  u16 padding = 0;
};

class WiimoteDevice
{
public:
  using Address = std::array<u8, 6>;
  using LinkKey = std::array<u8, 16>;

  static constexpr u16 kSignallingCid = 0x0001;
  static constexpr u16 kPsmSdp = 0x0001;
  static constexpr u16 kPsmHidControl = 0x0011;
  static constexpr u16 kPsmHidInterrupt = 0x0013;
  // Input polls after a baseband change during which buttons do not ask for a connection.
  static constexpr u8 kConnectionRequestGuard = 200;

  // A connection without a host is a bare slot: nothing is sent (the input layer's own tests).
  WiimoteDevice(BluetoothEmuDevice* host, u8 index, unsigned int wiimote_number);
  ~WiimoteDevice();
  WiimoteDevice(const WiimoteDevice&) = delete;
  WiimoteDevice& operator=(const WiimoteDevice&) = delete;

  // Lets the old source go (cutting an open link) and attaches the new one.
  void SetSource(WiimoteCommon::RemoteHidInterface* source);
  WiimoteCommon::RemoteHidInterface* GetSource() const { return m_source; }
  bool IsConnected() const { return m_source != nullptr; }

  void SetActive(bool connect);
  bool OnConnectionAccepted();
  bool ConnectFromHost();
  void DisconnectFromHost(u8 reason);
  void Reset();
  bool IsDiscoverable() const;

  // One ACL payload from the guest, without the ACL header.
  void ReceiveL2CAPPacket(const u8* data, u32 size);

  void Update();
  // 0 no input, 1 buttons only, 2 full input. `gpio_output` is the console's GPIO output word,
  // whose sensor bar bit the full input sees.
  int PrepareInput(WiimoteEmu::InputSnapshot& snapshot, u32 gpio_output);
  void UpdateInput(int result, const WiimoteEmu::InputSnapshot& snapshot);
  void DoState(PointerWrap& p);

  void OnHIDInput(u8 hid_type, const u8* data, u32 size);
  const WiimoteChannel* FindChannelWithPSM(u16 psm) const;

  const Address& GetAddress() const { return m_address; }
  const std::array<u8, 3>& GetClass() const { return m_class; }
  const std::array<u8, 8>& GetFeatures() const { return m_features; }
  u8 GetLMPVersion() const { return m_lmp_version; }
  u16 GetLMPSubVersion() const { return m_lmp_subversion; }
  const LinkKey& GetLinkKey() const { return m_link_key; }
  const std::string& GetName() const { return m_name; }
  WiimoteBasebandState GetBasebandState() const { return m_baseband_state; }
  WiimoteHIDState GetHIDState() const { return m_hid_state; }
  const std::map<u16, WiimoteChannel>& GetChannels() const { return m_channels; }

  // The prepared SDP attribute response for a service record handle and continuation offset:
  // the four parts of the remote's HID service record (0x10000) or its device-identification
  // record (0x10001, any offset); null for anything else.
  static const u8* GetSdpAnswer(u32 record_handle, u32 continuation_offset, u32& size);

private:
  u8 Index() const { return m_address[5]; }
  void SetBasebandState(WiimoteBasebandState state);
  void Disconnect();
  void DisconnectWithEvent();
  void Display(const char* format) const;
  u16 FreeCid() const;
  bool OpenChannel(u16 psm);
  bool IsChannelOpen(const WiimoteChannel* channel) const;
  // Sends an L2CAP packet: the basic header, then payload.
  void SendL2CAP(u16 cid, const u8* payload, u32 size);
  void SendCommand(u8 code, u8 identifier, const u8* data, u16 size);
  void ReceiveSignallingCommands(const u8* data, u32 size);
  void ReceiveConnectionRequest(u8 identifier, const u8* data, u32 size);
  void ReceiveConfigurationRequest(u8 identifier, const u8* data, u32 size);
  // Answers go to remote_cid, the guest's end of the SDP channel.
  void HandleSDP(u16 remote_cid, const u8* data, u32 size);
  // Guest packets the device answers in a fixed way are noted once per kind.
  enum class Oddity : u8
  {
    SingleAttribute,
    UnknownServiceHandle,
    WrongContinuation,
    UnknownSdpCommand,
    Count,
  };
  bool FirstOddity(Oddity kind);

  BluetoothEmuDevice* m_host;
  WiimoteCommon::RemoteHidInterface* m_source = nullptr;
  WiimoteBasebandState m_baseband_state = WiimoteBasebandState::Inactive;
  WiimoteHIDState m_hid_state = WiimoteHIDState::Inactive;
  Address m_address{0x11, 0x02, 0x19, 0x79, 0x00, 0x00};
  std::array<u8, 3> m_class{0x00, 0x04, 0x48};
  std::array<u8, 8> m_features{0xBC, 0x02, 0x04, 0x38, 0x08, 0x00, 0x00, 0x00};
  u8 m_lmp_version = 0x02;
  u16 m_lmp_subversion = 0x0229;
  LinkKey m_link_key{};
  std::string m_name;
  std::map<u16, WiimoteChannel> m_channels;
  u8 m_connection_request_counter = 0;
  u8 m_oddities_noted = 0;
};
} // namespace IOS::HLE
