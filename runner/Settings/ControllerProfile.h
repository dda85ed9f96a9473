#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::frontend
{
// "Config/GCPadNew.ini" in the user-data folder.
std::filesystem::path GetControllerProfilePath(const std::filesystem::path& user_directory);
bool ControllerProfileExists(const std::filesystem::path& user_directory);

// Writes the profile for one to four devices, replacing an existing one. message receives the
// success text or the reason for the failure.
bool WriteControllerProfile(const std::filesystem::path& user_directory,
                            const std::vector<std::string>& devices,
                            std::string* message = nullptr);
bool WriteSingleDeviceProfile(const std::filesystem::path& user_directory,
                              const std::string& device, std::string* message = nullptr);

// An existing profile is kept untouched ("using existing controller profile").
bool EnsureControllerProfile(const std::filesystem::path& user_directory, const std::string& device,
                             std::string* message = nullptr);
bool EnsureControllerProfileForDevices(const std::filesystem::path& user_directory,
                                       const std::vector<std::string>& devices,
                                       std::string* message = nullptr);

// The "Device" of each pad section, in pad order; empty when the file does not open.
std::vector<std::string> ReadProfileDevices(const std::filesystem::path& user_directory);
} // namespace corvane::frontend
