#pragma once

// A controller with one binding, and a fresh user folder with the settings layers and the
// running-program object for the input-configuration tests.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/MsgHandler.h"
#include "Core/ConfigManager.h"
#include "InputCommon/InputConfig.h"
#include "TestSupport/TempFolder.h"

// A controller whose one binding is the key "Buttons/A" of its section.
class TestController final : public ControllerEmu::EmulatedController
{
public:
  TestController(std::string name, InputConfig* config);

  std::string GetName() const override;
  InputConfig* GetConfig() const override;

  void LoadDefaults() override;
  void LoadGroupsConfig(const Common::IniFile::Section& section, const std::string& base) override;
  void SaveGroupsConfig(Common::IniFile::Section* section, const std::string& base) override;

  std::string m_button_a = "unset";

private:
  std::string m_name;
  InputConfig* m_config;
};

// A fresh user folder, a base layer, the running-program object and a recorder of alerts.
class InputConfigFixture : public testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  static void AddControllers(InputConfig& config, const std::string& prefix, int count);
  static TestController& Controller(const InputConfig& config, std::size_t index);

  static void WriteFile(const std::string& path, const std::string& text);
  static std::string ConfigFolder();
  static void WriteGameIni(const std::string& game_id, const std::string& text);
  static void StartGame(const std::string& game_id);

  static bool RecordAlert(const char*, const char* text, bool, Common::MsgType);

  TempFolder m_folder;
  static inline std::vector<std::string> s_alerts;
};
