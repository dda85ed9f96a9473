// The windowed host platform over Win32: one top-level window with its File and View menus,
// the hotkeys, full screen as a borderless window over the monitor, and the message loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/State.h"
#include "Core/System.h"
#include "VideoCommon/Presentation/Present.h"
#include "runner/Platform.h"

// The window's brush is GDI's, which the Direct3D libraries' users leave out, as its Rectangle
// function hides the video layer's rectangle type: the system's headers come after the tree's.
#undef NOGDI
#include <windows.h>

#include <dwmapi.h>

namespace
{
constexpr wchar_t kWindowClass[] = L"OrvexNoGUI";
constexpr wchar_t kInitialCaption[] = L"Orvex";

// Load-state items take a run of identifiers: item i has 41100 + i, so 100 items end at 41199.
// Other commands must stay outside that run, because OnCommand turns it into an index.
enum MenuCommand : UINT
{
  kSaveState = 41001,
  kPause = 41002,
  kMuteAudio = 41003,
  kFullscreen = 41004,
  kLoadStateFirst = 41100,
};
constexpr size_t kMaxLoadStateItems = 100;
// Square window corners (DWMWA_WINDOW_CORNER_PREFERENCE, DWMWCP_DONOTROUND) for systems whose
// headers predate the attribute.
constexpr DWORD kWindowCornerPreference = 33;
constexpr DWORD kCornersSquare = 1;

void ShowErrorBox(const wchar_t* text)
{
  MessageBoxW(nullptr, text, L"Error", MB_ICONERROR | MB_OK);
}

// The savestate files of the folder, newest first; equal or unknown times by name.
std::vector<std::filesystem::path> ListSavestates(const std::filesystem::path& folder)
{
  // Times are read once, before the sort, so a file changing on disk cannot make the comparisons
  // contradict each other.
  struct Entry
  {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> time;
  };
  std::vector<Entry> entries;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return {};
  // If the folder cannot be opened, the error-code constructor gives an end iterator and the list
  // stays empty.
  for (const auto& item : std::filesystem::directory_iterator(folder, error))
  {
    // The extension is compared exactly, so "a.SAV" is not listed.
    if (!item.is_regular_file(error) || item.path().extension() != ".sav")
      continue;
    Entry entry{item.path(), std::nullopt};
    const auto time = item.last_write_time(error);
    if (!error)
      entry.time = time;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b)
            {
              // Mixed pairs are settled first, which keeps the ordering consistent. With a at
              // 10:00, b at 12:00 and c without a time, the result is b, a, c.
              if (a.time.has_value() != b.time.has_value())
                return a.time.has_value();
              if (a.time && *a.time != *b.time)
                return *a.time > *b.time;
              return a.path.filename() < b.path.filename();
            });
  std::vector<std::filesystem::path> paths;
  for (Entry& entry : entries)
    paths.push_back(std::move(entry.path));
  return paths;
}

