/*
 * Assembles usage reports in three layers, each made by copying the one before and adding keys.
 * The constructor builds a base record of build and host facts, each game start copies it into a
 * game record with the current settings, and each event copies the game record and adds its own
 * type and data. ReportGameStarted therefore has to run before quirks or performance samples are
 * reported: it fills the record they copy and resets the quirk flags and the sampling clock.
 * Finished reports go through SendReport, which shares one mutex with ApplyConfig so that the back
 * end is not swapped in the middle of a submission.
 */
#include "Core/OrvexAnalytics.h"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Crypto/SHA1.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Host/OSVersion.h"
#include "Common/Math/Random.h"
#include "Common/Thread/Timer.h"
#include "Common/Version.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/HW/GCPad.h"
#include "InputCommon/GCAdapter.h"
#include "InputCommon/InputConfig.h"

namespace
{
// Never contacted: reports are dropped before they reach the back end.
constexpr const char* kAnalyticsEndpoint = "https://analytics.velmora.invalid/report";

// Indexed by the numeric value of GameQuirk, so the order here must follow the enum exactly. A
// surplus name fails to compile, but a missing one does not: the last entries would silently
// become null pointers.
constexpr std::array<const char*, static_cast<size_t>(GameQuirk::Count)> kQuirkNames = {
    "uses-DVDLowStopLaser",
    "uses-DVDLowOffset",
    "uses-DVDLowReadDiskBca",
    "uses-DVDLowRequestDiscStatus",
    "uses-DVDLowRequestRetryNumber",
    "uses-DVDLowSerMeasControl",
    "uses-different-partition-command",
    "uses-di-interrupt-command",
    "mismatched-gpu-texgens-between-xf-and-bp",
    "mismatched-gpu-colors-between-xf-and-bp",
    "uses-uncommon-wd-mode",
    "uses-wd-unimplemented-ioctl",
    "uses-unknown-bp-command",
    "uses-unknown-cp-command",
    "uses-unknown-xf-command",
    "uses-maybe-invalid-cp-command",
    "uses-cp-perf-command",
    "uses-unimplemented-ax-command",
    "uses-ax-initial-time-delay",
    "uses-ax-wiimote-lowpass",
    "uses-ax-wiimote-biquad",
    "sets-xf-clipdisable-bit-0",
    "sets-xf-clipdisable-bit-1",
    "sets-xf-clipdisable-bit-2",
    "mismatched-gpu-colors-between-cp-and-xf",
    "mismatched-gpu-normals-between-cp-and-xf",
    "mismatched-gpu-tex-coords-between-cp-and-xf",
    "mismatched-gpu-matrix-indices-between-cp-and-xf",
    "reads-bounding-box",
    "invalid-position-component-format",
    "invalid-normal-component-format",
    "invalid-texture-coordinate-component-format",
    "invalid-color-component-format",
};

// The capability flags of the active video back end, in report order. No back end exists in
// this build yet, so none is active and every flag reads false.
constexpr std::array<const char*, 16> kBackendCapabilities = {
    "gpu-has-exclusive-fullscreen",
    "gpu-has-dual-source-blend",
    "gpu-has-primitive-restart",
    "gpu-has-geometry-shaders",
    "gpu-has-3d-vision",
    "gpu-has-early-z",
    "gpu-has-binding-layout",
    "gpu-has-bbox",
    "gpu-has-fragment-stores-and-atomics",
    "gpu-has-gs-instancing",
    "gpu-has-post-processing",
    "gpu-has-palette-conversion",
    "gpu-has-clip-control",
    "gpu-has-ssaa",
    "gpu-has-logic-ops",
    "gpu-has-framebuffer-fetch",
};

// Fills all eight bytes, so the whole 64-bit range is possible, zero included. Callers that need a
// smaller range take a remainder.
u64 RandomU64()
{
  u64 value;
  Common::Random::Generate(&value, sizeof(value));
  return value;
}

// Mode 0 and any number outside 1 to 3 read as "sync", so an unexpected setting still yields a
// valid name and never a null pointer.
const char* ShaderCompilationModeName(int mode)
{
  switch (mode)
  {
  case 1:
    return "sync-ubershaders";
  case 2:
    return "async-ubershaders";
  case 3:
    return "async-skip-rendering";
  default:
    return "sync";
  }
}
} // namespace

OrvexAnalytics& OrvexAnalytics::Instance()
{
  // A function-local static is built on the first call, and the language makes that safe between
  // threads. The constructor reads settings, so the configuration must be loaded before anything
  // calls this.
  static OrvexAnalytics s_instance;
  return s_instance;
}

