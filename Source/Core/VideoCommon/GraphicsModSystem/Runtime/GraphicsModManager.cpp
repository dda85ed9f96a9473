/*
 * Maps targets to the graphics mod actions registered for them. An Add call appends to the list of
 * its target, and a Get call returns that list by reference, or one shared empty list when the
 * target is unknown, so callers can loop over the result without testing for a miss. A returned
 * reference survives the adding of other targets, since std::map does not move its values, but
 * Reset destroys the lists behind it.
 */
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModManager.h"

#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"

GraphicsModManager g_graphics_mod_manager;

namespace
{
// Lives as long as the program, so a lookup that misses can return a reference to it.
const std::vector<GraphicsModAction*> s_no_actions;

template <typename Map, typename Key>
const std::vector<GraphicsModAction*>& ActionsOf(const Map& map, const Key& key)
{
  const auto it = map.find(key);
  // Both arms are const lvalues of the same type, so the result refers to the stored list and no
  // temporary vector is made.
  return it == map.end() ? s_no_actions : it->second;
}
} // namespace

const std::vector<GraphicsModAction*>&
GraphicsModManager::GetProjectionActions(ProjectionType projection_type) const
{
  return ActionsOf(m_projection_target_to_actions, projection_type);
}

const std::vector<GraphicsModAction*>&
GraphicsModManager::GetProjectionTextureActions(ProjectionType projection_type,
                                                const std::string& texture_name) const
{
  // Type and name must both match. The pair is a temporary that serves the search alone.
  return ActionsOf(m_projection_texture_target_to_actions,
                   std::pair{projection_type, texture_name});
}

const std::vector<GraphicsModAction*>&
GraphicsModManager::GetDrawStartedActions(const std::string& texture_name) const
{
  return ActionsOf(m_draw_started_target_to_actions, texture_name);
}

const std::vector<GraphicsModAction*>& GraphicsModManager::GetEFBActions(const FBInfo& efb) const
{
  // Height, width and format are compared together, so a copy of the same size in another format
  // has a different list.
  return ActionsOf(m_efb_target_to_actions, efb);
}

const std::vector<GraphicsModAction*>&
GraphicsModManager::GetTextureLoadActions(const std::string& texture_name) const
{
  return ActionsOf(m_texture_load_target_to_actions, texture_name);
}

const std::vector<GraphicsModAction*>&
GraphicsModManager::GetTextureCreateActions(const std::string& texture_name) const
{
  return ActionsOf(m_texture_create_target_to_actions, texture_name);
}

void GraphicsModManager::AddDrawStartedAction(const std::string& texture_name,
                                              GraphicsModAction* action)
{
  // The first action for a name creates its list. Actions stay in the order they were added, and
  // adding the same pointer twice stores it twice.
  m_draw_started_target_to_actions[texture_name].push_back(action);
}

void GraphicsModManager::AddEFBAction(const FBInfo& efb, GraphicsModAction* action)
{
  m_efb_target_to_actions[efb].push_back(action);
}

void GraphicsModManager::AddTextureLoadAction(const std::string& texture_name,
                                              GraphicsModAction* action)
{
  m_texture_load_target_to_actions[texture_name].push_back(action);
}

void GraphicsModManager::AddTextureCreateAction(const std::string& texture_name,
                                                GraphicsModAction* action)
{
  m_texture_create_target_to_actions[texture_name].push_back(action);
}

void GraphicsModManager::Reset()
{
  m_projection_target_to_actions.clear();
  m_projection_texture_target_to_actions.clear();
  m_draw_started_target_to_actions.clear();
  m_efb_target_to_actions.clear();
  m_texture_load_target_to_actions.clear();
  m_texture_create_target_to_actions.clear();
}
