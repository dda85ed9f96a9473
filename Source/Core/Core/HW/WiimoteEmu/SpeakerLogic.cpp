/*
 * Turns the sample bytes a game writes to the speaker into 16-bit samples for the mixer. Writes to
 * register 0 are the stream; all others only set registers, which SpeakerData reads afresh for
 * every block. ADPCM state runs on from block to block, so blocks must arrive in order and Reset
 * must separate unrelated streams.
 */
#include "Core/HW/WiimoteEmu/SpeakerLogic.h"

#include <algorithm>
#include <array>

#include "AudioCommon/Mixer.h"
#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"

namespace WiimoteEmu
{
namespace
{
constexpr std::array<s32, 16> kAdpcmMultipliers{1,  3,  5,  7,  9,  11,  13,  15,
                                                -1, -3, -5, -7, -9, -11, -13, -15};
constexpr std::array<s32, 16> kAdpcmStepFactors{230, 230, 230, 230, 307, 409, 512, 614,
                                                230, 230, 230, 230, 307, 409, 512, 614};
// The largest sample data of one speaker report; also bounds the decoded samples of one call.
constexpr int kMaxSpeakerData = 20;

struct Format
{
  u8 value;
  u32 base;
  float volume_limit;
  int samples_per_byte;
};
constexpr std::array<Format, 2> kFormats{{
    {SpeakerLogic::kFormatPcm8, 12'000'000, 255.0f, 1},
    {SpeakerLogic::kFormatAdpcm, 6'000'000, 127.0f, 2},
}};

u8 Volume(float side, float scale)
{
  return static_cast<u8>(std::min(static_cast<int>(std::min(1.0f, side) * scale), 255));
}
} // namespace

s16 AdpcmState::Decode(u8 nibble)
{
  // The old step is used before it is adapted, and nibble must be 0-15. From the start state,
  // nibble 7 gives 127 * 15 / 8 = 238 and then a step of 127 * 614 >> 8 = 304.
  predictor = std::clamp(predictor + step * kAdpcmMultipliers[nibble] / 8, -32768, 32767);
  step = std::clamp((step * kAdpcmStepFactors[nibble]) >> 8, kMinStep, kMaxStep);
  return static_cast<s16>(predictor);
}

SpeakerLogic::SpeakerLogic(u8 channel, MixerSource mixer)
    : m_channel(channel), m_mixer(std::move(mixer))
{
}

int SpeakerLogic::BusRead(u8 slave_addr, u8 addr, int count, u8* data_out)
{
  if (slave_addr != kSpeakerSlaveAddress)
    return 0;
  return RegisterRead(m_registers, addr, count, data_out);
}

int SpeakerLogic::BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in)
{
  if (slave_addr != kSpeakerSlaveAddress)
    return 0;
  if (addr != 0)
    return RegisterWrite(m_registers, addr, count, data_in);
  // Stream bytes are never stored in the registers, and the full count is returned even when
  // SpeakerData drops them.
  SpeakerData(data_in, count, static_cast<float>(m_speaker_pan.GetValue() / 100));
  return count;
}

void SpeakerLogic::SpeakerData(const u8* data, int length, float pan)
{
  const u16 rate_divisor =
      static_cast<u16>(m_registers[kRateRegister] | (m_registers[kRateRegister + 1] << 8));
  if (!m_enabled || rate_divisor == 0 || length <= 0)
    return;
  const u8 format_value = m_registers[kFormatRegister];
  const auto format = std::find_if(kFormats.begin(), kFormats.end(),
                                   [&](const Format& f) { return f.value == format_value; });
  if (format == kFormats.end())
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Unknown speaker format {:x}", format_value);
    return;
  }
  // A speaker report carries at most 20 bytes; longer data from elsewhere is cut there.
  length = std::min(length, kMaxSpeakerData);

  std::array<s16, kMaxSpeakerData * 2> samples;
  int count = 0;
  for (int i = 0; i < length; ++i)
  {
    if (format->value == kFormatPcm8)
    {
      samples[count++] = static_cast<s16>(static_cast<s8>(data[i]) * 256);
    }
    else
    {
      samples[count++] = m_adpcm.Decode(data[i] >> 4);
      samples[count++] = m_adpcm.Decode(data[i] & 0xF);
    }
  }

  const float volume = m_registers[kVolumeRegister];
  // A volume above the format's limit counts as full. For ADPCM, 64 gives 64 * 256 / 127, about
  // 129. Panning lowers only the far side: at 0.5 the left gets half and the right stays whole.
  const float scale = volume * 256 / std::max(volume, format->volume_limit);
  pan = std::clamp(pan, -1.0f, 1.0f);
  Mixer* const mixer = m_mixer ? m_mixer() : nullptr;
  if (!mixer)
    return;
  mixer->SetSpeakerVolume(m_channel, Volume(1 - pan, scale), Volume(1 + pan, scale));
  // Despite its name this is a divisor of 54,000,000. An ADPCM register value of 2000 means
  // 6,000,000 / 2000 = 3000 samples per second, passed on as 18000.
  const u32 rate = 108'000'000 / (2 * (format->base / rate_divisor));
  mixer->PushSpeakerSamples(m_channel, samples.data(), count, rate);
}

void SpeakerLogic::Reset()
{
  m_registers.fill(0);
  m_adpcm = AdpcmState{};
}

void SpeakerLogic::DoState(PointerWrap& p)
{
  // Saved states depend on this order.
  p.Do(m_adpcm.predictor);
  p.Do(m_adpcm.step);
  p.Do(m_registers);
}
} // namespace WiimoteEmu
