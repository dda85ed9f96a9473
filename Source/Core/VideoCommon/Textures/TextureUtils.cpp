/*
 * Names texture levels and saves each name as a PNG at most once per writer. WriteLevel seeds a
 * set of names from the dump folder, then adds each new name before saving, so that set alone
 * decides what is skipped.
 */
#include "VideoCommon/Textures/TextureUtils.h"

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileSearch.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/ConsoleServices.h"

namespace VideoCommon
{
std::string DumpFileStem(std::string_view base_name, u32 level, bool is_arbitrary)
{
  std::string name(base_name);
  if (is_arbitrary)
    name += "_arb";
  // Level 0 has no suffix: "a" stays "a", while an arbitrary level 2 becomes "a_arb_mip2".
  if (level != 0)
    name += fmt::format("_mip{}", level);
  return name;
}

std::string TextureDumpWriter::GetDumpFolder()
{
  return File::GetUserPath(File::D_DUMPTEXTURES_IDX) + m_console.GetGameID();
}

void TextureDumpWriter::WriteLevel(AbstractTexture& texture, std::string base_name, u32 level,
                                   bool is_arbitrary)
{
  const std::string folder = GetDumpFolder();

  // An empty set triggers the folder scan; once a name has been added, later calls skip it.
  if (m_dumped_textures.empty())
  {
    // The user folder set-up may not have made Dump/Textures/ yet, so the parents are made too.
    if (!File::IsDirectory(folder))
      File::CreateDirs(folder);
    for (const std::string& path : Common::DoFileSearch({folder}, {".png"}, true))
    {
      std::string name;
      // Folder and extension are dropped so that the names compare equal to those from
      // DumpFileStem.
      Common::SplitPath(path, nullptr, &name, nullptr);
      m_dumped_textures.insert(std::move(name));
    }
    NOTICE_LOG_FMT(VIDEO, "Found {} dumped textures that will not be re-dumped.",
                   m_dumped_textures.size());
  }

  std::string name = DumpFileStem(base_name, level, is_arbitrary);
  // Built before the name is moved into the set below.
  const std::string path = fmt::format("{}/{}.png", folder, name);
  if (!m_dumped_textures.insert(std::move(name)).second)
    return;

  // A failed save is not retried: the name stays in the set.
  texture.Save(path, level, Config::Get(Config::GFX_TEXTURE_PNG_COMPRESSION_LEVEL));
}
} // namespace VideoCommon
