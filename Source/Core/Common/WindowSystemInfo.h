#pragma once

// What the video back-end needs to know of the host's window.
enum class WindowSystemType
{
  Headless = 0,
  Windows = 1,
  X11 = 4,
};

struct WindowSystemInfo
{
  WindowSystemInfo() = default;
  WindowSystemInfo(WindowSystemType type_, void* display_connection_, void* render_window_,
                   void* render_surface_)
      : type(type_), display_connection(display_connection_), render_window(render_window_),
        render_surface(render_surface_)
  {
  }

  WindowSystemType type = WindowSystemType::Headless;
  // The X11 Display*; null elsewhere.
  void* display_connection = nullptr;
  // The window handle (an X11 Window id) the video back-end renders into.
  void* render_window = nullptr;
  void* render_surface = nullptr;
  float render_surface_scale = 1.0f;
};
