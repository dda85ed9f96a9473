/*
 * Mixes sound one short frame at a time from voices described by blocks in guest memory.
 * BeginFrame readies the buffers and brings in delayed reverb, MixVoice or MixVoices adds the
 * playing voices, and EndFrame stores the front pair at the output addresses and returns the
 * reverb buffers to guest memory. Voices and reverb units name their targets by 16-bit buffer ids.
 * Filter history and current volumes stay in the guest's voice blocks and are written back per
 * voice, while buffers, patterns and reverb positions are kept here and saved with the state.
 */
#include "Core/HW/DSPHLE/ZeldaRenderer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Common/ChunkFile.h"
#include "Core/HW/DSPHLE/ZeldaSampleSources.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
// The ids of the mixing buffers, in field order.
constexpr std::array<u16, ZeldaRenderer::kBufferCount> kBufferIds = {
    0x0D00, 0x0D60, 0x0F40, 0x0CA0, 0x0E80, 0x0EE0, 0x0C00,
    0x0C50, 0x0DC0, 0x0E20, 0x09A0, 0x0FA0, 0x0B00};
constexpr u16 kFrontLeft = 0x0D00;
constexpr u16 kFrontRight = 0x0D60;
constexpr u16 kBackLeft = 0x0F40;
constexpr u16 kBackRight = 0x0CA0;
constexpr u16 kReverbLeftFront = 0x0E80;
constexpr u16 kReverbRightFront = 0x0EE0;
constexpr u16 kReverbLeftBack = 0x0C00;
constexpr u16 kReverbRightBack = 0x0C50;
constexpr std::array<u16, ZeldaRenderer::kReverbUnits> kReverbUnitBuffers = {0x0DC0, 0x0E20, 0x0E80,
                                                                             0x0EE0};
// A gain of 26500 / 32768, about 0.81, for each frame.
constexpr u16 kBackDecay = 0x6784;
constexpr u32 kBufferBytes = kZeldaFrameSamples * 2;
constexpr u32 kReverbBlockWords = 16;
constexpr u32 kNormalBlockBytes = 0x180;
constexpr u32 kSmallBlockBytes = 0x100;

// Where the small layout's runs sit in the normal one: small word, normal word, length.
struct BlockRun
{
  u32 small;
  u32 normal;
  u32 count;
};
// Together the runs cover all 0x80 words of the small layout. Small word 0x1A, for example, lies
// in the second run and becomes normal word 0x32.
constexpr std::array<BlockRun, 4> kSmallBlockRuns = {
    {{0x00, 0x00, 0x18}, {0x18, 0x30, 0x18}, {0x30, 0x58, 0x10}, {0x40, 0x80, 0x40}}};

// The volume is unsigned, so the gain can exceed one and the clamp is needed. Even -32768 * 65535
// fits in 32 bits. Unity is 0x8000 with a shift of 15 and 0x1000 with a shift of 12.
void ScaleBuffer(ZeldaBuffer& buffer, u16 volume, int shift)
{
  for (s16& x : buffer)
    x = ClampZeldaSample((s32{x} * volume) >> shift);
}
} // namespace

ZeldaRenderer::ZeldaRenderer(Core::System& system) : m_system(system) {}

const ZeldaBuffer* ZeldaRenderer::BufferById(u16 id) const
{
  // The position of an id in kBufferIds is the index of its buffer, so the two orders must match.
  // Ids that come from guest memory can be unknown, and their callers have to check for null.
  const auto it = std::find(kBufferIds.begin(), kBufferIds.end(), id);
  if (it == kBufferIds.end())
    return nullptr;
  return &m_buffers[static_cast<size_t>(it - kBufferIds.begin())];
}

ZeldaBuffer* ZeldaRenderer::BufferById(u16 id)
{
  return const_cast<ZeldaBuffer*>(std::as_const(*this).BufferById(id));
}

