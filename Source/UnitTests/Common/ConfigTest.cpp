/*
 * Drives the layered settings store: which layer wins a read, when cached values are refreshed,
 * which calls raise the version and run callbacks, and what gets saved. The fixture starts each of
 * its tests with the layers from Config::Init plus a base layer that loads from and saves to
 * memory. It keeps a shared pointer to that memory, so a test can change the stored values before
 * a load and inspect them after a save, even once the layers are gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Common/Config/Config.h"
#include "Core/Core.h"
#include "TestSupport/MemoryLayerLoader.h"

namespace
{
using Config::LayerType;
using Config::Location;
using Config::System;

const Location kCPUCoreLocation{System::Orvex, "Core", "CPUCore"};
const Config::Info<int> kCPUCore{kCPUCoreLocation, 0};
const Config::Info<std::string> kName{{System::Orvex, "General", "Name"}, "default"};
const Config::Info<float> kSpeed{{System::Orvex, "Core", "Speed"}, 1.0f};

// Counts change callbacks for as long as it lives.
class CallbackCounter
{
public:
  // The callback holds this object's address, so the destructor must unregister it before the
  // count goes away.
  CallbackCounter() : m_id(Config::AddConfigChangedCallback([this] { ++m_count; })) {}
  ~CallbackCounter() { Config::RemoveConfigChangedCallback(m_id); }
  int Count() const { return m_count; }

private:
  // Declared before m_id, and so set to zero before m_id's initializer registers the callback that
  // adds to it.
  int m_count = 0;
  u64 m_id;
};

class ConfigTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Config::ClearLayers();
    Config::Init();
    m_base = std::make_shared<MemoryLayerLoader::Store>();
    Config::AddLayer(std::make_unique<MemoryLayerLoader>(LayerType::Base, m_base));
  }

  void TearDown() override { Config::ClearLayers(); }

  // Installs a layer whose stored text values are the given ones. An empty map gives a layer that
  // hides nothing.
  static void AddLayer(LayerType layer, std::map<Location, std::string> values)
  {
    auto store = std::make_shared<MemoryLayerLoader::Store>();
    store->values = std::move(values);
    Config::AddLayer(std::make_unique<MemoryLayerLoader>(layer, std::move(store)));
  }

  std::shared_ptr<MemoryLayerLoader::Store> m_base;
};
} // namespace

TEST_F(ConfigTest, HigherLayersHideLowerOnesInAnyLetterCase)
{
  Config::SetBase(kCPUCore, 1);
  EXPECT_EQ(Config::Get(kCPUCore), 1);
  EXPECT_EQ(Config::GetActiveLayerForConfig(kCPUCoreLocation), LayerType::Base);

  // Section and key differ in case from kCPUCoreLocation but must name the same setting.
  AddLayer(LayerType::DefaultGame, {{{System::Orvex, "CORE", "CPUCORE"}, "2"}});
  EXPECT_EQ(Config::Get(kCPUCore), 2);
  AddLayer(LayerType::LocalGame, {{{System::Orvex, "core", "cpucore"}, "3"}});
  EXPECT_EQ(Config::Get(kCPUCore), 3);
  // A second setting in the current-run layer, which shows below that clearing drops the whole
  // layer and not just CPUCore.
  Config::SetCurrent(kSpeed, 2.5f);
  Config::Set(LayerType::CurrentRun, kCPUCore, 4);
  EXPECT_EQ(Config::Get(kCPUCore), 4);
  EXPECT_EQ(Config::GetActiveLayerForConfig(kCPUCoreLocation), LayerType::CurrentRun);
  // Naming a layer reads that layer alone, whatever hides it; Active asks for the winning value.
  EXPECT_EQ(Config::Get(LayerType::Base, kCPUCore), 1);
  EXPECT_EQ(Config::Get(LayerType::Active, kCPUCore), 4);

  // Replacing the current-run layer raises no change: the cached value stays until the next one.
  Config::ClearCurrentRunLayer();
  EXPECT_EQ(Config::Get(kCPUCore), 4);
  Config::OnConfigChanged();
  EXPECT_EQ(Config::Get(kCPUCore), 3);
  EXPECT_EQ(Config::Get(kSpeed), 1.0f);

  // A deleted entry in a higher layer hides nothing.
  AddLayer(LayerType::NetPlay, {});
  Config::GetLayer(LayerType::NetPlay)->DeleteKey(kCPUCoreLocation);
  Config::OnConfigChanged();
  EXPECT_EQ(Config::Get(kCPUCore), 3);
  EXPECT_EQ(Config::GetActiveLayerForConfig(kCPUCoreLocation), LayerType::LocalGame);

  Config::RemoveLayer(LayerType::LocalGame);
  EXPECT_EQ(Config::Get(kCPUCore), 2);
  // Base is also the answer for a setting that no layer holds. Only FindActiveValue tells the two
  // cases apart.
  EXPECT_EQ(Config::GetActiveLayerForConfig({System::Orvex, "Core", "Nobody"}), LayerType::Base);
  EXPECT_EQ(Config::FindActiveValue({System::Orvex, "Core", "Nobody"}), std::nullopt);
}

TEST_F(ConfigTest, CachedReadsRefreshOnlyWhenTheVersionGrows)
{
  Config::SetBase(kName, std::string("first"));
  EXPECT_EQ(Config::Get(kName), "first");

  // A layer changed behind the store's back is not seen until a change is announced.
  Config::GetLayer(LayerType::Base)->Set(kName.GetLocation(), std::string("second"));
  EXPECT_EQ(Config::Get(kName), "first");
  const u64 version = Config::GetConfigVersion();
  Config::OnConfigChanged();
  // The higher version is what makes the cached "first" stale.
  EXPECT_EQ(Config::GetConfigVersion(), version + 1);
  EXPECT_EQ(Config::Get(kName), "second");

  // Unparsable text reads as the default.
  Config::SetBase(kName, std::string("garbage"));
  // The text starts with digits, but all of it has to parse: the result is the default 0, not 12.
  Config::GetLayer(LayerType::Base)->Set(kCPUCoreLocation, std::string("12abc"));
  Config::OnConfigChanged();
  EXPECT_EQ(Config::Get(kCPUCore), 0);
}

TEST_F(ConfigTest, OnlyRealChangesRaiseTheVersionAndRunCallbacks)
{
  Config::SetBase(kName, std::string("Value"));
  CallbackCounter counter;
  const u64 version = Config::GetConfigVersion();

  Config::SetBase(kName, std::string("Value"));
  EXPECT_EQ(Config::GetConfigVersion(), version);
  EXPECT_EQ(counter.Count(), 0);

  // Values are compared exactly, unlike section and key names, so a change of case alone is a real
  // change.
  Config::SetBase(kName, std::string("value"));
  EXPECT_EQ(Config::GetConfigVersion(), version + 1);
  EXPECT_EQ(counter.Count(), 1);

  // Removing a kind that is not installed still announces a change.
  Config::RemoveLayer(LayerType::Movie);
  EXPECT_EQ(counter.Count(), 2);
  Config::ClearCurrentRunLayer();
  EXPECT_EQ(counter.Count(), 2);
}

TEST_F(ConfigTest, WritesToALayerThatIsNotInstalledChangeNothing)
{
  CallbackCounter counter;
  Config::Set(LayerType::Movie, kCPUCore, 9);
  // Active stands for the winning layer and is not one that can be written, so this is dropped
  // like the write to the missing Movie layer.
  Config::Set(LayerType::Active, kCPUCore, 9);
  EXPECT_EQ(counter.Count(), 0);
  EXPECT_EQ(Config::Get(LayerType::Movie, kCPUCore), 0);
  EXPECT_EQ(Config::Get(kCPUCore), 0);
}

TEST_F(ConfigTest, SetBaseOrCurrentKeepsTheUsersValueWhenAHigherLayerOverrides)
{
  Config::SetBaseOrCurrent(kCPUCore, 1);
  EXPECT_EQ(Config::Get(LayerType::Base, kCPUCore), 1);
  EXPECT_FALSE(Config::GetLayer(LayerType::CurrentRun)->Exists(kCPUCoreLocation));

  AddLayer(LayerType::LocalGame, {{kCPUCoreLocation, "5"}});
  // The game layer's 5 would hide a new base value, so 2 goes to the current-run layer, which
  // ranks above it, and the base keeps 1.
  Config::SetBaseOrCurrent(kCPUCore, 2);
  EXPECT_EQ(Config::Get(kCPUCore), 2);
  EXPECT_EQ(Config::Get(LayerType::Base, kCPUCore), 1);
  EXPECT_EQ(Config::GetActiveLayerForConfig(kCPUCoreLocation), LayerType::CurrentRun);

  // Saving writes the dirty base layer only; the game value never reaches the user's file.
  Config::Save();
  EXPECT_EQ(m_base->saves, 1);
  EXPECT_EQ(m_base->values[kCPUCoreLocation], "1");
}

TEST_F(ConfigTest, SuspenderHoldsCallbacksUntilTheLastOneEnds)
{
  CallbackCounter counter;
  const u64 version = Config::GetConfigVersion();
  {
    Config::CallbackSuspender outer;
    {
      Config::CallbackSuspender inner;
      for (int i = 1; i <= 10; ++i)
        Config::SetBase(kCPUCore, i);
    }
    EXPECT_EQ(counter.Count(), 0);
  }
  EXPECT_EQ(counter.Count(), 1);
  // Ten different values raise the version ten times even while callbacks are held; the eleventh
  // step comes with the suspenders and not with a setting.
  EXPECT_EQ(Config::GetConfigVersion(), version + 11);
  EXPECT_EQ(Config::Get(kCPUCore), 10);
}

TEST_F(ConfigTest, CallbacksMayChangeSettingsAndTheCallbackList)
{
  std::vector<std::string> calls;
  u64 doomed_id = 0;
  u64 added_id = 0;
  bool added = false;
  const u64 first_id = Config::AddConfigChangedCallback(
      [&]
      {
        calls.push_back("first:" + std::to_string(Config::Get(kCPUCore)));
        // A nested change runs the callbacks again on this thread.
        if (Config::Get(kCPUCore) == 1)
          Config::SetBase(kCPUCore, 2);
        if (!added)
        {
          // Set before the list is changed, so that the outer run, which resumes after the nested
          // one, does not change it again.
          added = true;
          Config::RemoveConfigChangedCallback(doomed_id);
          added_id = Config::AddConfigChangedCallback([&] { calls.push_back("added"); });
        }
      });
  // Registered after the first callback, so it is removed before its turn comes and must not run
  // even once.
  doomed_id = Config::AddConfigChangedCallback([&] { calls.push_back("doomed"); });

  Config::SetBase(kCPUCore, 1);
  // Storing 1 logs "first:1", and the callback then stores 2. The nested run logs "first:2", swaps
  // "doomed" for "added" and goes on to run "added". The outer run then continues and reaches
  // "added" as well, hence the second entry.
  EXPECT_EQ(calls, (std::vector<std::string>{"first:1", "first:2", "added", "added"}));

  calls.clear();
  Config::RemoveConfigChangedCallback(added_id);
  // Removing an id that is already gone must do nothing.
  Config::RemoveConfigChangedCallback(added_id);
  Config::OnConfigChanged();
  EXPECT_EQ(calls, (std::vector<std::string>{"first:2"}));
  // The callback refers to this test's local variables, so it must be gone before they are:
  // TearDown still changes the layers.
  Config::RemoveConfigChangedCallback(first_id);
}

TEST_F(ConfigTest, CPUThreadCallbacksRunOnlyOnTheCPUThread)
{
  std::atomic<int> runs = 0;
  std::atomic<bool> ran_on_cpu_thread = true;
  const u64 id = Config::AddCPUThreadConfigChangedCallback(
      [&]
      {
        ++runs;
        if (!Core::IsCPUThread())
          ran_on_cpu_thread = false;
      });
  // The test relies on this: on a CPU thread the next change would run the callback at once.
  EXPECT_FALSE(Core::IsCPUThread());

  // A change on this thread leaves the callbacks pending for the CPU thread's safe point.
  Config::SetBase(kCPUCore, 3);
  EXPECT_EQ(runs.load(), 0);

  std::thread cpu(
      [&]
      {
        Core::DeclareAsCPUThread();
        Config::RunPendingCPUThreadConfigCallbacks();
        EXPECT_EQ(runs.load(), 1);
        // The first call used up the pending change, so the second has nothing to run.
        Config::RunPendingCPUThreadConfigCallbacks();
        EXPECT_EQ(runs.load(), 1);
        // A change made on the CPU thread runs them at once.
        Config::SetBase(kCPUCore, 4);
        EXPECT_EQ(runs.load(), 2);
        Config::RunPendingCPUThreadConfigCallbacks();
        EXPECT_EQ(runs.load(), 2);
        Core::UndeclareAsCPUThread();
      });
  cpu.join();
  EXPECT_TRUE(ran_on_cpu_thread.load());

  Config::RemoveCPUThreadConfigChangedCallback(id);
  // With the callback removed, neither this change nor the CPU thread's next safe point may add to
  // the count of 2.
  Config::SetBase(kCPUCore, 5);
  std::thread after(
      [&]
      {
        Core::DeclareAsCPUThread();
        Config::RunPendingCPUThreadConfigCallbacks();
      });
  after.join();
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(ConfigTest, LoadAndSaveWalkEveryLayer)
{
  // Written straight into the backing store, so the base layer does not know of it until Load().
  m_base->values[kCPUCoreLocation] = "7";
  CallbackCounter counter;
  Config::Load();
  EXPECT_EQ(counter.Count(), 1);
  EXPECT_EQ(Config::Get(kCPUCore), 7);

  Config::Save();
  // Loaded values do not count as unsaved changes, so there is nothing to write.
  EXPECT_EQ(m_base->saves, 0);
  Config::SetBase(kName, std::string("saved at shutdown"));
  // Clearing saves a changed layer before dropping it, with no call to Save().
  Config::ClearLayers();
  EXPECT_EQ(m_base->saves, 1);
  EXPECT_EQ(m_base->values[kName.GetLocation()], "saved at shutdown");
  EXPECT_EQ(Config::GetLayer(LayerType::Base), nullptr);
}

TEST(ConfigSystems, NamesMapBothWays)
{
  EXPECT_EQ(Config::GetSystemName(System::Orvex), "Orvex");
  EXPECT_EQ(Config::GetSystemName(System::DualShockUDPClient), "DualShockUDPClient");
  EXPECT_EQ(Config::GetSystemFromName("Graphics"), System::Graphics);
  // System names are matched by exact case, unlike sections and keys.
  EXPECT_EQ(Config::GetSystemFromName("graphics"), std::nullopt);
  for (u32 i = 0; i <= static_cast<u32>(System::Achievements); ++i)
    EXPECT_EQ(Config::GetSystemFromName(Config::GetSystemName(System(i))), System(i));
  // The number must lie outside the enum for the lookup to throw, so it has to move if the enum
  // ever grows to include it.
  EXPECT_THROW(Config::GetSystemName(static_cast<System>(12)), std::out_of_range);
}

TEST_F(ConfigTest, ConcurrentReadersWhileLayersChange)
{
  // The values any reader may see: 0 (default) and what the writer stores.
  Config::SetBase(kCPUCore, 1);
  std::atomic<bool> stop = false;
  // Readers only count wrong values; the check is made once, after all of them have been joined.
  std::atomic<int> bad_reads = 0;

  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
  {
    readers.emplace_back(
        [&]
        {
          while (!stop)
          {
            const int core = Config::Get(kCPUCore);
            // 0 is the default, 1 and 2 are the writer's base values and 3 comes from the game
            // layer.
            if (core < 0 || core > 3)
              ++bad_reads;
            const std::string name = Config::Get(kName);
            if (name != "default" && name != "a" && name != "b")
              ++bad_reads;
            (void)Config::GetActiveLayerForConfig(kCPUCoreLocation);
            (void)Config::Get(LayerType::Base, kCPUCore);
          }
        });
  }

  for (int i = 0; i < 300; ++i)
  {
    // Alternates between 1 and 2, so that each round after the first is a real change and makes
    // the cached values stale.
    Config::SetBase(kCPUCore, 1 + i % 2);
    Config::SetBase(kName, std::string(i % 2 ? "a" : "b"));
    AddLayer(LayerType::LocalGame, {{kCPUCoreLocation, "3"}});
    // Goes to the layer directly, with no announcement, while readers may be looking values up in
    // it.
    Config::GetLayer(LayerType::CurrentRun)->Set(kName.GetLocation(), std::string("a"));
    Config::RemoveLayer(LayerType::LocalGame);
    Config::ClearCurrentRunLayer();
  }
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
}
