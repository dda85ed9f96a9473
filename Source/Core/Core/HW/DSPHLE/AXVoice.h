#pragma once

#include <algorithm>
#include <span>

#include "Common/CommonTypes.h"
#include "Core/DSP/DSPAccelerator.h"
#include "Core/HW/DSPHLE/AXStructs.h"

namespace DSP
{
class DSPManager;
}

namespace DSP::HLE
{
inline s16 Clamp16(s64 value)
{
  return static_cast<s16>(std::clamp<s64>(value, -32768, 32767));
}

// The DSP's 32-bit sums wrap.
inline s32 Wrap32(s64 value)
{
  return static_cast<s32>(static_cast<u32>(value));
}

inline u32 PBWord32(const u16* pb, u32 index)
{
  return (u32{pb[index]} << 16) | pb[index + 1];
}

inline void SetPBWord32(u16* pb, u32 index, u32 value)
{
  pb[index] = static_cast<u16>(value >> 16);
  pb[index + 1] = static_cast<u16>(value);
}

// The accelerator of the AX microcodes over ARAM; at a buffer's end it loops or stops the voice
// of the PB it is pointed at.
class HLEAccelerator final : public Accelerator
{
public:
  explicit HLEAccelerator(DSPManager& dsp) : m_dsp(dsp) {}

  void SetVoice(u16* pb, const AXVoiceLayout* layout)
  {
    m_pb = pb;
    m_layout = layout;
  }

protected:
  void OnRawReadEndException() override {}
  void OnRawWriteEndException() override {}
  void OnSampleReadEndException() override;
  u8 ReadMemory(u32 address) override;
  void WriteMemory(u32 address, u8 value) override;

private:
  u16* m_pb = nullptr;
  const AXVoiceLayout* m_layout = nullptr;
  DSPManager& m_dsp;
};

enum class SRCType : u16
{
  Polyphase = 0,
  Linear = 1,
};

// Resamples count outputs from a source of input samples (called with each sample's running
// index). history holds four samples, oldest first; returns the new position fraction.
// coefs: the chosen 512-entry polyphase table, or null for linear conversion.
template <typename Source>
u32 ConvertRate(Source&& source, s16* out, u32 count, s16* history, u32 position, u32 ratio,
                u16 type, const s16* coefs)
{
  if (type > static_cast<u16>(SRCType::Linear))
  {
    for (u32 i = 0; i < count; ++i)
    {
      out[i] = source(i);
      std::copy(history + 1, history + 4, history);
      history[3] = out[i];
    }
    return position;
  }

  s16 h[4] = {history[0], history[1], history[2], history[3]};
  u32 index = 4;
  u32 input = 0;
  const bool polyphase = type == static_cast<u16>(SRCType::Polyphase) && coefs != nullptr;
  for (u32 i = 0; i < count; ++i)
  {
    position += ratio;
    while (position >= 0x10000)
    {
      h[index & 3] = source(input++);
      ++index;
      position -= 0x10000;
    }
    if (polyphase)
    {
      const s16* c = coefs + 4 * ((position >> 9) & 0x7F);
      const s64 sum = s64{c[0]} * h[index & 3] + s64{c[1]} * h[(index + 1) & 3] +
                      s64{c[2]} * h[(index + 2) & 3] + s64{c[3]} * h[(index + 3) & 3];
      out[i] = Clamp16(sum >> 15);
    }
    else
    {
      const s32 a = h[index & 3];
      const s32 b = h[(index + 1) & 3];
      const u32 f = position & 0xFFFF;
      out[i] = f == 0 ? static_cast<s16>(a)
                      : static_cast<s16>(Wrap32(s64{b} * f + s64{a} * (0x10000 - f)) >> 16);
    }
  }
  for (u32 k = 0; k < 4; ++k)
    history[k] = h[(index + k) & 3];
  return position;
}

// One voice for count samples: decode through the accelerator, convert the rate, envelope,
// filters, and mix into the buffers the layout's outputs name. coefs: all four polyphase
// tables, or null. Returns the voice's samples after the envelope and filters in `samples`.
// Does nothing when the voice is not running; returns false then.
bool ProcessVoiceSamples(HLEAccelerator& accelerator, u16* pb, const AXVoiceLayout& layout,
                         std::span<const AXOutput> outputs, std::span<s32* const> buffers,
                         u32 count, AXMixControl mix, const s16* coefs, s16* samples, bool biquad,
                         u8 biquad_record);

// The voice biquad over a record of words (on or type, x1, x2, y1, y2, b0, b1, b2, a1, a2).
void Biquad(u16* record, s16* samples, u32 count);
// The low-pass over (previous, a0, b0).
void LowPass(u16* previous_a0_b0, s16* samples, u32 count);
} // namespace DSP::HLE
