#include <string>

#include <gtest/gtest.h>
#include <umockdev.h>

#include "Core/HW/WiimoteReal/HidapiWiimote.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "TestSupport/LogCapture.h"

namespace
{
// A hidraw node under a Bluetooth HID device, as the kernel presents a paired remote.
std::string RemoteRecord(int number, const char* product, const char* name)
{
  const std::string hid = "/devices/virtual/misc/uhid/0005:057E:" + std::string(product) + "." +
                          std::to_string(1000 + number);
  const std::string node = "hidraw" + std::to_string(number);
  std::string record = "P: " + hid + "/hidraw/" + node + "\nN: " + node + "\nE: DEVNAME=/dev/" +
                       node + "\nE: SUBSYSTEM=hidraw\n\n";
  record += "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0005:0000057E:0000" +
            std::string(product) + "\n";
  // The library lists only devices that have all three of id, name and unique id.
  record += std::string("E: HID_NAME=") + name + "\n";
  record += "E: HID_UNIQ=00:19:1d:00:00:0" + std::to_string(number) + "\n";
  return record;
}
} // namespace

// The real hidapi enumerates the hidraw nodes that umockdev presents, and the back-end picks the
// remotes by name or id. Opening a node asks the kernel for the report descriptor's size, which
// umockdev's plain nodes do not answer, so every probe here fails at the open: the probe itself,
// the reads and the writes are checked against the Python peer behind the test's own hid_* layer
// (WiimoteRealTests).
TEST(WiimoteHidrawTest, TheHidapiBackEndPicksRemotesFromHidraw)
{
  UMockdevTestbed* const testbed = umockdev_testbed_new();
  ASSERT_NE(testbed, nullptr);
  GError* error = nullptr;
  for (const std::string& record :
       {RemoteRecord(0, "0306", "Nintendo RVL-CNT-01"), RemoteRecord(1, "0330", ""),
        RemoteRecord(2, "0337", "Some Other Pad")})
  {
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, record.c_str(), &error))
        << (error != nullptr ? error->message : "");
  }
  LogCapture capture({"Wiimote"});
  {
    WiimoteReal::WiimoteScannerHidapi backend;
    ASSERT_TRUE(backend.IsUsable());
    const WiimoteReal::ScanResults results = backend.FindAttachedRemotes();
    EXPECT_TRUE(results.remotes.empty());
    EXPECT_TRUE(results.balance_boards.empty());
  }
  const std::string log = capture.Take();
  for (const char* candidate : {"/dev/hidraw0", "/dev/hidraw1"})
  {
    EXPECT_NE(log.find(std::string("Could not connect to Wii Remote at \"") + candidate),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find("/dev/hidraw2"), std::string::npos) << log;
  g_object_unref(testbed);
}
