/*
 * Opens the attached game controllers and turns their DirectInput state into inputs. InitJoystick
 * skips controllers that XInput serves or that are already open and wraps the rest in a Joystick,
 * which then owns the device. The constructor builds inputs that refer straight into m_state_in,
 * so UpdateInput only has to refresh that structure. A set of instance GUIDs under a mutex ties
 * creation to destruction: a GUID goes in once a device is added and comes out in the destructor.
 */
#include "InputCommon/ControllerInterface/DInput/DInputJoystick.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace ciface::DInput
{
namespace
{
constexpr DWORD kBufferSize = 32;

struct GUIDLess
{
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(a)) < 0; }
};

// The joysticks that exist as devices; a destructor may run on any thread.
std::set<GUID, GUIDLess> s_guids_in_use;
std::mutex s_guids_mutex;

BOOL CALLBACK CollectDevice(const DIDEVICEINSTANCEW* instance, void* list)
{
  static_cast<std::vector<DIDEVICEINSTANCEW>*>(list)->push_back(*instance);
  return DIENUM_CONTINUE;
}

BOOL CALLBACK CountActuators(const DIDEVICEOBJECTINSTANCEW* object, void* count)
{
  if (object->dwFlags & DIDOI_FFACTUATOR)
    ++*static_cast<int*>(count);
  return DIENUM_CONTINUE;
}
} // namespace

void InitJoystick(IDirectInput8W* idi8, HWND window)
{
  std::vector<DIDEVICEINSTANCEW> joysticks;
  idi8->EnumDevices(DI8DEVCLASS_GAMECTRL, CollectDevice, &joysticks, DIEDFL_ATTACHEDONLY);
  const std::unordered_set<u32> xinput = GetXInputVidPids();

  for (const DIDEVICEINSTANCEW& joystick : joysticks)
  {
    // For a HID controller the first field of the product GUID is the product ID in the high half
    // and the vendor ID in the low half, the same layout as in the set.
    if (xinput.contains(joystick.guidProduct.Data1))
      continue;
    {
      // The lock covers just the lookup. A Joystick dropped further down in this loop runs its
      // destructor on this thread, which takes the same non-recursive mutex.
      std::lock_guard lock(s_guids_mutex);
      if (s_guids_in_use.contains(joystick.guidInstance))
        continue;
    }
    IDirectInputDevice8W* device = nullptr;
    if (FAILED(idi8->CreateDevice(joystick.guidInstance, &device, nullptr)))
      continue;
    if (FAILED(device->SetDataFormat(&c_dfDIJoystick)))
    {
      device->Release();
      continue;
    }
    // Force feedback needs exclusive access, and DirectInput takes only a top-level window for it,
    // hence the root ancestor.
    HRESULT hr = device->SetCooperativeLevel(GetAncestor(window, GA_ROOT),
                                             DISCL_BACKGROUND | DISCL_EXCLUSIVE);
    if (FAILED(hr))
    {
      WARN_LOG_FMT(CI,
                   "DInput: Failed to acquire device exclusively. Force feedback will be "
                   "unavailable.  {}",
                   HResultText(hr));
      if (FAILED(device->SetCooperativeLevel(nullptr, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE)))
      {
        device->Release();
        continue;
      }
    }
    // The Joystick releases the device from here on, so the paths below must not.
    auto js = std::make_shared<Joystick>(device);
    if (js->Inputs().empty() && js->Outputs().empty())
      continue;
    if (g_controller_interface.AddDevice(js))
    {
      std::lock_guard lock(s_guids_mutex);
      s_guids_in_use.insert(joystick.guidInstance);
    }
  }
}

Joystick::Joystick(IDirectInputDevice8W* device) : m_device(device)
{
  DIPROPDWORD buffer_size{};
  buffer_size.diph.dwSize = sizeof(buffer_size);
  buffer_size.diph.dwHeaderSize = sizeof(buffer_size.diph);
  buffer_size.diph.dwObj = 0;
  buffer_size.diph.dwHow = DIPH_DEVICE;
  buffer_size.dwData = kBufferSize;
  // Set before Acquire, as DirectInput refuses a new buffer size on an acquired device.
  m_buffered = SUCCEEDED(m_device->SetProperty(DIPROP_BUFFERSIZE, &buffer_size.diph));
  m_device->Acquire();

  DIDEVCAPS caps{};
  caps.dwSize = sizeof(caps);
  if (FAILED(m_device->GetCapabilities(&caps)))
    return;
  const DWORD buttons = std::min<DWORD>(caps.dwButtons, std::size(m_state_in.rgbButtons));
  const DWORD povs = std::min<DWORD>(caps.dwPOVs, std::size(m_state_in.rgdwPOV));

  for (DWORD i = 0; i < buttons; ++i)
    AddInput(new Button(u8(i), m_state_in.rgbButtons[i]));
  for (DWORD i = 0; i < povs; ++i)
  {
    for (u8 direction = 0; direction < 4; ++direction)
      AddInput(new Hat(u8(i), m_state_in.rgdwPOV[i], direction));
  }

  // The twelve 32-bit fields from lX to the last POV; the POVs are seldom axes.
  LONG* const fields = &m_state_in.lX;
  for (u8 i = 0; i < 12; ++i)
  {
    DIPROPRANGE range{};
    range.diph.dwSize = sizeof(range);
    range.diph.dwHeaderSize = sizeof(range.diph);
    range.diph.dwObj = i * sizeof(LONG);
    range.diph.dwHow = DIPH_BYOFFSET;
    range.lMin = -32768;
    range.lMax = 32767;
    m_device->SetProperty(DIPROP_RANGE, &range.diph);
    // Reading the range back gives the limits the device really uses, and fails where it has no
    // axis at this offset.
    if (FAILED(m_device->GetProperty(DIPROP_RANGE, &range.diph)))
      continue;
    // Each half gets its own span, so both ends reach 1.0: for 0..255 the base is 127 and the
    // spans are -127 and 128; for -32768..32767 the base is 0.
    const LONG base = (range.lMin + range.lMax) / 2;
    AddAnalogInputs(new Axis(i, fields[i], base, range.lMin - base),
                    new Axis(i, fields[i], base, range.lMax - base));
  }

  int actuators = 0;
  if (SUCCEEDED(m_device->EnumObjects(CountActuators, &actuators, DIDFT_AXIS)))
    InitForceFeedback(m_device, actuators);

  // Zero would read as north, so hats start centred until the first event arrives.
  std::fill(std::begin(m_state_in.rgdwPOV), std::end(m_state_in.rgdwPOV), 0xFFFFFFFF);
}