// Adds src to dst while the volume moves by step after each sample, and returns the volume after
// the last one so that the next frame can go on from it. Volumes carry 16 fraction bits:
// 0x40000000 is a gain word of 0x4000, which turns a sample of 1000 into 250. Sums wrap at 16 bits
// and are not clamped.
s32 ZeldaRenderer::AddWithVolumeRamp(ZeldaBuffer& dst, const ZeldaBuffer& src, s32 volume, s32 step)
{
  if (volume == 0 && step == 0)
    return 0;
  // The high half of each sample's volume is a 16-bit gain, so the products are 16 x 16 -> high
  // 16 multiplies.
  u32 ramp = static_cast<u32>(volume);
#if defined(__SSE2__)
  // Eight volumes at a time in two vectors; their high halves pack to 16 bits exactly.
  const auto lane = [&](u32 i) { return static_cast<int>(ramp + i * static_cast<u32>(step)); };
  __m128i low = _mm_setr_epi32(lane(0), lane(1), lane(2), lane(3));
  __m128i high = _mm_setr_epi32(lane(4), lane(5), lane(6), lane(7));
  // Eight steps, wrapped in unsigned arithmetic like the volumes.
  const __m128i advance = _mm_set1_epi32(static_cast<int>(8 * static_cast<u32>(step)));
  // Works in groups of eight, so the frame length must be a multiple of 8. Both paths truncate the
  // products and wrap the sums alike, which keeps their results equal.
  for (u32 i = 0; i < kZeldaFrameSamples; i += 8)
  {
    const __m128i gains = _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16));
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.data() + i));
    __m128i* out = reinterpret_cast<__m128i*>(dst.data() + i);
    _mm_storeu_si128(out, _mm_add_epi16(_mm_loadu_si128(out), _mm_mulhi_epi16(samples, gains)));
    low = _mm_add_epi32(low, advance);
    high = _mm_add_epi32(high, advance);
  }
  // The vectors advanced on their own; this brings the returned volume to where the scalar loop
  // would leave it.
  ramp += kZeldaFrameSamples * static_cast<u32>(step);
#else
  std::array<s16, kZeldaFrameSamples> gains;
  for (s16& gain : gains)
  {
    gain = static_cast<s16>(static_cast<s32>(ramp) >> 16);
    ramp += static_cast<u32>(step);
  }
  // Each loop touches one outside buffer, so no aliasing check stands in the way.
  for (u32 i = 0; i < kZeldaFrameSamples; ++i)
    gains[i] = static_cast<s16>((s32{src[i]} * gains[i]) >> 16);
  for (u32 i = 0; i < kZeldaFrameSamples; ++i)
    dst[i] = static_cast<s16>(dst[i] + gains[i]);
#endif
  return static_cast<s32>(ramp);
}

void ZeldaRenderer::AddWithVolume(s16* dst, const s16* src, u32 count, u16 volume)
{
  // Only the scaled sample is clamped, while the sum wraps. A volume of 0xB820 is read as
  // unsigned, a gain of about 1.44.
  for (u32 i = 0; i < count; ++i)
    dst[i] = static_cast<s16>(dst[i] + ClampZeldaSample((s32{src[i]} * volume) >> 15));
}

void ZeldaRenderer::Scale15(ZeldaBuffer& buffer, u16 volume)
{
  ScaleBuffer(buffer, volume, 15);
}

void ZeldaRenderer::Scale12(ZeldaBuffer& buffer, u16 volume)
{
  ScaleBuffer(buffer, volume, 12);
}

void ZeldaRenderer::AdvancePatterns()
{
  // Pattern 2 is a recurrence over its own last two words.
  s16* pattern2 = m_constant_patterns.data() + 0x80;
  const std::array<s16, 0x40> old2 = [&]
  {
    std::array<s16, 0x40> copy;
    std::copy_n(pattern2, 0x40, copy.begin());
    return copy;
  }();
  s32 y2 = old2[62];
  s32 y1 = old2[63];
  // The products use the words as they stood before this call: y1 takes x, not the new value. Word
  // 0 uses old words 62 and 63, word 1 uses 63 and 0. Results are cut to 16 bits.
  for (u32 i = 0; i < 0x40; ++i)
  {
    const s32 x = old2[i];
    const s32 value = (i % 2 == 0) ? ((y2 * y1) >> 16) - x : ((y2 * y1) >> 15) + 2 * x;
    pattern2[i] = static_cast<s16>(value);
    y2 = y1;
    y1 = x;
  }

  // Pattern 3 is a ramp whose step comes from its previous end.
  s16* pattern3 = m_constant_patterns.data() + 0xC0;
  const s64 a = pattern3[63];
  const s64 b = pattern3[62];
  const s64 c = pattern3[0];
  // The step stays within 0x2000 to 0x21FF. If a, b and c are all 0 it is 0x2000, and the words
  // run 0x2000, 0x4000, 0x6000 and then wrap to -0x8000.
  const u16 step = static_cast<u16>(((((((a + 0x10000) * b + a) >> 16) + c) & 0x1FF) | 0x2000));
  for (u32 i = 0; i < 0x40; ++i)
    pattern3[i] = static_cast<s16>(a + static_cast<s64>(i + 1) * step);
}

