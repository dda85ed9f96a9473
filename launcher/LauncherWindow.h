#pragma once

// The window mode: one SDL window drawn with Dear ImGui, its state, the frame loop that takes
// over dialog picks, import results and controller hot-plug events, and the launch after it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/ControllerCheck.h"
#include "launcher/DiscImport.h"
#include "launcher/LauncherDialogs.h"
#include "launcher/RunnerLaunch.h"
#include "runner/Settings/FrontendSettings.h"
#include "runner/Settings/GameRoot.h"

struct ImFont;

namespace corvane::launcher
{
enum class LauncherPage : int32_t
{
  Play = 0,
  Graphics = 1,
  Performance = 2,
  Audio = 3,
  Controller = 4,
};

// The baked font sizes (1.86 has no dynamic font sizes), before the window's scale.
inline constexpr std::array<float, 5> kFontSizes = {15, 18, 20, 28, 32};

struct LauncherFonts
{
  // Indexed like kFontSizes.
  std::array<ImFont*, kFontSizes.size()> regular{};
  std::array<ImFont*, kFontSizes.size()> bold{};
  ImFont* Regular(float size) const;
  ImFont* Bold(float size) const;
};

struct LauncherState
{
  std::filesystem::path userDataFolder;
  std::filesystem::path executableFolder;
  std::string pinnedMainDolSha256;
  frontend::FrontendSettings settings;
  LauncherPage page = LauncherPage::Play;
  LaunchMode launchMode = LaunchMode::None;
  bool leaveLoop = false;
  std::vector<std::filesystem::path> discImages;
  std::optional<std::filesystem::path> selectedImage;
  std::filesystem::path gameFolder;
  std::optional<frontend::GameRootInfo> gameRecord;
  std::vector<std::filesystem::path> saveStates;
  int32_t saveStateIndex = -1;
  ControllerSelection controllers;
  LauncherInbox inbox;
  ExtractionState extraction;
  std::thread extractionThread;
  FileDialogs dialogs;

  // Page mirrors.
  bool showFps = true;
  bool fullscreen = false;
  int msaaIndex = 0;
  bool ssaa = false;
  int anisotropyIndex = 0;
  bool vsync = false;
  int aspectIndex = 0;
  bool widescreenHack = false;
  bool efbAccess = true;
  bool mute = false;
  int volume = 100;
  std::string cpuCore = "jit";
  std::array<char, 31> nickname{};
  std::array<char, 256> host{};
  int port = 2626;
  bool autoBuffer = true;
  int bufferValue = 5;
  size_t resolutionIndex = 0;
  size_t backendIndex = 0;

  float uiScale = 1.0f;
  LauncherFonts fonts;

  ControllerContext ControllerContextNow();
  // A verified game of the pinned release is present.
  bool GameReady() const;
};

// The game folder's record, empty when it fails the inspection or the pinned-release check.
std::optional<frontend::GameRootInfo> InspectVerifiedGame(const std::filesystem::path& folder,
                                                          std::string_view pinned_main_dol_sha256);

// Starts an import of selectedImage on the import thread.
void StartImport(LauncherState& state);

// The window mode's exit code.
int RunLauncherWindow(LauncherState& state, bool playAtStart, bool useWayland, const char* argv0);
} // namespace corvane::launcher
