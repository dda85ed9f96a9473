#include "Core/HW/DSPHLE/ZeldaSampleSources.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Common/MsgHandler.h"
#include "Core/HW/DSP.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
using namespace ZeldaVoice;

constexpr u16 kSourceSquare = 0x00;
constexpr u16 kSourceSaw = 0x01;
constexpr u16 kSourceSquareFast = 0x03;
constexpr u16 kSourceAfc2Bit = 0x05;
constexpr u16 kSourcePcm8 = 0x08;
constexpr u16 kSourceAfc4Bit = 0x09;
constexpr u16 kSourcePcm16 = 0x10;
constexpr u16 kSourceMainMemoryPcm16 = 0x21;
constexpr u16 kBackRight = 0x0CA0;
constexpr u32 kAfcFrameSamples = 16;

// The signed AFC values of one data byte, high bits first, in units of the 4-bit step (so the
// 2-bit values, worth << 13, are 4 x theirs).
using AfcValues = std::array<s8, 4>;
constexpr std::array<AfcValues, 256> MakeAfcValues(u32 bits)
{
  std::array<AfcValues, 256> table{};
  const u32 count = 8 / bits;
  const u32 mask = (1u << bits) - 1;
  for (u32 byte = 0; byte < 256; ++byte)
  {
    for (u32 j = 0; j < count; ++j)
    {
      const s32 value = static_cast<s32>((byte >> (8 - bits * (j + 1))) & mask);
      const s32 signed_value = value >= (1 << (bits - 1)) ? value - (1 << bits) : value;
      table[byte][j] = static_cast<s8>(signed_value * (1 << (4 - bits)));
    }
  }
  return table;
}
constexpr std::array<AfcValues, 256> kAfcNibbles = MakeAfcValues(4);
constexpr std::array<AfcValues, 256> kAfcPairs = MakeAfcValues(2);

// The constant pattern of a source code, and whether its step follows buffer 0x0CA0.
struct PatternSource
{
  u16 source;
  u32 pattern;
  bool variable;
};

void Square(ZeldaVoiceBlock& block, ZeldaBuffer& out, u32 shift)
{
  u32 p = u32{block[kPositionFraction]} << shift;
  const u32 step = u32{block[kStepRatio]} << (shift - 1);
  const u32 mask = (1u << (shift - 1)) * 2 - 1;
  for (s16& sample : out)
  {
    sample = static_cast<s16>(((p >> 16) & mask) != 0 ? 0xC000 : 0x4000);
    p += step;
  }
  block[kPositionFraction] = static_cast<u16>(p >> shift);
}

void Saw(ZeldaVoiceBlock& block, ZeldaBuffer& out)
{
  u16 phase = block[kPositionFraction];
  for (s16& sample : out)
  {
    sample = static_cast<s16>(phase);
    phase = static_cast<u16>(phase + (block[kStepRatio] >> 1));
  }
  block[kPositionFraction] = phase;
}

void Pattern(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, ZeldaBuffer& out,
             const PatternSource& source)
{
  const s16* pattern = renderer.ConstantPatterns().data() + 0x40 * source.pattern;
  const ZeldaBuffer& steer = *renderer.BufferById(kBackRight);
  const u32 ratio = block[kStepRatio];
  u32 p = u32{block[kPositionFraction]} << 6;
  const u32 step = ratio << 5;
  for (u32 i = 0; i < kZeldaFrameSamples; ++i)
  {
    out[i] = pattern[(p >> 16) & 0x3F];
    p = (p + step) & 0x3FFFFF;
    if (source.variable)
      p = (p * 1024 + static_cast<u32>(s32{steer[i]} * static_cast<s32>(ratio))) >> 10;
  }
  block[kPositionFraction] = static_cast<u16>(p >> 6);
}