void ZeldaRenderer::BeginFrame()
{
  // Repeated calls within a frame do nothing, or they would wipe voices already mixed. EndFrame
  // clears the flag.
  if (m_frame_prepared)
    return;
  // The front pair starts from silence, while the back pair keeps a fading remainder of the
  // previous frame.
  BufferById(kFrontLeft)->fill(0);
  BufferById(kFrontRight)->fill(0);
  Scale15(*BufferById(kBackLeft), kBackDecay);
  Scale15(*BufferById(kBackRight), kBackDecay);

  RunReverbUnits(false);

  ZeldaBuffer& left_front = *BufferById(kReverbLeftFront);
  ZeldaBuffer& right_front = *BufferById(kReverbRightFront);
  ZeldaBuffer& left_back = *BufferById(kReverbLeftBack);
  ZeldaBuffer& right_back = *BufferById(kReverbRightBack);
  constexpr u32 kHalf = kZeldaFrameSamples / 2;
  // This must follow the reverb units, because units 2 and 3 overwrite the front reverb buffers
  // and units may send into the back ones. The back pair is cleared only after it has been folded
  // in, ready for this frame's voices.
  AddWithVolume(left_front.data(), left_back.data(), kZeldaFrameSamples, 0x7FFF);
  AddWithVolume(right_front.data(), left_back.data(), kZeldaFrameSamples, 0xB820);
  AddWithVolume(left_front.data(), right_back.data() + kHalf, kHalf, 0xB820);
  AddWithVolume(right_front.data(), right_back.data() + kHalf, kHalf, 0x7FFF);
  left_back.fill(0);
  right_back.fill(0);

  AdvancePatterns();
  m_frame_prepared = true;
}

// Runs each unit as a delay line in guest memory. At the start of a frame the current slot is read
// and mixed; at the end the unit's buffer is written to that same slot and the index moves on.
// With a length of 4, sound comes back four frames after it was written, and index 3 is followed
// by 0.
void ZeldaRenderer::RunReverbUnits(bool write_mode)
{
  if (m_reverb_block_base == 0)
    return;
  Memory::MemoryManager& memory = m_system.GetMemory();
  for (u32 unit = 0; unit < kReverbUnits; ++unit)
  {
    // Word 0 holds the flags, 1 the length in frames, 2 and 3 the address, 4 to 7 two pairs of
    // buffer id and volume, and 8 to 15 the filter coefficients.
    std::array<u16, kReverbBlockWords> block{};
    memory.CopyFromEmuSwap16(block.data(), m_reverb_block_base + 32 * unit, sizeof(block));
    const u16 flags = block[0];
    const u16 length = block[1];
    // A circular buffer of no frames cannot advance: such a unit is off.
    if (flags == 0 || length == 0)
      continue;
    u16& index = m_reverb_frame_index[unit];
    const u32 slot = ((u32{block[2]} << 16) | block[3]) + u32{index} * kBufferBytes;
    ZeldaBuffer& own = *BufferById(kReverbUnitBuffers[unit]);

    if (write_mode)
    {
      memory.CopyToEmuSwap16(slot, reinterpret_cast<const u16*>(own.data()), kBufferBytes);
      index = static_cast<u16>((index + 1) % length);
      continue;
    }

    // The previous frame's last eight raw samples go in front, so the filter has input from before
    // this frame. Even unfiltered, the output starts with them and so lags by eight samples.
    std::array<s16, 8 + kZeldaFrameSamples> x{};
    std::copy(m_reverb_history[unit].begin(), m_reverb_history[unit].end(), x.begin());
    memory.CopyFromEmuSwap16(reinterpret_cast<u16*>(x.data() + 8), slot, kBufferBytes);
    std::copy_n(x.begin() + kZeldaFrameSamples, 8, m_reverb_history[unit].begin());

    const auto filter = [&]
    {
      for (u32 n = 0; n < kZeldaFrameSamples; ++n)
      {
        // Eight products can exceed 32 bits. The unsigned sum wraps, where a signed one would be
        // undefined. Writing x[n] in place works because later outputs read only from n + 1
        // upwards.
        u32 sum = 0;
        for (u32 k = 0; k < 8; ++k)
          sum += static_cast<u32>(s32{static_cast<s16>(block[8 + k])} * x[n + k]);
        x[n] = ClampZeldaSample(static_cast<s32>(sum) >> 15);
      }
    };
    if ((flags & 1) != 0)
      filter();
    // The sends sit between the two filter passes: flag bit 0 filters what they receive, while bit
    // 1 shapes only what ends up in the unit's own buffer. Id 0 means no send, and unknown ids are
    // skipped.
    for (u32 send = 0; send < 2; ++send)
    {
      const u16 id = block[4 + 2 * send];
      ZeldaBuffer* target = id != 0 ? BufferById(id) : nullptr;
      if (target != nullptr)
        AddWithVolume(target->data(), x.data(), kZeldaFrameSamples, block[5 + 2 * send]);
    }
    if ((flags & 2) != 0)
      filter();
    std::copy_n(x.begin(), kZeldaFrameSamples, own.begin());
  }
}

