#pragma once

#include <string>

// Sends what a window manager sends when the user clicks a window's close button
// (WM_DELETE_WINDOW); false when the display does not open.
bool SendWindowClose(const std::string& display, unsigned long window);

// Destroys the window from another client, as a misbehaving tool or a crashed window manager
// might; false when the display does not open.
bool DestroyWindowFromOutside(const std::string& display, unsigned long window);