void SamplePcm(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, s16* out, u32 n, bool wide)
{
  const u32 bytes_per_sample = wide ? 2 : 1;
  std::fill_n(out, n, 0);
  if (block[kFinished] != 0)
    return;
  const u32 base = Wide(block, kBase);
  const u32 end = Wide(block, kEnd);
  if (block[kRestart] != 0)
  {
    const u32 start = Wide(block, kStartPosition);
    SetWide(block, kAddress, base + bytes_per_sample * start);
    SetWide(block, kRemaining, end - start);
  }
  block[kEndHit] = 0;
  while (n > 0)
  {
    if (block[kEndHit] != 0)
    {
      block[kEndHit] = 0;
      const u32 loop_start = Wide(block, kLoopStart);
      // A loop of no samples would never fill the request: such a voice ends like one that
      // does not loop.
      if (block[kLoop] == 0 || loop_start == end)
      {
        block[kFinished] = 1;
        return;
      }
      SetWide(block, kStartPosition, loop_start);
      SetWide(block, kRemaining, end - loop_start);
      SetWide(block, kAddress, base + bytes_per_sample * loop_start);
    }
    const u32 address = Wide(block, kAddress);
    const u32 remaining = Wide(block, kRemaining);
    const u32 k = std::min(n, remaining);
    if (const u8* data = ReadSampleMemory(renderer, address, k * bytes_per_sample))
    {
      for (u32 i = 0; i < k; ++i)
      {
        out[i] = wide ? static_cast<s16>((data[2 * i] << 8) | data[2 * i + 1])
                      : static_cast<s16>(static_cast<s8>(data[i]) * 256);
      }
    }
    SetWide(block, kAddress, address + k * bytes_per_sample);
    SetWide(block, kRemaining, remaining - k);
    if (remaining - k == 0)
      block[kEndHit] = 1;
    out += k;
    n -= k;
  }
}

void MainMemoryPcm16(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, s16* out, u32 n)
{
  Memory::MemoryManager& memory = renderer.GetSystem().GetMemory();
  const auto copy = [&](u32 address, s16* destination, u32 count)
  {
    std::fill_n(destination, count, 0);
    memory.CopyFromEmuSwap16(reinterpret_cast<u16*>(destination), address, u64{count} * 2);
  };
  u16 position = block[kStartPosition];
  const u32 remaining = Wide(block, kRemaining);
  const u32 base = Wide(block, kBase);
  if (remaining < n)
  {
    copy(base + 2 * u32{position}, out, remaining);
    std::fill(out + remaining, out + n, remaining > 0 ? out[remaining - 1] : s16{0});
    block[kStartPosition] = static_cast<u16>(position + remaining);
    block[kFinished] = 1;
    SetWide(block, kRemaining, 0);
    return;
  }
  SetWide(block, kRemaining, remaining - n);
  const u16 before_loop = static_cast<u16>(block[kEnd] - position);
  if (n <= before_loop)
  {
    copy(base + 2 * u32{position}, out, n);
    position = static_cast<u16>(position + n);
  }
  else
  {
    copy(base + 2 * u32{position}, out, before_loop);
    const u32 loop_base = Wide(block, kLoopStart);
    SetWide(block, kBase, loop_base);
    position = static_cast<u16>(n - before_loop);
    copy(loop_base, out + before_loop, position);
  }
  block[kStartPosition] = position;
}

#if defined(__SSE2__)
// Eight interpolated outputs from position p, which is advanced past them. Each output's taps
// are two multiply-add pairs P; P lies in [-2^31 + 2^16, 2^31], so P - 1 fits in 32 bits even
// where the pair wraps to -2^31, and the 34-bit sum's >> 15 is taken from the two halves:
// (Q1 + Q2 + 2) >> 15 = (Q1 >> 15) + (Q2 >> 15) + (((Q1 & 0x7FFF) + (Q2 & 0x7FFF) + 2) >> 15).
// The saturating pack is the clamp.
u32 InterpolateEight(const s16* coefficients, const s16* raw, u32 p, u32 ratio, s16* out)
{
  // The taps of two outputs side by side, multiplied and added in pairs.
  const auto pairs_of_two = [&]
  {
    const __m128i* c0 = reinterpret_cast<const __m128i*>(coefficients + 4 * ((p >> 6) & 0x3F));
    const __m128i* x0 = reinterpret_cast<const __m128i*>(raw + (p >> 12));
    p += ratio;
    const __m128i* c1 = reinterpret_cast<const __m128i*>(coefficients + 4 * ((p >> 6) & 0x3F));
    const __m128i* x1 = reinterpret_cast<const __m128i*>(raw + (p >> 12));
    p += ratio;
    return _mm_madd_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(c0), _mm_loadl_epi64(c1)),
                          _mm_unpacklo_epi64(_mm_loadl_epi64(x0), _mm_loadl_epi64(x1)));
  };
  const __m128i minus_one = _mm_set1_epi32(-1);
  const __m128i low_mask = _mm_set1_epi32(0x7FFF);
  const __m128i two = _mm_set1_epi32(2);
  __m128i sums[2];
  for (__m128i& sum : sums)
  {
    const __m128 first = _mm_castsi128_ps(_mm_add_epi32(pairs_of_two(), minus_one));
    const __m128 second = _mm_castsi128_ps(_mm_add_epi32(pairs_of_two(), minus_one));
    const __m128i q1 = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i q2 = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i high = _mm_add_epi32(_mm_srai_epi32(q1, 15), _mm_srai_epi32(q2, 15));
    const __m128i low =
        _mm_add_epi32(_mm_add_epi32(_mm_and_si128(q1, low_mask), _mm_and_si128(q2, low_mask)), two);
    sum = _mm_add_epi32(high, _mm_srai_epi32(low, 15));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(sums[0], sums[1]));
  return p;
}
#else
u32 InterpolateEight(const s16* coefficients, const s16* raw, u32 p, u32 ratio, s16* out)
{
  for (u32 i = 0; i < 8; ++i)
  {
    const s16* c = coefficients + 4 * ((p >> 6) & 0x3F);
    const s16* x = raw + (p >> 12);
    const s64 sum = s64{c[0]} * x[0] + s64{c[1]} * x[1] + s64{c[2]} * x[2] + s64{c[3]} * x[3];
    out[i] = ClampZeldaSample((2 * sum) >> 16);
    p += ratio;
  }
  return p;
}
#endif

