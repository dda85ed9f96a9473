#pragma once

#include <array>
#include <span>

#include "Common/CommonTypes.h"
#include "Core/HW/DSPHLE/AXUCode.h"

namespace DSP::HLE
{
// The Wii versions of AX: 3 ms frames, a third aux bus, the Wii Remote speakers, ramped output
// and aux volumes, and a PB layout per version.
class AXWiiUCode final : public AXUCode
{
public:
  static constexpr u32 kSamplesPerWiiFrame = 3 * kSamplesPerMillisecond;
  static constexpr u32 kRemoteSamplesPerMillisecond = 6;
  static constexpr u32 kRemoteSamplesPerFrame = 3 * kRemoteSamplesPerMillisecond;
  static constexpr u32 kRemoteChannels = 8;

  AXWiiUCode(DSPHLE& dsphle, u32 crc);

  void DoState(PointerWrap& p) override;
  void HandleCommandList() override;

  AXMixControl TranslateMixerControl(u32 mixer_control) const;
  // The 96 ramp values from last to next; last becomes next.
  static std::array<u16, kSamplesPerWiiFrame> GenerateVolumeRamp(u16* last, u16 next);

  // A run of PB words at a guest byte offset.
  struct PBPiece
  {
    u32 guest_byte;
    u32 host_word;
    u32 words;
  };

private:
  void SetupProcessing(u32 address);
  void AddToLR(u32 address, bool negate);
  void AddSubToLR(u32 address);
  void RenderVoiceList(u32 address);
  void ProcessVoice(AXPBWii& pb, std::span<s32* const> buffers, u32 count, AXMixControl mix,
                    s16* samples);
  void MixAUXSamples(u32 bus, u32 write_address, u32 read_address, u16 volume);
  void UploadAUXMixLRSC(u32 bus, const u32* addresses, u16 volume);
  void OutputSamples(u32 left_right_address, u32 surround_address, u16 volume, bool upload_aux_c);
  void OutputWMSamples(const u32* addresses);
  std::span<const PBPiece> PBPieces() const;

  std::array<std::array<s32, kSamplesPerWiiFrame>, 3> m_samples_auxC{};
  std::array<std::array<s32, kRemoteSamplesPerFrame>, kRemoteChannels> m_samples_wm{};
  bool m_old_axwii = false;
  bool m_new_filter = false;
  u16 m_last_main_volume = 0x8000;
  std::array<u16, 3> m_last_aux_volumes = {0x8000, 0x8000, 0x8000};
};
} // namespace DSP::HLE
