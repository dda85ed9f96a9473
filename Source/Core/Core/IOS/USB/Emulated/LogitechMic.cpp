#include "Core/IOS/USB/Emulated/LogitechMic.h"

#include <algorithm>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Emulated/CaptureTransfers.h"

namespace IOS::HLE::USB
{
namespace
{
// Audio-class requests.
constexpr u8 kSetCur = 0x01;
constexpr u8 kGetCur = 0x81;
constexpr u8 kGetMin = 0x82;
constexpr u8 kGetMax = 0x83;
constexpr u8 kGetRes = 0x84;

// Control selectors: (selector × 256 + request) × 65536 + wIndex, on feature unit 2 of
// interface 0 and on endpoint 0x84.
constexpr u32 Selector(u8 control, u8 request, u16 index)
{
  return (u32{control} << 8 | request) << 16 | index;
}
constexpr u16 kFeatureUnit = 0x0200;
constexpr u8 kMuteControl = 0x01;
constexpr u8 kVolumeControl = 0x02;
constexpr u8 kAutomaticGainControl = 0x07;
constexpr u8 kSamplingFrequencyControl = 0x01;

constexpr s16 kVolumeMin = static_cast<s16>(0x8001);
constexpr s16 kVolumeMax = 0x0800;
constexpr s16 kVolumeResolution = 0x0088;

// What a request the device does not serve, or cannot take, is answered.
constexpr int kControlFailed = -3;

// Logs a request that a control handler does not serve; the handler fails with the result.
int UnknownRequest(const char* handler, const CtrlMessage& message)
{
  const u8 control = message.value >> 8;
  const u8 channel = message.value & 0xFF;
  WARN_LOG_FMT(IOS_USB,
               "{}: Unknown request: bCs={:02x} bCn={:02x} bRequestType={:02x} bRequest={:02x} "
               "bIndex={:02x} aid={:08x}",
               handler, control, static_cast<u8>(channel - 1), message.request_type,
               message.request, message.index, Selector(control, message.request, message.index));
  return kControlFailed;
}

u32 Key(const CtrlMessage& message)
{
  return u32{message.request_type} << 8 | message.request;
}

int WriteBE16(const CtrlMessage& message, u16 value)
{
  const u8 bytes[2] = {static_cast<u8>(value >> 8), static_cast<u8>(value)};
  return static_cast<int>(WriteCtrlData(message, bytes, sizeof(bytes)));
}
} // namespace

const std::array<u8, 121> LogitechMic::kConfigurationBlock{
    0x09, 0x02, 0x79, 0x00, 0x02, 0x01, 0x03, 0x80, 0x3C,                   // configuration
    0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,                   // interface 0/0
    0x09, 0x24, 0x01, 0x00, 0x01, 0x27, 0x00, 0x01, 0x01,                   // control header
    0x0C, 0x24, 0x02, 0x0D, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, // input terminal
    0x09, 0x24, 0x06, 0x02, 0x0D, 0x01, 0x03, 0x00, 0x00,                   // feature unit 2
    0x09, 0x24, 0x03, 0x0A, 0x01, 0x01, 0x00, 0x02, 0x00,                   // output terminal
    0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,                   // interface 1/0
    0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00,                   // interface 1/1
    0x07, 0x24, 0x01, 0x0A, 0x00, 0x01, 0x00,                               // streaming general
    // Format type I: mono, 16 bits, rates 8000, 11025, 22050, 44100 and 48000 Hz.
    0x17, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, 0x05, 0x40, 0x1F, 0x00, 0x11, 0x2B, 0x00, 0x22, 0x56,
    0x00, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00, 0x09, 0x05, 0x84, 0x0D, 0x60, 0x00, 0x01, 0x00,
    0x00,                                     // endpoint 0x84
    0x07, 0x25, 0x01, 0x01, 0x02, 0x01, 0x00, // sampling frequency control
};

LogitechMicCapture::LogitechMicCapture(Core::System& system, const LogitechMicState& state,
                                       u8 index)
    : Microphone(system, state, fmt::format("Logitech Mic {}", index)), m_state(state),
      m_index(index)
{
}

LogitechMicCapture::~LogitechMicCapture()
{
  StreamTerminate();
}

std::string LogitechMicCapture::GetCaptureDeviceId() const
{
  return Config::Get(Config::MAIN_LOGITECH_MIC_MICROPHONE[m_index]);
}

std::string LogitechMicCapture::GetCaptureStreamName() const
{
  return fmt::format("Orvex Emulated Logitech USB Microphone {}", m_index);
}

s16 LogitechMicCapture::GetGainDecibels() const
{
  return Config::Get(Config::MAIN_LOGITECH_MIC_VOLUME_MODIFIER[m_index]);
}

bool LogitechMicCapture::IsHostMuted() const
{
  return Config::Get(Config::MAIN_LOGITECH_MIC_MUTED[m_index]);
}

u32 LogitechMicCapture::GetRingSize() const
{
  return RingSizeFor(m_state.sample_rate.load());
}

LogitechMic::LogitechMic(Core::System& system, u8 index) : m_system(system), m_index(index)
{
  m_id = u64{kVendorId} << 32 | u64{kProductId} << 16 | u64{0x09} << 8 | u64(index + 1);
}

LogitechMic::~LogitechMic() = default;

DeviceDescriptor LogitechMic::GetDeviceDescriptor() const
{
  return {0x12, 0x01, 0x0200, 0, 0, 0, 8, m_vid, m_pid, 0x0001, 1, 2, 0, 1};
}

std::vector<ConfigDescriptor> LogitechMic::GetConfigurations() const
{
  return {{9, 2, 0x0079, 2, 1, 3, 0x80, 0x3C}};
}

std::vector<InterfaceDescriptor> LogitechMic::GetInterfaces(u8) const
{
  return {
      {9, 4, 0, 0, 0, 1, 1, 0, 0},
      {9, 4, 1, 0, 0, 1, 2, 0, 0},
      {9, 4, 1, 1, 1, 1, 2, 0, 0},
  };
}

std::vector<EndpointDescriptor> LogitechMic::GetEndpoints(u8, u8 usb_interface, u8 alt) const
{
  if (usb_interface != 1 || alt != 1)
    return {};
  return {{9, 5, kEndpointIn, 0x0D, 0x0060, 1}};
}

bool LogitechMic::Attach()
{
  if (m_attached)
    return true;
  if (m_capture == nullptr)
  {
    m_capture = std::make_unique<LogitechMicCapture>(m_system, m_state, m_index);
    m_capture->StreamInit();
  }
  m_attached = true;
  return true;
}

bool LogitechMic::AttachAndChangeInterface(u8 usb_interface)
{
  Attach();
  m_active_interface = usb_interface;
  return true;
}

int LogitechMic::CancelTransfer(u8)
{
  return kUSBSuccess;
}

int LogitechMic::ChangeInterface(u8 usb_interface)
{
  m_active_interface = usb_interface;
  return kUSBSuccess;
}

int LogitechMic::GetNumberOfAltSettings(u8 usb_interface)
{
  return usb_interface == 1 ? 2 : 0;
}

int LogitechMic::SetAltSetting(u8)
{
  return kUSBSuccess;
}

int LogitechMic::SubmitTransfer(std::unique_ptr<CtrlMessage> message)
{
  if (!message->IsValid())
    return kUSBInvalid;
  const int result = SubmitCtrlTransfer(*message);
  message->GetEmulationKernel().EnqueueIPCReply(message->ios_request, result);
  return kUSBSuccess;
}

int LogitechMic::SubmitTransfer(std::unique_ptr<BulkMessage> message)
{
  message->GetEmulationKernel().EnqueueIPCReply(message->ios_request, kUSBSuccess);
  return kUSBSuccess;
}

int LogitechMic::SubmitTransfer(std::unique_ptr<IntrMessage> message)
{
  message->GetEmulationKernel().EnqueueIPCReply(message->ios_request, kUSBSuccess);
  return kUSBSuccess;
}

int LogitechMic::SubmitTransfer(std::unique_ptr<IsoMessage> message)
{
  if (!message->IsValid())
    return kUSBInvalid;
  return SubmitIsoTransfer(*message);
}

int LogitechMic::SubmitCtrlTransfer(const CtrlMessage& message)
{
  struct Handler
  {
    u32 first;
    u32 last;
    int (LogitechMic::*handle)(const CtrlMessage&);
    const char* failure;
  };
  static constexpr std::array<Handler, 5> kHandlers{{
      {0x2101, 0x2104, &LogitechMic::SetAudioControl, "Set Control HOST2DEVICE Failed"},
      {0x2201, 0x2204, &LogitechMic::EndpointAudioControl, "Enndpoint Control Failed"},
      {0x2281, 0x2284, &LogitechMic::EndpointAudioControl, "Enndpoint Control Failed"},
      {0xA101, 0xA104, &LogitechMic::SetAudioControl, "Set Control Failed"},
      {0xA181, 0xA184, &LogitechMic::GetAudioControl, "Get Control Failed"},
  }};

  const u32 key = Key(message);
  if (key == 0x010B)
  {
    m_active_interface = static_cast<u8>(message.index);
    return message.length;
  }
  if (key == 0x8006)
  {
    WriteCtrlData(message, kConfigurationBlock.data(), kConfigurationBlock.size());
    return kUSBSuccess;
  }
  const auto handler =
      std::find_if(kHandlers.begin(), kHandlers.end(),
                   [key](const Handler& h) { return key >= h.first && key <= h.last; });
  if (handler == kHandlers.end())
  {
    NOTICE_LOG_FMT(IOS_USB, "Unknown command");
    return kControlFailed;
  }
  const int result = (this->*handler->handle)(message);
  if (result >= 0)
    return result;
  ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}:{}] {} index={:04x} value={:04x} ret={}", m_vid, m_pid,
                m_index, m_active_interface, handler->failure, message.index, message.value,
                result);
  // A refused sampling rate stalls; every other failure reads as an unknown request.
  return result == kUSBStalled ? kUSBStalled : kControlFailed;
}

