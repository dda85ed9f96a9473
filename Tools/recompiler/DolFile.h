#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace Recompiler
{
// A section of a DOL file: its load address and its bytes as stored in the file.
struct DolSection
{
  u32 address = 0;
  std::vector<u8> bytes;
};

struct DolFile
{
  std::vector<DolSection> text;
  std::vector<DolSection> data;
  u32 bss_address = 0;
  u32 bss_size = 0;
  u32 entry = 0;
};

// Reads a DOL image: 7 text and 11 data sections, BSS and entry point. Sections of size 0 are
// unused. On a malformed file returns nothing and sets error to a one-line reason.
std::optional<DolFile> ParseDol(std::span<const u8> file, std::string& error);
} // namespace Recompiler
