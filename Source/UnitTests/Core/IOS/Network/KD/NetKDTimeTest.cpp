// "/dev/net/kd/time": the universal time under several host time zones, each in a child run of
// this program with TZ set, against Python's own conversion of the same emulated clock value;
// the offset, the counter, and short output buffers.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/IOS/Network/KD/NetKDTime.h"
#include "KDDeviceFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
using IOS::HLE::NetKDTimeDevice;

constexpr const char* kClockVariable = "VELMORA_KD_CLOCK";

// The conversion as the device does it, done by Python: the clock's UTC break-down read back as
// local time, an hour less under daylight saving time, on the low 32 bits.
constexpr const char* kReference = R"PY(
import calendar, sys, time
t = int(sys.argv[1])
st = time.gmtime(t)
assert calendar.timegm(st) == t
local = int(time.mktime(st))
dst = time.localtime(local).tm_isdst > 0
print((local & 0xFFFFFFFF) - (3600 if dst else 0))
)PY";

struct ZoneCase
{
  const char* name;
  const char* tz;
  u32 clock;
  // The zone's difference as a cross-check of the reference: U = clock + shift.
  s64 shift;
};

// Zones written as POSIX rules, so that no time-zone database is needed.
const ZoneCase kZones[] = {
    {"UTC", "UTC0", 1705320000, 0},
    {"CentralEuropeWinter", "CET-1CEST,M3.5.0,M10.5.0/3", 1705320000, -3600},
    // Read back as standard time, then the hour of daylight saving time comes off as well.
    {"CentralEuropeSummer", "CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, -7200},
    {"EastOfUtc", "JST-9", 1719835200, -9 * 3600},
};

class NetKDTimeTest : public KDDeviceFixture
{
protected:
  std::shared_ptr<NetKDTimeDevice> TimeDevice()
  {
    return std::static_pointer_cast<NetKDTimeDevice>(Kernel().GetDeviceByName("/dev/net/kd/time"));
  }
  u32 EmulatedClock() { return ExpansionInterface::CEXIIPL::GetEmulatedTime(m_system, 0); }
  u64 ReadOut64() { return Memory().Read_U64(kOut + 4); }
};
} // namespace

// Run by UniversalTimeFollowsTheHostZone with TZ and the clock value in its environment.
TEST_F(NetKDTimeTest, DISABLED_InZone)
{
  const char* clock = std::getenv(kClockVariable);
  ASSERT_NE(clock, nullptr);
  Config::SetCurrent(Config::MAIN_ENABLE_CUSTOM_RTC, true);
  Config::SetCurrent(Config::MAIN_CUSTOM_RTC_VALUE, static_cast<u32>(std::stoul(clock)));
  StartWii();
  const std::shared_ptr<NetKDTimeDevice> device = TimeDevice();
  ASSERT_NE(device, nullptr);

  // The clock runs on with the host's: a reading counts when the clock did not move across it.
  const auto read_at_one_second = [&](u32 number, u32* second)
  {
    for (int attempt = 0; attempt < 5; ++attempt)
    {
      const u32 before = EmulatedClock();
      EXPECT_EQ(Sync(*device, number, kIn, 16, kOut, 12), 0);
      if (EmulatedClock() == before)
      {
        *second = before;
        return ReadOut64();
      }
    }
    ADD_FAILURE() << "the clock moved on every attempt";
    return u64(0);
  };

  u32 second = 0;
  const u64 universal = read_at_one_second(0x14, &second);
  EXPECT_EQ(Memory().Read_U32(kOut), 0u);
  EXPECT_LT(second - std::stoul(clock), 30u) << "the clock is not the custom RTC's";
  bool ok = false;
  const std::string expected = TestPeer::Run(
      fmt::format("/usr/bin/python3 -c {} {}", TestPeer::ShellQuote(kReference), second), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(universal, std::stoull(expected)) << "clock " << second;
  printf("universal=%llu clock=%u\n", static_cast<unsigned long long>(universal), second);

  // The offset moves every later reading; the counter is taken off the time.
  constexpr u64 kRequested = 0x1'2345'6789;
  Memory().Write_U64(kRequested, kIn);
  Memory().Write_U32(7, kIn + 8);
  u32 set_second = EmulatedClock();
  EXPECT_EQ(Sync(*device, 0x15, kIn, 12, kOut, 12), 0);
  set_second = std::min(set_second, EmulatedClock());
  const u64 later = read_at_one_second(0x14, &second);
  EXPECT_GE(later, kRequested);
  EXPECT_LE(later - kRequested, u64(second - set_second) + 1);

  Memory().Write_U32(0x10000, kIn);
  EXPECT_EQ(Sync(*device, 0x17, kIn, 8, kOut, 12), 0);
  const u64 difference = read_at_one_second(0x18, &second);
  EXPECT_EQ(difference, device->GetUniversalTime() - 0x10000) << "if the clock moved, retry";
}

TEST_F(NetKDTimeTest, UniversalTimeFollowsTheHostZone)
{
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const ZoneCase& zone : kZones)
  {
    SCOPED_TRACE(zone.name);
    const TestPeer::PeerResult result = TestPeer::RunCommand(fmt::format(
        "env TZ={} {}={} {} --gtest_also_run_disabled_tests "
        "--gtest_filter=NetKDTimeTest.DISABLED_InZone 2>&1",
        TestPeer::ShellQuote(zone.tz), kClockVariable, zone.clock, TestPeer::ShellQuote(self)));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
    // The reference agrees with the zone's known difference.
    unsigned long long universal = 0;
    unsigned clock = 0;
    const size_t at = result.out.find("universal=");
    ASSERT_NE(at, std::string::npos) << result.out;
    ASSERT_EQ(std::sscanf(result.out.c_str() + at, "universal=%llu clock=%u", &universal, &clock),
              2);
    EXPECT_EQ(static_cast<s64>(universal) - static_cast<s64>(clock), zone.shift);
  }
}

