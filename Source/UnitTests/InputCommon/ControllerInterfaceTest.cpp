/*
 * Checks the device list behind input: how devices get ids and order, when change callbacks run,
 * and how updating, removal, shutdown and threads interact. The fixture initialises an interface
 * and lets its background population settle before a test registers a callback, since a late pass
 * would add to the counts. Tests then add fake devices, often keeping a pointer to drive them, and
 * observe the list through ids, default-device strings, callback counts and log lines. The
 * lifecycle tests create their own interface, because they need one that is not initialised yet.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Host/WindowSystemInfo.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/Expressions/ControlReference.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Input/TestDevice.h"
#include "TestSupport/LogCapture.h"

namespace
{
class ControllerInterfaceTest : public ::testing::Test
{
protected:
  // The SDL back end makes its population pass on its own thread after Initialize, and the pass
  // runs the callbacks: it is waited for, so that the callbacks a test counts are its own.
  void SetUp() override
  {
    std::atomic<bool> passed = false;
    // Registered before Initialize, because the pass runs on another thread and could be over
    // before a later registration.
    const auto hook = m_ci.RegisterDevicesChangedCallback([&] { passed = true; });
    m_ci.Initialize(WindowSystemInfo{});
    // The wait has a limit, so a pass that never comes delays the test by ten seconds instead of
    // hanging it; no failure is raised here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!passed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The returned pointer keeps the device alive after the interface has removed it, which lets a
  // test read its counters afterwards.
  std::shared_ptr<TestDevice> Add(TestDevice::Options options)
  {
    auto device = std::make_shared<TestDevice>(std::move(options));
    EXPECT_TRUE(m_ci.AddDevice(device));
    return device;
  }

  void RemoveByName(const std::string& name)
  {
    m_ci.RemoveDevice([&](const ciface::Core::Device* d) { return d->GetName() == name; });
  }

  std::vector<std::string> QualifiedNames()
  {
    std::vector<std::string> names;
    for (int id = 0; id < 4; ++id)
    {
      for (const char* name : {"A", "B", "C", "Pad"})
      {
        ciface::Core::DeviceQualifier q;
        q.FromString(std::string("Test/") + std::to_string(id) + "/" + name);
        if (m_ci.FindDevice(q))
          names.push_back(q.ToString());
      }
    }
    return names;
  }

  ControllerInterface m_ci;
};
} // namespace

TEST_F(ControllerInterfaceTest, IdsAreTheSmallestFreeOrTheFreePreferredOne)
{
  auto first = Add({});
  auto second = Add({});
  EXPECT_EQ(first->GetId(), 0);
  EXPECT_EQ(second->GetId(), 1);
  m_ci.RemoveDevice([&](const ciface::Core::Device* d) { return d == first.get(); });
  EXPECT_EQ(Add({})->GetId(), 0) << "a freed id is taken again";

  EXPECT_EQ(Add({.preferred_id = 7})->GetId(), 7) << "a free preferred id is taken";
  // Ids 0, 1 and 7 are taken by now, so the smallest free one is 2.
  EXPECT_EQ(Add({.preferred_id = 7})->GetId(), 2) << "a used one gives the smallest free id";
  EXPECT_EQ(Add({.name = "Other", .preferred_id = 7})->GetId(), 7)
      << "ids count per source and name";
}

TEST_F(ControllerInterfaceTest, PriorityOrdersTheListAndArrivalBreaksTies)
{
  // Added as A, B, C with priorities 0, 5, 0, the devices are ordered B, A, C, and the first of
  // them is the default.
  auto a = Add({.name = "A", .sort_priority = 0});
  auto b = Add({.name = "B", .sort_priority = 5});
  auto c = Add({.name = "C", .sort_priority = 0});
  EXPECT_EQ(m_ci.GetDefaultDeviceString(), "Test/0/B");
  RemoveByName("B");
  EXPECT_EQ(m_ci.GetDefaultDeviceString(), "Test/0/A") << "A arrived before C";
}

TEST_F(ControllerInterfaceTest, CallbacksRunOncePerPopulationPassAndPerChangeOutsideOne)
{
  int calls = 0;
  const auto hook = m_ci.RegisterDevicesChangedCallback([&] { ++calls; });
  Add({});
  EXPECT_EQ(calls, 1);
  m_ci.PlatformPopulateDevices(
      [&]
      {
        Add({.name = "A"});
        Add({.name = "B"});
        EXPECT_EQ(calls, 1) << "nothing during the pass";
      });
  EXPECT_EQ(calls, 2);
  RemoveByName("nothing");
  EXPECT_EQ(calls, 2) << "no change, no callback";
  RemoveByName("A");
  EXPECT_EQ(calls, 3);
}

TEST_F(ControllerInterfaceTest, AnUpdateThatReportsRemovalRemovesOnceAndLogsOnce)
{
  auto device = Add({});
  int calls = 0;
  const auto hook = m_ci.RegisterDevicesChangedCallback([&] { ++calls; });
  LogCapture log({"CI"});
  m_ci.UpdateInput();
  EXPECT_EQ(device->UpdateCount(), 1);
  device->RequestRemoval();
  // The first of these updates still calls the device, which answers by asking for its removal;
  // the second no longer finds it. That makes two updates counted, one callback and one log line.
  m_ci.UpdateInput();
  m_ci.UpdateInput();
  EXPECT_EQ(device->UpdateCount(), 2) << "a removed device is not updated again";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.Count("Removed device: Test/0/Pad"), 1u);
}

TEST_F(ControllerInterfaceTest, AddingInsideAnUpdateIsReportedAndTheListGoesOn)
{
  class Adder final : public ciface::Core::Device
  {
  public:
    explicit Adder(ControllerInterface& ci) : m_ci(ci) {}
    std::string GetName() const override { return "Adder"; }
    std::string GetSource() const override { return "Test"; }
    ciface::Core::DeviceRemoval UpdateInput() override
    {
      if (!m_added)
        m_added = m_ci.AddDevice(std::make_shared<TestDevice>(TestDevice::Options{}));
      return ciface::Core::DeviceRemoval::Keep;
    }

  private:
    ControllerInterface& m_ci;
    bool m_added = false;
  };
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer reports the very lock-order inversion the alert warns of";
#endif
  AlertRecorder alerts;
  ASSERT_TRUE(m_ci.AddDevice(std::make_shared<Adder>(m_ci)));
  m_ci.UpdateInput();
  EXPECT_TRUE(alerts.Saw("Devices shouldn't be added within input update calls"));
  EXPECT_TRUE(alerts.Saw("!tls_is_updating_devices"));
}

TEST(ControllerInterfaceLifecycleTest, InitialiseTwiceShutdownFirstAndRefusal)
{
  ControllerInterface ci;
  // Shutdown on an interface that was never initialised must do no damage: it stays uninitialised
  // and can still be started further down.
  ci.Shutdown();
  EXPECT_FALSE(ci.IsInit());
  EXPECT_FALSE(ci.AddDevice(std::make_shared<TestDevice>(TestDevice::Options{})))
      << "refused before Initialize";
  ci.Initialize(WindowSystemInfo{});
  const std::size_t backends = ci.GetBackendCount();
  ci.Initialize(WindowSystemInfo{});
  EXPECT_EQ(ci.GetBackendCount(), backends) << "one set of back-ends";

  auto device = std::make_shared<TestDevice>(TestDevice::Options{.outputs = {"Motor"}});
  ASSERT_TRUE(ci.AddDevice(device));
  ci.Shutdown();
  EXPECT_FALSE(ci.HasDefaultDevice());
  EXPECT_EQ(device.use_count(), 1) << "the list let the device go";
  EXPECT_EQ(ci.GetBackendCount(), 0u);
}

TEST(ControllerInterfaceLifecycleTest, WindowInputScaleFollowsTheAspectAdjustment)
{
  ControllerInterface ci;
  // The axis that needs it is scaled up and the other stays at 1: an adjustment of 2 gives y = 2,
  // and 0.5 gives x = 1 / 0.5 = 2.
  ci.SetAspectRatioAdjustment(2.0f);
  EXPECT_EQ(ci.GetWindowInputScale().x, 1.0f);
  EXPECT_EQ(ci.GetWindowInputScale().y, 2.0f);
  ci.SetAspectRatioAdjustment(0.5f);
  EXPECT_EQ(ci.GetWindowInputScale().x, 2.0f);
  EXPECT_EQ(ci.GetWindowInputScale().y, 1.0f);
}

// Hot-plug threads add and remove devices while the CPU thread updates and reads a binding,
// and every list change re-resolves the binding under the state lock and the device lock.
TEST_F(ControllerInterfaceTest, ThreadsAddRemoveUpdateAndRebindTogether)
{
  std::recursive_mutex state_mutex;
  InputReference reference;
  // Pad is held at 1.0 for the whole run, so the value is 1.0 whether or not Hot0 is present at
  // the moment. Hot1 is not named here; its comings and goings just cause more rebinding.
  reference.SetExpression("`Test/0/Hot0:Button` | `Test/0/Pad:Button`");
  ciface::ExpressionParser::VariableTable variables;
  const ciface::Core::DeviceQualifier default_device;
  const auto rebind = [&]
  {
    // std::scoped_lock takes both mutexes with its deadlock-avoiding algorithm. The state mutex
    // keeps the reader out while the binding changes, and the device mutex keeps the list still
    // while names are looked up.
    std::scoped_lock lock(state_mutex, m_ci.GetDevicesMutex());
    ciface::ExpressionParser::ExpressionEnvironment env(variables, m_ci, default_device);
    reference.UpdateReference(env);
  };
  // Registered before the pad arrives: adding the pad is what first binds the reference, as
  // nothing here calls rebind directly.
  const auto hook = m_ci.RegisterDevicesChangedCallback(rebind);
  auto pad = Add({.inputs = {"Button"}});
  pad->Set("Button", 1.0);

  std::atomic<bool> stop{false};
  std::vector<std::thread> plug_threads;
  for (int t = 0; t < 2; ++t)
  {
    plug_threads.emplace_back(
        [&, t]
        {
          for (int i = 0; i < 200; ++i)
          {
            // The two threads use different names, so neither removes the other's device. Hot0 is
            // removed before it is added again, which lets it get id 0 each time, as the
            // expression expects.
            const std::string name = "Hot" + std::to_string(t);
            m_ci.AddDevice(std::make_shared<TestDevice>(
                TestDevice::Options{.name = name, .inputs = {"Button"}}));
            m_ci.RemoveDevice([&](const ciface::Core::Device* d) { return d->GetName() == name; });
          }
        });
  }
  std::thread cpu(
      [&]
      {
        ControllerInterface::SetCurrentInputChannel(ciface::InputChannel::SerialInterface);
        while (!stop)
        {
          m_ci.UpdateInput();
          // Taken after UpdateInput, so the update itself runs without the state mutex; the read
          // needs it because a plug thread may be rebinding.
          std::lock_guard lock(state_mutex);
          EXPECT_EQ(reference.State(), 1.0);
        }
      });
  for (auto& thread : plug_threads)
    thread.join();
  stop = true;
  cpu.join();
  EXPECT_EQ(ControllerInterface::GetCurrentInputChannel(), ciface::InputChannel::Host)
      << "the channel is the CPU thread's own";
}
