/*
 * Reads a JSON descriptor of a modified game and turns its settings into patches ready to apply.
 * Parsing goes from the file to the string parser and down through the patch entries to their
 * option choices, resolving paths against the descriptor's folder on the way. Later,
 * MakePatchesFromGameModDescriptor loads each entry's XML, puts the stored choices over the
 * document's defaults and collects the selected patches. GameModDescriptorChain keeps the list of
 * descriptors currently being followed.
 */
#include "DiscIO/Riivolution/GameModDescriptor.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/JsonUtil.h"
#include "Common/Text/StringUtil.h"
#include "DiscIO/Riivolution/RiivolutionParser.h"
#include "DiscIO/Riivolution/RiivolutionPatcher.h"

namespace DiscIO
{
namespace
{
// Returns null both for a missing key and for a value of another type, so callers treat a mistyped
// member as absent. The pointer refers into object and lives no longer than it does.
template <typename T> const T* Member(const picojson::object& object, const std::string& key)
{
  const auto it = object.find(key);
  if (it == object.end() || !it->second.is<T>())
    return nullptr;
  return &it->second.get<T>();
}

u32 ChoiceNumber(double value)
{
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(value >= 0))
    return 0;
  // Converting a double beyond the range of u32 is undefined, so large values are capped first. In
  // range the fraction is dropped: 2.9 gives 2.
  if (value >= 4294967295.0)
    return 4294967295u;
  return static_cast<u32>(value);
}
} // namespace

std::optional<GameModDescriptor> ParseGameModDescriptorFile(const std::string& path)
{
  std::string bytes;
  if (!File::ReadFileToString(path, bytes))
    return std::nullopt;
  // The file is opened under the path as given; the replacement affects only the text from which
  // the base folder is taken.
  return ParseGameModDescriptorString(bytes, Common::ReplaceAll(path, "\\", "/"));
}

std::optional<GameModDescriptor> ParseGameModDescriptorString(std::string_view json,
                                                              std::string_view path)
{
  std::string folder;
  Common::SplitPath(path, &folder, nullptr, nullptr);

  picojson::value root;
  std::string error;
  if (!Common::JsonFromString(json, &root, &error) || !root.is<picojson::object>())
    return std::nullopt;

  GameModDescriptor descriptor;
  bool is_descriptor = false;
  bool is_version_1 = false;
  // Keys that are unknown or hold the wrong type are passed over, so a descriptor with a mistyped
  // banner still loads without one.
  for (const auto& [key, value] : root.get<picojson::object>())
  {
    if (key == "type" && value.is<std::string>())
      is_descriptor = value.get<std::string>() == "orvex-game-mod-descriptor";
    else if (key == "version" && value.is<double>())
      is_version_1 = value.get<double>() == 1.0;
    else if (key == "base-file" && value.is<std::string>())
      descriptor.base_file = MakeAbsolutePath(folder, value.get<std::string>());
    else if (key == "display-name" && value.is<std::string>())
      descriptor.display_name = value.get<std::string>();
    else if (key == "maker" && value.is<std::string>())
      descriptor.maker = value.get<std::string>();
    else if (key == "banner" && value.is<std::string>())
      descriptor.banner = MakeAbsolutePath(folder, value.get<std::string>());
    else if (key == "riivolution" && value.is<picojson::object>())
      descriptor.riivolution =
          ParseGameModDescriptorRiivolution(folder, value.get<picojson::object>());
  }
  // Checked after the loop because the members may come in any order; picojson keeps them sorted
  // by key, which puts "banner" ahead of "type".
  if (!is_descriptor || !is_version_1)
    return std::nullopt;
  return descriptor;
}

ModRiivolutionSettings ParseGameModDescriptorRiivolution(const std::string& folder,
                                                         const picojson::object& object)
{
  ModRiivolutionSettings settings;
  const picojson::array* patches = Member<picojson::array>(object, "patches");
  // A "riivolution" object without a patch array still gives settings, but with an empty list.
  if (!patches)
    return settings;
  for (const picojson::value& element : *patches)
  {
    if (!element.is<picojson::object>())
      continue;
    const picojson::object& entry_object = element.get<picojson::object>();
    // The entry is added before its members are read, so one without "xml" or "root" stays in the
    // list with empty strings.
    ModRiivolutionEntry& entry = settings.patches.emplace_back();
    if (const std::string* xml = Member<std::string>(entry_object, "xml"))
      entry.xml = MakeAbsolutePath(folder, *xml);
    if (const std::string* root = Member<std::string>(entry_object, "root"))
      entry.root = MakeAbsolutePath(folder, *root);
    if (const picojson::array* options = Member<picojson::array>(entry_object, "options"))
      entry.options = ParseGameModDescriptorOptions(*options);
  }
  return settings;
}

