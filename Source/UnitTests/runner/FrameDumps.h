#pragma once

// The frame dumps of a runner's run and the checks the backends' end-to-end tests make of them:
// each dump's size and probe colours, and a window capture's draw rectangle against the dumps.

#include <filesystem>
#include <string>
#include <vector>

// The PNG dumps in Dump/Frames of the user folder, in the order written (framedump_9 before
// framedump_10).
std::vector<std::filesystem::path> FrameDumpsInOrder(const std::filesystem::path& user);

// Runs Tools/frame-check on one dump: valid PNG, the size when given ("WIDTHxHEIGHT"), and the
// probes ("X,Y=RRGGBB" in XFB pixels). Its report, and whether everything held.
std::string CheckFrameDump(const std::filesystem::path& dump, const std::string& size,
                           const std::string& probes, bool* ok);

// Captures the X11 window into a PNG. False with the tools' output when it fails.
bool CaptureWindow(const std::string& display, const std::string& window,
                   const std::filesystem::path& png, std::string* output);

// The mean channel difference between the capture's draw rectangle (the bounds of the demo's
// clear colour, which fills the XFB's corners; borders and overlays outside it do not count)
// and the closest of the dumps: the demo moves every field, and a capture falls between two
// dumps. Negative, with the reason in `report`, when the
// images cannot be compared.
double WindowDifference(const std::filesystem::path& capture,
                        const std::vector<std::filesystem::path>& dumps, std::string* report);

// The demo's EFB clear colour (BP_CLEAR_AR 0xFF20, BP_CLEAR_GB 0x3060), seen in the XFB's top
// left corner, which no primitive of the scene reaches.
inline constexpr char kDemoClearProbe[] = "4,4=203060";