// The 4-tap resampler run as its raw samples arrive: eight outputs at a time once the last tap
// of the eighth is in. Beside the AFC decoder, whose samples each wait on the one before, this
// work fills the decoder's idle cycles.
class Interpolator
{
public:
  Interpolator(const ZeldaRenderer& renderer, const ZeldaVoiceBlock& block, const s16* raw,
               ZeldaBuffer& out)
      : m_coefficients(renderer.ResamplingCoefficients().data()), m_raw(raw), m_out(out),
        m_ratio(block[kStepRatio]), m_p(block[kPositionFraction])
  {
  }
  // The raw samples before end are final.
  void Advance(const s16* end)
  {
    const u32 available = static_cast<u32>(end - m_raw);
    while (m_done < kZeldaFrameSamples && ((m_p + 7 * m_ratio) >> 12) + 4 <= available)
    {
      m_p = InterpolateEight(m_coefficients, m_raw, m_p, m_ratio, m_out.data() + m_done);
      m_done += 8;
    }
  }
  u32 Position() const { return m_p; }

private:
  const s16* m_coefficients;
  const s16* m_raw;
  ZeldaBuffer& m_out;
  u32 m_ratio;
  u32 m_p;
  u32 m_done = 0;
};

// Ends the resampling of a frame whose raw samples are all in: the rest of the interpolation, or
// the nearest samples for steps of 0x4000 and above; then the state for the next frame.
void FinishResample(ZeldaVoiceBlock& block, const s16* raw, const s16* raw_end,
                    Interpolator& interpolator, ZeldaBuffer& out)
{
  const u32 ratio = block[kStepRatio];
  u32 p = block[kPositionFraction];
  if (ratio >= 0x4000)
  {
    for (s16& sample : out)
    {
      p += ratio;
      sample = raw[p >> 12];
    }
  }
  else
  {
    interpolator.Advance(raw_end);
    p = interpolator.Position();
  }
  std::copy_n(raw + (p >> 12), 4, block.begin() + kHistory);
  block[kConstantSample] = static_cast<u16>(out[kZeldaFrameSamples - 1]);
  block[kPositionFraction] = static_cast<u16>(p & 0xFFF);
}

// One voice's run of AFC frames: the bytes of its frames, its sample history, where its samples
// go, and the resampler told as whole frames arrive (none when null). Finish writes the history
// back.
struct AfcRun
{
  AfcRun(const ZeldaRenderer& renderer, ZeldaVoiceBlock& voice, s16* out, u32 frame_count,
         Interpolator* fed = nullptr, u32 fed_limit = 0)
      : block(voice), destination(out), frames(frame_count), interpolator(fed), limit(fed_limit)
  {
    frame_size = block[kSource] == kSourceAfc2Bit ? 5 : 9;
    values = frame_size == 9 ? &kAfcNibbles : &kAfcPairs;
    const u32 address = Wide(block, kAddress);
    data = ReadSampleMemory(renderer, address, frame_count * frame_size);
    SetWide(block, kAddress, address + frame_count * frame_size);
    y1 = static_cast<s16>(block[kAfcNewer]);
    y2 = static_cast<s16>(block[kAfcOlder]);
  }

  // The samples before destination + limit that whole frames have made final go to the resampler.
  void FramesDone(u32 count)
  {
    done = count;
    if (interpolator != nullptr)
      interpolator->Advance(destination + std::min(kAfcFrameSamples * done, limit));
  }

