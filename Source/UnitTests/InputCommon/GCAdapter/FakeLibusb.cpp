/*
 * Answers libusb calls from one simulated adapter whose state is kept in s_world. Tests change and
 * inspect that state through the FakeLibusb functions, while the extern "C" functions act on it
 * for the code that uses libusb. Plugging and unplugging change presence at once and queue an
 * event, which reaches the registered callback only when libusb_handle_events_timeout_completed
 * runs. The mutex in s_world guards the state, and s_events keeps callbacks and the completion of
 * transfers apart. Where both are held, s_events is taken first; keep that order, or two threads
 * can deadlock.
 */
#include "InputCommon/GCAdapter/FakeLibusb.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <libusb.h>

// libusb.h only declares this type and the two below, so they can be defined here. Callers just
// pass the pointers around, and one static object of each is enough.
struct libusb_context
{
  int unused;
};
struct libusb_device
{
  int unused;
};
struct libusb_device_handle
{
  libusb_device* device;
};

namespace
{
// The top bit of a USB endpoint address gives the direction: set for IN, clear for OUT.
constexpr u8 kEndpointIn = 0x81;
constexpr u8 kEndpointOut = 0x02;

struct World
{
  std::mutex mutex;
  std::condition_variable wake;
  bool hotplug = true;
  int claim_error = 0;
  bool present = false;
  std::vector<u8> report;
  std::vector<std::vector<u8>> writes;
  int device_list_calls = 0;
  int reads = 0;
  std::chrono::milliseconds write_delay{0};
  // Counts writes during their delay only; one that waits for s_events afterwards has already left
  // the count.
  int writes_in_flight = 0;
  std::deque<libusb_hotplug_event> events;
  // Stays set until an event wait consumes it, so an interrupt that comes before the wait begins
  // is not lost.
  bool interrupted = false;
  libusb_hotplug_callback_fn callback = nullptr;
  void* callback_data = nullptr;
};

World s_world;
// Held by the event thread while it runs callbacks; transfers complete through it.
std::mutex s_events;
libusb_context s_context;
libusb_device s_adapter;
libusb_device_handle s_handle{&s_adapter};

// One interface with one setting and the two interrupt endpoints.
struct Descriptors
{
  // Links the descriptors by pointers to this object's own members, so it must not be copied or
  // moved.
  Descriptors()
  {
    endpoints[0].bEndpointAddress = kEndpointIn;
    endpoints[1].bEndpointAddress = kEndpointOut;
    setting.bNumEndpoints = 2;
    setting.endpoint = endpoints;
    interface.altsetting = &setting;
    interface.num_altsetting = 1;
    config.bNumInterfaces = 1;
    config.interface = &interface;
  }
  libusb_endpoint_descriptor endpoints[2]{};
  libusb_interface_descriptor setting{};
  libusb_interface interface {
  };
  libusb_config_descriptor config{};
};
Descriptors s_descriptors;
} // namespace

