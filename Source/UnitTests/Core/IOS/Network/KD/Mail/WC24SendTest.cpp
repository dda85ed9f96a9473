#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/Network/KD/Mail/WC24Send.h"
#include "Core/IOS/Network/KD/WC24Fixture.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"

using IOS::HLE::NWC24::Mail::WC24SendList;

namespace
{
class WC24SendListTest : public WC24Fixture
{
};

struct SendCase
{
  const char* fixture;
  std::vector<std::string> lines;
  bool disabled;
  // The used slots and the (repaired) next entry offset of an enabled list.
  std::vector<u32> to_send;
  u32 next_offset;
};

const std::string kDisabledLine = "Mail will be unavailable for this IOS session.";
const std::string kContentLine = "There is an error in the Send List for WC24 mail";

const SendCase kSendCases[] = {
    {"good", {}, false, {0, 1, 5}, 384},
    {"missing", {"Failed to read the Send list", kDisabledLine}, true, {}, 0},
    {"short", {"Failed to read the Send list", kDisabledLine}, true, {}, 0},
    {"long", {"The WC24 Send list file is not the correct size.", kDisabledLine}, true, {}, 0},
    {"magic",
     {"Send List magic mismatch (1466127430 != 1466127462)", kContentLine},
     false,
     {0, 1, 5},
     384},
    {"version", {"Send List version mismatch", kContentLine}, false, {0, 1, 5}, 384},
    // A count of 40 over three entries yields the three.
    {"count", {}, false, {0, 1, 5}, 384},
    // Offset 200 is not an entry's: the lowest free slot (2) replaces it.
    {"offset", {}, false, {0, 1, 5}, 384},
    // An offset far past the file is replaced the same way.
    {"far", {}, false, {0, 1, 5}, 384},
    // Every slot used: the repaired offset is the first slot's.
    {"full", {}, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 128},
    // 30 used slots: the 16 lowest.
    {"many", {}, false, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}, 384},
};
} // namespace

// A list that cannot be read whole is disabled and moved aside, never deleted; content faults
// are logged and the list used as read.
TEST_F(WC24SendListTest, LoadingKeepsWhatItCannotUse)
{
  for (const SendCase& test : kSendCases)
  {
    SCOPED_TRACE(test.fixture);
    File::DeleteDirRecursively(m_root + "/shared2");
    const bool present = std::string(test.fixture) != "missing";
    if (present)
      Make("send", test.fixture, kSend);
    const std::string before = HostBytes(kSend);

    LogCapture log({"IOS_WC24"});
    const WC24SendList list(m_fs);
    const std::string text = log.Take();
    for (const std::string& line : test.lines)
    {
      EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    if (test.lines.empty())
    {
      EXPECT_EQ(text.find("Send List"), std::string::npos) << text;
    }
    EXPECT_EQ(list.IsDisabled(), test.disabled);

    const std::string bad = std::string(kSend) + ".bad";
    if (test.disabled)
    {
      EXPECT_FALSE(HostExists(kSend));
      EXPECT_EQ(HostExists(bad), present);
      EXPECT_EQ(HostBytes(bad), before);
      if (present)
      {
        EXPECT_NE(text.find("wc24send.ctl.bad"), std::string::npos) << text;
      }
      // Writing a disabled list is refused and writes nothing.
      AlertRecorder alerts;
      list.WriteSendList();
      EXPECT_TRUE(alerts.Saw("!IsDisabled()"));
      EXPECT_FALSE(HostExists(kSend));
      continue;
    }
    EXPECT_EQ(HostBytes(kSend), before);
    EXPECT_FALSE(HostExists(bad));
    EXPECT_EQ(list.GetMailToSend(), test.to_send);
    EXPECT_EQ(list.GetNextEntryOffset(), test.next_offset);
  }
}

TEST_F(WC24SendListTest, FieldsAndMessageNames)
{
  Make("send", "good", kSend);
  WC24SendList list(m_fs);
  ASSERT_FALSE(list.IsDisabled());
  EXPECT_EQ(list.GetNumberOfMail(), 3u);
  EXPECT_EQ(list.GetTotalMailSize(), 600u);
  EXPECT_EQ(list.GetNextEntryId(), 21u);
  EXPECT_EQ(list.GetEntryId(5), 20u);
  EXPECT_EQ(list.GetMailSize(1), 200u);
  EXPECT_EQ(list.GetMailPath(0), "mb/s0000012.msg");
  EXPECT_EQ(list.GetMailPath(5), "mb/s0000020.msg");
  EXPECT_EQ(list.GetNextFreeEntryIndex(), 2u);
  const std::array<u8, WC24SendList::kMailFlagSize> flag = list.GetMailFlag();
  for (size_t i = 0; i < flag.size(); ++i)
  {
    EXPECT_EQ(flag[i], i + 1);
  }

  // Out of range: an assertion, and nothing read past the entries.
  AlertRecorder alerts;
  EXPECT_EQ(list.GetEntryId(127), 0u);
  EXPECT_EQ(list.GetMailSize(0xFFFFFFFF), 0u);
  EXPECT_TRUE(alerts.Saw("out of range"));
}

TEST_F(WC24SendListTest, WrittenListIsTheRepairedImage)
{
  Make("send", "offset", kSend);
  WC24SendList list(m_fs);
  list.WriteSendList();
  const Checked checked = Check("send", kSend);
  EXPECT_TRUE(checked.ok);
  EXPECT_EQ(checked.fields.at("next_entry_offset"), "384");
  EXPECT_EQ(checked.fields.at("used"), "0,1,5");
  EXPECT_EQ(checked.fields.at("number_of_mail"), "3");
  EXPECT_FALSE(HostExists(std::string(kSend) + ".new"));
}

TEST_F(WC24SendListTest, AllSlotsUsedHasNoFreeEntry)
{
  Make("send", "full", kSend);
  const WC24SendList list(m_fs);
  EXPECT_EQ(list.GetNextFreeEntryIndex(), std::nullopt);
}

// Read again after the file went bad, the list keeps what it held.
TEST_F(WC24SendListTest, FailedRereadKeepsTheList)
{
  Make("send", "good", kSend);
  WC24SendList list(m_fs);
  // Another list, one byte too long.
  Make("send", "many", kSend);
  File::WriteStringToFile(Host(kSend), HostBytes(kSend) + '\0');
  EXPECT_FALSE(list.ReadSendList());
  EXPECT_EQ(list.GetMailToSend(), (std::vector<u32>{0, 1, 5}));
  EXPECT_EQ(list.GetNumberOfMail(), 3u);
}
