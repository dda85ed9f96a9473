#pragma once

// Collects the log lines written while it lives. The console listener writes to standard error,
// so the capture turns on the given log types (by short name) at full verbosity, rebuilds the log
// manager and reads that stream back. The settings and the log manager are put back as they were
// when the capture ends.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/Logging/LogManager.h"

class LogCapture
{
public:
  // The types the console core writes to.
  LogCapture() : LogCapture({"MI", "POWERPC", "CORE", "MASTER"}) {}

  explicit LogCapture(std::initializer_list<const char*> types)
  {
    m_base = Config::GetLayer(Config::LayerType::Base);
    if (!m_base)
    {
      m_base = std::make_shared<Config::Layer>(Config::LayerType::Base);
      Config::InsertLayer(m_base);
      m_own_layer = true;
    }
    m_saved = m_base->GetLayerMap();

    const auto set = [this](const char* section, const char* key, const char* value) {
      m_base->Set(Config::Location{Config::System::Logger, section, key}, value);
    };
    set("Options", "Verbosity", "5");
    set("Options", "WriteToConsole", "True");
    set("Options", "WriteToFile", "False");
    for (const char* type : types)
      set("Logs", type, "True");
    Config::OnConfigChanged();

    // The type switches are read when the log manager is built.
    m_had_manager = Common::Log::LogManager::GetInstance() != nullptr;
    Common::Log::LogManager::Init();
    testing::internal::CaptureStderr();
  }

  ~LogCapture()
  {
    if (!m_taken)
      testing::internal::GetCapturedStderr();
    // Shutting down saves the switches, so the layer is put back afterwards.
    if (!m_had_manager)
      Common::Log::LogManager::Shutdown();
    RestoreBase();
    if (m_had_manager)
      Common::Log::LogManager::Init();
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The text written since the last call; the capture goes on.
  std::string Take()
  {
    std::string text = End();
    testing::internal::CaptureStderr();
    m_taken = false;
    return text;
  }

  // The first query ends the capture.
  bool Contains(std::string_view text) { return Text().find(text) != std::string::npos; }

  std::size_t Count(std::string_view text)
  {
    std::size_t count = 0;
    for (std::size_t pos = Text().find(text); pos != std::string::npos;
         pos = m_text.find(text, pos + text.size()))
    {
      ++count;
    }
    return count;
  }

private:
  std::string End()
  {
    m_taken = true;
    return testing::internal::GetCapturedStderr();
  }

  const std::string& Text()
  {
    if (!m_taken)
      m_text = End();
    return m_text;
  }

  void RestoreBase()
  {
    if (m_own_layer)
    {
      if (Config::GetLayer(Config::LayerType::Base) == m_base)
        Config::RemoveLayer(Config::LayerType::Base);
      return;
    }
    const Config::LayerMap now = m_base->GetLayerMap();
    for (const auto& entry : now)
    {
      const auto saved = m_saved.find(entry.first);
      if (saved != m_saved.end() && saved->second)
        m_base->Set(entry.first, *saved->second);
      else
        m_base->DeleteKey(entry.first);
    }
    Config::OnConfigChanged();
  }

  std::shared_ptr<Config::Layer> m_base;
  Config::LayerMap m_saved;
  bool m_own_layer = false;
  bool m_had_manager = false;
  std::string m_text;
  bool m_taken = false;
};
