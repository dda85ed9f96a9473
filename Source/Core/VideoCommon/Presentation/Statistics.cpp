/*
 * Collects the renderer's per-frame and running counters and draws them, with the projection and
 * scissor state, in ImGui windows. Init ties the counters to the frame events: the end event
 * passes totals to a sink, and the start event clears them. AddScissorRect builds records from the
 * current BP and XF registers, and the scissor window later draws them as a picture and as tables.
 * The options edited in that window also decide which new records count as duplicates, so changing
 * what is shown also changes what gets stored.
 */
#include "VideoCommon/Presentation/Statistics.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/ImGuiBridge.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

Statistics g_stats;

namespace
{
// The colours of the scissor records, by record number.
const std::array<ImVec4, 6> kScissorColors = {{
    {1.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f},
    {0.0f, 1.0f, 0.0f, 1.0f},
    {0.0f, 1.0f, 1.0f, 1.0f},
    {0.0f, 0.0f, 1.0f, 1.0f},
    {1.0f, 0.0f, 1.0f, 1.0f},
}};

// The EFB, and the span of the scissor coordinates the window shows.
constexpr int kEFBWidth = 640;
constexpr int kEFBHeight = 528;
// The picture spans 3072 units, three 1024-unit steps. The register fields give scissor corners of
// 0 to 2047, so the part below zero is room for viewports and for EFB windows repeated to the left
// of and above the offset.
constexpr int kScissorMin = -1024;
constexpr int kScissorMax = 2048;

// Fields of the raw scissor registers: x in bits 12-22, y in bits 0-10; the offset's x in the
// low bits and y above them, each counting two units.
constexpr int ScissorX(u32 reg)
{
  return static_cast<int>((reg >> 12) & 0x7FF);
}
constexpr int ScissorY(u32 reg)
{
  return static_cast<int>(reg & 0x7FF);
}
// The result is the raw 10-bit field, 0 to 1023. Callers that need coordinates double it: a field
// of 171 means 342 units, and the largest offset is 2046.
constexpr int OffsetX(u32 reg)
{
  return static_cast<int>(reg & 0x3FF);
}
constexpr int OffsetY(u32 reg)
{
  return static_cast<int>((reg >> 10) & 0x3FF);
}

// The colour's own alpha byte is masked out first, so the new one replaces it instead of being
// ORed into it. The alpha is expected to be 0 to 255.
ImU32 ColorWithAlpha(const ImVec4& color, u32 alpha)
{
  return (ImGui::ColorConvertFloat4ToU32(color) & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

// Adds a row to the two-column table that is currently open, so it may only be called between
// BeginTable and EndTable. The format is printf style and must match the types of the values; the
// label is printed as it is, so a percent sign in it has no effect.
void StatRow(const char* label, const char* format, auto... values)
{
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
  ImGui::Text(format, values...);
}
} // namespace

// Both callbacks capture this, so the object has to stay alive and in place while the hooks are
// held. The sink moves into the end callback and may be empty, in which case the totals are not
// reported.
void Statistics::Init(FrameSampleSink sink)
{
  m_frame_start_hook = VideoEvents::FrameStartEvent.Register([this] { ResetFrame(); });
  m_frame_end_hook = VideoEvents::FrameEndEvent.Register(
      [this, sink = std::move(sink)](VideoCommon::ConsoleServices& console)
      {
        // Primitives are the sum of the direct and display list counters, so the total is the same
        // whichever way round SwapDisplayListCounters has left the two.
        if (sink)
          sink(console, this_frame.num_prims + this_frame.num_dl_prims, this_frame.num_draw_calls);
      });
}

void Statistics::Shutdown()
{
  m_frame_start_hook.reset();
  m_frame_end_hook.reset();
}

// Lets the code that counts loads and primitives use the same fields inside and outside a display
// list. Calls must come in pairs around a list: the first puts the list's totals in the plain
// fields, the second puts them back. For example, with 10 direct and 4 list primitives, a swap
// gives 4 and 10, three more make 7 and 10, and the second swap leaves 10 direct and 7 in lists.
void Statistics::SwapDisplayListCounters()
{
  std::swap(this_frame.num_bp_loads, this_frame.num_bp_loads_in_dl);
  std::swap(this_frame.num_cp_loads, this_frame.num_cp_loads_in_dl);
  std::swap(this_frame.num_xf_loads, this_frame.num_xf_loads_in_dl);
  std::swap(this_frame.num_prims, this_frame.num_dl_prims);
}

// Clears just the per-frame counters; totals such as the textures created are kept outside
// this_frame and carry on. The scissor list is cut to its newest record instead of being emptied,
// so a frame that sets no scissor still has the last known one to show.
void Statistics::ResetFrame()
{
  this_frame = {};
  m_clear_scissors = true;
  if (scissors.size() > 1)
    scissors.erase(scissors.begin(), scissors.end() - 1);
}

void Statistics::AddScissorRect()
{
  // The clearing left over from ResetFrame happens here, when the new frame brings its first
  // record. The record carried over is dropped before the comparison, so it can't suppress an
  // equal one from this frame.
  if (m_clear_scissors)
  {
    scissors.clear();
    m_clear_scissors = false;
  }

  BPFunctions::ScissorResult scissor = BPFunctions::ComputeScissorRects(
      bpmem[BPMEM_SCISSORTL], bpmem[BPMEM_SCISSORBR], bpmem[BPMEM_SCISSOROFFSET], GetXFViewport());
  // A comparison that is switched off always matches.
  const auto matches = [this, &scissor](const BPFunctions::ScissorResult& other)
  {
    // Just the parts being shown are compared, so records that would look the same count as
    // duplicates. With both scissors and viewports switched off everything matches, and a single
    // record is kept per frame.
    if (show_scissors &&
        (scissor.scissor_tl != other.scissor_tl || scissor.scissor_br != other.scissor_br ||
         scissor.scissor_off != other.scissor_off))
    {
      return false;
    }
    return !show_viewports || (scissor.viewport_left == other.viewport_left &&
                               scissor.viewport_right == other.viewport_right &&
                               scissor.viewport_top == other.viewport_top &&
                               scissor.viewport_bottom == other.viewport_bottom);
  };

  // An empty list takes the record without comparing, which also keeps back() from being called on
  // it. With duplicates allowed, a record is dropped only if it repeats the one just before it: A,
  // A, B, A is stored as A, B, A. Otherwise it is checked against the whole list, giving A, B.
  bool add = scissors.empty();
  if (!add && allow_duplicate_scissors)
    add = !matches(scissors.back());
  else if (!add)
    add = std::none_of(scissors.begin(), scissors.end(), matches);
  if (add)
    scissors.push_back(std::move(scissor));
}

void Statistics::Display() const
{
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  ImGui::SetNextWindowPos(ImVec2(10.0f * scale, 10.0f * scale), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(275.0f * scale, 400.0f * scale),
                                      ImGui::GetIO().DisplaySize);
  // ImGui needs End for each Begin, even when Begin returns false because the window is collapsed
  // or clipped. EndTable differs: it may be called only after BeginTable has returned true.
  if (!ImGui::Begin("Statistics", nullptr, ImGuiWindowFlags_NoNavInputs))
  {
    ImGui::End();
    return;
  }
  if (ImGui::BeginTable("Statistics", 2, ImGuiTableFlags_Resizable))
  {
    const ThisFrame& f = this_frame;
    if (g_backend_info.api_type == APIType::Nothing)
    {
      StatRow("Objects", "%d", f.num_drawn_objects);
      StatRow("Vertices Loaded", "%d", f.num_vertices_loaded);
      StatRow("Triangles Input", "%d", f.num_triangles_in);
      StatRow("Triangles Rejected", "%d", f.num_triangles_rejected);
      StatRow("Triangles Culled", "%d", f.num_triangles_culled);
      StatRow("Triangles Clipped", "%d", f.num_triangles_clipped);
      StatRow("Triangles Drawn", "%d", f.num_triangles_drawn);
      StatRow("Rasterized Pix", "%d", f.rasterized_pixels);
      StatRow("TEV Pix In", "%d", f.tev_pixels_in);
      StatRow("TEV Pix Out", "%d", f.tev_pixels_out);
    }
    StatRow("Textures created", "%d", num_textures_created);
    StatRow("Textures uploaded", "%d", num_textures_uploaded);
    StatRow("Textures alive", "%d", num_textures_alive);
    StatRow("pshaders created", "%d", num_pixel_shaders_created);
    StatRow("pshaders alive", "%d", num_pixel_shaders_alive);
    StatRow("vshaders created", "%d", num_vertex_shaders_created);
    StatRow("vshaders alive", "%d", num_vertex_shaders_alive);
    StatRow("shaders changes", "%d", f.num_shader_changes);
    StatRow("dlists called", "%d", f.num_dlists_called);
    StatRow("Primitive joins", "%d", f.num_primitive_joins);
    StatRow("Draw calls", "%d", f.num_draw_calls);
    StatRow("Primitives", "%d", f.num_prims);
    StatRow("Primitives (DL)", "%d", f.num_dl_prims);
    StatRow("XF loads", "%d", f.num_xf_loads);
    StatRow("XF loads (DL)", "%d", f.num_xf_loads_in_dl);
    StatRow("CP loads", "%d", f.num_cp_loads);
    StatRow("CP loads (DL)", "%d", f.num_cp_loads_in_dl);
    StatRow("BP loads", "%d", f.num_bp_loads);
    StatRow("BP loads (DL)", "%d", f.num_bp_loads_in_dl);
    // Integer division rounds down, so anything below 1024 bytes shows as 0 kB.
    StatRow("Vertex streamed", "%i kB", f.bytes_vertex_streamed / 1024);
    StatRow("Index streamed", "%i kB", f.bytes_index_streamed / 1024);
    StatRow("Uniform streamed", "%i kB", f.bytes_uniform_streamed / 1024);
    StatRow("Vertex Loaders", "%d", num_vertex_loaders);
    StatRow("EFB peeks:", "%d", f.num_efb_peeks);
    StatRow("EFB pokes:", "%d", f.num_efb_pokes);
    StatRow("Draw dones:", "%d", f.num_draw_done);
    StatRow("Tokens:", "%d/%d", f.num_token, f.num_token_int);
    ImGui::EndTable();
  }
  ImGui::End();
}

void Statistics::DisplayProj() const
{
  if (!ImGui::Begin("Projection Statistics", nullptr, ImGuiWindowFlags_NoNav))
  {
    ImGui::End();
    return;
  }
  ImGui::TextUnformatted("Projection #: X for Raw 6=0 (X for Raw 6!=0)");
  ImGui::NewLine();
  // The rows that also show a raw parameter, and which one.
  constexpr std::array<int, 16> raw_index = {0,  -1, 1, -1, -1, 2,  3,  -1,
                                             -1, -1, 4, 5,  -1, -1, -1, -1};
  for (int i = 0; i < 16; ++i)
  {
    const double value = projection[i];
    const double second = projection_second[i];
    if (raw_index[i] >= 0)
    {
      ImGui::Text("Projection %d: %f (%f) Raw %d: %f", i, value, second, raw_index[i],
                  static_cast<double>(raw_projection[raw_index[i]]));
    }
    else
    {
      ImGui::Text("Projection %d: %f (%f)", i, value, second);
    }
  }
  ImGui::NewLine();
  ImGui::Text("Avg Projection Viewport Ratio Persp(3D): %f",
              static_cast<double>(avg_persp_proj_viewport_ratio));
  ImGui::Text("Avg Projection Viewport Ratio Ortho(2D): %f",
              static_cast<double>(avg_ortho_proj_viewport_ratio));
  ImGui::End();
}

// Not const, unlike the other windows, because its widgets write straight into the options and the
// selected record.
void Statistics::DisplayScissor()
{
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  ImGui::SetNextWindowPos(ImVec2(10.0f * scale, 10.0f * scale), ImGuiCond_FirstUseEver);
  if (!ImGui::Begin("Scissor Rectangles", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
  {
    ImGui::End();
    return;
  }

  if (ImGui::TreeNode("Options"))
  {
    ImGui::Checkbox("Allow Duplicates", &allow_duplicate_scissors);
    ImGui::Checkbox("Show Scissors", &show_scissors);
    // Raw values are extra rows of the scissor table, so the option has no effect while that table
    // is hidden.
    ImGui::BeginDisabled(!show_scissors);
    ImGui::Checkbox("Show Raw Values", &show_raw_scissors);
    ImGui::EndDisabled();
    ImGui::Checkbox("Show Viewports", &show_viewports);
    ImGui::Checkbox("Show Text", &show_text);
    ImGui::DragInt("Scale", &scissor_scale, 0.2f, 1, 16);
    ImGui::DragInt("Expected Scissor Count", &scissor_expected_count, 0.2f, 0, 16);
    ImGui::TreePop();
  }
  // The limits given to DragInt hold for dragging, but a number typed into the field can go past
  // them. The scale is a divisor below, so zero must not get through.
  scissor_scale = std::clamp(scissor_scale, 1, 16);
  scissor_expected_count = std::clamp(scissor_expected_count, 0, 16);

  // Selection 0 means the whole list, and n means record n - 1. Disabling the left arrow at 0
  // stops the unsigned value from wrapping round.
  ImGui::BeginDisabled(current_scissor == 0);
  if (ImGui::ArrowButton("##left", ImGuiDir_Left))
    --current_scissor;
  ImGui::EndDisabled();
  ImGui::SameLine();
  // The list can shrink between frames while the selection stays, leaving it past the end. The
  // right arrow is then disabled, the text shows OoB, and the left arrow leads back into range.
  ImGui::BeginDisabled(current_scissor >= scissors.size());
  if (ImGui::ArrowButton("##right", ImGuiDir_Right))
    ++current_scissor;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (current_scissor == 0)
    ImGui::Text("Displaying all %zu rectangle(s)", scissors.size());
  else if (current_scissor <= scissors.size())
    ImGui::Text("Displaying rectangle %zu / %zu", current_scissor, scissors.size());
  else
    ImGui::Text("Displaying rectangle %zu / %zu (OoB)", current_scissor, scissors.size());

  // The drawing area: a coordinate c is at origin + (c + 1024) / scale.
  const int area = (kScissorMax - kScissorMin) / scissor_scale;
  // The position is read before Dummy moves the cursor. Draw list calls take up no layout space,
  // so Dummy is what makes the window grow to hold the picture and puts later text below it. At
  // scale 8 the area is 384 pixels wide and coordinate 0 lies 128 pixels in.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(static_cast<float>(area), static_cast<float>(area)));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const auto map = [&](int x, int y)
  {
    return ImVec2(origin.x + static_cast<float>((x - kScissorMin) / scissor_scale),
                  origin.y + static_cast<float>((y - kScissorMin) / scissor_scale));
  };
  const ImVec2 area_max(origin.x + static_cast<float>(area), origin.y + static_cast<float>(area));
  const ImU32 grey = ImGui::ColorConvertFloat4ToU32(ImVec4(0.5f, 0.5f, 0.5f, 1.0f));
  for (const int c : {-1024, 0, 1024, 2048})
  {
    draw->AddLine(map(c, kScissorMin), map(c, kScissorMax), grey);
    draw->AddLine(map(kScissorMin, c), map(kScissorMax, c), grey);
  }

  // A rectangle clipped to the area; an empty one is marked by ticks at its two corners.
  const auto draw_rect = [&](int x0, int y0, int x1, int y1, ImU32 color)
  {
    const int cx0 = std::clamp(x0, kScissorMin, kScissorMax);
    const int cy0 = std::clamp(y0, kScissorMin, kScissorMax);
    const int cx1 = std::clamp(x1, kScissorMin, kScissorMax);
    const int cy1 = std::clamp(y1, kScissorMin, kScissorMax);
    // Clamping can also make a rectangle empty: one from 2100 to 2200 becomes 2048 to 2048 and
    // shows as ticks on the border. Reversed corners end up there as well.
    if (cx0 < cx1 && cy0 < cy1)
    {
      draw->AddRect(map(cx0, cy0), map(cx1, cy1), color);
      return;
    }
    const ImVec2 a = map(cx0, cy0);
    const ImVec2 b = map(cx1, cy1);
    draw->AddLine(a, ImVec2(a.x + 8, a.y), color);
    draw->AddLine(a, ImVec2(a.x, a.y + 8), color);
    draw->AddLine(b, ImVec2(b.x - 8, b.y), color);
    draw->AddLine(b, ImVec2(b.x, b.y - 8), color);
  };

  const auto shown = [&](std::size_t i)
  { return current_scissor == 0 || current_scissor == i + 1; };
  draw->PushClipRect(origin, area_max, true);
  for (std::size_t i = 0; i < scissors.size(); ++i)
  {
    if (!shown(i))
      continue;
    const BPFunctions::ScissorResult& r = scissors[i];
    // Colours repeat after six records, so the seventh looks like the first. The tables use the
    // same index, which keeps their row numbers matched to the drawing.
    const ImVec4& col = kScissorColors[i % kScissorColors.size()];
    const ImU32 color = ImGui::ColorConvertFloat4ToU32(col);
    const int off_x = OffsetX(r.scissor_off) * 2;
    const int off_y = OffsetY(r.scissor_off) * 2;
    // The EFB windows the offset places, every 1024 units.
    for (int wx = off_x - 1024 * 2; wx < kScissorMax; wx += 1024)
    {
      // Starting 2048 units before the offset covers the area from its low edge, as the offset is
      // at most 2046. For an offset of 342 the starts are -1706, -682, 342 and 1366; the first
      // window ends at -1066, outside the area, and is skipped by the test below.
      for (int wy = off_y - 1024 * 2; wy < kScissorMax; wy += 1024)
      {
        const int x0 = std::max(wx, kScissorMin);
        const int y0 = std::max(wy, kScissorMin);
        const int x1 = std::min(wx + kEFBWidth, kScissorMax);
        const int y1 = std::min(wy + kEFBHeight, kScissorMax);
        if (x0 < x1 && y0 < y1)
          draw->AddRect(map(x0, y0), map(x1, y1), color);
      }
    }
    const ImVec2 cross = map(off_x, off_y);
    draw->AddLine(ImVec2(cross.x - 4, cross.y - 4), ImVec2(cross.x + 4, cross.y + 4), color);
    draw->AddLine(ImVec2(cross.x - 4, cross.y + 4), ImVec2(cross.x + 4, cross.y - 4), color);
    if (show_scissors)
    {
      // The bottom right register names the last unit inside the scissor, while draw_rect takes an
      // end just past it. Corners 342 and 981 thus give 342 to 982, which is 640 wide, and a right
      // edge of 341 gives an empty rectangle.
      draw_rect(ScissorX(r.scissor_tl), ScissorY(r.scissor_tl), ScissorX(r.scissor_br) + 1,
                ScissorY(r.scissor_br) + 1, color);
    }
    if (show_viewports)
    {
      draw_rect(static_cast<int>(r.viewport_left), static_cast<int>(r.viewport_top),
                static_cast<int>(r.viewport_right), static_cast<int>(r.viewport_bottom), color);
    }
    for (std::size_t j = 0; j < r.m_result.size(); ++j)
    {
      const BPFunctions::ScissorRect& rect = r.m_result[j];
      const u32 alpha = j + 1 == r.m_result.size() ? 0x40 : 0x80;
      draw->AddRectFilled(map(rect.rect.left, rect.rect.top),
                          map(rect.rect.right, rect.rect.bottom), ColorWithAlpha(col, alpha));
    }
  }
  draw->PopClipRect();

  if (show_text)
    DisplayScissorTables();
  ImGui::End();
}

void Statistics::DisplayScissorTables() const
{
  const auto shown = [&](std::size_t i)
  { return current_scissor == 0 || current_scissor == i + 1; };
  // The inner max matters because a negative count cast to size_t would turn into a huge number of
  // rows.
  const std::size_t rows =
      std::max(scissors.size(), static_cast<std::size_t>(std::max(scissor_expected_count, 0)));
  // A table of one row per shown record, numbered in the record's colour; rows up to the
  // expected count stay empty when there are fewer records.
  const auto record_table =
      [&](const char* name, std::initializer_list<const char*> columns, const auto& row)
  {
    if (!ImGui::BeginTable(name, static_cast<int>(columns.size()), ImGuiTableFlags_Borders))
      return;
    for (const char* column : columns)
      ImGui::TableSetupColumn(column);
    ImGui::TableHeadersRow();
    for (std::size_t i = 0; i < rows; ++i)
    {
      if (!shown(i))
        continue;
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(kScissorColors[i % kScissorColors.size()], "%zu", i + 1);
      // Rows past the end of the list have a number but no record, so the callback, which indexes
      // scissors, must not run for them. With two records and an expected count of four, rows 3
      // and 4 show just their numbers.
      if (i < scissors.size())
        row(i);
    }
    ImGui::EndTable();
  };

  const float font = ImGui::GetFontSize();
  if (show_scissors)
  {
    record_table(
        "Scissors", {"#", "x0", "y0", "x1", "y1", "xOff", "yOff", "Affected"},
        [&](std::size_t i)
        {
          const BPFunctions::ScissorResult& r = scissors[i];
          // What the stored computation gives for these columns.
          const std::array<int, 6> values = {
              static_cast<int>(static_cast<float>(ScissorX(r.scissor_tl)) - r.viewport_top),
              static_cast<int>(static_cast<float>(ScissorY(r.scissor_tl)) - r.viewport_top),
              static_cast<int>(static_cast<float>(ScissorX(r.scissor_br)) - r.viewport_left),
              static_cast<int>(static_cast<float>(ScissorY(r.scissor_br)) - r.viewport_left),
              static_cast<int>(static_cast<float>(OffsetX(r.scissor_off) * 2) - r.viewport_top),
              static_cast<int>(static_cast<float>(OffsetY(r.scissor_off) * 2) - r.viewport_left)};
          for (const int value : values)
          {
            ImGui::TableNextColumn();
            ImGui::Text("%d", value);
          }
          // The EFB outline at the font's height with the resulting rectangles in it.
          ImGui::TableNextColumn();
          // One factor serves both axes, so the outline keeps the EFB's proportions: a 13-pixel
          // font gives a box about 15.8 pixels wide.
          const float s = font / static_cast<float>(kEFBHeight);
          const ImVec2 p = ImGui::GetCursorScreenPos();
          ImDrawList* draw = ImGui::GetWindowDrawList();
          const ImVec4& col = kScissorColors[i % kScissorColors.size()];
          draw->AddRect(p, ImVec2(p.x + kEFBWidth * s, p.y + kEFBHeight * s),
                        ImGui::GetColorU32(ImGuiCol_Text));
          for (std::size_t j = 0; j < r.m_result.size(); ++j)
          {
            const Rectangle& rect = r.m_result[j].rect;
            const u32 alpha = j + 1 == r.m_result.size() ? 0x80 : 0x40;
            draw->AddRectFilled(ImVec2(p.x + rect.left * s, p.y + rect.top * s),
                                ImVec2(p.x + rect.right * s, p.y + rect.bottom * s),
                                ColorWithAlpha(col, alpha));
          }
          // Reserves the space just drawn on, so that SameLine puts the number of rectangles
          // beside the outline and not over it.
          ImGui::Dummy(ImVec2(kEFBWidth * s, font));
          ImGui::SameLine();
          ImGui::Text("%zu", r.m_result.size());
          if (show_raw_scissors)
          {
            // Opens a second table row for the same record, with the label in the number column.
            // Offsets appear here as stored, without the doubling, and the last column stays
            // blank.
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("Raw");
            for (const int value :
                 {ScissorX(r.scissor_tl), ScissorY(r.scissor_tl), ScissorX(r.scissor_br),
                  ScissorY(r.scissor_br), OffsetX(r.scissor_off), OffsetY(r.scissor_off)})
            {
              ImGui::TableNextColumn();
              ImGui::Text("%d", value);
            }
          }
        });
  }
  if (show_viewports)
  {
    record_table("Viewports", {"#", "vx0", "vy0", "vx1", "vy1"},
                 [&](std::size_t i)
                 {
                   const BPFunctions::ScissorResult& r = scissors[i];
                   for (const float value :
                        {r.viewport_left, r.viewport_top, r.viewport_right, r.viewport_bottom})
                   {
                     ImGui::TableNextColumn();
                     ImGui::Text("%.1f", static_cast<double>(value));
                   }
                 });
  }

  // Reached when the list has become shorter than the selection. The tables then have at most an
  // empty numbered row to show, so the text says why.
  if (current_scissor > scissors.size())
  {
    ImGui::Text("Scissor %zu: Does not exist", current_scissor);
    ImGui::Text("Viewport %zu: Does not exist", current_scissor);
  }
}
