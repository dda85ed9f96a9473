#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Common/HookableEvent.h"
#include "Common/Host/WindowSystemInfo.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"

namespace ciface
{
class InputBackend;

// Whose input the calling thread reads; relative-motion devices keep one accumulator each.
enum class InputChannel
{
  Host = 0,
  SerialInterface = 1,
  Bluetooth = 2,
  Count = 4,
};

enum class WindowChangeReason
{
  Exit = 0,
  Other = 1,
};

enum class RefreshReason
{
  WindowChangeOnly = 0,
  Full = 1,
};
} // namespace ciface

// The one owner of the host input devices: creates the back-ends, numbers and orders the
// devices, updates them for the console's polls and tells listeners of every list change.
// Lock order: the population mutex before the device mutex; callbacks run with the population
// mutex held and the device mutex released.
class ControllerInterface : public ciface::Core::DeviceContainer
{
public:
  ControllerInterface();
  ~ControllerInterface();
  ControllerInterface(const ControllerInterface&) = delete;
  ControllerInterface& operator=(const ControllerInterface&) = delete;

  void Initialize(const WindowSystemInfo& wsi);
  void Shutdown();
  bool IsInit() const { return m_is_init; }
  void ChangeWindow(void* hwnd, ciface::WindowChangeReason reason);
  void RefreshDevices(ciface::RefreshReason reason = ciface::RefreshReason::Full);

  bool AddDevice(std::shared_ptr<ciface::Core::Device> device);
  void RemoveDevice(std::function<bool(const ciface::Core::Device*)> callback,
                    bool force_devices_release = false);
  // A back-end's population step as one pass: the callbacks run once, at its end.
  void PlatformPopulateDevices(std::function<void()> callback);
  void UpdateInput();

  [[nodiscard]] Common::EventHook RegisterDevicesChangedCallback(std::function<void()> callback);

  static void SetCurrentInputChannel(ciface::InputChannel channel);
  static ciface::InputChannel GetCurrentInputChannel();

  WindowSystemInfo GetWindowSystemInfo() const;
  void SetAspectRatioAdjustment(float value) { m_aspect_ratio_adjustment.store(value); }
  float GetAspectRatioAdjustment() const { return m_aspect_ratio_adjustment.load(); }
  // The factors for a cursor position normalised to -1..1 over the window.
  struct InputScale
  {
    float x;
    float y;
  };
  InputScale GetWindowInputScale() const;
  void SetMouseCenteringRequested(bool center) { m_requested_mouse_centering = center; }
  bool IsMouseCenteringRequested() const { return m_requested_mouse_centering; }

  std::size_t GetBackendCount() const;

private:
  void ClearDevices();
  void InvokeDevicesChangedCallbacks();

  Common::HookableEvent<> m_devices_changed_event;
  mutable std::recursive_mutex m_devices_population_mutex;
  std::atomic<bool> m_is_init{false};
  std::atomic<int> m_populating_devices_counter{0};
  WindowSystemInfo m_wsi;
  std::atomic<float> m_aspect_ratio_adjustment{1.0f};
  std::atomic<bool> m_requested_mouse_centering{false};
  std::vector<std::unique_ptr<ciface::InputBackend>> m_input_backends;
};

extern ControllerInterface g_controller_interface;