  void Finish()
  {
    block[kAfcNewer] = static_cast<u16>(y1);
    block[kAfcOlder] = static_cast<u16>(y2);
  }

  ZeldaVoiceBlock& block;
  s16* destination;
  u32 frames;
  Interpolator* interpolator;
  u32 limit;
  u32 frame_size = 9;
  const std::array<AfcValues, 256>* values = nullptr;
  const u8* data = nullptr;
  u32 done = 0;
  s32 y1 = 0;
  s32 y2 = 0;
};

// The scale, coefficients and values of a run's next frame.
struct AfcFrame
{
  // 1 << (header >> 4) as a sample, so the shift of 15 gives -32768. The delta is scale x
  // (v << 11) for a value v in units of the 4-bit step: the 2-bit values are scaled by 4 in
  // their table.
  s16 scale;
  s16 c0;
  s16 c1;
  // Whole table rows are copied, each over the spare tail of the one before; the last leaves a
  // value past the frame that is read but unused.
  std::array<s8, kAfcFrameSamples + 4> v{};
};

AfcFrame NextFrame(const std::array<s16, 0x20>& coefficients, const AfcRun& run)
{
  const u8* bytes = run.data + run.done * run.frame_size;
  const u8 header = bytes[0];
  AfcFrame frame{static_cast<s16>(1 << (header >> 4)), coefficients[2 * (header & 0xF)],
                 coefficients[2 * (header & 0xF) + 1]};
  const u32 bytes_per_frame = run.frame_size - 1;
  const u32 values_per_byte = kAfcFrameSamples / bytes_per_frame;
  for (u32 b = 0; b < bytes_per_frame; ++b)
  {
    std::memcpy(frame.v.data() + b * values_per_byte, (*run.values)[bytes[1 + b]].data(),
                sizeof(AfcValues));
  }
  return frame;
}

// Decodes the next frame of each run. Each sample waits on the one before through c0 x y1 alone:
// the other terms are summed a sample ahead, and the clamp tests the sum's range beside the
// shift, so a chain is one multiply, one add and one select; the chains of several runs are
// interleaved sample by sample, so that they keep the multiplier busy side by side.
template <size_t N>
void DecodeNextFrames(const std::array<s16, 0x20>& coefficients, const std::array<AfcRun*, N>& runs)
{
  std::array<AfcFrame, N> frames;
  std::array<s32, N> scale, y1, y2;
  std::array<u32, N> known;
  std::array<s16*, N> out;
  for (size_t l = 0; l < N; ++l)
  {
    const AfcRun& run = *runs[l];
    frames[l] = NextFrame(coefficients, run);
    scale[l] = s32{frames[l].scale} * (1 << 11);
    y1[l] = run.y1;
    y2[l] = run.y2;
    out[l] = run.destination + kAfcFrameSamples * run.done;
    known[l] =
        static_cast<u32>(frames[l].v[0] * scale[l]) + static_cast<u32>(s32{frames[l].c1} * y2[l]);
  }
#pragma GCC unroll 16
  for (u32 i = 0; i < kAfcFrameSamples; ++i)
  {
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l)
    {
      const s32 sum = static_cast<s32>(known[l] + static_cast<u32>(frames[l].c0 * y1[l]));
      const bool in_range = static_cast<u32>(sum) + (1u << 26) < (1u << 27);
      const s32 sample = in_range ? sum >> 11 : (sum >> 31) ^ 0x7FFF;
      known[l] =
          static_cast<u32>(frames[l].v[i + 1] * scale[l]) + static_cast<u32>(frames[l].c1 * y1[l]);
      out[l][i] = static_cast<s16>(sample);
      y2[l] = y1[l];
      y1[l] = sample;
    }
  }
  for (size_t l = 0; l < N; ++l)
  {
    runs[l]->y1 = y1[l];
    runs[l]->y2 = y2[l];
    runs[l]->FramesDone(runs[l]->done + 1);
  }
}

#if defined(__SSE2__)
constexpr u32 kAfcLanes = 4;

