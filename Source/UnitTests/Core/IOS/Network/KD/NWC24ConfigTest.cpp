/*
 * Drives NWC24Config against a record file in a NAND folder on the host: loading good and damaged
 * files, building defaults from the configured hosts, cutting texts to their fields, and writing
 * the account back. Constructing the object already reads the file, so a test puts its file in
 * place first; with none there, the defaults are taken and written out. Results are checked
 * through the getters, by the file's raw bytes, and by Check, which gives the file's fields by
 * name.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/IOS/Network/KD/NWC24Config.h"
#include "Core/IOS/Network/KD/WC24Fixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SmallDisk.h"

using IOS::HLE::NWC24::NWC24Config;

namespace
{
class NWC24ConfigTest : public WC24Fixture
{
};

// Searched for in the log as is, so it has to match the logged text to the letter; the cases
// append the error code, as in "-14".
const std::string kErrorLine = "There is an error in the config for for WC24: ";

// One way the file can be found at load and what must follow. The test body also compares the
// fixture names "missing" and "version7", so renaming a case means changing it there too.
struct ConfigCase
{
  const char* fixture;
  // Empty: the file is good and no line is logged.
  std::vector<std::string> lines;
  // The defaults replaced the file (a missing or short one).
  bool reset;
};

const ConfigCase kConfigCases[] = {
    {"good", {}, false},
    {"missing", {}, true},
    {"short", {}, true},
    {"magic", {"Magic mismatch", kErrorLine + "-14"}, false},
    {"checksum", {"Checksum mismatch expected ", kErrorLine + "-14"}, false},
    {"version7", {kErrorLine + "-27"}, false},
    {"idgen40", {"Id gen error", kErrorLine + "-14"}, false},
};
} // namespace

// A file is replaced only when it cannot be read whole, and then it is kept aside first; damaged
// content is logged and used exactly as read.
TEST_F(NWC24ConfigTest, ReadConfigKeepsWhatItCannotUse)
{
  for (const ConfigCase& test : kConfigCases)
  {
    SCOPED_TRACE(test.fixture);
    // Clears the file and any ".bad" copy of the case before, which would otherwise upset the
    // existence checks below.
    File::DeleteDirRecursively(m_root + "/shared2");
    if (std::string(test.fixture) != "missing")
      Make("config", test.fixture, kConfig);
    const std::string before = HostBytes(kConfig);

    // The constructor on the next line reads and logs, so the capture has to be running by then.
    LogCapture log({"IOS_WC24"});
    const NWC24Config config(m_fs);
    const std::string text = log.Take();
    // Each listed line has to appear, but further lines do not fail the case.
    for (const std::string& line : test.lines)
    {
      EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    if (test.lines.empty())
    {
      EXPECT_EQ(text.find(kErrorLine), std::string::npos) << text;
    }
    // Neither magic nor checksum may be reported here, which shows that the version alone leads to
    // the -27.
    if (std::string(test.fixture) == "version7")
    {
      EXPECT_EQ(text.find("mismatch"), std::string::npos) << text;
    }

    const Checked checked = Check("config", kConfig);
    if (test.reset)
    {
      EXPECT_TRUE(checked.ok);
      EXPECT_EQ(checked.fields.at("creation_stage"), "0");
      EXPECT_EQ(config.CreationStage(), 0u);
      EXPECT_EQ(config.Id(), 0u);
      // What was there is kept, byte for byte.
      EXPECT_EQ(HostExists(std::string(kConfig) + ".bad"), !before.empty());
      // For the missing case both sides are empty; for the short one this compares the bytes set
      // aside with those read before loading.
      EXPECT_EQ(HostBytes(std::string(kConfig) + ".bad"), before);
      if (!before.empty())
      {
        EXPECT_NE(text.find("nwc24msg.cfg.bad"), std::string::npos) << text;
      }
      // The new file is accepted when read again.
      const NWC24Config reread(m_fs);
      EXPECT_EQ(log.Take().find(kErrorLine), std::string::npos);
    }
    else
    {
      EXPECT_EQ(HostBytes(kConfig), before) << "a readable file is never rewritten";
      EXPECT_FALSE(HostExists(std::string(kConfig) + ".bad"));
      // The record in memory equals the file even for the damaged cases: nothing is corrected on
      // load, so version 7 stays 7.
      const std::array<u8, NWC24Config::kRecordSize> record = config.GetRecord();
      EXPECT_EQ(std::string(record.begin(), record.end()), before);
      EXPECT_EQ(config.Id(), 0x0123456789ABCDEFu);
      EXPECT_EQ(config.Version(), std::string(test.fixture) == "version7" ? 7u : 8u);
    }
  }
}

TEST_F(NWC24ConfigTest, DefaultsUseTheConfiguredHostsOverHttps)
{
  // No file was made, so this takes the defaults and also writes them, which the Check further
  // down relies on.
  NWC24Config config(m_fs);
  EXPECT_EQ(config.GetAccountURL(), "https://account.example/cgi-bin/account.cgi");
  EXPECT_EQ(config.GetCheckURL(), "https://check.example/cgi-bin/check.cgi");
  EXPECT_EQ(config.GetURL(NWC24Config::UrlSlot::Receive),
            "https://mail.example/cgi-bin/receive.cgi");
  EXPECT_EQ(config.GetURL(NWC24Config::UrlSlot::Delete), "https://mail.example/cgi-bin/delete.cgi");
  EXPECT_EQ(config.GetSendURL(), "https://mail.example/cgi-bin/send.cgi");
  EXPECT_EQ(config.GetMailDomain(), "@mail.example");

  const Checked checked = Check("config", kConfig);
  ASSERT_TRUE(checked.ok);
  EXPECT_EQ(checked.fields.at("version"), "8");
  EXPECT_EQ(checked.fields.at("url4"), "https://mail.example/cgi-bin/send.cgi");
  EXPECT_EQ(checked.fields.at("mail_domain"), "@mail.example");
  EXPECT_EQ(checked.fields.at("tail_zero"), "1");
  EXPECT_EQ(checked.fields.at("password"), "");

  // Without hosts nothing is pointed at.
  for (const Config::Info<std::string>* host :
       {&Config::MAIN_WC24_ACCOUNT_HOST, &Config::MAIN_WC24_CHECK_HOST,
        &Config::MAIN_WC24_MAIL_HOST})
  {
    Config::SetCurrent(*host, "");
  }
  // The hosts have to be cleared before this call, as it builds the defaults anew from them. An
  // empty host must give an empty URL, not a scheme and path with no host between them.
  config.ResetConfig();
  for (u32 slot = 0; slot < NWC24Config::kUrlSlots; ++slot)
  {
    EXPECT_EQ(config.GetURL(NWC24Config::UrlSlot(slot)), "") << slot;
  }
  EXPECT_EQ(config.GetMailDomain(), "");
  EXPECT_TRUE(Check("config", kConfig).ok);
}

TEST_F(NWC24ConfigTest, StoredUrlsKeepTheirScheme)
{
  Make("config", "good", kConfig);
  std::string bytes = HostBytes(kConfig);
  // The first URL slot starts at byte 156. Eight characters replace eight, so the record keeps its
  // size and later fields stay in place. The stored checksum is not brought up to date; the test
  // relies on content being used as read.
  bytes.replace(156, 8, "http://h");
  File::WriteStringToFile(Host(kConfig), bytes);
  const NWC24Config config(m_fs);
  EXPECT_EQ(config.GetAccountURL().substr(0, 8), "http://h");
}

TEST_F(NWC24ConfigTest, ChecksumOfTheBareMagicIsTheMagic)
{
  std::string record(NWC24Config::kRecordSize, '\0');
  record.replace(0, 4, "WcCf");
  File::CreateFullPath(Host(kConfig));
  File::WriteStringToFile(Host(kConfig), record);
  const NWC24Config config(m_fs);
  // The checksum adds up the record's big-endian 32-bit words. Only the first is not zero here:
  // "WcCf" is 57 63 43 66, so the sum is 0x57634366. The stored checksum stays 0, since
  // calculating does not store.
  EXPECT_EQ(config.CalculateChecksum(), 0x57634366u);
  EXPECT_EQ(config.Checksum(), 0u);
}

// Texts are cut at their field: a full field without its zero reads whole, a setter keeps the
// last byte zero.
TEST_F(NWC24ConfigTest, TextFieldsStayInsideTheirBytes)
{
  Make("config", "unterminated", kConfig);
  NWC24Config config(m_fs);
  // With no zero in the field, the getter has to stop at the field's size, 32 bytes here, and not
  // run on into the mlchkid that follows.
  EXPECT_EQ(config.GetPassword(), std::string(32, 'P'));
  EXPECT_EQ(config.GetMlchkid(), std::string(36, 'M'));
  EXPECT_EQ(config.GetMailDomain(), std::string(64, 'd'));
  EXPECT_EQ(config.GetAccountURL(), std::string(128, 'u'));
  EXPECT_EQ(config.GetSendURL(), std::string(128, 'u'));

  config.SetPassword(std::string(40, 'x'));
  config.SetMlchkid(std::string(40, 'y'));
  // Of the 40 characters given, 31 fit in the 32-byte field beside the closing zero; the 36-byte
  // mlchkid keeps 35 in the same way.
  EXPECT_EQ(config.GetPassword(), std::string(31, 'x'));
  EXPECT_EQ(config.GetMlchkid(), std::string(35, 'y'));
  config.SetPassword("short");
  EXPECT_EQ(config.GetPassword(), "short");
  // The password takes bytes 88 to 119. The 5 letters of "short" and 27 zeros fill all 32, so
  // nothing of the longer password set before is left behind.
  const std::array<u8, NWC24Config::kRecordSize> record = config.GetRecord();
  EXPECT_EQ(std::string(record.begin() + 88, record.begin() + 120),
            "short" + std::string(27, '\0'));
  // Byte 155, the last of the mlchkid; the first URL starts right after it.
  EXPECT_EQ(record[120 + 35], 0);
}

TEST_F(NWC24ConfigTest, IdGenerationWrapsAt32)
{
  NWC24Config config(m_fs);
  // From the default 0, 31 steps reach 31, the highest value; the next one returns to 0.
  for (u32 i = 0; i < 31; ++i)
    config.IncrementIdGen();
  EXPECT_EQ(config.IdGen(), 31u);
  config.IncrementIdGen();
  EXPECT_EQ(config.IdGen(), 0u);
}

TEST_F(NWC24ConfigTest, StoredAccountIsWrittenToTheFileAndItsBackup)
{
  NWC24Config config(m_fs);
  config.SetId(0x0000112233445566);
  config.SetCreationStage(2);
  config.SetPassword("secret-password");
  config.SetMlchkid("check-id");
  config.IncrementIdGen();
  // Comes after all the setters, because the sum covers the fields they change, and before both
  // writes, which need it in the record.
  config.SetChecksum(config.CalculateChecksum());
  config.WriteCFG();
  config.WriteCBK();

  const Checked checked = Check("config", kConfig);
  ASSERT_TRUE(checked.ok);
  EXPECT_EQ(checked.fields.at("id"), "112233445566");
  EXPECT_EQ(checked.fields.at("creation_stage"), "2");
  EXPECT_EQ(checked.fields.at("id_generation"), "1");
  EXPECT_EQ(checked.fields.at("password"), "secret-password");
  EXPECT_EQ(checked.fields.at("mlchkid"), "check-id");
  EXPECT_EQ(HostBytes(kBackup), HostBytes(kConfig));
  // No ".new" file may be left beside the finished one.
  EXPECT_FALSE(HostExists(std::string(kConfig) + ".new"));

  const NWC24Config reread(m_fs);
  EXPECT_EQ(reread.GetRecord(), config.GetRecord());
}

// On a full disk the reset's new file cannot be written: the old file stays whole.
TEST_F(NWC24ConfigTest, FailedResetLeavesTheOldFile)
{
  // The folder has to exist before the small disk is mounted on it.
  File::CreateFullPath(m_root + "/");
  const SmallDisk disk(m_root, "8k");
  if (!disk.Mounted())
    GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error();
  Make("config", "good", kConfig);
  const std::string before = HostBytes(kConfig);
  // Without a count dd writes until the disk is full, so its own failure is expected. The good
  // file has to be in place before this, while there is still room.
  TestPeer::Run("dd if=/dev/zero of=" + TestPeer::ShellQuote(m_root + "/filler") +
                " bs=1024 2>/dev/null");

  NWC24Config config(m_fs);
  // Started after the constructor, so only what the reset logs is captured.
  LogCapture log({"IOS_WC24"});
  config.ResetConfig();
  EXPECT_NE(
      log.Take().find("Failed to open or write WC24 config file at /shared2/wc24/nwc24msg.cfg"),
      std::string::npos);
  EXPECT_EQ(HostBytes(kConfig), before);
  EXPECT_FALSE(HostExists(std::string(kConfig) + ".new"));
  // The record in memory is the defaults all the same.
  EXPECT_EQ(config.Id(), 0u);
}