namespace FakeLibusb
{
void Reset()
{
  std::lock_guard lock(s_world.mutex);
  s_world.hotplug = true;
  s_world.claim_error = 0;
  s_world.present = false;
  s_world.report.clear();
  s_world.writes.clear();
  s_world.device_list_calls = 0;
  s_world.reads = 0;
  s_world.write_delay = {};
  s_world.writes_in_flight = 0;
  // Drops undelivered events too, so that a plug from one test doesn't arrive in the next.
  s_world.events.clear();
}

void SetHotplugCapability(bool available)
{
  std::lock_guard lock(s_world.mutex);
  s_world.hotplug = available;
}

void SetClaimError(int error)
{
  std::lock_guard lock(s_world.mutex);
  s_world.claim_error = error;
}

static void Change(bool present, libusb_hotplug_event event)
{
  std::lock_guard lock(s_world.mutex);
  s_world.present = present;
  // Without hot-plug nothing is queued, and the change shows only in the device list and in the
  // results of transfers.
  if (s_world.hotplug)
    s_world.events.push_back(event);
  s_world.wake.notify_all();
}

void Plug()
{
  Change(true, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
}

void Unplug()
{
  Change(false, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
}

void SetReport(std::vector<u8> report)
{
  std::lock_guard lock(s_world.mutex);
  s_world.report = std::move(report);
}

std::vector<std::vector<u8>> Writes()
{
  std::lock_guard lock(s_world.mutex);
  // Returns a copy made under the lock, so the caller can examine it while more transfers are
  // recorded.
  return s_world.writes;
}

int DeviceListCalls()
{
  std::lock_guard lock(s_world.mutex);
  return s_world.device_list_calls;
}

int Reads()
{
  std::lock_guard lock(s_world.mutex);
  return s_world.reads;
}

void SetWriteDelay(std::chrono::milliseconds delay)
{
  std::lock_guard lock(s_world.mutex);
  s_world.write_delay = delay;
}

int WritesInFlight()
{
  std::lock_guard lock(s_world.mutex);
  return s_world.writes_in_flight;
}
} // namespace FakeLibusb

extern "C"
{
  int libusb_init(libusb_context** context)
  {
    *context = &s_context;
    return LIBUSB_SUCCESS;
  }

  void libusb_exit(libusb_context*) {}

  int libusb_set_option(libusb_context*, enum libusb_option, ...)
  {
    return LIBUSB_ERROR_NOT_FOUND;
  }

  void libusb_interrupt_event_handler(libusb_context*)
  {
    std::lock_guard lock(s_world.mutex);
    s_world.interrupted = true;
    s_world.wake.notify_all();
  }

  // Takes the queued events and the callback under the state lock, then releases it before calling
  // back. The callback can thus use functions here that take the lock, which is not recursive. It
  // must not start an interrupt transfer itself, as that would wait for s_events, held by its own
  // thread.
  int libusb_handle_events_timeout_completed(libusb_context*, timeval* tv, int*)
  {
    std::deque<libusb_hotplug_event> events;
    libusb_hotplug_callback_fn callback;
    void* data;
    {
      std::unique_lock lock(s_world.mutex);
      // Only the whole seconds of the timeout count. The condition is tested before sleeping and
      // on each wake, so events already queued or an earlier interrupt end the wait at once.
      s_world.wake.wait_for(lock, std::chrono::seconds(tv->tv_sec),
                            [] { return s_world.interrupted || !s_world.events.empty(); });
      s_world.interrupted = false;
      // Events that nobody is registered for are thrown away. This also ensures that the loop
      // below never calls a null callback.
      if (s_world.callback == nullptr)
        s_world.events.clear();
      events.swap(s_world.events);
      callback = s_world.callback;
      data = s_world.callback_data;
    }
    std::lock_guard events_lock(s_events);
    for (const libusb_hotplug_event event : events)
      callback(&s_context, &s_adapter, event, data);
    return LIBUSB_SUCCESS;
  }

  ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list)
  {
    // Both lists are static and end in null, so freeing a list has nothing to do. The returned
    // count leaves the null out.
    static libusb_device* present[] = {&s_adapter, nullptr};
    static libusb_device* none[] = {nullptr};
    std::lock_guard lock(s_world.mutex);
    ++s_world.device_list_calls;
    *list = s_world.present ? present : none;
    return s_world.present ? 1 : 0;
  }

  void libusb_free_device_list(libusb_device**, int) {}

  int libusb_get_config_descriptor(libusb_device*, uint8_t index, libusb_config_descriptor** config)
  {
    if (index != 0)
      return LIBUSB_ERROR_NOT_FOUND;
    *config = &s_descriptors.config;
    return LIBUSB_SUCCESS;
  }

  void libusb_free_config_descriptor(libusb_config_descriptor*) {}

  int libusb_has_capability(uint32_t capability)
  {
    std::lock_guard lock(s_world.mutex);
    return capability == LIBUSB_CAP_HAS_HOTPLUG && s_world.hotplug;
  }

  int libusb_hotplug_register_callback(libusb_context*, int, int flags, int, int, int,
                                       libusb_hotplug_callback_fn callback, void* data,
                                       libusb_hotplug_callback_handle* handle)
  {
    bool present;
    {
      // Registration and the look at presence share one lock: an adapter plugged in earlier is
      // seen here, and one plugged in later is queued for the new callback.
      std::lock_guard lock(s_world.mutex);
      s_world.callback = callback;
      s_world.callback_data = data;
      present = s_world.present;
    }
    *handle = 1;
    // An adapter that is already there is reported before this returns, on the caller's thread,
    // and with the lock released so that the callback can call back into these functions.
    if (present && (flags & LIBUSB_HOTPLUG_ENUMERATE))
      callback(&s_context, &s_adapter, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, data);
    return LIBUSB_SUCCESS;
  }

  void libusb_hotplug_deregister_callback(libusb_context*, libusb_hotplug_callback_handle)
  {
    std::lock_guard lock(s_world.mutex);
    s_world.callback = nullptr;
  }

  int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* descriptor)
  {
    *descriptor = {};
    descriptor->idVendor = 0x057E;
    descriptor->idProduct = 0x0337;
    return LIBUSB_SUCCESS;
  }

