// The console's MAC address from the user's settings file in a scratch user folder: parsed,
// replaced and saved when malformed, fixed while a movie records.

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../KernelFixture.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigLoaders/BaseConfigLoader.h"
#include "Core/Core.h"
#include "Core/IOS/Network/MACUtils.h"
#include "Core/Movie.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"

namespace
{
class MACAddressTest : public KernelFixture
{
protected:
  void SetUp() override
  {
    // The user path moves to the scratch folder before the settings load, so the base layer reads
    // and saves there and not in the folder of whoever runs the tests.
    KernelFixture::SetUp();
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    LoadSettings();
  }

  void TearDown() override
  {
    Config::RemoveLayer(Config::LayerType::Base);
    KernelFixture::TearDown();
  }

  // The base layer from the settings file, as a new run of the same user folder loads it.
  static void LoadSettings()
  {
    // Dropping the old layer first loses every value held only in memory; what remains afterwards
    // came from the file.
    Config::RemoveLayer(Config::LayerType::Base);
    Config::AddLayer(ConfigLoaders::MakeBaseConfigLoader());
  }

  static std::string SavedText()
  {
    Common::IniFile ini;
    ini.Load(File::GetUserPath(File::F_MAINCONFIG_IDX));
    // A file without the section gives this text, which cannot be mistaken for an address.
    std::string value = "<none>";
    if (const Common::IniFile::Section* section = ini.GetSection("General"))
      section->Get("WirelessMac", &value);
    return value;
  }

  TempFolder m_folder;
};

TEST_F(MACAddressTest, SettingTextsAndDeterminism)
{
  using MAC = Common::MACAddress;
  const MAC given = {0x00, 0x17, 0xAB, 0x01, 0x02, 0x03};
  const MAC fixed = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
  struct Case
  {
    std::string text;
    bool determinism;
    // Nothing: a generated address, saved.
    std::optional<MAC> expected;
    // Whether the log must call the text invalid. An empty text is replaced as well, but without
    // that line.
    bool error_line;
  };
  // Separators and letter case do not matter, and digits after the twelfth are ignored, so
  // "00-17-ab-01-02-03-ff" still gives the address. "00:17:ab:01:02" has only ten digits and is
  // replaced. Under determinism even "zz" is left alone and not logged.
  const std::vector<Case> cases = {
      {"00:17:AB:01:02:03", false, given, false},    {"0017ab010203", false, given, false},
      {"00-17-ab-01-02-03-ff", false, given, false}, {"zz", false, std::nullopt, true},
      {"00:17:ab:01:02", false, std::nullopt, true}, {"", false, std::nullopt, false},
      {"00:17:AB:01:02:03", true, fixed, false},     {"zz", true, fixed, false},
  };
  Movie::MovieManager& movie = m_system.GetMovie();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text + (c.determinism ? " (determinism)" : ""));
    Config::SetBase(Config::MAIN_GENERAL_WIRELESS_MAC, c.text);
    if (c.determinism)
    {
      ASSERT_TRUE(movie.BeginRecordingInput({Movie::ControllerType::Pad}, {}));
      // The wish for determinism is worked out again by hand after the movie starts, and once more
      // after it ends, so that the next case begins without it.
      Core::UpdateWantDeterminism(m_system);
    }
    LogCapture log({"IOS_NET"});
    const MAC mac = IOS::Net::GetMACAddress();
    const std::string setting = Config::Get(Config::MAIN_GENERAL_WIRELESS_MAC);
    if (c.expected)
    {
      EXPECT_EQ(mac, *c.expected);
      EXPECT_EQ(setting, c.text) << "the setting stays";
    }
    else
    {
      // Only the first three bytes of a generated address are known beforehand; the rest is
      // checked by comparing the setting and the file with the address returned.
      EXPECT_EQ((std::array<u8, 3>{mac[0], mac[1], mac[2]}), (std::array<u8, 3>{0x00, 0x17, 0xAB}));
      EXPECT_EQ(setting, Common::MacAddressToString(mac));
      EXPECT_EQ(SavedText(), setting);
    }
    EXPECT_EQ(log.Contains("is invalid. We have generated another one for you."), c.error_line);
    if (c.determinism)
    {
      movie.EndPlayInput(false);
      Core::UpdateWantDeterminism(m_system);
    }
  }
}

TEST_F(MACAddressTest, AGeneratedAddressIsReusedByTheNextRun)
{
  const Common::MACAddress first = IOS::Net::GetMACAddress();
  const std::string saved = SavedText();
  EXPECT_EQ(saved, Common::MacAddressToString(first));
  // Loading again discards the address in memory, so the second call can only match through the
  // file.
  LoadSettings();
  EXPECT_EQ(IOS::Net::GetMACAddress(), first);
  EXPECT_EQ(SavedText(), saved);
}

TEST_F(MACAddressTest, AGameLayersMalformedValueStaysInTheRun)
{
  Config::SetBase(Config::MAIN_GENERAL_WIRELESS_MAC, std::string("00:17:ab:00:00:01"));
  auto game = std::make_shared<Config::Layer>(Config::LayerType::LocalGame);
  Config::InsertLayer(game);
  // The game layer outranks the base layer, so "bad" is the value in effect. The replacement must
  // go to the current run's layer and leave the user's own address as it was.
  Config::Set(Config::LayerType::LocalGame, Config::MAIN_GENERAL_WIRELESS_MAC, std::string("bad"));
  const Common::MACAddress mac = IOS::Net::GetMACAddress();
  EXPECT_EQ(Config::Get(Config::LayerType::Base, Config::MAIN_GENERAL_WIRELESS_MAC),
            "00:17:ab:00:00:01");
  EXPECT_EQ(Config::Get(Config::LayerType::CurrentRun, Config::MAIN_GENERAL_WIRELESS_MAC),
            Common::MacAddressToString(mac));
  Config::RemoveLayer(Config::LayerType::LocalGame);
}
} // namespace
