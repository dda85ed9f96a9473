#pragma once

#include "Common/CommonTypes.h"

// Per-frame counters of the command stream.
struct Statistics
{
  struct ThisFrame
  {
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
  };
  ThisFrame this_frame;
  // Vertex loaders built since video start.
  u32 num_vertex_loaders = 0;

  // Counts the loads of a display list apart from the others.
  void SwapDL();
  void ResetFrame() { this_frame = {}; }
};

extern Statistics g_stats;
