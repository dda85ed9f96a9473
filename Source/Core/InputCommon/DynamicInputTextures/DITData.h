#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "InputCommon/DynamicInputTextures/ImageOperations.h"

namespace InputCommon::DynamicInputTextures
{
using Region = ImageRegion;

// One output texture of a pack's JSON file.
struct TextureSpec
{
  // Relative to the JSON file's folder.
  std::string image_name;
  // The generated file's name, extension included; one plain path component.
  std::string output_name;
  // The folder below the custom-texture root that receives it; one plain path component.
  std::string generated_folder_name;
  // Emulated controller name -> control key as in its INI section -> regions on the base image.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<Region>>>
      emulated_controllers;
  // Host device name ("" is the fallback) -> binding text -> image path relative to the JSON
  // file's folder.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> host_devices;
  bool preserve_aspect_ratio = true;
};
} // namespace InputCommon::DynamicInputTextures