int LogitechMic::SetAudioControl(const CtrlMessage& message)
{
  const u8 control = message.value >> 8;
  const u8 channel = message.value & 0xFF;
  const u32 selector = Selector(control, message.request, message.index);
  const std::vector<u8> data = ReadCtrlData(message);
  switch (selector)
  {
  case Selector(kMuteControl, kSetCur, kFeatureUnit):
    if (data.empty())
      return kControlFailed;
    m_state.mute = data[0] & 1;
    return kUSBSuccess;
  case Selector(kVolumeControl, kSetCur, kFeatureUnit):
  {
    if (channel > 1 || data.size() < 2)
      return kControlFailed;
    const u16 biased = static_cast<u16>((data[0] << 8 | data[1]) + 0x8000);
    m_state.volume = static_cast<u8>(std::min<u32>((biased * 255u + 0x4400) / 0x8800, 255));
    return kUSBSuccess;
  }
  case Selector(kAutomaticGainControl, kSetCur, kFeatureUnit):
    return kUSBSuccess;
  default:
    return UnknownRequest("SetAudioControl", message);
  }
}

int LogitechMic::GetAudioControl(const CtrlMessage& message)
{
  const u8 control = message.value >> 8;
  const u8 channel = message.value & 0xFF;
  const u32 selector = Selector(control, message.request, message.index);
  const bool volume = control == kVolumeControl && message.index == kFeatureUnit;
  if (volume && channel > 1)
    return kControlFailed;
  switch (selector)
  {
  case Selector(kMuteControl, kGetCur, kFeatureUnit):
  {
    const u8 muted = m_state.mute.load() != 0 ? 1 : 0;
    return static_cast<int>(WriteCtrlData(message, &muted, 1));
  }
  case Selector(kVolumeControl, kGetCur, kFeatureUnit):
    return WriteBE16(message,
                     static_cast<u16>((m_state.volume.load() * 0x8800u + 127) / 255 - 0x8000));
  case Selector(kVolumeControl, kGetMin, kFeatureUnit):
    return WriteBE16(message, static_cast<u16>(kVolumeMin));
  case Selector(kVolumeControl, kGetMax, kFeatureUnit):
    return WriteBE16(message, static_cast<u16>(kVolumeMax));
  case Selector(kVolumeControl, kGetRes, kFeatureUnit):
    return WriteBE16(message, static_cast<u16>(kVolumeResolution));
  default:
    return UnknownRequest("GetAudioControl", message);
  }
}

