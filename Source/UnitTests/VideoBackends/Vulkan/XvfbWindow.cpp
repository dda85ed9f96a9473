#include "XvfbWindow.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

XvfbServer::XvfbServer()
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return;
  m_pid = fork();
  if (m_pid == 0)
  {
    // Only this copy of the write end survives the exec, as the channel of the number.
    const std::string fd = std::to_string(dup(fds[1]));
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  close(fds[0]);
  if (!number.empty())
    m_name = ":" + number;
}

XvfbServer::~XvfbServer()
{
  if (m_pid > 0)
  {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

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
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  // The window can be drawn and captured once its map notification arrives.
  XEvent event;
  do
    XNextEvent(display, &event);
  while (event.type != MapNotify);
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
  XSync(display, False);
  while (XPending(display) > 0)
  {
    XEvent event;
    XNextEvent(display, &event);
  }
}
