/*
 * Lets automation supply values for emulated controller inputs until the physical input changes.
 * Installing puts a callback on a controller, and for a remote on its Nunchuk and Classic
 * Controller too; the callback turns a group and control name into an index and consults a shared
 * table of entries per port. Setting a value arms an entry, and the callback then answers with it
 * instead of the physical value. A change in the physical value disarms the entry, as does
 * removal. Values set by index therefore take effect only through an installed callback.
 */
#include "runner/Automation/InputOverride.h"

#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/HW/GCPad.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "InputCommon/EmulatedControllers/Attachments.h"
#include "InputCommon/EmulatedControllers/EmulatedController.h"
#include "InputCommon/InputConfig.h"

namespace corvane
{
namespace
{
using ControlName = std::pair<std::string, std::string>;
using NameTable = std::map<ControlName, size_t>;

// State of one control on one port. Each field is atomic by itself, but the three are not updated
// as a unit.
struct OverrideEntry
{
  // Physical value seen by the latest callback, the baseline for detecting movement. Setting or
  // removing an override leaves it as it is.
  std::atomic<double> last_input{0.0};
  std::atomic<double> value{0.0};
  std::atomic<bool> active{false};
};

// A pad and a remote on the same port share a row but no entries: the pad uses 0-17, the remote
// and its extensions 18-55.
std::array<std::array<OverrideEntry, kInputOverrideControls>, kInputOverridePorts> s_overrides;

// Names repeat between devices, so each has its own table: Buttons/A is 0 here, 18 on the remote
// and 35 on the Classic Controller. Lookup is exact and case-sensitive, and the indices must stay
// unique across all four tables.
const NameTable kPadTable{
    {{"Buttons", "A"}, 0},          {{"Buttons", "B"}, 1},          {{"Buttons", "X"}, 2},
    {{"Buttons", "Y"}, 3},          {{"Buttons", "Z"}, 4},          {{"Buttons", "Start"}, 5},
    {{"D-Pad", "Up"}, 6},           {{"D-Pad", "Down"}, 7},         {{"D-Pad", "Left"}, 8},
    {{"D-Pad", "Right"}, 9},        {{"Triggers", "L"}, 10},        {{"Triggers", "R"}, 11},
    {{"Triggers", "L-Analog"}, 12}, {{"Triggers", "R-Analog"}, 13}, {{"Main Stick", "X"}, 14},
    {{"Main Stick", "Y"}, 15},      {{"C-Stick", "X"}, 16},         {{"C-Stick", "Y"}, 17},
};

const NameTable kWiimoteTable{
    {{"Buttons", "A"}, 18},    {{"Buttons", "B"}, 19},   {{"Buttons", "1"}, 20},
    {{"Buttons", "2"}, 21},    {{"Buttons", "+"}, 22},   {{"Buttons", "-"}, 23},
    {{"Buttons", "Home"}, 24}, {{"D-Pad", "Up"}, 25},    {{"D-Pad", "Down"}, 26},
    {{"D-Pad", "Left"}, 27},   {{"D-Pad", "Right"}, 28}, {{"IR", "X"}, 29},
    {{"IR", "Y"}, 30},
};

const NameTable kNunchukTable{
    {{"Buttons", "C"}, 31},
    {{"Buttons", "Z"}, 32},
    {{"Stick", "X"}, 33},
    {{"Stick", "Y"}, 34},
};

const NameTable kClassicTable{
    {{"Buttons", "A"}, 35},         {{"Buttons", "B"}, 36},         {{"Buttons", "X"}, 37},
    {{"Buttons", "Y"}, 38},         {{"Buttons", "ZL"}, 39},        {{"Buttons", "ZR"}, 40},
    {{"Buttons", "+"}, 41},         {{"Buttons", "-"}, 42},         {{"Buttons", "Home"}, 43},
    {{"D-Pad", "Up"}, 44},          {{"D-Pad", "Down"}, 45},        {{"D-Pad", "Left"}, 46},
    {{"D-Pad", "Right"}, 47},       {{"Triggers", "L"}, 48},        {{"Triggers", "R"}, 49},
    {{"Triggers", "L-Analog"}, 50}, {{"Triggers", "R-Analog"}, 51}, {{"Left Stick", "X"}, 52},
    {{"Left Stick", "Y"}, 53},      {{"Right Stick", "X"}, 54},     {{"Right Stick", "Y"}, 55},
};

const NameTable& TableFor(InputOverrideTable table)
{
  switch (table)
  {
  case InputOverrideTable::Wiimote:
    return kWiimoteTable;
  case InputOverrideTable::Nunchuk:
    return kNunchukTable;
  case InputOverrideTable::Classic:
    return kClassicTable;
  case InputOverrideTable::Pad:
    // Leaves the switch for the shared return, so a value outside the enum also gets the pad
    // table.
    break;
  }
  return kPadTable;
}

bool ValidPort(int port)
{
  return port >= 0 && static_cast<size_t>(port) < kInputOverridePorts;
}

// Null for a missing config or a port outside 0-3, which callers must handle.
ControllerEmu::EmulatedController* Controller(InputConfig* config, int port)
{
  return config && ValidPort(port) ? config->GetController(static_cast<size_t>(port)) : nullptr;
}

void Install(ControllerEmu::ControlGroupContainer* controller, InputOverrideTable table, int port)
{
  if (!controller)
    return;
  // Table and port are captured by value because the callback outlives this call.
  controller->SetOverrideCallback(
      [table, port](std::string_view group, std::string_view control, double value)
      { return ApplyInputOverride(table, port, group, control, value); });
}

// Disarms the half-open range first to end: 0 to 18 covers entries 0-17. Stored values stay but
// are not answered until set again.
void Deactivate(int port, size_t first, size_t end)
{
  if (!ValidPort(port))
    return;
  for (size_t index = first; index < end; ++index)
    s_overrides[port][index].active.store(false, std::memory_order_relaxed);
}
} // namespace

std::optional<double> ApplyInputOverride(InputOverrideTable table, int port, std::string_view group,
                                         std::string_view control, double current_value)
{
  if (!ValidPort(port))
    return std::nullopt;
  const NameTable& names = TableFor(table);
  const auto it = names.find(ControlName(group, control));
  if (it == names.end())
    return std::nullopt;
  OverrideEntry& entry = s_overrides[port][it->second];
  const double last = entry.last_input.load(std::memory_order_relaxed);
  // With last at 0.0 and an override of 1.0, an input of 0.0 answers 1.0. An input of 0.3 becomes
  // the new baseline and disarms the entry, and holding 0.3 keeps it disarmed until a value is set
  // again. NaN always counts as movement.
  if (current_value != last || std::isnan(current_value) || std::isnan(last))
  {
    // The player moved the control: it is theirs again.
    entry.last_input.store(current_value, std::memory_order_relaxed);
    entry.active.store(false, std::memory_order_relaxed);
  }
  if (!entry.active.load(std::memory_order_relaxed))
    return std::nullopt;
  return entry.value.load(std::memory_order_relaxed);
}

// Takes over even while the player holds a control still, since only a later change disarms it. A
// bad port or index is ignored, and the value is stored without clamping.
void SetInputOverrideValue(int port, size_t index, double value)
{
  if (!ValidPort(port) || index >= kInputOverrideControls)
    return;
  OverrideEntry& entry = s_overrides[port][index];
  entry.value.store(value, std::memory_order_relaxed);
  entry.active.store(true, std::memory_order_relaxed);
}

void InstallPadInputOverride(int port)
{
  Install(Controller(Pad::GetConfig(), port), InputOverrideTable::Pad, port);
}

// The remote's Nunchuk and Classic Controller answer through their own tables.
std::vector<std::pair<ControllerEmu::ControlGroupContainer*, InputOverrideTable>>
Extensions(ControllerEmu::EmulatedController* controller)
{
  std::vector<std::pair<ControllerEmu::ControlGroupContainer*, InputOverrideTable>> found;
  if (!controller)
    return found;
  // The cast holds only for controllers from the Wiimote config. The pointers collected below are
  // borrowed from the attachment list.
  auto* const remote = static_cast<WiimoteEmu::Wiimote*>(controller);
  auto* const extension = static_cast<ControllerEmu::Attachments*>(
      remote->GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments));
  const auto& list = extension->GetAttachmentList();
  found.emplace_back(list[static_cast<size_t>(WiimoteEmu::ExtensionNumber::NUNCHUK)].get(),
                     InputOverrideTable::Nunchuk);
  found.emplace_back(list[static_cast<size_t>(WiimoteEmu::ExtensionNumber::CLASSIC)].get(),
                     InputOverrideTable::Classic);
  return found;
}

void InstallWiimoteInputOverride(int port)
{
  ControllerEmu::EmulatedController* const controller = Controller(Wiimote::GetConfig(), port);
  Install(controller, InputOverrideTable::Wiimote, port);
  // A null controller yields an empty list, so the loop does nothing.
  for (const auto& [extension, table] : Extensions(controller))
    Install(extension, table, port);
}

void RemovePadInputOverride(int port)
{
  if (ControllerEmu::EmulatedController* controller = Controller(Pad::GetConfig(), port))
    controller->ClearOverrideCallback();
  // Runs even without a controller, so a later install does not bring old values back.
  Deactivate(port, 0, kFirstWiimoteControl);
}

void RemoveWiimoteInputOverride(int port)
{
  ControllerEmu::EmulatedController* const controller = Controller(Wiimote::GetConfig(), port);
  if (controller)
    controller->ClearOverrideCallback();
  for (const auto& [extension, table] : Extensions(controller))
    extension->ClearOverrideCallback();
  Deactivate(port, kFirstWiimoteControl, kInputOverrideControls);
}
} // namespace corvane
