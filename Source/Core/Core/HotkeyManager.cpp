/*
 * Numbers the hotkeys from 0 to 142 and ties three tables to those numbers: the group ranges, the
 * names and the default bindings. The constructor walks the ranges and adds one input per number,
 * named by the entry at that index, so a control's position is its number minus the group's first.
 * LoadDefaults goes the other way, asking GroupOf for group and position before it sets an
 * expression. Initialize creates the controller before it loads the saved configuration. A hotkey
 * inserted in the middle shifts the later numbers, so the three tables must change together.
 */
#include "Core/HotkeyManager.h"

#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "Core/ConfigManager.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/InputConfig.h"

namespace
{
// A run of hotkey numbers with both ends included: Volume, 14 to 16, holds three and Freelook, 74
// to 74, holds one.
struct HotkeyGroup
{
  const char* name;
  int first;
  int last;
};

// Ranges must ascend without gaps or overlaps, because GroupOf stops at the first one whose last
// number reaches the hotkey. An entry's index here is also its index in m_groups.
constexpr std::array<HotkeyGroup, HotkeyController::kGroupCount> kGroups{{
    {"General", 0, 13},
    {"Volume", 14, 16},
    {"Emulation Speed", 17, 19},
    {"Frame Advance", 20, 23},
    {"Movie", 24, 27},
    {"Stepping", 28, 31},
    {"Program Counter", 32, 33},
    {"Breakpoint", 34, 36},
    {"Wii", 37, 45},
    {"Controller Profile 1", 46, 49},
    {"Controller Profile 2", 50, 53},
    {"Controller Profile 3", 54, 57},
    {"Controller Profile 4", 58, 61},
    {"Graphics Toggles", 62, 71},
    {"Internal Resolution", 72, 73},
    {"Freelook", 74, 74},
    {"3D", 75, 77},
    {"3D Depth", 78, 81},
    {"Load State", 82, 92},
    {"Save State", 93, 103},
    {"Select State", 104, 113},
    {"Load Last State", 114, 123},
    {"Other State Hotkeys", 124, 130},
    {"GBA Core", 131, 133},
    {"GBA Volume", 134, 136},
    {"GBA Window Size", 137, 140},
    {"USB Emulation Devices", 141, 142},
}};
// Ties only the end of the table to the count, 142 + 1 = 143; the inner ranges and the length of
// the name list have to be checked by hand.
static_assert(kGroups.back().last + 1 == HotkeyController::kHotkeyCount);

// The four hotkeys of each controller-profile group.
constexpr std::array<const char*, 4> kProfileHotkeys{"Next Profile", "Previous Profile",
                                                     "Next Game Profile", "Previous Game Profile"};

// The index of a name is its hotkey number, so the list needs exactly kHotkeyCount entries in the
// order of kGroups. Names may repeat across groups: Reset is both 6 in General and 133 in GBA
// Core.
std::vector<std::string> HotkeyNames()
{
  std::vector<std::string> names{"Open",
                                 "Change Disc",
                                 "Eject Disc",
                                 "Refresh Game List",
                                 "Toggle Pause",
                                 "Stop",
                                 "Reset",
                                 "Toggle Fullscreen",
                                 "Take Screenshot",
                                 "Exit",
                                 "Unlock Cursor",
                                 "Center Mouse",
                                 "Activate NetPlay Chat",
                                 "Control NetPlay Golf Mode",
                                 "Volume Down",
                                 "Volume Up",
                                 "Volume Toggle Mute",
                                 "Decrease Emulation Speed",
                                 "Increase Emulation Speed",
                                 "Disable Emulation Speed Limit",
                                 "Frame Advance",
                                 "Frame Advance Decrease Speed",
                                 "Frame Advance Increase Speed",
                                 "Frame Advance Reset Speed",
                                 "Start Recording",
                                 "Play Recording",
                                 "Export Recording",
                                 "Read-Only Mode",
                                 "Step Into",
                                 "Step Over",
                                 "Step Out",
                                 "Skip",
                                 "Show PC",
                                 "Set PC",
                                 "Toggle Breakpoint",
                                 "Add a Breakpoint",
                                 "Add a Memory Breakpoint",
                                 "Press Sync Button",
                                 "Connect Wii Remote 1",
                                 "Connect Wii Remote 2",
                                 "Connect Wii Remote 3",
                                 "Connect Wii Remote 4",
                                 "Connect Balance Board",
                                 "Toggle SD Card",
                                 "Toggle USB Keyboard",
                                 "Toggle Wii Speak Mute"};
  // Fills 46 to 61, four numbers per profile group, so Next Profile of the third group is 46 + 2 *
  // 4 = 54.
  for (int profile = 0; profile < 4; ++profile)
    names.insert(names.end(), kProfileHotkeys.begin(), kProfileHotkeys.end());
  names.insert(names.end(), {"Toggle Aspect Ratio Crop",
                             "Toggle Custom Crop",
                             "Toggle Aspect Ratio",
                             "Toggle Skip EFB Access",
                             "Toggle EFB Copies",
                             "Toggle XFB Copies",
                             "Toggle XFB Immediate Mode",
                             "Toggle Fog",
                             "Toggle Texture Dumping",
                             "Toggle Custom Textures",
                             "Increase IR",
                             "Decrease IR",
                             "Freelook Toggle",
                             "Toggle 3D Side-by-Side",
                             "Toggle 3D Top-Bottom",
                             "Toggle 3D Anaglyph",
                             "Decrease Depth",
                             "Increase Depth",
                             "Decrease Convergence",
                             "Increase Convergence"});
  // Each pass adds eleven names, ten slots and then the selected slot: 82 to 92 for loading, 93 to
  // 103 for saving. Load State Slot 3 lands on 84.
  for (const char* format : {"Load State Slot {}", "Save State Slot {}"})
  {
    for (int slot = 1; slot <= 10; ++slot)
      names.push_back(fmt::format(fmt::runtime(format), slot));
    // The first letter tells the two formats apart, so a reworded load format must still begin
    // with L.
    names.emplace_back(format[0] == 'L' ? "Load from Selected Slot" : "Save to Selected Slot");
  }
  for (const char* format : {"Select State Slot {}", "Load State Last {}"})
  {
    for (int slot = 1; slot <= 10; ++slot)
      names.push_back(fmt::format(fmt::runtime(format), slot));
  }
  names.insert(names.end(),
               {"Save Oldest State", "Undo Load State", "Undo Save State", "Save State",
                "Load State", "Increase Selected State Slot", "Decrease Selected State Slot",
                "Load ROM", "Unload ROM", "Reset", "Volume Down", "Volume Up", "Volume Toggle Mute",
                "1x", "2x", "3x", "4x", "Show Skylanders Portal", "Show Infinity Base"});
  return names;
}

struct DefaultBinding
{
  int hotkey;
  // One key is the binding itself; several make a chord.
  std::vector<std::string> keys;
};

std::vector<DefaultBinding> DefaultBindings()
{
  // The numbers are plain indexes into the name list and must lie in 0 to 142, since LoadDefaults
  // uses the group found for them directly. 125 means Undo Load State only because 125 names
  // precede it.
  std::vector<DefaultBinding> bindings{
      {0, {"Ctrl", "O"}},
      {4, {"F10"}},
      {5, {"ESCAPE"}},
      {7, {"Alt", "RETURN"}},
      {8, {"F9"}},
      {19, {"TAB"}},
      {28, {"F11"}},
      {29, {"Shift", "F10"}},
      {30, {"Shift", "F11"}},
      {34, {"Shift", "F9"}},
      {38, {"Alt", "F5"}},
      {39, {"Alt", "F6"}},
      {40, {"Alt", "F7"}},
      {41, {"Alt", "F8"}},
      {42, {"Alt", "F9"}},
      {125, {"F12"}},
      {126, {"Shift", "F12"}},
      {131, {"`Ctrl`", "`Shift`", "`O`"}},
      {132, {"`Ctrl`", "`Shift`", "`W`"}},
      {133, {"`Ctrl`", "`Shift`", "`R`"}},
      {134, {"`SUBTRACT`"}},
      {135, {"`ADD`"}},
      {136, {"`M`"}},
      {137, {"`NUMPAD1`"}},
      {138, {"`NUMPAD2`"}},
      {139, {"`NUMPAD3`"}},
      {140, {"`NUMPAD4`"}},
      {141, {"Ctrl", "P"}},
      {142, {"Ctrl", "I"}},
  };
  // Slots 9 and 10 have none.
  for (int slot = 1; slot <= 8; ++slot)
  {
    const std::string key = fmt::format("F{}", slot);
    // Slot 1 gives F1 to hotkey 82 and Shift+F1 to 93; slot 8 gives F8 to 89 and Shift+F8 to 100.
    // F9 and F10 are already taken above by hotkeys 8 and 4.
    bindings.push_back({82 + slot - 1, {key}});
    bindings.push_back({93 + slot - 1, {"Shift", key}});
  }
  return bindings;
}
} // namespace

