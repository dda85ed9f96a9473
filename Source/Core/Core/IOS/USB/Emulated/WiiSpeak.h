#pragma once

// The emulated Wii Speak (057e:0308): a vendor-class microphone whose guest driver reads and
// writes a small register set with vendor control requests and reads captured audio, stored
// big-endian, from isochronous endpoint 0x81. Every USB operation runs on the CPU thread.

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
// The register state; the capture callback reads the two atomics.
class WiiSpeakState final : public CaptureControls
{
public:
  static constexpr u32 kInitialRate = 16000;

  bool IsCapturing() const override { return sampling.load(); }
  bool IsGuestMuted() const override { return mute.load(); }
  u32 GetInitialSampleRate() const override { return kInitialRate; }

  std::atomic<bool> sampling = false;
  std::atomic<bool> mute = false;
  u32 sample_rate = 0;
  u32 gain = 0;
  bool register_14 = false;
  bool speaker = false;
};

class WiiSpeakCapture final : public Microphone
{
public:
  static constexpr u32 kRingSize = 16000;

  WiiSpeakCapture(Core::System& system, const WiiSpeakState& state);
  ~WiiSpeakCapture() override;

  std::string GetCaptureDeviceId() const override;
  std::string GetCaptureStreamName() const override;
  s16 GetGainDecibels() const override;
  bool StoresSamplesBigEndian() const override { return true; }
  bool IsHostMuted() const override;
  u32 GetRingSize() const override { return kRingSize; }
};

class WiiSpeak final : public Device
{
public:
  static constexpr u16 kVendorId = 0x057E;
  static constexpr u16 kProductId = 0x0308;
  static constexpr u8 kEndpointAudioIn = 0x81;
  static constexpr u8 kEndpointSpeakerIso = 0x03;
  static constexpr u32 kIsoCompletionUs = 2000;
  // Bytes of a register request's data: a pad byte, the register, two 16-bit arguments.
  static constexpr u32 kRegisterBlockSize = 6;

  // The capture it opens on attach records for `system`.
  explicit WiiSpeak(Core::System& system);
  ~WiiSpeak() override;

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

  const WiiSpeakState& GetState() const { return m_state; }
  // Null until the first attach.
  const WiiSpeakCapture* GetCapture() const { return m_capture.get(); }

private:
  int SubmitCtrlTransfer(const CtrlMessage& message);
  int SubmitIsoTransfer(const IsoMessage& message);
  void SetRegister(u8 reg, u16 arg1, u16 arg2);
  void GetRegister(u8 reg, u16& arg1, u16& arg2) const;

  Core::System& m_system;
  WiiSpeakState m_state;
  u16 m_vid = kVendorId;
  u16 m_pid = kProductId;
  u8 m_active_interface = 0;
  bool m_attached = false;
  bool m_reset = false;
  // Last: it is destroyed first, before the state its callback reads.
  std::unique_ptr<WiiSpeakCapture> m_capture;
};
} // namespace IOS::HLE::USB
