#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane
{
inline constexpr size_t kInputOverridePorts = 4;
// GameCube pad 0-17, Wii Remote 18-30, Nunchuk 31-34, Classic Controller 35-55.
inline constexpr size_t kInputOverrideControls = 56;
inline constexpr size_t kFirstWiimoteControl = 18;

void InstallPadInputOverride(int port);
void InstallWiimoteInputOverride(int port);
void RemovePadInputOverride(int port);
void RemoveWiimoteInputOverride(int port);
void SetInputOverrideValue(int port, size_t index, double value);

enum class InputOverrideTable
{
  Pad,
  Wiimote,
  Nunchuk,
  Classic,
};

// What the override callback of a controller of that kind on that port answers for a control
// whose physical value is current_value.
std::optional<double> ApplyInputOverride(InputOverrideTable table, int port, std::string_view group,
                                         std::string_view control, double current_value);
} // namespace corvane
