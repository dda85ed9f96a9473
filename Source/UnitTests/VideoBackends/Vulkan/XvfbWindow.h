#pragma once

// A plain window on a private Xvfb server (TestSupport/VirtualDisplay), for the swap-chain tests.
// Xlib stays inside XvfbWindow.cpp: its Display type clashes with the forward declaration the
// Vulkan headers use.

#include <string>

#include "Common/CommonTypes.h"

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
