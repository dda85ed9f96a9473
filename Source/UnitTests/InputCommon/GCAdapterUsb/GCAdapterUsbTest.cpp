// The controller adapter against the real libusb, on a USB bus emulated by umockdev (the suite
// runs under umockdev-wrapper). umockdev lists the device, announces its arrival and lets it be
// opened and claimed, but answers every transfer with an I/O error; the transfers themselves are
// the stand-in libusb's tests.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <umockdev.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "InputCommon/GCAdapter.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SanitizerSymbols.h"
#include "TestSupport/WaitFor.h"

namespace
{
constexpr const char* kSysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1";

// The adapter as udev and sysfs show it: vendor 057E, product 0337 on bus 3, address 7, with
// its device descriptor and one configuration of one HID interface with an interrupt IN and an
// interrupt OUT endpoint.
constexpr const char* kAdapterRecord =
    "P: /devices/pci0000:00/0000:00:14.0/usb3/3-1\n"
    "N: bus/usb/003/007\n"
    "E: DEVNAME=/dev/bus/usb/003/007\n"
    "E: DEVTYPE=usb_device\n"
    "E: SUBSYSTEM=usb\n"
    "E: BUSNUM=003\n"
    "E: DEVNUM=007\n"
    "E: PRODUCT=57e/337/100\n"
    "A: busnum=3\n"
    "A: devnum=7\n"
    "A: idVendor=057e\n"
    "A: idProduct=0337\n"
    "A: speed=12\n"
    "A: bConfigurationValue=1\n"
    "A: bNumConfigurations=1\n"
    "H: descriptors=12010002000000407E0537030001010203010902200001010"
    "0E0FA0904000002030000000705810325000807050203050008\n";

// Detected, or refused with an error once opening began.
bool AdapterTried()
{
  const char* error = nullptr;
  return GCAdapter::IsDetected(&error) || error != nullptr;
}

class GCAdapterUsbTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // umockdev_in_mock_environment answers false under this umockdev's own wrapper.
    const char* const preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr)
        << "run this suite under umockdev-wrapper";
    ReadSanitizerSymbolsNow();
    m_testbed = umockdev_testbed_new();
    if (!Config::GetLayer(Config::LayerType::Base))
    {
      Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
      m_own_layer = true;
    }
    Config::SetBase(Config::GetInfoForSIDevice(0), 12);
  }
  void TearDown() override
  {
    GCAdapter::Shutdown();
    Config::SetBase(Config::GetInfoForSIDevice(0), 6);
    if (m_own_layer)
      Config::RemoveLayer(Config::LayerType::Base);
    if (m_testbed != nullptr)
      g_object_unref(m_testbed);
  }

  void PlugAdapter()
  {
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(m_testbed, kAdapterRecord, &error))
        << (error ? error->message : "");
  }

  UMockdevTestbed* m_testbed = nullptr;
  bool m_own_layer = false;
};

TEST_F(GCAdapterUsbTest, WithoutAnAdapterTheScanStaysQuiet)
{
  LogCapture log({"CI"});
  GCAdapter::Init();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(AdapterTried());
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0);
  const auto started = std::chrono::steady_clock::now();
  GCAdapter::Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  const std::string text = log.Take();
  EXPECT_NE(text.find("GC Adapter scanning thread started"), std::string::npos);
  EXPECT_NE(text.find("Using libUSB hotplug detection"), std::string::npos);
  EXPECT_NE(text.find("GC Adapter scanning thread stopped"), std::string::npos);
  EXPECT_EQ(text.find(" E[CI]"), std::string::npos) << text;
  EXPECT_EQ(text.find(" W[CI]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Found"), std::string::npos) << text;
}

TEST_F(GCAdapterUsbTest, AnAdapterOnTheBusIsFoundAndOpened)
{
  struct Case
  {
    const char* what;
    bool plugged_before_start;
  };
  for (const Case& c : {Case{"present at start", true}, Case{"plugged in later", false}})
  {
    SCOPED_TRACE(c.what);
    LogCapture log({"CI"});
    if (c.plugged_before_start)
      PlugAdapter();
    GCAdapter::Init();
    if (!c.plugged_before_start)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(AdapterTried());
      PlugAdapter();
      umockdev_testbed_uevent(m_testbed, kSysPath, "add");
      // The arrival wakes the scan at once; its own next pass comes a second after the first.
      EXPECT_TRUE(WaitFor(AdapterTried, std::chrono::milliseconds(700)));
    }
    EXPECT_TRUE(WaitFor(AdapterTried, std::chrono::seconds(5)));
    GCAdapter::Shutdown();
    const std::string text = log.Take();
    EXPECT_NE(text.find("Found GC Adapter [Bus:003, Address:007, VID:057E, PID:0337]"),
              std::string::npos)
        << text;
    umockdev_testbed_uevent(m_testbed, kSysPath, "remove");
    umockdev_testbed_remove_device(m_testbed, kSysPath);
  }
}
TEST_F(GCAdapterUsbTest, ASecondStartWhileScanningScansWithTheNewContext)
{
  LogCapture log({"CI"});
  GCAdapter::Init();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  GCAdapter::Init();
  PlugAdapter();
  umockdev_testbed_uevent(m_testbed, kSysPath, "add");
  EXPECT_TRUE(WaitFor(AdapterTried, std::chrono::seconds(5)));
  GCAdapter::Shutdown();
  // The first scan ends before its context goes; the second runs on the new one.
  EXPECT_EQ(log.Count("GC Adapter scanning thread started"), 2u);
  EXPECT_EQ(log.Count("GC Adapter scanning thread stopped"), 2u);
  umockdev_testbed_uevent(m_testbed, kSysPath, "remove");
  umockdev_testbed_remove_device(m_testbed, kSysPath);
}
} // namespace
