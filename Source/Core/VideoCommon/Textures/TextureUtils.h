#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "Common/CommonTypes.h"

class AbstractTexture;

namespace VideoCommon
{
class ConsoleServices;

// The file name, without folder and extension, of one dumped level of a texture.
std::string DumpFileStem(std::string_view base_name, u32 level, bool is_arbitrary);

// Writes texture levels once each as PNG files into the running game's dump folder, under the
// names texture packs match them by. Levels already in the folder (in any sub-folder) are not
// written again.
class TextureDumpWriter
{
public:
  explicit TextureDumpWriter(ConsoleServices& console) : m_console(console) {}

  // `base_name` is the texture's full name.
  void WriteLevel(AbstractTexture& texture, std::string base_name, u32 level, bool is_arbitrary);

private:
  // Dump/Textures/<game id>, without a trailing separator.
  std::string GetDumpFolder();

  ConsoleServices& m_console;
  std::unordered_set<std::string> m_dumped_textures;
};
} // namespace VideoCommon
