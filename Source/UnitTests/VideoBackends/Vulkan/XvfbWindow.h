#pragma once

// A private Xvfb server and a plain window on it, for the swap-chain tests. Xlib stays inside
// XvfbWindow.cpp: its Display type clashes with the forward declaration the Vulkan headers use.

#include <string>
#include <sys/types.h>

#include "Common/CommonTypes.h"

// An Xvfb server on a display number of its own choosing (-displayfd), so that tests running
// side by side never share one.
class XvfbServer
{
public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Empty when the server did not start.
  const std::string& Name() const { return m_name; }

private:
  pid_t m_pid = -1;
  std::string m_name;
};

// A mapped top-level window of the given size.
class XWindow
{
public:
  XWindow(const std::string& display_name, u32 width, u32 height);
  ~XWindow();
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  bool Ok() const { return m_window != 0; }
  void* Display() const { return m_display; }
  unsigned long Id() const { return m_window; }
  // Waits until the server has handled every request, then drops the pending events.
  void PumpEvents() const;

private:
  void* m_display = nullptr;
  unsigned long m_window = 0;
};