void ZeldaRenderer::ApplyFilters(ZeldaVoiceBlock& block, ZeldaBuffer& samples) const
{
  using namespace ZeldaVoice;
  // The output moves by the change in input times gain / 128. From a zero state with gain 64,
  // inputs of 100 and 200 give 50 and 100. The 64-bit type is needed because a full-range change
  // times a 16-bit gain overflows 32 bits.
  const s64 gain = block[kOneTapGain];
  if (gain != 0)
  {
    const bool restart = block[kRestart] != 0;
    s64 y = restart ? 0 : static_cast<s16>(block[kOneTapState]);
    s64 x = restart ? 0 : static_cast<s16>(block[kOneTapState + 1]);
    for (s16& sample : samples)
    {
      y = ClampZeldaSample(y + (((sample - x) * gain) >> 7));
      x = sample;
      sample = static_cast<s16>(y);
    }
    block[kOneTapState] = static_cast<u16>(y);
    block[kOneTapState + 1] = static_cast<u16>(x);
  }

  const s64 k0 = static_cast<s16>(block[kFourTapCoefficients]);
  const s64 k1 = static_cast<s16>(block[kFourTapCoefficients + 1]);
  const s64 k2 = static_cast<s16>(block[kFourTapCoefficients + 2]);
  const s64 k3 = static_cast<s16>(block[kFourTapCoefficients + 3]);
  // Run as a filter, these coefficients would delay the sound by a sample and lose a little level,
  // so the samples pass untouched and the stored state stays as it is.
  const bool identity = k0 == 0x7FFF && k1 == 0 && k2 == 0 && k3 == 0;
  if ((block[kFilterFlags] & 0x20) == 0 || identity)
    return;
  s64 x1 = static_cast<s16>(block[kFourTapState]);
  s64 x2 = static_cast<s16>(block[kFourTapState + 1]);
  s64 y1 = static_cast<s16>(block[kFourTapState + 2]);
  s64 y2 = static_cast<s16>(block[kFourTapState + 3]);
  for (s16& sample : samples)
  {
    // The newest input used is the previous sample, so the output lags by one. The four products
    // together can need more than 32 bits.
    const s16 y = ClampZeldaSample((k0 * x1 + k1 * x2 + k2 * y1 + k3 * y2) >> 15);
    x2 = x1;
    x1 = sample;
    y2 = y1;
    y1 = y;
    sample = y;
  }
  block[kFourTapState] = static_cast<u16>(x1);
  block[kFourTapState + 1] = static_cast<u16>(x2);
  block[kFourTapState + 2] = static_cast<u16>(y1);
  block[kFourTapState + 3] = static_cast<u16>(y2);
}