Joystick::~Joystick()
{
  DIDEVICEINSTANCEW info{};
  info.dwSize = sizeof(info);
  if (SUCCEEDED(m_device->GetDeviceInfo(&info)))
  {
    std::lock_guard lock(s_guids_mutex);
    s_guids_in_use.erase(info.guidInstance);
  }
  else
  {
    ERROR_LOG_FMT(CI, "DInputJoystick: GetDeviceInfo failed.");
  }
  DeInitForceFeedback();
  m_device->Unacquire();
  m_device->Release();
}

std::string Joystick::GetName() const
{
  return GetDeviceName(m_device);
}

bool Joystick::IsValid() const
{
  return SUCCEEDED(m_device->Acquire());
}

Core::DeviceRemoval Joystick::UpdateInput()
{
  HRESULT hr = m_device->Poll();
  bool read_whole_state = !m_buffered;
  if (m_buffered)
  {
    DIDEVICEOBJECTDATA events[kBufferSize];
    DWORD count = kBufferSize;
    hr = m_device->GetDeviceData(sizeof(events[0]), events, &count, 0);
    if (SUCCEEDED(hr))
    {
      auto* state = reinterpret_cast<BYTE*>(&m_state_in);
      for (DWORD i = 0; i < count; ++i)
      {
        // Events carry offsets into DIJOYSTATE. Fields before the buttons are 32 bits wide, a
        // button is one byte; copying four bytes for a button would overwrite its neighbours.
        const DWORD offset = events[i].dwOfs;
        if (offset < DIJOFS_BUTTON0)
        {
          if (offset + sizeof(DWORD) <= sizeof(m_state_in))
            std::memcpy(state + offset, &events[i].dwData, sizeof(DWORD));
        }
        else if (offset < sizeof(m_state_in))
        {
          state[offset] = BYTE(events[i].dwData);
        }
      }
      // An overflow is a success code that means events were lost, so the state pieced together
      // from events can be wrong until it is read whole.
      read_whole_state = hr == DI_BUFFEROVERFLOW;
    }
  }
  if (read_whole_state)
    hr = m_device->GetDeviceState(sizeof(m_state_in), &m_state_in);
  if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED)
    m_device->Acquire();
  return Core::DeviceRemoval::Keep;
}

std::string Joystick::Button::GetName() const
{
  return fmt::format("Button {}", m_index);
}

ControlState Joystick::Button::GetState() const
{
  return m_button != 0;
}

std::string Joystick::Axis::GetName() const
{
  const char sign = m_range < 0 ? '-' : '+';
  if (m_index < 6)
    return fmt::format("Axis {:c}{}{:c}", 'X' + m_index % 3, m_index > 2 ? "r" : "", sign);
  return fmt::format("Slider {}{:c}", m_index - 6, sign);
}

ControlState Joystick::Axis::GetState() const
{
  // The sign of the range makes movement toward its own end positive: with base 0, -16384 gives
  // 0.5 on the negative half and about -0.5 on the positive one.
  return ControlState(m_axis - m_base) / m_range;
}

std::string Joystick::Hat::GetName() const
{
  return fmt::format("Hat {} {:c}", m_index, "NESW"[m_direction]);
}

ControlState Joystick::Hat::StateOf(DWORD pov, u8 direction)
{
  // Some drivers report a centred hat as 65535 instead of -1; the low word covers both.
  if ((pov & 0xFFFF) == 0xFFFF)
    return 0;
  // POV values are hundredths of a degree, so a step is 45 degrees and each direction covers its
  // own step and both neighbours. 13500 is step 3: east gives a = 1 and south a = 7, both on,
  // while north gives 3 and west 5, both off.
  const int step = int(pov / 4500);
  const int a = ((step - 2 * direction + 8) % 8 + 8) % 8;
  return (a == 7 || a == 0 || a == 1) ? 1.0 : 0.0;
}

ControlState Joystick::Hat::GetState() const
{
  return StateOf(m_hat, m_direction);
}
} // namespace ciface::DInput
