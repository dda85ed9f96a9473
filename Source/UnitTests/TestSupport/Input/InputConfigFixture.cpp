/*
 * Prepares the global state that input configuration code relies on, in a scratch user folder, and
 * records alerts instead of showing them. TestController keeps its binding as plain text, so tests
 * can see directly what a load, a save or the defaults did to it.
 */
#include "TestSupport/Input/InputConfigFixture.h"

#include <memory>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/ConfigManager.h"
#include "Core/System.h"

TestController::TestController(std::string name, InputConfig* config)
    : m_name(std::move(name)), m_config(config)
{
}

std::string TestController::GetName() const
{
  return m_name;
}

InputConfig* TestController::GetConfig() const
{
  return m_config;
}

void TestController::LoadDefaults()
{
  EmulatedController::LoadDefaults();
  // Set after the base class has loaded its defaults, so this value is the one that remains.
  m_button_a = "default A";
}

void TestController::LoadGroupsConfig(const Common::IniFile::Section& section,
                                      const std::string& base)
{
  // A missing key gives an empty string, which tells a load without the key apart from "unset"
  // (nothing loaded yet) and "default A".
  section.Get(base + "Buttons/A", &m_button_a, "");
}

void TestController::SaveGroupsConfig(Common::IniFile::Section* section, const std::string& base)
{
  section->Set(base + "Buttons/A", m_button_a);
}

void InputConfigFixture::SetUp()
{
  // The path changes first, so that the settings and SConfig start from the scratch folder.
  File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
  Config::ClearLayers();
  Config::Init();
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
  SConfig::Init(Core::System::GetInstance());
  // The list is static because the handler is a plain function with no fixture to reach, so alerts
  // of an earlier test would otherwise remain.
  s_alerts.clear();
  Common::RegisterMsgAlertHandler(RecordAlert);
  Common::SetAlertsEnabled(true);
}

void InputConfigFixture::TearDown()
{
  Common::RegisterMsgAlertHandler(Common::DefaultMsgHandler);
  // SConfig goes before the settings layers it was started on.
  SConfig::Shutdown();
  Config::ClearLayers();
}

void InputConfigFixture::AddControllers(InputConfig& config, const std::string& prefix, int count)
{
  // Names count from 1 but Controller counts from 0: in an empty config, prefix "Pad" and count 4
  // make "Pad1" to "Pad4", and index 0 is "Pad1".
  for (int i = 1; i <= count; ++i)
    config.CreateController<TestController>(prefix + std::to_string(i), &config);
}

TestController& InputConfigFixture::Controller(const InputConfig& config, std::size_t index)
{
  // The cast is unchecked, so the index must belong to a controller made by AddControllers.
  return static_cast<TestController&>(*config.GetController(index));
}

void InputConfigFixture::WriteFile(const std::string& path, const std::string& text)
{
  ASSERT_TRUE(File::CreateFullPath(path));
  ASSERT_TRUE(File::WriteStringToFile(path, text));
}

std::string InputConfigFixture::ConfigFolder()
{
  return File::GetUserPath(File::D_CONFIG_IDX);
}

void InputConfigFixture::WriteGameIni(const std::string& game_id, const std::string& text)
{
  WriteFile(File::GetUserPath(File::D_GAMESETTINGS_IDX) + game_id + ".ini", text);
}

void InputConfigFixture::StartGame(const std::string& game_id)
{
  SConfig::GetInstance().SetRunningGameMetadata(game_id, game_id, 0, 0, DiscIO::Region::NTSC_U);
}

bool InputConfigFixture::RecordAlert(const char*, const char* text, bool, Common::MsgType)
{
  s_alerts.emplace_back(text);
  // True answers a question with yes, so the code that raised the alert carries on.
  return true;
}
