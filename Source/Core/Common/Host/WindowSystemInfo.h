#pragma once

// What the video backend needs to know about the host's window.
enum class WindowSystemType
{
  Headless,
  Windows,
  MacOS,
  Android,
  X11,
  Wayland,
  FBDev,
  Haiku,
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
  // The X11 display, for example; null when there is none.
  void* display_connection = nullptr;
  // The top-level window the controllers read focus and input from.
  void* render_window = nullptr;
  // The surface the backend draws on; may differ from the window.
  void* render_surface = nullptr;
  float render_surface_scale = 1.0f;
};
