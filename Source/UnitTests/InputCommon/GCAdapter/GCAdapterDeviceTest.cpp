#include <array>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/HW/SI/SI_DeviceGCAdapter.h"
#include "InputCommon/GCAdapter.h"
#include "InputCommon/GCAdapter/FakeLibusb.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace SerialInterface;

class GCAdapterDeviceTest : public BlockFixture
{
protected:
  void TearDown() override
  {
    GCAdapter::Shutdown();
    BlockFixture::TearDown();
  }
};

TEST_F(GCAdapterDeviceTest, APortOfTheAdapterTypeReadsTheAdapter)
{
  FakeLibusb::Reset();
  // Port 0: a wired controller holding A, sticks apart from the centre; port 1 empty.
  std::vector<u8> report(37, 0);
  report[0] = 0x21;
  report[1] = 0x10;
  report[2] = 0x01;
  report[4] = 0x10;
  report[5] = 0x20;
  FakeLibusb::SetReport(report);
  FakeLibusb::Plug();
  Config::SetCurrent(Config::GetInfoForSIDevice(0), int{SIDEVICE_WIIU_ADAPTER});
  GCAdapter::Init();
  ASSERT_TRUE(WaitFor([] { return GCAdapter::IsPortConnected(0); }, std::chrono::seconds(5)));

  const std::unique_ptr<ISIDevice> pad = CreateSIDevice(m_system, SIDEVICE_WIIU_ADAPTER, 0);
  u32 hi = 0, low = 0;
  // The device forgot the port's controller when it was made, so the first poll asks for the
  // origin again.
  ASSERT_EQ(pad->GetData(hi, low), PollResult::NewData);
  EXPECT_EQ(hi, 0x21801020u) << "A, the origin request, the use-origin bit and the main stick";
  // Later polls drop the request; under a sanitizer's slower threads it may take a few.
  ASSERT_TRUE(WaitFor(
      [&]
      {
        EXPECT_EQ(pad->GetData(hi, low), PollResult::NewData);
        return hi == 0x01801020u;
      },
      std::chrono::seconds(5)))
      << std::hex << hi;

  // The empty port answers every command with the same four bytes.
  const std::unique_ptr<ISIDevice> empty = CreateSIDevice(m_system, SIDEVICE_WIIU_ADAPTER, 1);
  std::array<u8, 128> buffer{0x00};
  EXPECT_EQ(empty->RunBuffer(buffer.data(), 1), 4);
  EXPECT_EQ(buffer[3], 0x08);
}
} // namespace
