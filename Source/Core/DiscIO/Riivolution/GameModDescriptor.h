#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <picojson.h>

#include "Common/CommonTypes.h"

namespace DiscIO
{
struct ModOptionChoice
{
  std::string section_name;
  std::string option_id;
  std::string option_name;
  // 1-based choice number; 0 switches the option off.
  u32 choice = 0;
};

struct ModRiivolutionEntry
{
  std::string xml;
  std::string root;
  std::vector<ModOptionChoice> options;
};

struct ModRiivolutionSettings
{
  std::vector<ModRiivolutionEntry> patches;
};

// A modified game presented as a game of its own; every path is absolute.
struct GameModDescriptor
{
  std::string base_file;
  std::string display_name;
  std::string maker;
  std::string banner;
  std::optional<ModRiivolutionSettings> riivolution;
};

std::optional<GameModDescriptor> ParseGameModDescriptorFile(const std::string& path);
std::optional<GameModDescriptor> ParseGameModDescriptorString(std::string_view json,
                                                              std::string_view path);
ModRiivolutionSettings ParseGameModDescriptorRiivolution(const std::string& folder,
                                                         const picojson::object& object);
std::vector<ModOptionChoice> ParseGameModDescriptorOptions(const picojson::array& array);
std::string MakeAbsolutePath(const std::string& folder, const std::string& path);

// The descriptors being followed from one another, outermost first, each by its canonical path.
// A descriptor that names itself, a cycle of them, or a chain deeper than
// `kMaxGameModDescriptorChain` stands for no game, so that following them always ends.
constexpr std::size_t kMaxGameModDescriptorChain = 16;
class GameModDescriptorChain
{
public:
  // Enters the descriptor at `path`; false when it is already on the chain or the chain is full.
  bool Enter(const std::string& path);
  void Leave();

private:
  std::vector<std::string> m_identities;
};
} // namespace DiscIO

namespace DiscIO::Riivolution
{
struct Patch;

// The selected patches of every entry whose document matches the game, each with access to
// its external files.
std::vector<Patch> MakePatchesFromGameModDescriptor(const ModRiivolutionSettings& settings,
                                                    std::string_view game_id,
                                                    std::optional<u16> revision,
                                                    std::optional<u8> disc_number);
} // namespace DiscIO::Riivolution
