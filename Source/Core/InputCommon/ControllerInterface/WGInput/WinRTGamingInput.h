/*
 * Declares by hand the binary interfaces that WGInput.cpp calls. A statics interface is fetched by
 * class name and ID, its methods give controllers and views, and QueryInterface with the IDs here
 * leads to an object's further interfaces. Calls go by position in the vtable, not by name, so the
 * order and signatures of the virtual methods, the enum values and the struct layouts are all part
 * of the contract. Moving or dropping a method ahead of a used one would call the wrong function
 * without a compiler error.
 */
#pragma once

// The few Windows Runtime interfaces of Windows.Gaming.Input, Windows.Devices.Haptics and
// Windows.Devices.Power that the WGInput back-end calls, with their interface IDs and their
// methods in vtable order. The compiler's Windows headers have none of them. The IDs of
// parameterized interfaces (handlers, vector views, references) are derived from their type
// signatures as the runtime derives them.

#include <windows.h>

#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>

namespace ciface::WGInput::WinRT
{
// Windows.Gaming.Input.GameControllerButtonLabel: 0 None .. 68 Suspension.
using ButtonLabel = INT32;
// Windows.Gaming.Input.GameControllerSwitchKind.
enum SwitchKind : INT32
{
  // WGInput tests only for this value: a two-way switch gets north and south inputs, the other
  // kinds get all four directions.
  SwitchKind_TwoWay = 0,
  SwitchKind_FourWay = 1,
  SwitchKind_EightWay = 2,
};
// Windows.Gaming.Input.GameControllerSwitchPosition: 0 Center, 1 Up .. 8 UpLeft, clockwise.
using SwitchPosition = INT32;
// Windows.Devices.Power.BatteryStatus.
enum BatteryStatus : INT32
{
  BatteryStatus_NotPresent = 0,
  // The one named state in which WGInput reads the capacities; it reports 0 for NotPresent and 100
  // for Idle and Charging.
  BatteryStatus_Discharging = 1,
  BatteryStatus_Idle = 2,
  BatteryStatus_Charging = 3,
};

// Filled by the system in IGamepad::GetCurrentReading, so field order and types must match its
// layout. Buttons takes 4 bytes and 4 of padding follow, which puts LeftTrigger at offset 16 and
// makes the whole 64 bytes.
struct GamepadReading
{
  UINT64 Timestamp;
  // Not read by WGInput, which takes its buttons from the raw controller.
  UINT32 Buttons;
  // Triggers run from 0 to 1, thumbsticks from -1 to 1 with 0 at the center.
  DOUBLE LeftTrigger;
  DOUBLE RightTrigger;
  DOUBLE LeftThumbstickX;
  DOUBLE LeftThumbstickY;
  DOUBLE RightThumbstickX;
  DOUBLE RightThumbstickY;
};

// Goes to put_Vibration by value and as a whole. WGInput's Motor outputs refer directly to these
// four fields, each a level from 0 to 1.
struct GamepadVibration
{
  DOUBLE LeftMotor;
  DOUBLE RightMotor;
  DOUBLE LeftTrigger;
  DOUBLE RightTrigger;
};

// Declared ahead because the event handler's Invoke takes a pointer to it before its definition.
struct IRawGameController;

// Windows.Foundation.Collections.IVectorView<T>, for interface pointers.
template <typename T> struct IVectorView : IInspectable
{
  // Valid indices run from 0 to one below get_Size. The item comes back as a counted reference,
  // which callers take into a ComPtr.
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE IndexOf(T* item, UINT32* index, boolean* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T** items,
                                            UINT32* count) = 0;
};

// Windows.Foundation.IReference<INT32>.
struct IReferenceInt32 : IInspectable
{
  // A property of this type can itself be null when there is no number, so callers test the
  // pointer before calling this.
  virtual HRESULT STDMETHODCALLTYPE get_Value(INT32* value) = 0;
};
// {548CEFBD-BC8A-5FA0-8DF2-957440FC8BF4}
constexpr GUID IID_IReferenceInt32 = {
    0x548cefbd, 0xbc8a, 0x5fa0, {0x8d, 0xf2, 0x95, 0x74, 0x40, 0xfc, 0x8b, 0xf4}};

// Windows.Foundation.EventHandler<RawGameController>.
struct IRawGameControllerEventHandler : IUnknown
{
  // Handlers derive from IUnknown, not IInspectable, so Invoke is the fourth slot, right after
  // QueryInterface, AddRef and Release. Here WGInput implements the interface and the system calls
  // it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IRawGameController* args) = 0;
};
// {00621C22-42E8-529F-9270-836B32931D72}
constexpr GUID IID_IRawGameControllerEventHandler = {
    0x00621c22, 0x42e8, 0x529f, {0x92, 0x70, 0x83, 0x6b, 0x32, 0x93, 0x1d, 0x72}};

// WGInput calls none of these methods; it queries for the interface only to pass the controller to
// IGamepadStatics2::FromGameController. Handler and object types that aren't declared here stand
// as IUnknown or IInspectable pointers, which take the same room in a call.
struct IGameController : IInspectable
{
  virtual HRESULT STDMETHODCALLTYPE add_HeadsetConnected(IUnknown* handler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HeadsetConnected(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HeadsetDisconnected(IUnknown* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HeadsetDisconnected(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_UserChanged(IUnknown* handler,
                                                    EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_UserChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headset(IInspectable** headset) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWireless(boolean* wireless) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_User(IInspectable** user) = 0;
};
// {1BAF6522-5F64-42C5-8267-B9FE2215BFBD}
constexpr GUID IID_IGameController = {
    0x1baf6522, 0x5f64, 0x42c5, {0x82, 0x67, 0xb9, 0xfe, 0x22, 0x15, 0xbf, 0xbd}};

// IInspectable fills the first six slots, three of them from IUnknown, so get_AxisCount is the
// seventh.
struct IRawGameController : IInspectable
{
  virtual HRESULT STDMETHODCALLTYPE get_AxisCount(INT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ButtonCount(INT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ForceFeedbackMotors(IInspectable** motors) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HardwareProductId(UINT16* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HardwareVendorId(UINT16* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SwitchCount(INT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetButtonLabel(INT32 index, ButtonLabel* label) = 0;
  // The caller supplies the arrays and their lengths. WGInput sizes them from the count getters
  // above, so a button's or switch's place in its array is the index given to GetButtonLabel or
  // GetSwitchKind.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentReading(UINT32 button_count, boolean* buttons,
                                                      UINT32 switch_count, SwitchPosition* switches,
                                                      UINT32 axis_count, DOUBLE* axes,
                                                      UINT64* timestamp) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSwitchKind(INT32 index, SwitchKind* kind) = 0;
};
// {7CAD6D91-A7E1-4F71-9A78-33E9C5DFEA62}
constexpr GUID IID_IRawGameController = {
    0x7cad6d91, 0xa7e1, 0x4f71, {0x9a, 0x78, 0x33, 0xe9, 0xc5, 0xdf, 0xea, 0x62}};

struct ISimpleHapticsControllerFeedback : IInspectable
{
  // WGInput looks this number up among those from IKnownSimpleHapticsControllerWaveformsStatics to
  // name the output.
  virtual HRESULT STDMETHODCALLTYPE get_Waveform(UINT16* waveform) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Duration(INT64* duration) = 0;
};

// WGInput uses get_SupportedFeedback, StopFeedback and SendHapticFeedbackWithIntensity; the
// methods before and between them must stay to keep those three in their slots.
struct ISimpleHapticsController : IInspectable
{
  virtual HRESULT STDMETHODCALLTYPE get_Id(HSTRING* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_SupportedFeedback(IVectorView<ISimpleHapticsControllerFeedback>** feedback) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsIntensitySupported(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPlayCountSupported(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPlayDurationSupported(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReplayPauseIntervalSupported(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopFeedback() = 0;
  virtual HRESULT STDMETHODCALLTYPE
  SendHapticFeedback(ISimpleHapticsControllerFeedback* feedback) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  SendHapticFeedbackWithIntensity(ISimpleHapticsControllerFeedback* feedback, DOUBLE level) = 0;
};

// Comes from an activation factory, not from a controller, so its numbers can be read with no
// controller connected.
struct IKnownSimpleHapticsControllerWaveformsStatics : IInspectable
{
  virtual HRESULT STDMETHODCALLTYPE get_Click(UINT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BuzzContinuous(UINT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RumbleContinuous(UINT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Press(UINT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Release(UINT16* value) = 0;
};
// {3D577EF7-3CEE-11E6-B535-001BDC06AB3B}
constexpr GUID IID_IKnownSimpleHapticsControllerWaveformsStatics = {
    0x3d577ef7, 0x3cee, 0x11e6, {0xb5, 0x35, 0x00, 0x1b, 0xdc, 0x06, 0xab, 0x3b}};

// A further interface of the same controller object, reached from IRawGameController by
// QueryInterface. Callers must allow for that query failing.
struct IRawGameController2 : IInspectable
{
  virtual HRESULT STDMETHODCALLTYPE
  get_SimpleHapticsControllers(IVectorView<ISimpleHapticsController>** controllers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NonRoamableId(HSTRING* id) = 0;
  // The caller owns the returned string and must delete it.
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* name) = 0;
};
// {43C0C035-BB73-4756-A787-3ED6BEA617BD}
constexpr GUID IID_IRawGameController2 = {
    0x43c0c035, 0xbb73, 0x4756, {0xa7, 0x87, 0x3e, 0xd6, 0xbe, 0xa6, 0x17, 0xbd}};

// The token written by an add method is what the matching remove method needs, so it must be kept
// as long as the handler is registered.
struct IRawGameControllerStatics : IInspectable
{
  virtual HRESULT STDMETHODCALLTYPE add_RawGameControllerAdded(
      IRawGameControllerEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_RawGameControllerAdded(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_RawGameControllerRemoved(
      IRawGameControllerEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_RawGameControllerRemoved(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_RawGameControllers(IVectorView<IRawGameController>** controllers) = 0;
  virtual HRESULT STDMETHODCALLTYPE FromGameController(IGameController* controller,
                                                       IRawGameController** raw) = 0;
};
// {EB8D0792-E95A-4B19-AFC7-0A59F8BF759E}
constexpr GUID IID_IRawGameControllerStatics = {
    0xeb8d0792, 0xe95a, 0x4b19, {0xaf, 0xc7, 0x0a, 0x59, 0xf8, 0xbf, 0x75, 0x9e}};

struct IGamepad : IInspectable
{
  virtual HRESULT STDMETHODCALLTYPE get_Vibration(GamepadVibration* value) = 0;
  // Sets all four levels at once, so a caller changing one motor must supply the current levels of
  // the others.
  virtual HRESULT STDMETHODCALLTYPE put_Vibration(GamepadVibration value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentReading(GamepadReading* value) = 0;
};

struct IGamepadStatics2 : IInspectable
{
  // Gives success and a null pointer for a controller that is no gamepad, so callers must look at
  // both the result and the pointer.
  virtual HRESULT STDMETHODCALLTYPE FromGameController(IGameController* controller,
                                                       IGamepad** gamepad) = 0;
};
// {42676DC5-0856-47C4-9213-B395504C3A3C}
constexpr GUID IID_IGamepadStatics2 = {
    0x42676dc5, 0x0856, 0x47c4, {0x92, 0x13, 0xb3, 0x95, 0x50, 0x4c, 0x3a, 0x3c}};

// The numbers come as references because a battery may not report them; only the status is a plain
// value.
struct IBatteryReport : IInspectable
{
  virtual HRESULT STDMETHODCALLTYPE get_ChargeRateInMilliwatts(IReferenceInt32** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DesignCapacityInMilliwattHours(IReferenceInt32** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_FullChargeCapacityInMilliwattHours(IReferenceInt32** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_RemainingCapacityInMilliwattHours(IReferenceInt32** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(BatteryStatus* value) = 0;
};

struct IGameControllerBatteryInfo : IInspectable
{
  // The report can be null even when the call succeeds, so WGInput tests it separately.
  virtual HRESULT STDMETHODCALLTYPE TryGetBatteryReport(IBatteryReport** report) = 0;
};
// {DCECC681-3963-4DA6-955D-553F3B6F6161}
constexpr GUID IID_IGameControllerBatteryInfo = {
    0xdcecc681, 0x3963, 0x4da6, {0x95, 0x5d, 0x55, 0x3f, 0x3b, 0x6f, 0x61, 0x61}};
} // namespace ciface::WGInput::WinRT
