#pragma once

#include <string>

// Sends what a window manager sends when the user clicks a window's close button
// (WM_DELETE_WINDOW); false when the display does not open.
bool SendWindowClose(const std::string& display, unsigned long window);
