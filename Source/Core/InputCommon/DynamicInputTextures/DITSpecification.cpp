/*
 * Checks the parsed JSON of a texture pack and converts it into TextureSpec entries.
 * ProcessSpecification reads the file-wide settings first, then handles each output texture in
 * turn: it validates names and paths, confirms that the base image exists, and hands the two
 * control maps to ReadEmulatedControls and ReadHostControls. The helpers fill the spec they are
 * given, log the reason for a fault and return false, which stops the whole file. Specs finished
 * before the fault stay in the caller's vector, so the caller has to discard them.
 */
#include "InputCommon/DynamicInputTextures/DITSpecification.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"

namespace InputCommon::DynamicInputTextures
{
namespace
{
constexpr std::string_view kPrefix = "Failed to load dynamic input json file";

// Names from the pack become file and folder names below the custom-texture root: only one
// plain component may come through, so that no name reaches outside its folder.
bool IsPlainName(std::string_view name)
{
  // The explicit length of 4 keeps the NUL character in the search set; built from the bare
  // literal, the view would end before it. Names that merely contain dots, such as "a..b", pass.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// A relative path without "." or ".." components, so that it stays inside the JSON file's
// folder.
bool IsPathInsideFolder(std::string_view path)
{
  // Refusing backslashes and colons leaves '/' as the only separator to split on, and rules out
  // drive prefixes such as "C:".
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos)
  {
    return false;
  }
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash is noticed. For "dir/" the first component is
  // "dir" and start becomes 4, the path's length; the next pass sees an empty component and
  // rejects the path. "a/b.png" ends with start at 8, past its length of 7.
  while (start <= path.size())
  {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..")
      return false;
    start = end + 1;
  }
  return true;
}

// Drops the fraction and saturates to the u32 range, because converting an out-of-range double is
// undefined. 12.9 gives 12, -3 gives 0 and 5e9 gives 4294967295. NaN fails the negated comparison
// and also gives 0.
u32 ToOffset(double value)
{
  const double truncated = std::trunc(value);
  if (!(truncated > 0))
    return 0;
  if (truncated >= static_cast<double>(std::numeric_limits<u32>::max()))
    return std::numeric_limits<u32>::max();
  return static_cast<u32>(truncated);
}

// Appends to `result` as it goes, so regions read before a fault remain there. An empty array is
// valid and adds nothing.
bool ReadRegions(const picojson::array& regions, const std::string& json_file,
                 const std::string& controller, const std::string& key, std::vector<Region>& result)
{
  for (const picojson::value& region : regions)
  {
    if (!region.is<picojson::array>())
    {
      ERROR_LOG_FMT(VIDEO,
                    "{} '{}' because emulated controller '{}' key '{}' has a region with the "
                    "incorrect type.  Expected array ",
                    kPrefix, json_file, controller, key);
      return false;
    }
    const picojson::array& offsets = region.get<picojson::array>();
    if (offsets.size() != 4)
    {
      ERROR_LOG_FMT(VIDEO,
                    "{} '{}' because emulated controller '{}' key '{}' has a region that does not "
                    "have 4 offsets (left, top, right, bottom).",
                    kPrefix, json_file, controller, key);
      return false;
    }
    u32 values[4];
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
      if (!offsets[i].is<double>())
      {
        ERROR_LOG_FMT(VIDEO,
                      "{} '{}' because emulated controller '{}' key '{}' has a region that has the "
                      "incorrect offset type.",
                      kPrefix, json_file, controller, key);
        return false;
      }
      values[i] = ToOffset(offsets[i].get<double>());
    }
    // Corners are kept in the order given, even when left exceeds right, and are not compared with
    // the image size. Ordering and clipping happen when the texture is composed.
    result.push_back({values[0], values[1], values[2], values[3]});
  }
  return true;
}

// Fills texture.emulated_controllers. Controller and key names are taken as they are, so a
// misspelled one is not reported here; it simply finds no match during generation.
bool ReadEmulatedControls(const picojson::object& controls, const std::string& json_file,
                          TextureSpec& texture)
{
  for (const auto& [controller, keys] : controls)
  {
    if (!keys.is<picojson::object>())
    {
      ERROR_LOG_FMT(VIDEO,
                    "{} '{}' because 'emulated_controls' map key '{}' is incorrect type.  Expected "
                    "map  ",
                    kPrefix, json_file, controller);
      return false;
    }
    auto& controller_entry = texture.emulated_controllers[controller];
    for (const auto& [key, regions] : keys.get<picojson::object>())
    {
      if (!regions.is<picojson::array>())
      {
        ERROR_LOG_FMT(VIDEO,
                      "{} '{}' because emulated controller '{}' key '{}' has incorrect value "
                      "type.  Expected array ",
                      kPrefix, json_file, controller, key);
        return false;
      }
      if (!ReadRegions(regions.get<picojson::array>(), json_file, controller, key,
                       controller_entry[key]))
      {
        return false;
      }
    }
  }
  return true;
}

// Fills texture.host_devices from either the texture's own map or the file-wide default, whichever
// the caller chose. An empty map is a fault, which is how a texture with neither source is caught.
bool ReadHostControls(const picojson::object& devices, const std::string& json_file,
                      TextureSpec& texture)
{
  if (devices.empty())
  {
    ERROR_LOG_FMT(VIDEO, "{} '{}' because field 'host_controls' is missing ", kPrefix, json_file);
    return false;
  }
  for (const auto& [device, bindings] : devices)
  {
    if (!bindings.is<picojson::object>())
    {
      ERROR_LOG_FMT(VIDEO, "{} '{}' because 'host_controls' map key '{}' is incorrect type ",
                    kPrefix, json_file, device);
      return false;
    }
    auto& device_entry = texture.host_devices[device];
    for (const auto& [binding, image] : bindings.get<picojson::object>())
    {
      std::string path = image.to_str();
      if (!IsPathInsideFolder(path))
      {
        ERROR_LOG_FMT(VIDEO, "{} '{}' because the image path '{}' leaves the file's folder",
                      kPrefix, json_file, path);
        return false;
      }
      // Only the form of the path is checked here. Whether the file exists shows when the texture
      // is composed, where a failed load is logged and that image skipped.
      device_entry.emplace(binding, std::move(path));
    }
  }
  return true;
}
} // namespace

