/*
 * Checks that the ImGui build has the expected layout, builds its font atlas and draws a frame
 * time graph with plain draw list calls. The font and plot functions work on the current ImGui
 * context, which must exist first, and the plot belongs between a window's Begin and End. An
 * unusable font file is logged and replaced by the built-in font.
 */
#include "VideoCommon/Presentation/ImGuiBridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <stb_truetype.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"

namespace ImGuiBridge
{
namespace
{
// The library asserts (and aborts) on data that is not a font, so a file is checked here first.
bool IsUsableFont(const std::string& data)
{
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The offset table and one table record at least.
  if (data.size() < 12 + 16)
    return false;
  // For a font collection this is the start of its first font, for a single font 0, and for other
  // data negative. The offset comes from the file, so the 12-byte table there must fit too.
  const int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
  if (offset < 0 || static_cast<std::size_t>(offset) + 12 > data.size())
    return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, bytes, offset) != 0;
}

ImVec2 Lerp(const ImVec2& a, const ImVec2& b, float tx, float ty)
{
  return ImVec2(a.x + (b.x - a.x) * tx, a.y + (b.y - a.y) * ty);
}
} // namespace

bool CheckVersion()
{
  // GetVersion tells which library is linked, IMGUI_VERSION which headers were compiled in. The
  // sizes catch build options that alter a type under the same version, such as 32-bit indices for
  // ImDrawIdx.
  return std::strcmp(ImGui::GetVersion(), kVersion) == 0 &&
         std::strcmp(IMGUI_VERSION, kVersion) == 0 && sizeof(ImGuiIO) == kIOSize &&
         sizeof(ImGuiStyle) == kStyleSize && sizeof(ImVec2) == kVec2Size &&
         sizeof(ImVec4) == kVec4Size && sizeof(ImDrawVert) == kDrawVertSize &&
         sizeof(ImDrawIdx) == kDrawIdxSize;
}

ImVec4 ColorFromARGB(u32 argb)
{
  // 0x80FF0000 gives red 1, green and blue 0, and alpha 128 / 255, about 0.5.
  return ImVec4(static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(argb & 0xFF) / 255.0f,
                static_cast<float>((argb >> 24) & 0xFF) / 255.0f);
}

bool BuildFontAtlas(const std::string& font_path, float size)
{
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const float pixels = size > 0.0f ? size : kDefaultFontSize;
  atlas.Clear();

  // An empty path asks for the built-in font, so using that font then counts as success.
  bool font_ok = font_path.empty();
  if (!font_path.empty())
  {
    std::string data;
    if (File::ReadFileToString(font_path, data) && IsUsableFont(data))
    {
      // The atlas owns the copy and frees it with its own allocator.
      void* copy = IM_ALLOC(data.size());
      std::memcpy(copy, data.data(), data.size());
      font_ok = atlas.AddFontFromMemoryTTF(copy, static_cast<int>(data.size()), pixels) != nullptr;
    }
    if (!font_ok)
    {
      ERROR_LOG_FMT(VIDEO, "The overlay font {} could not be read; using the built-in font",
                    font_path);
      atlas.Clear();
    }
  }
  const auto add_built_in_font = [&]
  {
    ImFontConfig config;
    config.SizePixels = pixels;
    atlas.AddFontDefault(&config);
  };
  if (atlas.Fonts.empty())
    add_built_in_font();
  // A file whose glyphs cannot be rasterised falls back to the built-in font as well.
  if (!atlas.Build() && font_ok && !font_path.empty())
  {
    ERROR_LOG_FMT(VIDEO, "The overlay font {} could not be built; using the built-in font",
                  font_path);
    atlas.Clear();
    add_built_in_font();
    atlas.Build();
    font_ok = false;
  }
  return font_ok;
}

