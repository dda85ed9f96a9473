/*
 * Finds an XInput library at run time and offers its connected controllers as devices. Init fills
 * a shared table of entry points, PopulateDevices asks it which user slots answer and adds a
 * Device for each, and DeInit empties it. A Device's inputs refer to its own state, which
 * UpdateInput refreshes; its motors write to an output state and send that through the same table.
 * Calls through the table are guarded by null checks, so Init has to succeed, or a test has to
 * supply functions, before devices appear.
 */
#include "InputCommon/ControllerInterface/XInput/XInput.h"

#include <array>

#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace ciface::XInput
{
namespace
{
constexpr DWORD kUsers = 4;
// The get-state entry point exported by this ordinal also reports the guide button.
constexpr WORD kGuideStateOrdinal = 100;
// The constructor creates the Guide input only when the entry point that reports this bit was
// found.
constexpr WORD kGuideMask = 0x0400;

// Set only together with a complete function table, so a failed Init leaves both empty and can be
// tried again.
HMODULE s_library = nullptr;
Functions s_functions;

struct ButtonRow
{
  const char* name;
  WORD mask;
};
constexpr std::array<ButtonRow, 15> kButtons = {{
    {"Button A", XINPUT_GAMEPAD_A},
    {"Button B", XINPUT_GAMEPAD_B},
    {"Button X", XINPUT_GAMEPAD_X},
    {"Button Y", XINPUT_GAMEPAD_Y},
    {"Pad N", XINPUT_GAMEPAD_DPAD_UP},
    {"Pad S", XINPUT_GAMEPAD_DPAD_DOWN},
    {"Pad W", XINPUT_GAMEPAD_DPAD_LEFT},
    {"Pad E", XINPUT_GAMEPAD_DPAD_RIGHT},
    {"Start", XINPUT_GAMEPAD_START},
    {"Back", XINPUT_GAMEPAD_BACK},
    {"Shoulder L", XINPUT_GAMEPAD_LEFT_SHOULDER},
    {"Shoulder R", XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {"Guide", kGuideMask},
    {"Thumb L", XINPUT_GAMEPAD_LEFT_THUMB},
    {"Thumb R", XINPUT_GAMEPAD_RIGHT_THUMB},
}};

// Writes the result even when the lookup fails, so the function is then null and the caller gets
// false.
template <typename T> bool Take(HMODULE library, const char* name, T& function)
{
  function = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}
} // namespace

class Device::Button final : public Core::Device::Input
{
public:
  Button(const char* name, const WORD& buttons, WORD mask)
      : m_name(name), m_buttons(buttons), m_mask(mask)
  {
  }
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return (m_buttons & m_mask) != 0; }

private:
  const char* const m_name;
  const WORD& m_buttons;
  const WORD m_mask;
};

class Device::Trigger final : public Core::Device::Input
{
public:
  Trigger(const char* name, const BYTE& trigger) : m_name(name), m_trigger(trigger) {}
  std::string GetName() const override { return m_name; }
  // Converted before dividing, so the fraction survives: 51 reads 51 / 255 = 0.2.
  ControlState GetState() const override { return ControlState(m_trigger) / 255; }

private:
  const char* const m_name;
  const BYTE& m_trigger;
};

// One half of a stick axis, chosen by the sign of the range. At -16384, the half with range -32768
// reads 0.5 and the opposite one about -0.5; the two ranges differ by one because a SHORT reaches
// further below zero.
class Device::Axis final : public Core::Device::Input
{
public:
  Axis(const char* name, const SHORT& axis, SHORT range)
      : m_name(name), m_axis(axis), m_range(range)
  {
  }
  std::string GetName() const override { return std::string(m_name) + (m_range < 0 ? '-' : '+'); }
  ControlState GetState() const override { return ControlState(m_axis) / m_range; }

private:
  const char* const m_name;
  const SHORT& m_axis;
  const SHORT m_range;
};

class Device::Motor final : public Core::Device::Output
{
public:
  Motor(const char* name, Device& parent, WORD& motor)
      : m_name(name), m_parent(parent), m_motor(motor)
  {
  }
  std::string GetName() const override { return m_name; }
  // Half strength becomes 32767, as the cast cuts 32767.5. An unchanged speed makes no library
  // call. Both motors share the output state, so sending one also repeats the other's current
  // speed.
  void SetState(ControlState state) override
  {
    const auto speed = static_cast<WORD>(static_cast<int>(65535 * state));
    if (speed == m_motor)
      return;
    m_motor = speed;
    if (s_functions.set_state)
      s_functions.set_state(m_parent.m_index, &m_parent.m_state_out);
  }

private:
  const char* const m_name;
  Device& m_parent;
  WORD& m_motor;
};

class Device::Battery final : public Core::Device::Input
{
public:
  explicit Battery(const double& level) : m_level(level) {}
  std::string GetName() const override { return "Battery"; }
  ControlState GetState() const override { return m_level; }
  bool IsDetectable() const override { return false; }

private:
  const double& m_level;
};

void Init()
{
  // A second call takes no further reference on the library, which matches the single FreeLibrary
  // in DeInit.
  if (s_library)
    return;
  HMODULE library = LoadLibraryW(L"xinput1_4.dll");
  if (!library)
    library = LoadLibraryW(L"xinput1_3.dll");
  if (!library)
    return;
  // Filled locally and published at the end, so a library that lacks an entry point never shows up
  // in the shared table.
  Functions functions;
  functions.get_state = reinterpret_cast<decltype(functions.get_state)>(
      reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(kGuideStateOrdinal))));
  functions.has_guide_button = functions.get_state != nullptr;
  // The checks stop at the first failure. The plain get-state function is looked up only when the
  // ordinal gave none, so it does not replace the one with the guide button.
  const bool complete =
      Take(library, "XInputGetCapabilities", functions.get_capabilities) &&
      Take(library, "XInputSetState", functions.set_state) &&
      Take(library, "XInputGetBatteryInformation", functions.get_battery_information) &&
      (functions.has_guide_button || Take(library, "XInputGetState", functions.get_state));
  if (!complete)
  {
    FreeLibrary(library);
    return;
  }
  // The library may run threads of its own (wine's polls its devices on one) that outlive an
  // unload: it stays mapped until the process ends, and DeInit only drops this reference.
  HMODULE pinned = nullptr;
  // With the from-address flag the second argument is an address inside the module, not a name.
  // The check above ensures that get_state is not null here.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(functions.get_state)),
                     &pinned);
  s_library = library;
  s_functions = functions;
}

