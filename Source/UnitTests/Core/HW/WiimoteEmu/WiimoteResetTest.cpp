/*
 * Drives an emulated remote the way a console would, through output reports, resets, input periods
 * and savestates, and checks the reports it sends back, its EEPROM image in memory and on disk,
 * and its log lines. The fixture gives each test its own temporary Wii root and a remote built on
 * top of it. Reports the remote sends are collected in one shared list, and the checks expect
 * exactly one new entry, so the list has to be emptied after each exchange. Reset is the step that
 * moves EEPROM data between memory and file, so the tests arrange the file or the path first and
 * call it afterwards.
 */
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/WiimoteEmu/Eeprom.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "InputCommon/EmulatedControllers/Attachments.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "InputCommon/Expressions/ControlReference.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/TempFolder.h"

namespace
{
using Report = std::vector<u8>;

// The session's Wii root in a fresh folder; set before the remote is built, since building it
// already reads its EEPROM file.
class WiiRootFolder
{
public:
  // The old path is kept before the body replaces it, because the user path is global and outlives
  // the test.
  WiiRootFolder() : m_saved(File::GetUserPath(File::D_SESSION_WIIROOT_IDX))
  {
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, m_folder / "wii/");
  }
  // A destructor body runs before the members are destroyed, so the global path is put back while
  // the temporary folder still exists.
  ~WiiRootFolder() { File::SetUserPath(File::D_SESSION_WIIROOT_IDX, m_saved); }

  TempFolder m_folder;
  std::string m_saved;
};

class WiimoteResetTest : public testing::Test
{
protected:
  WiimoteResetTest()
  {
    // The bytes are copied into a vector of their own, so a test can look at a report after the
    // call that produced it has returned.
    m_remote.m_input_callback = [this](u8, const u8* report, u32 size)
    { m_reports.emplace_back(report, report + size); };
  }

  // The first byte is the report id, and the rest is that report's payload.
  void Output(Report report)
  {
    m_remote.OutputData(report.data(), static_cast<u32>(report.size()));
  }
  // Sixteen bytes of `value` into the EEPROM at the address, acknowledged.
  void WriteEeprom(u16 address, u8 value)
  {
    // The address goes high byte first: 0x16F0 becomes 0x16, 0xF0. The last header byte is the
    // data length, and the resize then appends that many copies of `value`, 22 bytes in total.
    Report report{0x16, 0x00, 0x00, static_cast<u8>(address >> 8), static_cast<u8>(address), 16};
    report.resize(report.size() + 16, value);
    Output(report);
    ASSERT_EQ(m_reports.size(), 1u);
    // The acknowledgement has two button bytes after its id, then the id it answers, 0x16, and an
    // error code, where 0 means success.
    EXPECT_EQ(m_reports.back(), (Report{0x22, 0x00, 0x00, 0x16, 0x00}));
    m_reports.clear();
  }
  // Finds the setting by position, and the cast is unchecked, so both the order and the type must
  // hold. The grouping test below checks that "Battery" is at index 1.
  ControllerEmu::NumericSetting<double>& Battery() const
  {
    auto* options = m_remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Options);
    return static_cast<ControllerEmu::NumericSetting<double>&>(*options->numeric_settings[1]);
  }
  static std::string FileBytes(const std::string& path)
  {
    std::string bytes;
    EXPECT_TRUE(File::ReadFileToString(path, bytes)) << path;
    return bytes;
  }
  // Turns the EEPROM array into a string so that it can be compared directly with what FileBytes
  // returns.
  static std::string Image(const WiimoteEmu::Eeprom& eeprom)
  {
    return {eeprom.begin(), eeprom.end()};
  }
  static WiimoteEmu::Eeprom Defaults()
  {
    // Zeroed first, so any byte the defaults do not set compares as 0.
    WiimoteEmu::Eeprom eeprom{};
    WiimoteEmu::SetEepromDefaults(eeprom, {});
    return eeprom;
  }

  // The order of these members matters in both directions: the remote is destroyed before m_root,
  // so the redirected path stays in force for the remote's whole life.
  WiiRootFolder m_root;
  WiimoteEmu::Wiimote m_remote{0, [] { return nullptr; }};
  std::vector<Report> m_reports;
};

