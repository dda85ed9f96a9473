/*
 * Turns XF and CP register state into the constants the vertex shader reads. SetConstants goes
 * through the change records of XFStateManager: its blocks copy their part from xfmem, raise dirty
 * and reset the record, so an unchanged part keeps its value from an earlier call. The projection
 * has a path of its own, because the free-look camera and graphics mods can alter it without a
 * register write. LoadProjectionMatrix also stores a matrix that TransformToClipSpace uses on the
 * CPU, so a projection must be loaded before that transform is current.
 */
#include "VideoCommon/Shaders/VertexShaderManager.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModAction.h"
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModManager.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/FreeLookCamera.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPFunctions.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"

namespace
{
// The largest depth value of the 24-bit depth buffer.
constexpr float kMaxDepth = 16777215.0f;

// The pixel-centre offset, 7/12 - 1/2 as an f32.
constexpr float kPixelCenterOffset = 0.08333331f;

// A distance attenuation this close to zero in all three factors divides by zero in the shader.
constexpr float kMinDistanceAttenuation = 0.00001f;
// Pins the decimal literal to one bit pattern, so an edit that rounds to another float stops the
// build.
static_assert(std::bit_cast<u32>(kMinDistanceAttenuation) == 0x3727C5AC);

constexpr u32 kWordsPerLight = 16;

// The rows [first / size, ceil(end / size)) of a changed range, clamped to the `rows` of the
// record (a range read from a savestate may be anything).
struct RowSpan
{
  s32 first;
  s32 end;
};
// Rounds outwards, so a row touched in a single word is still copied whole: with size 4, first 5
// and end 9 give rows 1 and 2 (first 1, end 3). If the result has no rows, the callers' loops do
// nothing.
RowSpan RowsOf(XFStateManager::Range range, s32 size, std::size_t rows)
{
  // In 64 bits, as rounding the end up must not overflow.
  const s64 limit = static_cast<s64>(rows);
  const s64 first = std::clamp<s64>(range.first / size, 0, limit);
  const s64 end = std::clamp<s64>((s64{range.end} + size - 1) / size, 0, limit);
  return {static_cast<s32>(first), static_cast<s32>(end)};
}

// Copies `count` XF words from `address` into the first components of `row`.
void CopyRow(float4& row, u32 address, u32 count)
{
  // Components from `count` on keep their old value, so a three-word row leaves the fourth
  // untouched.
  for (u32 i = 0; i < count; ++i)
    row[i] = XFFloat(address + i);
}

// Copies the rows a changed range of matrix memory covers, `words` XF words a row from `base`;
// false when nothing changed.
template <std::size_t N>
bool CopyMatrixRows(std::array<float4, N>& rows, XFStateManager::Range range, u32 base, u32 words)
{
  if (range == XFStateManager::Range{})
    return false;
  const RowSpan span = RowsOf(range, static_cast<s32>(words), N);
  for (s32 row = span.first; row < span.end; ++row)
    CopyRow(rows[row], base + words * static_cast<u32>(row), words);
  // True even if clamping left no rows, so that the caller still resets the record.
  return true;
}

// Splits from the top byte down: 0xFF804000 gives {255, 128, 64, 0}.
int4 UnpackColor(u32 value)
{
  return {static_cast<s32>((value >> 24) & 0xFF), static_cast<s32>((value >> 16) & 0xFF),
          static_cast<s32>((value >> 8) & 0xFF), static_cast<s32>(value & 0xFF)};
}

// One light direction component after normalising: a degenerate direction gives 0, an
// infinite one its sign.
float DirectionComponent(double value)
{
  // A zero vector ends up here: its inverse length is infinite, and zero times infinity is NaN.
  if (std::isnan(value))
    return 0.0f;
  if (std::isinf(value))
    return value > 0 ? 1.0f : -1.0f;
  return static_cast<float>(value);
}

Light LoadLight(u32 index)
{
  const u32 base = XFMEM_LIGHTS + kWordsPerLight * index;
  Light light{};
  light.color = UnpackColor(xfmem[base + 3]);
  CopyRow(light.cosatt, base + 4, 3);
  CopyRow(light.distatt, base + 7, 3);
  if (std::fabs(light.distatt[0]) < kMinDistanceAttenuation &&
      std::fabs(light.distatt[1]) < kMinDistanceAttenuation &&
      std::fabs(light.distatt[2]) < kMinDistanceAttenuation)
  {
    // Raising one factor is enough, and its sign is dropped: a first factor of -0.000001 becomes
    // +0.00001.
    light.distatt[0] = kMinDistanceAttenuation;
  }
  CopyRow(light.pos, base + 10, 3);

  // Doubles keep the squares of large f32 values finite: 1e30 squared is 1e60, which an f32 cannot
  // hold.
  const double x = XFFloat(base + 13);
  const double y = XFFloat(base + 14);
  const double z = XFFloat(base + 15);
  const double inverse_length = 1.0 / std::sqrt(x * x + y * y + z * z);
  light.dir[0] = DirectionComponent(x * inverse_length);
  light.dir[1] = DirectionComponent(y * inverse_length);
  light.dir[2] = DirectionComponent(z * inverse_length);
  return light;
}

// Three rows of the position/texture matrix memory, starting at matrix row `index`.
void LoadPositionMatrixRows(float4* rows, u32 index)
{
  // A matrix row is four words, so index 5 reads words 20 to 31 of the matrix memory.
  for (u32 r = 0; r < 3; ++r)
    CopyRow(rows[r], XFMEM_POSMATRICES + 4 * (index + r), 4);
}

ProjectionType GetProjectionType()
{
  return static_cast<ProjectionType>(xfmem[XFMEM_SETPROJECTIONTYPE]);
}
} // namespace

