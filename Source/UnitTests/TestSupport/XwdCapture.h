#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

// A window's pixels as xwd captures them, 0xRRGGBB row after row; only 32-bit TrueColor
// captures (what Xvfb's 24-bit screens give) are read.
struct XwdCapture
{
  u32 width = 0;
  u32 height = 0;
  std::vector<u32> pixels;

  u32 At(u32 x, u32 y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::optional<XwdCapture> ReadXwd(const std::filesystem::path& path);
// Runs xwd on the window of the display, through `file`.
std::optional<XwdCapture> CaptureWindow(const std::string& display, unsigned long window,
                                        const std::filesystem::path& file);
