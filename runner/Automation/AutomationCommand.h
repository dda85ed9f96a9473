#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/Automation/InputOverride.h"

namespace corvane
{
enum class AutomationCommandType : uint32_t
{
  Pad = 0,
  PadFrames = 1,
  ClearPad = 2,
  Pause = 3,
  Resume = 4,
  SaveState = 5,
  LoadState = 6,
  Screenshot = 7,
  ReadMemory = 8,
  WriteMemory = 9,
  Stop = 10,
};

struct AutomationPad
{
  int32_t port = 0;
  std::array<double, kInputOverrideControls> values{};
};

// One parsed command file.
struct AutomationCommand
{
  AutomationCommandType type = AutomationCommandType::Pad;
  std::string name;
  AutomationPad pad;
  std::filesystem::path path;
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t frames = 0;
  std::vector<uint8_t> data;
};

// What the status file shows.
struct AutomationStatus
{
  std::string state = "stopped";
  bool booted = false;
  double fps = 0;
  double vps = 0;
  double speed = 0;
  uint64_t frame_count = 0;
  uint64_t present_count = 0;
  std::string title;
  std::string game_id;
  std::string game_name;
  uint64_t processed_commands = 0;
  std::string last_command;
  std::string last_error;
};

// Creates commands/, processed/ and failed/ with their parents; errors are ignored.
void CreateAutomationDirectories(const std::filesystem::path& automation_directory);

// The regular files directly inside commands/, sorted by path.
std::vector<std::filesystem::path> ListCommandFiles(const std::filesystem::path& commands);

std::map<std::string, std::string> ReadCommandFile(const std::filesystem::path& file,
                                                   std::string& error);
bool ParseAutomationCommand(const std::filesystem::path& file, AutomationCommand& command,
                            std::string& error);
std::optional<AutomationCommandType> ParseCommandType(std::string_view text);
std::optional<int32_t> ParsePort(std::string_view text);
std::optional<uint32_t> ParseU32(std::string_view text);
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text);

// A command's path inside the automation folder: a relative one is taken from the folder.
// Nothing when the path, with ".." and symbolic links resolved, leaves the folder.
std::optional<std::filesystem::path>
ResolveAutomationPath(const std::filesystem::path& automation_directory,
                      const std::filesystem::path& path);

// Moves a command file into processed/ or failed/ (target_folder), replacing a file of that name.
void MoveCommandFile(const std::filesystem::path& file,
                     const std::filesystem::path& automation_directory,
                     std::string_view target_folder);

std::string FormatAutomationStatus(const AutomationStatus& status);
// Writes status.tmp and moves it over status.txt.
void WriteAutomationStatusFile(const std::filesystem::path& automation_directory,
                               const AutomationStatus& status);

// ".png" appended when the last component has no extension.
std::filesystem::path MakeScreenshotPath(const std::filesystem::path& path);
} // namespace corvane
