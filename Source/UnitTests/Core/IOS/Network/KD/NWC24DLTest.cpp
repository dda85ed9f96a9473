#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/Network/KD/NWC24DL.h"
#include "Core/IOS/Network/KD/WC24Fixture.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"

using IOS::HLE::NWC24::NWC24Dl;
using IOS::HLE::NWC24::WC24PubkMod;

namespace
{
class NWC24DlTest : public WC24Fixture
{
};

struct DlCase
{
  const char* fixture;
  const char* line;
  bool disabled;
};

const DlCase kDlCases[] = {
    {"good", nullptr, false},
    {"subtasks", nullptr, false},
    {"missing", "Failed to read the DL list", true},
    {"short", "Failed to read the DL list", true},
    {"magic", "DL list magic mismatch", true},
    {"version", "DL list version mismatch", true},
};

// The entry the fixtures fill: title 00010001-00001234, flags encrypted and skipped, margin 15,
// retry 0, base time 100, subtask type 1, subtask downloads disabled.
constexpr u16 kEntry = 3;
// Title 00010004-00000002, RSA-signed, retry 30, no subtasks.
constexpr u16 kPlainEntry = 4;
} // namespace

// A list that cannot be used is disabled and moved aside, never deleted.
TEST_F(NWC24DlTest, LoadingKeepsWhatItCannotUse)
{
  for (const DlCase& test : kDlCases)
  {
    SCOPED_TRACE(test.fixture);
    File::DeleteDirRecursively(m_root + "/shared2");
    const bool present = std::string(test.fixture) != "missing";
    if (present)
      Make("dl", test.fixture, kDl);
    const std::string before = HostBytes(kDl);
    LogCapture log({"IOS_WC24"});
    const NWC24Dl list(m_fs);
    const std::string text = log.Take();
    EXPECT_EQ(list.IsDisabled(), test.disabled);
    const std::string bad = std::string(kDl) + ".bad";
    if (!test.disabled)
    {
      EXPECT_EQ(text.find("DL list"), std::string::npos) << text;
      EXPECT_EQ(HostBytes(kDl), before);
      EXPECT_FALSE(HostExists(bad));
      EXPECT_TRUE(list.DoesEntryExist(kEntry));
      continue;
    }
    EXPECT_NE(text.find(test.line), std::string::npos) << text;
    EXPECT_NE(
        text.find("WiiConnect24 downloading will be unavailable for this current IOS session."),
        std::string::npos);
    EXPECT_FALSE(HostExists(kDl));
    EXPECT_EQ(HostExists(bad), present);
    EXPECT_EQ(HostBytes(bad), before);
    AlertRecorder alerts;
    list.WriteDlList();
    EXPECT_TRUE(alerts.Saw("!IsDisabled()"));
    EXPECT_FALSE(HostExists(kDl));
  }
}

TEST_F(NWC24DlTest, EntryFieldsInSeconds)
{
  Make("dl", "good", kDl);
  NWC24Dl list(m_fs);
  ASSERT_FALSE(list.IsDisabled());
  EXPECT_FALSE(list.DoesEntryExist(0));
  EXPECT_EQ(list.GetNextDownloadTime(kEntry), 60000u);
  EXPECT_EQ(list.GetDownloadMargin(kEntry), 900u);
  EXPECT_EQ(list.GetRetryTime(kEntry), 86400u);
  EXPECT_EQ(list.GetRetryTime(kPlainEntry), 1800u);
  EXPECT_EQ(list.GetLastSubtaskDownloadTime(kEntry, 7), (420u + 100u) * 60u);
  EXPECT_TRUE(list.IsEncrypted(kEntry));
  EXPECT_FALSE(list.IsRSASigned(kEntry));
  EXPECT_TRUE(list.SkipSchedulerDownload(kEntry));
  EXPECT_TRUE(list.IsRSASigned(kPlainEntry));
  EXPECT_FALSE(list.IsEncrypted(kPlainEntry));
  EXPECT_TRUE(list.HasSubtask(kEntry));
  EXPECT_FALSE(list.HasSubtask(kPlainEntry));
  EXPECT_TRUE(list.IsSubtaskDownloadDisabled(kEntry));
  EXPECT_FALSE(list.IsSubtaskDownloadDisabled(kPlainEntry));
  // Bitmask 0b10000011.
  EXPECT_TRUE(list.IsValidSubtask(kEntry, 7));
  EXPECT_FALSE(list.IsValidSubtask(kEntry, 6));
  EXPECT_EQ(list.GetVFFPath(kEntry), "/title/00010001/00001234/data/wc24dl.vff");

  EXPECT_EQ(list.GetDownloadURL(kEntry, 7), "https://dl.example/feed.bin.07");
  EXPECT_EQ(list.GetDownloadURL(kEntry, std::nullopt), "https://dl.example/feed.bin");
  EXPECT_EQ(list.GetVFFContentName(kEntry, 7), "content.bin.07");
  // Without bitmask bits 0 and 1 no suffix is added.
  EXPECT_EQ(list.GetDownloadURL(kPlainEntry, 7), "plain");
  EXPECT_EQ(list.GetVFFContentName(kPlainEntry, 7), "name");

  list.SetNextDownloadTime(kEntry, 3599, std::nullopt);
  EXPECT_EQ(list.GetNextDownloadTime(kEntry), 3540u);
  EXPECT_EQ(list.GetLastSubtaskDownloadTime(kEntry, 2), (120u + 100u) * 60u);
  list.SetNextDownloadTime(kEntry, 9000, 2);
  EXPECT_EQ(list.GetLastSubtaskDownloadTime(kEntry, 2), (150u + 100u) * 60u);
  EXPECT_EQ(list.GetNextDownloadTime(kEntry), 9000u);

  list.WriteDlList();
  const Checked checked = Check("dl", kDl);
  ASSERT_TRUE(checked.ok);
  EXPECT_EQ(checked.fields.at("entries"), "3,4");
  const std::string& entry = checked.fields.at("entry3");
  EXPECT_NE(entry.find("next=150 "), std::string::npos) << entry;
  EXPECT_NE(entry.find("times=0,60,150,180,"), std::string::npos) << entry;
  EXPECT_FALSE(HostExists(std::string(kDl) + ".new"));
}

