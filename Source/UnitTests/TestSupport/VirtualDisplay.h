#pragma once

#include <string>

#include <sys/types.h>

// An Xvfb server on a free display (1280 x 720, 24 bits), for one test; stopped with the object.
class VirtualDisplay
{
public:
  VirtualDisplay();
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