// Decides whether SetConstants folds the depth range into cpixelcenter. The first test rules out
// backends that take unrestricted ranges and those without depth clamping; the later ones look for
// cases an ordinary host depth range does not cover.
bool UseVertexDepthRange()
{
  if (g_backend_info.bSupportsUnrestrictedDepthRange || !g_backend_info.bSupportsDepthClamp)
    return false;
  const bool ztex_op = ((bpmem[BPMEM_ZTEX2] >> 2) & 3) != 0;
  const bool early_z = (bpmem[BPMEM_ZCOMPARE] >> 6) & 1;
  if (ztex_op && !early_z)
    return true;
  const Viewport vp = GetXFViewport();
  // A negative zRange runs backwards, and one above farZ puts the near end, farZ - zRange, below
  // zero: farZ 100 with zRange 300 gives -200.
  if (!g_backend_info.bSupportsReversedDepthRange && (vp.zRange < 0.0f || vp.zRange > vp.farZ))
    return true;
  return std::fabs(vp.zRange) > kMaxDepth || std::fabs(vp.farZ) > kMaxDepth;
}

void VertexShaderManager::Init()
{
  constants = {};
  // Identity gives TransformToClipSpace, or a first load with an unknown projection type, a
  // defined matrix to use.
  m_projection_matrix = Common::Matrix44::Identity().data;
  m_projection_had_mod_actions = false;
  dirty = true;
}

