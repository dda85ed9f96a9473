/*
 * Turns the controllers that Windows.Gaming.Input reports into devices of the controller
 * interface. Init starts a worker thread and registers two event handlers; each handler only
 * queues its controller, and the worker then removes or rebuilds the device for it.
 * PopulateDevices does the same work directly for the controllers already connected. A Device
 * creates its inputs and outputs in its constructor; the inputs refer into buffers that
 * UpdateInput refills, so these must not be resized afterwards. The Windows Runtime entry points
 * are looked up in combase.dll on first use.
 */
#include "InputCommon/ControllerInterface/WGInput/WGInput.h"

#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include <objbase.h>
#include <roapi.h>
#include <winstring.h>

#include <fmt/format.h>

#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/WorkQueueThread.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/DInput/DInput.h"

using Microsoft::WRL::ComPtr;

namespace ciface::WGInput
{
namespace
{
using namespace WinRT;

// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}: an object callable from any apartment.
constexpr GUID kIID_IAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// The Windows Runtime's strings and activation, from combase.
struct Combase
{
  // decltype takes each signature and calling convention from the system's declarations without
  // linking to the functions.
  decltype(&RoGetActivationFactory) get_activation_factory = nullptr;
  decltype(&WindowsCreateStringReference) create_string_reference = nullptr;
  decltype(&WindowsGetStringRawBuffer) get_string_raw_buffer = nullptr;
  decltype(&WindowsDeleteString) delete_string = nullptr;
  decltype(&CoIncrementMTAUsage) increment_mta_usage = nullptr;
  // True only when all five lookups succeeded; otherwise some of the pointers above can be null.
  bool loaded = false;
};

// T is deduced from the field passed in, so the untyped export address is converted to that
// field's own signature. A missing export stores null and returns false.
template <typename T> bool Take(HMODULE module, const char* name, T& function)
{
  function = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

const Combase& GetCombase()
{
  // A function-local static is initialized once, even when several threads arrive together, so all
  // callers share one table.
  static const Combase combase = []
  {
    Combase functions;
    // The module is not freed again, since the stored pointers are valid only while it stays
    // loaded.
    const HMODULE module = LoadLibraryW(L"combase.dll");
    if (!module)
      return functions;
    // The chain stops at the first missing export: without WindowsDeleteString, for example, the
    // first three pointers are set, the last two are null and loaded is false.
    functions.loaded =
        Take(module, "RoGetActivationFactory", functions.get_activation_factory) &&
        Take(module, "WindowsCreateStringReference", functions.create_string_reference) &&
        Take(module, "WindowsGetStringRawBuffer", functions.get_string_raw_buffer) &&
        Take(module, "WindowsDeleteString", functions.delete_string) &&
        Take(module, "CoIncrementMTAUsage", functions.increment_mta_usage);
    return functions;
  }();
  return combase;
}

using DInput::HResultText;

// Gets the interface iid of a runtime class's factory. class_name must be followed by a
// terminating null, as wide literals are, because a string reference points at the caller's text
// instead of copying it. T and iid must name the same interface: the result is written through a
// void**, which the compiler can't check.
template <typename T>
HRESULT GetActivationFactory(std::wstring_view class_name, REFIID iid, ComPtr<T>& factory)
{
  const Combase& combase = GetCombase();
  if (!combase.loaded)
    return REGDB_E_CLASSNOTREG;
  // Backs the HSTRING made below and must live as long as it. A string reference is not passed to
  // WindowsDeleteString.
  HSTRING_HEADER header;
  HSTRING name = nullptr;
  HRESULT hr =
      combase.create_string_reference(class_name.data(), UINT32(class_name.size()), &header, &name);
  if (FAILED(hr))
    return hr;
  hr = combase.get_activation_factory(name, iid,
                                      reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
  if (hr == CO_E_NOTINITIALIZED)
  {
    // A thread without an apartment: keep the process's multithreaded one alive and retry.
    CO_MTA_USAGE_COOKIE cookie;
    if (SUCCEEDED(combase.increment_mta_usage(&cookie)))
    {
      hr = combase.get_activation_factory(
          name, iid, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
    }
  }
  return hr;
}

// Converts by explicit length, so an embedded null doesn't cut the text short. The caller keeps
// ownership of the HSTRING.
std::string ToUTF8(HSTRING string)
{
  const Combase& combase = GetCombase();
  UINT32 length = 0;
  const wchar_t* text = combase.get_string_raw_buffer(string, &length);
  return text ? Common::WStringToUTF8(std::wstring_view(text, length)) : std::string();
}

// Whatever result held before is released first; on success it owns a counted reference. As above,
// iid and T must agree.
template <typename T> HRESULT As(IUnknown* object, REFIID iid, ComPtr<T>& result)
{
  return object->QueryInterface(iid, reinterpret_cast<void**>(result.ReleaseAndGetAddressOf()));
}

// Pointers to two interfaces of one COM object can differ, so comparing addresses is not enough.
// COM guarantees that a query for IUnknown gives the same pointer for the same object, and that is
// what gets compared. Two nulls count as the same; a null and an object do not.
bool SameObject(IUnknown* a, IUnknown* b)
{
  if (a == b)
    return true;
  if (!a || !b)
    return false;
  ComPtr<IUnknown> identity_a;
  ComPtr<IUnknown> identity_b;
  return SUCCEEDED(a->QueryInterface(IID_PPV_ARGS(identity_a.GetAddressOf()))) &&
         SUCCEEDED(b->QueryInterface(IID_PPV_ARGS(identity_b.GetAddressOf()))) &&
         identity_a == identity_b;
}

// Indexed by button label, so the order is fixed by the enumeration: 12 is "Button Y" and 68 is
// "Suspension". Some names occur twice, such as "Menu" at 3 and 25.
constexpr std::array<const char*, 69> kButtonLabels = {
    "None",      "Back",     "Start",      "Menu",     "View",     "Pad N",
    "Pad S",     "Pad W",    "Pad E",      "Button A", "Button B", "Button X",
    "Button Y",  "Bumper L", "Trigger L",  "Thumb L",  "Bumper R", "Trigger R",
    "Thumb R",   "Paddle 1", "Paddle 2",   "Paddle 3", "Paddle 4", "Mode",
    "Select",    "Menu",     "View",       "Back",     "Start",    "Options",
    "Share",     "Pad N",    "Pad S",      "Pad W",    "Pad E",    "Letter A",
    "Letter B",  "Letter C", "Letter L",   "Letter R", "Letter X", "Letter Y",
    "Letter Z",  "Cross",    "Circle",     "Square",   "Triangle", "Bumper L",
    "Trigger L", "Thumb L",  "Left 1",     "Left 2",   "Left 3",   "Bumper R",
    "Trigger R", "Thumb R",  "Right 1",    "Right 2",  "Right 3",  "Paddle 1",
    "Paddle 2",  "Paddle 3", "Paddle 4",   "Plus",     "Minus",    "Down Left Arrow",
    "Dial L",    "Dial R",   "Suspension",
};

// Maps waveform numbers to output names. The numbers are asked from the system, not written here,
// and PopulateHaptics makes no output for a waveform without an entry.
const std::map<UINT16, std::string>& WaveformNames()
{
  static const std::map<UINT16, std::string> names = []
  {
    std::map<UINT16, std::string> result;
    ComPtr<IKnownSimpleHapticsControllerWaveformsStatics> waveforms;
    if (FAILED(
            GetActivationFactory(L"Windows.Devices.Haptics.KnownSimpleHapticsControllerWaveforms",
                                 IID_IKnownSimpleHapticsControllerWaveformsStatics, waveforms)))
    {
      return result;
    }
    UINT16 id = 0;
    // Each getter stands alone: one that fails leaves out only its own name.
    if (SUCCEEDED(waveforms->get_Click(&id)))
      result.emplace(id, "Click");
    if (SUCCEEDED(waveforms->get_BuzzContinuous(&id)))
      result.emplace(id, "Buzz");
    if (SUCCEEDED(waveforms->get_RumbleContinuous(&id)))
      result.emplace(id, "Rumble");
    return result;
  }();
  return names;
}

// The system's added and removed handlers: each hands its controller to the worker.
class ControllerEventHandler final : public IRawGameControllerEventHandler
{
public:
  // type is passed on as AddRemoveEvent::type, so it must be 0 for the added handler and 1 for the
  // removed one.
  explicit ControllerEventHandler(int type) : m_type(type) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
  {
    if (!object)
      return E_POINTER;
    // Answering to IAgileObject tells COM that the handler needs no marshaling, so the system may
    // call Invoke directly on its own threads. Invoke therefore uses only constant state and the
    // locked queue.
    if (iid == IID_IUnknown || iid == kIID_IAgileObject ||
        iid == IID_IRawGameControllerEventHandler)
    {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override
  {
    // The decremented value is kept in a local, because m_references can be changed by another
    // thread and no longer exists after the delete.
    const ULONG left = --m_references;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, IRawGameController* controller) override
  {
    // The event's ComPtr takes its own reference, which keeps the controller alive in the queue
    // after this call returns. The device work itself is left to the worker.
    QueueAddRemoveEvent({m_type, controller});
    return S_OK;
  }

private:
  const int m_type;
  // Starts at one for the creator, so Init must release each handler after offering it to the
  // system.
  std::atomic<ULONG> m_references{1};
};

Common::WorkQueueThread<AddRemoveEvent> s_worker;
// Guards the worker's start, its stop, and the check and push in QueueAddRemoveEvent.
std::mutex s_worker_mutex;
// The tokens mean something only while s_handlers_registered is true; DeInit needs them to
// unregister.
EventRegistrationToken s_added_token{};
EventRegistrationToken s_removed_token{};
bool s_handlers_registered = false;
// Per thread, as COM initialization is: DeInit may undo it only on the thread where Init did it.
thread_local bool s_com_initialized_here = false;

HRESULT GetRawGameControllerStatics(ComPtr<IRawGameControllerStatics>& statics)
{
  return GetActivationFactory(L"Windows.Gaming.Input.RawGameController",
                              IID_IRawGameControllerStatics, statics);
}

// A null reference stands for an absent number. That and a failed read both become nullopt, which
// BatteryLevel treats as unknown.
std::optional<INT32> ReferenceValue(IReferenceInt32* reference)
{
  INT32 value = 0;
  if (!reference || FAILED(reference->get_Value(&value)))
    return std::nullopt;
  return value;
}
} // namespace

std::string ButtonName(INT32 label, int index)
{
  // The signed comparison also rejects negative labels before they could index the table. Label 0
  // at index 3 gives "Button 3".
  if (label >= 1 && label < INT32(kButtonLabels.size()))
    return kButtonLabels[label];
  return fmt::format("Button {}", index);
}

ControlState SwitchDirectionState(SwitchPosition position, int direction)
{
  // Center is 0, only 1 away from north, so it has to be ruled out first.
  if (position == 0)
    return 0;
  // Positions form a ring of eight, and a direction covers its own position and both neighbors.
  // Up-right (2) is 1 away from both N (1) and E (3), so both are on. Up-left (8) is 1 away from W
  // (7) and 7 away from N (1), its neighbor across the wrap.
  const int distance = std::abs(position - direction);
  return (distance < 2 || distance == 7) ? 1.0 : 0.0;
}

// The result is a percentage: 1500 remaining of 6000 gives 25. Only the default case looks at the
// capacities, and only there can the result be nullopt.
std::optional<double> BatteryLevel(BatteryStatus status, std::optional<INT32> remaining,
                                   std::optional<INT32> full)
{
  switch (status)
  {
  case BatteryStatus_NotPresent:
    return 0.0;
  case BatteryStatus_Idle:
  case BatteryStatus_Charging:
    return 100.0;
  default:
    if (!remaining || !full)
      return std::nullopt;
    // A battery that reports no capacity reads as empty.
    if (*full == 0)
      return 0.0;
    // Converting before the multiplication keeps large capacities from overflowing INT32.
    return double(*remaining) * 100 / double(*full);
  }
}

std::string DeviceName(std::string_view display_name, UINT16 vendor, UINT16 product)
{
  const std::string_view name = Common::StripWhitespace(display_name);
  if (!name.empty())
    return std::string(name);
  // Both numbers are padded to four hex digits: vendor 0x12 and product 0xab give
  // "Device_0012:00ab".
  return fmt::format("Device_{:04x}:{:04x}", vendor, product);
}

// Refers to one element of m_buttons, so reading the state makes no system call and shows what the
// last update stored.
class Device::Button final : public Core::Device::Input
{
public:
  Button(std::string name, const boolean& button) : m_name(std::move(name)), m_button(button) {}
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return m_button != 0; }

private:
  const std::string m_name;
  const boolean& m_button;
};

class Device::Axis final : public Core::Device::Input
{
public:
  Axis(int index, const double& axis, double range) : m_index(index), m_axis(axis), m_range(range)
  {
  }
  std::string GetName() const override
  {
    return fmt::format("Axis {}{}", m_index, m_range < 0 ? '-' : '+');
  }
  ControlState GetState() const override { return (m_axis - 0.5) / m_range; }

private:
  const int m_index;
  const double& m_axis;
  const double m_range;
};

// Like Axis, but for values that rest at 0. With a stick at -0.25, the input with range -1 gives
// 0.25 and the one with range 1 gives -0.25. Triggers go one way only and need a single input.
class Device::GamepadAxis final : public Core::Device::Input
{
public:
  GamepadAxis(std::string name, const double& axis, double range)
      : m_name(std::move(name)), m_axis(axis), m_range(range)
  {
  }
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return m_axis / m_range; }

private:
  const std::string m_name;
  const double& m_axis;
  const double m_range;
};

class Device::Switch final : public Core::Device::Input
{
public:
  Switch(int index, const SwitchPosition& position, int direction)
      : m_index(index), m_position(position), m_direction(direction)
  {
  }
  std::string GetName() const override
  {
    // direction indexes the string directly, so it must be 1, 3, 5 or 7; the question marks fill
    // the places between.
    return fmt::format("Switch {} {:c}", m_index, "?N?E?S?W"[m_direction]);
  }
  ControlState GetState() const override { return SwitchDirectionState(m_position, m_direction); }

private:
  const int m_index;
  const SwitchPosition& m_position;
  const int m_direction;
};

// m_level refers to one field of the parent's m_vibration. The system takes only the whole
// structure, so changing one motor sends all four levels, the other three as their own Motor last
// stored them.
class Device::Motor final : public Core::Device::Output
{
public:
  Motor(const char* name, Device& parent, double& level)
      : m_name(name), m_parent(parent), m_level(level)
  {
  }
  std::string GetName() const override { return m_name; }
  void SetState(ControlState state) override
  {
    // A NaN never equals the stored level, so it is always sent.
    if (state == m_level)
      return;
    m_level = state;
    m_parent.m_gamepad->put_Vibration(m_parent.m_vibration);
  }

private:
  const char* const m_name;
  Device& m_parent;
  double& m_level;
};

// Plays one waveform on one haptics controller. It holds its own references to both COM objects
// and, unlike Motor, doesn't go through the parent Device.
class Device::Haptics final : public Core::Device::Output
{
public:
  Haptics(ComPtr<ISimpleHapticsController> haptics,
          ComPtr<ISimpleHapticsControllerFeedback> feedback, std::string name)
      : m_haptics(std::move(haptics)), m_feedback(std::move(feedback)), m_name(std::move(name))
  {
  }
  std::string GetName() const override { return m_name; }
  void SetState(ControlState state) override
  {
    // Setting the same level again sends nothing. m_level starts at 0, so an initial 0 doesn't
    // call StopFeedback either.
    if (state == m_level)
      return;
    m_level = state;
    if (state != 0)
      m_haptics->SendHapticFeedbackWithIntensity(m_feedback.Get(), state);
    else
      m_haptics->StopFeedback();
  }

private:
  const ComPtr<ISimpleHapticsController> m_haptics;
  const ComPtr<ISimpleHapticsControllerFeedback> m_feedback;
  const std::string m_name;
  ControlState m_level = 0;
};

// Reads 0 to 100, where a button or switch reads 0 to 1.
class Device::Battery final : public Core::Device::Input
{
public:
  explicit Battery(const double& level) : m_level(level) {}
  std::string GetName() const override { return "Battery"; }
  ControlState GetState() const override { return m_level; }
  // A charged battery reads nonzero with nothing pressed, so it must not count as a detected
  // input.
  bool IsDetectable() const override { return false; }

private:
  const double& m_level;
};

// With a Gamepad, its named sticks and triggers replace the raw axes and m_axes stays empty.
// Buttons and switches come from the raw controller in both cases.
Device::Device(std::string name, ComPtr<IRawGameController> controller, ComPtr<IGamepad> gamepad)
    : m_name(std::move(name)), m_controller(std::move(controller)), m_gamepad(std::move(gamepad))
{
  PopulateButtons();
  if (m_gamepad)
  {
    const std::array<std::pair<const char*, const double*>, 4> sticks = {{
        {"Left X", &m_gamepad_reading.LeftThumbstickX},
        {"Left Y", &m_gamepad_reading.LeftThumbstickY},
        {"Right X", &m_gamepad_reading.RightThumbstickX},
        {"Right Y", &m_gamepad_reading.RightThumbstickY},
    }};
    for (const auto& [stick, value] : sticks)
    {
      AddInput(new GamepadAxis(fmt::format("{}-", stick), *value, -1.0));
      AddInput(new GamepadAxis(fmt::format("{}+", stick), *value, 1.0));
    }
    AddInput(new GamepadAxis("Trigger L", m_gamepad_reading.LeftTrigger, 1.0));
    AddInput(new GamepadAxis("Trigger R", m_gamepad_reading.RightTrigger, 1.0));
    AddOutput(new Motor("Motor L", *this, m_vibration.LeftMotor));
    AddOutput(new Motor("Motor R", *this, m_vibration.RightMotor));
    AddOutput(new Motor("Trigger L", *this, m_vibration.LeftTrigger));
    AddOutput(new Motor("Trigger R", *this, m_vibration.RightTrigger));
  }
  else
  {
    PopulateAxes();
  }
  PopulateSwitches();
  PopulateHaptics();
  // This first query decides whether there is a battery input at all. If later queries fail, the
  // input stays and keeps its last level.
  if (UpdateBatteryLevel())
    AddInput(new Battery(m_battery_level));
}

void Device::PopulateButtons()
{
  INT32 count = 0;
  if (FAILED(m_controller->get_ButtonCount(&count)) || count < 0)
  {
    ERROR_LOG_FMT(CI, "WGInput: Error populating buttons");
    return;
  }
  // Sized once, before any Button refers to an element; a later resize could leave those
  // references dangling. boolean is a one-byte integer type, so this is a plain array without the
  // packing of std::vector<bool>.
  m_buttons.assign(std::size_t(count), 0);
  for (INT32 i = 0; i < count; ++i)
  {
    // A button whose label can't be read is kept and named by its index.
    ButtonLabel label = 0;
    if (FAILED(m_controller->GetButtonLabel(i, &label)))
      label = 0;
    AddInput(new Button(ButtonName(label, i), m_buttons[std::size_t(i)]));
  }
}

void Device::PopulateAxes()
{
  INT32 count = 0;
  if (FAILED(m_controller->get_AxisCount(&count)) || count < 0)
  {
    ERROR_LOG_FMT(CI, "WGInput: Error populating axes");
    return;
  }
  // 0.5 is the rest position, so each Axis reads 0 until the first update.
  m_axes.assign(std::size_t(count), 0.5);
  for (INT32 i = 0; i < count; ++i)
  {
    const double& axis = m_axes[std::size_t(i)];
    AddAnalogInputs(new Axis(i, axis, 0.5), new Axis(i, axis, -0.5));
  }
}

void Device::PopulateSwitches()
{
  INT32 count = 0;
  std::vector<SwitchKind> kinds;
  bool ok = SUCCEEDED(m_controller->get_SwitchCount(&count)) && count >= 0;
  // The kinds are collected before any input is created, so a failure halfway leaves the device
  // with no switches instead of some of them.
  for (INT32 i = 0; ok && i < count; ++i)
  {
    SwitchKind kind = SwitchKind_TwoWay;
    ok = SUCCEEDED(m_controller->GetSwitchKind(i, &kind));
    kinds.push_back(kind);
  }
  if (!ok)
  {
    m_switches.clear();
    ERROR_LOG_FMT(CI, "WGInput: Error populating switches");
    return;
  }
  m_switches.assign(kinds.size(), 0);
  for (std::size_t i = 0; i < kinds.size(); ++i)
  {
    const SwitchPosition& position = m_switches[i];
    // Every switch has north (1) and south (5); one that isn't two-way adds west (7) and east (3).
    // Diagonals need no inputs of their own, since each turns on two of these.
    AddInput(new Switch(int(i), position, 1));
    AddInput(new Switch(int(i), position, 5));
    if (kinds[i] != SwitchKind_TwoWay)
    {
      AddInput(new Switch(int(i), position, 7));
      AddInput(new Switch(int(i), position, 3));
    }
  }
}

// Creates one output for each named waveform of each haptics controller. ok is carried through
// both loops: the first failed call ends the whole search, but outputs added before it stay.
void Device::PopulateHaptics()
{
  ComPtr<IRawGameController2> controller2;
  ComPtr<IVectorView<ISimpleHapticsController>> controllers;
  UINT32 count = 0;
  bool ok = SUCCEEDED(As(m_controller.Get(), IID_IRawGameController2, controller2)) &&
            SUCCEEDED(controller2->get_SimpleHapticsControllers(controllers.GetAddressOf())) &&
            controllers && SUCCEEDED(controllers->get_Size(&count));
  for (UINT32 index = 0; ok && index < count; ++index)
  {
    ComPtr<ISimpleHapticsController> haptics;
    ComPtr<IVectorView<ISimpleHapticsControllerFeedback>> feedbacks;
    UINT32 feedback_count = 0;
    ok = SUCCEEDED(controllers->GetAt(index, haptics.GetAddressOf())) && haptics &&
         SUCCEEDED(haptics->get_SupportedFeedback(feedbacks.GetAddressOf())) && feedbacks &&
         SUCCEEDED(feedbacks->get_Size(&feedback_count));
    for (UINT32 f = 0; ok && f < feedback_count; ++f)
    {
      ComPtr<ISimpleHapticsControllerFeedback> feedback;
      UINT16 waveform = 0;
      ok = SUCCEEDED(feedbacks->GetAt(f, feedback.GetAddressOf())) && feedback &&
           SUCCEEDED(feedback->get_Waveform(&waveform));
      if (!ok)
        break;
      const auto& names = WaveformNames();
      const auto name = names.find(waveform);
      if (name == names.end())
      {
        WARN_LOG_FMT(CI, "WGInput: Unhandled haptics feedback waveform: 0x{:04x}.", waveform);
        continue;
      }
      // The number is the haptics controller's index, not the feedback's: rumble on the second
      // controller is "Rumble 1".
      AddOutput(new Haptics(haptics, feedback, fmt::format("{} {}", name->second, index)));
    }
  }
  if (!ok)
    ERROR_LOG_FMT(CI, "WGInput: Error populating haptics");
}

// Writes m_battery_level only when every step succeeds; on false the last level stays.
bool Device::UpdateBatteryLevel()
{
  ComPtr<IGameControllerBatteryInfo> battery;
  ComPtr<IBatteryReport> report;
  BatteryStatus status = BatteryStatus_NotPresent;
  if (FAILED(As(m_controller.Get(), IID_IGameControllerBatteryInfo, battery)) ||
      FAILED(battery->TryGetBatteryReport(report.GetAddressOf())) || !report ||
      FAILED(report->get_Status(&status)))
  {
    return false;
  }
  ComPtr<IReferenceInt32> remaining;
  ComPtr<IReferenceInt32> full;
  // Capacities are fetched only while discharging. Otherwise both pointers stay null, and
  // ReferenceValue turns them into nullopt.
  if (status == BatteryStatus_Discharging &&
      (FAILED(report->get_RemainingCapacityInMilliwattHours(remaining.GetAddressOf())) ||
       FAILED(report->get_FullChargeCapacityInMilliwattHours(full.GetAddressOf()))))
  {
    return false;
  }
  const std::optional<double> level =
      BatteryLevel(status, ReferenceValue(remaining.Get()), ReferenceValue(full.Get()));
  if (!level)
    return false;
  m_battery_level = *level;
  return true;
}

Core::DeviceRemoval Device::UpdateInput()
{
  UINT64 timestamp = 0;
  // The counts are those found at construction. A vector left empty, like m_axes when there is a
  // Gamepad, is passed with a count of 0.
  const HRESULT hr = m_controller->GetCurrentReading(
      UINT32(m_buttons.size()), m_buttons.data(), UINT32(m_switches.size()), m_switches.data(),
      UINT32(m_axes.size()), m_axes.data(), &timestamp);
  if (FAILED(hr))
    ERROR_LOG_FMT(CI, "WGInput: IRawGameController::GetCurrentReading failed: {}", HResultText(hr));
  if (m_gamepad)
  {
    // Read into a local first, so a failed call leaves the previous reading in place.
    GamepadReading reading{};
    const HRESULT gamepad_hr = m_gamepad->GetCurrentReading(&reading);
    if (SUCCEEDED(gamepad_hr))
      m_gamepad_reading = reading;
    else
      ERROR_LOG_FMT(CI, "WGInput: IGamepad::GetCurrentReading failed: {}", HResultText(gamepad_hr));
  }
  UpdateBatteryLevel();
  // A failed read doesn't remove the device; that is left to RemoveDevice.
  return Core::DeviceRemoval::Keep;
}

void RemoveDevice(IRawGameController* controller)
{
  g_controller_interface.RemoveDevice(
      [controller](const Core::Device* device)
      {
        // The source must be checked before the cast, because static_cast would accept another
        // back-end's device without complaint.
        if (device->GetSource() != "WGInput")
          return false;
        return SameObject(static_cast<const Device*>(device)->GetController(), controller);
      });
}

// Doesn't look for a device the controller already has, so its callers run RemoveDevice first.
void AddDevice(IRawGameController* controller)
{
  std::string name;
  {
    ComPtr<IRawGameController2> controller2;
    HSTRING display_name = nullptr;
    UINT16 vendor = 0;
    UINT16 product = 0;
    if (SUCCEEDED(As(controller, IID_IRawGameController2, controller2)) &&
        SUCCEEDED(controller2->get_DisplayName(&display_name)) &&
        SUCCEEDED(controller->get_HardwareVendorId(&vendor)) &&
        SUCCEEDED(controller->get_HardwareProductId(&product)))
    {
      const std::string text = ToUTF8(display_name);
      name = DeviceName(text, vendor, product);
      if (Common::StripWhitespace(text).empty())
        INFO_LOG_FMT(CI, "WGInput: Empty device name, using {}", name);
    }
    else
    {
      name = "Device";
      ERROR_LOG_FMT(CI, "WGInput: Failed to get device name, using {}", name);
    }
    // The caller owns the string from get_DisplayName, so it is deleted here, after its text was
    // copied and also when an ID call after it failed.
    if (display_name)
      GetCombase().delete_string(display_name);
  }

  ComPtr<IGameController> game_controller;
  ComPtr<IGamepadStatics2> gamepad_statics;
  ComPtr<IGamepad> gamepad;
  // A controller that isn't a gamepad passes this test: the call succeeds with a null gamepad, and
  // the constructor falls back to raw axes. Only a failed call drops the controller.
  if (FAILED(As(controller, IID_IGameController, game_controller)) ||
      FAILED(GetActivationFactory(L"Windows.Gaming.Input.Gamepad", IID_IGamepadStatics2,
                                  gamepad_statics)) ||
      FAILED(gamepad_statics->FromGameController(game_controller.Get(), gamepad.GetAddressOf())))
  {
    ERROR_LOG_FMT(CI, "WGInput: Failed to add device {}", name);
    return;
  }
  auto device = std::make_shared<Device>(name, controller, gamepad);
  if (!device->Inputs().empty() || !device->Outputs().empty())
    g_controller_interface.AddDevice(std::move(device));
}

void HandleAddRemoveEvent(AddRemoveEvent event)
{
  // S_FALSE, for a thread that is already initialized, counts as success and needs its
  // CoUninitialize below too.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr))
  {
    ERROR_LOG_FMT(CI, "WGInput: Failed to CoInitialize for add/remove controller event: {}",
                  Common::StripWhitespace(Common::GetWin32ErrorString(int(hr))));
    return;
  }
  switch (event.type)
  {
  // Removing first avoids a second device when the controller was already added, for instance by
  // PopulateDevices before this event was handled.
  case 0:
    RemoveDevice(event.controller.Get());
    AddDevice(event.controller.Get());
    break;
  case 1:
    RemoveDevice(event.controller.Get());
    break;
  default:
    ERROR_LOG_FMT(CI, "WGInput: Invalid add/remove controller event: {}", event.type);
    break;
  }
  CoUninitialize();
}

void QueueAddRemoveEvent(AddRemoveEvent event)
{
  std::lock_guard lock(s_worker_mutex);
  // Tested under the lock, so DeInit can't stop the worker between the test and the push. Without
  // a running worker the event is dropped.
  if (s_worker.IsRunning())
    s_worker.Push(std::move(event));
}

void WaitForAddRemoveEvents()
{
  s_worker.WaitForCompletion();
}

bool AreHandlersRegistered()
{
  return s_handlers_registered;
}

void Init()
{
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  // Fails on a thread that has no apartment. A thread that has one is left as it is, and DeInit
  // then has nothing to undo.
  if (FAILED(CoGetApartmentType(&type, &qualifier)))
  {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr))
    {
      // Without an apartment the back-end stays off; the other back-ends still run.
      ERROR_LOG_FMT(CI, "WGInput: CoInitializeEx failed: {}", HResultText(hr));
      return;
    }
    s_com_initialized_here = true;
  }
  {
    std::lock_guard lock(s_worker_mutex);
    // Must come before the handlers are registered, since events that arrive without a running
    // worker are dropped.
    s_worker.Reset("WGInput Add/Remove Device Thread", HandleAddRemoveEvent);
  }

  ComPtr<IRawGameControllerStatics> statics;
  bool registered = SUCCEEDED(GetRawGameControllerStatics(statics));
  if (registered)
  {
    auto* added = new ControllerEventHandler(0);
    auto* removed = new ControllerEventHandler(1);
    registered = SUCCEEDED(statics->add_RawGameControllerAdded(added, &s_added_token));
    // Both handlers or none: if the second registration fails, the first is taken back.
    if (registered && FAILED(statics->add_RawGameControllerRemoved(removed, &s_removed_token)))
    {
      statics->remove_RawGameControllerAdded(s_added_token);
      registered = false;
    }
    // Gives up the creator's references. A registered handler lives on through the system's
    // reference; one that was refused is deleted here.
    added->Release();
    removed->Release();
  }
  s_handlers_registered = registered;
  if (!registered)
    ERROR_LOG_FMT(CI, "WGInput: Failed to register event handlers");
}

void DeInit()
{
  {
    std::lock_guard lock(s_worker_mutex);
    // With the worker stopped first, an event raised while the handlers are still registered is
    // dropped and can't add a device late.
    s_worker.Shutdown();
  }
  if (s_handlers_registered)
  {
    ComPtr<IRawGameControllerStatics> statics;
    if (SUCCEEDED(GetRawGameControllerStatics(statics)))
    {
      statics->remove_RawGameControllerAdded(s_added_token);
      statics->remove_RawGameControllerRemoved(s_removed_token);
    }
    s_handlers_registered = false;
  }
  // Comes last, because unregistering still makes runtime calls and its ComPtr must be released
  // before COM is shut down.
  if (s_com_initialized_here)
  {
    CoUninitialize();
    s_com_initialized_here = false;
  }
}

void PopulateDevices()
{
  ComPtr<IRawGameControllerStatics> statics;
  ComPtr<IVectorView<IRawGameController>> controllers;
  UINT32 count = 0;
  if (FAILED(GetRawGameControllerStatics(statics)) ||
      FAILED(statics->get_RawGameControllers(controllers.GetAddressOf())) || !controllers ||
      FAILED(controllers->get_Size(&count)))
  {
    ERROR_LOG_FMT(CI, "WGInput: PopulateDevices failed");
    return;
  }
  for (UINT32 i = 0; i < count; ++i)
  {
    ComPtr<IRawGameController> controller;
    if (FAILED(controllers->GetAt(i, controller.GetAddressOf())) || !controller)
    {
      ERROR_LOG_FMT(CI, "WGInput: PopulateDevices failed");
      return;
    }
    // Replaces the device the controller may already have, so calling this again creates no
    // duplicates.
    RemoveDevice(controller.Get());
    AddDevice(controller.Get());
  }
}
} // namespace ciface::WGInput
