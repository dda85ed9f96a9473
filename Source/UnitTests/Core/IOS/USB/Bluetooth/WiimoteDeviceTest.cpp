#include <vector>

#include <gtest/gtest.h>

#include "Core/IOS/USB/Bluetooth/WiimoteDevice.h"

namespace
{
// (handle, continuation offset, answer size, continuation state at its end: next offset or none).
struct Answer
{
  u32 handle;
  u32 offset;
  u32 size;
  int next_offset;
};

TEST(WiimoteDeviceTest, SdpAnswersChainTheirContinuationStates)
{
  const std::vector<Answer> answers{{0x10000, 0x0000, 125, 0x0076}, {0x10000, 0x0076, 125, 0x00EC},
                                    {0x10000, 0x00EC, 125, 0x0162}, {0x10000, 0x0162, 114, -1},
                                    {0x10001, 0x0000, 98, -1},      {0x10001, 0x1234, 98, -1}};
  for (const Answer& a : answers)
  {
    SCOPED_TRACE(testing::Message() << std::hex << a.handle << " " << a.offset);
    u32 size = 0;
    const u8* const answer = IOS::HLE::WiimoteDevice::GetSdpAnswer(a.handle, a.offset, size);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(size, a.size);
    // The parameter length counts everything after it; the attribute bytes leave room for the
    // two length words and the continuation state.
    EXPECT_EQ((answer[0] << 8) | answer[1], static_cast<int>(size) - 2);
    const int continuation_size = a.next_offset < 0 ? 1 : 3;
    EXPECT_EQ((answer[2] << 8) | answer[3], static_cast<int>(size) - 4 - continuation_size);
    if (a.next_offset < 0)
    {
      EXPECT_EQ(answer[size - 1], 0x00);
    }
    else
    {
      EXPECT_EQ(answer[size - 3], 0x02);
      EXPECT_EQ((answer[size - 2] << 8) | answer[size - 1], a.next_offset);
    }
  }

  u32 size = 7;
  EXPECT_EQ(IOS::HLE::WiimoteDevice::GetSdpAnswer(0x10000, 100, size), nullptr);
  EXPECT_EQ(IOS::HLE::WiimoteDevice::GetSdpAnswer(0x10002, 0, size), nullptr);
  EXPECT_EQ(size, 7u) << "untouched when there is no answer";
}
} // namespace