TEST_F(WiimoteResetTest, GroupsSettingsAndDefaultBindingsAsConfigured)
{
  // The whole list is compared, so an added, missing or moved group fails the test.
  // GetWiimoteGroup and the positional lookups elsewhere depend on a stable layout.
  const std::vector<std::string> names{"Buttons",      "D-Pad",         "IR",
                                       "Shake",        "Tilt",          "Swing",
                                       "IMUIR",        "IRPassthrough", "IMUAccelerometer",
                                       "IMUGyroscope", "Hotkeys",       "Extension",
                                       "Rumble",       "Options"};
  std::vector<std::string> registered;
  for (const auto& group : m_remote.groups)
    registered.push_back(group->name);
  EXPECT_EQ(registered, names);

  auto* options = m_remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Options);
  std::vector<std::string> settings;
  for (const auto& setting : options->numeric_settings)
    settings.push_back(setting->GetININame());
  EXPECT_EQ(settings, (std::vector<std::string>{"Speaker Pan", "Battery", "Upright Wiimote",
                                                "Sideways Wiimote"}));
  EXPECT_EQ(Battery().GetValue(), 95.0);

  // Up on the D-pad turns with a remote held sideways.
  m_remote.SetOverrideCallback(
      [](std::string_view group, std::string_view control, double) -> std::optional<double>
      {
        if (group == "D-Pad" && control == "Up")
          return 1.0;
        return std::nullopt;
      });
  // The same held button is read twice: bit 0x0008 in the normal position, and bit 0x0002 once the
  // sideways setting is on.
  EXPECT_EQ(m_remote.GetPressedButtons(), 0x0008);
  // Index 3 is "Sideways Wiimote" in the list checked above, a boolean setting, hence the
  // different cast.
  static_cast<ControllerEmu::NumericSetting<bool>&>(*options->numeric_settings[3]).SetValue(true);
  EXPECT_TRUE(m_remote.IsSideways());
  EXPECT_FALSE(m_remote.IsUpright());
  EXPECT_EQ(m_remote.GetPressedButtons(), 0x0002);
  m_remote.ClearOverrideCallback();

  m_remote.LoadDefaults();
  auto* attachments = static_cast<ControllerEmu::Attachments*>(
      m_remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments));
  EXPECT_EQ(attachments->GetSelectedAttachment(),
            static_cast<u32>(WiimoteEmu::ExtensionNumber::NUNCHUK));
  // Looks controls up by position, so the expectations below pin the order of the controls as well
  // as their default bindings.
  const auto expression = [this](WiimoteEmu::WiimoteGroup group, std::size_t control)
  { return m_remote.GetWiimoteGroup(group)->controls[control]->control_ref->GetExpression(); };
  EXPECT_EQ(expression(WiimoteEmu::WiimoteGroup::Buttons, 4), "Q") << "minus";
  EXPECT_EQ(expression(WiimoteEmu::WiimoteGroup::Buttons, 6), "RETURN") << "home";
  EXPECT_EQ(expression(WiimoteEmu::WiimoteGroup::IRPassthrough, 11), "`IR Object 4 Size`");
  EXPECT_EQ(expression(WiimoteEmu::WiimoteGroup::IMUGyroscope, 5), "`Gyro Yaw Right`");
}

TEST_F(WiimoteResetTest, TheSpeakerFollowsItsSettingAsItChanges)
{
  // Starts from a single empty base layer, so the first check sees the setting's built-in default
  // and not a value left by other code.
  Config::ClearLayers();
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
  EXPECT_FALSE(m_remote.GetSpeakerLogic().IsEnabled()) << "off by default";
  // The remote already exists and is not reset between the changes, so the new value has to reach
  // the speaker logic of a running remote.
  Config::SetBase(Config::MAIN_WIIMOTE_ENABLE_SPEAKER, true);
  EXPECT_TRUE(m_remote.GetSpeakerLogic().IsEnabled());
  Config::SetBase(Config::MAIN_WIIMOTE_ENABLE_SPEAKER, false);
  EXPECT_FALSE(m_remote.GetSpeakerLogic().IsEnabled());
  // The layers are global, so they are removed again for the tests that follow.
  Config::ClearLayers();
}

