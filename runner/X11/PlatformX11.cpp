// The windowed host platform over Xlib: one top-level window, its close button, the hotkeys
// and full screen through the window manager's _NET_WM_STATE.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/State.h"
#include "Core/System.h"
#include "VideoCommon/Presentation/Present.h"
#include "runner/Platform.h"

namespace
{
constexpr const char* kWindowClass = "OrvexNoGUI";
constexpr const char* kInitialCaption = "Orvex";
// _NET_WM_STATE client-message actions.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;

// Alerts of the windowed platform go to standard error, caption first.
void ShowErrorBox(const char* text)
{
  std::fprintf(stderr, "Error: %s\n", text);
}

// Xlib's default handlers end the process with exit() on an error or a lost server, and exit()
// runs static destructors while the emulation threads still run. The runner's handlers report
// and end the run instead; Xlib calls them on whichever thread used the connection.
std::atomic<Platform*> s_x11_platform{nullptr};
std::atomic<unsigned long> s_x11_window{0};
std::atomic<bool> s_x11_connection_lost{false};

int OnXError(Display* display, XErrorEvent* error)
{
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof(text));
  std::fprintf(stderr, "X11 error: %s (request %u, resource 0x%lx)\n", text,
               static_cast<unsigned>(error->request_code), error->resourceid);
  // Without its window the run cannot go on.
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
      error->resourceid == s_x11_window.load())
  {
    if (Platform* platform = s_x11_platform.load())
      platform->RequestShutdown();
  }
  return 0;
}

int OnXIOError(Display*)
{
  // Any later call on the connection comes here again; say it once.
  if (!s_x11_connection_lost.exchange(true))
    std::fprintf(stderr, "the connection to the X server was lost; stopping the game\n");
  if (Platform* platform = s_x11_platform.load())
    platform->Stop();
  return 0;
}

// Returning instead of exiting leaves the connection dead: Xlib calls on it then fail.
void OnXIOErrorExit(Display* display, void*)
{
  OnXIOError(display);
}

class PlatformX11 final : public Platform
{
public:
  PlatformX11()
      : m_x(Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_X_POS)),
        m_y(Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_Y_POS)),
        m_width(Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_WIDTH)),
        m_height(Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_HEIGHT))
  {
  }

  ~PlatformX11() override
  {
    Platform* self = this;
    s_x11_platform.compare_exchange_strong(self, nullptr);
    s_x11_window.store(0);
    if (!m_display)
      return;
    if (m_window && !m_window_gone.load() && !s_x11_connection_lost.load())
      XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
  }

  bool Init() override
  {
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIOError);
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
    {
      ShowErrorBox("Window registration failed.");
      return false;
    }
    XSetIOErrorExitHandler(m_display, OnXIOErrorExit, nullptr);
    s_x11_connection_lost.store(false);
    s_x11_platform.store(this);
    const int screen = DefaultScreen(m_display);
    FitToScreen(DisplayWidth(m_display, screen), DisplayHeight(m_display, screen));
    const bool placed = m_x >= 0 && m_y >= 0;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(m_display, screen);
    attributes.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
    m_window = XCreateWindow(m_display, RootWindow(m_display, screen), placed ? m_x : 0,
                             placed ? m_y : 0, static_cast<unsigned>(std::max(m_width, 1)),
                             static_cast<unsigned>(std::max(m_height, 1)), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (!m_window)
    {
      ShowErrorBox("CreateWindowEx failed.");
      return false;
    }

    s_x11_window.store(m_window);
    // The window has the keyboard only once the server says so (FocusIn).
    m_window_focus.store(false);
    XClassHint class_hint{const_cast<char*>(kWindowClass), const_cast<char*>(kWindowClass)};
    XSetClassHint(m_display, m_window, &class_hint);
    XSizeHints size_hints{};
    size_hints.flags = placed ? (USPosition | USSize) : USSize;
    size_hints.x = m_x;
    size_hints.y = m_y;
    size_hints.width = m_width;
    size_hints.height = m_height;
    XSetWMNormalHints(m_display, m_window, &size_hints);

    m_wm_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_wm_delete_window = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    m_net_wm_state = XInternAtom(m_display, "_NET_WM_STATE", False);
    m_net_wm_state_fullscreen = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
    m_net_wm_name = XInternAtom(m_display, "_NET_WM_NAME", False);
    m_utf8_string = XInternAtom(m_display, "UTF8_STRING", False);
    XSetWMProtocols(m_display, m_window, &m_wm_delete_window, 1);
    // Held keys then arrive as repeated presses without releases in between.
    XkbSetDetectableAutoRepeat(m_display, True, nullptr);

    ApplyTitle(kInitialCaption);
    XMapWindow(m_display, m_window);
    XFlush(m_display);

    m_toggle_fullscreen_next_pass = Config::Get(Config::MAIN_DISPLAY_FULLSCREEN);
    return true;
  }

  // Called from the title thread: the caption is applied by the main loop, since one Xlib
  // connection serves one thread.
  void SetTitle(const std::string& title) override
  {
    std::lock_guard lock(m_title_mutex);
    m_pending_title = title;
  }

  void MainLoop() override
  {
    Core::System& system = Core::System::GetInstance();
    while (m_running.load())
    {
      if (s_x11_connection_lost.load())
      {
        m_running.store(false);
        break;
      }
      if (m_toggle_fullscreen_next_pass)
      {
        m_toggle_fullscreen_next_pass = false;
        ToggleFullscreen();
      }
      UpdateRunningFlag();
      Core::HostDispatchJobs(system);
      ApplyPendingTitle();
      while (!s_x11_connection_lost.load() && XPending(m_display) > 0)
      {
        XEvent event;
        XNextEvent(m_display, &event);
        HandleEvent(system, event);
      }
      if (!s_x11_connection_lost.load())
        XFlush(m_display);
      std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(1));
    }
  }

  WindowSystemInfo GetWindowSystemInfo() const override
  {
    void* window = reinterpret_cast<void*>(m_window);
    return WindowSystemInfo(WindowSystemType::X11, m_display, window, window);
  }

