/*
 * Keeps one flag that says whether the game draws for 16:9. The constructor and OnConfigChanged
 * set it from GetForcedWidescreen; on a console that is not a Wii, a frame-end hook also passes
 * each frame's draw counts to UpdateWidescreenHeuristic. That method leaves two things behind
 * besides the flag: its verdict, which OnConfigChanged reads when no setting forces a ratio, and
 * whether orthographic draws looked anamorphic, which the next frame reads. DoState saves just the
 * flag.
 */
#include "VideoCommon/Presentation/Widescreen.h"

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

std::unique_ptr<WidescreenManager> g_widescreen;

namespace
{
constexpr int kAspectForce16By9 = 1;
constexpr int kAspectForce4By3 = 2;
} // namespace

WidescreenManager::WidescreenManager(VideoCommon::ConsoleServices& console) : m_console(console)
{
  if (const std::optional<bool> forced = GetForcedWidescreen())
    m_widescreen = *forced;

  // The cast to unsigned makes negative values fail this check too. An invalid mode is only
  // reported: it forces nothing, but being nonzero it still keeps the heuristic from running.
  if (static_cast<u32>(g_active_config.suggested_aspect_mode) > 2)
  {
    WARN_LOG_FMT(VIDEO,
                 "Invalid suggested aspect ratio mode: only Auto, 4:3 and 16:9 are supported");
  }

  m_config_changed_hook =
      g_config_changed_event.Register([this](u32 bits) { OnConfigChanged(bits); });

  // A Wii reports its aspect ratio in the system settings; the heuristic is for GameCube games.
  if (!m_console.IsWii())
  {
    m_frame_end_hook = VideoEvents::FrameEndEvent.Register(
        [this](VideoCommon::ConsoleServices&)
        {
          // Taken every frame, so that each frame is judged on its own draws.
          UpdateWidescreenHeuristic(g_vertex_manager ? g_vertex_manager->TakeFlushStatistics()
                                                     : VertexManagerBase::FlushStatistics{});
        });
  }
}

WidescreenManager::~WidescreenManager() = default;

// Later assignments win: the Wii system setting, then the suggested mode, then the user's aspect
// mode. A Wii set to 16:9 with the aspect mode at 4:3 thus yields false. An empty result means
// that no setting decides, which can happen only off the Wii.
std::optional<bool> WidescreenManager::GetForcedWidescreen() const
{
  std::optional<bool> forced;
  if (m_console.IsWii())
    forced = Config::Get(Config::SYSCONF_IPL_AR);

  if (g_active_config.suggested_aspect_mode == kAspectForce16By9)
    forced = true;
  else if (g_active_config.suggested_aspect_mode == kAspectForce4By3)
    forced = false;

  // The widescreen hack stretches a 4:3 game to the forced ratio, so the game itself is not
  // forced.
  if (!g_active_config.bWidescreenHack)
  {
    if (g_active_config.aspect_mode == kAspectForce16By9)
      forced = true;
    else if (g_active_config.aspect_mode == kAspectForce4By3)
      forced = false;
  }
  return forced;
}

void WidescreenManager::OnConfigChanged(u32 bits)
{
  if (!(bits & CONFIG_CHANGE_BIT_ASPECT_RATIO))
    return;
  const std::optional<bool> forced = GetForcedWidescreen();
  // With nothing forced, the last verdict decides, so Skipped and Undecided give false here just
  // as FoundStandard does.
  m_widescreen = forced ? *forced : m_heuristic_state == WidescreenHeuristicState::FoundAnamorphic;
}

void WidescreenManager::UpdateWidescreenHeuristic(const VertexManagerBase::FlushStatistics& stats)
{
  // Read before it is cleared, since the early returns below must leave false for the next frame.
  const bool prev_ortho_anamorphic = m_ortho_anamorphic_last_frame;
  m_ortho_anamorphic_last_frame = false;
  m_heuristic_state = WidescreenHeuristicState::Skipped;

  if (g_active_config.suggested_aspect_mode != 0)
    return;

  const std::optional<bool> forced = GetForcedWidescreen();
  if (!g_active_config.bWidescreenHack && (g_active_config.aspect_mode == kAspectForce16By9 ||
                                           g_active_config.aspect_mode == kAspectForce4By3))
  {
    if (forced)
      m_widescreen = *forced;
    return;
  }

  // For the statistics display.
  g_stats.avg_persp_proj_viewport_ratio = stats.perspective.average_ratio.mean;
  g_stats.avg_ortho_proj_viewport_ratio = stats.orthographic.average_ratio.mean;

  // One kind of vertex must outnumber the other by more than this factor. With a threshold of 3
  // and 100 normal vertices, 301 anamorphic ones are needed. Counts in between, or a frame without
  // draws (0 > 0 is false), satisfy neither test.
  const u64 threshold = g_active_config.widescreen_heuristic_transition_threshold;
  const auto looks_anamorphic = [threshold](const VertexManagerBase::FlushCounts& counts)
  { return counts.anamorphic_vertex_count > counts.normal_vertex_count * threshold; };
  const auto looks_standard = [threshold](const VertexManagerBase::FlushCounts& counts)
  { return counts.normal_vertex_count > counts.anamorphic_vertex_count * threshold; };

  const bool ortho_anamorphic = looks_anamorphic(stats.orthographic);
  if (looks_anamorphic(stats.perspective) || ortho_anamorphic)
  {
    m_widescreen = true;
    m_heuristic_state = WidescreenHeuristicState::FoundAnamorphic;
  }
  else if (looks_standard(stats.perspective))
  {
    m_widescreen = false;
    m_heuristic_state = WidescreenHeuristicState::FoundStandard;
  }
  else if (looks_standard(stats.orthographic))
  {
    // Orthographic draws alone (menus, HUD) undo 16:9 only right after they looked anamorphic.
    if (prev_ortho_anamorphic)
      m_widescreen = false;
    else if (forced)
      m_widescreen = *forced;
    m_heuristic_state = WidescreenHeuristicState::FoundStandard;
  }
  else
  {
    if (forced)
      m_widescreen = *forced;
    m_heuristic_state = WidescreenHeuristicState::Undecided;
  }
  // Holds the orthographic test alone. A 4:3 menu that follows a frame whose perspective draws
  // alone were anamorphic therefore leaves the flag at 16:9.
  m_ortho_anamorphic_last_frame = ortho_anamorphic;
}

void WidescreenManager::DoState(PointerWrap& p)
{
  u8 widescreen = m_widescreen ? 1 : 0;
  p.Do(widescreen);
  if (p.IsReadMode())
  {
    // The draws seen before loading say nothing about the restored game, so the heuristic starts
    // afresh and keeps just the loaded flag.
    m_widescreen = widescreen != 0;
    m_ortho_anamorphic_last_frame = false;
    m_heuristic_state = WidescreenHeuristicState::Skipped;
  }
}
