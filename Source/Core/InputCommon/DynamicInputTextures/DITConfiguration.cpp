/*
 * Turns JSON texture packs into image files that show the host inputs bound to emulated
 * controllers. A ConfigurationSet builds one Configuration per JSON file, and each one parses and
 * validates its file in the constructor and keeps the resulting texture specs. Generation has two
 * stages: the valid configurations first compose their canvases into one shared in-memory map,
 * then the set writes that map to disk. Load has to run before GenerateTextures, because an empty
 * set produces nothing.
 */
#include "InputCommon/DynamicInputTextures/DITConfiguration.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <picojson.h>

#include "Common/FileSystem/FileSearch.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Formats/JsonUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "InputCommon/DynamicInputTextures/DITSpecification.h"

namespace InputCommon::DynamicInputTextures
{
namespace
{
constexpr std::string_view kPrefix = "Failed to load dynamic input json file";
constexpr u32 kTransparentBlack = 0;

// The region with its corners ordered and cut to the canvas; empty when nothing of it is on the
// canvas.
std::optional<Region> ClipToCanvas(const Region& region, const RgbaImage& canvas)
{
  // On a canvas 100 wide, left 120 and right 80 become 80..100. A region from 120 to 150 collapses
  // to 100..100 and is reported as empty below.
  const Region clipped{std::min(std::min(region.left, region.right), canvas.width),
                       std::min(std::min(region.top, region.bottom), canvas.height),
                       std::min(std::max(region.left, region.right), canvas.width),
                       std::min(std::max(region.top, region.bottom), canvas.height)};
  if (clipped.left == clipped.right || clipped.top == clipped.bottom)
    return std::nullopt;
  return clipped;
}

void LogMissingImage(const std::string& path)
{
  ERROR_LOG_FMT(VIDEO, "Failed to load image '{}' needed for dynamic input texture generation",
                path);
}
} // namespace

// A failure does not escape as an error: the object still exists, with m_valid false and no
// textures, so users have to ask IsValid.
Configuration::Configuration(const std::string& json_file, const std::string& game_id)
{
  picojson::value root;
  std::string error;
  if (!Common::JsonFromFile(json_file, &root, &error))
  {
    ERROR_LOG_FMT(VIDEO, "{} '{}' due to parse error: {}", kPrefix, json_file,
                  error.empty() ? "the file could not be read" : error);
    m_valid = false;
    return;
  }
  if (!root.is<picojson::object>())
  {
    ERROR_LOG_FMT(VIDEO, "{} '{}' because its root is not an object", kPrefix, json_file);
    m_valid = false;
    return;
  }
  Common::SplitPath(json_file, &m_base_path, nullptr, nullptr);

  const picojson::object& object = root.get<picojson::object>();
  // A missing or non-numeric version skips this check, and the file is then read like a version 1
  // file.
  if (const auto it = object.find("specification"); it != object.end() && it->second.is<double>())
  {
    const double specification = it->second.get<double>();
    // The negated form also rejects NaN, and testing the range first keeps the cast to int
    // defined. The cast truncates, so 1.5 counts as version 1.
    if (!(specification >= 0 && specification <= 255))
    {
      ERROR_LOG_FMT(VIDEO, "{} '{}', specification '{}' is not within bounds", kPrefix, json_file,
                    specification);
      m_valid = false;
      return;
    }
    const int version = static_cast<int>(specification);
    if (version != 1)
    {
      ERROR_LOG_FMT(VIDEO, "{} '{}', specification '{}' is invalid", kPrefix, json_file, version);
      m_valid = false;
      return;
    }
  }

  // Textures are appended as they are read, so a fault in the third one leaves two in the list.
  // Clearing it keeps an invalid configuration empty.
  m_valid = ProcessSpecification(object, m_textures, m_base_path, json_file, game_id);
  if (!m_valid)
    m_textures.clear();
}

void Configuration::GenerateTextures(const Common::IniFile& file,
                                     const std::vector<std::string>& controller_names,
                                     GeneratedTextures& result) const
{
  for (const TextureSpec& texture : m_textures)
    GenerateTexture(file, controller_names, texture, result);
}

// Pastes host images over a copy of the base image and stores the canvas only if `changed` was
// set. An unreadable base image leaves the result untouched.
void Configuration::GenerateTexture(const Common::IniFile& file,
                                    const std::vector<std::string>& controller_names,
                                    const TextureSpec& texture, GeneratedTextures& result) const
{
  std::optional<RgbaImage> base = LoadRgbaImage(m_base_path + texture.image_name);
  if (!base)
  {
    LogMissingImage(texture.image_name);
    return;
  }
  RgbaImage canvas = std::move(*base);
  bool changed = false;

  for (const std::string& controller_name : controller_names)
  {
    const Common::IniFile::Section* section = file.GetSection(controller_name);
    std::string device_name;
    if (!section || !section->Get("Device", &device_name))
      continue;
    const auto controller = texture.emulated_controllers.find(controller_name);
    if (controller == texture.emulated_controllers.end())
      continue;
    // An exact device name wins; the fallback entry is used only when that name is absent, and the
    // two are not merged.
    auto device = texture.host_devices.find(device_name);
    if (device == texture.host_devices.end())
      device = texture.host_devices.find("");

    for (const auto& [key, regions] : controller->second)
    {
      if (device == texture.host_devices.end())
      {
        // Without a matching device the base artwork stays in place, but the texture still counts
        // as changed and is written. The same holds below for a binding that has no image.
        changed = true;
        continue;
      }
      std::string binding;
      section->Get(key, &binding, "");
      const auto image_name = device->second.find(binding);
      if (image_name == device->second.end())
      {
        changed = true;
        continue;
      }
      const std::string image_path = m_base_path + image_name->second;
      const std::optional<RgbaImage> image = LoadRgbaImage(image_path);
      // Unlike an unmapped binding, an image that fails to load does not set `changed`; if nothing
      // else does, no texture is produced.
      if (!image)
      {
        LogMissingImage(image_path);
        continue;
      }

      for (const Region& region : regions)
      {
        // The image is fitted to the clipped size, not cropped: a region that is half outside the
        // canvas gets the whole image squeezed into the visible half.
        const std::optional<Region> target = ClipToCanvas(region, canvas);
        if (!target)
          continue;
        const u32 width = target->right - target->left;
        const u32 height = target->bottom - target->top;
        if (image->width == width && image->height == height)
        {
          CopyImageRegion(*image, canvas, {0, 0, width, height}, *target);
        }
        else
        {
          const RgbaImage scaled =
              texture.preserve_aspect_ratio
                  ? ResizeNearestLetterboxed(*image, width, height, kTransparentBlack)
                  : ResizeNearest(*image, width, height);
          // The copy replaces pixels without blending, so transparent letterbox bars also erase
          // the base image beneath them.
          CopyImageRegion(scaled, canvas, {0, 0, width, height}, *target);
        }
        changed = true;
      }
    }
  }

  // If two configurations name the same folder and output, the one loaded later replaces the
  // earlier canvas.
  if (changed)
    result[texture.generated_folder_name][texture.output_name] = std::move(canvas);
}

void ConfigurationSet::Load(const std::vector<std::string>& folders, const std::string& game_id)
{
  m_configurations.clear();
  for (const std::string& folder : folders)
  {
    // A file that fails to load still takes a place in the list; GenerateTextures skips it.
    for (const std::string& path : Common::DoFileSearch({folder}, {".json"}))
      m_configurations.emplace_back(path, game_id);
  }
}

void ConfigurationSet::GenerateTextures(const Common::IniFile& file,
                                        const std::vector<std::string>& controller_names,
                                        const std::string& game_id) const
{
  GeneratedTextures result;
  for (const Configuration& configuration : m_configurations)
  {
    if (configuration.IsValid())
      configuration.GenerateTextures(file, controller_names, result);
  }

  // When nothing was composed the map is empty, so neither folders nor markers are created.
  for (const auto& [folder_name, images] : result)
  {
    const std::string folder = File::GetUserPath(File::D_HIRESTEXTURES_IDX) + folder_name;
    if (!File::IsDirectory(folder))
      File::CreateDir(folder);
    const std::string game_ids = folder + "/gameids";
    if (!File::IsDirectory(game_ids))
      File::CreateDir(game_ids);
    File::CreateEmptyFile(game_ids + "/" + game_id + ".txt");
    for (const auto& [output_name, image] : images)
    {
      const std::string path = folder + "/" + output_name;
      // A failed write is logged and the remaining images are still attempted.
      if (!SaveRgbaImage(path, image))
        ERROR_LOG_FMT(VIDEO, "Failed to write dynamic input texture '{}'", path);
    }
  }
}
} // namespace InputCommon::DynamicInputTextures
