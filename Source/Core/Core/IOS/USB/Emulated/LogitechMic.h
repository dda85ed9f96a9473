#pragma once

// The emulated USB audio-class microphone (046d:0a03), up to four at once: fixed descriptors,
// the audio-class control requests for mute, volume and sampling frequency, and captured audio
// on isochronous endpoint 0x84. Every USB operation runs on the CPU thread.

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/Emulated/Microphone.h"

namespace IOS::HLE::USB
{
// The guest's controls of one microphone; the capture callback reads the mute byte.
class LogitechMicState final : public CaptureControls
{
public:
  static constexpr u32 kDefaultRate = 48000;

  bool IsCapturing() const override { return true; }
  bool IsGuestMuted() const override { return mute.load() != 0; }
  u32 GetInitialSampleRate() const override { return kDefaultRate; }

  std::atomic<u8> mute = 0;
  std::atomic<u8> volume = 0;
  std::atomic<u32> sample_rate = kDefaultRate;
};

class LogitechMicCapture final : public Microphone
{
public:
  LogitechMicCapture(Core::System& system, const LogitechMicState& state, u8 index);
  ~LogitechMicCapture() override;

  std::string GetCaptureDeviceId() const override;
  std::string GetCaptureStreamName() const override;
  s16 GetGainDecibels() const override;
  bool StoresSamplesBigEndian() const override { return false; }
  bool IsHostMuted() const override;
  u32 GetRingSize() const override;

  // 32 ms of audio at the rate.
  static u32 RingSizeFor(u32 rate) { return rate * 32 / 1000; }

private:
  const LogitechMicState& m_state;
  u8 m_index;
};

class LogitechMic final : public Device
{
public:
  static constexpr u16 kVendorId = 0x046D;
  static constexpr u16 kProductId = 0x0A03;
  static constexpr u8 kEndpointIn = 0x84;
  static constexpr u32 kIsoCompletionUs = 1000;
  static constexpr std::size_t kMaxMicrophones = 4;
  // The full configuration descriptor that GET_DESCRIPTOR returns.
  static const std::array<u8, 121> kConfigurationBlock;

  // The capture it opens on attach records for `system`.
  LogitechMic(Core::System& system, u8 index);
  ~LogitechMic() override;

  DeviceDescriptor GetDeviceDescriptor() const override;
  std::vector<ConfigDescriptor> GetConfigurations() const override;
  std::vector<InterfaceDescriptor> GetInterfaces(u8 config) const override;
  std::vector<EndpointDescriptor> GetEndpoints(u8 config, u8 usb_interface, u8 alt) const override;
  bool Attach() override;
  bool AttachAndChangeInterface(u8 usb_interface) override;
  int CancelTransfer(u8 endpoint) override;
  int ChangeInterface(u8 usb_interface) override;
  int GetNumberOfAltSettings(u8 usb_interface) override;
  int SetAltSetting(u8 alt_setting) override;
  int SubmitTransfer(std::unique_ptr<CtrlMessage> message) override;
  int SubmitTransfer(std::unique_ptr<BulkMessage> message) override;
  int SubmitTransfer(std::unique_ptr<IntrMessage> message) override;
  int SubmitTransfer(std::unique_ptr<IsoMessage> message) override;

  const LogitechMicState& GetState() const { return m_state; }
  // Null until the first attach.
  const LogitechMicCapture* GetCapture() const { return m_capture.get(); }

private:
  int SubmitCtrlTransfer(const CtrlMessage& message);
  int SubmitIsoTransfer(const IsoMessage& message);
  int SetAudioControl(const CtrlMessage& message);
  int GetAudioControl(const CtrlMessage& message);
  int EndpointAudioControl(const CtrlMessage& message);

  Core::System& m_system;
  LogitechMicState m_state;
  u16 m_vid = kVendorId;
  u16 m_pid = kProductId;
  u8 m_index;
  u8 m_active_interface = 0;
  bool m_attached = false;
  // Last: it is destroyed first, before the state its callback reads.
  std::unique_ptr<LogitechMicCapture> m_capture;
};
} // namespace IOS::HLE::USB
