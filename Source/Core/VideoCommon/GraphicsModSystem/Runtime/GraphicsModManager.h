#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"

class GraphicsModAction;
enum class ProjectionType : u32;

// The actions of the loaded graphics mods, by the kind of target they act on. With no mod
// loaded every list is empty.
class GraphicsModManager
{
public:
  const std::vector<GraphicsModAction*>& GetProjectionActions(ProjectionType projection_type) const;
  const std::vector<GraphicsModAction*>&
  GetProjectionTextureActions(ProjectionType projection_type,
                              const std::string& texture_name) const;

private:
  std::map<ProjectionType, std::vector<GraphicsModAction*>> m_projection_target_to_actions;
  std::map<std::pair<ProjectionType, std::string>, std::vector<GraphicsModAction*>>
      m_projection_texture_target_to_actions;
};

extern GraphicsModManager g_graphics_mod_manager;
