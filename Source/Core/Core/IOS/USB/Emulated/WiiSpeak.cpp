/*
 * Presents a USB microphone whose settings the guest reads and writes as registers through vendor
 * control requests. The register values live in one state object, which the capture also holds as
 * its view of the guest's controls, so a write here reaches the audio side without a further call;
 * only a new sample rate has to restart the stream. Isochronous transfers then carry the captured
 * samples to the guest. The capture exists from the first attach on, and register access must work
 * before that too.
 */
#include "Core/IOS/USB/Emulated/WiiSpeak.h"

#include <algorithm>
#include <iterator>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Emulated/CaptureTransfers.h"

namespace IOS::HLE::USB
{
namespace
{
// The numbers are even because SubmitCtrlTransfer clears bit 0 before it looks a register up; an
// odd entry could not be matched.
enum Register : u8
{
  kSampling = 0x00,
  kSamplerFreq = 0x02,
  kSamplerGain = 0x04,
  kMute = 0x0C,
  kRegister14 = 0x14,
  kSpeakerState = 0x38,
};

// Sampler frequency codes and the rates they select.
struct RateCode
{
  u16 code;
  u32 rate;
};
// Code 2 has no entry, so writing it selects the 16000 Hz fallback.
constexpr std::array<RateCode, 3> kRates{{{0, 8000}, {1, 11025}, {3, 16000}}};
constexpr u16 kRate16kHz = 3;

// Sampler gain codes (after masking with 0xFCFF) and their decibels; reads answer 0x0300 | code.
constexpr std::array<u32, 4> kGains{0, 15, 30, 36};
constexpr u32 kGain36dB = 36;

// Speaker-state sub-registers, chosen by argument 1.
constexpr u16 kSpeakerEnable = 0x1010;
constexpr u16 kSpeakerState2001 = 0x2001;
constexpr u16 kSpeakerLoudness = 0x2004;
constexpr u16 kSpeakerState200D = 0x200D;

constexpr u32 kGetInterfaceUs = 100;

// Joins both bytes so that one switch can tell requests apart: type 0xC1 with request 0x06 gives
// 0xC106.
u32 Key(const CtrlMessage& message)
{
  return u32{message.request_type} << 8 | message.request;
}
} // namespace

// The base class keeps a reference to the state, not a copy, so the state must outlive the
// capture.
WiiSpeakCapture::WiiSpeakCapture(Core::System& system, const WiiSpeakState& state)
    : Microphone(system, state, "Wii Speak Worker")
{
}

// After this body the object is only a Microphone, in which the settings below are pure virtual; a
// callback arriving then would have no function to run.
WiiSpeakCapture::~WiiSpeakCapture()
{
  StreamTerminate();
}

std::string WiiSpeakCapture::GetCaptureDeviceId() const
{
  return Config::Get(Config::MAIN_WII_SPEAK_MICROPHONE);
}

std::string WiiSpeakCapture::GetCaptureStreamName() const
{
  return "Orvex Emulated Wii Speak";
}

s16 WiiSpeakCapture::GetGainDecibels() const
{
  return Config::Get(Config::MAIN_WII_SPEAK_VOLUME_MODIFIER);
}

bool WiiSpeakCapture::IsHostMuted() const
{
  return Config::Get(Config::MAIN_WII_SPEAK_MUTED);
}

WiiSpeak::WiiSpeak(Core::System& system) : m_system(system)
{
  m_id = u64{kVendorId} << 32 | u64{kProductId} << 16 | 0x0901;
}

WiiSpeak::~WiiSpeak() = default;

DeviceDescriptor WiiSpeak::GetDeviceDescriptor() const
{
  return {0x12, 0x01, 0x0200, 0, 0, 0, 0x10, m_vid, m_pid, 0x0214, 1, 2, 0, 1};
}

std::vector<ConfigDescriptor> WiiSpeak::GetConfigurations() const
{
  // The total length 0x30 is 48 bytes: 9 for the configuration, 9 for each of two alternate
  // settings and 7 for each of three endpoints.
  return {{9, 2, 0x0030, 1, 1, 0, 0x80, 0x32}};
}

std::vector<InterfaceDescriptor> WiiSpeak::GetInterfaces(u8) const
{
  // Both entries describe interface 0. Alternate 0 has no endpoints and so reserves no isochronous
  // bandwidth; alternate 1 has all three.
  return {
      {9, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0},
      {9, 4, 0, 1, 3, 0xFF, 0xFF, 0xFF, 0},
  };
}

std::vector<EndpointDescriptor> WiiSpeak::GetEndpoints(u8, u8, u8) const
{
  return {
      {7, 5, kEndpointAudioIn, 0x01, 0x0020, 1},
      {7, 5, 0x02, 0x02, 0x0020, 0},
      {7, 5, kEndpointSpeakerIso, 0x01, 0x0040, 1},
  };
}

// The host's input is opened at the first attach rather than on construction, so a device that is
// merely listed does not start recording. Further calls return early and keep the running stream.
bool WiiSpeak::Attach()
{
  if (m_attached)
    return true;
  if (m_capture == nullptr)
  {
    m_capture = std::make_unique<WiiSpeakCapture>(m_system, m_state);
    m_capture->StreamInit();
  }
  m_attached = true;
  return true;
}

bool WiiSpeak::AttachAndChangeInterface(u8 usb_interface)
{
  Attach();
  m_active_interface = usb_interface;
  return true;
}

int WiiSpeak::CancelTransfer(u8 endpoint)
{
  INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] Cancelling transfers (endpoint {:#x})", m_vid, m_pid,
               m_active_interface, endpoint);
  return kUSBSuccess;
}

int WiiSpeak::ChangeInterface(u8 usb_interface)
{
  m_active_interface = usb_interface;
  return kUSBSuccess;
}

int WiiSpeak::GetNumberOfAltSettings(u8)
{
  return 0;
}

int WiiSpeak::SetAltSetting(u8)
{
  return kUSBSuccess;
}

int WiiSpeak::SubmitTransfer(std::unique_ptr<CtrlMessage> message)
{
  if (!message->IsValid())
    return kUSBInvalid;
  return SubmitCtrlTransfer(*message);
}

int WiiSpeak::SubmitTransfer(std::unique_ptr<BulkMessage> message)
{
  // Speaker data is not played.
  message->GetEmulationKernel().EnqueueIPCReply(message->ios_request, kUSBSuccess);
  return kUSBSuccess;
}

// GetEndpoints lists no interrupt endpoint, so such a transfer is simply acknowledged, with no
// data.
int WiiSpeak::SubmitTransfer(std::unique_ptr<IntrMessage> message)
{
  message->GetEmulationKernel().EnqueueIPCReply(message->ios_request, kUSBSuccess);
  return kUSBSuccess;
}

int WiiSpeak::SubmitTransfer(std::unique_ptr<IsoMessage> message)
{
  if (!message->IsValid())
    return kUSBInvalid;
  return SubmitIsoTransfer(*message);
}

// Cases that break out are answered at once with result. The return value says only that the
// message was handled: a stall reaches the guest through the reply.
int WiiSpeak::SubmitCtrlTransfer(const CtrlMessage& message)
{
  s32 result = kUSBSuccess;
  switch (Key(message))
  {
  case 0x010B:
    INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] REQUEST_SET_INTERFACE index={:04x} value={:04x}",
                 m_vid, m_pid, m_active_interface, message.index, message.value);
    m_active_interface = static_cast<u8>(message.index);
    result = message.length;
    break;
  case 0x4100:
    m_reset = false;
    break;
  case 0x810A:
  {
    // Reports alternate 1, the setting that has the endpoints. The case schedules its own
    // completion and returns, since falling through to the common reply would answer the message
    // twice.
    const u8 alternate = 1;
    WriteCtrlData(message, &alternate, 1);
    message.ScheduleTransferCompletion(1, kGetInterfaceUs);
    return kUSBSuccess;
  }
  case 0xC106:
  {
    // Hands out the old flag and then sets it: after a 0x4100 request the first read gives 0 and
    // the next gives 1.
    const u8 was_reset = m_reset ? 1 : 0;
    m_reset = true;
    WriteCtrlData(message, &was_reset, 1);
    break;
  }
  case 0x4101:
  case 0xC102:
  {
    std::vector<u8> block = ReadCtrlData(message);
    // A block too short for its register and arguments changes nothing and stalls.
    if (block.size() < kRegisterBlockSize)
    {
      WARN_LOG_FMT(IOS_USB, "Wii Speak register request of {} byte(s) refused", block.size());
      result = kUSBStalled;
      break;
    }
    // The block holds the register in byte 1 and two big-endian arguments in bytes 2 to 5.
    // Clearing bit 0 makes 0x0D address register 0x0C.
    const u8 reg = block[1] & ~1;
    u16 arg1 = static_cast<u16>(block[2] << 8 | block[3]);
    u16 arg2 = static_cast<u16>(block[4] << 8 | block[5]);
    if (message.request_type == 0x41)
    {
      SetRegister(reg, arg1, arg2);
      break;
    }
    // Both arguments go in with the guest's values, so whatever GetRegister leaves alone returns
    // unchanged. Only bytes 2 to 5 are replaced in the block sent back.
    GetRegister(reg, arg1, arg2);
    const u8 answer[4] = {static_cast<u8>(arg1 >> 8), static_cast<u8>(arg1),
                          static_cast<u8>(arg2 >> 8), static_cast<u8>(arg2)};
    std::copy(std::begin(answer), std::end(answer), block.begin() + 2);
    WriteCtrlData(message, block.data(), static_cast<u32>(block.size()));
    break;
  }
  default:
    NOTICE_LOG_FMT(IOS_USB, "Unknown command");
    break;
  }
  message.GetEmulationKernel().EnqueueIPCReply(message.ios_request, result);
  return kUSBSuccess;
}

