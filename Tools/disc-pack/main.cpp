// disc-pack: makes an extracted GameCube game folder and its ISO image.
//
//   disc-pack --dol main.dol --apploader apploader.elf --files DIR --id GAMEID
//             [--title TEXT] --folder OUT [--iso OUT.iso]
//
// Outputs may not be, hold or lie inside an input. --help prints the usage on standard output.
// Exit status: 0 written (or --help), 1 bad arguments, bad inputs (then nothing is written) or a
// failed write.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "DiscPack.h"

namespace
{
constexpr std::string_view kUsage =
    "usage: disc-pack --dol main.dol --apploader apploader.elf --files DIR --id GAMEID "
    "[--title TEXT] --folder OUT [--iso OUT.iso]\n";
} // namespace

int main(int argc, char** argv)
{
  DiscPack::Inputs inputs;
  std::string folder;
  std::string iso;
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h")
    {
      fmt::print(stdout, "{}", kUsage);
      return 0;
    }
    std::string* target = arg == "--dol"         ? &inputs.dol_path
                          : arg == "--apploader" ? &inputs.apploader_path
                          : arg == "--files"     ? &inputs.files_path
                          : arg == "--id"        ? &inputs.game_id
                          : arg == "--title"     ? &inputs.title
                          : arg == "--folder"    ? &folder
                          : arg == "--iso"       ? &iso
                                                 : nullptr;
    if (target == nullptr || i + 1 == argc)
    {
      fmt::print(stderr, "disc-pack: {} '{}'\n", target ? "missing value for" : "unknown option",
                 arg);
      return 1;
    }
    *target = argv[++i];
  }
  if (inputs.dol_path.empty() || inputs.apploader_path.empty() || inputs.files_path.empty() ||
      inputs.game_id.empty() || folder.empty())
  {
    fmt::print(stderr, "{}", kUsage);
    return 1;
  }
  std::string error;
  if (!DiscPack::Pack(inputs, folder, iso, error))
  {
    fmt::print(stderr, "disc-pack: {}\n", error);
    return 1;
  }
  return 0;
}