// The 16 signed values of a run's next frame, one in each byte, in units of the 4-bit step.
__m128i FrameValues(const AfcRun& run)
{
  const u8* bytes = run.data + run.done * run.frame_size + 1;
  if (run.frame_size == 9)
  {
    // High nibble first; (n ^ 8) - 8 extends the sign.
    const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    const __m128i low_bits = _mm_set1_epi8(0x0F);
    const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(packed, 4), low_bits),
                                              _mm_and_si128(packed, low_bits));
    const __m128i eight = _mm_set1_epi8(8);
    return _mm_sub_epi8(_mm_xor_si128(nibbles, eight), eight);
  }
  std::array<s32, 4> rows;
  for (u32 b = 0; b < 4; ++b)
    std::memcpy(&rows[b], kAfcPairs[bytes[b]].data(), sizeof(AfcValues));
  return _mm_set_epi32(rows[3], rows[2], rows[1], rows[0]);
}

// Decodes frames of up to four runs (null lanes decode nothing), one run in each 32-bit lane,
// until one of them has no frames left. A sample's chain is the multiply-add of its (y1, y2) by
// (c0, c1), the add of its delta, the shift by 11 and the saturating pack, which is the clamp (the
// sum's range is the pack's); the next (y1, y2) are unpacked from this pack and the one before,
// and stay in registers from frame to frame. The deltas are multiply-adds of (v, v) by (scale, 0).
void DecodeFramesInLanes(const std::array<s16, 0x20>& coefficients,
                         const std::array<AfcRun*, kAfcLanes>& runs)
{
  u32 frames = ~0u;
  std::array<s16, kAfcLanes> newer{}, older{};
  for (u32 l = 0; l < kAfcLanes; ++l)
  {
    if (runs[l] == nullptr)
      continue;
    frames = std::min(frames, runs[l]->frames - runs[l]->done);
    newer[l] = static_cast<s16>(runs[l]->y1);
    older[l] = static_cast<s16>(runs[l]->y2);
  }
  __m128i last = _mm_setr_epi16(newer[0], newer[1], newer[2], newer[3], 0, 0, 0, 0);
  __m128i before = _mm_setr_epi16(older[0], older[1], older[2], older[3], 0, 0, 0, 0);
  __m128i pairs = _mm_unpacklo_epi16(last, before);
  std::array<s16, kAfcFrameSamples> unused;
  for (u32 frame = 0; frame < frames; ++frame)
  {
    std::array<s16, kAfcLanes> c0{}, c1{}, scale{};
    __m128i values[kAfcLanes];
    std::array<s16*, kAfcLanes> out;
    for (u32 l = 0; l < kAfcLanes; ++l)
    {
      values[l] = _mm_setzero_si128();
      out[l] = unused.data();
      if (runs[l] == nullptr)
        continue;
      const AfcRun& run = *runs[l];
      const u8 header = run.data[run.done * run.frame_size];
      scale[l] = static_cast<s16>(1 << (header >> 4));
      c0[l] = coefficients[2 * (header & 0xF)];
      c1[l] = coefficients[2 * (header & 0xF) + 1];
      values[l] = FrameValues(run);
      out[l] = run.destination + kAfcFrameSamples * run.done;
    }
    const __m128i c = _mm_setr_epi16(c0[0], c1[0], c0[1], c1[1], c0[2], c1[2], c0[3], c1[3]);
    const __m128i scales = _mm_setr_epi16(scale[0], 0, scale[1], 0, scale[2], 0, scale[3], 0);
    // Each 32-bit group holds the four lanes' values of one sample: samples 0-3, 4-7, 8-11, 12-15.
    const __m128i first = _mm_unpacklo_epi8(values[0], values[1]);
    const __m128i second = _mm_unpacklo_epi8(values[2], values[3]);
    const __m128i third = _mm_unpackhi_epi8(values[0], values[1]);
    const __m128i fourth = _mm_unpackhi_epi8(values[2], values[3]);
    const __m128i groups[4] = {_mm_unpacklo_epi16(first, second), _mm_unpackhi_epi16(first, second),
                               _mm_unpacklo_epi16(third, fourth),
                               _mm_unpackhi_epi16(third, fourth)};
    const auto step = [&](__m128i v)
    {
      const __m128i delta = _mm_slli_epi32(_mm_madd_epi16(v, scales), 11);
      const __m128i sum = _mm_add_epi32(delta, _mm_madd_epi16(pairs, c));
      const __m128i packed = _mm_packs_epi32(_mm_srai_epi32(sum, 11), _mm_setzero_si128());
      pairs = _mm_unpacklo_epi16(packed, last);
      before = last;
      last = packed;
      return packed;
    };
    for (u32 g = 0; g < 4; ++g)
    {
      // Bytes doubled and shifted down: the values as 16-bit words, two samples in each vector.
      const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(groups[g], groups[g]), 8);
      const __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(groups[g], groups[g]), 8);
      // Four samples of each lane, in order, turned from lanes into runs.
      const __m128i s0 = step(_mm_unpacklo_epi16(low, low));
      const __m128i s1 = step(_mm_unpackhi_epi16(low, low));
      const __m128i s2 = step(_mm_unpacklo_epi16(high, high));
      const __m128i s3 = step(_mm_unpackhi_epi16(high, high));
      const __m128i ab = _mm_unpacklo_epi16(s0, s1);
      const __m128i cd = _mm_unpacklo_epi16(s2, s3);
      const __m128i lanes01 = _mm_unpacklo_epi32(ab, cd);
      const __m128i lanes23 = _mm_unpackhi_epi32(ab, cd);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out[0] + 4 * g), lanes01);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out[1] + 4 * g),
                       _mm_unpackhi_epi64(lanes01, lanes01));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2] + 4 * g), lanes23);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out[3] + 4 * g),
                       _mm_unpackhi_epi64(lanes23, lanes23));
    }
    for (AfcRun* run : runs)
    {
      if (run != nullptr)
        run->FramesDone(run->done + 1);
    }
  }
  alignas(16) std::array<s16, 8> y1, y2;
  _mm_store_si128(reinterpret_cast<__m128i*>(y1.data()), last);
  _mm_store_si128(reinterpret_cast<__m128i*>(y2.data()), before);
  for (u32 l = 0; l < kAfcLanes; ++l)
  {
    if (runs[l] == nullptr)
      continue;
    runs[l]->y1 = y1[l];
    runs[l]->y2 = y2[l];
  }
}
#else
constexpr u32 kAfcLanes = 2;
#endif

