#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace GuestMachine
{
// A loadable guest program: its segments and entry point, read from a DOL or an ELF file.
struct GuestSegment
{
  u32 address;
  std::vector<u8> bytes; // file contents; the rest of memory_size is zero-filled
  u32 memory_size;
};

struct GuestImage
{
  u32 entry_point = 0;
  std::vector<GuestSegment> segments;
};

// Parses a DOL or a 32-bit big-endian PowerPC ELF from memory. On failure returns nothing and
// sets error to a one-line reason.
std::optional<GuestImage> ParseGuestImage(std::span<const u8> file, std::string& error);
// The bytes of the file at path; nothing, with a one-line reason, when it cannot be opened.
std::optional<std::vector<u8>> ReadGuestFile(const std::string& path, std::string& error);
// ReadGuestFile, then ParseGuestImage.
std::optional<GuestImage> LoadGuestImage(const std::string& path, std::string& error);
} // namespace GuestMachine
