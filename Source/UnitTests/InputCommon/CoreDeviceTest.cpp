/*
 * Checks the inputs a device derives from its plain ones, then the choice of a default device.
 * Axis halves and named groups of keys become extra inputs whose state is computed from their
 * parts, and a bare container shows that a negative priority keeps a device from being the
 * default.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "TestSupport/Input/TestDevice.h"

using ciface::Core::DeviceQualifier;

TEST(CoreDeviceTest, FullSurfaceAndCombinedInputs)
{
  TestDevice device({.inputs = {"Shift L", "Shift R"},
                     .axes = {{"Left X-", "Left X+"}},
                     .combined = {{"Shift", {"Shift L", "Shift R"}}, {"None", {"x", "y"}}}});
  auto* full_high = device.FindInput("Full Left X+");
  ASSERT_NE(full_high, nullptr);
  EXPECT_EQ(device.FindInput("Left X-+"), full_high) << "the older name finds the same input";
  EXPECT_EQ(device.FindInput("Left X+-")->GetName(), "Full Left X-");

  // With both halves at rest the full axis sits in the middle at 0.5; X+ at 1.0 takes it to 1.0,
  // and X- at 1.0 takes it to 0.0.
  EXPECT_EQ(full_high->GetState(), 0.5);
  device.Set("Left X+", 1.0);
  EXPECT_EQ(full_high->GetState(), 1.0);
  device.Set("Left X+", 0.0);
  device.Set("Left X-", 1.0);
  EXPECT_EQ(full_high->GetState(), 0.0);

  auto* shift = device.FindInput("Shift");
  EXPECT_FALSE(shift->IsDetectable());
  EXPECT_TRUE(shift->IsChild(device.FindInput("Shift R")));
  // Shift L stays at 0, so one key of the pair carries its full 0.75 through and is not averaged
  // with the other.
  device.Set("Shift R", 0.75);
  EXPECT_EQ(shift->GetState(), 0.75);
  EXPECT_EQ(device.FindInput("None")->GetState(), 0.0) << "names that match nothing read 0";
}

TEST(CoreDeviceTest, NegativePriorityIsNeverTheDefaultDevice)
{
  class Container : public ciface::Core::DeviceContainer
  {
  public:
    // Puts the device straight into the inherited list, so no id is assigned on the way and the
    // one below keeps id 0.
    void Add(std::shared_ptr<ciface::Core::Device> device) { m_devices.push_back(device); }
  };
  Container container;
  EXPECT_FALSE(container.HasDefaultDevice());
  EXPECT_EQ(container.GetDefaultDeviceString(), "");
  container.Add(std::make_shared<TestDevice>(TestDevice::Options{.sort_priority = -5}));
  EXPECT_FALSE(container.HasDefaultDevice());
  EXPECT_EQ(container.GetDefaultDeviceString(), "");

  Container other;
  other.Add(std::make_shared<TestDevice>(TestDevice::Options{}));
  EXPECT_EQ(other.GetDefaultDeviceString(), "Test/0/Pad");
  DeviceQualifier q;
  q.FromString("Test/0/Pad");
  EXPECT_TRUE(other.HasConnectedDevice(q));
  // Source and name still match, so the id alone decides.
  q.cid = 1;
  EXPECT_FALSE(other.HasConnectedDevice(q));
}
