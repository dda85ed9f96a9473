/*
 * Turns an XML patch description into a Disc and works out which of its patches apply. ParseString
 * reads the id, the options and the patches, while the options refer to patches merely by id.
 * MatchesGame then tells whether the document suits a game, and GenerateSelectedPatches follows
 * the selected choices to their patches and fills in macros on copies. Selections may be changed
 * between parsing and generating; the parsed patches themselves stay as templates.
 */
#include "DiscIO/Riivolution/RiivolutionParser.h"

#include <algorithm>
#include <string_view>

#include <pugixml.hpp>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Text/StringUtil.h"

namespace DiscIO::Riivolution
{
namespace
{
// An absent attribute reads as an empty string, so callers cannot tell it from one that is present
// but empty.
std::string Text(const pugi::xml_node& node, const char* name)
{
  return node.attribute(name).as_string();
}

FilePatch ReadFilePatch(const pugi::xml_node& node)
{
  FilePatch patch;
  patch.disc = Text(node, "disc");
  patch.external = Text(node, "external");
  patch.resize = node.attribute("resize").as_bool(true);
  patch.create = node.attribute("create").as_bool(false);
  patch.offset = node.attribute("offset").as_uint(0);
  patch.fileoffset = node.attribute("fileoffset").as_uint(0);
  // Zero stands for no explicit length; the patcher then takes the rest of the external file.
  patch.length = node.attribute("length").as_uint(0);
  return patch;
}

FolderPatch ReadFolderPatch(const pugi::xml_node& node)
{
  FolderPatch patch;
  patch.disc = Text(node, "disc");
  patch.external = Text(node, "external");
  patch.resize = node.attribute("resize").as_bool(true);
  patch.create = node.attribute("create").as_bool(false);
  patch.recursive = node.attribute("recursive").as_bool(true);
  // One length for the whole folder: the patcher hands it to each file it finds there.
  patch.length = node.attribute("length").as_uint(0);
  return patch;
}

SavegamePatch ReadSavegamePatch(const pugi::xml_node& node)
{
  SavegamePatch patch;
  patch.external = Text(node, "external");
  patch.clone = node.attribute("clone").as_bool(true);
  return patch;
}

MemoryPatch ReadMemoryPatch(const pugi::xml_node& node)
{
  MemoryPatch patch;
  patch.offset = node.attribute("offset").as_uint(0);
  // Malformed hex text gives an empty value here, and the patch is still kept.
  patch.value = ParseHexBytes(Text(node, "value"));
  patch.valuefile = Text(node, "valuefile");
  patch.original = ParseHexBytes(Text(node, "original"));
  patch.ocarina = node.attribute("ocarina").as_bool(false);
  patch.search = node.attribute("search").as_bool(false);
  patch.align = node.attribute("align").as_uint(1);
  return patch;
}

// Fills an optional field only when its attribute is present, so that MatchesGame can take an
// absent one as no restriction.
void ReadId(const pugi::xml_node& id, Disc* disc)
{
  for (const pugi::xml_attribute& attribute : id.attributes())
  {
    const std::string_view name = attribute.name();
    if (name == "game")
      disc->game = attribute.as_string();
    else if (name == "developer")
      disc->developer = attribute.as_string();
    else if (name == "disc")
      disc->disc = attribute.as_int();
    else if (name == "version")
      disc->game_version = attribute.as_int();
  }
  std::vector<std::string> regions;
  for (const pugi::xml_node& region : id.children("region"))
    regions.push_back(Text(region, "type"));
  // Without region elements the field stays unset, which admits any region.
  if (!regions.empty())
    disc->regions = std::move(regions);
}

// Builds sections, options and choices in document order, since choices are later selected by
// position. Parameters are handed down from option to choice to patch reference, and the inner
// level overrides: with a=1 on the option and a=2 on the choice, the reference gets a=2.
void ReadOptions(const pugi::xml_node& options, Disc* disc)
{
  for (const pugi::xml_node& section_node : options.children("section"))
  {
    Section& section = disc->sections.emplace_back();
    section.name = Text(section_node, "name");
    for (const pugi::xml_node& option_node : section_node.children("option"))
    {
      Option& option = section.options.emplace_back();
      option.id = Text(option_node, "id");
      option.name = Text(option_node, "name");
      // The default may exceed the number of choices, which are not read yet;
      // GenerateSelectedPatches does the range check.
      option.selected_choice = option_node.attribute("default").as_uint(0);
      const Params option_params = ReadParams(option_node, {});
      for (const pugi::xml_node& choice_node : option_node.children("choice"))
      {
        Choice& choice = option.choices.emplace_back();
        choice.name = Text(choice_node, "name");
        const Params choice_params = ReadParams(choice_node, option_params);
        for (const pugi::xml_node& patch_node : choice_node.children("patch"))
        {
          PatchReference& reference = choice.patch_references.emplace_back();
          reference.id = Text(patch_node, "id");
          reference.params = ReadParams(patch_node, choice_params);
        }
      }
    }
  }

  // A macros element repeats an option under another name with parameters of its own.
  for (const pugi::xml_node& macros : options.children("macros"))
  {
    // This runs after every section has been read, so a macros element can repeat an option from
    // any of them.
    const std::string id = Text(macros, "id");
    const Params macro_params = ReadParams(macros, {});
    for (Section& section : disc->sections)
    {
      auto it = std::find_if(section.options.begin(), section.options.end(),
                             [&](const Option& option) { return option.id == id; });
      // The option is looked for in each section separately, and sections that lack it are left
      // alone.
      if (it == section.options.end())
        continue;
      // A copy is needed before the append below, because push_back may move the options and
      // invalidate the iterator. It keeps the original's id, choices and default.
      Option copy = *it;
      copy.name = Text(macros, "name");
      for (Choice& choice : copy.choices)
      {
        for (PatchReference& reference : choice.patch_references)
        {
          // Parameters of the macros element replace those of the same name that the reference
          // already carries.
          for (const auto& [name, value] : macro_params)
            reference.params[name] = value;
        }
      }
      // Copies go behind the original, so another macros element with the same id finds the
      // original first and does not build on this copy.
      section.options.push_back(std::move(copy));
    }
  }
}

void ReadPatches(const pugi::xml_node& wiidisc, const std::string& default_root, Disc* disc)
{
  for (const pugi::xml_node& patch_node : wiidisc.children("patch"))
  {
    // The reference holds during this pass only; the next emplace_back may move the patches.
    Patch& patch = disc->patches.emplace_back();
    patch.id = Text(patch_node, "id");
    patch.root = Text(patch_node, "root");
    if (patch.root.empty())
      patch.root = default_root;
    for (const pugi::xml_node& child : patch_node.children())
    {
      // Each kind of element goes to its own list. Document order survives within a kind but not
      // between kinds, and unknown elements are ignored.
      const std::string_view name = child.name();
      if (name == "file")
        patch.file_patches.push_back(ReadFilePatch(child));
      else if (name == "orvex_sys_file")
        patch.sys_file_patches.push_back(ReadFilePatch(child));
      else if (name == "folder")
        patch.folder_patches.push_back(ReadFolderPatch(child));
      else if (name == "orvex_sys_folder")
        patch.sys_folder_patches.push_back(ReadFolderPatch(child));
      else if (name == "savegame")
        patch.savegame_patches.push_back(ReadSavegamePatch(child));
      else if (name == "memory")
        patch.memory_patches.push_back(ReadMemoryPatch(child));
    }
  }
}

std::optional<u8> HexDigit(char c)
{
  if (c >= '0' && c <= '9')
    return static_cast<u8>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<u8>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<u8>(c - 'A' + 10);
  return std::nullopt;
}
} // namespace

std::optional<Disc> ParseFile(const std::string& path)
{
  std::string bytes;
  if (!File::ReadFileToString(path, bytes))
    return std::nullopt;
  return ParseString(bytes, path);
}

std::optional<Disc> ParseString(std::string_view xml, std::string xml_path)
{
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size()))
    return std::nullopt;

  const pugi::xml_node wiidisc = document.child("wiidisc");
  if (!wiidisc)
    return std::nullopt;

  Disc disc;
  // A missing version reads as -1 and is refused along with every version other than 1.
  disc.version = wiidisc.attribute("version").as_int(-1);
  if (disc.version != 1)
    return std::nullopt;
  const std::string default_root = Text(wiidisc, "root");
  disc.xml_path = std::move(xml_path);

  // A document without an id element sets no restrictions and so matches any six-character game
  // ID.
  if (const pugi::xml_node id = wiidisc.child("id"))
    ReadId(id, &disc);
  if (const pugi::xml_node options = wiidisc.child("options"))
    ReadOptions(options, &disc);
  ReadPatches(wiidisc, default_root, &disc);
  return disc;
}

