// The DVD thread: results that arrive out of event order, and the disc in savestates.

#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/HW/DVDFixture.h"

namespace
{
class DVDThreadTest : public DVDFixture
{
protected:
  DVD::DVDThread& Thread() { return m_system.GetDVDThread(); }
};
} // namespace

TEST_F(DVDThreadTest, ALaterReadDueFirstParksTheEarlierResult)
{
  DI().SetDisc(DiscIO::CreateDisc(m_disc.iso));
  const std::vector<u8> disc = DiscTest::ReadFile(m_disc.iso);

  // The first request is due after the second: its result is popped and parked while the
  // second's event waits, then found there.
  const u64 first_id = Thread().GetRequestCounter();
  Thread().QueueReadToGuest(0x10000, 0x0, 0x400, DiscIO::PARTITION_NONE,
                            DVD::CompletionTarget::None, 20000);
  Thread().QueueReadToGuest(0x20000, 0x8000, 0x200, DiscIO::PARTITION_NONE,
                            DVD::CompletionTarget::None, 10000);
  EXPECT_EQ(Thread().GetRequestCounter(), first_id + 2);

  AdvanceTicks(15000);
  EXPECT_EQ(RAM(0x20000, 0x200), std::vector<u8>(disc.begin() + 0x8000, disc.begin() + 0x8200));
  EXPECT_EQ(RAM(0x10000, 0x400), std::vector<u8>(0x400, 0)) << "not due yet";
  AdvanceTicks(10000);
  EXPECT_EQ(RAM(0x10000, 0x400), std::vector<u8>(disc.begin(), disc.begin() + 0x400));
  // Pieces without a target advance the DMA registers by their own sizes.
  EXPECT_EQ(Read<u32>(kDIMAR), 0x600u);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(DVDThreadTest, SavestatesRecordWhetherADiscWasInside)
{
  const auto do_state = [this](PointerWrap& p) { Thread().DoState(p); };
  std::vector<u8> without_disc = SaveToBuffer(do_state);
  DI().SetDisc(DiscIO::CreateDisc(m_disc.iso));
  std::vector<u8> with_disc = SaveToBuffer(do_state);

  ASSERT_TRUE(LoadFromBuffer(without_disc, do_state));
  EXPECT_FALSE(Thread().DiscPresent());
  EXPECT_TRUE(m_alerts.texts().empty());
  ASSERT_TRUE(LoadFromBuffer(with_disc, do_state));
  EXPECT_TRUE(m_alerts.Saw("An inserted disc was expected but not found."));

  // A damaged entry count fails the load instead of reading past the state.
  std::vector<u8> damaged = without_disc;
  damaged[0] = 0xFF;
  damaged[1] = 0xFF;
  EXPECT_FALSE(LoadFromBuffer(damaged, do_state));
}
