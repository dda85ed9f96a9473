/*
 * Renders one voice from its PB: samples are decoded from ARAM, resampled, scaled by the envelope,
 * filtered in place and added to the output buffers. The PB carries the voice's state between
 * calls, so ProcessVoiceSamples loads the accelerator from it and stores the results back. While
 * samples are read, the accelerator can call back at the end address and change that same PB,
 * which is why it is pointed at the PB just for that stretch.
 */
#include "Core/HW/DSPHLE/AXVoice.h"

#include <array>

#include "Core/HW/DSP.h"
#include "GameQuirks/GameQuirk.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kADPCMCoefs = 16;
} // namespace

// Called from within a sample read, in the middle of ConvertRate, so SetVoice must have been given
// a PB and a layout by then.
void HLEAccelerator::OnSampleReadEndException()
{
  const AXVoiceLayout& layout = *m_layout;
  const bool looping = m_pb[layout.looping] != 0;
  if (looping)
    SetPredScale(m_pb[layout.loop_pred_scale]);
  if (m_pb[layout.is_stream] == 1)
  {
    // Resumes reads with the decoder's own history.
    SetYn1(GetYn1());
    SetYn2(GetYn2());
    // Index 0 means that the layout has no loop counter.
    if (layout.loop_counter != 0)
      ++m_pb[layout.loop_counter];
  }
  else
  {
    SetYn1(static_cast<s16>(m_pb[layout.loop_yn1]));
    SetYn2(static_cast<s16>(m_pb[layout.loop_yn2]));
  }
  // The running word is tested just once, on entry to ProcessVoiceSamples, so the current run
  // still finishes and the voice is skipped from the next call on.
  if (!looping)
    m_pb[layout.running] = 0;
}

u8 HLEAccelerator::ReadMemory(u32 address)
{
  return m_dsp.ReadARAM(address);
}

void HLEAccelerator::WriteMemory(u32 address, u8 value)
{
  m_dsp.WriteARAM(value, address);
}

void LowPass(u16* previous_a0_b0, s16* samples, u32 count)
{
  s32 previous = static_cast<s16>(previous_a0_b0[0]);
  // Read unsigned, unlike b0: 0x8000 is a gain of 1 here, not -1.
  const s32 a0 = previous_a0_b0[1];
  const s32 b0 = static_cast<s16>(previous_a0_b0[2]);
  for (u32 i = 0; i < count; ++i)
  {
    // The sum wraps to 32 bits first and is clamped after the shift. With a0 = b0 = 0x4000 and
    // previous = 0, two samples of 1000 become 500 and 750.
    previous = Clamp16(Wrap32(s64{a0} * samples[i] + s64{b0} * previous) >> 15);
    samples[i] = static_cast<s16>(previous);
  }
  previous_a0_b0[0] = static_cast<u16>(previous);
}

void Biquad(u16* record, s16* samples, u32 count)
{
  // Word 0 is the on or type word, which the caller tests, so the history starts at word 1.
  s64 x1 = static_cast<s16>(record[1]);
  s64 x2 = static_cast<s16>(record[2]);
  s64 y1 = static_cast<s16>(record[3]);
  s64 y2 = static_cast<s16>(record[4]);
  const s64 b0 = static_cast<s16>(record[5]);
  const s64 b1 = static_cast<s16>(record[6]);
  const s64 b2 = static_cast<s16>(record[7]);
  const s64 a1 = static_cast<s16>(record[8]);
  const s64 a2 = static_cast<s16>(record[9]);
  for (u32 i = 0; i < count; ++i)
  {
    const s64 x = samples[i];
    // Rounds sum / 16384 to the nearest integer, ties to even.
    const s64 sum4 = 4 * (b0 * x + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2);
    // A sum of 8192 (0.5) gives 0 and a sum of 24576 (1.5) gives 2, because the added bit is the
    // parity of the rounded-down quotient. The clamped result is also what feeds back as y1.
    const s64 y = Clamp16((sum4 + 0x7FFF + ((sum4 >> 16) & 1)) >> 16);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    samples[i] = static_cast<s16>(y);
  }
  record[1] = static_cast<u16>(x1);
  record[2] = static_cast<u16>(x2);
  record[3] = static_cast<u16>(y1);
  record[4] = static_cast<u16>(y2);
}