void PlotFrameTimes(const char* id, const PlotAxis& axis, std::span<const PlotLine> lines,
                    float line_weight)
{
  ImGui::PushID(id);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f));
  ImGui::Dummy(size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 text_color = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 grid_color = ImGui::GetColorU32(ImGuiCol_Text, 0.25f);
  const float font_height = ImGui::GetFontSize();

  // Room for the y labels on the left.
  char label[32];
  float label_width = 0.0f;
  // Must use the same filter and format as the drawing loop below, or the labels would not fit the
  // room measured here.
  for (const double tick : axis.ticks)
  {
    if (tick > axis.y_max)
      continue;
    std::snprintf(label, sizeof(label), "%.1f", tick);
    label_width = std::max(label_width, ImGui::CalcTextSize(label).x);
  }
  const float pad = 4.0f;
  // Half a line is left above and below for labels centred on the outermost ticks. With origin (0,
  // 0), size 400 x 200, font height 16 and labels 30 wide, the plot runs from (38, 8) to (396,
  // 192).
  const ImVec2 plot_min(origin.x + label_width + 2 * pad, origin.y + font_height * 0.5f);
  const ImVec2 plot_max(origin.x + size.x - pad, origin.y + size.y - font_height * 0.5f);
  if (plot_max.x <= plot_min.x || plot_max.y <= plot_min.y)
  {
    ImGui::PopID();
    return;
  }

  // Both axes inverted: x = 0 (now) at the right edge, y = 0 at the top.
  const auto map = [&](float x, float y)
  {
    // In that plot, x = 500 with x_max = 2000 gives tx = 0.25 and lands at 396 - 0.25 * 358 =
    // 306.5. A zero maximum puts the points on the edge instead of dividing by zero.
    const float tx = axis.x_max > 0.0 ? static_cast<float>(x / axis.x_max) : 0.0f;
    const float ty = axis.y_max > 0.0 ? static_cast<float>(y / axis.y_max) : 0.0f;
    return Lerp(ImVec2(plot_max.x, plot_min.y), ImVec2(plot_min.x, plot_max.y), tx, ty);
  };

  for (const double tick : axis.ticks)
  {
    if (tick > axis.y_max)
      continue;
    const float y = map(0.0f, static_cast<float>(tick)).y;
    draw->AddLine(ImVec2(plot_min.x, y), ImVec2(plot_max.x, y), grid_color);
    std::snprintf(label, sizeof(label), "%.1f", tick);
    const ImVec2 text_size = ImGui::CalcTextSize(label);
    draw->AddText(ImVec2(plot_min.x - pad - text_size.x, y - text_size.y * 0.5f), text_color,
                  label);
  }

  // Starts after the ticks, whose labels lie outside the plot. Lerp does not clamp, so this is
  // what cuts off values beyond an axis maximum.
  draw->PushClipRect(plot_min, plot_max, true);
  ImVector<ImVec2> points;
  for (const PlotLine& line : lines)
  {
    const std::size_t count = std::min(line.x.size(), line.y.size());
    // A polyline needs two points; a shorter line still gets its legend entry.
    if (count < 2)
      continue;
    points.resize(static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i)
      points[static_cast<int>(i)] = map(line.x[i], line.y[i]);
    draw->AddPolyline(points.Data, points.Size, line.color, ImDrawFlags_None, line_weight);
  }
  draw->PopClipRect();

  // The legend in the lower right corner.
  float legend_width = 0.0f;
  for (const PlotLine& line : lines)
    legend_width = std::max(legend_width, ImGui::CalcTextSize(line.label).x);
  const float swatch = font_height * 0.6f;
  // Three pads across: before the swatch, between it and the text, and after the text.
  const ImVec2 legend_size(legend_width + swatch + 3 * pad,
                           static_cast<float>(lines.size()) * font_height + 2 * pad);
  const ImVec2 legend_max(plot_max.x - pad, plot_max.y - pad);
  const ImVec2 legend_min(legend_max.x - legend_size.x, legend_max.y - legend_size.y);
  draw->AddRectFilled(legend_min, legend_max, IM_COL32(0, 0, 0, 51));
  float y = legend_min.y + pad;
  for (const PlotLine& line : lines)
  {
    const ImVec2 swatch_min(legend_min.x + pad, y + (font_height - swatch) * 0.5f);
    draw->AddRectFilled(swatch_min, ImVec2(swatch_min.x + swatch, swatch_min.y + swatch),
                        line.color);
    draw->AddText(ImVec2(swatch_min.x + swatch + pad, y), text_color, line.label);
    y += font_height;
  }
  ImGui::PopID();
}
} // namespace ImGuiBridge
