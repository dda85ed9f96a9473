// The drive timing model: when each piece of a read completes, from a reference model of the
// drive written out here, and a read that spans a savestate.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/DVD/DVDMath.h"
#include "Core/HW/HW.h"
#include "Core/HW/SystemTimers.h"
#include "TestSupport/HW/DVDFixture.h"

namespace
{
constexpr double kLayer = 4699979776.0;

// The drive as a physical model: a constant-angular-velocity GameCube disc.
double Radius(double offset)
{
  return std::sqrt(offset / kLayer * (0.003364 - 0.000576) + 0.000576);
}
double ReadSeconds(double offset, double length)
{
  const double speed =
      (Radius(offset + std::floor(length / 2)) - 0.024) / 0.014 * 1284505.6 + 2202009.6;
  return length / speed;
}
double Frac(double x)
{
  return x - std::floor(x);
}

class DVDTimingTest : public DVDFixture
{
protected:
  void SetUp() override
  {
    DVDFixture::SetUp();
    InsertAndSpinUp(DiscKind::Folder);
    ForgetReadahead();
    m_tps = m_system.GetSystemTimers().GetTicksPerSecond();
  }

  // A drive reset forgets the read-ahead; the phase is put back to where reads are accepted.
  void ForgetReadahead()
  {
    DI().ResetDriveState(false);
    DI().ForceDrivePhase(DVD::DrivePhase::Ready);
  }

  // The completion times of a guest read's pieces, in ticks from the command.
  std::vector<s64> Plan(u64 offset, u32 length)
  {
    Start({0xA8000000, static_cast<u32>(offset / 4), length}, 0x100000, length);
    return PendingReadTimes();
  }

  s64 Ticks(double seconds) const { return static_cast<s64>(seconds * m_tps); }
  s64 CommandCost() const { return s64{m_tps / 1000000} * 600; }
  s64 Bus(u32 bytes) const { return static_cast<s64>((u64{bytes} * m_tps) >> 25); }

  u32 m_tps = 0;
};
} // namespace

TEST_F(DVDTimingTest, FastDiscSpeedCountsEverythingAsBuffered)
{
  Config::SetCurrent(Config::MAIN_FAST_DISC_SPEED, true);
  EXPECT_EQ(Plan(0x40000, 0x10000),
            (std::vector<s64>{CommandCost() + Bus(0x8000), CommandCost() + 2 * Bus(0x8000)}));
  Finish();
  // A read that starts inside a cluster ends its first piece at the cluster boundary.
  EXPECT_EQ(Plan(0x1000000 + 0x7000, 0x2000),
            (std::vector<s64>{CommandCost() + Bus(0x1000), CommandCost() + Bus(0x2000)}));
  Finish();
  Config::SetCurrent(Config::MAIN_FAST_DISC_SPEED, false);
}

TEST_F(DVDTimingTest, ReadsFromTheHeadBufferOrAfterASeek)
{
  // At the head (offset 0 after a reset): one cluster's read time per piece, no seek.
  const s64 first = CommandCost() + Ticks(ReadSeconds(0, 0x8000));
  const s64 second = first + Ticks(ReadSeconds(0x8000, 0x8000));
  EXPECT_EQ(Plan(0, 0x10000), (std::vector<s64>{first, second}));
  Finish();

  // Once the drive has read ahead, data below the head comes at the bus rate.
  AdvanceTicks(m_tps);
  EXPECT_EQ(Plan(0x20000, 0x8000), (std::vector<s64>{CommandCost() + Bus(0x8000)}));
  Finish();

  // Far away: a seek (4.5 s/m of radius + 75 ms), then the wait for the sector to come round,
  // and no read time of its own.
  ForgetReadahead();
  constexpr u64 kFar = 0x40000000;
  const s64 now = m_system.GetCoreTiming().GetTicks();
  const double distance = Radius(kFar) - Radius(0);
  const s64 after_seek = Ticks(4.5 * distance + 0.075) + CommandCost();
  const double angle = Frac(Radius(kFar) / 7.4e-7);
  const double turned = Frac(28.5 * double(now + after_seek) / m_tps);
  const s64 expected =
      static_cast<s64>(Frac(angle + 1 - turned) / 28.5 * m_tps + double(after_seek));
  const std::vector<s64> times = Plan(kFar, 0x8000);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_NEAR(times[0], expected, 1);
  EXPECT_GE(times[0], after_seek);
  EXPECT_LT(times[0], after_seek + Ticks(1 / 28.5) + 1);
  Finish();
}

