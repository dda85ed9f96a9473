#pragma once

#include <array>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/BPFunctions.h"

// Per-frame counters of the command stream.
struct Statistics
{
  struct ThisFrame
  {
    // Pixels reaching the software renderer's TEV and leaving it for the EFB write stage.
    u32 tev_pixels_in = 0;
    u32 tev_pixels_out = 0;
    u32 num_bp_loads = 0;
    u32 num_cp_loads = 0;
    u32 num_xf_loads = 0;
    u32 num_bp_loads_in_dl = 0;
    u32 num_cp_loads_in_dl = 0;
    u32 num_xf_loads_in_dl = 0;
    u32 num_dlists_called = 0;
    u32 num_draw_done = 0;
    u32 num_token = 0;
    u32 num_token_int = 0;
    u32 num_prims = 0;
    u32 num_primitive_joins = 0;
    // The software renderer's geometry counters.
    u32 num_triangles_in = 0;
    u32 num_triangles_rejected = 0;
    u32 num_triangles_culled = 0;
    u32 num_triangles_clipped = 0;
    u32 num_triangles_drawn = 0;
    u32 num_drawn_objects = 0;
    u32 num_vertices_loaded = 0;
    u32 rasterized_pixels = 0;
  };
  ThisFrame this_frame;
  // Vertex loaders built since video start.
  u32 num_vertex_loaders = 0;

  // The projection of the last rebuild: its six XF parameters and the matrix.
  std::array<float, 6> raw_projection{};
  std::array<float, 16> projection{};

  // The distinct scissors of this frame, when the statistics display shows them.
  std::vector<BPFunctions::ScissorResult> scissors;
  bool allow_duplicate_scissors = false;
  bool show_scissors = true;
  bool show_viewports = false;

  // Counts the loads of a display list apart from the others.
  void SwapDL();
  void ResetFrame();
  // Records the current scissor and viewport (called whenever the viewport is recomputed).
  void AddScissorRect();

private:
  bool m_clear_scissors = false;
};

extern Statistics g_stats;
