#pragma once

// Collects the log lines written while it lives. The console listener writes to standard error,
// so the capture turns on the given log types (by short name) at full verbosity, rebuilds the log
// manager and reads that stream back. The settings and the log manager are put back as they were
// when the capture ends.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "Common/Config/Layer.h"

class LogCapture
{
public:
  // The types the console core writes to.
  LogCapture();
  explicit LogCapture(std::initializer_list<const char*> types);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The text written since the last call; the capture goes on.
  std::string Take();
  // The first query ends the capture.
  bool Contains(std::string_view text);
  std::size_t Count(std::string_view text);

private:
  std::string End();
  const std::string& Text();
  void RestoreBase();

  std::shared_ptr<Config::Layer> m_base;
  Config::LayerMap m_saved;
  bool m_own_layer = false;
  bool m_had_manager = false;
  std::string m_text;
  bool m_taken = false;
};