void WiiSpeak::SetRegister(u8 reg, u16 arg1, u16 arg2)
{
  switch (reg)
  {
  case kSampling:
    // The capture callback reads this from cubeb's thread while the guest writes it here, hence an
    // atomic.
    m_state.sampling = arg1 != 0;
    return;
  case kSamplerFreq:
  {
    const auto it = std::find_if(kRates.begin(), kRates.end(),
                                 [arg1](const RateCode& rate) { return rate.code == arg1; });
    if (it == kRates.end())
    {
      WARN_LOG_FMT(IOS_USB,
                   "Wii Speak unsupported SAMPLER_FREQ set (arg1={:04x}, arg2={:04x}) defaulting "
                   "to FREQ_16KHZ",
                   arg1, arg2);
    }
    // Code 1 stores 11025, an unknown code 16000. Before the first attach the rate is only stored,
    // as there is no stream to restart.
    m_state.sample_rate = it != kRates.end() ? it->rate : 16000;
    if (m_capture != nullptr)
      m_capture->StreamStart(m_state.sample_rate);
    return;
  }
  case kSamplerGain:
  {
    WARN_LOG_FMT(IOS_USB, "Wii Speak SAMPLER_GAIN set (arg1={:04x}, arg2={:04x}) not implemented",
                 arg1, arg2);
    // The mask removes the 0x0300 that reads add, so a value read can be written back: 0x0302
    // becomes 2, which selects 30 dB. Other high bits survive and lead to the fallback, as with
    // 0x0402.
    const u16 code = arg1 & 0xFCFF;
    if (code >= kGains.size())
    {
      WARN_LOG_FMT(IOS_USB,
                   "Wii Speak unsupported SAMPLER_GAIN set (arg1={:04x}, arg2={:04x}) defaulting "
                   "to GAIN_36dB",
                   arg1, arg2);
    }
    m_state.gain = code < kGains.size() ? kGains[code] : kGain36dB;
    return;
  }
  case kMute:
    m_state.mute = arg1 != 0;
    return;
  case kRegister14:
    m_state.register_14 = arg1 != 0;
    return;
  case kSpeakerState:
    if (arg1 == kSpeakerEnable)
      m_state.speaker = arg2 == 0;
    else if (arg1 != kSpeakerState2001 && arg1 != kSpeakerLoudness && arg1 != kSpeakerState200D)
      WARN_LOG_FMT(IOS_USB, "Wii Speak unsupported SP_STATE set (arg1={:04x}, arg2={:04x})", arg1,
                   arg2);
    return;
  default:
    WARN_LOG_FMT(IOS_USB,
                 "Wii Speak unsupported register set (reg={:02x}, arg1={:04x}, arg2={:04x})", reg,
                 arg1, arg2);
    return;
  }
}