// Fields without a zero byte, every subtask bit and the largest times stay inside the entry.
TEST_F(NWC24DlTest, FullFieldsStayInsideTheEntry)
{
  Make("dl", "subtasks", kDl);
  const NWC24Dl list(m_fs);
  ASSERT_FALSE(list.IsDisabled());
  EXPECT_EQ(list.GetDownloadURL(kEntry, 31), std::string(236, 'u') + ".31");
  EXPECT_EQ(list.GetVFFContentName(kEntry, std::nullopt), std::string(96, 'n'));
  EXPECT_TRUE(list.IsValidSubtask(kEntry, 31));
  EXPECT_FALSE(list.HasSubtask(kEntry));
  // Added in 64 bits: no wrap.
  EXPECT_EQ(list.GetLastSubtaskDownloadTime(kEntry, 31), (0xFFFFFFFFull + 100) * 60);

  AlertRecorder alerts;
  EXPECT_FALSE(list.IsValidSubtask(kEntry, 32));
  EXPECT_EQ(list.GetLastSubtaskDownloadTime(kEntry, 200), 0u);
  EXPECT_EQ(list.GetDownloadURL(kEntry, 40), std::string(236, 'u'));
  EXPECT_FALSE(list.DoesEntryExist(120));
  EXPECT_EQ(list.GetRetryTime(0xFFFF), 0u);
  EXPECT_TRUE(alerts.Saw("out of range"));
}

TEST_F(NWC24DlTest, PubkModIsReadWholeOrNotAtAll)
{
  Make("dl", "good", kDl);
  const NWC24Dl list(m_fs);
  EXPECT_EQ(list.GetWC24PubkMod(kEntry), std::nullopt);

  const std::string path = "/title/00010001/00001234/data/wc24pubk.mod";
  std::string bytes(WC24PubkMod::kSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 3);
  File::CreateFullPath(Host(path));
  File::WriteStringToFile(Host(path), bytes.substr(0, WC24PubkMod::kSize - 1));
  EXPECT_EQ(list.GetWC24PubkMod(kEntry), std::nullopt);
  File::WriteStringToFile(Host(path), bytes);
  const std::optional<WC24PubkMod> mod = list.GetWC24PubkMod(kEntry);
  ASSERT_TRUE(mod);
  EXPECT_EQ(std::string(mod->bytes.begin(), mod->bytes.end()), bytes);
}

// Read again after the file went bad, the list keeps what it held.
TEST_F(NWC24DlTest, FailedRereadKeepsTheList)
{
  Make("dl", "good", kDl);
  NWC24Dl list(m_fs);
  Make("dl", "magic", kDl);
  EXPECT_FALSE(list.ReadDlList());
  EXPECT_FALSE(list.IsDisabled());
  EXPECT_EQ(list.GetVFFPath(kEntry), "/title/00010001/00001234/data/wc24dl.vff");
}