TEST_F(DVDTimingTest, AReadQueuedBeforeTheLastOneEndsContinuesFromTheHead)
{
  // The drive's read-ahead starts when the first read ends; a second read issued before then
  // continues where the first stopped instead of seeking from an unknown place.
  const s64 first = Plan(0, 0x8000).at(0);
  const s64 expected = CommandCost() + Ticks(ReadSeconds(0x8000, 0x8000));
  std::vector<s64> times = Plan(0x8000, 0x8000);
  ASSERT_EQ(times.size(), 2u);
  times.erase(std::find(times.begin(), times.end(), first));
  EXPECT_EQ(times.at(0), expected);
  Finish();
}

TEST(DVDMathTest, TheSecondLayerMirrorsTheFirstAndSeeksByDistance)
{
  constexpr u64 kLayerSize = 4699979776;
  for (const u64 x : {u64{0x8000}, u64{0x10000000}, u64{0x100000000}})
  {
    EXPECT_DOUBLE_EQ(DVD::RawReadSeconds(kLayerSize + x - 0x4000, 0x8000, true),
                     DVD::RawReadSeconds(kLayerSize - x - 0x4000, 0x8000, true));
    EXPECT_DOUBLE_EQ(DVD::SeekSeconds(0, kLayerSize + x), DVD::SeekSeconds(0, kLayerSize - x));
  }
  // The Wii drive spins twice as fast and reads faster.
  EXPECT_LT(DVD::RawReadSeconds(0, 0x8000, true), DVD::RawReadSeconds(0, 0x8000, false));

  // Under 1 mm: 35 ms + 50 s/m; a 10 mm seek (radius 24 mm to 34 mm): 120 ms.
  const double short_seek = DVD::SeekSeconds(0, 0x100000);
  EXPECT_GT(short_seek, 0.035);
  EXPECT_LT(short_seek, 0.085);
  const u64 at_34mm = static_cast<u64>((0.034 * 0.034 - 0.000576) / 0.002788 * kLayer);
  EXPECT_NEAR(DVD::SeekSeconds(0, at_34mm), 0.12, 1e-6);
}

TEST_F(DVDTimingTest, PiecesCompleteInOrderAndASavestateCarriesAPendingRead)
{
  Config::SetCurrent(Config::MAIN_FAST_DISC_SPEED, true);
  constexpr u32 kBuffer = 0x100000;
  const std::vector<u8> disc = DiscTest::ReadFile(m_disc.iso);
  const std::vector<s64> times = Plan(0, 0x18000);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_LT(times[0], times[1]);
  EXPECT_LT(times[1], times[2]);

  // After the first piece the DMA registers have moved by that piece.
  AdvanceTicks(times[0] + 1);
  EXPECT_EQ(Read<u32>(kDIMAR), kBuffer + 0x8000);
  EXPECT_EQ(Read<u32>(kDILENGTH), 0x10000u);
  EXPECT_EQ(Read<u32>(kDICR) & 1, 1u);

  const auto do_state = [this](PointerWrap& p)
  {
    m_system.GetCoreTiming().DoState(p);
    HW::DoState(m_system, p);
  };
  std::vector<u8> saved = SaveToBuffer(do_state);

  // A fresh machine with the same disc takes the state and finishes the read.
  HW::Shutdown(m_system);
  HW::Init(m_system);
  DI().SetDisc(DiscIO::CreateDisc(m_disc.iso));
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_EQ(SaveToBuffer(do_state), saved);
  EXPECT_EQ(Finish(), DVD::DVDInterface::kTransferCompleteFlag);
  EXPECT_EQ(RAM(kBuffer, 0x18000), std::vector<u8>(disc.begin(), disc.begin() + 0x18000));
  EXPECT_EQ(Read<u32>(kDILENGTH), 0u);
  EXPECT_TRUE(m_alerts.texts().empty());
  Config::SetCurrent(Config::MAIN_FAST_DISC_SPEED, false);
}