void Decode(const std::array<s16, 0x20>& coefficients, AfcRun& run)
{
  // Frames outside sample memory decode as silence and leave the history alone.
  if (run.data == nullptr)
  {
    std::fill_n(run.destination, run.frames * kAfcFrameSamples, 0);
    run.FramesDone(run.frames);
    return;
  }
  while (run.done < run.frames)
    DecodeNextFrames<1>(coefficients, {&run});
}

// Several voices' runs, their frames side by side while two or more have some left.
void Decode(const std::array<s16, 0x20>& coefficients, std::span<AfcRun* const> runs)
{
  while (true)
  {
    std::array<AfcRun*, kAfcLanes> lanes{};
    u32 count = 0;
    for (AfcRun* run : runs)
    {
      if (count < kAfcLanes && run->data != nullptr && run->done < run->frames)
        lanes[count++] = run;
    }
    if (count < 2)
      break;
#if defined(__SSE2__)
    DecodeFramesInLanes(coefficients, lanes);
#else
    DecodeNextFrames<2>(coefficients, lanes);
#endif
  }
  for (AfcRun* run : runs)
    Decode(coefficients, *run);
}

// The steps of SampleAfc before its last decode: they move out and n past the samples they give,
// and tell whether a decode of (n + 15) >> 4 frames into out, with n <= remaining, is left.
bool SampleAfcHead(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, s16*& out, u32& n)
{
  const u32 frame_size = block[kSource];
  const u32 end = Wide(block, kEnd);
  if (block[kRestart] != 0)
  {
    block[kAfcOlder] = 0;
    block[kAfcNewer] = 0;
    block[kAfcBuffered] = 0;
    SetWide(block, kRemaining, end);
    SetWide(block, kAddress, Wide(block, kBase));
  }
  if (block[kFinished] != 0)
  {
    std::fill_n(out, n, 0);
    return false;
  }
  while (true)
  {
    // The frame buffer holds 16 samples; a larger count from the guest is taken as all of them.
    u32 buffered = std::min<u32>(block[kAfcBuffered], kAfcFrameSamples);
    const u32 k = std::min(n, buffered);
    std::copy_n(block.begin() + kAfcFrame + kAfcFrameSamples - buffered, k, out);
    buffered -= k;
    block[kAfcBuffered] = static_cast<u16>(buffered);
    out += k;
    n -= k;
    if (n == 0)
      return false;

    const u32 remaining = Wide(block, kRemaining);
    if (n <= remaining)
      return true;
    if (remaining > 0)
    {
      DecodeAfcFrames(renderer, block, out, (remaining + 15) >> 4);
      n -= remaining;
      out += remaining;
    }
    if (block[kLoop] == 0)
    {
      block[kFinished] = 1;
      std::fill_n(out, n, 0);
      return false;
    }
    const u32 loop_start = Wide(block, kLoopStart);
    SetWide(block, kAddress, Wide(block, kBase) + (loop_start >> 4) * frame_size);
    block[kAfcOlder] = block[kAfcLoopOlder];
    block[kAfcNewer] = block[kAfcLoopNewer];
    std::array<s16, kAfcFrameSamples> frame;
    DecodeAfcFrames(renderer, block, frame.data(), 1);
    std::copy(frame.begin(), frame.end(), block.begin() + kAfcFrame);
    buffered = kAfcFrameSamples - (loop_start & 0xF);
    block[kAfcBuffered] = static_cast<u16>(buffered);
    // A loop start within the last frame leaves nothing after the buffered samples.
    const s64 left = s64{end} - buffered - loop_start;
    SetWide(block, kRemaining, static_cast<u32>(std::max<s64>(left, 0)));
  }
}

