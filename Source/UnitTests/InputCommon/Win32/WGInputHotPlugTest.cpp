// Windows.Gaming.Input's added and removed events for a scripted raw game controller: wine
// reports none of its own.

#include <atomic>
#include <string>

#include <roapi.h>
#include <winstring.h>

#include <gtest/gtest.h>

#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/ControllerInterface/WGInput/WGInput.h"
#include "TestSupport/LogCapture.h"

using namespace ciface::WGInput::WinRT;

namespace
{
HSTRING MakeString(const wchar_t* text)
{
  using Create = HRESULT(WINAPI*)(PCNZWCH, UINT32, HSTRING*);
  // Looked up at run time, so the test does not link against the function.
  const auto create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"combase.dll"), "WindowsCreateString")));
  // A null HSTRING is a valid empty string, which is what the caller gets if the lookup fails.
  HSTRING string = nullptr;
  if (create)
    create(text, UINT32(wcslen(text)), &string);
  return string;
}

// Two buttons (labelled XboxA and unlabelled), one axis, one four-way switch; its display name
// is given by the test.
class ScriptedController final : public IRawGameController,
                                 public IRawGameController2,
                                 public IGameController
{
public:
  explicit ScriptedController(const wchar_t* name) : m_name(name) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
  {
    // The three bases each carry their own IUnknown, so it has to be given through one fixed base:
    // COM compares that pointer to tell whether two interfaces belong to the same object.
    if (iid == IID_IUnknown || iid == __uuidof(IInspectable) || iid == IID_IRawGameController)
      *object = static_cast<IRawGameController*>(this);
    else if (iid == IID_IRawGameController2)
      *object = static_cast<IRawGameController2*>(this);
    else if (iid == IID_IGameController)
      *object = static_cast<IGameController*>(this);
    else
      return (*object = nullptr), E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override
  {
    // Kept in a local, since the member is gone once the object has deleted itself.
    const ULONG left = --m_references;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override
  {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override
  {
    *name = MakeString(L"Windows.Gaming.Input.RawGameController");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override
  {
    *level = BaseTrust;
    return S_OK;
  }

  // IRawGameController
  HRESULT STDMETHODCALLTYPE get_AxisCount(INT32* count) override { return (*count = 1), S_OK; }
  HRESULT STDMETHODCALLTYPE get_ButtonCount(INT32* count) override { return (*count = 2), S_OK; }
  HRESULT STDMETHODCALLTYPE get_ForceFeedbackMotors(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HardwareProductId(UINT16* id) override
  {
    return (*id = 0x0B12), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HardwareVendorId(UINT16* id) override
  {
    return (*id = 0x045E), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SwitchCount(INT32* count) override { return (*count = 1), S_OK; }
  HRESULT STDMETHODCALLTYPE GetButtonLabel(INT32 index, ButtonLabel* label) override
  {
    // Label 9 makes the first button "Button A"; label 0 is no label, so the second is named
    // "Button 1" by its index.
    return (*label = index == 0 ? 9 : 0), S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentReading(UINT32 button_count, boolean* buttons,
                                              UINT32 switch_count, SwitchPosition* switches,
                                              UINT32 axis_count, DOUBLE* axes,
                                              UINT64* timestamp) override
  {
    // The writes below rely on buffers sized by the counts reported above.
    if (button_count != 2 || switch_count != 1 || axis_count != 1)
      return E_INVALIDARG;
    buttons[0] = 1;
    buttons[1] = 0;
    switches[0] = 8; // UpLeft
    axes[0] = 1.0;
    *timestamp = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSwitchKind(INT32, SwitchKind* kind) override
  {
    return (*kind = SwitchKind_FourWay), S_OK;
  }

  // IRawGameController2
  HRESULT STDMETHODCALLTYPE
  get_SimpleHapticsControllers(IVectorView<ISimpleHapticsController>**) override
  {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NonRoamableId(HSTRING* id) override
  {
    *id = MakeString(L"scripted");
    return S_OK;
  }
  // A call makes a new string, which the caller has to free. Surrounding whitespace is passed on
  // as given, so that the tests see the back-end trim it.
  HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* name) override
  {
    *name = MakeString(m_name);
    return S_OK;
  }

  // IGameController
  HRESULT STDMETHODCALLTYPE add_HeadsetConnected(IUnknown*, EventRegistrationToken*) override
  {
    // The headset and user events refuse registration and leave the token unwritten; nothing here
    // raises them.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HeadsetConnected(EventRegistrationToken) override
  {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_HeadsetDisconnected(IUnknown*, EventRegistrationToken*) override
  {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HeadsetDisconnected(EventRegistrationToken) override
  {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_UserChanged(IUnknown*, EventRegistrationToken*) override
  {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_UserChanged(EventRegistrationToken) override
  {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Headset(IInspectable** headset) override
  {
    // Success with a null pointer says there is no headset, unlike the user query below, which
    // fails.
    return (*headset = nullptr), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsWireless(boolean* wireless) override
  {
    return (*wireless = 0), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_User(IInspectable**) override { return E_NOTIMPL; }

private:
  // The text is not copied, so it has to outlive the controller; the tests pass literals.
  const wchar_t* const m_name;
  // The creator owns the first reference. The count is atomic because the back-end handles queued
  // events on a worker thread.
  std::atomic<ULONG> m_references{1};
};

// Null when no device matches, which the tests use to check that a device is absent.
std::shared_ptr<ciface::Core::Device> Find(const std::string& qualifier)
{
  ciface::Core::DeviceQualifier q;
  q.FromString(qualifier);
  return g_controller_interface.FindDevice(q);
}

class WGInputHotPlugTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    WindowSystemInfo wsi;
    wsi.type = WindowSystemType::Windows;
    g_controller_interface.Initialize(wsi);
  }
  // Runs after the test's locals are gone, so a device pointer held by the test is dropped before
  // the interface shuts down.
  void TearDown() override { g_controller_interface.Shutdown(); }
};
} // namespace

TEST_F(WGInputHotPlugTest, AddedControllerBecomesOneDeviceAndRemovedGoesAway)
{
  LogCapture log({"CI"});
  Microsoft::WRL::ComPtr<IRawGameController> pad;
  // Attach takes over the initial reference without adding one; a plain assignment would leave a
  // count that never reaches 0.
  pad.Attach(new ScriptedController(L"  Scripted Pad \t"));

  // Added twice: the second replaces the first.
  ciface::WGInput::QueueAddRemoveEvent({0, pad});
  ciface::WGInput::QueueAddRemoveEvent({0, pad});
  // The events are handled on another thread, so a lookup before this could miss the device.
  ciface::WGInput::WaitForAddRemoveEvents();
  const std::string text = log.Take();
  const auto device = Find("WGInput/0/Scripted Pad");
  ASSERT_NE(device, nullptr) << text;
  // A second device kept beside the first would have taken index 1.
  EXPECT_EQ(Find("WGInput/1/Scripted Pad"), nullptr);
  EXPECT_EQ(device->GetSortPriority(), -1);
  for (const char* name : {"Button A", "Button 1", "Axis 0+", "Axis 0-", "Switch 0 N", "Switch 0 S",
                           "Switch 0 W", "Switch 0 E"})
  {
    EXPECT_NE(device->FindInput(name), nullptr) << name;
  }
  // The states checked below come from the reading taken here.
  device->UpdateInput();
  EXPECT_EQ(device->FindInput("Button A")->GetState(), 1.0);
  EXPECT_EQ(device->FindInput("Button 1")->GetState(), 0.0);
  EXPECT_EQ(device->FindInput("Axis 0+")->GetState(), 1.0);
  // The negative half mirrors the positive one and is not clamped at 0.
  EXPECT_EQ(device->FindInput("Axis 0-")->GetState(), -1.0);
  EXPECT_EQ(device->FindInput("Switch 0 N")->GetState(), 1.0);
  EXPECT_EQ(device->FindInput("Switch 0 W")->GetState(), 1.0);
  EXPECT_EQ(device->FindInput("Switch 0 E")->GetState(), 0.0);

  // Kind 1 is a removal, where 0 above was an addition.
  ciface::WGInput::QueueAddRemoveEvent({1, pad});
  ciface::WGInput::WaitForAddRemoveEvents();
  // The interface has let go of the device although the test still holds a pointer to it.
  EXPECT_EQ(Find("WGInput/0/Scripted Pad"), nullptr);
}

TEST_F(WGInputHotPlugTest, AnEmptyNameIsMadeFromTheHardwareIds)
{
  LogCapture log({"CI"});
  Microsoft::WRL::ComPtr<IRawGameController> pad;
  // Nothing is left once the whitespace is trimmed, so the name is built from vendor 0x045E and
  // product 0x0B12.
  pad.Attach(new ScriptedController(L" \t\r\n"));
  ciface::WGInput::QueueAddRemoveEvent({0, pad});
  ciface::WGInput::WaitForAddRemoveEvents();
  const std::string text = log.Take();
  EXPECT_NE(Find("WGInput/0/Device_045e:0b12"), nullptr) << text;
  EXPECT_NE(text.find("WGInput: Empty device name, using Device_045e:0b12"), std::string::npos)
      << text;
}