bool ProcessVoiceSamples(HLEAccelerator& accelerator, u16* pb, const AXVoiceLayout& layout,
                         std::span<const AXOutput> outputs, std::span<s32* const> buffers,
                         u32 count, AXMixControl mix, const s16* coefs, s16* samples, bool biquad,
                         u8 biquad_record)
{
  if (pb[layout.running] != 1)
    return false;

  // Must come before the first sample is read, since the end callback works through this PB.
  accelerator.SetVoice(pb, &layout);
  accelerator.SetStartAddress(PBWord32(pb, layout.loop_start));
  accelerator.SetEndAddress(PBWord32(pb, layout.end));
  accelerator.SetCurrentAddress(PBWord32(pb, layout.current));
  accelerator.SetSampleFormat(pb[layout.sample_format]);
  accelerator.SetYn1(static_cast<s16>(pb[layout.yn1]));
  accelerator.SetYn2(static_cast<s16>(pb[layout.yn2]));
  accelerator.SetGain(static_cast<s16>(pb[layout.gain]));
  accelerator.SetPredScale(pb[layout.pred_scale]);

  // A table past the four loaded ones converts linearly.
  const u16 table = pb[layout.coef_select];
  const s16* table_coefs =
      coefs != nullptr && table < kCoefTables ? coefs + kCoefTableEntries * table : nullptr;
  std::array<s16, kADPCMCoefs> adpcm_coefs;
  for (u32 i = 0; i < kADPCMCoefs; ++i)
    adpcm_coefs[i] = static_cast<s16>(pb[layout.adpcm_coefs + i]);
  std::array<s16, 4> history;
  for (u32 i = 0; i < 4; ++i)
    history[i] = static_cast<s16>(pb[layout.history + i]);

  pb[layout.position] = static_cast<u16>(
      ConvertRate([&](u32) { return static_cast<s16>(accelerator.ReadSample(adpcm_coefs.data())); },
                  samples, count, history.data(), pb[layout.position], PBWord32(pb, layout.ratio),
                  pb[layout.src_type], table_coefs));
  for (u32 i = 0; i < 4; ++i)
    pb[layout.history + i] = static_cast<u16>(history[i]);

  // Saved so that the next call resumes here; a loop during the run has already changed these
  // values in the accelerator.
  SetPBWord32(pb, layout.current, accelerator.GetCurrentAddress());
  pb[layout.yn1] = static_cast<u16>(accelerator.GetYn1());
  pb[layout.yn2] = static_cast<u16>(accelerator.GetYn2());
  pb[layout.pred_scale] = accelerator.GetPredScale();
  accelerator.SetVoice(nullptr, nullptr);

  u16 volume = pb[layout.envelope_volume];
  const u16 volume_delta = pb[layout.envelope_delta];
  for (u32 i = 0; i < count; ++i)
  {
    // 0x8000 is a gain of 1 when unsigned but -1 when signed.
    const s64 factor = layout.envelope_signed ? s64{static_cast<s16>(volume)} : s64{volume};
    samples[i] = Clamp16((factor * samples[i]) >> 15);
    volume = static_cast<u16>(volume + volume_delta);
  }
  pb[layout.envelope_volume] = volume;

  if (pb[layout.lpf_on] != 0)
    LowPass(&pb[layout.lpf_yn], samples, count);
  if (biquad && pb[biquad_record] != 0)
    Biquad(&pb[biquad_record], samples, count);

  // Output k owns two mix bits: 2k turns it on, 2k + 1 makes its volume ramp. A mix of 0x30 adds
  // output 2 with a ramp, while 0x20 alone leaves it out.
  for (u32 k = 0; k < outputs.size(); ++k)
  {
    if ((mix & (1u << (2 * k))) == 0)
      continue;
    const AXOutput& output = outputs[k];
    const u16 delta = (mix & (2u << (2 * k))) != 0 ? pb[output.delta] : u16{0};
    u16 output_volume = pb[output.volume];
    s32* buffer = buffers[output.buffer];
    s16 last = static_cast<s16>(pb[output.last_sample]);
    for (u32 i = 0; i < count; ++i)
    {
      last = Clamp16((s64{output_volume} * samples[i]) >> 15);
      buffer[i] = Wrap32(s64{buffer[i]} + last);
      output_volume = static_cast<u16>(output_volume + delta);
    }
    pb[output.volume] = output_volume;
    pb[output.last_sample] = static_cast<u16>(last);
  }

  if (pb[layout.itd_on] != 0)
    ReportGameQuirk(GameQuirk::UsesAXInitialTimeDelay);
  return true;
}
} // namespace DSP::HLE
