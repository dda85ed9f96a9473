#pragma once

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"
#include "Core/HW/DSPHLE/UCodes.h"

namespace DSP::HLE
{
// Whether crc is one of the known versions of the homebrew cache-mixing microcode.
bool IsASndCRC(u32 crc);

// The voice the CPU hands over, in host order at the offsets of its 64 big-endian guest bytes.
struct ASndVoiceRecord
{
  u32 output_address;
  u32 delay;
  u32 flags; // bits 16-31: bytes per source sample
  u32 current_address;
  u32 end_address;
  u32 frequency; // source samples per 48000 output frames
  s16 held_a;
  s16 held_b;
  u32 counter;
  u16 volume_a; // 8.8
  u16 volume_b;
  u32 second_start;
  u32 second_end;
  u16 second_volume_a;
  u16 second_volume_b;
  u32 last_buffer_start;
  std::array<u32, 3> passed_through;
};
static_assert(offsetof(ASndVoiceRecord, counter) == 0x1C);
static_assert(offsetof(ASndVoiceRecord, second_volume_b) == 0x2E);
static_assert(offsetof(ASndVoiceRecord, last_buffer_start) == 0x30);
static_assert(sizeof(ASndVoiceRecord) == 64);

// Mixes one voice at a time into 1024 stereo frames, reading its samples through a 32-byte
// cache, and copies them out on request.
class ASndUCode final : public UCodeInterface
{
public:
  static constexpr u32 kMixFrames = 1024;
  static constexpr u32 kOutputRate = 48000;

  ASndUCode(DSPHLE& dsphle, u32 crc);

  void Initialize() override;
  void HandleMail(u32 mail) override;
  void Update() override;
  void DoState(PointerWrap& p) override;

  // What a version does differently.
  struct Version
  {
    u32 crc;
    bool three_format_bits;
    bool swapped_channels;
    bool terminate_works;
  };

private:
  void HandleCommand(u32 mail);
  void ReadVoice();
  void WriteVoice();
  void MixVoice();
  void MixFrames();
  void LoadCache(u32 address);
  void SwitchToSecondBuffer();
  void FetchSamples(u32 format, s16* p0, s16* p1) const;

  const Version& m_version;
  bool m_next_mail_is_address = false;
  u32 m_voice_address = 0;
  ASndVoiceRecord m_voice{};
  // The block being played fills the first half; the rest stays 0.
  std::array<u16, 32> m_sample_cache{};
  std::array<s16, 2 * kMixFrames> m_mix_buffer{};
};
} // namespace DSP::HLE