// Decodes pairs of hex digits, with or without a 0x prefix. One bad digit discards the whole
// result rather than leaving a partial value: "0x3860" gives the bytes 38 60, and "38G0" gives
// none.
std::vector<u8> ParseHexBytes(std::string_view text)
{
  // The prefix is two characters long, so testing for even length before removing it still
  // guarantees that text[i + 1] exists below.
  if (text.size() % 2 != 0)
    return {};
  if (text.starts_with("0x") || text.starts_with("0X"))
    text.remove_prefix(2);

  std::vector<u8> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2)
  {
    const std::optional<u8> high = HexDigit(text[i]);
    const std::optional<u8> low = HexDigit(text[i + 1]);
    if (!high || !low)
      return {};
    // The first digit is the high half: "A5" gives 10 << 4 | 5, which is 0xA5.
    bytes.push_back(static_cast<u8>(*high << 4 | *low));
  }
  return bytes;
}

// Takes base by value, so the caller's inherited parameters stay unchanged for the next sibling.
// If a name occurs twice, the later element wins.
Params ReadParams(const pugi::xml_node& node, Params base)
{
  for (const pugi::xml_node& param : node.children("param"))
    base[Text(param, "name")] = Text(param, "value");
  return base;
}

// Goes through the text once from left to right, and at each position the first matching macro in
// list order is used, not the longest. Inserted text is not scanned again, so a value that
// contains a macro key stays literal and the loop ends.
std::string SubstituteMacros(std::string_view text, const std::vector<Macro>& macros)
{
  std::string result;
  size_t position = 0;
  while (position < text.size())
  {
    const std::string_view rest = text.substr(position);
    // An empty key would match everywhere without moving on; it stands for nothing.
    auto it = std::find_if(macros.begin(), macros.end(),
                           [&](const Macro& macro)
                           { return !macro.first.empty() && rest.starts_with(macro.first); });
    if (it != macros.end())
    {
      result += it->second;
      position += it->first.size();
    }
    else
    {
      result += text[position];
      ++position;
    }
  }
  return result;
}

