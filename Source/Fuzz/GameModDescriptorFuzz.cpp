// Game-mod descriptors: whatever parses has every path made absolute against the descriptor's
// folder.
#include <string>
#include <string_view>

#include "DiscIO/Riivolution/GameModDescriptor.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // Mixes relative and absolute paths with awkward values: a fractional, a negative and a 1e12
  // choice, the last too big for 32 bits, a bare number among the options and a string among the
  // patches.
  const std::string text = R"({
  "type": "orvex-game-mod-descriptor", "version": 1.0,
  "base-file": "game.iso", "display-name": "Mod", "maker": "Maker", "banner": "/b/banner.png",
  "riivolution": {"patches": [
    {"xml": "patch.xml", "root": "files", "options": [
      {"section-name": "Main", "option-id": "o", "option-name": "Option", "choice": 2.9},
      {"choice": -1}, {"choice": 1e12}, 7]},
    "not an entry", {"xml": "/abs/other.xml"}]}
})";
  return {Bytes(text.begin(), text.end())};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  // The descriptor path is itself absolute, so a relative path joined to its folder, /mods, starts
  // with a slash.
  const std::optional<DiscIO::GameModDescriptor> descriptor =
      DiscIO::ParseGameModDescriptorString(json, "/mods/mod.json");
  if (!descriptor)
    return 0;
  // An empty path passes; any other is judged by its first character alone, so "game.iso" left
  // unresolved stops the run.
  const auto absolute = [](const std::string& path) { return path.empty() || path[0] == '/'; };
  VELMORA_FUZZ_CHECK(absolute(descriptor->base_file));
  VELMORA_FUZZ_CHECK(absolute(descriptor->banner));
  // The section is optional; without it only the two paths above are checked.
  if (descriptor->riivolution)
  {
    for (const DiscIO::ModRiivolutionEntry& entry : descriptor->riivolution->patches)
    {
      VELMORA_FUZZ_CHECK(absolute(entry.xml));
      VELMORA_FUZZ_CHECK(absolute(entry.root));
    }
  }
  return 0;
}