// After the last decode of SampleAfc, of n samples at out: the samples it leaves buffered and
// the ones remaining.
void SampleAfcTail(ZeldaVoiceBlock& block, const s16* out, u32 n)
{
  const u32 end = Wide(block, kEnd);
  u32 remaining = Wide(block, kRemaining);
  u32 buffered;
  const u32 decoded = kAfcFrameSamples * ((n + 15) >> 4);
  if (decoded < remaining)
  {
    buffered = decoded - n;
    remaining -= decoded;
  }
  else
  {
    buffered = remaining - n;
    remaining = 0;
  }
  block[kAfcBuffered] = static_cast<u16>(buffered);
  SetWide(block, kRemaining, remaining);
  if (buffered > 0)
  {
    std::copy_n(out + decoded - kAfcFrameSamples, kAfcFrameSamples, block.begin() + kAfcFrame);
    if (remaining == 0 && end != 0)
    {
      const u32 last = kAfcFrame + ((end - 1) & 0xF);
      for (u32 j = 0; j < buffered && j <= last - kAfcFrame; ++j)
        block[kAfcNewer - j] = block[last - j];
    }
  }
}

using RawSamples = std::array<s16, kZeldaRawBufferSize>;

// The raw samples of a frame in raw, four of history first, and the resampler that makes the
// frame's 80 outputs of them.
class RawInput
{
public:
  RawInput(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, ZeldaBuffer& destination,
           RawSamples& raw)
      : m_block(block), m_destination(destination), m_raw(raw),
        m_wanted((u32{block[kStepRatio]} * kZeldaFrameSamples + block[kPositionFraction]) >> 12),
        m_interpolator(renderer, block, raw.data(), destination)
  {
    std::copy_n(block.begin() + kHistory, 4, m_raw.begin());
  }
  s16* Fresh() { return m_raw.data() + 4; }
  u32 Wanted() const { return m_wanted; }
  // The resampler to feed as samples arrive, or null where the frame takes the nearest ones.
  Interpolator* Fed() { return m_block[kStepRatio] < 0x4000 ? &m_interpolator : nullptr; }
  void Finish()
  {
    FinishResample(m_block, m_raw.data(), Fresh() + m_wanted, m_interpolator, m_destination);
  }

private:
  ZeldaVoiceBlock& m_block;
  ZeldaBuffer& m_destination;
  RawSamples& m_raw;
  u32 m_wanted;
  Interpolator m_interpolator;
};

// The AFC samples of voices, their last decodes side by side.
void SampleAfc(const ZeldaRenderer& renderer, std::span<ZeldaVoiceBlock> blocks,
               std::span<RawInput* const> inputs)
{
  std::array<s16*, kZeldaVoiceGroup> out;
  std::array<u32, kZeldaVoiceGroup> n;
  std::array<std::optional<AfcRun>, kZeldaVoiceGroup> runs;
  std::array<AfcRun*, kZeldaVoiceGroup> decoding;
  u32 count = 0;
  for (size_t i = 0; i < blocks.size(); ++i)
  {
    out[i] = inputs[i]->Fresh();
    n[i] = inputs[i]->Wanted();
    if (SampleAfcHead(renderer, blocks[i], out[i], n[i]))
    {
      // A lone voice's resampler fills the idle cycles of its decoder; voices side by side
      // leave none, and resample once their samples are in.
      Interpolator* const fed = blocks.size() == 1 ? inputs[i]->Fed() : nullptr;
      runs[i].emplace(renderer, blocks[i], out[i], (n[i] + 15) >> 4, fed, n[i]);
      decoding[count++] = &*runs[i];
    }
  }
  Decode(renderer.AfcCoefficients(), std::span(decoding.data(), count));
  for (size_t i = 0; i < blocks.size(); ++i)
  {
    if (runs[i])
    {
      runs[i]->Finish();
      SampleAfcTail(blocks[i], out[i], n[i]);
    }
  }
}
} // namespace

