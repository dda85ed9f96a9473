#pragma once

#include <algorithm>
#include <array>
#include <span>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace DSP::HLE
{
constexpr u32 kZeldaFrameSamples = 80;
using ZeldaBuffer = std::array<s16, kZeldaFrameSamples>;
// A voice block in the normal layout, in host order.
using ZeldaVoiceBlock = std::array<u16, 0xC0>;
// The most voices ZeldaRenderer::MixVoices takes at once.
constexpr u32 kZeldaVoiceGroup = 4;

// Saturates to the range of a sample.
inline s16 ClampZeldaSample(s64 value)
{
  return static_cast<s16>(std::clamp<s64>(value, -0x8000, 0x7FFF));
}

// The word numbers of a voice block (normal layout).
namespace ZeldaVoice
{
constexpr u32 kActive = 0x00;
constexpr u32 kFinished = 0x01;
constexpr u32 kStepRatio = 0x02;
constexpr u32 kRestart = 0x04;
constexpr u32 kEndHit = 0x05;
constexpr u32 kHoldConstant = 0x06;
constexpr u32 kChannels = 0x08; // dest, target, current; 4 words each
constexpr u32 kSurroundPosition = 0x28;
constexpr u32 kSurroundReverb = 0x29;
constexpr u32 kSurroundCurrent = 0x2A;
constexpr u32 kSurroundTarget = 0x2B;
constexpr u32 kUseSurround = 0x2C;
constexpr u32 kPositionFraction = 0x30;
constexpr u32 kAfcBuffered = 0x32;
constexpr u32 kConstantSample = 0x33;
constexpr u32 kStartPosition = 0x34;
constexpr u32 kAddress = 0x38;
constexpr u32 kRemaining = 0x3A;
constexpr u32 kHistory = 0x3C;
constexpr u32 kFourTapState = 0x54;
constexpr u32 kAfcFrame = 0x58;
constexpr u32 kAfcOlder = 0x66;
constexpr u32 kAfcNewer = 0x67;
constexpr u32 kOneTapState = 0x68;
constexpr u32 kWrittenBack = 0x80;
constexpr u32 kSource = 0x80;
constexpr u32 kLoop = 0x81;
constexpr u32 kAfcLoopNewer = 0x82;
constexpr u32 kAfcLoopOlder = 0x83;
constexpr u32 kFilterFlags = 0x84;
constexpr u32 kEndRequested = 0x85;
constexpr u32 kLoopStart = 0x88;
constexpr u32 kEnd = 0x8A;
constexpr u32 kBase = 0x8C;
constexpr u32 kFourTapCoefficients = 0xA4;
constexpr u32 kOneTapGain = 0xA8;

inline u32 Wide(const ZeldaVoiceBlock& block, u32 word)
{
  return (u32{block[word]} << 16) | block[word + 1];
}
inline void SetWide(ZeldaVoiceBlock& block, u32 word, u32 value)
{
  block[word] = static_cast<u16>(value >> 16);
  block[word + 1] = static_cast<u16>(value);
}
} // namespace ZeldaVoice

// Bits of the flag word that tell the versions of the microcode family apart.
enum ZeldaFlags : u32
{
  kZeldaMainMemoryAram = 0x0001,
  kZeldaLouderSurround = 0x0002,
  kZeldaLightProtocol = 0x0004,
  kZeldaFourMixingChannels = 0x0008,
  kZeldaSmallVoiceBlock = 0x0010,
  kZeldaVolumeStepGiven = 0x0020,
  kZeldaSyncPerFrame = 0x0040,
  kZeldaCommand0DIsNop = 0x0080,
  kZeldaGbaCryptoCommand = 0x0100,
  kZeldaCommand0CTwoParams = 0x0200,
  kZeldaRenderCommandExtraParams = 0x0400,
};

// Mixes the voice blocks of guest memory into 80-sample stereo frames.
class ZeldaRenderer
{
public:
  static constexpr u32 kBufferCount = 13;
  static constexpr u32 kReverbUnits = 4;

  explicit ZeldaRenderer(Core::System& system);

  void SetFlags(u32 flags) { m_flags = flags; }
  void SetVoiceBlockBase(u32 address) { m_voice_block_base = address; }
  void SetReverbBlockBase(u32 address) { m_reverb_block_base = address; }
  void SetSampleMemoryBase(u32 address) { m_sample_memory_base = address; }
  void SetOutputVolume(u16 volume) { m_output_volume = volume; }
  void SetOutputAddresses(u32 left, u32 right)
  {
    m_output_left = left;
    m_output_right = right;
  }
  std::array<s16, 0x100>& ResamplingCoefficients() { return m_resampling_coefficients; }
  std::array<s16, 0x100>& ConstantPatterns() { return m_constant_patterns; }
  std::array<s16, 0x80>& SineTable() { return m_sine_table; }
  std::array<s16, 0x20>& AfcCoefficients() { return m_afc_coefficients; }

  const std::array<s16, 0x100>& ResamplingCoefficients() const { return m_resampling_coefficients; }
  const std::array<s16, 0x100>& ConstantPatterns() const { return m_constant_patterns; }
  const std::array<s16, 0x20>& AfcCoefficients() const { return m_afc_coefficients; }
  u32 SampleMemoryBase() const { return m_sample_memory_base; }
  Core::System& GetSystem() const { return m_system; }

  void BeginFrame();
  void MixVoice(u16 voice);
  // MixVoice of each voice in turn (up to kZeldaVoiceGroup), with the inputs of AFC voices
  // decoded side by side.
  void MixVoices(std::span<const u16> voices);
  void EndFrame();

  // The mixing buffer of a voice or reverb block's id, or null for an id that names none.
  ZeldaBuffer* BufferById(u16 id);
  const ZeldaBuffer* BufferById(u16 id) const;

  void DoState(PointerWrap& p);

  static s32 AddWithVolumeRamp(ZeldaBuffer& dst, const ZeldaBuffer& src, s32 volume, s32 step);
  static void AddWithVolume(s16* dst, const s16* src, u32 count, u16 volume);
  static void Scale15(ZeldaBuffer& buffer, u16 volume);
  static void Scale12(ZeldaBuffer& buffer, u16 volume);

private:
  u32 VoiceBlockAddress(u16 voice) const;
  // Reads a voice's block; whether the voice is active and not finished.
  bool ReadVoiceBlock(u16 voice, ZeldaVoiceBlock& block) const;
  // Filters and mixes a voice's input, then writes its block back.
  void FinishVoice(u16 voice, ZeldaVoiceBlock& block, ZeldaBuffer& input);
  void RunReverbUnits(bool write_mode);
  void ApplyFilters(ZeldaVoiceBlock& block, ZeldaBuffer& samples) const;
  void MixChannels(ZeldaVoiceBlock& block, const ZeldaBuffer& input);
  void MixSurround(ZeldaVoiceBlock& block, const ZeldaBuffer& input);
  void AdvancePatterns();

  u32 m_flags = 0;
  bool m_frame_prepared = false;
  u32 m_output_left = 0;
  u32 m_output_right = 0;
  u16 m_output_volume = 0;
  std::array<ZeldaBuffer, kBufferCount> m_buffers{};
  u32 m_voice_block_base = 0;
  std::array<s16, 0x80> m_sine_table{};
  std::array<s16, 0x100> m_constant_patterns{};
  std::array<s16, 0x100> m_resampling_coefficients{};
  u32 m_sample_memory_base = 0;
  std::array<s16, 0x20> m_afc_coefficients{};
  std::array<u16, kReverbUnits> m_reverb_frame_index{};
  std::array<std::array<s16, 8>, kReverbUnits> m_reverb_history{};
  u32 m_reverb_block_base = 0;
  Core::System& m_system;
};
} // namespace DSP::HLE
