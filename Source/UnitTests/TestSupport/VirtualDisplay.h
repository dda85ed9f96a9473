#pragma once

#include <string>

#include <sys/types.h>

// An Xvfb server on a free display, for one test; stopped with the object. It never resets:
// Xvfb's reset when its last client leaves races a client connecting at that moment (seen as a
// dead server behind a client that waits forever).
class VirtualDisplay
{
public:
  // The screen as Xvfb's "-screen 0" takes it; dpi 0 keeps Xvfb's default. Without core fonts
  // the server has only its two built-in ones, as a desktop without X font packages has.
  explicit VirtualDisplay(const std::string& screen = "1280x720x24", int dpi = 0,
                          bool core_fonts = true);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Name() const { return m_name; }

  // Xvfb and the programs named (e.g. "xwd xdotool") are installed.
  static bool Available(const std::string& tools = "");

private:
  pid_t m_pid = -1;
  std::string m_name;
};
