/*
 * Checks three properties of the process-wide Core::System: racing calls to GetInstance see one
 * object, the register state sits at the very start of the PowerPC manager, and modes are taken
 * from the settings only when Initialize runs.
 */
#include <array>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

TEST(SystemTest, ConcurrentFirstUseBuildsOneSystem)
{
  // Each thread writes only its own element, so no lock is needed, and the joins finish before the
  // elements are read.
  std::array<Core::System*, 8> seen{};
  std::array<std::thread, 8> threads;
  for (std::size_t i = 0; i < threads.size(); ++i)
    threads[i] = std::thread([&seen, i] { seen[i] = &Core::System::GetInstance(); });
  for (std::thread& thread : threads)
    thread.join();
  for (Core::System* system : seen)
    EXPECT_EQ(system, &Core::System::GetInstance());
}

TEST(SystemTest, RegisterStateIsThePowerPCManagersFirstMember)
{
  Core::System& system = Core::System::GetInstance();
  EXPECT_EQ(static_cast<void*>(&system.GetPPCState()), static_cast<void*>(&system.GetPowerPC()));
}

TEST(SystemTest, ModesFromSettingsStayFixedUntilTheNextBoot)
{
  Core::System& system = Core::System::GetInstance();
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  Config::SetCurrent(Config::MAIN_CPU_THREAD, true);
  Config::SetCurrent(Config::MAIN_MMU, true);
  Config::SetCurrent(Config::MAIN_PAUSE_ON_PANIC, false);
  system.Initialize();

  // No Initialize follows these changes, so the getters must still report the earlier values.
  Config::SetCurrent(Config::MAIN_CPU_THREAD, false);
  Config::SetCurrent(Config::MAIN_PAUSE_ON_PANIC, true);
  EXPECT_TRUE(system.IsDualCoreMode());
  EXPECT_TRUE(system.IsMMUMode());
  EXPECT_FALSE(system.IsPauseOnPanicMode());

  system.Initialize();
  EXPECT_FALSE(system.IsDualCoreMode());
  EXPECT_TRUE(system.IsPauseOnPanicMode());

  // The singleton is initialized once more without the layer, so this test's modes do not stay
  // behind.
  Config::RemoveLayer(Config::LayerType::CurrentRun);
  system.Initialize();
  EXPECT_FALSE(system.IsMMUMode());
}
