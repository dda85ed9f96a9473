/*
 * Opens its own X connection, maps a black window on it and returns once the server reports the
 * window mapped; the connection stays open until destruction.
 */
#include "XvfbWindow.h"

#include <X11/Xlib.h>

XWindow::XWindow(const std::string& display_name, u32 width, u32 height)
{
  ::Display* display = XOpenDisplay(display_name.c_str());
  m_display = display;
  if (!display)
    return;
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                          BlackPixel(display, screen), BlackPixel(display, screen));
  // Must precede the mapping: without this mask no MapNotify arrives and the loop below waits
  // forever.
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  // The window can be drawn and captured once its map notification arrives.
  XEvent event;
  do
    XNextEvent(display, &event);
  while (event.type != MapNotify);
  // Set last, so Ok() is true only for a mapped window.
  m_window = window;
}

XWindow::~XWindow()
{
  ::Display* display = static_cast<::Display*>(m_display);
  if (!display)
    return;
  if (m_window)
    XDestroyWindow(display, m_window);
  XCloseDisplay(display);
}

void XWindow::PumpEvents() const
{
  ::Display* display = static_cast<::Display*>(m_display);
  // After the round trip, events caused by earlier requests are already queued for the loop to
  // drop.
  XSync(display, False);
  while (XPending(display) > 0)
  {
    XEvent event;
    XNextEvent(display, &event);
  }
}