OrvexAnalytics::OrvexAnalytics()
{
  // Must be set before ApplyConfig, which picks the back end from this member and does not read
  // the setting itself.
  m_last_enabled = Config::Get(Config::MAIN_ANALYTICS_ENABLED);
  ApplyConfig();
  BuildBaseInfo();
  // The callback captures this object, so it has to be unregistered before the object goes away;
  // the destructor does that with the ID kept here.
  m_config_callback_id = Config::AddConfigChangedCallback(
      [this]
      {
        const bool enabled = Config::Get(Config::MAIN_ANALYTICS_ENABLED);
        // The callback is not tied to one setting, so the comparison keeps unrelated changes from
        // replacing the back end.
        if (enabled != m_last_enabled)
        {
          // Stored before ApplyConfig, which can itself change the configuration while it holds
          // m_reporter_mutex. Should that run this callback again, the values already match and it
          // returns without trying to take the same non-recursive mutex twice.
          m_last_enabled = enabled;
          ApplyConfig();
        }
      });
  m_has_config_callback = true;
}

OrvexAnalytics::~OrvexAnalytics()
{
  if (m_has_config_callback)
    Config::RemoveConfigChangedCallback(m_config_callback_id);
}

// Selects the back end from m_last_enabled and makes sure a user ID exists. The ID is loaded or
// created even when reporting is off, because GameReportId depends on it.
void OrvexAnalytics::ApplyConfig()
{
  std::lock_guard lock(m_reporter_mutex);
  if (m_last_enabled)
    m_reporter.SetBackend(std::make_shared<Common::HttpAnalyticsBackend>(kAnalyticsEndpoint));
  else
    m_reporter.SetBackend(nullptr);
  m_reporter.Wake();

  m_unique_id = Config::Get(Config::MAIN_ANALYTICS_ID);
  // An empty setting means no ID has been stored yet. Two random halves are padded to 16 hex
  // digits each, so the ID is always 32 characters: halves of 0x1 and 0xab give
  // 000000000000000100000000000000ab. Saving it at once keeps the same ID for later runs.
  if (m_unique_id.empty())
  {
    const u64 high = RandomU64();
    const u64 low = RandomU64();
    m_unique_id = fmt::format("{:016x}{:016x}", high, low);
    Config::SetBase(Config::MAIN_ANALYTICS_ID, m_unique_id);
    Config::Save();
  }
}

// Hashes the user ID joined with the game ID and keeps the first 8 of the 20 digest bytes as 16
// hex digits. The same user and game always give the same value, while another game gives a
// different one. Reports carry this value and not the user ID itself.
std::string OrvexAnalytics::GameReportId() const
{
  const std::string input = m_unique_id + SConfig::GetInstance().GetGameID();
  const auto digest =
      Common::SHA1::CalculateDigest(reinterpret_cast<const u8*>(input.data()), input.size());
  std::string id;
  for (size_t i = 0; i < 8; ++i)
    id += fmt::format("{:02x}", digest[i]);
  return id;
}

// Runs once, from the constructor, so the update track in the reports is the one that was set at
// that time.
void OrvexAnalytics::BuildBaseInfo()
{
  Common::AnalyticsReportBuilder builder;
  builder.AddData("version-desc", Common::GetShortGitRevision());
  builder.AddData("version-hash", Common::GetGitRevision());
  builder.AddData("version-branch", Common::GetGitBranch());
  builder.AddData("version-dist", Common::GetProductName());
  builder.AddData("update-track", Config::Get(Config::MAIN_AUTOUPDATE_UPDATE_TRACK));
  builder.AddData("cpu-summary", Common::cpu_info.Summarize());
  const Common::HostOSVersion os = Common::GetHostOSVersion();
  builder.AddData("os-type", os.name);
  // The key itself depends on the host system: a prefix of "abc" would give "abc-major",
  // "abc-minor" and "abc-build".
  builder.AddData(fmt::format("{}-major", os.key_prefix), os.numbers[0]);
  builder.AddData(fmt::format("{}-minor", os.key_prefix), os.numbers[1]);
  builder.AddData(fmt::format("{}-build", os.key_prefix), os.numbers[2]);
  m_base_builder = builder;
}

