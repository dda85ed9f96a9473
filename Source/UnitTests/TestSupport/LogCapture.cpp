#include "TestSupport/LogCapture.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Logging/LogManager.h"

LogCapture::LogCapture() : LogCapture({"MI", "POWERPC", "CORE", "MASTER"}) {}

LogCapture::LogCapture(std::initializer_list<const char*> types)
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

LogCapture::~LogCapture()
{
  if (!m_taken)
    End();
  // Shutting down saves the switches, so the layer is put back afterwards.
  if (!m_had_manager)
    Common::Log::LogManager::Shutdown();
  RestoreBase();
  if (m_had_manager)
    Common::Log::LogManager::Init();
}

std::string LogCapture::Take()
{
  // After a query the capture has ended already; its text is what was written.
  std::string text = m_taken ? std::move(m_text) : End();
  m_text.clear();
  testing::internal::CaptureStderr();
  m_taken = false;
  return text;
}

bool LogCapture::Contains(std::string_view text)
{
  return Text().find(text) != std::string::npos;
}

std::size_t LogCapture::Count(std::string_view text)
{
  std::size_t count = 0;
  for (std::size_t pos = Text().find(text); pos != std::string::npos;
       pos = m_text.find(text, pos + text.size()))
  {
    ++count;
  }
  return count;
}

std::string LogCapture::End()
{
  m_taken = true;
  std::string text = testing::internal::GetCapturedStderr();
  // A sanitizer reports on standard error too: what it wrote during the capture goes on to the
  // real stream, or a failing run would not say why.
  if (text.find("Sanitizer") != std::string::npos ||
      text.find("runtime error:") != std::string::npos)
    std::fputs(text.c_str(), stderr);
  return text;
}

const std::string& LogCapture::Text()
{
  if (!m_taken)
    m_text = End();
  return m_text;
}

void LogCapture::RestoreBase()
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
