#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Backend/PerfQueryBase.h"

namespace VideoCommon
{
class ConsoleServices;
}

namespace Software
{
// What drawing pixels adds to the shared counters (statistics, the guest's performance counters
// and the bounding box), kept apart by each thread that draws a primitive and added to the
// shared ones when it is done; sums and extremes do not depend on the order of the pixels.
struct PixelCounters
{
  u32 rasterized_pixels = 0;
  u32 tev_pixels_in = 0;
  u32 tev_pixels_out = 0;
  std::array<u32, EfbInterface::NUM_PERF_COUNTERS> perf_events{};
  bool bbox_touched = false;
  // Left, right, top, bottom.
  std::array<u16, 4> bbox{};

  void CountPerfEvent(PerfQueryType kind)
  {
    const auto index = static_cast<std::size_t>(kind);
    if (index < perf_events.size())
      ++perf_events[index];
  }
  void UpdateBoundingBox(u16 left, u16 right, u16 top, u16 bottom);
  // Adds the counts to the shared counters and zeroes them; the video thread alone calls it.
  void MergeAndReset();
};

// The per-pixel shading stage: indirect stages, the integer TEV combiners, alpha test, depth
// texture, fog and the late depth test, then the EFB write stage. The rasterizer fills the
// per-pixel inputs and calls Draw. Colour values inside are signed 16-bit components.
class Tev
{
public:
  // Component order of the working colours.
  enum : int
  {
    ALP_C = 0,
    BLU_C = 1,
    GRN_C = 2,
    RED_C = 3,
  };
  using TevColor = std::array<s16, 4>;

  void InitTables();
  // The konst colours of the pixel-shader constants; refreshed at the start of each batch.
  void LoadKonstColors(VideoCommon::ConsoleServices& console);
  void Draw(VideoCommon::ConsoleServices& console);
  // Draw in two steps: Prepare decodes the stage registers and reads the constant colours once,
  // DrawPrepared shades one pixel with them. The registers and constants must stay as they were
  // at Prepare (as they do while one primitive is drawn); Draw prepares for every pixel.
  void Prepare(VideoCommon::ConsoleServices& console);
  void DrawPrepared(VideoCommon::ConsoleServices& console);
  // Counts into `counters` instead of the shared counters; nullptr (the default) counts into
  // the shared ones.
  void SetCounters(PixelCounters* counters) { m_counters = counters; }

  // Per-pixel inputs. Position: x, y in pixels and z as a 24-bit depth. Colours are bytes R, G,
  // B, A. Texture coordinates are 24-bit signed values in 1/128 texel units; levels of detail
  // are in 1/16 steps.
  std::array<s32, 3> Position{};
  std::array<std::array<u8, 4>, kMaxColorChannels> Color{};
  std::array<std::array<s32, 2>, kMaxTexCoords> Uv{};
  std::array<s32, kMaxIndirectStages> IndirectLod{};
  std::array<bool, kMaxIndirectStages> IndirectLinear{};
  std::array<s32, kMaxTevStages> TextureLod{};
  std::array<bool, kMaxTevStages> TextureLinear{};

  struct InputRegType
  {
    u32 a, b, c;
    s32 d;
  };

private:
  void CountPerfEvent(PerfQueryType kind);
  void DrawColorRegular(u32 env, const std::array<InputRegType, 3>& inputs);
  void DrawColorCompare(u32 env, const std::array<InputRegType, 3>& inputs);
  void DrawAlphaRegular(u32 env, const InputRegType& input);
  void DrawAlphaCompare(u32 env, const InputRegType& input,
                        const std::array<InputRegType, 3>& color_inputs);
  void SelectRasColor(u32 channel, const std::array<u32, 4>& swap);
  // The stage's indirect command (decoded with the triangle) applied to its coordinate.
  void ApplyIndirect(u32 cmd, s32 s, s32 t);

  // One stage's registers, decoded.
  struct StagePlan
  {
    u32 map = 0;
    u32 coord = 0;
    bool texture_enable = false;
    u32 channel = 0;
    // The stage's indirect command; 0 leaves its coordinate as it is.
    u32 indirect_cmd = 0;
    // Rasterized colour components taken for R, G, B, A.
    std::array<u32, 4> ras_swap{};
    u32 color_env = 0;
    u32 alpha_env = 0;
    bool color_compare = false;
    bool alpha_compare = false;
    // Texel components taken for R, G, B, A.
    std::array<u32, 4> tex_swap{};
    // R, G, B of the konst colour selection and A of the konst alpha selection.
    std::array<const s16*, 4> konst{};
    // Arguments a, b, c, d.
    std::array<const std::array<const s16*, 3>*, 4> color_args{};
    std::array<const s16*, 4> alpha_args{};
  };
  struct IndirectPlan
  {
    u32 map = 0;
    u32 coord = 0;
    u32 s_shift = 0;
    u32 t_shift = 0;
  };
  struct Plan
  {
    std::array<TevColor, 4> registers{};
    u32 num_texgens = 0;
    u32 num_ind_stages = 0;
    u32 last_stage = 0;
    u32 color_dest = 0;
    u32 alpha_dest = 0;
    std::array<IndirectPlan, kMaxIndirectStages> indirect{};
    std::array<StagePlan, kMaxTevStages> stages{};
  };
  Plan m_plan{};
  PixelCounters* m_counters = nullptr;

  // prev, c0, c1, c2.
  std::array<TevColor, 4> m_registers{};
  std::array<TevColor, 4> m_konst_colors{};
  TevColor m_raw_tex_color{};
  TevColor m_tex_color{};
  TevColor m_ras_color{};
  TevColor m_stage_konst{};
  u8 m_alpha_bump = 0;
  std::array<std::array<u8, 4>, kMaxIndirectStages> m_indirect_tex{};
  // The stage's texture coordinate; only the low 24 bits are written.
  std::array<s32, 2> m_tex_coord{};

  // Component pointers selected by the colour (16 x 3), alpha (8) and konst (32 x 4) arguments.
  std::array<std::array<const s16*, 3>, 16> m_color_inputs{};
  std::array<const s16*, 8> m_alpha_inputs{};
  std::array<std::array<const s16*, 4>, 32> m_konst_inputs{};
};

// Exposed for tests of the rules each stage applies.
namespace TevRules
{
bool CompareAlpha(u8 alpha, u8 reference, u32 function);
s32 WrapIndirectCoord(s32 coord, u32 mode);
// The fog factor of one fog type for the clamped value ze - C, in 1/256 units (0-256).
s32 FogFactor(u32 fog_type, float fog);
} // namespace TevRules
} // namespace Software
