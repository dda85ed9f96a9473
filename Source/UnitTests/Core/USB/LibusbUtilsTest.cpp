#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include "Core/USB/LibusbUtils.h"

namespace
{
// The event thread waits up to 5 s for events; going away must wake it rather than sit the wait
// out, or every shutdown of the runner would take that long. The bound is far from both.
TEST(LibusbUtilsTest, AContextGoesAwayWithoutWaitingForItsEventThread)
{
  for (int i = 0; i < 3; ++i)
  {
    LibusbUtils::Context context = LibusbUtils::CreateContext();
    const auto start = std::chrono::steady_clock::now();
    {
      LibusbUtils::Context gone = std::move(context);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

// A machine without USB devices (a container, a bus without permissions) lists nothing and
// still succeeds; a callback that says stop is not called again.
TEST(LibusbUtilsTest, TheDeviceListStopsWhenTheCallbackSaysSo)
{
  const LibusbUtils::Context context = LibusbUtils::CreateContext();
  if (!context.IsValid())
    GTEST_SKIP() << "libusb cannot start here";
  int all = 0;
  EXPECT_EQ(context.GetDeviceList([&](libusb_device*) { return ++all, true; }), 0);
  int first = 0;
  EXPECT_EQ(context.GetDeviceList([&](libusb_device*) { return ++first, false; }), 0);
  EXPECT_EQ(first, all == 0 ? 0 : 1);
}

TEST(LibusbUtilsTest, ErrorsReadAsTextNumberAndName)
{
  EXPECT_EQ(
      fmt::format("{}", LibusbUtils::ErrorWrap{LIBUSB_ERROR_NOT_FOUND}),
      fmt::format("{} (-5: LIBUSB_ERROR_NOT_FOUND)", libusb_strerror(LIBUSB_ERROR_NOT_FOUND)));
}
} // namespace
