#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Registers/BPFunctions.h"

namespace VideoCommon
{
class ConsoleServices;
}

// The video counters: totals, the projection of the last rebuild, the scissors of the frame and
// the per-frame counters, shown by the statistics windows of the on-screen UI. Written on the
// thread that runs GPU work and read by the UI without locking.
struct Statistics
{
  u32 num_pixel_shaders_created = 0;
  u32 num_pixel_shaders_alive = 0;
  u32 num_vertex_shaders_created = 0;
  u32 num_vertex_shaders_alive = 0;

  u32 num_textures_created = 0;
  u32 num_textures_uploaded = 0;
  u32 num_textures_alive = 0;

  // Vertex loaders built since video start.
  u32 num_vertex_loaders = 0;

  // The projection of the last rebuild: its six XF parameters and the matrix, and the matrix
  // of the other projection kind.
  std::array<float, 6> raw_projection{};
  std::array<float, 16> projection{};
  std::array<float, 16> projection_second{};

  // Mean projection/viewport ratios of the last frame.
  float avg_persp_proj_viewport_ratio = 0.0f;
  float avg_ortho_proj_viewport_ratio = 0.0f;

  // The distinct scissors of this frame, when the statistics display shows them.
  std::vector<BPFunctions::ScissorResult> scissors;
  // 0 shows every record, n the n-th.
  std::size_t current_scissor = 0;
  int scissor_scale = 10;
  int scissor_expected_count = 0;
  bool allow_duplicate_scissors = false;
  bool show_scissors = true;
  bool show_raw_scissors = true;
  bool show_viewports = false;
  bool show_text = true;

  struct ThisFrame
  {
    u32 num_bp_loads = 0;
    u32 num_cp_loads = 0;
    u32 num_xf_loads = 0;
    u32 num_bp_loads_in_dl = 0;
    u32 num_cp_loads_in_dl = 0;
    u32 num_xf_loads_in_dl = 0;
    u32 num_prims = 0;
    u32 num_dl_prims = 0;
    u32 num_shader_changes = 0;
    u32 num_primitive_joins = 0;
    u32 num_draw_calls = 0;
    u32 num_dlists_called = 0;
    u32 bytes_vertex_streamed = 0;
    u32 bytes_index_streamed = 0;
    u32 bytes_uniform_streamed = 0;
    u32 num_triangles_clipped = 0;
    u32 num_triangles_in = 0;
    u32 num_triangles_rejected = 0;
    u32 num_triangles_culled = 0;
    u32 num_drawn_objects = 0;
    u32 rasterized_pixels = 0;
    u32 num_triangles_drawn = 0;
    u32 num_vertices_loaded = 0;
    // Pixels reaching the software renderer's TEV and leaving it for the EFB write stage.
    u32 tev_pixels_in = 0;
    u32 tev_pixels_out = 0;
    u32 num_efb_peeks = 0;
    u32 num_efb_pokes = 0;
    u32 num_draw_done = 0;
    u32 num_token = 0;
    u32 num_token_int = 0;
  };
  ThisFrame this_frame;

  // Receives, after every frame, the frame's primitives (with those of display lists) and draw
  // calls: the usage report's performance sample.
  using FrameSampleSink =
      std::function<void(VideoCommon::ConsoleServices&, u32 num_prims, u32 num_draw_calls)>;

  // Clears the per-frame counters before every frame and hands a sample to the sink after it.
  void Init(FrameSampleSink sink);
  void Shutdown();

  void ResetFrame();
  // Counts what a display list loads and draws apart from the rest: called on entering and on
  // leaving a list.
  void SwapDisplayListCounters();
  // Records the current scissor and viewport (called whenever the viewport is recomputed).
  void AddScissorRect();

  // The statistics windows (the UI lock held).
  void Display() const;
  void DisplayProj() const;
  void DisplayScissor();

private:
  void DisplayScissorTables() const;

  bool m_clear_scissors = false;
  Common::EventHook m_frame_start_hook;
  Common::EventHook m_frame_end_hook;
};

extern Statistics g_stats;