// Windows delivers a window's messages to the thread that created it, so Init and MainLoop must
// run on the same thread. That thread alone touches the menus and the full-screen state; SetTitle
// only leaves its text behind the mutex. The window keeps a raw pointer to this object, which
// therefore has to outlive it.
class PlatformWin32 final : public Platform
{
public:
  PlatformWin32()
      : m_x(Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_X_POS)),
        m_y(Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_Y_POS)),
        m_width(Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_WIDTH)),
        m_height(Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_HEIGHT))
  {
  }

  // Destroys the window while the members are still alive, because DestroyWindow sends messages
  // that come back into HandleMessage. It has to run on the thread that created the window.
  ~PlatformWin32() override
  {
    if (m_window)
      DestroyWindow(m_window);
  }

  bool Init() override
  {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = kWindowClass;
    // A second platform in the process finds the class registered already.
    if (!RegisterClassW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    {
      ShowErrorBox(L"Window registration failed.");
      return false;
    }
    // The last argument carries this object to WindowProc. WM_CREATE arrives before the call
    // returns, while m_window is still null, so its handler must use the handle it is passed. A
    // negative stored x leaves the placement to Windows.
    m_window = CreateWindowExW(WS_EX_CLIENTEDGE, kWindowClass, kInitialCaption, WS_OVERLAPPEDWINDOW,
                               m_x < 0 ? CW_USEDEFAULT : m_x, m_y < 0 ? CW_USEDEFAULT : m_y,
                               m_width, m_height, nullptr, nullptr, instance, this);
    if (!m_window)
    {
      ShowErrorBox(L"CreateWindowEx failed.");
      return false;
    }
    ShowWindow(m_window, SW_SHOW);
    UpdateWindow(m_window);

    m_file_menu = CreatePopupMenu();
    m_load_state_menu = CreatePopupMenu();
    m_view_menu = CreatePopupMenu();
    // The text after the tab is only a label. The keys are handled in OnKeyDown and under
    // WM_SYSKEYDOWN, so a changed shortcut must be changed in both places.
    AppendMenuW(m_file_menu, MF_STRING, kSaveState, L"&Save State\tF1");
    AppendMenuW(m_file_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(m_load_state_menu),
                L"&Load State");
    AppendMenuW(m_file_menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m_file_menu, MF_STRING, kPause, L"&Pause");
    AppendMenuW(m_view_menu, MF_STRING, kFullscreen, L"&Fullscreen\tAlt+Enter");
    AppendMenuW(m_view_menu, MF_STRING, kMuteAudio, L"&Mute Audio");
    m_menu_bar = CreateMenu();
    AppendMenuW(m_menu_bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_file_menu), L"&File");
    AppendMenuW(m_menu_bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_view_menu), L"&View");
    SetMenu(m_window, m_menu_bar);

    // Only noted here; the first pass of MainLoop makes the switch.
    m_toggle_fullscreen_next_pass = Config::Get(Config::MAIN_DISPLAY_FULLSCREEN);
    // ES_CONTINUOUS keeps the request in force until this thread replaces it or ends.
    if (Config::Get(Config::MAIN_DISPLAY_DISABLE_SCREEN_SAVER))
      SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    return true;
  }

  // Called from the title thread: the caption is applied by the main loop, whose thread owns
  // the window (SetWindowTextW from another thread would wait for it).
  void SetTitle(const std::string& title) override
  {
    // Only the latest title survives: a second call before the next loop pass overwrites the
    // first.
    std::lock_guard lock(m_title_mutex);
    m_pending_title = title;
  }

  // Each pass runs the host's jobs and the pending title before it drains the message queue. The
  // queue is polled, not waited on, so the jobs go on while no input arrives.
  void MainLoop() override
  {
    Core::System& system = Core::System::GetInstance();
    while (m_running.load())
    {
      if (m_toggle_fullscreen_next_pass)
      {
        m_toggle_fullscreen_next_pass = false;
        ToggleFullscreen();
      }
      UpdateRunningFlag();
      Core::HostDispatchJobs(system);
      ApplyPendingTitle();
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      // Gives up the processor between passes; without it an idle loop would keep a core busy.
      std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(1));
    }
  }

  WindowSystemInfo GetWindowSystemInfo() const override
  {
    return WindowSystemInfo(WindowSystemType::Windows, nullptr, m_window, m_window);
  }

