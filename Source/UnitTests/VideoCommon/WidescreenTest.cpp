/*
 * Checks how WidescreenManager chooses between 4:3 and 16:9, from the vertex counts of each frame
 * or from settings that force the answer. The fixture puts neutral settings into shared globals
 * and the console object; a test then changes what it needs, builds a manager, feeds it hand-made
 * counts or triggers an event, and reads back the flag and the heuristic state. The order matters,
 * because a new manager already takes its starting value from the settings. The flag and the state
 * are checked separately, since a frame can change one and leave the other.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Presentation/Widescreen.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
using Stats = VertexManagerBase::FlushStatistics;
using State = WidescreenHeuristicState;

// All four arguments have the same type, so a swapped pair still compiles: perspective comes
// before orthographic, and normal before anamorphic in each pair.
Stats Counts(u64 persp_normal, u64 persp_anamorphic, u64 ortho_normal, u64 ortho_anamorphic)
{
  Stats stats;
  stats.perspective.normal_vertex_count = persp_normal;
  stats.perspective.anamorphic_vertex_count = persp_anamorphic;
  stats.orthographic.normal_vertex_count = ortho_normal;
  stats.orthographic.anamorphic_vertex_count = ortho_anamorphic;
  return stats;
}

class WidescreenTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    // The base runs first, so that the values below stand on top of whatever it sets up.
    VideoFixture::SetUp();
    m_console->wii_override = false;
    g_active_config.aspect_mode = 0;
    g_active_config.suggested_aspect_mode = 0;
    g_active_config.bWidescreenHack = false;
    // One kind must outnumber the other by more than this factor: with 100 normal vertices, 301
    // anamorphic ones pass and 300, exactly three times as many, do not.
    g_active_config.widescreen_heuristic_transition_threshold = 3;
  }
};
} // namespace

TEST_F(WidescreenTest, TheHeuristicDecidesOnStrictMajorities)
{
  // Used as a first frame to bring the manager to 16:9, so that the second frame shows whether it
  // keeps or undoes that.
  const Stats kAnamorphicFrame = Counts(100, 301, 0, 0);
  const struct
  {
    const char* what;
    // Fed in order to one manager; the expectations hold after the last frame.
    std::vector<Stats> frames;
    bool widescreen;
    // The verdict on the last frame alone. It can disagree with the flag: "menu after 3D" ends as
    // FoundStandard and still stays wide.
    State state;
  } cases[] = {
      {"301 against 100 anamorphic", {Counts(100, 301, 0, 0)}, true, State::FoundAnamorphic},
      {"300 against 100 is no majority", {Counts(100, 300, 0, 0)}, false, State::Undecided},
      {"undecided keeps 16:9", {kAnamorphicFrame, Counts(100, 300, 0, 0)}, true, State::Undecided},
      {"perspective standard",
       {kAnamorphicFrame, Counts(301, 100, 0, 0)},
       false,
       State::FoundStandard},
      {"orthographic anamorphic alone", {Counts(0, 0, 10, 31)}, true, State::FoundAnamorphic},
      // Orthographic draws alone undo 16:9 only right after they looked anamorphic.
      {"menu after 3D", {kAnamorphicFrame, Counts(0, 0, 1000, 0)}, true, State::FoundStandard},
      {"menu after a wide menu",
       {Counts(0, 0, 0, 100), Counts(0, 0, 1000, 0)},
       false,
       State::FoundStandard},
      {"no draws", {kAnamorphicFrame, Counts(0, 0, 0, 0)}, true, State::Undecided},
  };
  for (const auto& c : cases)
  {
    // A new manager for each row, as the flag carries over from frame to frame.
    WidescreenManager manager(*m_console);
    for (const Stats& frame : c.frames)
      manager.UpdateWidescreenHeuristic(frame);
    EXPECT_EQ(manager.IsWidescreen(), c.widescreen) << c.what;
    EXPECT_EQ(manager.GetHeuristicState(), c.state) << c.what;
  }
}

TEST_F(WidescreenTest, SettingsForceTheDecision)
{
  const struct
  {
    bool wii;
    // Counts on the Wii only: the third row sets it with wii false, and nothing is forced.
    bool wii_ar;
    // Gives way to the aspect mode: 2 here forces 4:3 when aspect is 0, and a 1 here loses to an
    // aspect of 2.
    int suggested;
    int aspect;
    bool hack;
    // Empty when the settings leave the choice to the heuristic. A forced value does not always
    // stop the heuristic: the second row starts at a forced false, and one anamorphic frame still
    // turns it wide.
    std::optional<bool> forced;
    // After one frame of anamorphic draws.
    bool widescreen_after_frame;
    State state;
  } cases[] = {
      {true, true, 0, 0, false, true, true, State::FoundAnamorphic},
      {true, false, 0, 0, false, false, true, State::FoundAnamorphic},
      {false, true, 0, 0, false, std::nullopt, true, State::FoundAnamorphic},
      {false, false, 2, 0, false, false, false, State::Skipped},
      {false, false, 1, 2, false, false, false, State::Skipped},
      {false, false, 0, 2, false, false, false, State::Skipped},
      {false, false, 0, 1, false, true, true, State::Skipped},
      // The widescreen hack stretches a 4:3 game, so its aspect mode forces nothing.
      {false, false, 0, 2, true, std::nullopt, true, State::FoundAnamorphic},
  };
  for (const auto& c : cases)
  {
    m_console->wii_override = c.wii;
    Config::SetCurrent(Config::SYSCONF_IPL_AR, c.wii_ar);
    g_active_config.suggested_aspect_mode = c.suggested;
    g_active_config.aspect_mode = c.aspect;
    g_active_config.bWidescreenHack = c.hack;
    // Built after the row's settings are in place, because the next checks read the starting value
    // before any frame is judged.
    WidescreenManager manager(*m_console);
    EXPECT_EQ(manager.GetForcedWidescreen(), c.forced);
    EXPECT_EQ(manager.IsWidescreen(), c.forced.value_or(false));
    // 1000 to 0 is a clear majority, so a row that stays at 4:3 does so because the frame was
    // skipped, not because it was undecided.
    manager.UpdateWidescreenHeuristic(Counts(0, 1000, 0, 0));
    EXPECT_EQ(manager.IsWidescreen(), c.widescreen_after_frame);
    EXPECT_EQ(manager.GetHeuristicState(), c.state);
  }
}

TEST_F(WidescreenTest, AnAspectChangeTakesTheLastHeuristicResult)
{
  WidescreenManager manager(*m_console);
  manager.UpdateWidescreenHeuristic(Counts(100, 301, 0, 0));
  // Now the flag is still wide while the last result is Undecided, which lets the event below show
  // which of the two it goes by.
  manager.UpdateWidescreenHeuristic(Counts(100, 300, 0, 0));
  ASSERT_TRUE(manager.IsWidescreen());
  // Undecided is not anamorphic.
  g_config_changed_event.Trigger(CONFIG_CHANGE_BIT_ASPECT_RATIO);
  EXPECT_FALSE(manager.IsWidescreen());

  manager.UpdateWidescreenHeuristic(Counts(100, 301, 0, 0));
  manager.UpdateWidescreenHeuristic(Counts(0, 0, 0, 0));
  // The last result is FoundAnamorphic again, so the aspect event has a wide result to take once
  // the hack leaves nothing forced.
  manager.UpdateWidescreenHeuristic(Counts(100, 301, 0, 0));
  g_active_config.bWidescreenHack = true;
  g_config_changed_event.Trigger(CONFIG_CHANGE_BIT_ASPECT_RATIO);
  EXPECT_TRUE(manager.IsWidescreen());
  // Other change bits leave it alone.
  g_active_config.aspect_mode = 2;
  g_active_config.bWidescreenHack = false;
  // The settings now force 4:3, but the manager does not act on them until an event carries the
  // aspect ratio bit.
  g_config_changed_event.Trigger(CONFIG_CHANGE_BIT_STEREO_MODE);
  EXPECT_TRUE(manager.IsWidescreen());
  g_config_changed_event.Trigger(CONFIG_CHANGE_BIT_ASPECT_RATIO);
  EXPECT_FALSE(manager.IsWidescreen());
}

TEST_F(WidescreenTest, AJudgedFramePublishesItsMeanRatios)
{
  WidescreenManager manager(*m_console);
  Stats stats = Counts(1, 0, 1, 0);
  // One pushed value is its own mean, and 1.25 and 0.75 are exact in binary, so the floats can be
  // compared for equality.
  stats.perspective.average_ratio.Push(1.25f);
  stats.orthographic.average_ratio.Push(0.75f);
  manager.UpdateWidescreenHeuristic(stats);
  EXPECT_EQ(g_stats.avg_persp_proj_viewport_ratio, 1.25f);
  EXPECT_EQ(g_stats.avg_ortho_proj_viewport_ratio, 0.75f);
  // A skipped frame publishes nothing.
  g_active_config.suggested_aspect_mode = 2;
  manager.UpdateWidescreenHeuristic(Counts(0, 0, 0, 0));
  EXPECT_EQ(g_stats.avg_persp_proj_viewport_ratio, 1.25f);
}

TEST_F(WidescreenTest, TheFrameEndHookJudgesTheVertexManagersCountsOnGameCubeOnly)
{
  m_console->wii_override = false;
  WidescreenManager gamecube(*m_console);
  // Changed between the two constructions: whether a manager judges frames at the hook is settled
  // when it is built, so the first one still does although the console is a Wii by the time the
  // event fires.
  m_console->wii_override = true;
  Config::SetCurrent(Config::SYSCONF_IPL_AR, false);
  WidescreenManager wii(*m_console);
  // An empty frame through the hook: the GameCube heuristic runs, the Wii has no hook.
  VideoEvents::FrameEndEvent.Trigger(*m_console);
  EXPECT_EQ(gamecube.GetHeuristicState(), State::Undecided);
  EXPECT_EQ(wii.GetHeuristicState(), State::Skipped);
}

TEST_F(WidescreenTest, TheSavestateIsOneByteAndAnyNonZeroByteIsWidescreen)
{
  WidescreenManager manager(*m_console);
  manager.UpdateWidescreenHeuristic(Counts(100, 301, 0, 0));
  // One function serves both directions; the PointerWrap it is handed decides whether the byte is
  // written or read.
  const auto do_state = [&manager](PointerWrap& p) { manager.DoState(p); };
  std::vector<u8> saved = SaveToBuffer(do_state);
  ASSERT_EQ(saved, std::vector<u8>{1});
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_EQ(SaveToBuffer(do_state), saved);
  // The saved byte holds the flag alone, so the FoundAnamorphic from the frame above does not
  // survive the load.
  EXPECT_EQ(manager.GetHeuristicState(), State::Skipped);

  // Braces make this one byte of value 0; parentheses would make an empty vector.
  std::vector<u8> standard{0};
  ASSERT_TRUE(LoadFromBuffer(standard, do_state));
  EXPECT_FALSE(manager.IsWidescreen());
  std::vector<u8> two{2};
  ASSERT_TRUE(LoadFromBuffer(two, do_state));
  EXPECT_TRUE(manager.IsWidescreen());
}