void DeInit()
{
  if (!s_library)
    return;
  FreeLibrary(s_library);
  s_library = nullptr;
  // Devices may still be listed after this; with null entries their updates and motors make no
  // more calls.
  s_functions = {};
}

bool IsLoaded()
{
  return s_library != nullptr;
}

const Functions& GetFunctions()
{
  return s_functions;
}

// Swaps only the table: IsLoaded still tells whether a real library is held. The returned table
// lets the caller restore the old one.
Functions SetFunctionsForTesting(const Functions& functions)
{
  const Functions previous = s_functions;
  s_functions = functions;
  return previous;
}

void PopulateDevices()
{
  if (!s_functions.get_capabilities)
    return;
  // Old devices go first, so populating again does not list a controller twice.
  g_controller_interface.RemoveDevice([](const Core::Device* device)
                                      { return device->GetSource() == "XInput"; });
  for (DWORD index = 0; index < kUsers; ++index)
  {
    XINPUT_CAPABILITIES capabilities{};
    // An empty slot is skipped without renumbering: with slots 0 and 2 in use, the devices keep
    // indices 0 and 2 for later calls.
    if (s_functions.get_capabilities(index, 0, &capabilities) != ERROR_SUCCESS)
      continue;
    g_controller_interface.AddDevice(std::make_shared<Device>(capabilities, u8(index)));
  }
}

// The inputs and motors refer to members of this object, so it has to stay at one address while
// they exist.
Device::Device(const XINPUT_CAPABILITIES& capabilities, u8 index)
    : m_subtype(capabilities.SubType), m_index(index)
{
  for (const ButtonRow& button : kButtons)
  {
    if (button.mask == kGuideMask && !s_functions.has_guide_button)
      continue;
    AddInput(new Button(button.name, m_state_in.Gamepad.wButtons, button.mask));
  }
  AddInput(new Trigger("Trigger L", m_state_in.Gamepad.bLeftTrigger));
  AddInput(new Trigger("Trigger R", m_state_in.Gamepad.bRightTrigger));
  const std::array<std::pair<const char*, const SHORT*>, 4> sticks = {{
      {"Left X", &m_state_in.Gamepad.sThumbLX},
      {"Left Y", &m_state_in.Gamepad.sThumbLY},
      {"Right X", &m_state_in.Gamepad.sThumbRX},
      {"Right Y", &m_state_in.Gamepad.sThumbRY},
  }};
  for (const auto& [name, axis] : sticks)
  {
    AddInput(new Axis(name, *axis, -32768));
    AddInput(new Axis(name, *axis, 32767));
  }
  AddOutput(new Motor("Motor L", *this, m_state_out.wLeftMotorSpeed));
  AddOutput(new Motor("Motor R", *this, m_state_out.wRightMotorSpeed));
  AddInput(new Battery(m_battery_level));
}

const char* Device::SubtypeName(u8 subtype)
{
  switch (subtype)
  {
  case 1:
    return "Gamepad";
  case 2:
    return "Wheel";
  case 3:
    return "Arcade Stick";
  case 4:
    return "Flight Stick";
  case 5:
    return "Dance Pad";
  case 6:
    return "Guitar";
  case 8:
    return "Drum Kit";
  default:
    return "Device";
  }
}

std::string Device::GetName() const
{
  return SubtypeName(m_subtype);
}

// A percentage from 0 to 100. Battery levels run from 0 to 3, so level 2 gives about 66.7;
// dividing by 3.0 keeps the fraction.
double Device::BatteryLevel(const XINPUT_BATTERY_INFORMATION& information)
{
  switch (information.BatteryType)
  {
  case BATTERY_TYPE_WIRED:
    return 100;
  case BATTERY_TYPE_DISCONNECTED:
  case BATTERY_TYPE_UNKNOWN:
    return 0;
  default:
    return information.BatteryLevel / 3.0 * 100;
  }
}

Core::DeviceRemoval Device::UpdateInput()
{
  // A controller that went away keeps its last state until the next population drops it.
  if (s_functions.get_state)
    s_functions.get_state(m_index, &m_state_in);
  if (s_functions.get_battery_information)
  {
    XINPUT_BATTERY_INFORMATION information{};
    const auto result = static_cast<LONG>(
        s_functions.get_battery_information(m_index, BATTERY_DEVTYPE_GAMEPAD, &information));
    if (result >= 0)
      m_battery_level = BatteryLevel(information);
  }
  return Core::DeviceRemoval::Keep;
}
} // namespace ciface::XInput
