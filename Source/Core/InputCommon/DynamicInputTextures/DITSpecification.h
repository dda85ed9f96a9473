#pragma once

#include <string>
#include <vector>

#include <picojson.h>

#include "InputCommon/DynamicInputTextures/DITData.h"

namespace InputCommon::DynamicInputTextures
{
// Validates the root object of a JSON file and appends its output textures; false (with the
// reason logged) on the first fault. `game_id` names the default generated folder.
bool ProcessSpecification(const picojson::object& root, std::vector<TextureSpec>& textures,
                          const std::string& base_path, const std::string& json_file,
                          const std::string& game_id);
} // namespace InputCommon::DynamicInputTextures