void ZeldaRenderer::MixChannels(ZeldaVoiceBlock& block, const ZeldaBuffer& input)
{
  using namespace ZeldaVoice;
  const u32 channels = (m_flags & kZeldaFourMixingChannels) != 0 ? 4 : 6;
  if (block[kEndRequested] != 0)
  {
    bool silent = true;
    for (u32 c = 0; c < channels; ++c)
    {
      // Fades an ending voice by setting each target to half the current volume. Division rounds
      // towards zero, so -1 reaches 0; a right shift would stay at -1 and the voice would never
      // count as silent.
      const s16 half = static_cast<s16>(static_cast<s16>(block[kChannels + 4 * c + 2]) / 2);
      block[kChannels + 4 * c + 1] = static_cast<u16>(half);
      silent = silent && half == 0;
    }
    // The voice is still mixed this time, which ramps the last remainder down. ReadVoiceBlock
    // rejects it from the next read on.
    if (silent)
      block[kFinished] = 1;
  }
  for (u32 c = 0; c < channels; ++c)
  {
    const u32 word = kChannels + 4 * c;
    const u16 dest = block[word];
    if (dest == 0)
      continue;
    const s16 target = static_cast<s16>(block[word + 1]);
    const s16 current = static_cast<s16>(block[word + 2]);
    // Depending on the flag, the second word is either the change over this frame or the volume to
    // reach. From 100 to 300 the change is 200.
    const s16 delta =
        (m_flags & kZeldaVolumeStepGiven) != 0 ? target : static_cast<s16>(target - current);
    const s32 step = (s32{delta} * 0x10000) / static_cast<s32>(kZeldaFrameSamples);
    ZeldaBuffer* buffer = BufferById(dest);
    if ((current == 0 && step == 0) || buffer == nullptr)
      continue;
    const s32 volume = AddWithVolumeRamp(*buffer, input, s32{current} * 0x10000, step);
    // Stores the volume the ramp reached, not the target. The step is rounded by the division, and
    // going on from the real end avoids a jump at the next frame.
    block[word + 2] = static_cast<u16>(volume >> 16);
  }
}

void ZeldaRenderer::MixSurround(ZeldaVoiceBlock& block, const ZeldaBuffer& input)
{
  using namespace ZeldaVoice;
  const s32 current = static_cast<s16>(block[kSurroundCurrent]);
  s32 target = static_cast<s16>(block[kSurroundTarget]);
  if (block[kEndRequested] != 0)
  {
    target = current / 2;
    block[kSurroundTarget] = static_cast<u16>(target);
    if (target == 0)
      block[kFinished] = 1;
  }
  const int s = (m_flags & kZeldaLouderSurround) != 0 ? 15 : 16;
  // The position packs two 7-bit coordinates: 0x407F gives x = 0x40 and y = 0x7F. XOR with 0x7F
  // mirrors an index, so 0x40 becomes 0x3F.
  const u16 position = block[kSurroundPosition];
  const u32 x = (position >> 8) & 0x7F;
  const u32 y = position & 0x7F;
  const auto& sine = m_sine_table;
  // The order is front left, back left, front right, back right, the same as in the two id lists
  // below. The mirrored x feeds the left side and the mirrored y the front.
  std::array<s16, 4> q = {
      static_cast<s16>((s32{sine[x ^ 0x7F]} * sine[y ^ 0x7F]) >> s),
      static_cast<s16>((s32{sine[x ^ 0x7F]} * sine[y]) >> s),
      static_cast<s16>((s32{sine[x]} * sine[y ^ 0x7F]) >> s),
      static_cast<s16>((s32{sine[x]} * sine[y]) >> s),
  };
  const s32 delta = static_cast<s16>(target - current);
  const s32 reverb = static_cast<s16>(block[kSurroundReverb]);
  std::array<s16, 4> d, r, rd;
  for (u32 i = 0; i < 4; ++i)
  {
    // The change must be worked out first, because the next line turns q from a panning factor
    // into the starting volume. The reverb sends then scale both by the same factor.
    d[i] = static_cast<s16>((s32{static_cast<u16>(q[i])} * delta) >> s);
    q[i] = static_cast<s16>((s32{q[i]} * current) >> s);
    r[i] = static_cast<s16>((s32{q[i]} * reverb) >> s);
    rd[i] = static_cast<s16>((s32{d[i]} * reverb) >> s);
  }
  const std::array<u16, 4> direct = {kFrontLeft, kBackLeft, kFrontRight, kBackRight};
  const std::array<u16, 4> sends = {kReverbLeftFront, kReverbLeftBack, kReverbRightFront,
                                    kReverbRightBack};
  const auto ramp = [&](u16 id, s16 volume, s16 change)
  {
    // The ids passed here are constants from kBufferIds, so the lookup cannot return null.
    AddWithVolumeRamp(*BufferById(id), input, s32{volume} * 0x10000,
                      (s32{change} * 0x10000) / static_cast<s32>(kZeldaFrameSamples));
  };
  for (u32 i = 0; i < 4; ++i)
    ramp(direct[i], q[i], d[i]);
  for (u32 i = 0; i < 4; ++i)
    ramp(sends[i], r[i], rd[i]);
  // Here the target itself becomes the current volume, and the ramps' end values are dropped.
  block[kSurroundCurrent] = static_cast<u16>(target);
}

