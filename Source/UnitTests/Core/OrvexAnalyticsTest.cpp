#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/OrvexAnalytics.h"
#include "Core/System.h"
#include "GameQuirks/GameQuirk.h"
#include "TestSupport/MemoryLayerLoader.h"

namespace
{
bool Has(const std::string& report, const std::string& key)
{
  // A key is encoded as type 0, its length, then its bytes.
  return report.find(std::string(1, '\0') + char(key.size()) + key) != std::string::npos;
}
} // namespace

TEST(OrvexAnalyticsTest, ReportsAreBuiltAndTheIdKept)
{
  auto store = std::make_shared<MemoryLayerLoader::Store>();
  Config::AddLayer(std::make_unique<MemoryLayerLoader>(Config::LayerType::Base, store));
  SConfig::Init(Core::System::GetInstance());

  OrvexAnalytics& analytics = OrvexAnalytics::Instance();
  const std::string id = Config::Get(Config::MAIN_ANALYTICS_ID);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_GE(store->saves, 1);

  const std::string base = analytics.GetBaseReport();
  for (const char* key : {"version-desc", "version-hash", "version-branch", "version-dist",
                          "update-track", "cpu-summary", "os-type"})
  {
    EXPECT_TRUE(Has(base, key)) << key;
  }

  // Before a game start the sampling window is open at once: 100 samples make one report.
  for (int i = 0; i < 100; ++i)
    analytics.AddPerformanceSample({1.25, u32(i), 7});
  EXPECT_TRUE(Has(analytics.GetLastReport(), "draw-calls"));

  analytics.ReportGameStarted();
  const std::string game_start = analytics.GetLastReport();
  EXPECT_TRUE(Has(game_start, "cfg-gfx-shader-compilation-mode"));
  EXPECT_TRUE(Has(game_start, "has-controller"));
  EXPECT_FALSE(Has(game_start, "cfg-video-backend"));
  EXPECT_NE(game_start.find("game-start"), std::string::npos);
  EXPECT_EQ(analytics.GameReportId().size(), 16u);

  analytics.ReportGameQuirk(GameQuirk::ReadsBoundingBox);
  EXPECT_NE(analytics.GetLastReport().find("reads-bounding-box"), std::string::npos);
  analytics.ReportGameQuirk(GameQuirk::UsesCPPerfCommand);
  const std::string second = analytics.GetLastReport();
  analytics.ReportGameQuirk(GameQuirk::UsesCPPerfCommand); // once per game start
  EXPECT_EQ(analytics.GetLastReport(), second);
  analytics.ReportGameQuirk(GameQuirk::ReadsBoundingBox);
  EXPECT_EQ(analytics.GetLastReport(), second);

  // The console makes the collector the sink of the quirks that code below it reports.
  Core::System::GetInstance();
  ReportGameQuirk(GameQuirk::UsesUnknownXFCommand);
  EXPECT_NE(analytics.GetLastReport().find("uses-unknown-xf-command"), std::string::npos);

  // The id survives: a new game start gives the same report id.
  const std::string report_id = analytics.GameReportId();
  analytics.ReportGameStarted();
  EXPECT_EQ(analytics.GameReportId(), report_id);
  EXPECT_EQ(Config::Get(Config::MAIN_ANALYTICS_ID), id);
}