const u8* ReadSampleMemory(const ZeldaRenderer& renderer, u32 address, u32 length)
{
  Core::System& system = renderer.GetSystem();
  if (system.IsWii())
    return system.GetMemory().GetPointerForRange(renderer.SampleMemoryBase() + address, length);
  const DSP::DSPManager& dsp = system.GetDSP();
  const u32 size = dsp.GetARAMSize();
  if (dsp.GetARAMPtr() == nullptr || address >= size || length > size - address)
    return nullptr;
  return dsp.GetARAMPtr() + address;
}

void DecodeAfcFrames(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, s16* destination,
                     u32 frame_count)
{
  AfcRun run(renderer, block, destination, frame_count);
  Decode(renderer.AfcCoefficients(), run);
  run.Finish();
}

bool LoadsBesideOthers(const ZeldaRenderer& renderer, const ZeldaVoiceBlock& block)
{
  // On Wii the samples are in main memory, where another voice's block is written back.
  return block[kHoldConstant] == 0 &&
         (block[kSource] == kSourceAfc2Bit || block[kSource] == kSourceAfc4Bit) &&
         !renderer.GetSystem().IsWii();
}

void LoadInputs(const ZeldaRenderer& renderer, std::span<ZeldaVoiceBlock> blocks,
                std::span<ZeldaBuffer> destinations)
{
  const bool together =
      blocks.size() <= kZeldaVoiceGroup && destinations.size() == blocks.size() &&
      std::all_of(blocks.begin(), blocks.end(),
                  [&](const ZeldaVoiceBlock& block) { return LoadsBesideOthers(renderer, block); });
  if (!together)
  {
    for (size_t i = 0; i < blocks.size() && i < destinations.size(); ++i)
      LoadInput(renderer, blocks[i], destinations[i]);
    return;
  }
  std::array<RawSamples, kZeldaVoiceGroup> raw;
  std::array<std::optional<RawInput>, kZeldaVoiceGroup> inputs;
  std::array<RawInput*, kZeldaVoiceGroup> pointers{};
  for (size_t i = 0; i < blocks.size(); ++i)
    pointers[i] = &inputs[i].emplace(renderer, blocks[i], destinations[i], raw[i]);
  SampleAfc(renderer, blocks, std::span(pointers.data(), blocks.size()));
  for (size_t i = 0; i < blocks.size(); ++i)
    inputs[i]->Finish();
}

void LoadInput(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, ZeldaBuffer& destination)
{
  if (block[kHoldConstant] != 0)
  {
    destination.fill(static_cast<s16>(block[kConstantSample]));
    return;
  }
  const u16 source = block[kSource];
  const std::array<PatternSource, 5> patterns = {
      {{0x07, 0, false}, {0x0A, 0, true}, {0x04, 1, false}, {0x0B, 2, false}, {0x0C, 3, false}}};
  const auto pattern =
      std::find_if(patterns.begin(), patterns.end(),
                   [source](const PatternSource& p) { return p.source == source; });
  if (pattern != patterns.end())
  {
    Pattern(renderer, block, destination, *pattern);
    return;
  }

  RawSamples raw;
  RawInput input(renderer, block, destination, raw);
  s16* fresh = input.Fresh();
  const u32 wanted = input.Wanted();
  switch (source)
  {
  case kSourceSquare:
    Square(block, destination, 1);
    return;
  case kSourceSquareFast:
    Square(block, destination, 2);
    return;
  case kSourceSaw:
    Saw(block, destination);
    return;
  case kSourceAfc2Bit:
  case kSourceAfc4Bit:
  {
    RawInput* const inputs[] = {&input};
    SampleAfc(renderer, std::span(&block, 1), inputs);
    break;
  }
  case kSourcePcm8:
    SamplePcm(renderer, block, fresh, wanted, false);
    break;
  case kSourcePcm16:
    SamplePcm(renderer, block, fresh, wanted, true);
    break;
  case kSourceMainMemoryPcm16:
    MainMemoryPcm16(renderer, block, fresh, wanted);
    break;
  default:
    PanicAlertFmt("Using an unknown/unimplemented sample source: {:04x}", source);
    destination.fill(0);
    return;
  }
  input.Finish();
}
} // namespace DSP::HLE
