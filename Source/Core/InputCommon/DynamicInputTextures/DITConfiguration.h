#pragma once

#include <map>
#include <string>
#include <vector>

#include "InputCommon/DynamicInputTextures/DITData.h"

namespace Common
{
class IniFile;
}

namespace InputCommon::DynamicInputTextures
{
// Generated folder name -> output name -> composed texture.
using GeneratedTextures = std::map<std::string, std::map<std::string, RgbaImage>>;

// The output textures of one JSON file.
class Configuration
{
public:
  Configuration(const std::string& json_file, const std::string& game_id);

  void GenerateTextures(const Common::IniFile& file,
                        const std::vector<std::string>& controller_names,
                        GeneratedTextures& result) const;
  void GenerateTexture(const Common::IniFile& file,
                       const std::vector<std::string>& controller_names, const TextureSpec& texture,
                       GeneratedTextures& result) const;

  const std::vector<TextureSpec>& GetTextures() const { return m_textures; }
  const std::string& GetBasePath() const { return m_base_path; }
  bool IsValid() const { return m_valid; }

private:
  std::vector<TextureSpec> m_textures;
  // The JSON file's folder, ending with its separator.
  std::string m_base_path;
  bool m_valid = true;
};

// The JSON files of one input configuration, reloaded for every title.
class ConfigurationSet
{
public:
  // Drops the loaded files and reads every ".json" file directly inside each folder (the pack
  // folders found for the game below the dynamic-input-texture root), folder by folder.
  void Load(const std::vector<std::string>& folders, const std::string& game_id);
  // Composes the textures for these settings and writes them below the custom-texture root,
  // with a "gameids/<game_id>.txt" marker in each generated folder.
  void GenerateTextures(const Common::IniFile& file,
                        const std::vector<std::string>& controller_names,
                        const std::string& game_id) const;

  const std::vector<Configuration>& GetConfigurations() const { return m_configurations; }

private:
  std::vector<Configuration> m_configurations;
};
} // namespace InputCommon::DynamicInputTextures