u32 ZeldaRenderer::VoiceBlockAddress(u16 voice) const
{
  const bool small = (m_flags & kZeldaSmallVoiceBlock) != 0;
  // Voice 3 lies 0x300 bytes past the base in the small layout and 0x480 in the normal one.
  return m_voice_block_base + u32{voice} * (small ? kSmallBlockBytes : kNormalBlockBytes);
}

bool ZeldaRenderer::ReadVoiceBlock(u16 voice, ZeldaVoiceBlock& block) const
{
  using namespace ZeldaVoice;
  const u32 address = VoiceBlockAddress(voice);
  Memory::MemoryManager& memory = m_system.GetMemory();
  // A block outside guest memory reads as zeros, an inactive voice.
  block.fill(0);
  if ((m_flags & kZeldaSmallVoiceBlock) != 0)
  {
    std::array<u16, 0x80> packed{};
    memory.CopyFromEmuSwap16(packed.data(), address, sizeof(packed));
    // Spreads the small layout into the normal one, so the rest of the mixer knows a single set of
    // word numbers. Words that no run covers stay zero.
    for (const BlockRun& run : kSmallBlockRuns)
      std::copy_n(packed.begin() + run.small, run.count, block.begin() + run.normal);
  }
  else
  {
    memory.CopyFromEmuSwap16(block.data(), address, sizeof(block));
  }
  return block[kActive] != 0 && block[kFinished] == 0;
}

void ZeldaRenderer::FinishVoice(u16 voice, ZeldaVoiceBlock& block, ZeldaBuffer& input)
{
  using namespace ZeldaVoice;
  ApplyFilters(block, input);
  if (block[kUseSurround] != 0)
    MixSurround(block, input);
  else
    MixChannels(block, input);
  // Cleared only after the filters, which start from zero state while it is set.
  if (block[kHoldConstant] == 0)
    block[kRestart] = 0;

  const u32 address = VoiceBlockAddress(voice);
  Memory::MemoryManager& memory = m_system.GetMemory();
  if ((m_flags & kZeldaSmallVoiceBlock) != 0)
  {
    std::array<u16, 0x40> packed{};
    // Only the state half goes back: the runs below word 0x40 of the small layout.
    for (const BlockRun& run : kSmallBlockRuns)
    {
      // The first three runs fill the 0x40 words exactly; the fourth starts at 0x40 and is left
      // out.
      if (run.small < packed.size())
        std::copy_n(block.begin() + run.normal, run.count, packed.begin() + run.small);
    }
    memory.CopyToEmuSwap16(address, packed.data(), sizeof(packed));
  }
  else
  {
    // Words from kWrittenBack on are not stored, so the guest's values there stay as they are.
    memory.CopyToEmuSwap16(address, block.data(), kWrittenBack * 2);
  }
}

void ZeldaRenderer::MixVoice(u16 voice)
{
  ZeldaVoiceBlock block;
  // A voice that is off or finished leaves its block and the buffers unchanged.
  if (!ReadVoiceBlock(voice, block))
    return;
  ZeldaBuffer input;
  LoadInput(*this, block, input);
  FinishVoice(voice, block, input);
}