void VertexShaderManager::SetConstants(const std::vector<std::string>& textures, XFStateManager& xf)
{
  // The raw colour is kept beside the floats, so one integer comparison tells whether to unpack
  // again.
  if (constants.missing_color_hex != g_active_config.iMissingColorValue)
  {
    const u32 color = g_active_config.iMissingColorValue;
    constants.missing_color_hex = color;
    const int4 unpacked = UnpackColor(color);
    for (int i = 0; i < 4; ++i)
      constants.missing_color_value[i] = static_cast<float>(unpacked[i]) / 255.0f;
    dirty = true;
  }

  if (CopyMatrixRows(constants.ctrmtx, xf.GetTransformMatrixChanges(), XFMEM_POSMATRICES, 4))
  {
    dirty = true;
    xf.ResetTransformMatrixChanges();
  }
  // Rows here are three words long, so the same word lies in another row than in the four-word
  // memories: word 10 is in row 3 here, but in row 2 there.
  if (CopyMatrixRows(constants.cnmtx, xf.GetNormalMatrixChanges(), XFMEM_NORMALMATRICES, 3))
  {
    dirty = true;
    xf.ResetNormalMatrixChanges();
  }
  if (CopyMatrixRows(constants.cpostmtx, xf.GetPostTransformMatrixChanges(), XFMEM_POSTMATRICES, 4))
  {
    dirty = true;
    xf.ResetPostTransformMatrixChanges();
  }

  if (const XFStateManager::Range range = xf.GetLightsChanged(); range != XFStateManager::Range{})
  {
    // A light is rebuilt whole, as its normalised direction depends on three words together. A
    // change with first 20 and end 22 reloads light 1.
    const RowSpan lights =
        RowsOf(range, static_cast<s32>(kWordsPerLight), constants.clights.size());
    for (s32 light = lights.first; light < lights.end; ++light)
      constants.clights[light] = LoadLight(static_cast<u32>(light));
    dirty = true;
    xf.ResetLightsChanged();
  }

  if (const u32 materials = xf.GetMaterialChanges(); materials != 0)
  {
    for (u32 i = 0; i < 4; ++i)
    {
      // Bit i, the i-th register from XFMEM_SETCHAN0_AMBCOLOR and row i of cmtrl belong together:
      // a mask of 4 reloads row 2 alone.
      if (materials & (1u << i))
        constants.cmtrl[i] = UnpackColor(xfmem[XFMEM_SETCHAN0_AMBCOLOR + i]);
    }
    dirty = true;
    xf.ResetMaterialChanges();
  }

  if (xf.DidPosNormalChange())
  {
    xf.ResetPosNormalChange();
    // One index picks both matrices, the normal matrix by its low five bits: index 34 loads
    // position rows 34 to 36 and normal rows 2 to 4.
    const u32 index = g_main_cp_state.matrix_index_a & 0x3F;
    LoadPositionMatrixRows(&constants.cpnmtx[0], index);
    for (u32 r = 0; r < 3; ++r)
      CopyRow(constants.cpnmtx[3 + r], XFMEM_NORMALMATRICES + 3 * ((index & 31) + r), 3);
    dirty = true;
  }

  if (xf.DidTexMatrixAChange())
  {
    xf.ResetTexMatrixAChange();
    for (u32 k = 0; k < 4; ++k)
    {
      // The position index fills the lowest six bits, so the texture indices start at bit 6: k = 2
      // reads bits 18 to 23 and fills ctexmtx rows 6 to 8.
      const u32 index = (g_main_cp_state.matrix_index_a >> (6 + 6 * k)) & 0x3F;
      LoadPositionMatrixRows(&constants.ctexmtx[3 * k], index);
    }
    dirty = true;
  }

  if (xf.DidTexMatrixBChange())
  {
    xf.ResetTexMatrixBChange();
    for (u32 k = 0; k < 4; ++k)
    {
      // No position index here, so the fields start at bit 0, and the rows follow the 12 of the
      // other register: k = 1 reads bits 6 to 11 and fills rows 15 to 17.
      const u32 index = (g_main_cp_state.matrix_index_b >> (6 * k)) & 0x3F;
      LoadPositionMatrixRows(&constants.ctexmtx[12 + 3 * k], index);
    }
    dirty = true;
  }

  if (xf.DidViewportChange())
  {
    xf.ResetViewportChange();
    const Viewport vp = GetXFViewport();
    float sx = 2.0f * vp.wd;
    float sy = 2.0f * vp.ht;
    // With vertex rounding in effect the size stays in native pixels; otherwise it is in scaled
    // host pixels.
    if (!(g_active_config.bVertexRounding && g_active_config.iEFBScale != 1))
    {
      // The horizontal factor for both, as the pixel grid is square.
      const float scale = g_framebuffer_manager ? g_framebuffer_manager->EFBToScaledXf(1.0f) : 1.0f;
      sx *= scale;
      sy *= scale;
    }
    // Clip space is two units wide, so 2 / sx is one pixel: wd 320 at scale 2 gives sx 1280 and an
    // offset of about 0.00013. The last two components are depth scale and offset; 1 and 0 leave
    // depth unchanged.
    constants.cpixelcenter = {2.0f / sx * kPixelCenterOffset, 2.0f / sy * kPixelCenterOffset, 1.0f,
                              0.0f};
    constants.cviewport = {2.0f * vp.wd, 2.0f * vp.ht};
    // The answer also depends on BP registers, so a change to those reaches these constants only
    // once the viewport change is raised as well.
    if (UseVertexDepthRange())
    {
      if (g_backend_info.bSupportsReversedDepthRange)
      {
        // The scale loses its sign, which picks the offset instead: zRange -16777215 with farZ 0
        // gives scale 1 and offset 0, as does zRange 16777215 with farZ 16777215.
        constants.cpixelcenter[2] = std::fabs(vp.zRange) / kMaxDepth;
        constants.cpixelcenter[3] =
            vp.zRange < 0.0f ? vp.farZ / kMaxDepth : 1.0f - vp.farZ / kMaxDepth;
      }
      else
      {
        constants.cpixelcenter[2] = vp.zRange / kMaxDepth;
        constants.cpixelcenter[3] = 1.0f - vp.farZ / kMaxDepth;
      }
    }
    dirty = true;

    BPFunctions::SetScissorAndViewport(g_framebuffer_manager.get(), bpmem[BPMEM_SCISSORTL],
                                       bpmem[BPMEM_SCISSORBR], bpmem[BPMEM_SCISSOROFFSET], vp);
    if (g_active_config.bOverlayScissorStats)
      g_stats.AddScissorRect();
  }

  // Gathered before the change test below, since a non-empty list forces a rebuild by itself.
  std::vector<GraphicsModAction*> projection_actions;
  if (g_active_config.bGraphicMods)
  {
    const ProjectionType type = GetProjectionType();
    for (GraphicsModAction* action : g_graphics_mod_manager.GetProjectionActions(type))
      projection_actions.push_back(action);
    for (const std::string& texture : textures)
    {
      for (GraphicsModAction* action :
           g_graphics_mod_manager.GetProjectionTextureActions(type, texture))
      {
        projection_actions.push_back(action);
      }
    }
  }

  const bool freelook_changed = g_freelook_camera.GetController()->IsDirty();
  // The remembered flag forces one more rebuild after the last action is gone, which removes its
  // edits from cproj.
  if (xf.DidProjectionChange() || freelook_changed || !projection_actions.empty() ||
      m_projection_had_mod_actions)
  {
    xf.ResetProjection();
    m_projection_had_mod_actions = !projection_actions.empty();
    // Starting from the registers again keeps edits from piling up over draws; each action
    // receives the matrix as the one before left it.
    Common::Matrix44 projection = LoadProjectionMatrix();
    for (GraphicsModAction* action : projection_actions)
      action->OnProjection(&projection);
    SetProjectionConstants(projection);
  }

  if (xf.DidTexMatrixInfoChange())
  {
    xf.ResetTexMatrixInfoChange();
    constants.xfmem_dualTexInfo = xfmem[XFMEM_DUALTEX] & 1;
    // Only components 0 and 1 are written here. The lighting block below owns 2 and 3 of the first
    // two entries, so either block can run without the other.
    for (u32 i = 0; i < 8; ++i)
    {
      constants.xfmem_pack1[i][0] = xfmem[XFMEM_SETTEXMTXINFO + i];
      constants.xfmem_pack1[i][1] = xfmem[XFMEM_SETPOSTMTXINFO + i];
    }
    dirty = true;
  }

  if (xf.DidLightingConfigChange())
  {
    xf.ResetLightingConfigChange();
    constants.xfmem_pack1[0][2] = xfmem[XFMEM_SETCHAN0_COLOR];
    constants.xfmem_pack1[0][3] = xfmem[XFMEM_SETCHAN0_ALPHA];
    constants.xfmem_pack1[1][2] = xfmem[XFMEM_SETCHAN1_COLOR];
    constants.xfmem_pack1[1][3] = xfmem[XFMEM_SETCHAN1_ALPHA];
    constants.xfmem_numColorChans = xfmem[XFMEM_SETNUMCHAN] & 3;
    dirty = true;
  }
}

