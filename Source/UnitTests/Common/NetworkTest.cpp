#include <arpa/inet.h>
#include <cerrno>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Common/Network/Network.h"

namespace
{
struct RangeCase
{
  const char* text;
  const char* first = nullptr; // null: the text is refused
  const char* last = nullptr;
  u16 first_port = 0;
  u16 last_port = 0;
};

std::string Dotted(u32 network_order)
{
  return Common::IPAddressToString(network_order);
}
} // namespace

TEST(NetworkTest, MacAddressText)
{
  const Common::MACAddress expected{0x00, 0x09, 0xBF, 0x01, 0x02, 0x03};
  for (const char* text : {"00:09:bf:01:02:03", "00-09-BF-01-02-03", "0009bf010203",
                           "00 09 bf 01 02 03 ff", "0009bf010203-trailing-junk"})
  {
    EXPECT_EQ(Common::StringToMacAddress(text), expected) << text;
  }
  EXPECT_FALSE(Common::StringToMacAddress("00:09:bf:01:02"));
  EXPECT_FALSE(Common::StringToMacAddress(""));
  EXPECT_EQ(Common::MacAddressToString({0x00, 0x17, 0xAB, 0x0A, 0x0B, 0x0C}), "00:17:ab:0a:0b:0c");

  const Common::MACAddress bba = Common::GenerateMacAddress(Common::MACConsumer::BBA);
  const Common::MACAddress ios = Common::GenerateMacAddress(Common::MACConsumer::IOS);
  EXPECT_EQ(Common::MacAddressToString(bba).substr(0, 8), "00:09:bf");
  EXPECT_EQ(Common::MacAddressToString(ios).substr(0, 8), "00:17:ab");
}

TEST(NetworkTest, EndpointRanges)
{
  const RangeCase cases[] = {
      {"192.168.1.1", "192.168.1.1", "192.168.1.1", 0, 65535},
      {"192.168.1.1:80", "192.168.1.1", "192.168.1.1", 80, 80},
      {"192.168.1.1:80-90", "192.168.1.1", "192.168.1.1", 80, 90},
      {"192.168.1.1:80-79", nullptr},
      {"192.168.1.1:", nullptr},
      {"192.168.1.1:70000", nullptr},
      {"192.168.1.1x", nullptr},
      {"10.0.0.5-20", "10.0.0.5", "10.0.0.20", 0, 65535},
      {"10.0.0.5-1.2.3.4", nullptr},
      {"10.0.0.5-11.0.0.1:53", "10.0.0.5", "11.0.0.1", 53, 53},
      {"10.0.0.5-4", nullptr},
      {"10.0.0.5-", nullptr},
      {"10.1.2.3/24", "10.1.2.0", "10.1.2.255", 0, 65535},
      {"10.1.2.3/20", "10.1.0.0", "10.1.15.255", 0, 65535},
      {"10.1.2.3/0", "0.0.0.0", "255.255.255.255", 0, 65535},
      {"10.1.2.3/32:8080", "10.1.2.3", "10.1.2.3", 8080, 8080},
      {"10.1.2.3/33", nullptr},
      {"10.1.2.3/", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.256", nullptr},
      {"0x0A.0.0.1", "10.0.0.1", "10.0.0.1", 0, 65535},
      {"010.0..1", "8.0.0.1", "8.0.0.1", 0, 65535},
  };
  for (const RangeCase& c : cases)
  {
    const auto range = Common::StringToIPv4EndpointRange(c.text);
    if (!c.first)
    {
      EXPECT_FALSE(range) << c.text;
      continue;
    }
    ASSERT_TRUE(range) << c.text;
    EXPECT_EQ(Dotted(range->first.address), c.first) << c.text;
    EXPECT_EQ(Dotted(range->last.address), c.last) << c.text;
    EXPECT_EQ(range->first.GetPort(), c.first_port) << c.text;
    EXPECT_EQ(range->last.GetPort(), c.last_port) << c.text;
  }

  const auto range = Common::StringToIPv4EndpointRange("10.0.0.1-9:100-200");
  ASSERT_TRUE(range);
  EXPECT_TRUE(range->Contains({inet_addr("10.0.0.5"), htons(150)}));
  EXPECT_FALSE(range->Contains({inet_addr("10.0.0.5"), htons(250)}));
  EXPECT_FALSE(range->Contains({inet_addr("10.0.0.10"), htons(150)}));
}

TEST(NetworkTest, ErrorTextAndSavedErrors)
{
  EXPECT_STREQ(Common::GetNetworkErrorText(ECONNREFUSED), "Connection refused");
  errno = EPIPE;
  const Common::SavedErrors saved = Common::SaveLastErrors();
  errno = 0;
  Common::RestoreLastErrors(saved);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_STREQ(Common::GetLastNetworkErrorText(), "Broken pipe");
}
