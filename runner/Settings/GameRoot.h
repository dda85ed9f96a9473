#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::frontend
{
// What the check of an extracted game folder ("sys/boot.bin", "sys/main.dol", "files/")
// found. When valid is false only error is meaningful.
struct GameRootInfo
{
  std::filesystem::path root;
  std::filesystem::path main_dol;
  // Empty when "files/_Main.rel" does not exist.
  std::filesystem::path main_rel;
  std::string game_name;
  std::string disc_id;
  bool is_wii = false;
  uint32_t dol_entry = 0;
  std::string main_dol_sha256;
  std::string main_rel_sha256;
  std::string files_sha256;
  bool valid = false;
  std::string error;
};

// Throws std::filesystem::filesystem_error only when asking about "files" or
// "files/_Main.rel" fails for a reason other than "not found".
GameRootInfo InspectGameRoot(const std::filesystem::path& root);
// SHA-256 over every regular file below the folder (path, size and digest of each, sorted
// by relative path bytes); nothing when any step fails.
std::optional<std::string> HashFilesDirectory(const std::filesystem::path& folder);
std::optional<std::string> Sha256OfFile(const std::filesystem::path& path);
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path);
// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);
} // namespace corvane::frontend
