#pragma once

// The five pages of the launcher window and the rule by which their controls save config.ini.

#include <array>
#include <string_view>

namespace corvane::launcher
{
struct LauncherState;

struct GraphicsBackendName
{
  std::string_view display;
  std::string_view value;
};
const std::array<GraphicsBackendName, 2>& GetGraphicsBackendNames();

// The mirrors the controls bind to, from the settings record.
void FillPageMirrors(LauncherState& state);
// Saves the settings; on failure the error is the inbox message.
bool SaveLauncherSettings(LauncherState& state);
void ApplyUiSelections(LauncherState& state);
bool ApplyNetplaySettings(LauncherState& state);

// Draws the current page into the content area.
void DrawLauncherPage(LauncherState& state);
} // namespace corvane::launcher
