#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

class TextureInfo;

namespace VideoCommon
{
class DirectFilesystemAssetLibrary;
class TextureResource;
} // namespace VideoCommon

// Folders that hold texture packs for a game below `root` (which ends in "/"): the folder named
// after the id or its first three characters, and every top folder of `root` holding a ".txt"
// file named after the id, its first three characters or "all".
std::set<std::string> GetTextureDirectoriesWithGameId(const std::string& root,
                                                      const std::string& game_id);

// The name of the pack texture for a guest texture, exact or by one of the "$" wildcard forms,
// with whether its file carried "_arb"; an empty name when there is none.
std::pair<std::string, bool> LookupCustomName(const TextureInfo& texture_info);

// A custom texture of a texture pack, found by the guest texture's name.
class HiresTexture
{
public:
  HiresTexture(bool has_arbitrary_mipmaps, std::string id);

  // Rescans the pack folders of the game. The scan only adds names; ClearAll removes them.
  static void Update(const std::string& game_id);
  static void ClearAll();
  static void Release();
  static std::shared_ptr<HiresTexture> FindFor(const TextureInfo& texture_info);

  // The library that maps each texture name to its file.
  static std::shared_ptr<VideoCommon::DirectFilesystemAssetLibrary> GetFileLibrary();

  // The texture resource of the id, owned by the custom resource manager.
  VideoCommon::TextureResource* GetResource() const;

  bool ArbitraryMips() const { return m_has_arbitrary_mipmaps; }
  const std::string& AssetId() const { return m_id; }

private:
  bool m_has_arbitrary_mipmaps = false;
  std::string m_id;
};