TEST_F(WiimoteResetTest, AWrittenEepromReachesItsFileOnceAtTheNextReset)
{
  const std::string path = m_remote.GetEepromPath();
  // The file number is one above the remote's index: index 0 uses Wiimote1.bin.
  EXPECT_EQ(path, m_root.m_folder / "wii/Wiimote1.bin");
  EXPECT_FALSE(File::Exists(path)) << "an untouched remote writes nothing";
  EXPECT_EQ(m_remote.GetEeprom(), Defaults());

  WriteEeprom(0x0100, 0x5A);
  // The EEPROM holds 5888 (0x1700) bytes, and 0x16F0 + 16 = 0x1700, so this write fills its very
  // last block.
  WriteEeprom(0x16F0, 0xA5);
  const std::string written = Image(m_remote.GetEeprom());
  LogCapture log{"Wiimote"};
  m_remote.Reset();
  // Take also empties the capture, which is why the count after the second reset can expect 0.
  const std::string first_reset = log.Take();
  EXPECT_NE(first_reset.find("Wrote EEPROM for Wiimote1"), std::string::npos) << first_reset;
  EXPECT_EQ(FileBytes(path), written);
  EXPECT_EQ(Image(m_remote.GetEeprom()), written) << "read back from the file";
  // The name used for the atomic write must not be left behind once the save is complete.
  EXPECT_FALSE(File::Exists(File::GetTempFilenameForAtomicWrite(path)));

  const auto saved_at = std::filesystem::last_write_time(path);
  m_remote.Reset();
  // A rewrite within the file clock's resolution could leave the time unchanged, so the log is
  // checked too.
  EXPECT_EQ(std::filesystem::last_write_time(path), saved_at) << "nothing new to write";
  EXPECT_EQ(log.Count("Wrote EEPROM for Wiimote1"), 0u);

  WiimoteEmu::Wiimote board{WiimoteEmu::Wiimote::kBalanceBoardIndex, [] { return nullptr; }};
  EXPECT_EQ(board.GetEepromPath(), m_root.m_folder / "wii/BalanceBoard.bin");
}

TEST_F(WiimoteResetTest, EepromFilesOfTheWrongSizeNeverMixWithTheDefaults)
{
  const std::string path = m_remote.GetEepromPath();
  // No save has happened yet, so the folder has to be made before a file can be put in it.
  ASSERT_TRUE(File::CreateFullPath(path));
  const std::string image(WiimoteEmu::kEepromSize, '\x33');
  struct Case
  {
    const char* what;
    std::string contents;
    std::string expected;
    std::size_t log_lines;
  };
  // A file shorter than 5888 bytes is dropped whole: the 256 bytes of 0x44 do not show up in front
  // of the defaults. The long one has 5888 + 256 = 6144 bytes, of which the first 5888 are used
  // and no warning is logged. An empty file counts as short.
  const std::array<Case, 3> cases{{
      {"a short file", std::string(0x100, '\x44'), Image(Defaults()), 1},
      {"a long file", image + std::string(0x100, '\x55'), image, 0},
      {"an empty file", std::string(), Image(Defaults()), 1},
  }};
  for (const Case& c : cases)
  {
    ASSERT_TRUE(File::WriteStringToFile(path, c.contents));
    // A new capture for each case keeps the count from including earlier cases.
    LogCapture log{"Wiimote"};
    m_remote.Reset();
    EXPECT_EQ(Image(m_remote.GetEeprom()), c.expected) << c.what;
    EXPECT_EQ(log.Count("shorter than 5888 bytes; using defaults"), c.log_lines) << c.what;
    // Falling back to defaults, or ignoring surplus bytes, does not mark the EEPROM as changed, so
    // the reset must not overwrite the file.
    EXPECT_EQ(FileBytes(path), c.contents) << c.what << " is left as it was";
  }
  ASSERT_TRUE(File::Delete(path));
  m_remote.Reset();
  EXPECT_EQ(m_remote.GetEeprom(), Defaults()) << "no file";
}

TEST_F(WiimoteResetTest, AFailedSaveKeepsTheWrittenEepromForTheNextReset)
{
  // The Wii root's place is taken by a plain file, so nothing can be written below it.
  const std::string blocked = m_root.m_folder / "blocked";
  ASSERT_TRUE(File::WriteStringToFile(blocked, "x"));
  // A path below a regular file cannot be opened whatever the user's permissions are, so the save
  // fails even when the tests run as root. The remote was built with the old root, so this also
  // relies on the path being looked up at reset time.
  File::SetUserPath(File::D_SESSION_WIIROOT_IDX, blocked + "/");
  WriteEeprom(0x0200, 0x77);
  const std::string written = Image(m_remote.GetEeprom());
  LogCapture log{"Wiimote"};
  m_remote.Reset();
  const std::string failed = log.Take();
  EXPECT_NE(failed.find("Failed to write EEPROM for Wiimote1"), std::string::npos) << failed;
  EXPECT_EQ(FileBytes(blocked), "x");
  // A reset that went on to load after the failed save would replace the written block at 0x0200
  // with defaults.
  EXPECT_EQ(Image(m_remote.GetEeprom()), written) << "the only copy stays in memory";

  // Still dirty, so the next reset that can write saves it.
  File::SetUserPath(File::D_SESSION_WIIROOT_IDX, m_root.m_folder / "wii/");
  m_remote.Reset();
  EXPECT_EQ(log.Count("Wrote EEPROM for Wiimote1"), 1u);
  EXPECT_EQ(FileBytes(m_remote.GetEepromPath()), written);
}

