#pragma once

// The one place that knows which Dear ImGui this program is built with (Debian's 1.86, without
// implot): its version and structure sizes, the window flag sets of the overlay windows, the
// font atlas, and the frame-time plot drawn on ImGui's draw lists in place of implot.

#include <cstddef>
#include <span>
#include <string>

#include <imgui.h>

#include "Common/CommonTypes.h"

namespace ImGuiBridge
{
constexpr const char* kVersion = "1.86";
// IO, style, 2-vector, 4-vector, vertex and index sizes of the 1.86 headers.
constexpr size_t kIOSize = 5480;
constexpr size_t kStyleSize = 1048;
constexpr size_t kVec2Size = 8;
constexpr size_t kVec4Size = 16;
constexpr size_t kDrawVertSize = 20;
constexpr size_t kDrawIdxSize = 2;

// Whether the linked library agrees with the headers and with the sizes above.
bool CheckVersion();

// Size of the font atlas when the configured size is not positive.
constexpr float kDefaultFontSize = 13.0f;

// An on-screen message: no title, no moving, no scroll bar, auto-resized, no saved settings, no
// mouse input, no focus on appearing, no navigation.
constexpr ImGuiWindowFlags kMessageWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
static_assert(kMessageWindowFlags == 0xC134D);

// The shader compilation progress window: no title, no input, no moving, no saved settings, no
// scroll bar, no navigation, auto-resized, no focus on appearing (the same set as a message).
constexpr ImGuiWindowFlags kProgressWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing;
static_assert(kProgressWindowFlags == 0xC134D);

// The movie window: an ordinary window that takes no focus when it first appears.
constexpr ImGuiWindowFlags kMovieWindowFlags = ImGuiWindowFlags_NoFocusOnAppearing;

// The performance windows; the text windows add auto-resizing, fixed ones add no moving.
constexpr ImGuiWindowFlags kPerformanceWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
constexpr ImGuiWindowFlags kPerformanceTextWindowFlags =
    kPerformanceWindowFlags | ImGuiWindowFlags_AlwaysAutoResize;
static_assert(kPerformanceWindowFlags == 0xC1109);
static_assert((kPerformanceTextWindowFlags | ImGuiWindowFlags_NoMove) == 0xC114D);

// The style's border size and corner radius, and a window's inner margin.
constexpr ImGuiStyleVar kWindowBorderSize = ImGuiStyleVar_WindowBorderSize;
constexpr ImGuiStyleVar kWindowRounding = ImGuiStyleVar_WindowRounding;
constexpr ImGuiStyleVar kWindowPadding = ImGuiStyleVar_WindowPadding;

// (R, G, B, A) of a 0xAARRGGBB word.
ImVec4 ColorFromARGB(u32 argb);

// Rebuilds the context's font atlas at `size` (kDefaultFontSize when not positive), from the
// TTF file at `font_path` when it is not empty and can be read, else from the built-in font.
// Returns false when the file was given but could not be used (the built-in font is built).
bool BuildFontAtlas(const std::string& font_path, float size);

// One line of the frame-time graph: points in milliseconds, x into the past.
struct PlotLine
{
  const char* label;
  std::span<const float> x;
  std::span<const float> y;
  ImU32 color;
};

// Ticks of the y axis, in milliseconds.
struct PlotAxis
{
  std::span<const double> ticks;
  double x_max;
  double y_max;
};

// Draws the frame-time graph into the current window's content region: both axes inverted (x
// runs right to left into the past, y grows downwards), y tick labels "%.1f", the legend in
// the lower right corner.
void PlotFrameTimes(const char* id, const PlotAxis& axis, std::span<const PlotLine> lines,
                    float line_weight);
} // namespace ImGuiBridge
