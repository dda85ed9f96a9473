#pragma once

#include <memory>
#include <optional>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

class PointerWrap;
namespace VideoCommon
{
class ConsoleServices;
}

enum class WidescreenHeuristicState : u32
{
  Skipped = 0,
  Undecided = 1,
  FoundStandard = 2,
  FoundAnamorphic = 3,
};

// Decides whether the game draws for a 16:9 screen: from the settings where they force it, else
// (GameCube only) from the projections of each frame's draws.
class WidescreenManager
{
public:
  explicit WidescreenManager(VideoCommon::ConsoleServices& console);
  ~WidescreenManager();
  WidescreenManager(const WidescreenManager&) = delete;
  WidescreenManager& operator=(const WidescreenManager&) = delete;

  bool IsWidescreen() const { return m_widescreen; }
  WidescreenHeuristicState GetHeuristicState() const { return m_heuristic_state; }
  std::optional<bool> GetForcedWidescreen() const;

  void DoState(PointerWrap& p);

  // The frame-end decision over one frame's draw counts (the hook takes them from the vertex
  // manager).
  void UpdateWidescreenHeuristic(const VertexManagerBase::FlushStatistics& stats);

private:
  void OnConfigChanged(u32 bits);

  VideoCommon::ConsoleServices& m_console;
  bool m_widescreen = false;
  bool m_ortho_anamorphic_last_frame = false;
  WidescreenHeuristicState m_heuristic_state = WidescreenHeuristicState::Skipped;
  Common::EventHook m_frame_end_hook;
  Common::EventHook m_config_changed_hook;
};

extern std::unique_ptr<WidescreenManager> g_widescreen;