// Loads the inputs of several voices together and then finishes each in the given order. It falls
// back to one voice at a time for a group that is too small or too large, for blocks that overlap
// or have no host memory, and for a voice that cannot be loaded beside others.
void ZeldaRenderer::MixVoices(std::span<const u16> voices)
{
  const auto one_by_one = [&]
  {
    for (u16 voice : voices)
      MixVoice(voice);
  };
  if (voices.size() < 2 || voices.size() > kZeldaVoiceGroup)
    return one_by_one();
  // Every block is read before the ones ahead of it are written back, so no two may share
  // memory.
  Memory::MemoryManager& memory = m_system.GetMemory();
  const u32 bytes = (m_flags & kZeldaSmallVoiceBlock) != 0 ? kSmallBlockBytes : kNormalBlockBytes;
  std::array<uintptr_t, kZeldaVoiceGroup> host;
  for (size_t i = 0; i < voices.size(); ++i)
  {
    // Host addresses are compared because two guest addresses can refer to the same memory. A
    // voice listed twice also overlaps itself and takes the slow path.
    host[i] =
        reinterpret_cast<uintptr_t>(memory.GetSpanForAddress(VoiceBlockAddress(voices[i])).data());
    if (host[i] == 0)
      return one_by_one();
    for (size_t j = 0; j < i; ++j)
    {
      // Ranges that only touch are allowed: with 0x180 bytes each, 0x1000 and 0x1180 are apart,
      // while 0x1000 and 0x1100 overlap.
      if (host[i] < host[j] + bytes && host[j] < host[i] + bytes)
        return one_by_one();
    }
  }
  // Voices that are off do nothing and are left out.
  std::array<ZeldaVoiceBlock, kZeldaVoiceGroup> blocks;
  std::array<u16, kZeldaVoiceGroup> playing;
  size_t count = 0;
  for (u16 voice : voices)
  {
    // The count does not move for a voice that is off, so the next one reuses its slot and blocks
    // and playing stay in step.
    if (!ReadVoiceBlock(voice, blocks[count]))
      continue;
    // No voice has been mixed or written back yet, so starting over from the first one mixes none
    // twice.
    if (!LoadsBesideOthers(*this, blocks[count]))
      return one_by_one();
    playing[count++] = voice;
  }
  std::array<ZeldaBuffer, kZeldaVoiceGroup> inputs;
  LoadInputs(*this, std::span(blocks.data(), count), std::span(inputs.data(), count));
  for (size_t i = 0; i < count; ++i)
    FinishVoice(playing[i], blocks[i], inputs[i]);
}

void ZeldaRenderer::EndFrame()
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  ZeldaBuffer& left = *BufferById(kFrontLeft);
  ZeldaBuffer& right = *BufferById(kFrontRight);
  Scale12(left, m_output_volume);
  Scale12(right, m_output_volume);
  memory.CopyToEmuSwap16(m_output_left, reinterpret_cast<const u16*>(left.data()), kBufferBytes);
  memory.CopyToEmuSwap16(m_output_right, reinterpret_cast<const u16*>(right.data()), kBufferBytes);
  // The next frame of the same output lands right behind this one.
  m_output_left += kBufferBytes;
  m_output_right += kBufferBytes;
  // The slot index moves on in this pass, so it must run once per frame, after the voices have
  // added their reverb sends.
  RunReverbUnits(true);
  m_frame_prepared = false;
}

void ZeldaRenderer::DoState(PointerWrap& p)
{
  p.Do(m_flags);
  // Lets a state saved between BeginFrame and EndFrame resume without clearing the voices already
  // mixed.
  p.Do(m_frame_prepared);
  p.Do(m_output_left);
  p.Do(m_output_right);
  p.Do(m_output_volume);
  for (ZeldaBuffer& buffer : m_buffers)
    p.Do(buffer);
  p.Do(m_resampling_coefficients);
  p.Do(m_constant_patterns);
  p.Do(m_sine_table);
  p.Do(m_afc_coefficients);
  p.Do(m_sample_memory_base);
  p.Do(m_voice_block_base);
  p.Do(m_reverb_block_base);
  p.Do(m_reverb_frame_index);
  for (auto& history : m_reverb_history)
    p.Do(history);
}
} // namespace DSP::HLE