// Starts from a copy of the base record, so keys of an earlier game never pile up. The settings
// are a snapshot: quirk and performance reports repeat the values read here, even if the user
// changes a setting during play.
void OrvexAnalytics::BuildGameInfo()
{
  Common::AnalyticsReportBuilder builder(m_base_builder);
  builder.AddData("gameid", SConfig::GetInstance().GetGameID());
  builder.AddData("id", GameReportId());
  builder.AddData("cfg-dsp-hle", Config::Get(Config::MAIN_DSPHLE));
  builder.AddData("cfg-dsp-jit", Config::Get(Config::MAIN_DSP_JIT));
  builder.AddData("cfg-dsp-thread", Config::Get(Config::MAIN_DSP_THREAD));
  builder.AddData("cfg-cpu-thread", Config::Get(Config::MAIN_CPU_THREAD));
  builder.AddData("cfg-fastmem", Config::Get(Config::MAIN_FASTMEM));
  builder.AddData("cfg-syncgpu", Config::Get(Config::MAIN_SYNC_GPU));
  builder.AddData("cfg-audio-backend", Config::Get(Config::MAIN_AUDIO_BACKEND));
  builder.AddData("cfg-oc-enable", Config::Get(Config::MAIN_OVERCLOCK_ENABLE));
  builder.AddData("cfg-oc-factor", Config::Get(Config::MAIN_OVERCLOCK));
  builder.AddData("cfg-vi-oc-enable", Config::Get(Config::MAIN_VI_OVERCLOCK_ENABLE));
  builder.AddData("cfg-vi-oc-factor", Config::Get(Config::MAIN_VI_OVERCLOCK));
  builder.AddData("cfg-render-to-main", Config::Get(Config::MAIN_DISPLAY_RENDER_TO_MAIN));
  // "cfg-video-backend" is left out: no video back end is active.
  builder.AddData("cfg-gfx-multisamples", Config::Get(Config::GFX_MSAA));
  builder.AddData("cfg-gfx-ssaa", Config::Get(Config::GFX_SSAA));
  builder.AddData("cfg-gfx-anisotropy", s32(Config::Get(Config::GFX_ENHANCE_MAX_ANISOTROPY)));
  builder.AddData("cfg-gfx-vsync", Config::Get(Config::GFX_VSYNC));
  builder.AddData("cfg-gfx-aspect-ratio", s32(Config::Get(Config::GFX_ASPECT_RATIO)));
  builder.AddData("cfg-gfx-efb-access", Config::Get(Config::GFX_HACK_EFB_ACCESS_ENABLE));
  builder.AddData("cfg-gfx-efb-copy-format-changes",
                  Config::Get(Config::GFX_HACK_EFB_EMULATE_FORMAT_CHANGES));
  // The setting says that copies stay in textures while the key says that they go to RAM, hence
  // the negation. The XFB key below works the same way.
  builder.AddData("cfg-gfx-efb-copy-ram", !Config::Get(Config::GFX_HACK_EFB_TO_TEXTURE_ENABLE));
  builder.AddData("cfg-gfx-xfb-copy-ram", !Config::Get(Config::GFX_HACK_XFB_TO_TEXTURE_ENABLE));
  builder.AddData("cfg-gfx-defer-efb-copies", Config::Get(Config::GFX_HACK_DEFER_EFB_COPIES));
  builder.AddData("cfg-gfx-immediate-xfb", !Config::Get(Config::GFX_HACK_IMMEDIATE_XFB_ENABLE));
  builder.AddData("cfg-gfx-efb-copy-scaled", Config::Get(Config::GFX_HACK_EFB_SCALED_COPY));
  const int internal_resolution = Config::Get(Config::GFX_INTERNAL_RESOLUTION);
  builder.AddData("cfg-gfx-internal-resolution", s32(internal_resolution));
  builder.AddData("cfg-gfx-tc-samples",
                  s32(Config::Get(Config::GFX_SAFE_TEXTURE_CACHE_COLOR_SAMPLES)));
  builder.AddData("cfg-gfx-stereo-mode", s32(Config::Get(Config::GFX_STEREO_STEREO_MODE)));
  builder.AddData("cfg-gfx-stereo-per-eye-resolution-full",
                  Config::Get(Config::GFX_STEREO_STEREO_PER_EYE_RESOLUTION_FULL));
  builder.AddData("cfg-gfx-hdr", s32(Config::Get(Config::GFX_ENHANCE_HDR_OUTPUT) ? 1 : 0));
  builder.AddData("cfg-gfx-per-pixel-lighting", Config::Get(Config::GFX_ENABLE_PIXEL_LIGHTING));
  builder.AddData("cfg-gfx-shader-compilation-mode",
                  ShaderCompilationModeName(Config::Get(Config::GFX_SHADER_COMPILATION_MODE)));
  builder.AddData("cfg-gfx-wait-for-shaders",
                  Config::Get(Config::GFX_WAIT_FOR_SHADERS_BEFORE_STARTING));
  builder.AddData("cfg-gfx-fast-depth", Config::Get(Config::GFX_FAST_DEPTH_CALC));
  // An internal resolution of 1 reports false whatever the rounding setting says; with a
  // resolution of 2 the setting decides.
  builder.AddData("cfg-gfx-vertex-rounding",
                  Config::Get(Config::GFX_HACK_VERTEX_ROUNDING) && internal_resolution != 1);
  // "gpu-adapter" is left out: there is no back end to name one.
  for (const char* capability : kBackendCapabilities)
    builder.AddData(capability, false);
  // Netplay, input movies and the controller adapter do not exist in this build yet.
  builder.AddData("netplay", false);
  builder.AddData("movie", false);
  builder.AddData("gcadapter-detected", GCAdapter::IsDetected(nullptr));
  // True when the pad at index 0 is driven by a gamepad device or when an adapter is detected, so
  // either one is enough.
  builder.AddData("has-controller", Pad::GetConfig()->IsControllerControlledByGamepadDevice(0) ||
                                        GCAdapter::IsDetected(nullptr));
  m_game_builder = builder;
}

