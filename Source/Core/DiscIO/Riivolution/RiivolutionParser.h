#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"

namespace pugi
{
class xml_node;
}

namespace DiscIO::Riivolution
{
class ExternalFileAccess;

// The element records carry the document's attribute names; the defaults are those of an
// absent attribute.
struct FilePatch
{
  std::string disc;
  std::string external;
  bool resize = true;
  bool create = false;
  u32 offset = 0;
  u32 fileoffset = 0;
  u32 length = 0;
};

struct FolderPatch
{
  std::string disc;
  std::string external;
  bool resize = true;
  bool create = false;
  bool recursive = true;
  u32 length = 0;
};

struct SavegamePatch
{
  std::string external;
  bool clone = true;
};

struct MemoryPatch
{
  u32 offset = 0;
  std::vector<u8> value;
  std::string valuefile;
  std::vector<u8> original;
  bool ocarina = false;
  bool search = false;
  u32 align = 1;
};

struct Patch
{
  std::string id;
  // The folder that the patch's relative external paths start from.
  std::string root;
  // Empty after parsing; set before the patch is applied. Copies of a patch share it.
  std::shared_ptr<ExternalFileAccess> file_access;

  std::vector<FilePatch> file_patches;
  std::vector<FolderPatch> folder_patches;
  std::vector<FilePatch> sys_file_patches;
  std::vector<FolderPatch> sys_folder_patches;
  std::vector<SavegamePatch> savegame_patches;
  std::vector<MemoryPatch> memory_patches;
};

using Params = std::map<std::string, std::string>;

struct PatchReference
{
  std::string id;
  Params params;
};

struct Choice
{
  std::string name;
  std::vector<PatchReference> patch_references;
};

struct Option
{
  std::string name;
  std::string id;
  std::vector<Choice> choices;
  // 1-based number of the chosen choice; 0 for none.
  u32 selected_choice = 0;
};

struct Section
{
  std::string name;
  std::vector<Option> options;
};

// One patch description document.
struct Disc
{
  int version = -1;
  std::optional<std::string> game;
  std::optional<std::string> developer;
  std::optional<int> disc;
  std::optional<int> game_version;
  std::optional<std::vector<std::string>> regions;
  std::vector<Section> sections;
  std::vector<Patch> patches;
  std::string xml_path;

  bool MatchesGame(std::string_view game_id, std::optional<u16> revision,
                   std::optional<u8> disc_number) const;
  // The patches of the selected choices, macros substituted; the game ID has six characters.
  std::vector<Patch> GenerateSelectedPatches(std::string_view game_id) const;
};

using Macro = std::pair<std::string, std::string>;

std::optional<Disc> ParseFile(const std::string& path);
std::optional<Disc> ParseString(std::string_view xml, std::string xml_path);

std::vector<u8> ParseHexBytes(std::string_view text);
Params ReadParams(const pugi::xml_node& node, Params base);
std::string SubstituteMacros(std::string_view text, const std::vector<Macro>& macros);
} // namespace DiscIO::Riivolution
