/*
 * Drives a presenter on a fake clock and a recording graphics object, and checks where the picture
 * lands, what is counted and announced, and how long it waits. A swap names an XFB by address and
 * size; the presenter then works out the target rectangle, sleeps until the planned time, draws
 * and presents, raising an event before and after. DrawingPresenter records the rectangles at the
 * draw step, while the fixture's hooks collect the event data. XFB addresses matter throughout:
 * swapping the same one twice in a row counts as a duplicate, so tests change the address whenever
 * they want a new frame.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "TestSupport/Video/WindowGfx.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/PostProcessing.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Presentation/Widescreen.h"
#include "VideoCommon/Textures/TextureCacheBase.h"

namespace
{
using namespace std::chrono_literals;
using VideoCommon::Presenter;
using TimePoint = VideoCommon::PresentClock::TimePoint;

// Host time that moves only when the presenter sleeps or the test says so.
class FakeClock final : public VideoCommon::PresentClock
{
public:
  // Returns the stored time, so time stands still between calls and tests can compare times for
  // exact equality.
  TimePoint Now() override { return now; }
  void SleepUntil(TimePoint time) override
  {
    // Records the requested time even if it has already passed, which lets a test see how late a
    // frame was planned.
    sleeps.push_back(time);
    // The maximum keeps the clock from running backwards when the requested time is already over.
    now = std::max(now, time);
  }

  // Starts well after the epoch, so the empty time point that some tests pass as the presentation
  // time lies 1000 seconds in the past and causes no wait.
  TimePoint now = TimePoint{} + 1000s;
  std::vector<TimePoint> sleeps;
};

// Remembers what it was asked to draw.
class DrawingPresenter final : public Presenter
{
public:
  using Presenter::Presenter;
  struct Draw
  {
    Rectangle target;
    Rectangle source;
  };
  std::vector<Draw> draws;

protected:
  // Replaces the real drawing at the last step, so the rectangles kept here are the ones left
  // after cropping and clipping.
  void RenderXFBToScreen(const Rectangle& target_rc, const AbstractTexture*,
                         const Rectangle& source_rc) override
  {
    draws.push_back({target_rc, source_rc});
  }
};

// Builds the presenter on top of a WindowGfx and an XfbCache held in the globals. The hooks hear
// the events of every presenter alive in a test, not just m_presenter.
class PresentTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    // The graphics object is swapped in before the cache and the presenter are built, so both are
    // created with the WindowGfx in place. TearDown takes them apart in the opposite order.
    m_saved_gfx = std::exchange(g_gfx, std::make_unique<WindowGfx>());
    m_saved_cache = std::exchange(g_texture_cache, std::make_unique<XfbCache>(*m_console));
    m_console->vi_aspect_ratio_override = 4.0f / 3.0f;
    g_active_config.aspect_mode = 2;
    g_active_config.bCrop = false;
    g_active_config.bCropCustom = false;
    g_active_config.bWidescreenHack = false;
    g_active_config.stereo_mode = 0;
    g_active_config.bSkipPresentingDuplicateXFBs = true;
    g_active_config.bImmediateXFB = false;
    auto clock = std::make_unique<FakeClock>();
    // Taken before the move below, after which the presenter owns the clock.
    m_clock = clock.get();
    m_presenter = std::make_unique<DrawingPresenter>(*m_console, std::move(clock));
    m_before = VideoEvents::BeforePresentEvent.Register([this](const PresentInfo& info)
                                                        { before.push_back(info); });
    m_after = VideoEvents::AfterPresentEvent.Register([this](const PresentInfo& info)
                                                      { after.push_back(info); });
  }
  void TearDown() override
  {
    // The hooks go first, since their callbacks write to this fixture. The presenter follows while
    // its cache and graphics object still exist, and only then are the saved globals put back.
    m_before.reset();
    m_after.reset();
    m_presenter.reset();
    g_texture_cache = std::move(m_saved_cache);
    g_gfx = std::move(m_saved_gfx);
    VideoFixture::TearDown();
  }

  WindowGfx& Gfx() const { return static_cast<WindowGfx&>(*g_gfx); }
  // The stride is twice the width, so a width of 0 also gives a stride of 0, which means no XFB.
  // The tick value 1000 comes back as the emulated timestamp, and planning for the current time
  // means the clock does not move.
  void Swap(u32 address, u32 width = 640, u32 height = 480)
  {
    m_presenter->ViSwap(address, width, width * 2, height, 1000, m_clock->now);
  }

  std::unique_ptr<DrawingPresenter> m_presenter;
  // Points into the clock owned by the presenter made in SetUp. Once m_presenter is replaced it
  // dangles, and Swap, which reads it, must not be called any more.
  FakeClock* m_clock = nullptr;
  std::vector<PresentInfo> before;
  std::vector<PresentInfo> after;

private:
  std::unique_ptr<AbstractGfx> m_saved_gfx;
  std::unique_ptr<TextureCacheBase> m_saved_cache;
  Common::EventHook m_before;
  Common::EventHook m_after;
};
} // namespace

// Each case is a picture ratio fitted into a window and centred. For 4:3 in 1920 x 1080 the width
// is 1080 * 4 / 3 = 1440, which leaves (1920 - 1440) / 2 = 240 on each side. With crop on, the
// picture grows until its 4:3 part fills the window: 1080 * 1.4 = 1512 wide in 1440, so it starts
// at -36.
TEST_F(PresentTest, TheDrawRectangleFollowsTheAspectMode)
{
  const struct
  {
    const char* what;
    int mode;
    bool crop;
    float vi_ratio;
    int window_width;
    int window_height;
    // The XFB swapped in before, or none.
    std::optional<std::pair<u32, u32>> xfb;
    Rectangle expected;
  } cases[] = {
      {"4:3 pillarboxed",
       2,
       false,
       4.0f / 3.0f,
       1920,
       1080,
       std::pair{640u, 480u},
       {240, 0, 1680, 1080}},
      {"4:3 without an XFB", 2, false, 4.0f / 3.0f, 1920, 1080, std::nullopt, {240, 0, 1680, 1080}},
      {"cropped to 4:3 reaches past the window",
       2,
       true,
       1.4f,
       1440,
       1080,
       std::nullopt,
       {-36, 0, 1476, 1080}},
      {"stretch fills the window",
       3,
       false,
       4.0f / 3.0f,
       1280,
       720,
       std::nullopt,
       {0, 0, 1280, 720}},
      {"forced 16:9", 1, false, 4.0f / 3.0f, 1920, 1080, std::nullopt, {0, 0, 1920, 1080}},
      {"16:9 letterboxed in 4:3",
       1,
       false,
       4.0f / 3.0f,
       1024,
       768,
       std::nullopt,
       {0, 96, 1024, 672}},
      {"the XFB's own proportions",
       6,
       false,
       4.0f / 3.0f,
       1920,
       1080,
       std::pair{640u, 528u},
       {640, 276, 1280, 804}},
      // 641 x 480 by the ratio, one pixel from the XFB: snapped to it.
      {"snapped to the XFB",
       2,
       false,
       641.0f / 480.0f,
       800,
       480,
       std::pair{640u, 480u},
       {80, 0, 720, 480}},
      {"not snapped two pixels off",
       2,
       false,
       642.0f / 480.0f,
       800,
       480,
       std::pair{640u, 480u},
       {79, 0, 721, 480}},
  };
  u32 address = 0;
  for (const auto& c : cases)
  {
    g_active_config.aspect_mode = c.mode;
    g_active_config.bCrop = c.crop;
    m_console->vi_aspect_ratio_override = c.vi_ratio;
    // A presenter of its own for each case, so no XFB or window size carries over from the case
    // before.
    DrawingPresenter presenter(*m_console, std::make_unique<FakeClock>());
    // Moves on even when the case has no XFB, so no two cases share an address.
    address += 0x100000;
    if (c.xfb)
      presenter.ViSwap(address, c.xfb->first, c.xfb->first * 2, c.xfb->second, 0, {});
    presenter.SetBackbuffer(c.window_width, c.window_height);
    EXPECT_EQ(presenter.GetTargetRectangle(), c.expected) << c.what;
  }

  g_active_config.aspect_mode = 3;
  m_console->vi_aspect_ratio_override = 4.0f / 3.0f;
  m_presenter->SetBackbuffer(1280, 720);
  // Passing true lets stretch mode give the window's ratio, 1280 / 720; with false the picture's
  // own 4:3 comes back.
  EXPECT_FLOAT_EQ(m_presenter->CalculateDrawAspectRatio(true), 1.7777778f);
  EXPECT_FLOAT_EQ(m_presenter->CalculateDrawAspectRatio(false), 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(g_controller_interface.GetAspectRatioAdjustment(), 1.0f);
}

// Shows which source of the ratio wins in each mode. Modes 4 and 5 use the custom sides, mode 0
// follows the widescreen detection, and the forced 4:3 of mode 2 ignores it.
TEST_F(PresentTest, CustomRatiosAndDetectedWidescreen)
{
  const struct
  {
    int mode;
    int custom_width;
    int custom_height;
    bool detected;
    float expected;
  } cases[] = {
      {4, 16, 9, false, 16.0f / 9.0f},
      {5, 21, 9, false, 21.0f / 9.0f},
      // A custom side of 0 is no ratio: the video interface's stands.
      {5, 21, 0, false, 4.0f / 3.0f},
      {0, 1, 1, true, 16.0f / 9.0f},
      {0, 1, 1, false, 4.0f / 3.0f},
      {2, 1, 1, true, 4.0f / 3.0f},
  };
  // Released rather than destroyed, because the loop assigns new managers to g_widescreen. The
  // checks inside are EXPECTs, which do not leave the function, so the restore at the end is
  // reached.
  WidescreenManager* const saved = g_widescreen.release();
  for (const auto& c : cases)
  {
    g_active_config.aspect_mode = c.mode;
    g_active_config.custom_aspect_width = c.custom_width;
    g_active_config.custom_aspect_height = c.custom_height;
    g_widescreen = std::make_unique<WidescreenManager>(*m_console);
    // The detection result is set by loading a one-byte saved state, so no picture has to be
    // analysed to get a widescreen result.
    std::vector<u8> state{static_cast<u8>(c.detected)};
    LoadFromBuffer(state, [](PointerWrap& p) { g_widescreen->DoState(p); });
    EXPECT_NEAR(m_presenter->CalculateDrawAspectRatio(), c.expected, 1e-5f) << c.mode;
  }
  g_widescreen.reset(saved);
}

// Sides are cut from a 640 x 480 source and limited to it. In the third case the left edge moves
// to 600 and the right would move to 640 - 600 = 40; it stops at 600 instead, giving zero width
// and not a negative one. Negative amounts count as 0.
TEST_F(PresentTest, CustomCropNeverPassesTheOppositeEdge)
{
  g_active_config.bCropCustom = true;
  const struct
  {
    int left, top, right, bottom;
    Rectangle expected;
  } cases[] = {
      {8, 4, 8, 4, {8, 4, 632, 476}},
      {1000, 1000, 1000, 1000, {640, 480, 640, 480}},
      {600, 0, 600, 470, {600, 0, 600, 10}},
      {-20, -20, 0, 0, {0, 0, 640, 480}},
  };
  for (const auto& c : cases)
  {
    g_active_config.iCropCustomLeft = c.left;
    g_active_config.iCropCustomTop = c.top;
    g_active_config.iCropCustomRight = c.right;
    g_active_config.iCropCustomBottom = c.bottom;
    EXPECT_EQ(m_presenter->CropSourceRect({0, 0, 640, 480}), c.expected) << c.left;
  }
}

TEST_F(PresentTest, APictureReachingPastTheWindowIsClippedWithItsSource)
{
  g_active_config.bCrop = true;
  m_console->vi_aspect_ratio_override = 1.4f;
  Swap(0x100000);
  m_presenter->SetBackbuffer(1440, 1080);
  // Forgets what has been drawn so far, so that the next swap accounts for the only entry.
  m_presenter->draws.clear();
  Swap(0x200000);
  ASSERT_EQ(m_presenter->draws.size(), 1u);
  EXPECT_EQ(m_presenter->draws[0].target, (Rectangle{0, 0, 1440, 1080}));
  // 36 of 1512 window pixels on each side, in source pixels: 36 * 640 / 1512 = 15.
  EXPECT_EQ(m_presenter->draws[0].source, (Rectangle{15, 0, 625, 480}));

  m_presenter->SetBackbuffer(1000, 1000);
  // Here 1200 x 1100 window pixels show 600 x 550 source pixels, two to one. The 100 pixels cut on
  // the left and right take 50 from the source, and the 50 cut at the top and bottom take 25.
  const auto [target, source] =
      m_presenter->ClipToBackbuffer({-100, -50, 1100, 1050}, {0, 0, 600, 550});
  EXPECT_EQ(target, (Rectangle{0, 0, 1000, 1000}));
  EXPECT_EQ(source, (Rectangle{50, 25, 550, 525}));
}

// The scale is the picture's size over the XFB's, rounded up: 1440 / 640 = 2.25 gives 3. It is
// limited by the configured maximum, which is read at the time of the call, as the drop to 2
// without a new swap shows.
TEST_F(PresentTest, AutomaticScaleAndSuggestedWindowSize)
{
  Swap(0x100000);
  m_presenter->SetBackbuffer(1920, 1080);
  // 1440 x 1080 over 640 x 480.
  EXPECT_EQ(m_presenter->GetAutoResolutionScale(), 3);
  Config::SetCurrent(Config::GFX_MAX_INTERNAL_RESOLUTION, 2);
  EXPECT_EQ(m_presenter->GetAutoResolutionScale(), 2);
  Config::SetCurrent(Config::GFX_MAX_INTERNAL_RESOLUTION, 12);
  // With the automatic internal resolution a new scale rebuilds the EFB.
  g_active_config.iEFBScale = 0;
  // Counts textures created since the fixture started, not those alive, so an unchanged number
  // means that the EFB was not rebuilt.
  const auto efb_textures = [this] {
    return std::count(Gfx().texture_names.begin(), Gfx().texture_names.end(), "EFB color texture");
  };
  m_presenter->SetBackbuffer(3840, 2160);
  // A 2880 x 2160 picture over 640 x 480 is 4.5 and rounds up to 5.
  EXPECT_EQ(m_presenter->GetAutoResolutionScale(), 5);
  EXPECT_EQ(efb_textures(), 1);
  m_presenter->SetBackbuffer(3840, 2000);
  // At a height of 2000 the ratio is 2000 / 480 = 4.17, which still rounds up to 5, so there is
  // nothing to rebuild.
  EXPECT_EQ(efb_textures(), 1);
  // Without an XFB there is no size to divide by, and the scale falls back to 1.
  Swap(0x200000, 0, 0);
  EXPECT_EQ(m_presenter->GetAutoResolutionScale(), 1);

  Swap(0x300000);
  EXPECT_EQ(m_presenter->GetSuggestedWindowSize(), std::make_tuple(640, 480));
  g_active_config.aspect_mode = 1;
  Swap(0x400000);
  // 480 * 16 / 9 = 853.3, cut to 853. Each setting change is followed by a swap to a new address
  // before the size is read.
  EXPECT_EQ(m_presenter->GetSuggestedWindowSize(), std::make_tuple(853, 480));
  g_active_config.bCrop = true;
  g_active_config.aspect_mode = 2;
  Swap(0x500000);
  // Cropping a picture that is already 4:3 to 4:3 removes nothing, so the size equals that of the
  // XFB.
  EXPECT_EQ(m_presenter->GetSuggestedWindowSize(), std::make_tuple(640, 480));
}

// A swap that reaches the screen raises the present count by two, a bare Present by one and a
// skipped duplicate also by one. The frame count rises only with new XFBs.
TEST_F(PresentTest, CountersDuplicatesAndTheEvents)
{
  m_presenter->SetBackbuffer(1920, 1080);
  Swap(0x100000);
  Swap(0x200000);
  // Two swaps of two each; the SetBackbuffer before them added nothing.
  EXPECT_EQ(m_presenter->GetPresentCount(), 4u);
  EXPECT_EQ(m_presenter->GetFrameCount(), 2u);
  m_presenter->Present();
  EXPECT_EQ(m_presenter->GetPresentCount(), 5u);

  // The same entry again: a duplicate, announced and not presented.
  Swap(0x200000);
  // Two swaps and the duplicate; the bare Present in between raised no event.
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[2].reason, PresentInfo::PresentReason::VideoInterfaceDuplicate);
  // The events number frames from 0, so the second XFB is frame 1 and its duplicate keeps that
  // number. The present count of 5 is the value from before this swap added its own.
  EXPECT_EQ(before[2].frame_count, 1u);
  EXPECT_EQ(before[2].present_count, 5u);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(m_presenter->GetPresentCount(), 6u);
  // The two swaps and the bare Present drew; the duplicate did not.
  EXPECT_EQ(m_presenter->draws.size(), 3u);

  Swap(0x300000);
  EXPECT_EQ(before.back().reason, PresentInfo::PresentReason::VideoInterface);
  EXPECT_EQ(before.back().frame_count, 2u);

  g_active_config.bSkipPresentingDuplicateXFBs = false;
  Swap(0x300000);
  // With skipping off the duplicate goes through to the screen and raises the second event too,
  // still under the frame number of the XFB it repeats.
  EXPECT_EQ(after.back().reason, PresentInfo::PresentReason::VideoInterfaceDuplicate);
  EXPECT_EQ(after.back().frame_count, 2u);
  EXPECT_EQ(after.size(), 4u);

  // A swap of no size drops the entry: only the counters move.
  const int presents = Gfx().presents;
  Swap(0x400000, 0, 0);
  EXPECT_FALSE(m_presenter->HasXFBEntry());
  EXPECT_EQ(Gfx().presents, presents);
}

// Calls PresentXfbCopy directly, twice within one field. With the cap on only the first gets
// through; with it off both do.
TEST_F(PresentTest, XfbCopiesAreCappedToOnePerField)
{
  m_presenter->SetBackbuffer(1920, 1080);
  // Supplies the tick value that the copies report as their emulated timestamp, since
  // PresentXfbCopy takes none itself.
  m_presenter->SetNextSwapTicks(5000, m_clock->now + 8ms);
  for (const bool cap : {true, false})
  {
    Config::SetCurrent(Config::GFX_HACK_CAP_IMMEDIATE_XFB, cap);
    // Marks a new field, so a copy presented in the previous round does not use up this round's
    // allowance.
    VideoEvents::VIEndFieldEvent.Trigger();
    after.clear();
    m_presenter->PresentXfbCopy(0x100000, 640, 1280, 480);
    m_presenter->PresentXfbCopy(0x200000, 640, 1280, 480);
    EXPECT_EQ(after.size(), cap ? 1u : 2u);
    EXPECT_EQ(after[0].reason, PresentInfo::PresentReason::Immediate);
    EXPECT_EQ(after[0].emulated_timestamp, 5000u);
    EXPECT_TRUE(after[0].xfb_copy_hashes.empty());
  }
}

// The cases build on each other through one presenter, whose offset carries over. Without
// smoothing the offset is the full earliness, or 0 when late, and the sleep is not shifted. With
// smoothing the sleep is the planned time plus the offset: from 0, 5 ms early moves it to -50 us,
// and the late frame after that halves it to -25 us. Reordering the cases changes the last two
// results.
TEST_F(PresentTest, PacingSleepsUntilThePlannedTime)
{
  m_presenter->SetBackbuffer(1920, 1080);
  const struct
  {
    bool smooth;
    bool rush;
    std::chrono::nanoseconds planned_in;
    std::chrono::nanoseconds expected_sleep_from_now;
    s64 expected_offset;
  } cases[] = {
      {false, false, 5ms, 5ms, -5'000'000},
      {false, true, 5ms, 0ms, -5'000'000},
      // Late: presented at once.
      {false, false, -3ms, -3ms, 0},
      // Smoothing: a hundredth of the earliness first, then halfway back when late.
      {true, false, 5ms, 5ms - 50us, -50'000},
      {true, false, -1ms, -1ms - 25us, -25'000},
  };
  u32 address = 0x100000;
  for (const auto& c : cases)
  {
    Config::SetCurrent(Config::MAIN_SMOOTH_EARLY_PRESENTATION, c.smooth);
    Config::SetCurrent(Config::MAIN_RUSH_FRAME_PRESENTATION, c.rush);
    m_clock->sleeps.clear();
    // Read again for each case, because an early frame has moved the clock forward.
    const TimePoint now = m_clock->now;
    // The address advances with each case, so no swap is a duplicate and each one is presented.
    m_presenter->ViSwap(address += 0x100000, 640, 1280, 480, 0, now + c.planned_in);
    ASSERT_EQ(m_clock->sleeps.size(), 1u);
    EXPECT_EQ(m_clock->sleeps[0] - now, c.expected_sleep_from_now);
    EXPECT_EQ(m_presenter->GetPresentOffsetNs(), c.expected_offset);
    // When late, the clock has not moved, so the reported time is the current one and not the
    // planned one that has passed.
    EXPECT_EQ(after.back().actual_present_time, m_clock->now);
    EXPECT_EQ(after.back().present_time_accuracy,
              PresentInfo::PresentTimeAccuracy::PresentCallTime);
  }
}

// A backbuffer that cannot be bound costs only the drawing. The sleep and the present still
// happen, so emulation keeps its pace.
TEST_F(PresentTest, AnUnboundBackbufferStillPacesAndPresents)
{
  m_presenter->SetBackbuffer(1920, 1080);
  Gfx().backbuffer_bindable = false;
  Swap(0x100000);
  EXPECT_TRUE(m_presenter->draws.empty());
  EXPECT_EQ(Gfx().presents, 1);
  EXPECT_EQ(m_clock->sleeps.size(), 1u);

  // Without utility drawing the XFB is shown as an image.
  Gfx().utility_drawing = false;
  Swap(0x200000);
  ASSERT_EQ(Gfx().shown_images.size(), 1u);
  // The image path is given the whole XFB rectangle, not the picture's place in the window.
  EXPECT_EQ(Gfx().shown_images[0], (Rectangle{0, 0, 640, 480}));
}

TEST_F(PresentTest, InitializeShowsOneBlackFrameAndCreatesThePostProcessor)
{
  // Set before Initialize, which takes the window's size, scale and format from it.
  Gfx().surface = {1280, 720, 2.0f, AbstractTextureFormat::BGRA8};
  ASSERT_TRUE(m_presenter->Initialize());
  EXPECT_EQ(m_presenter->GetBackbufferWidth(), 1280);
  EXPECT_EQ(m_presenter->GetBackbufferHeight(), 720);
  EXPECT_EQ(m_presenter->GetBackbufferScale(), 2.0f);
  EXPECT_EQ(m_presenter->GetBackbufferFormat(), AbstractTextureFormat::BGRA8);
  EXPECT_EQ(Gfx().binds, 1);
  EXPECT_EQ(Gfx().presents, 1);
  ASSERT_NE(m_presenter->GetPostProcessor(), nullptr);
  EXPECT_TRUE(m_presenter->GetPostProcessor()->HasUserPipeline());

  // The shader-name change bit recompiles after the GPU is idle.
  g_config_changed_event.Trigger(CONFIG_CHANGE_BIT_POST_PROCESSING_SHADER);
  // The total is 1, so Initialize itself did not wait; the wait belongs to the changed shader
  // name.
  EXPECT_EQ(Gfx().gpu_idle_waits, 1);

  // Headless: nothing of the surface is touched, presents only count.
  std::unique_ptr<AbstractGfx> window = std::exchange(g_gfx, std::make_unique<Null::NullGfx>());
  // Made after the exchange, so it is built and initialised against the null graphics object.
  DrawingPresenter headless(*m_console, std::make_unique<FakeClock>());
  EXPECT_TRUE(headless.Initialize());
  EXPECT_EQ(headless.GetBackbufferWidth(), 0);
  headless.ViSwap(0x100000, 640, 1280, 480, 0, {});
  EXPECT_TRUE(headless.draws.empty());
  // The same two counts as for a swap that is shown.
  EXPECT_EQ(headless.GetPresentCount(), 2u);
  // Puts the WindowGfx back before TearDown, so it is there while the fixture's presenter and
  // cache are destroyed.
  g_gfx = std::move(window);
}

// Pins the size of the saved section, so a changed field shows up here. Loading presents the saved
// XFB again at once, with the timestamp from its swap.
TEST_F(PresentTest, TheSavestateSectionIsThirtyTwoBytesAndALoadRepresents)
{
  m_presenter->SetBackbuffer(1920, 1080);
  Swap(0x100000);
  Swap(0x200000);
  // Looks up m_presenter on each call, so the same lambda works on the replacement made further
  // down.
  const auto do_state = [this](PointerWrap& p) { m_presenter->DoState(p); };
  std::vector<u8> saved = SaveToBuffer(do_state);
  ASSERT_EQ(saved.size(), 32u);

  int frame_ends = 0;
  // Unregisters when the test ends. It is declared after the counter and so destroyed before it,
  // which keeps the captured reference valid.
  Common::EventHook frame_end = VideoEvents::FrameEndEvent.Register(
      [&frame_ends](VideoCommon::ConsoleServices&) { ++frame_ends; });
  after.clear();
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_EQ(frame_ends, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].reason, PresentInfo::PresentReason::Immediate);
  EXPECT_EQ(after[0].emulated_timestamp, 1000u);
  // The re-present counted one more frame; the section holds the loaded count again.
  m_presenter.reset(new DrawingPresenter(*m_console, std::make_unique<FakeClock>()));
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_EQ(SaveToBuffer(do_state).size(), 32u);
  // The section held 2 frames from the two swaps, and presenting again after the load added one.
  EXPECT_EQ(m_presenter->GetFrameCount(), 3u);

  // A state saved before any XFB (stride 0) does not present.
  DrawingPresenter fresh(*m_console, std::make_unique<FakeClock>());
  // Saved from a presenter that has had no swap, then loaded into one that does have an XFB, which
  // shows that the loaded state decides and not the one in place.
  std::vector<u8> empty = SaveToBuffer([&fresh](PointerWrap& p) { fresh.DoState(p); });
  after.clear();
  ASSERT_TRUE(LoadFromBuffer(empty, do_state));
  EXPECT_TRUE(after.empty());
}