int LogitechMic::EndpointAudioControl(const CtrlMessage& message)
{
  const u8 control = message.value >> 8;
  const u8 channel = message.value & 0xFF;
  const u32 selector = Selector(control, message.request, message.index);
  switch (selector)
  {
  case Selector(kSamplingFrequencyControl, kSetCur, kEndpointIn):
  {
    if (channel == 1)
    {
      WARN_LOG_FMT(IOS_USB, "EndpointAudioControl: Unsupported SAMPLER_FREQ_CONTROL set [cn={:d}]",
                   0);
      return kUSBSuccess;
    }
    if (channel != 0)
      return kUSBSuccess;
    const std::vector<u8> data = ReadCtrlData(message);
    if (data.size() < 3)
      return kControlFailed;
    const u32 rate = data[0] | data[1] << 8 | data[2] << 16;
    // A ring under one block of samples could never be read: the stream keeps its rate.
    if (LogitechMicCapture::RingSizeFor(rate) < Microphone::kBlockSamples)
    {
      WARN_LOG_FMT(IOS_USB, "EndpointAudioControl: sampling frequency {} Hz refused", rate);
      return kUSBStalled;
    }
    if (rate != m_state.sample_rate.load())
    {
      m_state.sample_rate = rate;
      if (m_capture != nullptr)
        m_capture->StreamStart(rate);
    }
    return kUSBSuccess;
  }
  case Selector(kSamplingFrequencyControl, kGetCur, kEndpointIn):
  {
    // Most significant byte first, unlike the SET_CUR data.
    const u32 rate = m_state.sample_rate.load();
    const u8 bytes[3] = {static_cast<u8>(rate >> 16), static_cast<u8>(rate >> 8),
                         static_cast<u8>(rate)};
    return static_cast<int>(WriteCtrlData(message, bytes, sizeof(bytes)));
  }
  default:
    return UnknownRequest("SetAudioControl", message);
  }
}

int LogitechMic::SubmitIsoTransfer(const IsoMessage& message)
{
  u8* const buffer = ResolveIsoBuffer(message);
  if (buffer == nullptr)
  {
    ERROR_LOG_FMT(IOS_USB, "Logitech USB Microphone command invalid");
    return kUSBInvalid;
  }
  if (message.endpoint == kEndpointIn)
  {
    ServeCapturedSamples(message, buffer, m_capture.get(), "Microphone");
  }
  else
  {
    WARN_LOG_FMT(IOS_USB,
                 "Logitech Mic isochronous transfer, unsupported endpoint: length={:04x} "
                 "endpoint={:02x} num_packets={:02x}",
                 message.length, message.endpoint, message.num_packets);
  }
  message.ScheduleTransferCompletion(static_cast<s32>(message.length), kIsoCompletionUs);
  return kUSBSuccess;
}
} // namespace IOS::HLE::USB
