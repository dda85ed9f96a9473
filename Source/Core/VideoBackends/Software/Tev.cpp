/*
 * Computes the final colour of one pixel and writes it to the EFB. Prepare decodes the stage
 * registers into m_plan; DrawPrepared then takes Position, Color and Uv, samples the indirect
 * textures, runs the stages in order over m_registers, and applies alpha test, depth texture, fog
 * and depth test before blending. InitTables has to run before Prepare, because the plan is built
 * from tables of pointers to this object's own members. Those pointers show the current values at
 * each stage, but they also tie the tables to the object's address. Counts go to m_counters when
 * it is set and to the global statistics otherwise.
 */
#include "VideoBackends/Software/Tev.h"

#include <algorithm>
#include <cmath>

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "Common/SaturatingCast.h"
#include "VideoBackends/Software/SWBoundingBox.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/TextureSampler.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/EnumFormatter.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"

namespace Software
{
namespace
{
// The values of the 3-bit channel field in a stage's order word. 2 to 4 have no enumerator;
// SelectRasColor reports them and uses zero.
enum class RasColorChan : u32
{
  Color0 = 0,
  Color1 = 1,
  AlphaBump = 5,
  NormalizedAlphaBump = 6,
  Zero = 7,
};

// The number in a name is the wrap size in texels. The field is three bits wide, and its value 7
// has no enumerator.
enum class IndTexWrap : u32
{
  ITW_OFF,
  ITW_256,
  ITW_128,
  ITW_64,
  ITW_32,
  ITW_16,
  ITW_0,
};
} // namespace
} // namespace Software

// The specialization cannot be declared inside namespace Software, and it must come before the
// first message that formats the enum. The template argument is the last enumerator, so the list
// has one entry for each value from 0 to 7, with nullptr in the gaps.
template <>
struct fmt::formatter<Software::RasColorChan> : EnumFormatter<Software::RasColorChan::Zero>
{
  constexpr formatter()
      : EnumFormatter({"Color chan 0", "Color chan 1", nullptr, nullptr, nullptr, "Alpha bump",
                       "Norm alpha bump", "Zero"})
  {
  }
};
template <> struct fmt::formatter<Software::IndTexWrap> : EnumFormatter<Software::IndTexWrap::ITW_0>
{
  constexpr formatter() : EnumFormatter({"Off", "256", "128", "64", "32", "16", "0"}) {}
};