HotkeyController::HotkeyController()
{
  const std::vector<std::string> names = HotkeyNames();
  for (std::size_t g = 0; g < kGroups.size(); ++g)
  {
    auto group = std::make_unique<ControllerEmu::Buttons>(kGroups[g].name);
    for (int hotkey = kGroups[g].first; hotkey <= kGroups[g].last; ++hotkey)
      group->AddInput(ControllerEmu::Translate, names[static_cast<std::size_t>(hotkey)]);
    // Taken before the move, which leaves the local pointer null. The object itself stays where it
    // is, so m_groups can point to it while groups owns it.
    m_groups[g] = group.get();
    groups.emplace_back(std::move(group));
  }
}

InputConfig* HotkeyController::GetConfig() const
{
  return &HotkeyManager::g_hotkey_config;
}

// Returns null, with the position left unwritten, for a number outside 0 to 142. For 125 the scan
// passes the ranges that end by 123, stops at 124 to 130 and gives position 1.
ControllerEmu::Buttons* HotkeyController::GroupOf(int hotkey, std::size_t* position) const
{
  for (std::size_t g = 0; g < kGroups.size(); ++g)
  {
    if (kGroups[g].last < hotkey)
      continue;
    // With ranges free of gaps, only a negative number gets here: -1 is not above General's last,
    // 13, but lies below its first.
    if (hotkey < kGroups[g].first)
      return nullptr;
    *position = static_cast<std::size_t>(hotkey - kGroups[g].first);
    return m_groups[g];
  }
  return nullptr;
}