  uint8_t libusb_get_bus_number(libusb_device*)
  {
    return 3;
  }

  uint8_t libusb_get_device_address(libusb_device*)
  {
    return 7;
  }

  int libusb_open(libusb_device*, libusb_device_handle** handle)
  {
    *handle = &s_handle;
    return LIBUSB_SUCCESS;
  }

  void libusb_close(libusb_device_handle*) {}

  libusb_device* libusb_get_device(libusb_device_handle* handle)
  {
    return handle->device;
  }

  int libusb_kernel_driver_active(libusb_device_handle*, int)
  {
    return 0;
  }

  int libusb_detach_kernel_driver(libusb_device_handle*, int)
  {
    return LIBUSB_SUCCESS;
  }

  int libusb_control_transfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t,
                              unsigned char*, uint16_t, unsigned int)
  {
    return 0;
  }

  int libusb_claim_interface(libusb_device_handle*, int)
  {
    std::lock_guard lock(s_world.mutex);
    return s_world.claim_error;
  }

  int libusb_release_interface(libusb_device_handle*, int)
  {
    return LIBUSB_SUCCESS;
  }

  // Runs in three steps: count the transfer, sleep for its duration without any lock, then
  // complete it under both locks. Presence is judged at completion, so an adapter pulled out
  // during the delay fails the transfer with "no device".
  int libusb_interrupt_transfer(libusb_device_handle*, unsigned char endpoint, unsigned char* data,
                                int length, int* transferred, unsigned int)
  {
    *transferred = 0;
    if (endpoint == kEndpointIn)
    {
      {
        std::lock_guard lock(s_world.mutex);
        ++s_world.reads;
      }
      // Gives each read a duration, so a loop of reads doesn't spin at full speed.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    else
    {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(s_world.mutex);
        delay = s_world.write_delay;
        ++s_world.writes_in_flight;
      }
      std::this_thread::sleep_for(delay);
      // Released at the end of this block, before s_events is taken, which keeps the lock order.
      std::lock_guard lock(s_world.mutex);
      --s_world.writes_in_flight;
    }
    // The transfer's completion is handled like any libusb event.
    std::lock_guard events_lock(s_events);
    std::lock_guard lock(s_world.mutex);
    if (!s_world.present)
      return LIBUSB_ERROR_NO_DEVICE;
    if (endpoint == kEndpointIn)
    {
      // Never copies more than the caller's buffer holds: a report of 5 bytes read into 64
      // transfers 5, and one of 64 into 5 also transfers 5. With no report set the size is 0 and
      // the read ends as a timeout.
      const int size = std::min(length, static_cast<int>(s_world.report.size()));
      std::memcpy(data, s_world.report.data(), size);
      *transferred = size;
      return size == 0 ? LIBUSB_ERROR_TIMEOUT : LIBUSB_SUCCESS;
    }
    if (endpoint != kEndpointOut)
      return LIBUSB_ERROR_PIPE;
    // Recorded only here, after the presence check, so failed writes don't appear among the
    // recorded ones.
    s_world.writes.emplace_back(data, data + length);
    *transferred = length;
    return LIBUSB_SUCCESS;
  }
}