// For the speaker-state register arg1 is an input that picks the sub-register and the value comes
// back in arg2; the other registers answer in arg1.
void WiiSpeak::GetRegister(u8 reg, u16& arg1, u16& arg2) const
{
  switch (reg)
  {
  case kSampling:
    arg1 = m_state.sampling.load() ? 1 : 0;
    return;
  case kSamplerFreq:
  {
    const u32 rate = m_state.sample_rate;
    // Reverses the table lookup of SetRegister, so 11025 reads as code 1. SetRegister stores only
    // rates from the table, which it can find again here.
    const auto it = std::find_if(kRates.begin(), kRates.end(),
                                 [rate](const RateCode& entry) { return entry.rate == rate; });
    if (it == kRates.end())
    {
      WARN_LOG_FMT(IOS_USB,
                   "Wii Speak unsupported SAMPLER_FREQ get (arg1={:04x}, arg2={:04x}) defaulting "
                   "to FREQ_16KHZ",
                   arg1, arg2);
    }
    arg1 = it != kRates.end() ? it->code : kRate16kHz;
    return;
  }
  case kSamplerGain:
  {
    const auto it = std::find(kGains.begin(), kGains.end(), m_state.gain);
    if (it == kGains.end())
    {
      WARN_LOG_FMT(IOS_USB,
                   "Wii Speak unsupported SAMPLER_GAIN get (arg1={:04x}, arg2={:04x}) defaulting "
                   "to GAIN_36dB",
                   arg1, arg2);
    }
    // The code is the position in the table: 30 dB is at index 2 and reads as 0x0302.
    const u16 code = static_cast<u16>(it != kGains.end() ? it - kGains.begin() : kGains.size() - 1);
    arg1 = 0x0300 | code;
    return;
  }
  case kMute:
    arg1 = m_state.mute.load() ? 1 : 0;
    return;
  case kRegister14:
    arg1 = m_state.register_14 ? 1 : 0;
    return;
  case kSpeakerState:
    if (arg1 == kSpeakerEnable)
      arg2 = 1;
    // Before the first attach there is no capture to measure: no sampling, no loudness.
    else if (arg1 == kSpeakerLoudness)
      arg2 = m_capture != nullptr ? m_capture->GetLoudness() : 0;
    else if (arg1 != kSpeakerState2001 && arg1 != kSpeakerState200D)
      WARN_LOG_FMT(IOS_USB, "Wii Speak unsupported SP_STATE get (arg1={:04x}, arg2={:04x})", arg1,
                   arg2);
    return;
  // An unknown register leaves both arguments as they came, so the guest gets its own values back.
  default:
    WARN_LOG_FMT(IOS_USB,
                 "Wii Speak unsupported register get (reg={:02x}, arg1={:08x}, arg2={:08x})", reg,
                 arg1, arg2);
    return;
  }
}

// An unresolved buffer is refused with no completion scheduled. Otherwise the transfer completes
// with success whichever endpoint it names, and speaker data is dropped without a warning.
int WiiSpeak::SubmitIsoTransfer(const IsoMessage& message)
{
  u8* const buffer = ResolveIsoBuffer(message);
  if (buffer == nullptr)
  {
    ERROR_LOG_FMT(IOS_USB, "Wii Speak command invalid");
    return kUSBInvalid;
  }
  // The capture pointer is null until the first attach, so the callee has to accept that.
  if (message.endpoint == kEndpointAudioIn)
    ServeCapturedSamples(message, buffer, m_capture.get(), "Wii Speak");
  else if (message.endpoint != kEndpointSpeakerIso)
    WARN_LOG_FMT(IOS_USB, "Wii Speak unsupported isochronous transfer (endpoint={:02x})",
                 message.endpoint);
  message.ScheduleTransferCompletion(kUSBSuccess, kIsoCompletionUs);
  return kUSBSuccess;
}
} // namespace IOS::HLE::USB
