// Dynamic input texture files from a pack: any JSON text loads or is refused; a file that loads
// names only plain output files and folders and images inside its own folder, and the
// textures composed from it keep the base image's size.
#include <filesystem>
#include <string>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/Image.h"
#include "Common/Formats/IniFile.h"
#include "FuzzSupport.h"
#include "InputCommon/DynamicInputTextures/DITConfiguration.h"

namespace
{
using InputCommon::DynamicInputTextures::Configuration;
using InputCommon::DynamicInputTextures::GeneratedTextures;

constexpr u32 kBaseSize = 16;

// The explicit length of 4 makes the NUL part of the forbidden set; without it the string would
// end before that character. A name such as "a/b.png" or "c:x" is refused.
bool IsPlainName(const std::string& name)
{
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// Judged by the parts of the path alone, without touching the disk. "a/../b.png" is refused
// although it would end up inside, while "icons/a.png" passes, as does an empty path.
bool StaysInside(const std::string& path)
{
  const std::filesystem::path relative(path);
  if (relative.is_absolute())
    return false;
  for (const std::filesystem::path& part : relative)
  {
    if (part == ".." || part == ".")
      return false;
  }
  return true;
}

// Built once and kept for the whole run. FreshScratchFolder empties the folder at each call, so
// calling it again for an input would delete the two images; only pack.json is rewritten.
struct Pack
{
  Pack()
  {
    // The slash at the end is needed for joining file names and for the comparison with
    // GetBasePath.
    folder = Fuzz::FreshScratchFolder().string() + "/";
    const std::vector<u8> base(kBaseSize * kBaseSize * 4, 0x40);
    const std::vector<u8> icon(4 * 2 * 4, 0xC0);
    Common::SavePNG(folder + "base.png", base.data(), Common::PngPixelFormat::RGBA8, kBaseSize,
                    kBaseSize, kBaseSize * 4, 6);
    Common::SavePNG(folder + "a.png", icon.data(), Common::PngPixelFormat::RGBA8, 4, 2, 16, 6);
    Common::IniFile::Section* pad = ini.GetOrCreateSection("GCPad1");
    // This is the device that the first seed lists under host_controls. GCPad2 names a device the
    // seeds do not list and binds no buttons.
    pad->Set("Device", "SDL/0/Pad");
    pad->Set("Buttons/A", "`Button A`");
    pad->Set("Buttons/B", "`Button B`");
    ini.GetOrCreateSection("GCPad2")->Set("Device", "XInput/0/Pad");
  }

  std::string folder;
  Common::IniFile ini;
};
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // The first text has rectangles that leave the 16-pixel base image, run backwards (30 to 10) or
  // reach 1e9. The second leaves out the folder name and the aspect setting and has a fractional
  // version.
  const std::string texts[] = {
      R"({"specification": 1, "preserve_aspect_ratio": false, "generated_folder_name": "Pack",
          "default_host_controls": {"": {"`Button B`": "a.png"}},
          "output_textures": {"tex1_8x8_0123456789abcdef_5.png": {"image": "base.png",
            "emulated_controls": {"GCPad1": {"Buttons/A": [[0, 0, 8, 8], [30, 2, 10, 40]],
                                             "Buttons/B": [[-4, 1e9, 3, 3]]},
                                  "GCPad2": {"Buttons/A": [[4, 4, 5, 5]]}},
            "host_controls": {"SDL/0/Pad": {"`Button A`": "a.png", "`Button B`": "a.png"}}}}})",
      R"({"specification": 1.5, "output_textures": {"out": {"image": "base.png",
          "emulated_controls": {"GCPad1": {"Buttons/B": [[2, 2, 14, 6]]}}}},
          "default_host_controls": {"": {"`Button B`": "a.png"}}})",
  };
  std::vector<Bytes> seeds;
  for (const std::string& text : texts)
    seeds.emplace_back(text.begin(), text.end());
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size)
{
  static const Pack pack;
  const std::string path = pack.folder + "pack.json";
  Fuzz::WriteFile(path, {data, size});

  const Configuration configuration(path, "DKVN35");
  if (!configuration.IsValid())
  {
    // A refused file must not leave behind the textures it had read before the error.
    VELMORA_FUZZ_CHECK(configuration.GetTextures().empty());
    return 0;
  }
  VELMORA_FUZZ_CHECK(configuration.GetBasePath() == pack.folder);
  for (const auto& texture : configuration.GetTextures())
  {
    VELMORA_FUZZ_CHECK(IsPlainName(texture.output_name));
    VELMORA_FUZZ_CHECK(IsPlainName(texture.generated_folder_name));
    VELMORA_FUZZ_CHECK(StaysInside(texture.image_name));
    for (const auto& [device, bindings] : texture.host_devices)
    {
      for (const auto& [binding, image] : bindings)
        VELMORA_FUZZ_CHECK(StaysInside(image));
    }
  }

  // Images are collected in memory by folder and name, so nothing the input names is written by
  // this target.
  GeneratedTextures result;
  configuration.GenerateTextures(pack.ini, {"GCPad1", "GCPad2"}, result);
  for (const auto& [folder, images] : result)
  {
    for (const auto& [name, image] : images)
    {
      VELMORA_FUZZ_CHECK(image.width == kBaseSize && image.height == kBaseSize);
      // Pixels are counted whole, not in bytes: 256 for the 16 by 16 base.
      VELMORA_FUZZ_CHECK(image.pixels.size() == kBaseSize * kBaseSize);
    }
  }
  return 0;
}
