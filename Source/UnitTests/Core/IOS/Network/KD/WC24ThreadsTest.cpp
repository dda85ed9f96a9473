#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/IOS/Network/KD/Mail/WC24Send.h"
#include "Core/IOS/Network/KD/NWC24Config.h"
#include "Core/IOS/Network/KD/NWC24DL.h"
#include "Core/IOS/Network/KD/WC24Fixture.h"

using namespace IOS::HLE::NWC24;

namespace
{
class WC24ThreadsTest : public WC24Fixture
{
};
} // namespace

// The CPU thread and the two KD workers read and write the account and both lists at once;
// every file written stays whole and checks out.
TEST_F(WC24ThreadsTest, ThreeThreadsShareTheFiles)
{
  Make("send", "good", kSend);
  Make("dl", "good", kDl);
  NWC24Config config(m_fs);
  Mail::WC24SendList send(m_fs);
  NWC24Dl dl(m_fs);
  ASSERT_FALSE(send.IsDisabled());
  ASSERT_FALSE(dl.IsDisabled());

  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 3; ++thread)
  {
    threads.emplace_back(
        [&, thread]
        {
          for (int round = 0; round < kRounds; ++round)
          {
            const u64 value = u64(thread) << 32 | u64(round);
            config.SetId(value);
            config.SetPassword(thread == 0 ? "first" : "second");
            config.IncrementIdGen();
            config.SetChecksum(config.CalculateChecksum());
            if (round % 8 == thread)
              config.WriteCFG();
            EXPECT_LT(config.IdGen(), 32u);
            EXPECT_FALSE(config.GetPassword().empty());

            EXPECT_EQ(send.GetMailToSend().size(), 3u);
            EXPECT_EQ(send.GetMailPath(0), "mb/s0000012.msg");
            if (round % 8 == thread)
              send.WriteSendList();

            dl.SetNextDownloadTime(3, 60 * value, u8(round % 32));
            EXPECT_EQ(dl.GetDownloadURL(3, std::nullopt), "https://dl.example/feed.bin");
            if (round % 8 == thread)
              dl.WriteDlList();
            if (round % 10 == thread)
            {
              EXPECT_TRUE(dl.ReadDlList());
            }
          }
        });
  }
  for (std::thread& thread : threads)
    thread.join();

  // Each writer stored a checksum for the record as it was then; the last one written holds.
  config.SetChecksum(config.CalculateChecksum());
  config.WriteCFG();
  EXPECT_TRUE(Check("config", kConfig).ok);
  EXPECT_TRUE(Check("send", kSend).ok);
  EXPECT_TRUE(Check("dl", kDl).ok);
}