std::vector<ModOptionChoice> ParseGameModDescriptorOptions(const picojson::array& array)
{
  std::vector<ModOptionChoice> choices;
  for (const picojson::value& element : array)
  {
    if (!element.is<picojson::object>())
      continue;
    const picojson::object& object = element.get<picojson::object>();
    ModOptionChoice& choice = choices.emplace_back();
    if (const std::string* text = Member<std::string>(object, "section-name"))
      choice.section_name = *text;
    if (const std::string* text = Member<std::string>(object, "option-id"))
      choice.option_id = *text;
    if (const std::string* text = Member<std::string>(object, "option-name"))
      choice.option_name = *text;
    if (const double* number = Member<double>(object, "choice"))
      choice.choice = ChoiceNumber(*number);
  }
  return choices;
}

std::string MakeAbsolutePath(const std::string& folder, const std::string& path)
{
  // The path operator drops folder when path is itself absolute, so an absolute path in the
  // descriptor is kept.
  return (std::filesystem::path(folder) / std::filesystem::path(path)).string();
}
bool GameModDescriptorChain::Enter(const std::string& path)
{
  std::error_code error;
  // The canonical form makes different spellings of one file, such as "a/../b.json" and "b.json",
  // compare equal. If it cannot be computed, the path is compared as written.
  std::string identity = std::filesystem::weakly_canonical(path, error).string();
  if (error)
    identity = path;
  if (m_identities.size() >= kMaxGameModDescriptorChain ||
      std::find(m_identities.begin(), m_identities.end(), identity) != m_identities.end())
  {
    return false;
  }
  m_identities.push_back(std::move(identity));
  return true;
}

// Call this once for each Enter that returned true, in reverse order. After a refused Enter it
// would remove another descriptor's identity, and the list must not be empty.
void GameModDescriptorChain::Leave()
{
  m_identities.pop_back();
}

} // namespace DiscIO

namespace DiscIO::Riivolution
{
std::vector<Patch> MakePatchesFromGameModDescriptor(const ModRiivolutionSettings& settings,
                                                    std::string_view game_id,
                                                    std::optional<u16> revision,
                                                    std::optional<u8> disc_number)
{
  std::vector<Patch> result;
  for (const ModRiivolutionEntry& entry : settings.patches)
  {
    std::optional<Disc> disc = ParseFile(entry.xml);
    // An unreadable document or one for another game skips this entry alone. The match also
    // ensures a six-character game_id, which GenerateSelectedPatches needs.
    if (!disc || !disc->MatchesGame(game_id, revision, disc_number))
      continue;

    for (Section& section : disc->sections)
    {
      for (Option& option : section.options)
      {
        // A stored choice must name the section and agree on either the id or the name. Empty
        // fields are ignored, or an option without an id would match every choice without one. The
        // first match wins.
        const auto it = std::find_if(
            entry.options.begin(), entry.options.end(),
            [&](const ModOptionChoice& choice)
            {
              return choice.section_name == section.name &&
                     ((!choice.option_id.empty() && choice.option_id == option.id) ||
                      (!choice.option_name.empty() && choice.option_name == option.name));
            });
        // A number past the last choice leaves the document's default in place; with three
        // choices, 0 to 3 are accepted and 4 is ignored.
        if (it != entry.options.end() && it->choice <= option.choices.size())
          option.selected_choice = it->choice;
      }
    }

    // This must follow the loop above, since it reads the selected_choice values set there.
    for (Patch& patch : disc->GenerateSelectedPatches(game_id))
    {
      // Each patch gets an access object of its own because its root, with macros already
      // substituted, decides where its relative paths start.
      patch.file_access =
          std::make_shared<HostFolderAccess>(entry.root, disc->xml_path, patch.root);
      result.push_back(std::move(patch));
    }
  }
  return result;
}
} // namespace DiscIO::Riivolution
