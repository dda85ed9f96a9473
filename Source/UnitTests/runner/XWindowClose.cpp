/*
 * Each helper opens its own short-lived connection to the named X server, so it acts as a separate
 * client, and closes it before returning.
 */
#include "XWindowClose.h"

#include <X11/Xlib.h>

bool SendWindowClose(const std::string& display_name, unsigned long window)
{
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display)
    return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

bool DestroyWindowFromOutside(const std::string& display_name, unsigned long window)
{
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display)
    return false;
  XDestroyWindow(display, window);
  // Waits until the server has processed the destroy request.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}
