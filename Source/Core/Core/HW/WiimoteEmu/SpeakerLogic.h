#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "Common/CommonTypes.h"
#include "Core/HW/WiimoteEmu/I2CBus.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"

class Mixer;
class PointerWrap;

namespace WiimoteEmu
{
// The Yamaha ADPCM decoder state of the speaker; it runs on across reports.
struct AdpcmState
{
  static constexpr s32 kMinStep = 127;
  static constexpr s32 kMaxStep = 0x6000;

  s32 predictor = 0;
  s32 step = kMinStep;

  s16 Decode(u8 nibble);
};

// The speaker behind I2C slave 0x51: the game sets format, rate and volume in its registers and
// streams samples into register 0, which go to the mixer's speaker channel of this remote.
class SpeakerLogic final : public I2CSlave
{
public:
  static constexpr u8 kFormatRegister = 0x02;
  static constexpr u8 kRateRegister = 0x03;
  static constexpr u8 kVolumeRegister = 0x05;
  static constexpr u8 kFormatAdpcm = 0x00;
  static constexpr u8 kFormatPcm8 = 0x40;

  // The mixer of the running sound stream, or null when there is none.
  using MixerSource = std::function<Mixer*()>;

  SpeakerLogic(u8 channel, MixerSource mixer);

  int BusRead(u8 slave_addr, u8 addr, int count, u8* data_out) override;
  int BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in) override;

  // pan from -1 (left) to 1 (right).
  void SpeakerData(const u8* data, int length, float pan);
  void Reset();
  void DoState(PointerWrap& p);
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }
  // Where the decoded samples go from now on; none drops them.
  void SetMixerSource(MixerSource mixer) { m_mixer = std::move(mixer); }

  // The "Speaker Pan" setting's value, percent from -100 to 100.
  ControllerEmu::SettingValue<double>& GetSpeakerPanValue() { return m_speaker_pan; }

private:
  RegisterBank m_registers{};
  AdpcmState m_adpcm;
  ControllerEmu::SettingValue<double> m_speaker_pan;
  // Set by the configuration's change callback, on whatever thread changes the setting.
  std::atomic<bool> m_enabled = false;
  const u8 m_channel;
  MixerSource m_mixer;
};
} // namespace WiimoteEmu
