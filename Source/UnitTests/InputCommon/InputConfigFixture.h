/*
 * Shared ground for input configuration tests: a minimal controller with one stored binding, and a
 * fixture that builds a private user folder and configuration for each test. Loading and saving
 * pass through the controller's group methods, so m_button_a shows which source was used last.
 * Alerts are collected in s_alerts instead of being shown.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileUtil.h"
#include "Common/IniFile.h"
#include "Common/MsgHandler.h"
#include "Core/ConfigManager.h"
#include "InputCommon/InputConfig.h"
#include "TestSupport/TempFolder.h"

// A controller whose one binding is the key "Buttons/A" of its section.
class TestController final : public ControllerEmu::EmulatedController
{
public:
  TestController(std::string name, InputConfig* config) : m_name(std::move(name)), m_config(config)
  {
  }

  std::string GetName() const override { return m_name; }
  InputConfig* GetConfig() const override { return m_config; }

  void LoadDefaults() override
  {
    EmulatedController::LoadDefaults();
    m_button_a = "default A";
  }
  void LoadGroupsConfig(const Common::IniFile::Section& section, const std::string& base) override
  {
    // A missing key yields an empty string, so an old binding never survives a load.
    section.Get(base + "Buttons/A", &m_button_a, "");
  }
  void SaveGroupsConfig(Common::IniFile::Section* section, const std::string& base) override
  {
    section->Set(base + "Buttons/A", m_button_a);
  }

  // Differs from both the default and the cleared value, so a test can tell that nothing was
  // loaded.
  std::string m_button_a = "unset";

private:
  std::string m_name;
  InputConfig* m_config;
};

// A fresh user folder, a base layer, the running-program object and a recorder of alerts.
class InputConfigFixture : public testing::Test
{
protected:
  void SetUp() override
  {
    // The user folder must be set before the configuration starts, so that its paths lie in the
    // temporary folder.
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    Config::ClearLayers();
    Config::Init();
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    SConfig::Init();
    s_alerts.clear();
    Common::RegisterMsgAlertHandler(RecordAlert);
    Common::SetAlertsEnabled(true);
  }
  void TearDown() override
  {
    Common::RegisterMsgAlertHandler(Common::DefaultMsgHandler);
    SConfig::Shutdown();
    Config::ClearLayers();
  }

  // Numbers start at 1: "Ctl" with 4 gives Ctl1 to Ctl4, at indexes 0 to 3.
  static void AddControllers(InputConfig& config, const std::string& prefix, int count)
  {
    for (int i = 1; i <= count; ++i)
      config.CreateController<TestController>(prefix + std::to_string(i), &config);
  }
  // The index must be in range, since GetController returns null past the end, and the cast needs
  // controllers made by AddControllers.
  static TestController& Controller(const InputConfig& config, std::size_t index)
  {
    return static_cast<TestController&>(*config.GetController(index));
  }

  static void WriteFile(const std::string& path, const std::string& text)
  {
    ASSERT_TRUE(File::CreateFullPath(path));
    ASSERT_TRUE(File::WriteStringToFile(path, text));
  }
  static std::string ConfigFolder() { return File::GetUserPath(File::D_CONFIG_IDX); }
  static void WriteGameIni(const std::string& game_id, const std::string& text)
  {
    WriteFile(File::GetUserPath(File::D_GAMESETTINGS_IDX) + game_id + ".ini", text);
  }
  static void StartGame(const std::string& game_id)
  {
    SConfig::GetInstance().SetRunningGameMetadata(game_id, game_id, 0, 0, DiscIO::Region::NTSC_U);
  }

  static bool RecordAlert(const char*, const char* text, bool, Common::MsgType)
  {
    s_alerts.emplace_back(text);
    return true;
  }

  TempFolder m_folder;
  // Static because the alert handler is a plain function without access to the fixture; SetUp
  // empties it between tests.
  static inline std::vector<std::string> s_alerts;
};
