#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

namespace Common
{
enum class FromWhichRoot
{
  ConfiguredRoot, // the user's Wii folder
  SessionRoot,    // the Wii root of the running emulation
  BannersRoot,    // "Load/WiiBanners/"
};

// The chosen folder without its trailing '/'. Without a root, the paths below start with '/'
// (paths inside the emulated NAND itself).
std::string RootUserPath(FromWhichRoot from);
// The Wii root of the running emulation (Core::InitializeWiiRoot's choice), else the configured
// one; without its trailing '/'.
std::string GetRunWiiRoot();

std::string GetTicketPath(u64 title_id, std::optional<FromWhichRoot> from = std::nullopt);
std::string GetV1TicketPath(u64 title_id, std::optional<FromWhichRoot> from = std::nullopt);
std::string GetTitlePath(u64 title_id, std::optional<FromWhichRoot> from = std::nullopt);
std::string GetTitleDataPath(u64 title_id, std::optional<FromWhichRoot> from = std::nullopt);
std::string GetTitleContentPath(u64 title_id, std::optional<FromWhichRoot> from = std::nullopt);
std::string GetTMDPath(u64 title_id, std::optional<FromWhichRoot> from = std::nullopt);
std::string GetImportPath(u64 title_id, std::optional<FromWhichRoot> from = std::nullopt);
std::string GetMiiDatabase(std::optional<FromWhichRoot> from = std::nullopt);

// Makes a NAND file name safe as a host file name; UnescapeFileName reverses it.
std::string EscapeFileName(std::string_view filename);
// Escapes every '/'-separated component.
std::string EscapePath(std::string_view path);
std::string UnescapeFileName(std::string_view filename);
} // namespace Common
