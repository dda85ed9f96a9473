#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Logging/LogManager.h"
#include "MemoryLayerLoader.h"

// Runs the log with the file and filesystem types at full verbosity on stderr and collects
// what is written there while the object lives.
class LogCapture
{
public:
  LogCapture()
  {
    auto store = std::make_shared<MemoryLayerLoader::Store>();
    const auto set = [&store](const char* section, const char* key, const char* value) {
      store->values[Config::Location{Config::System::Logger, section, key}] = value;
    };
    set("Options", "Verbosity", "5");
    set("Options", "WriteToConsole", "True");
    set("Options", "WriteToFile", "False");
    set("Logs", "COMMON", "True");
    set("Logs", "IOS_FS", "True");
    Config::ClearLayers();
    Config::Init();
    Config::AddLayer(std::make_unique<MemoryLayerLoader>(Config::LayerType::Base, store));
    Common::Log::LogManager::Init();
    testing::internal::CaptureStderr();
  }

  ~LogCapture()
  {
    testing::internal::GetCapturedStderr();
    Common::Log::LogManager::Shutdown();
    Config::ClearLayers();
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The text written since the last call.
  std::string Take()
  {
    std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return text;
  }
};
