// The guest program ios_ipc talks to the kernel through the IPC registers as Wii software does;
// its record and the request blocks are checked against the table of cases.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/Memmap.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "IPCGuestCases.h"
#include "KernelFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
class IPCGuestTest : public KernelFixture
{
protected:
  u32 Result(u32 index) { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); }
  u32 Word(u32 address) { return m_system.GetMemory().Read_U32(address); }

  void RunGuest()
  {
    std::string error;
    const auto image =
        GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/ios_ipc.dol", error);
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
    GuestMachine::SetUpBootTranslation(m_system);
    GuestMachine::StepInterpreterWhile(m_system, 2'000'000'000, [this] { return Result(0) != 1; });
    ASSERT_EQ(Result(0), 1u) << "the program did not finish its cases";
  }
};
} // namespace

TEST_F(IPCGuestTest, RepliesMatchTheTableOfCases)
{
  LogCapture log({"IOS"});
  RunGuest();
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  const std::vector<IPCGuestCases::Case> cases = IPCGuestCases::Expected(true);
  EXPECT_EQ(Result(IPCGuestCases::kAcks), cases.size()) << "acknowledgements";
  EXPECT_EQ(Result(IPCGuestCases::kReplies), cases.size()) << "replies";
  EXPECT_EQ(Result(IPCGuestCases::kStray), 0u) << "replies to no posted request";
  for (u32 c = 0; c < cases.size(); ++c)
  {
    const IPCGuestCases::Case& expected = cases[c];
    const u32 block = IPCGuestCases::BlockAddress(c);
    const u32 record = IPCGuestCases::kRecords + 4 * c;
    SCOPED_TRACE(testing::Message() << "case " << c << ": " << expected.what);
    EXPECT_EQ(Word(block), 8u) << "reply command in the block";
    EXPECT_EQ(static_cast<s32>(Word(block + 4)), expected.result) << "result in the block";
    EXPECT_EQ(Word(block + 8), expected.command) << "request command in the block";
    EXPECT_EQ(Result(record), 8u);
    EXPECT_EQ(static_cast<s32>(Result(record + 1)), expected.result) << "result the guest saw";
    EXPECT_EQ(Result(record + 2), expected.command);
    EXPECT_NE(Result(record + 3), 0u) << "reply taken";
  }

  // The late reply fell due after the request posted behind it.
  EXPECT_GT(Result(IPCGuestCases::kRecords + 4 * IPCGuestCases::kLate + 3),
            Result(IPCGuestCases::kRecords + 4 * (IPCGuestCases::kLate + 1) + 3));
  // What the device did, in MEM2: read's offsets, ioctl's copy, ioctlv's sum (0..3 and 255..252).
  for (u32 i = 0; i < 16; ++i)
    EXPECT_EQ(m_system.GetMemory().Read_U8(0x10008100 + i), i) << "read byte " << i;
  for (u32 i = 0; i < 12; ++i)
    EXPECT_EQ(m_system.GetMemory().Read_U8(0x10008200 + i), i) << "copied byte " << i;
  EXPECT_EQ(Word(0x10008300), 6u + 1014u);
  // The refused requests never reached the device.
  EXPECT_EQ(m_echo->calls, IPCGuestCases::kDeviceCalls);
  // Each outside-RAM or malformed request logged why it was refused.
  EXPECT_EQ(log.Count("Refused the IPC request"), IPCGuestCases::kRefusedWithReason);
}