void OrvexAnalytics::ReportGameStarted()
{
  // Comes first because the start report and all later reports of this game copy the record it
  // rebuilds.
  BuildGameInfo();
  Common::AnalyticsReportBuilder report(m_game_builder);
  report.AddData("type", "game-start");
  SendReport(report);

  // Per-game state starts over: each quirk may be reported again, and samples left from an
  // unfinished batch of the previous game are dropped.
  m_reported_quirks.fill(false);
  m_performance_samples.clear();
  m_sampling_performance_info = false;
  // The first batch starts 5 to 8 minutes into the game: 300 seconds plus a random part below 180
  // seconds. A random value of 200'000'000, for example, leaves 20'000'000, so sampling starts
  // after 320 seconds.
  m_sampling_next_start_us = Common::Timer::NowUs() + 300'000'000 + RandomU64() % 180'000'000;
}

// Reports each quirk at most once per game. Values outside the table, GameQuirk::Count among them,
// are ignored, which also protects the name lookup below.
void OrvexAnalytics::ReportGameQuirk(GameQuirk quirk)
{
  const auto index = static_cast<size_t>(quirk);
  if (index >= m_reported_quirks.size() || m_reported_quirks[index])
    return;
  m_reported_quirks[index] = true;
  Common::AnalyticsReportBuilder report(m_game_builder);
  report.AddData("type", "quirk");
  report.AddData("quirk", kQuirkNames[index]);
  SendReport(report);
}

// Collects samples only while a batch is open and sends them as one report when there are 100.
// Outside a batch the sample is discarded and the list stays empty.
void OrvexAnalytics::AddPerformanceSample(const PerformanceSample& sample)
{
  const u64 now = Common::Timer::NowUs();
  if (now >= m_sampling_next_start_us)
  {
    // The next start is fixed when a batch opens, not when it ends, so starts are planned 30 to 33
    // minutes apart. If that time passes while a batch is still filling, only the clock moves on
    // and the batch continues.
    m_sampling_next_start_us = now + 1'800'000'000 + RandomU64() % 180'000'000;
    m_sampling_performance_info = true;
  }
  if (m_sampling_performance_info)
    m_performance_samples.push_back(sample);
  if (m_performance_samples.size() < 100)
    return;

  std::vector<u32> speed, prims, draw_calls;
  for (const PerformanceSample& s : m_performance_samples)
  {
    // Stored as whole thousandths with the rest cut off: a ratio of 0.9876 becomes 987, and full
    // speed becomes 1000.
    speed.push_back(static_cast<u32>(s.speed_ratio * 1000));
    prims.push_back(s.num_prims);
    draw_calls.push_back(s.num_draw_calls);
  }
  Common::AnalyticsReportBuilder report(m_game_builder);
  report.AddData("type", "performance");
  report.AddData("speed", speed);
  report.AddData("prims", prims);
  report.AddData("draw-calls", draw_calls);
  SendReport(report);
  m_performance_samples.clear();
  // Closes the batch, so later samples are ignored until the next planned start.
  m_sampling_performance_info = false;
}

void OrvexAnalytics::SendReport(const Common::AnalyticsReportBuilder& report)
{
  // Held over both steps, so the kept text belongs to the report submitted last, even when several
  // threads report.
  std::lock_guard lock(m_reporter_mutex);
  m_reporter.Submit(report);
  m_last_report = report.Get();
}

std::string OrvexAnalytics::GetLastReport()
{
  // The copy is made under the lock because SendReport may be replacing the string on another
  // thread.
  std::lock_guard lock(m_reporter_mutex);
  return m_last_report;
}

void OrvexAnalyticsQuirkSink::ReportGameQuirk(GameQuirk quirk)
{
  OrvexAnalytics::Instance().ReportGameQuirk(quirk);
}