// Consumes the projection and camera changes, leaves the other records for SetConstants and runs
// no mod actions. The remembered mod flag stays as it was, so a later SetConstants still does its
// rebuild.
void VertexShaderManager::UpdateProjectionOnly(XFStateManager& xf)
{
  if (!xf.DidProjectionChange() && !g_freelook_camera.GetController()->IsDirty())
    return;
  xf.ResetProjection();
  SetProjectionConstants(LoadProjectionMatrix());
}

void VertexShaderManager::SetProjectionConstants(const Common::Matrix44& projection)
{
  for (u32 row = 0; row < 4; ++row)
  {
    for (u32 col = 0; col < 4; ++col)
      constants.cproj[row][col] = projection.data[4 * row + col];
  }
  dirty = true;
}

// The stored matrix holds the register values with the aspect and field-of-view scales; the
// camera's view goes into the returned copy alone. The controller is marked clean at the end, so
// callers must test IsDirty first.
Common::Matrix44 VertexShaderManager::LoadProjectionMatrix()
{
  std::array<float, 6> p{};
  for (u32 i = 0; i < p.size(); ++i)
    p[i] = XFFloat(XFMEM_SETPROJECTION + i);

  const ProjectionType type = GetProjectionType();
  const bool freelook = g_freelook_camera.IsActive();
  const CameraController::FieldOfViewScale fov =
      freelook ? g_freelook_camera.GetFieldOfViewScale() : CameraController::FieldOfViewScale{};
  const float sx = g_active_config.fAspectRatioHackW * fov.x;
  const float sy = g_active_config.fAspectRatioHackH * fov.y;

  switch (type)
  {
  // Scaling both non-zero entries of a row scales all of clip-space x or y, off-centre shift
  // included. The bottom row makes w the negated view z: -5 gives 5.
  case ProjectionType::Perspective:
    m_projection_matrix = {p[0] * sx, 0.0f,      p[1] * sx, 0.0f, //
                           0.0f,      p[2] * sy, p[3] * sy, 0.0f, //
                           0.0f,      0.0f,      p[4],      p[5], //
                           0.0f,      0.0f,      -1.0f,     0.0f};
    break;
  case ProjectionType::Orthographic:
    m_projection_matrix = {p[0], 0.0f, 0.0f, p[1], //
                           0.0f, p[2], 0.0f, p[3], //
                           0.0f, 0.0f, p[4], p[5], //
                           0.0f, 0.0f, 0.0f, 1.0f};
    break;
  // The matrix of the previous load stays in use.
  default:
    ERROR_LOG_FMT(VIDEO, "Unknown projection type: {}", type);
    break;
  }

  g_stats.raw_projection = p;
  g_stats.projection = m_projection_matrix;

  Common::Matrix44 result = Common::Matrix44::FromArray(m_projection_matrix);
  if (freelook && type == ProjectionType::Perspective)
    result = Common::Matrix44::Multiply(result, g_freelook_camera.GetView());
  g_freelook_camera.GetController()->SetClean();
  return result;
}

