#pragma once

#include "Common/Host/WindowSystemInfo.h"

struct HWND__;

// A Win32 window of that client size for the tests that draw into one, destroyed with the object;
// null when wine has no display. Its own device context stays with it (CS_OWNDC), as GL wants.
class TestWindow
{
public:
  TestWindow(int client_width, int client_height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND__* Handle() const { return m_window; }
  WindowSystemInfo Info() const;

private:
  HWND__* m_window = nullptr;
};