bool Disc::MatchesGame(std::string_view game_id, std::optional<u16> revision,
                       std::optional<u8> disc_number) const
{
  // The tests below read the fourth character and the two from index 4, so shorter IDs must be
  // turned away first.
  if (game_id.size() != 6)
    return false;
  // The document may give just the start of the ID: "ABC" matches "ABCE01" and "ABCP01".
  if (game && (game->size() > 6 || !game_id.starts_with(*game)))
    return false;
  if (developer && (developer->size() != 2 || game_id.substr(4, 2) != *developer))
    return false;
  // An unknown disc number counts as -1, so a document that asks for disc 0 does not match when
  // the number is missing. The revision below works the same way.
  if (disc && *disc != (disc_number ? static_cast<int>(*disc_number) : -1))
    return false;
  if (game_version && *game_version != (revision ? static_cast<int>(*revision) : -1))
    return false;
  if (regions && !regions->empty())
  {
    // One listed region equal to the fourth character of the ID is enough; entries that are not
    // exactly one character long never match.
    const bool any =
        std::any_of(regions->begin(), regions->end(),
                    [&](const std::string& r) { return r.size() == 1 && r[0] == game_id[3]; });
    if (!any)
      return false;
  }
  return true;
}

std::vector<Patch> Disc::GenerateSelectedPatches(std::string_view game_id) const
{
  // For "ABCE01" these give "ABC", "E" and "01". The substr calls throw on an ID that is too
  // short, so its length must be known beforehand.
  const std::vector<Macro> built_in{{"{$__gameid}", std::string(game_id.substr(0, 3))},
                                    {"{$__region}", std::string(game_id.substr(3, 1))},
                                    {"{$__maker}", std::string(game_id.substr(4, 2))}};

  std::vector<Patch> result;
  for (const Section& section : sections)
  {
    for (const Option& option : section.options)
    {
      // This keeps the index below in range: zero would wrap around, and a default or stored
      // number may lie past the last choice.
      if (option.selected_choice == 0 || option.selected_choice > option.choices.size())
        continue;
      const Choice& choice = option.choices[option.selected_choice - 1];
      for (const PatchReference& reference : choice.patch_references)
      {
        // The first patch with the id is used, and a reference to an unknown id is skipped.
        auto patch_it = std::find_if(patches.begin(), patches.end(),
                                     [&](const Patch& patch) { return patch.id == reference.id; });
        if (patch_it == patches.end())
          continue;

        // Built-in macros come first in the list, so a parameter named __region cannot replace the
        // built-in one.
        std::vector<Macro> macros = built_in;
        // The document names a parameter without its wrapping: name "lang" is found in the text as
        // "{$lang}".
        for (const auto& [name, value] : reference.params)
          macros.emplace_back("{$" + name + "}", value);

        // Works on a copy, so one patch referenced twice with different parameters yields two
        // results and the template keeps its macros.
        Patch& patch = result.emplace_back(*patch_it);
        const auto substitute = [&](std::string& text) { text = SubstituteMacros(text, macros); };
        substitute(patch.root);
        for (FilePatch& file : patch.file_patches)
        {
          substitute(file.disc);
          substitute(file.external);
        }
        for (FolderPatch& folder : patch.folder_patches)
        {
          substitute(folder.disc);
          substitute(folder.external);
        }
        for (SavegamePatch& savegame : patch.savegame_patches)
          substitute(savegame.external);
        for (MemoryPatch& memory : patch.memory_patches)
          substitute(memory.valuefile);
      }
    }
  }
  return result;
}
} // namespace DiscIO::Riivolution
