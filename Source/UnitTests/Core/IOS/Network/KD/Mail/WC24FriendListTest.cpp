/*
 * Loads a WC24FriendList from a file prepared for each case, then checks the magic it holds, what
 * it logged and that the file's bytes did not change. A missing or short file gives magic 0 with
 * no log line; a whole file with a wrong magic is logged and that magic kept.
 */
#include <string>

#include <gtest/gtest.h>

#include "Core/IOS/Network/KD/Mail/WC24FriendList.h"
#include "Core/IOS/Network/KD/WC24Fixture.h"
#include "TestSupport/LogCapture.h"

using IOS::HLE::NWC24::Mail::WC24FriendList;

namespace
{
class WC24FriendListTest : public WC24Fixture
{
};

struct FriendCase
{
  const char* fixture;
  u32 magic;
  bool logged;
};

const FriendCase kFriendCases[] = {
    {"good", WC24FriendList::kMagic, false},
    {"missing", 0, false},
    // A short file is not taken in part.
    {"short", 0, false},
    {"magic", 0x5763464c, true},
};
} // namespace

TEST_F(WC24FriendListTest, LoadsAndChecksTheMagic)
{
  for (const FriendCase& test : kFriendCases)
  {
    SCOPED_TRACE(test.fixture);
    File::DeleteDirRecursively(m_root + "/shared2");
    if (std::string(test.fixture) != "missing")
      Make("friends", test.fixture, kFriends);
    const std::string before = HostBytes(kFriends);
    // Has to exist before the list, whose constructor does the reading and logging.
    LogCapture log({"IOS_WC24"});
    const WC24FriendList list(m_fs);
    const std::string text = log.Take();
    EXPECT_EQ(list.GetMagic(), test.magic);
    // The first number is the magic case's 0x5763464c in decimal.
    EXPECT_EQ(text.find("Receive List magic mismatch (1466123852 != 1466123884)") !=
                  std::string::npos,
              test.logged)
        << text;
    EXPECT_EQ(text.find("There is an error in the Receive List for WC24 mail") != std::string::npos,
              test.logged);
    EXPECT_EQ(HostBytes(kFriends), before);
  }
}
