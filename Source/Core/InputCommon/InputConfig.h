#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/HookableEvent.h"
#include "InputCommon/DynamicInputTextures/DITConfiguration.h"
#include "InputCommon/EmulatedControllers/EmulatedController.h"

// The controllers of one kind, their configuration file and their saved profiles.
class InputConfig
{
public:
  static constexpr unsigned int kPortCount = 4;

  InputConfig(std::string ini_name, std::string gui_name, std::string profile_directory_name,
              std::string profile_key);
  ~InputConfig();

  InputConfig(const InputConfig&) = delete;
  InputConfig& operator=(const InputConfig&) = delete;

  // True when the configuration file was used, false when the controllers got their defaults.
  // game_id and game_ini are the running game's ("00000000" when none runs): the INI's
  // [Controls] section may name a profile for each of the first four controllers.
  bool LoadConfig(std::string_view game_id, const Common::IniFile& game_ini);
  bool SaveConfig();

  template <typename T, typename... Args> void CreateController(Args&&... args)
  {
    m_controllers.emplace_back(std::make_unique<T>(std::forward<Args>(args)...));
  }

  // The front ends' start: the four controllers of the console's ports (when they do not exist
  // yet), then re-binding on every device change. Shutdown undoes both.
  template <typename T> void CreateControllersOnce()
  {
    if (ControllersNeedToBeCreated())
    {
      for (unsigned int port = 0; port < kPortCount; ++port)
        CreateController<T>(port);
    }
    RegisterHotplugCallback();
  }
  void Shutdown();

  // Null for an index outside the set.
  ControllerEmu::EmulatedController* GetController(std::size_t index) const;
  std::size_t GetControllerCount() const { return m_controllers.size(); }
  bool ControllersNeedToBeCreated() const { return m_controllers.empty(); }
  void ClearControllers();

  bool IsControllerControlledByGamepadDevice(std::size_t index) const;

  // Re-binds every controller whenever the host's device list changes.
  void RegisterHotplugCallback();
  void UnregisterHotplugCallback();

  const std::string& GetIniName() const { return m_ini_name; }
  const std::string& GetGUIName() const { return m_gui_name; }
  const std::string& GetProfileDirectoryName() const { return m_profile_directory_name; }
  const std::string& GetProfileKey() const { return m_profile_key; }

  // Composes the texture packs' button textures for the controllers' current bindings: the
  // pack folders found for the game below the dynamic-input-texture root, read afresh.
  void GenerateControllerTextures(const std::vector<std::string>& folders,
                                  const std::string& game_id);

  std::string GetIniPath() const;
  std::string GetUserProfileDirectoryPath() const;

private:
  void UpdateReferences(ControllerEmu::EmulatedController& controller) const;

  Common::EventHook m_hotplug_event_hook;
  InputCommon::DynamicInputTextures::ConfigurationSet m_dynamic_input_textures;
  std::vector<std::unique_ptr<ControllerEmu::EmulatedController>> m_controllers;
  const std::string m_ini_name;
  const std::string m_gui_name;
  const std::string m_profile_directory_name;
  const std::string m_profile_key;
};