// Every ioctl writes only what fits: word 0 from 4 bytes on, the time at +4 from 12; 0x16 and
// the unknown ones answer with their own results all the same.
TEST_F(NetKDTimeTest, ShortOutputBuffersKeepTheBytesAfterThem)
{
  const std::shared_ptr<NetKDTimeDevice> device = TimeDevice();
  struct Case
  {
    u32 number;
    s32 result;
  };
  const Case cases[] = {{0x14, 0}, {0x15, 0}, {0x16, -9}, {0x17, 0}, {0x18, 0}, {0x30, 0}};
  LogCapture log({"IOS_WC24"});
  for (const Case& test : cases)
  {
    for (const u32 size : {0u, 4u, 11u, 12u})
    {
      SCOPED_TRACE(fmt::format("ioctl {:#x}, {} bytes", test.number, size));
      Memory().Memset(kIn, 0, 16);
      EXPECT_EQ(Sync(*device, test.number, kIn, 16, kOut, size), test.result);
      const std::vector<u32> changed = ChangedBytes(0, 32);
      for (const u32 offset : changed)
        EXPECT_LT(offset, size) << "byte " << offset << " written";
      if (size >= 4)
      {
        EXPECT_EQ(Memory().Read_U32(kOut), 0u);
      }
    }
  }
  EXPECT_EQ(log.Count("too few"), 1u) << "a short buffer is logged once";
}

// The log lines of the table, and the unknown ioctl's dump at error level.
TEST_F(NetKDTimeTest, LogLines)
{
  const std::shared_ptr<NetKDTimeDevice> device = TimeDevice();
  LogCapture log({"IOS_WC24"});
  Memory().Write_U64(5000, kIn);
  Memory().Write_U32(9, kIn + 8);
  Sync(*device, 0x15, kIn, 12, kOut, 12);
  Sync(*device, 0x16, kIn, 12, kOut, 12);
  Memory().Write_U32(44, kIn);
  Memory().Write_U32(3, kIn + 4);
  Sync(*device, 0x17, kIn, 12, kOut, 12);
  Sync(*device, 0x14, kIn, 12, kOut, 12);
  Sync(*device, 0x99, kIn, 12, kOut, 12);
  const std::string text = log.Take();
  for (const char* line :
       {"IOCTL_NW24_SET_UNIVERSAL_TIME (5000, 9) = 0", "IOCTL_NW24_UNIMPLEMENTED = -9",
        "IOCTL_NW24_SET_RTC_COUNTER (44, 3) = 0", "IOCTL_NW24_GET_UNIVERSAL_TIME = 0, time = 500",
        "Unknown IOCtl - "})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}