// Applies the position matrix, then the stored projection, without dividing by w. `position` needs
// three floats and `out` room for four. Free-look's view and mod edits are not part of the result.
void VertexShaderManager::TransformToClipSpace(const float* position, float* out,
                                               u32 matrix_index) const
{
  const u32 base = XFMEM_POSMATRICES + 4 * (matrix_index & 0x3F);
  std::array<float, 4> view{0.0f, 0.0f, 0.0f, 1.0f};
  for (u32 row = 0; row < 3; ++row)
  {
    const u32 r = base + 4 * row;
    view[row] = XFFloat(r) * position[0] + XFFloat(r + 1) * position[1] +
                XFFloat(r + 2) * position[2] + XFFloat(r + 3);
  }
  for (u32 row = 0; row < 4; ++row)
  {
    const float* m = &m_projection_matrix[4 * row];
    out[row] = m[0] * view[0] + m[1] * view[1] + m[2] * view[2] + m[3] * view[3];
  }
}

void VertexShaderManager::DoState(PointerWrap& p)
{
  // The order of these calls is the savestate layout, shared by reading and writing, so reordering
  // them breaks existing states.
  p.Do(m_projection_matrix);
  g_freelook_camera.DoState(p);
  p.DoPOD(constants);

  // The constants have just been replaced, so they must count as changed.
  if (p.IsReadMode())
    dirty = true;
}