void HotkeyController::LoadDefaults()
{
  // Held to the end of the method, so code that takes the same lock never sees the bindings half
  // replaced.
  const auto lock = GetStateLock();
  EmulatedController::LoadDefaults();
  for (const DefaultBinding& binding : DefaultBindings())
  {
    std::size_t position = 0;
    ControllerEmu::Buttons* const group = GroupOf(binding.hotkey, &position);
    group->SetControlExpression(position,
                                binding.keys.size() == 1
                                    ? binding.keys.front()
                                    : HotkeyManager::MakeCombinationExpression(binding.keys));
  }
}

namespace HotkeyManager
{
InputConfig g_hotkey_config("Hotkeys", "Hotkeys", "Hotkeys", "Hotkeys");

void Initialize()
{
  if (g_hotkey_config.ControllersNeedToBeCreated())
    g_hotkey_config.CreateController<HotkeyController>();
  g_hotkey_config.RegisterHotplugCallback();
  // Comes last because the loaded bindings need the controller's inputs to exist.
  SConfig::GetInstance().LoadInputConfig(g_hotkey_config);
}

void Shutdown()
{
  g_hotkey_config.Shutdown();
}

std::string MakeCombinationExpression(const std::vector<std::string>& keys)
{
  // Keeps the order given and quotes nothing, so names that need quoting must arrive quoted, as
  // the GBA entries do. Ctrl and O give @(Ctrl+O); an empty list gives @().
  return fmt::format("@({})", fmt::join(keys, "+"));
}
} // namespace HotkeyManager
