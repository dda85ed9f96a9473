// The system menu's files and low memory that a Wii boot prepares, in the session's Wii root.

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Text/SettingsHandler.h"
#include "Core/Boot/Boot.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"

namespace
{
class WiiBootTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    // Both paths point into the temporary folder before the machine starts, so the boot's files
    // are written to an empty Wii root that belongs to this test.
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, (m_folder.Path() / "wii").string());
    StartMachine({
        .console = GuestMachine::Console::Wii,
        .hardware = GuestMachine::Hardware::Full,
    });
  }

  void TearDown() override { ConsoleFixture::TearDown(); }

  std::string MenuFile(const char* name) const
  {
    // The session root must match the one set in SetUp; MenuFile looks for what the boot wrote
    // there.
    return Common::GetTitleDataPath(0x0000000100000002ull, Common::FromWhichRoot::SessionRoot) +
           "/" + name;
  }

  std::string Settings()
  {
    File::IOFile file(MenuFile("setting.txt"), "rb");
    Common::SettingsHandler::Buffer buffer{};
    EXPECT_TRUE(file.ReadBytes(buffer.data(), buffer.size()));
    // The file is stored encoded, so it is decoded before values are looked up by key. A missing
    // or short file fails the read check above.
    return Common::SettingsHandler::Decode(buffer);
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
};

TEST_F(WiiBootTest, SettingsFileFollowsTheRegionAndKeepsTheSerialNumber)
{
  using Common::SettingsHandler;
  SConfig::GetInstance().m_region = DiscIO::Region::PAL;
  ASSERT_TRUE(CBoot::SetupWiiMemory(m_system, 0));
  std::string data = Settings();
  EXPECT_EQ(SettingsHandler::GetValue(data, "AREA"), "EUR");
  EXPECT_EQ(SettingsHandler::GetValue(data, "MODEL"), "RVL-001(EUR)");
  EXPECT_EQ(SettingsHandler::GetValue(data, "CODE"), "LEH");
  EXPECT_EQ(SettingsHandler::GetValue(data, "VIDEO"), "PAL");
  EXPECT_EQ(SettingsHandler::GetValue(data, "GAME"), "EU");
  // The serial number isn't known beforehand, so its length is checked and its value kept for
  // comparison after the second setup.
  const std::string serial = SettingsHandler::GetValue(data, "SERNO");
  EXPECT_EQ(serial.size(), 9u);

  Memory::MemoryManager& memory = m_system.GetMemory();
  EXPECT_EQ(memory.Read_U32(0x20), 0x0D15EA5Eu);
  EXPECT_EQ(memory.Read_U32(0x2C), 0x00000023u);
  // The Wii's CPU clock in Hz, 729 MHz.
  EXPECT_EQ(memory.Read_U32(0xFC), 729000000u);
  EXPECT_EQ(memory.Read_U16(0x30E6), 0x8201u);
  EXPECT_EQ(memory.Read_U8(0x315C), 0x80u);
  EXPECT_EQ(memory.Read_U32(0xCC), 1u);
  std::array<u8, 256> copy;
  // RAM at 0x3800 must hold a copy of setting.txt as stored, so the raw encoded bytes are
  // compared, not the decoded text.
  memory.CopyFromEmu(copy.data(), 0x3800, copy.size());
  File::IOFile file(MenuFile("setting.txt"), "rb");
  std::array<u8, 256> on_nand;
  ASSERT_TRUE(file.ReadBytes(on_nand.data(), on_nand.size()));
  EXPECT_EQ(copy, on_nand);

  // Another region: the serial number stays, the region fields and the model's area change.
  SConfig::GetInstance().m_region = DiscIO::Region::NTSC_U;
  // This call finds the setting.txt of the first one. The serial number has to be carried over
  // from it, while the other fields are made anew for the region.
  ASSERT_TRUE(CBoot::SetupWiiMemory(m_system, 1));
  data = Settings();
  EXPECT_EQ(SettingsHandler::GetValue(data, "SERNO"), serial);
  EXPECT_EQ(SettingsHandler::GetValue(data, "AREA"), "USA");
  EXPECT_EQ(SettingsHandler::GetValue(data, "MODEL"), "RVL-001(USA)");
  EXPECT_EQ(memory.Read_U32(0x2C), 0x10000021u);
  EXPECT_EQ(memory.Read_U32(0xCC), 0u);

  // No settings for a console of unknown region, and nothing is read past the table.
  SConfig::GetInstance().m_region = DiscIO::Region::Unknown;
  // An unknown region is refused through the return value alone, with no alert.
  EXPECT_FALSE(CBoot::SetupWiiMemory(m_system, 0));
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(WiiBootTest, StateFlagsKeepTheirChecksum)
{
  // The callback edits the record in place. The Wii root is fresh, so this first call also has to
  // create state.dat.
  CBoot::UpdateStateFlags([](CBoot::StateFlagsRecord* state) { state->type = 4; });
  File::IOFile file(MenuFile("state.dat"), "rb");
  ASSERT_EQ(file.GetSize(), 32u);
  std::array<u32, 8> words;
  ASSERT_TRUE(file.ReadBytes(words.data(), sizeof(words)));
  file.Close();
  // Word 0 holds the checksum: the sum of words 1 to 7, wrapping at 32 bits. The checksum word
  // itself is left out of the sum.
  u32 sum = 0;
  for (size_t i = 1; i < words.size(); ++i)
    sum += words[i];
  EXPECT_EQ(words[0], sum);
  CBoot::StateFlagsRecord record;
  std::memcpy(&record, words.data(), sizeof(record));
  EXPECT_EQ(record.type, 4);

  // A second edit keeps the fields the first one set.
  CBoot::UpdateStateFlags([](CBoot::StateFlagsRecord* state) { state->flags = 0xC1; });
  File::IOFile again(MenuFile("state.dat"), "rb");
  ASSERT_TRUE(again.ReadBytes(&record, sizeof(record)));
  EXPECT_EQ(record.type, 4);
  EXPECT_EQ(record.flags, 0xC1);

  CBoot::ResetPlayRecord();
  // Just the size is checked: the reset leaves a file of 0x80 bytes, not a missing or empty one.
  EXPECT_EQ(File::GetSizeByPath(MenuFile("play_rec.dat")), 0x80u);
}
} // namespace