TEST_F(WiimoteResetTest, TheStatusReportsTheBatteryInSinglePrecision)
{
  for (const double percent : {100.0, 50.0, 0.0, 95.0})
  {
    bool ok = false;
    // The expected level comes from a separate reference program, so the test does not repeat the
    // remote's own arithmetic. Its output must start with an integer, or stoi throws.
    const std::string model =
        TestPeer::Run(fmt::format("/usr/bin/python3 {} {}",
                                  TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR
                                                       "/Core/HW/WiimoteEmu/battery_reference.py"),
                                  percent),
                      &ok);
    ASSERT_TRUE(ok) << model;
    const int expected = std::stoi(model);
    Battery().SetValue(percent);
    // Requests a status report. Its 7 bytes are the id, two button bytes, flags at index 3, two
    // more bytes, and the battery level at index 6.
    Output({0x15, 0x00});
    ASSERT_EQ(m_reports.size(), 1u);
    const Report status = m_reports.back();
    m_reports.clear();
    ASSERT_EQ(status.size(), 7u);
    EXPECT_EQ(status[6], expected) << percent;
    // The flag is bit 0 and depends on the reported level, not on the percentage: a level of 31
    // sets it, 32 does not.
    EXPECT_EQ((status[3] & 0x01) != 0, expected < 0x20) << percent << ": low-battery flag";
  }
}

TEST_F(WiimoteResetTest, ASavestateContinuesAReadWithTheAttachmentsInPlace)
{
  auto* attachments = static_cast<ControllerEmu::Attachments*>(
      m_remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments));
  attachments->SetSelectedAttachment(static_cast<u32>(WiimoteEmu::ExtensionNumber::NUNCHUK));
  m_remote.Reset();
  ASSERT_TRUE(m_remote.IsMotionPlusAttached());

  // Asks for 48 bytes from address 0, which takes three replies of 16 bytes. The first arrives at
  // once and the others follow one per Update, so the state saved below has two still to come.
  Output({0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 48});
  ASSERT_EQ(m_reports.size(), 1u);
  m_reports.clear();
  const auto do_state = [this](PointerWrap& p) { m_remote.DoState(p); };
  std::vector<u8> state = SaveToBuffer(do_state);
  const auto next = [this]
  {
    m_remote.Update(WiimoteEmu::InputSnapshot{});
    EXPECT_EQ(m_reports.size(), 1u);
    // EXPECT does not stop the test, so an empty list is handled here rather than calling back()
    // on it.
    const Report report = m_reports.empty() ? Report{} : m_reports.back();
    m_reports.clear();
    return report;
  };
  const Report second = next();
  // Index 5 is the low byte of the reply's address: the second block starts at 16, or 0x10.
  EXPECT_EQ(second[5], 0x10);
  // Uses up the third reply, so the read is finished and only loading the state can bring the
  // second block back.
  next();
  ASSERT_TRUE(LoadFromBuffer(state, do_state));
  EXPECT_TRUE(m_remote.IsMotionPlusAttached());
  EXPECT_EQ(next(), second) << "the read goes on from its saved place";

  // The attachment number sits after the fixed fields, both logic states and the MotionPlus
  // flag; one outside the list fails the load.
  const std::size_t logic_size =
      SaveToBuffer([this](PointerWrap& p) { m_remote.GetSpeakerLogic().DoState(p); }).size() +
      SaveToBuffer([this](PointerWrap& p) { m_remote.GetCameraLogic().DoState(p); }).size();
  // The fixed parts add up to 3 + 6 + 5888 + 6 + 1 = 5904 bytes, to which the measured logic size
  // is added. A field added before the attachment number has to be counted here.
  const std::size_t extension_at = 3 + 6 + WiimoteEmu::kEepromSize + 6 + logic_size + 1;
  // Guards the offset: if the layout has moved, the test is meant to stop here instead of altering
  // some unrelated byte.
  ASSERT_EQ(state[extension_at], static_cast<u8>(WiimoteEmu::ExtensionNumber::NUNCHUK));
  state[extension_at] = 10;
  EXPECT_FALSE(LoadFromBuffer(state, do_state));
}
} // namespace