private:
  // Win32 calls a plain function, so the object travels in the window's user data: stored at
  // WM_NCCREATE and read for later messages. A message that comes even earlier, such as
  // WM_GETMINMAXINFO, finds null there and gets the default handling.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
  {
    if (message == WM_NCCREATE)
    {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // The default handling must still run: returning 0 for WM_NCCREATE would abort the creation
      // of the window.
      return DefWindowProcW(window, message, wparam, lparam);
    }
    auto* platform = reinterpret_cast<PlatformWin32*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!platform)
      return DefWindowProcW(window, message, wparam, lparam);
    return platform->HandleMessage(window, message, wparam, lparam);
  }

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
  {
    Core::System& system = Core::System::GetInstance();
    const bool running = m_running.load();
    switch (message)
    {
    case WM_CREATE:
    {
      const DWORD corners = kCornersSquare;
      DwmSetWindowAttribute(window, kWindowCornerPreference, &corners, sizeof(corners));
      return 0;
    }
    case WM_SIZE:
      // WM_SIZE can come before there is a presenter, as showing the window in Init already sends
      // it.
      if (g_presenter)
        g_presenter->ResizeSurface();
      return 0;
    case WM_CLOSE:
      // Leaving out DefWindowProcW keeps the window alive, as the default would destroy it at
      // once. It stays until the destructor.
      RequestShutdown();
      return 0;
    case WM_KILLFOCUS:
      // Once the focus is gone, the release of Space goes to another window, so the doubled speed
      // has to end here as well.
      if (running)
        Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 1.0f);
      return 0;
    case WM_KEYDOWN:
      if (running)
        OnKeyDown(system, wparam, lparam);
      return 0;
    case WM_KEYUP:
      if (running && wparam == VK_SPACE)
        Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 1.0f);
      return 0;
    case WM_SYSKEYDOWN:
      if (wparam == VK_RETURN)
      {
        // WM_SYSKEYDOWN also comes without Alt when no window has the keyboard focus, hence the
        // look at the key itself.
        if (running && GetKeyState(VK_MENU) < 0)
          ToggleFullscreen();
        return 0;
      }
      // Other system keys need the default handling, which is what makes Alt+F4 close the window.
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_COMMAND:
      if (running)
        OnCommand(system, LOWORD(wparam));
      return 0;
    case WM_INITMENUPOPUP:
      if (running)
        UpdateMenu(system, reinterpret_cast<HMENU>(wparam));
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  void OnKeyDown(Core::System& system, WPARAM key, LPARAM key_data)
  {
    switch (key)
    {
    case VK_F1:
      // Held down, F1 saves once: bit 30 marks an auto-repeat.
      if ((key_data & (LPARAM{1} << 30)) == 0)
        m_savestates.SaveToNewFile(system);
      break;
    case VK_F11:
      ToggleFullscreen();
      break;
    case VK_ESCAPE:
      // Escape only leaves full screen; in a window it does nothing.
      if (m_fullscreen)
        ToggleFullscreen();
      break;
    case VK_SPACE:
      // Auto-repeat just sets the same value again. The release goes back to 1.0, not to the speed
      // that applied before.
      Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 2.0f);
      break;
    default:
      break;
    }
  }

  void OnCommand(Core::System& system, UINT command)
  {
    switch (command)
    {
    case kSaveState:
      m_savestates.SaveToNewFile(system);
      return;
    case kPause:
      Core::SetState(system, Core::GetState(system) == Core::State::Paused ? Core::State::Running
                                                                           : Core::State::Paused);
      return;
    case kMuteAudio:
      Config::SetCurrent(Config::MAIN_AUDIO_MUTED, !Config::Get(Config::MAIN_AUDIO_MUTED));
      return;
    case kFullscreen:
      ToggleFullscreen();
      return;
    default:
      // Index 2, the third newest file, belongs to command 41102; with three files listed, 41103
      // is ignored. The paths are those from the menu's last opening, so the file loaded is the
      // one whose name was clicked.
      if (command >= kLoadStateFirst && command < kLoadStateFirst + kMaxLoadStateItems &&
          command - kLoadStateFirst < m_load_state_paths.size())
      {
        State::LoadAs(system, m_load_state_paths[command - kLoadStateFirst]);
      }
      return;
    }
  }

  // Runs just before a menu opens, so check marks and savestates are brought up to date there and
  // need no upkeep when the state changes elsewhere.
  void UpdateMenu(Core::System& system, HMENU menu)
  {
    if (menu == m_file_menu)
    {
      CheckMenuItem(menu, kPause,
                    Core::GetState(system) == Core::State::Paused ? MF_CHECKED : MF_UNCHECKED);
    }
    else if (menu == m_view_menu)
    {
      CheckMenuItem(menu, kMuteAudio,
                    Config::Get(Config::MAIN_AUDIO_MUTED) ? MF_CHECKED : MF_UNCHECKED);
      CheckMenuItem(menu, kFullscreen, m_fullscreen ? MF_CHECKED : MF_UNCHECKED);
    }
    else if (menu == m_load_state_menu)
    {
      // Deleting position 0 moves the rest up, until the call fails on the empty menu.
      while (DeleteMenu(menu, 0, MF_BYPOSITION))
      {
      }
      // Cleared together with the items: position i has to mean the same file in the menu and in
      // this list.
      m_load_state_paths.clear();
      const std::vector<std::filesystem::path> files =
          ListSavestates(std::filesystem::u8path(File::GetUserPath(File::D_STATESAVES_IDX)));
      if (files.empty())
      {
        // Identifier 0 lies outside the load-state run, and the grayed item cannot be chosen.
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, L"(no savestates)");
        return;
      }
      for (size_t i = 0; i < files.size() && i < kMaxLoadStateItems; ++i)
      {
        AppendMenuW(menu, MF_STRING, kLoadStateFirst + i, files[i].filename().c_str());
        m_load_state_paths.push_back(Common::WStringToUTF8(files[i].native()));
      }
    }
  }

  // Full screen is the window without its frame over the whole monitor it is on; leaving it
  // brings back the frame, the styles and the place it had.
  void ToggleFullscreen()
  {
    if (!m_fullscreen)
    {
      // Saved before anything changes, as these values are what leaving full screen restores.
      m_saved_style = GetWindowLongW(m_window, GWL_STYLE);
      m_saved_ex_style = GetWindowLongW(m_window, GWL_EXSTYLE);
      GetWindowRect(m_window, &m_saved_rect);
      MONITORINFO monitor{};
      // GetMonitorInfoW fails unless the size is filled in beforehand.
      monitor.cbSize = sizeof(monitor);
      GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &monitor);
      SetWindowLongW(m_window, GWL_STYLE, m_saved_style & ~(WS_CAPTION | WS_THICKFRAME));
      SetWindowLongW(m_window, GWL_EXSTYLE,
                     m_saved_ex_style & ~(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE |
                                          WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
      // Only detaches the menu bar; it stays alive in m_menu_bar for the way back.
      SetMenu(m_window, nullptr);
      const RECT& area = monitor.rcMonitor;
      // SWP_FRAMECHANGED makes the new styles take effect, which SetWindowLongW alone does not.
      // rcMonitor includes the taskbar's area. A monitor spanning 1920 to 3840 gives left 1920 and
      // width 1920.
      SetWindowPos(m_window, HWND_TOP, area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    else
    {
      SetWindowLongW(m_window, GWL_STYLE, m_saved_style);
      SetWindowLongW(m_window, GWL_EXSTYLE, m_saved_ex_style);
      SetMenu(m_window, m_menu_bar);
      SetWindowPos(m_window, nullptr, m_saved_rect.left, m_saved_rect.top,
                   m_saved_rect.right - m_saved_rect.left, m_saved_rect.bottom - m_saved_rect.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    // Flipped after the window calls, so a WM_SIZE they send is handled while the flag still has
    // its old value.
    m_fullscreen = !m_fullscreen;
    m_window_fullscreen.store(m_fullscreen);
  }

  void ApplyPendingTitle()
  {
    std::optional<std::string> title;
    {
      // The swap empties the pending title under the lock, and the slower window call follows
      // outside it, so SetTitle does not wait for the window.
      std::lock_guard lock(m_title_mutex);
      title.swap(m_pending_title);
    }
    if (title && m_window)
      SetWindowTextW(m_window, Common::UTF8ToWString(*title).c_str());
  }

  // Set once in Init, before any other thread runs.
  HWND m_window = nullptr;
  HMENU m_menu_bar = nullptr;
  HMENU m_file_menu = nullptr;
  HMENU m_load_state_menu = nullptr;
  HMENU m_view_menu = nullptr;
  // UTF-8 paths in menu order, refilled when the Load State menu opens.
  std::vector<std::string> m_load_state_paths;

  bool m_fullscreen = false;
  bool m_toggle_fullscreen_next_pass = false;
  // The saved place and styles have meaning only while m_fullscreen is true.
  RECT m_saved_rect{};
  LONG m_saved_style = 0;
  LONG m_saved_ex_style = 0;
  corvane::WindowSavestates m_savestates;

  // Configured place and size for creating the window; they do not follow later moves or resizing.
  int m_x;
  int m_y;
  int m_width;
  int m_height;

  std::mutex m_title_mutex;
  // Holds a value only from SetTitle until the next ApplyPendingTitle; guarded by m_title_mutex.
  std::optional<std::string> m_pending_title;
};
} // namespace

std::unique_ptr<Platform> Platform::CreateWindowedPlatform()
{
  return std::make_unique<PlatformWin32>();
}