namespace Software
{
namespace
{
// Inputs ONE, HALF and ZERO, and the konst constants 255 ... 32, 0.
constexpr std::array<s16, 9> kConstants = {255, 223, 191, 159, 128, 96, 64, 32, 0};
// Pointers, so that constants can sit in the same input tables as the live registers.
constexpr const s16* kOne = &kConstants[0];
constexpr const s16* kHalf = &kConstants[4];
constexpr const s16* kZero = &kConstants[8];

// The left shift drops the top byte and the arithmetic right shift copies bit 23 down: 0x00FFFFFF
// becomes -1.
constexpr s32 SignExtend24(s32 value)
{
  return static_cast<s32>(static_cast<u32>(value) << 8) >> 8;
}

// Flips the sign bit and then subtracts its weight: 0x7FF gives 0x3FF - 0x400 = -1, and 0x3FF
// gives 0x7FF - 0x400 = 1023.
constexpr s32 SignExtend11(u32 value)
{
  return static_cast<s32>((value & 0x7FF) ^ 0x400) - 0x400;
}

// The low 24 bits replace the word's; its top byte stays.
void Store24(s32* word, s64 value)
{
  const u32 low = static_cast<u32>(value) & 0xFFFFFF;
  *word = static_cast<s32>((static_cast<u32>(*word) & 0xFF000000) | low);
}

// The colour components B, G, R in the order the input tables hold them.
constexpr std::array<int, 3> kColorComponents = {Tev::BLU_C, Tev::GRN_C, Tev::RED_C};

// The upper fields, laid out alike in colour and alpha words. A bias of 3 selects compare mode;
// scale then names what is compared, and op chooses between greater-than and equal.
struct CombinerEnv
{
  explicit CombinerEnv(u32 env)
      : bias((env >> 16) & 3), op((env >> 18) & 1), clamp((env >> 19) & 1), scale((env >> 20) & 3),
        dest((env >> 22) & 3)
  {
  }
  u32 bias, op, clamp, scale, dest;
};

// The unclamped range is that of a signed 11-bit number, so a later stage can read the value back
// whole through its d input.
s16 Clamp(s32 value, bool clamp)
{
  return static_cast<s16>(clamp ? std::clamp(value, 0, 255) : std::clamp(value, -1024, 1023));
}

// Adds the mix of a and b, weighted by c, to d plus bias, or subtracts it, and scales by 1, 2, 4
// or one half. env.bias must be below 3, as kBias has three entries; Prepare marks stages with
// bias 3 for the compare functions.
s32 Combine(u32 a, u32 b, u32 c, s32 d, const CombinerEnv& env)
{
  // Stretches 0..255 to 0..256 so that c = 255 selects b exactly. With a = 0, b = 255 and c = 128
  // the weight is 129, lerp is 32895, and t is (32895 + 128) >> 8 = 128.
  const u32 c_wide = c + (c >> 7);
  const s32 lerp = static_cast<s32>((256 - c_wide) * a + c_wide * b);
  const int s1 = env.scale == 3 ? 0 : static_cast<int>(env.scale);
  const int s2 = env.scale == 3 ? 1 : 0;
  constexpr std::array<s32, 3> kBias = {0, 128, -128};
  const s32 bias = kBias[env.bias];
  // The rounding happens before the negation, so subtraction uses 127 to send halves the same way:
  // a lerp of 128 contributes 1 when added and 0 when subtracted.
  const s32 round = env.scale == 3 ? 0 : (env.op ? 127 : 128);
  s32 t = (lerp * (1 << s1) + round) >> 8;
  if (env.op)
    t = -t;
  // Halving applies to the whole sum, whereas doubling has already been applied to t and is
  // applied to d + bias here.
  return ((d + bias) * (1 << s1) + t) >> s2;
}

bool CompareTest(u32 a, u32 b, u32 op)
{
  return op ? a == b : a > b;
}

// Fog uses floating point; every conversion to an integer saturates and takes NaN as 0.
float Clamp01(float value)
{
  // NaN is the one value that differs from itself, and std::clamp would let it through.
  if (!(value == value))
    return 0.0f;
  return std::clamp(value, 0.0f, 1.0f);
}
} // namespace

namespace TevRules
{
bool CompareAlpha(u8 alpha, u8 reference, u32 function)
{
  return PassesCompare(function, alpha, reference);
}

// Coordinates carry 7 fractional bits, so 256 texels span 256 * 128 = 0x8000 and the mask is
// 0x7FFF. Masking also brings negative input into range: -1 becomes 0x7FFF.
s32 WrapIndirectCoord(s32 coord, u32 mode)
{
  switch (static_cast<IndTexWrap>(mode & 7))
  {
  case IndTexWrap::ITW_OFF:
    return coord;
  case IndTexWrap::ITW_256:
    return coord & 0x7FFF;
  case IndTexWrap::ITW_128:
    return coord & 0x3FFF;
  case IndTexWrap::ITW_64:
    return coord & 0x1FFF;
  case IndTexWrap::ITW_32:
    return coord & 0xFFF;
  case IndTexWrap::ITW_16:
    return coord & 0x7FF;
  case IndTexWrap::ITW_0:
    return 0;
  default:
    PanicAlertFmtT(VIDEO, "Invalid indirect wrap mode {}", static_cast<IndTexWrap>(mode & 7));
    return 0;
  }
}

// Returns the weight of the fog colour from 0 to 256, where 256 replaces the pixel colour
// entirely. For type 4 and fog 0.5 it is 1 - 2^-4 = 0.9375, or 240. Types without a case of their
// own stay linear.
s32 FogFactor(u32 fog_type, float fog)
{
  fog = Clamp01(fog);
  switch (fog_type)
  {
  case 4:
    fog = 1.0f - std::exp2(-8.0f * fog);
    break;
  case 5:
    fog = 1.0f - std::exp2(-8.0f * fog * fog);
    break;
  case 6:
    fog = std::exp2(-8.0f * (1.0f - fog));
    break;
  case 7:
    fog = std::exp2(-8.0f * (1.0f - fog) * (1.0f - fog));
    break;
  default:
    break;
  }
  return Common::ClampedCast<s32>(fog * 256.0f, 0, 256);
}
} // namespace TevRules

void Tev::InitTables()
{
  m_registers = {};
  m_konst_colors = {};
  m_raw_tex_color = {};
  m_tex_color = {};
  m_ras_color = {};
  m_stage_konst = {};
  m_alpha_bump = 0;
  m_indirect_tex = {};
  m_tex_coord = {};

  // Both lambdas take the colour by reference, because the tables must hold the addresses of the
  // members themselves and not of a copy.
  auto rgb = [](const TevColor& c) {
    return std::array<const s16*, 3>{&c[BLU_C], &c[GRN_C], &c[RED_C]};
  };
  auto aaa = [](const TevColor& c) {
    return std::array<const s16*, 3>{&c[ALP_C], &c[ALP_C], &c[ALP_C]};
  };
  for (std::size_t i = 0; i < 4; ++i)
  {
    // The index is the selector value from the environment word: even entries up to 6 give a
    // register's colour, odd ones repeat its alpha for all three components.
    m_color_inputs[2 * i] = rgb(m_registers[i]);
    m_color_inputs[2 * i + 1] = aaa(m_registers[i]);
    m_alpha_inputs[i] = &m_registers[i][ALP_C];
  }
  m_color_inputs[8] = rgb(m_tex_color);
  m_color_inputs[9] = aaa(m_tex_color);
  m_color_inputs[10] = rgb(m_ras_color);
  m_color_inputs[11] = aaa(m_ras_color);
  m_color_inputs[12] = {kOne, kOne, kOne};
  m_color_inputs[13] = {kHalf, kHalf, kHalf};
  m_color_inputs[14] = rgb(m_stage_konst);
  m_color_inputs[15] = {kZero, kZero, kZero};
  m_alpha_inputs[4] = &m_tex_color[ALP_C];
  m_alpha_inputs[5] = &m_ras_color[ALP_C];
  m_alpha_inputs[6] = &m_stage_konst[ALP_C];
  m_alpha_inputs[7] = kZero;

  // Konst entries hold A, R, G, B pointers.
  for (std::size_t i = 0; i < 8; ++i)
    m_konst_inputs[i] = {&kConstants[i], &kConstants[i], &kConstants[i], &kConstants[i]};
  for (std::size_t i = 8; i < 12; ++i)
    m_konst_inputs[i] = {kZero, kZero, kZero, kZero};
  for (std::size_t i = 0; i < 4; ++i)
  {
    const TevColor& k = m_konst_colors[i];
    // Entries 12 to 15 select a whole konst colour and have no alpha of their own, hence kZero.
    // The four groups after them spread a single component over all four positions.
    m_konst_inputs[12 + i] = {kZero, &k[RED_C], &k[GRN_C], &k[BLU_C]};
    m_konst_inputs[16 + i] = {&k[RED_C], &k[RED_C], &k[RED_C], &k[RED_C]};
    m_konst_inputs[20 + i] = {&k[GRN_C], &k[GRN_C], &k[GRN_C], &k[GRN_C]};
    m_konst_inputs[24 + i] = {&k[BLU_C], &k[BLU_C], &k[BLU_C], &k[BLU_C]};
    m_konst_inputs[28 + i] = {&k[ALP_C], &k[ALP_C], &k[ALP_C], &k[ALP_C]};
  }

  Position = {};
  Color = {};
  Uv = {};
  IndirectLod = {};
  IndirectLinear = {};
  TextureLod = {};
  TextureLinear = {};
}

// The plan points into m_konst_colors, so new values take effect without another Prepare.
void Tev::LoadKonstColors(VideoCommon::ConsoleServices& console)
{
  const auto& k = console.GetPixelShaderManager().constants.k;
  for (std::size_t i = 0; i < m_konst_colors.size(); ++i)
  {
    m_konst_colors[i][RED_C] = static_cast<s16>(k[i][0]);
    m_konst_colors[i][GRN_C] = static_cast<s16>(k[i][1]);
    m_konst_colors[i][BLU_C] = static_cast<s16>(k[i][2]);
    m_konst_colors[i][ALP_C] = static_cast<s16>(k[i][3]);
  }
}

namespace
{
// The components of a swap table taken for R, G, B and A.
std::array<u32, 4> SwapTable(u32 table)
{
  const u32 swap_rg = bpmem[BPMEM_TEV_KSEL + 2 * table];
  const u32 swap_ba = bpmem[BPMEM_TEV_KSEL + 2 * table + 1];
  // Two 2-bit fields per register; the bits above them include the konst selectors, hence the
  // masks. Low bits 4 and 14 give {0, 1, 2, 3}, which leaves the order unchanged.
  return {swap_rg & 3, (swap_rg >> 2) & 3, swap_ba & 3, (swap_ba >> 2) & 3};
}
} // namespace

// Inlined into the per-pixel loop.
[[gnu::always_inline]] inline void Tev::SelectRasColor(u32 channel, const std::array<u32, 4>& swap)
{
  switch (static_cast<RasColorChan>(channel))
  {
  case RasColorChan::Color0:
  case RasColorChan::Color1:
  {
    const auto& color = Color[channel];
    m_ras_color[RED_C] = color[swap[0]];
    m_ras_color[GRN_C] = color[swap[1]];
    m_ras_color[BLU_C] = color[swap[2]];
    m_ras_color[ALP_C] = color[swap[3]];
    break;
  }
  case RasColorChan::AlphaBump:
    m_ras_color.fill(m_alpha_bump);
    break;
  case RasColorChan::NormalizedAlphaBump:
    // ApplyIndirect leaves the low three bits clear, and this fills them from the top three, so
    // that 0xF8 becomes a full 0xFF.
    m_ras_color.fill(static_cast<s16>(m_alpha_bump | (m_alpha_bump >> 5)));
    break;
  case RasColorChan::Zero:
    m_ras_color.fill(0);
    break;
  default:
    PanicAlertFmtT(VIDEO, "Invalid ras color channel: {}", static_cast<RasColorChan>(channel));
    m_ras_color.fill(0);
    break;
  }
}

// Sets m_tex_coord and m_alpha_bump for one stage. The stage's coordinate is wrapped, an offset
// made from an indirect texel is added, and the previous stage's result is added on request. s and
// t arrive already sign-extended.
void Tev::ApplyIndirect(u32 cmd, s32 s, s32 t)
{
  if (cmd == 0)
  {
    // No indirect stage, matrix, wrap or bump alpha: the stage's own coordinate.
    m_alpha_bump = 0;
    Store24(&m_tex_coord[0], s);
    Store24(&m_tex_coord[1], t);
    return;
  }
  struct
  {
    u32 bt, format, bias, bump_select, matrix_index;
    IndMtxId matrix_id;
    u32 sw, tw, add_prev;
  } const indirect = {cmd & 3,         (cmd >> 2) & 3,  (cmd >> 4) & 7,
                      (cmd >> 7) & 3,  (cmd >> 9) & 3,  static_cast<IndMtxId>((cmd >> 11) & 3),
                      (cmd >> 13) & 7, (cmd >> 16) & 7, (cmd >> 20) & 1};
  const auto& indmap = m_indirect_tex[indirect.bt];

  // Bytes 3, 2, 1 of the indirect texel are A, B, G (the sampler's R, G, B, A order).
  constexpr std::array<u32, 4> kBumpByte = {0, 3, 2, 1};
  m_alpha_bump = indirect.bump_select == 0 ? 0 : indmap[kBumpByte[indirect.bump_select]];

  // Full 8-bit components are centred around zero by -128; the narrower formats get 1 instead.
  // Each of the three bias bits switches this on for one component.
  const s32 bias_value = indirect.format == 0 ? -128 : 1;
  const s32 s_bias = (indirect.bias & 1) ? bias_value : 0;
  const s32 t_bias = (indirect.bias & 2) ? bias_value : 0;
  const s32 u_bias = (indirect.bias & 4) ? bias_value : 0;
  constexpr std::array<int, 4> kFormatShift = {0, 3, 4, 5};
  // The offset uses a component's upper bits and the bump alpha the ones shifted out. With format
  // 1, a byte 0xB5 gives 22 for the offset and 5 << 5 = 0xA0 for the bump.
  const int shift = kFormatShift[indirect.format];
  const s32 S = (indmap[3] >> shift) + s_bias;
  const s32 T = (indmap[2] >> shift) + t_bias;
  const s32 U = (indmap[1] >> shift) + u_bias;
  m_alpha_bump = indirect.format == 0 ? static_cast<u8>(m_alpha_bump & 0xF8)
                                      : static_cast<u8>(m_alpha_bump << (8 - shift));

  s64 offset_s = 0;
  s64 offset_t = 0;
  if (indirect.matrix_index == 0)
  {
    ASSERT(indirect.matrix_id == IndMtxId::Indirect);
  }
  else
  {
    // Indices 1 to 3 name matrices of three consecutive registers. Index 0 means no matrix and
    // leaves both offsets at zero.
    const u32 matrix = BPMEM_IND_MTXA + 3 * (indirect.matrix_index - 1);
    const u32 row0 = bpmem[matrix];
    const u32 row1 = bpmem[matrix + 1];
    const u32 row2 = bpmem[matrix + 2];
    switch (indirect.matrix_id)
    {
    case IndMtxId::Indirect:
      // Each register holds a signed 11-bit factor for s in its low bits and one for t above it.
      // The factors have 10 fractional bits, so dropping 3 leaves the 7 that coordinates use.
      offset_s =
          (static_cast<s64>(SignExtend11(row0)) * S + static_cast<s64>(SignExtend11(row1)) * T +
           static_cast<s64>(SignExtend11(row2)) * U) >>
          3;
      offset_t = (static_cast<s64>(SignExtend11(row0 >> 11)) * S +
                  static_cast<s64>(SignExtend11(row1 >> 11)) * T +
                  static_cast<s64>(SignExtend11(row2 >> 11)) * U) >>
                 3;
      break;
    case IndMtxId::S:
      // Here the texel component scales the coordinate itself: S = 128 gives an offset of half the
      // coordinate.
      offset_s = static_cast<s64>(s) * S / 256;
      offset_t = static_cast<s64>(t) * S / 256;
      break;
    case IndMtxId::T:
      offset_s = static_cast<s64>(s) * T / 256;
      offset_t = static_cast<s64>(t) * T / 256;
      break;
    default:
      PanicAlertFmtT(VIDEO, "Invalid indirect matrix ID {}", indirect.matrix_id);
      return;
    }
    const int exponent =
        static_cast<int>(((row0 >> 22) & 3) + 4 * ((row1 >> 22) & 3) + 16 * ((row2 >> 22) & 1));
    // The exponent is gathered from the three registers and runs from 0 to 31. 17 leaves the
    // offset as it is, 16 halves it, and 31 multiplies it by 2^14.
    const int right = 17 - exponent;
    if (right >= 0)
    {
      offset_s >>= right;
      offset_t >>= right;
    }
    else
    {
      // Multiplying by a power of two avoids shifting a negative value left.
      offset_s *= s64{1} << -right;
      offset_t *= s64{1} << -right;
    }
  }

  s64 new_s = static_cast<s64>(TevRules::WrapIndirectCoord(s, indirect.sw)) + offset_s;
  s64 new_t = static_cast<s64>(TevRules::WrapIndirectCoord(t, indirect.tw)) + offset_t;
  if (indirect.add_prev)
  {
    // m_tex_coord still holds the preceding stage's coordinate at this point, so this has to
    // happen before the stores below.
    new_s += SignExtend24(m_tex_coord[0]);
    new_t += SignExtend24(m_tex_coord[1]);
  }
  // The sum wraps to 24 bits; readers recover the sign with SignExtend24.
  Store24(&m_tex_coord[0], new_s);
  Store24(&m_tex_coord[1], new_t);
}

// Inlined into the per-pixel loop.
[[gnu::always_inline]] inline void Tev::DrawColorRegular(u32 env_word,
                                                         const std::array<InputRegType, 3>& inputs)
{
  const CombinerEnv env(env_word);
  TevColor& dest = m_registers[env.dest];
  for (std::size_t i = 0; i < 3; ++i)
  {
    // The inputs are copies, so writing one component cannot change the operands of the next even
    // if the destination is also a source.
    const InputRegType& in = inputs[i];
    dest[kColorComponents[i]] = Clamp(Combine(in.a, in.b, in.c, in.d, env), env.clamp);
  }
}

namespace
{
// The R8, GR16 and BGR24 compare modes test the colour inputs' a against b; inputs are B, G, R.
template <typename Input> bool ColorCompare(u32 mode, u32 op, const std::array<Input, 3>& in)
{
  const Input& b = in[0];
  const Input& g = in[1];
  const Input& r = in[2];
  // Red is the lowest byte and blue the highest, so in mode 1 green decides first: green 1, red 0
  // beats green 0, red 255, since 256 > 255.
  switch (mode)
  {
  case 0:
    return CompareTest(r.a, r.b, op);
  case 1:
    return CompareTest((g.a << 8) | r.a, (g.b << 8) | r.b, op);
  default:
    return CompareTest((b.a << 16) | (g.a << 8) | r.a, (b.b << 16) | (g.b << 8) | r.b, op);
  }
}
} // namespace

void Tev::DrawColorCompare(u32 env_word, const std::array<InputRegType, 3>& inputs)
{
  const CombinerEnv env(env_word);
  TevColor& dest = m_registers[env.dest];
  // Scale 3 tests each component by itself; the other modes give one result that applies to all
  // three.
  const bool shared = env.scale != 3 && ColorCompare(env.scale, env.op, inputs);
  for (std::size_t i = 0; i < 3; ++i)
  {
    const InputRegType& in = inputs[i];
    const bool pass = env.scale == 3 ? CompareTest(in.a, in.b, env.op) : shared;
    // A failed test yields plain d. Neither bias nor scale is applied in compare mode.
    dest[kColorComponents[i]] = Clamp(in.d + (pass ? static_cast<s32>(in.c) : 0), env.clamp);
  }
}

// Inlined into the per-pixel loop.
[[gnu::always_inline]] inline void Tev::DrawAlphaRegular(u32 env_word, const InputRegType& in)
{
  const CombinerEnv env(env_word);
  m_registers[env.dest][ALP_C] = Clamp(Combine(in.a, in.b, in.c, in.d, env), env.clamp);
}

void Tev::DrawAlphaCompare(u32 env_word, const InputRegType& in,
                           const std::array<InputRegType, 3>& color_inputs)
{
  const CombinerEnv env(env_word);
  // Except with scale 3, the test looks at the colour inputs, and the alpha inputs a and b play no
  // part.
  const bool pass = env.scale == 3 ? CompareTest(in.a, in.b, env.op)
                                   : ColorCompare(env.scale, env.op, color_inputs);
  m_registers[env.dest][ALP_C] = Clamp(in.d + (pass ? static_cast<s32>(in.c) : 0), env.clamp);
}

void PixelCounters::UpdateBoundingBox(u16 left, u16 right, u16 top, u16 bottom)
{
  // The first pixel sets the box outright, so that no start value takes part in the min and max.
  if (!bbox_touched)
  {
    bbox = {left, right, top, bottom};
    bbox_touched = true;
    return;
  }
  bbox[0] = std::min(bbox[0], left);
  bbox[1] = std::max(bbox[1], right);
  bbox[2] = std::min(bbox[2], top);
  bbox[3] = std::max(bbox[3], bottom);
}

// Moves the counts gathered here into the shared totals. The reset at the end keeps a second call
// from counting the same pixels again.
void PixelCounters::MergeAndReset()
{
  g_stats.this_frame.rasterized_pixels += rasterized_pixels;
  g_stats.this_frame.tev_pixels_in += tev_pixels_in;
  g_stats.this_frame.tev_pixels_out += tev_pixels_out;
  for (std::size_t i = 0; i < perf_events.size(); ++i)
    EfbInterface::CountPerfEvents(static_cast<PerfQueryType>(i), perf_events[i]);
  // Without any touched pixel, bbox holds no real extent and must not reach the shared box.
  if (bbox_touched)
    SWBoundingBox::Update(bbox[0], bbox[1], bbox[2], bbox[3]);
  *this = {};
}

void Tev::CountPerfEvent(PerfQueryType kind)
{
  if (m_counters)
    m_counters->CountPerfEvent(kind);
  else
    EfbInterface::CountPerfEvent(kind);
}

// Decodes the stage setup that is the same for each pixel, so it has to run again when those
// registers or the starting colours change. Alpha test, depth texture, fog and depth test
// registers are not part of the plan; DrawPrepared reads them directly.
void Tev::Prepare(VideoCommon::ConsoleServices& console)
{
  const auto& constants = console.GetPixelShaderManager().constants;
  for (std::size_t i = 0; i < m_plan.registers.size(); ++i)
  {
    m_plan.registers[i][RED_C] = static_cast<s16>(constants.color[i][0]);
    m_plan.registers[i][GRN_C] = static_cast<s16>(constants.color[i][1]);
    m_plan.registers[i][BLU_C] = static_cast<s16>(constants.color[i][2]);
    m_plan.registers[i][ALP_C] = static_cast<s16>(constants.color[i][3]);
  }

  const u32 gen_mode = bpmem[BPMEM_GENMODE];
  const u32 num_texgens = gen_mode & 15;
  m_plan.num_texgens = num_texgens;
  // The register holds up to 7 indirect stages; the hardware has four.
  m_plan.num_ind_stages = std::min<u32>((gen_mode >> 16) & 7, kMaxIndirectStages);
  // The field holds the number of stages minus one, so 0 still runs one stage and the loops use
  // <=.
  m_plan.last_stage = (gen_mode >> 10) & 15;
  // A selector beyond the active coordinates falls back to 0: with two texgens, selector 5 reads
  // coordinate 0.
  auto coordinate = [num_texgens](u32 k) { return k < num_texgens ? k : 0; };

  for (u32 i = 0; i < m_plan.num_ind_stages; ++i)
  {
    // Each stage has six bits here, map and then coordinate. The scale registers hold two stages
    // each, eight bits apart, so stage 3 reads the second register from bit 8.
    const u32 iref = bpmem[BPMEM_IREF] >> (6 * i);
    const u32 scale = bpmem[BPMEM_RAS1_SS0 + i / 2] >> (8 * (i & 1));
    m_plan.indirect[i] = {iref & 7, coordinate((iref >> 3) & 7), scale & 15, (scale >> 4) & 15};
  }

  for (u32 n = 0; n <= m_plan.last_stage; ++n)
  {
    StagePlan& stage = m_plan.stages[n];
    // Two stages share a register, 12 bits each: stage 5 uses the third register from bit 12.
    const u32 order = bpmem[BPMEM_TREF + n / 2] >> (12 * (n & 1));
    stage.map = order & 7;
    stage.coord = coordinate((order >> 3) & 7);
    stage.texture_enable = (order >> 6) & 1;
    stage.channel = (order >> 7) & 7;
    stage.indirect_cmd = bpmem[BPMEM_IND_CMD + n];
    const u32 color_env = bpmem[BPMEM_TEV_COLOR_ENV + 2 * n];
    const u32 alpha_env = bpmem[BPMEM_TEV_COLOR_ENV + 2 * n + 1];
    stage.color_env = color_env;
    stage.alpha_env = alpha_env;
    stage.ras_swap = SwapTable(alpha_env & 3);
    stage.color_compare = CombinerEnv(color_env).bias == 3;
    stage.alpha_compare = CombinerEnv(alpha_env).bias == 3;

    stage.tex_swap = SwapTable((alpha_env >> 2) & 3);

    // Also shared by two stages, with the odd one 10 bits higher. The low four bits belong to the
    // swap tables.
    const u32 ksel = bpmem[BPMEM_TEV_KSEL + n / 2] >> (10 * (n & 1));
    const auto& konst_color = m_konst_inputs[(ksel >> 4) & 31];
    const auto& konst_alpha = m_konst_inputs[(ksel >> 9) & 31];
    // Table entries run A, R, G, B while the plan wants R, G, B, A. Alpha has its own selector and
    // may come from another entry.
    stage.konst = {konst_color[1], konst_color[2], konst_color[3], konst_alpha[0]};

    stage.color_args = {&m_color_inputs[(color_env >> 12) & 15],
                        &m_color_inputs[(color_env >> 8) & 15],
                        &m_color_inputs[(color_env >> 4) & 15], &m_color_inputs[color_env & 15]};
    stage.alpha_args = {m_alpha_inputs[(alpha_env >> 13) & 7],
                        m_alpha_inputs[(alpha_env >> 10) & 7], m_alpha_inputs[(alpha_env >> 7) & 7],
                        m_alpha_inputs[(alpha_env >> 4) & 7]};
  }

  // The pixel's result is whatever the last stage wrote, and its colour and alpha may go to
  // different registers.
  const u32 last_color_env = bpmem[BPMEM_TEV_COLOR_ENV + 2 * m_plan.last_stage];
  const u32 last_alpha_env = bpmem[BPMEM_TEV_COLOR_ENV + 2 * m_plan.last_stage + 1];
  m_plan.color_dest = CombinerEnv(last_color_env).dest;
  m_plan.alpha_dest = CombinerEnv(last_alpha_env).dest;
}

void Tev::Draw(VideoCommon::ConsoleServices& console)
{
  Prepare(console);
  DrawPrepared(console);
}

void Tev::DrawPrepared(VideoCommon::ConsoleServices& console)
{
  using EfbInterface::EFB_HEIGHT;
  using EfbInterface::EFB_WIDTH;
  ASSERT(Position[0] >= 0 && Position[0] < s32(EFB_WIDTH));
  ASSERT(Position[1] >= 0 && Position[1] < s32(EFB_HEIGHT));
  // Continuing past the report must not write outside the planes.
  if (Position[0] < 0 || Position[0] >= s32(EFB_WIDTH) || Position[1] < 0 ||
      Position[1] >= s32(EFB_HEIGHT))
  {
    return;
  }
  if (m_counters)
    ++m_counters->tev_pixels_in;
  else
    ++g_stats.this_frame.tev_pixels_in;

  // Stages write into these registers, so without the reload a pixel would start from its
  // predecessor's results.
  m_registers = m_plan.registers;

  for (u32 i = 0; i < m_plan.num_ind_stages; ++i)
  {
    const IndirectPlan& indirect = m_plan.indirect[i];
    // The arithmetic shift divides by a power of two and keeps the sign, which is why the
    // extension comes first.
    const s32 s = SignExtend24(Uv[indirect.coord][0]) >> indirect.s_shift;
    const s32 t = SignExtend24(Uv[indirect.coord][1]) >> indirect.t_shift;
    m_indirect_tex[i] = TextureSampler::Sample(console, s, t, IndirectLod[i], IndirectLinear[i],
                                               static_cast<u8>(indirect.map));
  }

  for (u32 n = 0; n <= m_plan.last_stage; ++n)
  {
    const StagePlan& stage = m_plan.stages[n];
    const u32 k = stage.coord;

    // Has to come before the texture sample, which uses m_tex_coord, and before SelectRasColor,
    // which may use m_alpha_bump.
    ApplyIndirect(stage.indirect_cmd, SignExtend24(Uv[k][0]), SignExtend24(Uv[k][1]));

    if (stage.texture_enable)
    {
      TextureSampler::Sample4 texel{};
      // With no texgens there is no coordinate to sample with, and the texel stays zero.
      if (m_plan.num_texgens > 0)
      {
        texel = TextureSampler::Sample(console, SignExtend24(m_tex_coord[0]),
                                       SignExtend24(m_tex_coord[1]), TextureLod[n],
                                       TextureLinear[n], static_cast<u8>(stage.map));
      }
      // The depth texture below needs the texel in its own order, the combiners need it swapped. A
      // stage without a texture leaves both as they were.
      m_raw_tex_color[RED_C] = texel[0];
      m_raw_tex_color[GRN_C] = texel[1];
      m_raw_tex_color[BLU_C] = texel[2];
      m_raw_tex_color[ALP_C] = texel[3];
      m_tex_color[RED_C] = texel[stage.tex_swap[0]];
      m_tex_color[GRN_C] = texel[stage.tex_swap[1]];
      m_tex_color[BLU_C] = texel[stage.tex_swap[2]];
      m_tex_color[ALP_C] = texel[stage.tex_swap[3]];
    }

    m_stage_konst[RED_C] = *stage.konst[0];
    m_stage_konst[GRN_C] = *stage.konst[1];
    m_stage_konst[BLU_C] = *stage.konst[2];
    m_stage_konst[ALP_C] = *stage.konst[3];

    SelectRasColor(stage.channel, stage.ras_swap);

    // Gathered before either combiner writes, because an alpha compare reuses the colour inputs
    // and must see the values from before the stage. a, b and c take the low 8 bits and d takes 11
    // signed bits: a register holding -1 reads as 255 in a but as -1 in d.
    std::array<InputRegType, 3> color_inputs;
    for (std::size_t i = 0; i < 3; ++i)
    {
      color_inputs[i] = {static_cast<u32>(*(*stage.color_args[0])[i] & 255),
                         static_cast<u32>(*(*stage.color_args[1])[i] & 255),
                         static_cast<u32>(*(*stage.color_args[2])[i] & 255),
                         SignExtend11(static_cast<u32>(*(*stage.color_args[3])[i]))};
    }
    const InputRegType alpha_input = {static_cast<u32>(*stage.alpha_args[0] & 255),
                                      static_cast<u32>(*stage.alpha_args[1] & 255),
                                      static_cast<u32>(*stage.alpha_args[2] & 255),
                                      SignExtend11(static_cast<u32>(*stage.alpha_args[3]))};

    if (stage.color_compare)
      DrawColorCompare(stage.color_env, color_inputs);
    else
      DrawColorRegular(stage.color_env, color_inputs);
    if (stage.alpha_compare)
      DrawAlphaCompare(stage.alpha_env, alpha_input, color_inputs);
    else
      DrawAlphaRegular(stage.alpha_env, alpha_input);
  }

  const TevColor& color_out = m_registers[m_plan.color_dest];
  // Keeps the low 8 bits without clamping, so an unclamped 256 comes out as 0.
  std::array<u8, 4> output = {static_cast<u8>(color_out[RED_C]), static_cast<u8>(color_out[GRN_C]),
                              static_cast<u8>(color_out[BLU_C]),
                              static_cast<u8>(m_registers[m_plan.alpha_dest][ALP_C])};

  const u32 alpha_test = bpmem[BPMEM_ALPHACOMPARE];
  const bool r0 = TevRules::CompareAlpha(output[3], alpha_test & 0xFF, (alpha_test >> 16) & 7);
  const bool r1 =
      TevRules::CompareAlpha(output[3], (alpha_test >> 8) & 0xFF, (alpha_test >> 19) & 7);
  bool pass;
  switch (static_cast<AlphaTestOp>((alpha_test >> 22) & 3))
  {
  case AlphaTestOp::And:
    pass = r0 && r1;
    break;
  case AlphaTestOp::Or:
    pass = r0 || r1;
    break;
  case AlphaTestOp::Xor:
    pass = r0 != r1;
    break;
  // The remaining operation passes when both tests agree, including when both fail.
  default:
    pass = r0 == r1;
    break;
  }
  if (!pass)
    return;

  // The depth texture replaces or shifts Position[2] here because fog and the depth test below
  // both use it.
  const u32 ztex2 = bpmem[BPMEM_ZTEX2];
  const u32 ztex_op = (ztex2 >> 2) & 3;
  if (ztex_op != 0)
  {
    // These come from the last stage that had a texture enabled, before its swap table was
    // applied.
    const u32 a = static_cast<u8>(m_raw_tex_color[ALP_C]);
    const u32 r = static_cast<u8>(m_raw_tex_color[RED_C]);
    const u32 g = static_cast<u8>(m_raw_tex_color[GRN_C]);
    const u32 b = static_cast<u8>(m_raw_tex_color[BLU_C]);
    u32 z = bpmem[BPMEM_BIAS] & 0xFFFFFF;
    switch (static_cast<ZTexFormat>(ztex2 & 3))
    {
    case ZTexFormat::U8:
      z += a;
      break;
    case ZTexFormat::U16:
      z += (a << 8) | r;
      break;
    case ZTexFormat::U24:
      z += (r << 16) | (g << 8) | b;
      break;
    default:
      PanicAlertFmtT(VIDEO, "Invalid ztex format {}", static_cast<ZTexFormat>(ztex2 & 3));
      break;
    }
    // Operation 1 adds the rasterized depth; the other non-zero values replace it. The sum wraps
    // to 24 bits.
    if (ztex_op == 1)
      z += static_cast<u32>(Position[2]);
    Position[2] = static_cast<s32>(z & 0xFFFFFF);
  }

  const u32 fog_param3 = bpmem[BPMEM_FOGPARAM3];
  const u32 fog_type = (fog_param3 >> 21) & 7;
  if (fog_type != 0)
  {
    const float fog_a = GetFogA(bpmem[BPMEM_FOGPARAM0], fog_param3);
    const float fog_c = GetFogC(bpmem[BPMEM_FOGPARAM0], fog_param3);
    const u32 z = static_cast<u32>(Position[2]);
    float ze;
    if ((fog_param3 >> 20) & 1)
    {
      // Linear in depth; 16777215 is the largest 24-bit value and brings z to 0..1.
      ze = fog_a * static_cast<float>(z) / 16777215.0f;
    }
    else
    {
      const u32 b_shift = bpmem[BPMEM_FOGBEXPONENT] & 0x1F;
      const s32 divisor =
          static_cast<s32>(bpmem[BPMEM_FOGBMAGNITUDE] & 0xFFFFFF) - static_cast<s32>(z >> b_shift);
      // A divisor of zero gives an infinity or NaN here, which FogFactor's clamp turns into 1 or
      // 0.
      ze = fog_a * 16777215.0f / static_cast<float>(divisor);
    }

    const u32 range = bpmem[BPMEM_FOGRANGE];
    if ((range >> 10) & 1)
    {
      const float center = static_cast<float>(range & 0x3FF);
      const float offset = (static_cast<float>(Position[0]) - center + 342.0f) / GetXFViewport().wd;
      // The index is 9 at the centre and falls to 0 at an offset of 1 or more on either side. The
      // check below takes a NaN as 0.
      const float index = 9.0f - std::abs(offset) * 9.0f;
      const float clamped = index == index ? std::clamp(index, 0.0f, 9.0f) : 0.0f;
      const s32 i = Common::ClampedCast<s32>(clamped, 0, 9);
      auto factor = [](s32 j)
      {
        // Ten factors, two per register; the last index only ever gets the weight 0.
        j = std::min(j, 9);
        const u32 reg = bpmem[BPMEM_FOGRANGE + 1 + j / 2];
        const u32 value = (j & 1) ? reg & 0xFFF : (reg >> 12) & 0xFFF;
        return static_cast<float>(value) * 4.0f / 256.0f;
      };
      // Interpolates between neighbouring factors: an offset of 0.25 gives index 6.75, so factor 6
      // weighs 0.25 and factor 7 weighs 0.75.
      const float k = factor(i) * (static_cast<float>(i + 1) - clamped) +
                      factor(i + 1) * (clamped - static_cast<float>(i));
      // At the centre the offset is 0 and a positive k leaves ze unchanged; away from it the
      // quotient exceeds 1.
      ze = ze * std::sqrt(offset * offset + k * k) / k;
    }

    const s32 f = TevRules::FogFactor(fog_type, ze - fog_c);
    const u32 fog_color = bpmem[BPMEM_FOGCOLOR];
    const std::array<u32, 3> fog_rgb = {(fog_color >> 16) & 0xFF, (fog_color >> 8) & 0xFF,
                                        fog_color & 0xFF};
    // The weights add up to 256, so f = 0 keeps the colour exactly and f = 256 gives the pure fog
    // colour. Alpha is not fogged.
    for (std::size_t i = 0; i < 3; ++i)
      output[i] = static_cast<u8>((fog_rgb[i] * f + output[i] * (256 - f)) >> 8);
  }

  const u16 x = static_cast<u16>(Position[0]);
  const u16 y = static_cast<u16>(Position[1]);
  // The test runs here when depth testing is on and bit 6 of the compare register is clear, so it
  // sees the depth texture's result. A failing pixel never reaches the bounding box or the output
  // counts.
  if ((bpmem[BPMEM_ZMODE] & 1) && !((bpmem[BPMEM_ZCOMPARE] >> 6) & 1))
  {
    CountPerfEvent(PerfQueryType::ZCompInput);
    if (!EfbInterface::DepthTest(x, y, static_cast<u32>(Position[2]) & 0xFFFFFF))
      return;
    CountPerfEvent(PerfQueryType::ZCompOutput);
  }

  if (g_bounding_box && g_bounding_box->IsEnabled())
  {
    // The box grows in blocks of 2x2 pixels: x = 5 counts as 4 to 5, and y = 8 as 8 to 9.
    const u16 left = static_cast<u16>(x & ~1);
    const u16 right = static_cast<u16>(x | 1);
    const u16 top = static_cast<u16>(y & ~1);
    const u16 bottom = static_cast<u16>(y | 1);
    if (m_counters)
      m_counters->UpdateBoundingBox(left, right, top, bottom);
    else
      SWBoundingBox::Update(left, right, top, bottom);
  }

  if (m_counters)
    ++m_counters->tev_pixels_out;
  else
    ++g_stats.this_frame.tev_pixels_out;
  CountPerfEvent(PerfQueryType::BlendInput);
  // Red goes in the top byte and alpha in the lowest.
  const u32 color = (static_cast<u32>(output[0]) << 24) | (static_cast<u32>(output[1]) << 16) |
                    (static_cast<u32>(output[2]) << 8) | output[3];
  EfbInterface::BlendAndWrite(x, y, color);
}
} // namespace Software
