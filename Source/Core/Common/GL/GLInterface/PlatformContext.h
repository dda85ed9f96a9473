#pragma once

#include <memory>

class GLContext;
enum class WindowSystemType;

// An uninitialised context of the host's GL interface for that kind of window system, or null
// when the host has none for it: EGL for X11 and headless on Linux, WGL for Win32 windows.
std::unique_ptr<GLContext> MakePlatformGLContext(WindowSystemType type);