private:
  // The configured size may exceed a small screen: the window then keeps its shape at the
  // largest size that fits, and a placed window moves back onto the screen. The settings keep
  // their values.
  void FitToScreen(int screen_width, int screen_height)
  {
    if (screen_width <= 0 || screen_height <= 0)
      return;
    m_width = std::max(m_width, 1);
    m_height = std::max(m_height, 1);
    if (m_width > screen_width || m_height > screen_height)
    {
      const double scale = std::min(static_cast<double>(screen_width) / m_width,
                                    static_cast<double>(screen_height) / m_height);
      m_width = std::clamp(static_cast<int>(m_width * scale), 1, screen_width);
      m_height = std::clamp(static_cast<int>(m_height * scale), 1, screen_height);
    }
    if (m_x >= 0 && m_y >= 0)
    {
      m_x = std::min(m_x, screen_width - m_width);
      m_y = std::min(m_y, screen_height - m_height);
    }
  }

  void ApplyTitle(const std::string& title)
  {
    XStoreName(m_display, m_window, title.c_str());
    XChangeProperty(m_display, m_window, m_net_wm_name, m_utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }

  void ApplyPendingTitle()
  {
    std::optional<std::string> title;
    {
      std::lock_guard lock(m_title_mutex);
      title.swap(m_pending_title);
    }
    if (title && m_window && !m_window_gone.load())
      ApplyTitle(*title);
  }

  void HandleEvent(Core::System& system, XEvent& event)
  {
    const bool running = m_running.load();
    switch (event.type)
    {
    case ClientMessage:
      if (event.xclient.message_type == m_wm_protocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == m_wm_delete_window)
      {
        RequestShutdown();
      }
      break;
    case DestroyNotify:
      // Destroyed by another client: nothing is left to draw into.
      if (event.xdestroywindow.window == m_window)
      {
        std::fprintf(stderr, "the game window was destroyed; stopping the game\n");
        // The handle stays as it is: other threads read it through GetWindowSystemInfo.
        m_window_gone.store(true);
        s_x11_window.store(0);
        Stop();
      }
      break;
    case ConfigureNotify:
      // Moves report the same size; only a new size makes the backend resize its swap chain.
      if (event.xconfigure.width != m_surface_width || event.xconfigure.height != m_surface_height)
      {
        m_surface_width = event.xconfigure.width;
        m_surface_height = event.xconfigure.height;
        if (g_presenter)
          g_presenter->ResizeSurface();
      }
      break;
    case FocusIn:
      m_window_focus.store(true);
      break;
    case FocusOut:
      m_window_focus.store(false);
      if (running)
        Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 1.0f);
      break;
    case KeyPress:
      if (running)
        OnKeyPress(system, event.xkey);
      break;
    case KeyRelease:
    {
      const KeySym key = XLookupKeysym(&event.xkey, 0);
      if (key == XK_F1)
        m_f1_down = false;
      if (running && key == XK_space)
        Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 1.0f);
      break;
    }
    default:
      break;
    }
  }

  void OnKeyPress(Core::System& system, XKeyEvent& key_event)
  {
    switch (XLookupKeysym(&key_event, 0))
    {
    case XK_F1:
      // Held down, F1 saves once.
      if (!m_f1_down)
        m_savestates.SaveToNewFile(system);
      m_f1_down = true;
      break;
    case XK_F11:
      ToggleFullscreen();
      break;
    case XK_Escape:
      if (m_fullscreen)
        ToggleFullscreen();
      break;
    case XK_space:
      Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 2.0f);
      break;
    case XK_Return:
    case XK_KP_Enter:
      if (key_event.state & Mod1Mask)
        ToggleFullscreen();
      break;
    default:
      break;
    }
  }

  // Without a window manager nobody answers the request, so the window also records its
  // state and covers the screen itself, as a manager would.
  void ToggleFullscreen()
  {
    const bool enter = !m_fullscreen;
    if (enter)
    {
      XWindowAttributes attributes{};
      XGetWindowAttributes(m_display, m_window, &attributes);
      Window child;
      XTranslateCoordinates(m_display, m_window, attributes.root, 0, 0, &m_saved_x, &m_saved_y,
                            &child);
      m_saved_width = attributes.width;
      m_saved_height = attributes.height;
    }

    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = m_window;
    request.xclient.message_type = m_net_wm_state;
    request.xclient.format = 32;
    request.xclient.data.l[0] = enter ? kStateAdd : kStateRemove;
    request.xclient.data.l[1] = static_cast<long>(m_net_wm_state_fullscreen);
    request.xclient.data.l[3] = 1;
    const Window root = DefaultRootWindow(m_display);
    XSendEvent(m_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);

    if (enter)
    {
      XChangeProperty(m_display, m_window, m_net_wm_state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&m_net_wm_state_fullscreen), 1);
      Screen* screen = DefaultScreenOfDisplay(m_display);
      XMoveResizeWindow(m_display, m_window, 0, 0, static_cast<unsigned>(WidthOfScreen(screen)),
                        static_cast<unsigned>(HeightOfScreen(screen)));
    }
    else
    {
      XChangeProperty(m_display, m_window, m_net_wm_state, XA_ATOM, 32, PropModeReplace, nullptr,
                      0);
      XMoveResizeWindow(m_display, m_window, m_saved_x, m_saved_y,
                        static_cast<unsigned>(std::max(m_saved_width, 1)),
                        static_cast<unsigned>(std::max(m_saved_height, 1)));
    }
    XFlush(m_display);
    m_fullscreen = enter;
    m_window_fullscreen.store(enter);
  }

  Display* m_display = nullptr;
  // Set once in Init, before any other thread runs.
  Window m_window = 0;
  // Destroyed by another client: nothing may be drawn or named on it any more.
  std::atomic<bool> m_window_gone{false};
  Atom m_wm_protocols = 0;
  Atom m_wm_delete_window = 0;
  Atom m_net_wm_state = 0;
  Atom m_net_wm_state_fullscreen = 0;
  Atom m_net_wm_name = 0;
  Atom m_utf8_string = 0;

  bool m_fullscreen = false;
  bool m_toggle_fullscreen_next_pass = false;
  int m_saved_x = 0;
  int m_saved_y = 0;
  int m_saved_width = 0;
  int m_saved_height = 0;
  // The window's size as the last ConfigureNotify gave it.
  int m_surface_width = 0;
  int m_surface_height = 0;
  bool m_f1_down = false;
  corvane::WindowSavestates m_savestates;

  int m_x;
  int m_y;
  int m_width;
  int m_height;

  std::mutex m_title_mutex;
  std::optional<std::string> m_pending_title;
};
} // namespace

std::unique_ptr<Platform> Platform::CreateWindowedPlatform()
{
  return std::make_unique<PlatformX11>();
}
