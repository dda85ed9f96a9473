#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::frontend
{
// The launcher's and the runner's shared settings, stored in "config.ini" in the user-data
// folder. A result whose error is not empty holds the defaults in every other field.
struct FrontendSettings
{
  // Derived from resolution when parsing: the internal render scale factor.
  uint32_t resolution_id = 0;
  std::string resolution;
  std::string backend = "Vulkan";
  std::string controller;
  std::vector<std::string> controllers;
  bool show_fps_in_title = true;
  bool fullscreen = false;
  uint32_t msaa = 1;
  bool ssaa = false;
  uint32_t anisotropy = 0;
  bool vsync = false;
  // 0 auto, 1 wide, 2 standard, 3 stretch.
  uint32_t aspect = 0;
  bool widescreen_hack = false;
  bool efb_access = true;
  bool mute = false;
  uint32_t volume = 100;
  float emulation_speed = 1.0f;
  std::string cpu_core = "jit";
  std::string nickname = "Player";
  std::string address = "127.0.0.1";
  uint16_t port = 2626;
  std::string buffer = "auto";
  std::string error;
};

struct ListedResolution
{
  std::string_view text;
  uint32_t id;
};

const std::array<ListedResolution, 7>& ListedResolutions();

// The keys config.ini's settings are read from, lower-case; a key matches whatever its case and
// surrounding spaces.
std::span<const std::string_view> FrontendSettingKeys();
bool IsFrontendSettingKey(std::string_view key);

// "Vulkan" or "OGL"; empty when the name is none of the accepted spellings.
std::string ParseGraphicsBackend(std::string_view name);
// Nothing when the lower-cased text is not one of the accepted spellings.
std::optional<bool> ParseBool(std::string_view lower_text);
bool IsValidHostName(std::string_view name);
std::string_view TrimWhitespace(std::string_view text);
std::string ToLower(std::string_view text);

// Throws std::filesystem::filesystem_error only when asking whether the file exists fails for
// a reason other than "not found".
FrontendSettings LoadFrontendSettings(const std::filesystem::path& user_directory, bool create);
// error_line, when given, receives the number (from 1) of the line that failed, or 0 when the
// failure is not one line's (a missing key, a check made after the last line).
FrontendSettings ParseFrontendSettings(std::string_view text, size_t* error_line = nullptr);
// The file is replaced only once the new one is fully written; on failure the old file stays.
bool SaveFrontendSettings(const std::filesystem::path& user_directory,
                          const FrontendSettings& settings, std::string* error = nullptr);
bool UpdateFrontendSettings(const std::filesystem::path& user_directory,
                            std::string_view resolution, bool show_fps_in_title,
                            std::string_view controller, std::string* error = nullptr);
} // namespace corvane::frontend
