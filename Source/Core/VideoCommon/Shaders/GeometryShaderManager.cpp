/*
 * Maintains the uniform values that widen lines and points and separate the stereo eyes. Changes
 * to the size and texcoord registers are written into constants at once, while projection and
 * viewport changes wait behind flags until SetConstants runs with the draw's primitive. Whatever
 * rewrites constants also raises dirty. Init sets both flags, so the first SetConstants fills in
 * the viewport values.
 */
#include "VideoCommon/Shaders/GeometryShaderManager.h"

#include <array>

#include "Common/ChunkFile.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace
{
// Texture coordinate offsets of lines and points, by the 3-bit field of the line/point register.
constexpr std::array<s32, 8> kLinePointTexOffsets = {0, 16, 8, 4, 2, 1, 1, 1};

bool IsOrthographic()
{
  return static_cast<ProjectionType>(xfmem[XFMEM_SETPROJECTIONTYPE]) ==
         ProjectionType::Orthographic;
}

bool ExpandsInVertexShader()
{
  return g_backend_info.bSupportsVSLinePointExpand &&
         (!g_backend_info.bSupportsGeometryShaders ||
          g_active_config.bPreferVSForLinePointExpansion);
}
} // namespace

void GeometryShaderManager::Init()
{
  constants = {};
  m_projection_changed = true;
  m_viewport_changed = true;
  dirty = true;
}

void GeometryShaderManager::SetConstants(PrimitiveType prim)
{
  // While stereo is off the flag stays set, so a pending projection is still picked up once stereo
  // is turned on.
  if (m_projection_changed && g_active_config.stereo_mode != 0)
  {
    m_projection_changed = false;
    if (IsOrthographic())
    {
      constants.cstereo[0] = 0.0f;
      constants.cstereo[1] = 0.0f;
    }
    else
    {
      const float depth = g_active_config.iStereoDepth;
      const float sign = g_active_config.bStereoSwapEyes ? 1.0f : -1.0f;
      constants.cstereo[0] = sign * depth;
      constants.cstereo[1] = -sign * depth;
    }
    constants.cstereo[2] = g_active_config.iStereoConvergence;
    dirty = true;
  }

  if (ExpandsInVertexShader())
  {
    VSExpand expand = VSExpand::None;
    if (prim == PrimitiveType::Points)
      expand = VSExpand::Point;
    else if (prim == PrimitiveType::Lines)
      expand = VSExpand::Line;
    // Compared first so that draws of the same kind do not raise dirty again.
    if (constants.vs_expand != static_cast<u32>(expand))
    {
      constants.vs_expand = static_cast<u32>(expand);
      dirty = true;
    }
  }

  if (m_viewport_changed)
  {
    m_viewport_changed = false;
    const Viewport vp = GetXFViewport();
    constants.clinept[0] = 2.0f * vp.wd;
    constants.clinept[1] = -2.0f * vp.ht;
    dirty = true;
  }
}

void GeometryShaderManager::SetLinePtWidthChanged()
{
  const u32 reg = bpmem[BPMEM_LINEPTWIDTH];
  // Sizes are in sixths of a pixel. A register of 0x090C06 gives line width 6 / 6 = 1, point size
  // 12 / 6 = 2 and table index 1 for both offsets, hence divisors of 16.
  constants.clinept[2] = static_cast<float>(reg & 0xFF) / 6.0f;
  constants.clinept[3] = static_cast<float>((reg >> 8) & 0xFF) / 6.0f;
  constants.ctexoffset[2] = kLinePointTexOffsets[(reg >> 16) & 7];
  constants.ctexoffset[3] = kLinePointTexOffsets[(reg >> 19) & 7];
  dirty = true;
}

void GeometryShaderManager::SetTexCoordChanged(u8 texcoord)
{
  // Each texcoord owns a pair of registers, hence the stride of 2. Only this texcoord's bit
  // changes in the two masks.
  const u32 ssize = bpmem[BPMEM_SU_SSIZE + 2 * texcoord];
  const s32 bit = 1 << texcoord;
  constants.ctexoffset[0] = (constants.ctexoffset[0] & ~bit) | (((ssize >> 18) & 1) ? bit : 0);
  constants.ctexoffset[1] = (constants.ctexoffset[1] & ~bit) | (((ssize >> 19) & 1) ? bit : 0);
  dirty = true;
}

void GeometryShaderManager::DoState(PointerWrap& p)
{
  p.Do(m_projection_changed);
  p.Do(m_viewport_changed);
  p.DoPOD(constants);

  if (p.IsReadMode())
  {
    // The stereo settings are this session's, so the projection is taken again.
    m_projection_changed = true;
    // Recomputed from bpmem, which must already be restored, and placed after constants are loaded
    // so the load cannot overwrite it.
    SetLinePtWidthChanged();
    dirty = true;
  }
}
