#pragma once

// The frame dumps of a runner's run and the checks the backends' end-to-end tests make of them:
// each dump's size and probe colours, and a window capture against the dumps with its overlay.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The PNG dumps in Dump/Frames of the user folder, in the order written (framedump_9 before
// framedump_10).
std::vector<std::filesystem::path> FrameDumpsInOrder(const std::filesystem::path& user);

// The user folder's settings for a run at the console's own resolution (640x528 without MSAA,
// SSAA or anisotropy) that dumps every frame, with `graphics` as its GFX.ini. False when a file
// cannot be written.
bool WriteNativeDumpSettings(const std::filesystem::path& user, const std::string& graphics);

// Runs Tools/frame-check on one dump: valid PNG, the size when given ("WIDTHxHEIGHT"), and the
// probes ("X,Y=RRGGBB" in XFB pixels). Its report, and whether everything held.
std::string CheckFrameDump(const std::filesystem::path& dump, const std::string& size,
                           const std::string& probes, bool* ok);

// Distinct colours of a PNG, as PIL reads it; 0 when it cannot be read.
std::size_t ColoursOfPng(const std::filesystem::path& path);

// Captures the X11 window into a PNG. False with the tools' output when it fails.
bool CaptureWindow(const std::string& display, const std::string& window,
                   const std::filesystem::path& png, std::string* output);

// One window of the on-screen overlay in a capture: its bounds (right and bottom exclusive), its
// pixels of white text, and the median distance of its pixels from the UI's default window
// background blended over the picture beneath.
struct OverlayRegion
{
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int text = 0;
  double backdrop = 0.0;
};

// A capture of the window against the dumps: the closest dump scaled into the draw rectangle
// over the backbuffer's black stands for the picture, and where the capture differs from it in
// solid blocks the overlay is.
struct WindowOverlay
{
  // The mean channel difference in the draw rectangle outside the overlay.
  double outside = -1.0;
  std::vector<OverlayRegion> regions;
};

// Empty, with the tool's output in `report`, when the images cannot be compared.
std::optional<WindowOverlay>
CompareWindowAndOverlay(const std::filesystem::path& capture,
                        const std::vector<std::filesystem::path>& dumps, std::string* report);

// Main settings that dump every frame and show the overlay's movie window with the frame count
// and the input display, in a window that opens at 640 x 480.
inline constexpr char kDumpAndMovieWindowSettings[] =
    "[Movie]\nDumpFrames = True\nDumpFramesSilent = True\nShowMovieWindow = True\n"
    "ShowInputDisplay = True\n[General]\nShowFrameCount = True\n[Display]\n"
    "RenderWindowWidth = 640\nRenderWindowHeight = 480\n[Interface]\n"
    "OnScreenDisplayMessages = False\n";

// Checks a capture of a window that opened with kDumpAndMovieWindowSettings and was then
// resized: the picture outside the overlay is the dump's, and the movie window stays where it
// was first placed, its top right corner one font size (13) in from the first width's right
// edge and 80 down, a translucent window with text over the picture, and the only overlay
// window (the settings turn the on-screen messages off).
void ExpectPictureAndMovieWindow(const std::filesystem::path& capture,
                                 const std::vector<std::filesystem::path>& dumps);

// The demo's EFB clear colour (BP_CLEAR_AR 0xFF20, BP_CLEAR_GB 0x3060), seen in the XFB's top
// left corner, which no primitive of the scene reaches.
inline constexpr char kDemoClearProbe[] = "4,4=203060";
