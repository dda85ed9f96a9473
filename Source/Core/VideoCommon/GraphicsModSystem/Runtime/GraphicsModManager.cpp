#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModManager.h"

#include "VideoCommon/XFMemory.h"

GraphicsModManager g_graphics_mod_manager;

namespace
{
const std::vector<GraphicsModAction*> s_no_actions;
}

const std::vector<GraphicsModAction*>&
GraphicsModManager::GetProjectionActions(ProjectionType projection_type) const
{
  const auto it = m_projection_target_to_actions.find(projection_type);
  return it == m_projection_target_to_actions.end() ? s_no_actions : it->second;
}

const std::vector<GraphicsModAction*>&
GraphicsModManager::GetProjectionTextureActions(ProjectionType projection_type,
                                                const std::string& texture_name) const
{
  const auto it = m_projection_texture_target_to_actions.find({projection_type, texture_name});
  return it == m_projection_texture_target_to_actions.end() ? s_no_actions : it->second;
}
