/*
 * Creates a Win32 window that is never shown and lends its handle to the code under test; the
 * handle is good only while the object lives.
 */
#include "TestSupport/Win32/TestWindow.h"

#include <windows.h>

namespace
{
constexpr const wchar_t* kClassName = L"VelmoraTestWindow";
}

TestWindow::TestWindow(int client_width, int client_height)
{
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  window_class.style = CS_OWNDC;
  // For a second window this fails because the class exists, and the first registration serves.
  RegisterClassW(&window_class);
  RECT frame{0, 0, client_width, client_height};
  // Grows the rectangle by the borders and title, moving left and top below zero, hence the
  // differences below.
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  m_window =
      CreateWindowW(kClassName, L"Test", WS_OVERLAPPEDWINDOW, 0, 0, frame.right - frame.left,
                    frame.bottom - frame.top, nullptr, nullptr, window_class.hInstance, nullptr);
}

TestWindow::~TestWindow()
{
  if (m_window)
    DestroyWindow(m_window);
}

WindowSystemInfo TestWindow::Info() const
{
  WindowSystemInfo wsi;
  wsi.type = WindowSystemType::Windows;
  wsi.render_surface = m_window;
  return wsi;
}
