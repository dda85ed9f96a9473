/*
 * Defines the global managers and the bounding box switch.
 */
#include "VideoCommon/ShaderManagers.h"

#include "VideoCommon/VideoConfig.h"

PixelShaderManager g_pixel_shader_manager;
GeometryShaderManager g_geometry_shader_manager;

void PixelShaderManager::SetBoundingBoxActive(bool active)
{
  // The setting is sampled here, so changing it takes effect at the next call.
  const bool enable = active && g_active_config.bBBoxEnable;
  if (enable == m_bounding_box_active)
    return;
  m_bounding_box_active = enable;
  Mark(BoundingBoxActive);
}
