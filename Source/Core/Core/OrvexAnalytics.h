#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Analytics.h"
#include "Common/CommonTypes.h"
#include "GameQuirks/GameQuirk.h"

// Anonymous usage reports. Every report is assembled and handed to the reporter, which drops it:
// nothing is ever sent.
class OrvexAnalytics
{
public:
  struct PerformanceSample
  {
    double speed_ratio;
    u32 num_prims;
    u32 num_draw_calls;
  };

  static OrvexAnalytics& Instance();
  ~OrvexAnalytics();

  void ReportGameStarted();
  void ReportGameQuirk(GameQuirk quirk);
  void AddPerformanceSample(const PerformanceSample& sample);

  // For tests: the assembled base and game records and the last report made.
  std::string GetBaseReport() const { return m_base_builder.Get(); }
  std::string GetGameReport() const { return m_game_builder.Get(); }
  std::string GetLastReport();
  std::string GameReportId() const;

private:
  OrvexAnalytics();
  void ApplyConfig();
  void BuildBaseInfo();
  void BuildGameInfo();
  void SendReport(const Common::AnalyticsReportBuilder& report);

  std::string m_unique_id;
  u64 m_sampling_next_start_us = 0;
  bool m_sampling_performance_info = false;
  std::vector<PerformanceSample> m_performance_samples;
  std::array<bool, static_cast<size_t>(GameQuirk::Count)> m_reported_quirks{};
  Common::AnalyticsReportBuilder m_base_builder;
  Common::AnalyticsReportBuilder m_game_builder;
  std::mutex m_reporter_mutex;
  Common::AnalyticsReporter m_reporter;
  std::string m_last_report;
  u64 m_config_callback_id = 0;
  bool m_has_config_callback = false;
  bool m_last_enabled = false;
};

// The console's quirk sink: hands every report to the collector, which is built on first use.
class OrvexAnalyticsQuirkSink final : public GameQuirkSink
{
public:
  void ReportGameQuirk(GameQuirk quirk) override;
};
