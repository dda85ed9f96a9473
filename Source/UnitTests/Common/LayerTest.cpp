/*
 * Checks how locations compare and how a layer moves its entries to and from a loader. The
 * in-memory store stands behind the loader and is shared with the test, which can change it
 * between loads and count saves. Entries are held as text, and typed reads and writes convert at
 * the layer's edge.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Config/Layer.h"
#include "TestSupport/MemoryLayerLoader.h"

namespace
{
using Config::Location;
using Config::System;

const Location kCPUCore{System::Orvex, "Core", "CPUCore"};

// The caller keeps its own reference to the store, so it can still inspect it after the layer is
// destroyed.
std::unique_ptr<Config::Layer> MakeLoadedLayer(std::shared_ptr<MemoryLayerLoader::Store> store)
{
  return std::make_unique<Config::Layer>(
      std::make_unique<MemoryLayerLoader>(Config::LayerType::LocalGame, std::move(store)));
}
} // namespace

TEST(Location, ComparesSectionAndKeyIgnoringCase)
{
  EXPECT_EQ(kCPUCore, (Location{System::Orvex, "CORE", "CPUCORE"}));
  EXPECT_EQ(kCPUCore, (Location{System::Orvex, "core", "cpucore"}));
  EXPECT_FALSE(kCPUCore == (Location{System::Graphics, "Core", "CPUCore"}));
  // The system is compared before the section; by section alone, "A" would come before "Core".
  EXPECT_LT(kCPUCore, (Location{System::SYSCONF, "A", "A"}));
  // The sections count as equal, so the keys decide.
  EXPECT_LT((Location{System::Orvex, "core", "A"}), (Location{System::Orvex, "Core", "b"}));
  // Bytes above 0x7F sort after ASCII.
  EXPECT_LT((Location{System::Orvex, "Core", "z"}), (Location{System::Orvex, "Core", "\xC3\xA9"}));
}

TEST(Layer, LoaderFillsTheLayerAndSavesOnlyWhenDirty)
{
  auto store = std::make_shared<MemoryLayerLoader::Store>();
  store->values[kCPUCore] = "1";
  {
    // Construction already loads the store's entries, and that does not make the layer dirty.
    auto layer = MakeLoadedLayer(store);
    EXPECT_EQ(layer->GetLayer(), Config::LayerType::LocalGame);
    EXPECT_FALSE(layer->IsDirty());
    EXPECT_EQ(layer->GetText({System::Orvex, "core", "cpucore"}), "1");

    // The same text is no change; letter case in the text is.
    EXPECT_FALSE(layer->Set({System::Orvex, "CORE", "CPUCORE"}, std::string("1")));
    EXPECT_FALSE(layer->IsDirty());
    layer->Save();
    EXPECT_EQ(store->saves, 0);

    // Numbers are stored as hex text of eight digits, so 5 is saved as 0x00000005.
    EXPECT_TRUE(layer->Set(kCPUCore, u32{5}));
    EXPECT_TRUE(layer->IsDirty());
    layer->Save();
    EXPECT_FALSE(layer->IsDirty());
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(store->values[kCPUCore], "0x00000005");

    layer->Save();
    EXPECT_EQ(store->saves, 1);
    // Left unsaved on purpose, for the destructor to write at the end of this block.
    EXPECT_TRUE(layer->Set({System::Orvex, "Core", "Flag"}, true));
  }
  // Destroying a dirty layer saves it.
  EXPECT_EQ(store->saves, 2);
  EXPECT_EQ(store->values[(Location{System::Orvex, "Core", "Flag"})], "True");
}

TEST(Layer, LoadAddsToTheEntriesAndMarksTheLayerClean)
{
  auto store = std::make_shared<MemoryLayerLoader::Store>();
  store->values[kCPUCore] = "1";
  auto layer = MakeLoadedLayer(store);
  const Location own{System::Orvex, "Core", "Own"};
  // This entry exists in the layer alone, so it shows that Load merges and does not clear first.
  layer->Set(own, std::string("kept"));
  store->values[kCPUCore] = "2";
  layer->Load();
  EXPECT_FALSE(layer->IsDirty());
  EXPECT_EQ(layer->GetText(own), "kept");
  EXPECT_EQ(layer->GetText(kCPUCore), "2");
}

TEST(Layer, DeletedKeysAreSkippedByReadsAndRemovedBySaving)
{
  auto store = std::make_shared<MemoryLayerLoader::Store>();
  store->values[kCPUCore] = "0x00000007";
  auto layer = MakeLoadedLayer(store);
  const Config::Info<u32> cpu_core{kCPUCore, 1};

  EXPECT_EQ(layer->Get(cpu_core), 7u);
  EXPECT_TRUE(layer->DeleteKey(kCPUCore));
  // A deleted entry counts as absent, so a second delete reports no change.
  EXPECT_FALSE(layer->DeleteKey(kCPUCore));
  EXPECT_FALSE(layer->Exists(kCPUCore));
  EXPECT_EQ(layer->GetText(kCPUCore), std::nullopt);
  // With the entry deleted, the default from cpu_core applies.
  EXPECT_EQ(layer->Get(cpu_core), 1u);
  layer->Save();
  EXPECT_EQ(store->values.count(kCPUCore), 0u);

  // Setting text over a deleted entry brings it back.
  EXPECT_TRUE(layer->Set(kCPUCore, std::string("garbage")));
  // Text that does not parse as the wanted type gives the default, not zero.
  EXPECT_EQ(layer->Get(cpu_core), 1u);
  EXPECT_EQ(layer->Get(Config::Info<bool>{kCPUCore, true}), true);
}

TEST(Layer, GetSectionReturnsOneSectionInAnyLetterCase)
{
  Config::Layer layer(Config::LayerType::Base);
  const std::vector<Location> inside{
      {System::Orvex, "Core", "A"}, {System::Orvex, "CORE", "b"}, {System::Orvex, "core", "C"}};
  // Near misses: a shorter name, longer names that begin with Core, and the same section in
  // another system.
  const std::vector<Location> outside{{System::Orvex, "Cor", "A"},
                                      {System::Orvex, "Core2", "A"},
                                      {System::Orvex, "CoreX", "A"},
                                      {System::Orvex, "Core\xC3\xA9", "A"},
                                      {System::Graphics, "Core", "A"}};
  for (const auto& location : inside)
    layer.Set(location, std::string("in"));
  for (const auto& location : outside)
    layer.Set(location, std::string("out"));

  std::vector<std::string> keys;
  for (const auto& [location, text] : layer.GetSection(System::Orvex, "core"))
  {
    keys.push_back(location.key);
    EXPECT_EQ(text, "in");
  }
  // The order ignores letter case; by plain byte order C would come before b.
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "b", "C"}));
  EXPECT_TRUE(layer.GetSection(System::Orvex, "Missing").empty());
}
