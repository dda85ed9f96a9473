/*
 * Keeps two process-wide tables, the known custom texture names and, when the caching setting is
 * on, their shared HiresTexture objects, beside the asset library that maps a name to its file.
 * Update fills them from the pack folders of a game, FindFor turns a guest texture into a name
 * through LookupCustomName and then into an object, and GetResource asks the custom resource
 * manager for the data by that name. ClearAll empties both tables and replaces the library, so
 * Update has to run again before FindFor can find anything.
 */
#include "VideoCommon/Textures/HiresTextures.h"

#include <filesystem>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "Common/FileSystem/FileSearch.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "VideoCommon/Assets/DirectFilesystemAssetLibrary.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"
#include "VideoCommon/Resources/CustomResourceManager.h"
#include "VideoCommon/Textures/TextureInfo.h"

namespace
{
constexpr std::string_view kTexturePrefix = "tex1_";
constexpr std::string_view kArbitraryMipmapsTag = "_arb";
constexpr u32 kMessageDurationMs = 10000;
constexpr u32 kMessageColor = 0xFFFFFF30;

// Every accepted texture name -> whether its file name carried "_arb".
std::unordered_map<std::string, bool> s_hires_texture_id_to_arbmipmap;
std::unordered_map<std::string, std::shared_ptr<HiresTexture>> s_hires_texture_cache;
std::shared_ptr<VideoCommon::DirectFilesystemAssetLibrary> s_file_library =
    std::make_shared<VideoCommon::DirectFilesystemAssetLibrary>();
} // namespace

std::set<std::string> GetTextureDirectoriesWithGameId(const std::string& root,
                                                      const std::string& game_id)
{
  std::set<std::string> result;
  const std::string short_id = game_id.substr(0, 3);
  // A folder with the full id hides the one with the short id: for "ABCD01" the folder "ABC" is
  // tried only when "ABCD01" does not exist.
  if (File::Exists(root + game_id))
    result.insert(root + game_id);
  else if (File::Exists(root + short_id))
    result.insert(root + short_id);

  for (const std::string& file : Common::DoFileSearch({root}, {".txt"}, true))
  {
    std::string name;
    Common::SplitPath(file, nullptr, &name, nullptr);
    if (name != game_id && name != short_id && name != "all")
      continue;
    if (!file.starts_with(root))
      continue;
    const std::string relative = file.substr(root.size());
    // Just the first path component below the root counts, however deep the marker file lies:
    // "Packs/Foo/sub/all.txt" with the root "Packs/" adds "Packs/Foo". The set drops repeated
    // folders.
    result.insert(root + relative.substr(0, relative.find('/')));
  }
  return result;
}

std::pair<std::string, bool> LookupCustomName(const TextureInfo& texture_info)
{
  if (s_hires_texture_id_to_arbmipmap.empty())
    return {};

  const TextureInfo::NameDetails details = texture_info.ComputeNameDetails();
  // Ordered from exact to general, because the loop takes the first hit: the full name, then "$"
  // in place of the palette part, then "$" in place of the texture part.
  const std::string candidates[] = {
      details.GetFullName(),
      fmt::format("{}_{}_$_{}", details.base_name, details.texture_name, details.format_name),
      fmt::format("{}_${}_{}", details.base_name, details.palette_name, details.format_name),
  };
  for (const std::string& name : candidates)
  {
    const auto it = s_hires_texture_id_to_arbmipmap.find(name);
    if (it != s_hires_texture_id_to_arbmipmap.end())
      return {it->first, it->second};
  }
  return {};
}

HiresTexture::HiresTexture(bool has_arbitrary_mipmaps, std::string id)
    : m_has_arbitrary_mipmaps(has_arbitrary_mipmaps), m_id(std::move(id))
{
}

void HiresTexture::Update(const std::string& game_id)
{
  if (!g_active_config.bHiresTextures)
  {
    ClearAll();
    return;
  }

  const std::set<std::string> folders =
      GetTextureDirectoriesWithGameId(File::GetUserPath(File::D_HIRESTEXTURES_IDX), game_id);
  for (const std::string& folder : folders)
  {
    s_file_library->Watch(folder);
    bool failed_insert = false;
    for (const std::string& path : Common::DoFileSearch({folder}, {".png", ".dds"}, true))
    {
      std::string name;
      Common::SplitPath(path, nullptr, &name, nullptr);
      if (!name.starts_with(kTexturePrefix))
        continue;
      bool has_arbitrary_mipmaps = false;
      // The tag is cut out so that the key equals the name computed for a guest texture:
      // "tex1_8x8_ab_14_arb" is stored as "tex1_8x8_ab_14" with the flag true.
      if (const std::size_t arb = name.rfind(kArbitraryMipmapsTag); arb != std::string::npos)
      {
        name.erase(arb, kArbitraryMipmapsTag.size());
        has_arbitrary_mipmaps = true;
      }

      // The first file to claim a name keeps it. Folders come in the sorted order of the set, so
      // between two folders the one that sorts first wins; one error per folder reports the rest.
      if (!s_hires_texture_id_to_arbmipmap.try_emplace(name, has_arbitrary_mipmaps).second)
      {
        failed_insert = true;
        continue;
      }
      // The path is UTF-8 here; the path type gives the platform's own form.
      s_file_library->SetAssetFiles(name, {{"texture", std::filesystem::path(path)}});
      if (g_active_config.bCacheHiresTextures)
      {
        auto texture = std::make_shared<HiresTexture>(has_arbitrary_mipmaps, name);
        // Creating the resource starts the load ahead of the texture's first use.
        texture->GetResource();
        s_hires_texture_cache.emplace(name, std::move(texture));
      }
    }
    if (failed_insert)
      ERROR_LOG_FMT(VIDEO, "One or more textures at path '{}' were already inserted", folder);
  }

  if (g_active_config.bCacheHiresTextures)
  {
    OSD::AddMessage(fmt::format("Loading '{}' custom textures", s_hires_texture_cache.size()),
                    kMessageDurationMs, kMessageColor);
  }
  else
  {
    OSD::AddMessage(
        fmt::format("Found '{}' custom textures", s_hires_texture_id_to_arbmipmap.size()),
        kMessageDurationMs, kMessageColor);
  }
}

void HiresTexture::ClearAll()
{
  s_hires_texture_cache.clear();
  s_hires_texture_id_to_arbmipmap.clear();
  // A new library, not an emptied one: whoever still holds the pointer from GetFileLibrary keeps
  // the old object.
  s_file_library = std::make_shared<VideoCommon::DirectFilesystemAssetLibrary>();
}

void HiresTexture::Release()
{
  ClearAll();
}

std::shared_ptr<HiresTexture> HiresTexture::FindFor(const TextureInfo& texture_info)
{
  auto [name, has_arbitrary_mipmaps] = LookupCustomName(texture_info);
  if (name.empty())
    return nullptr;
  if (const auto it = s_hires_texture_cache.find(name); it != s_hires_texture_cache.end())
    return it->second;
  // With caching off, each call builds a new object; it carries just the id and the flag, and the
  // pixel data stays behind GetResource.
  auto texture = std::make_shared<HiresTexture>(has_arbitrary_mipmaps, name);
  if (g_active_config.bCacheHiresTextures)
    s_hires_texture_cache.emplace(std::move(name), texture);
  return texture;
}

VideoCommon::TextureResource* HiresTexture::GetResource() const
{
  return VideoCommon::GetCustomResourceManager().GetTextureResource(m_id, s_file_library);
}

std::shared_ptr<VideoCommon::DirectFilesystemAssetLibrary> HiresTexture::GetFileLibrary()
{
  return s_file_library;
}
