#pragma once

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"

class GraphicsModAction;
enum class ProjectionType : u32;
enum class TextureFormat : u32;

// The size and format of an EFB or XFB copy, height first, as copy targets name them.
struct FBInfo
{
  u32 m_height = 0;
  u32 m_width = 0;
  TextureFormat m_texture_format{};
  auto operator<=>(const FBInfo&) const = default;
};

// The actions of the loaded graphics mods, by the kind of target they act on. With no mod
// loaded every list is empty.
class GraphicsModManager
{
public:
  const std::vector<GraphicsModAction*>& GetProjectionActions(ProjectionType projection_type) const;
  const std::vector<GraphicsModAction*>&
  GetProjectionTextureActions(ProjectionType projection_type,
                              const std::string& texture_name) const;
  const std::vector<GraphicsModAction*>&
  GetDrawStartedActions(const std::string& texture_name) const;
  const std::vector<GraphicsModAction*>& GetEFBActions(const FBInfo& efb) const;
  const std::vector<GraphicsModAction*>&
  GetTextureLoadActions(const std::string& texture_name) const;
  const std::vector<GraphicsModAction*>&
  GetTextureCreateActions(const std::string& texture_name) const;

  // The mod loader's side: an action for a target. The manager does not own the actions.
  void AddDrawStartedAction(const std::string& texture_name, GraphicsModAction* action);
  void AddEFBAction(const FBInfo& efb, GraphicsModAction* action);
  void AddTextureLoadAction(const std::string& texture_name, GraphicsModAction* action);
  void AddTextureCreateAction(const std::string& texture_name, GraphicsModAction* action);
  // Forgets every action.
  void Reset();

private:
  std::map<ProjectionType, std::vector<GraphicsModAction*>> m_projection_target_to_actions;
  std::map<std::pair<ProjectionType, std::string>, std::vector<GraphicsModAction*>>
      m_projection_texture_target_to_actions;
  std::map<std::string, std::vector<GraphicsModAction*>> m_draw_started_target_to_actions;
  std::map<FBInfo, std::vector<GraphicsModAction*>> m_efb_target_to_actions;
  std::map<std::string, std::vector<GraphicsModAction*>> m_texture_load_target_to_actions;
  std::map<std::string, std::vector<GraphicsModAction*>> m_texture_create_target_to_actions;
};

extern GraphicsModManager g_graphics_mod_manager;