// An empty 'output_textures' object succeeds and adds nothing. Optional settings of the wrong type
// are ignored in favour of their defaults, while a wrong type in a required field fails the file.
bool ProcessSpecification(const picojson::object& root, std::vector<TextureSpec>& textures,
                          const std::string& base_path, const std::string& json_file,
                          const std::string& game_id)
{
  const auto output_textures = root.find("output_textures");
  if (output_textures == root.end() || !output_textures->second.is<picojson::object>())
  {
    ERROR_LOG_FMT(VIDEO, "{} '{}' because 'output_textures' is missing or was not of type object",
                  kPrefix, json_file);
    return false;
  }

  bool preserve_aspect_ratio = true;
  if (const auto it = root.find("preserve_aspect_ratio"); it != root.end() && it->second.is<bool>())
    preserve_aspect_ratio = it->second.get<bool>();

  // For the game id "ABC123" the default is "ABC123_Generated". The check below covers the default
  // as well as a name from the file.
  std::string generated_folder_name = game_id + "_Generated";
  if (const auto it = root.find("generated_folder_name");
      it != root.end() && it->second.is<std::string>())
  {
    generated_folder_name = it->second.get<std::string>();
  }
  if (!IsPlainName(generated_folder_name))
  {
    ERROR_LOG_FMT(VIDEO, "{} '{}' because the generated folder name '{}' is not a plain name",
                  kPrefix, json_file, generated_folder_name);
    return false;
  }

  // The pointer lets the default be swapped for the map inside `root` without copying it. Both
  // targets outlive the loop that uses them.
  const picojson::object no_controls;
  const picojson::object* default_host_controls = &no_controls;
  if (const auto it = root.find("default_host_controls");
      it != root.end() && it->second.is<picojson::object>())
  {
    default_host_controls = &it->second.get<picojson::object>();
  }

  for (const auto& [name, value] : output_textures->second.get<picojson::object>())
  {
    // A value that is not an object is treated as one without fields, so it fails the
    // required-field check below instead of needing an error path of its own.
    const picojson::object no_fields;
    const picojson::object& fields =
        value.is<picojson::object>() ? value.get<picojson::object>() : no_fields;
    const auto image = fields.find("image");
    const auto emulated_controls = fields.find("emulated_controls");
    if (image == fields.end() || !image->second.is<std::string>() ||
        emulated_controls == fields.end() || !emulated_controls->second.is<picojson::object>())
    {
      ERROR_LOG_FMT(VIDEO,
                    "{} '{}' because required fields 'image', or 'emulated_controls' are either "
                    "missing or the incorrect type",
                    kPrefix, json_file);
      return false;
    }
    if (!IsPlainName(name))
    {
      ERROR_LOG_FMT(VIDEO, "{} '{}' because the output texture name '{}' is not a plain name",
                    kPrefix, json_file, name);
      return false;
    }

    TextureSpec texture;
    texture.output_name = name;
    texture.image_name = image->second.get<std::string>();
    texture.preserve_aspect_ratio = preserve_aspect_ratio;
    texture.generated_folder_name = generated_folder_name;
    if (!IsPathInsideFolder(texture.image_name))
    {
      ERROR_LOG_FMT(VIDEO, "{} '{}' because the image path '{}' leaves the file's folder", kPrefix,
                    json_file, texture.image_name);
      return false;
    }
    const std::string image_path = base_path + texture.image_name;
    // A missing base image rejects the whole file at load time, before any control maps are read
    // for this texture.
    if (!File::Exists(image_path))
    {
      ERROR_LOG_FMT(VIDEO, "{} '{}' because the image '{}' could not be loaded", kPrefix, json_file,
                    image_path);
      return false;
    }

    if (!ReadEmulatedControls(emulated_controls->second.get<picojson::object>(), json_file,
                              texture))
    {
      return false;
    }

    // The texture's own map replaces the default entirely; devices from the two are not combined.
    // An own map that is present but empty still wins over the default, and ReadHostControls then
    // rejects it.
    const auto host_controls = fields.find("host_controls");
    const picojson::object& devices =
        host_controls != fields.end() && host_controls->second.is<picojson::object>()
            ? host_controls->second.get<picojson::object>()
            : *default_host_controls;
    if (!ReadHostControls(devices, json_file, texture))
      return false;

    // Reached only when every check for this texture has passed, so the vector never holds a
    // half-filled spec.
    textures.push_back(std::move(texture));
  }
  return true;
}
} // namespace InputCommon::DynamicInputTextures
