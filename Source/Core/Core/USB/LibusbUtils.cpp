/*
 * Wraps a libusb context, its event thread and a few descriptor reads. Creating a Context
 * initialises libusb and starts a thread that handles events until the destructor clears the
 * running flag, wakes the thread and joins it. The descriptor helpers work on a device or handle
 * the caller supplies and report failure through an error code or an empty optional, while
 * ErrorWrap turns codes into text for the log.
 */
#include "Core/USB/LibusbUtils.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include <libusb.h>

#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/Thread.h"

namespace LibusbUtils
{
// The event thread holds a pointer to this object, so it cannot be copied; Context keeps it on the
// heap, and moving a Context leaves its address unchanged.
struct Context::Impl
{
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void EventThread();

  libusb_context* context = nullptr;
  std::mutex device_list_mutex;
  std::atomic<bool> running = false;
  std::thread event_thread;
};

Context::Impl::Impl()
{
  const int init = libusb_init(&context);
  if (init != LIBUSB_SUCCESS)
  {
    ERROR_LOG_FMT(IOS_USB, "Failed to init libusb: {}", ErrorWrap{init});
    // Null marks the failed state that IsValid reports and that the destructor checks before
    // touching the thread.
    context = nullptr;
    return;
  }
  // The option exists on one host platform only; elsewhere libusb answers "not found" or "not
  // supported", which says nothing worth a warning.
  const int usbdk = libusb_set_option(context, LIBUSB_OPTION_USE_USBDK);
  if (usbdk != LIBUSB_SUCCESS && usbdk != LIBUSB_ERROR_NOT_FOUND &&
      usbdk != LIBUSB_ERROR_NOT_SUPPORTED)
  {
    WARN_LOG_FMT(IOS_USB, "Failed to set LIBUSB_OPTION_USE_USBDK: {}", ErrorWrap{usbdk});
  }
  // Set before the thread starts, or its loop could see false and end at once.
  running = true;
  event_thread = std::thread(&Impl::EventThread, this);
}

Context::Impl::~Impl()
{
  if (context == nullptr)
    return;
  bool expected = true;
  if (running.compare_exchange_strong(expected, false))
  {
    // Without this wake-up the join could wait for the rest of the five-second timeout.
    // libusb_exit comes last because the thread uses the context until it is joined.
    libusb_interrupt_event_handler(context);
    event_thread.join();
  }
  libusb_exit(context);
}

void Context::Impl::EventThread()
{
  Common::SetCurrentThreadName("libusb thread");
  while (running)
  {
    timeval timeout{5, 0};
    const int result = libusb_handle_events_timeout_completed(context, &timeout, nullptr);
    if (result != LIBUSB_SUCCESS)
      WARN_LOG_FMT(IOS_USB, "libusb_handle_events_timeout_completed failed: {}", ErrorWrap{result});
  }
}

Context::Context() : m_impl(std::make_unique<Impl>()) {}

Context::~Context() = default;
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;

libusb_context* Context::GetLibusbContext() const
{
  return m_impl ? m_impl->context : nullptr;
}

bool Context::IsValid() const
{
  return GetLibusbContext() != nullptr;
}

int Context::GetDeviceList(const DeviceCallback& callback) const
{
  // Held while the callbacks run as well, so a callback must not call GetDeviceList on the same
  // Context: the mutex is not recursive.
  std::lock_guard lock(m_impl->device_list_mutex);
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(m_impl->context, &list);
  if (count < 0)
    return static_cast<int>(count);
  for (ssize_t i = 0; i < count; ++i)
  {
    if (!callback(list[i]))
      break;
  }
  // The 1 drops the list's reference to every device, including those not visited after an early
  // stop.
  libusb_free_device_list(list, 1);
  return LIBUSB_SUCCESS;
}

Context CreateContext()
{
  return Context();
}

void ConfigDescriptorDeleter::operator()(libusb_config_descriptor* descriptor) const
{
  libusb_free_config_descriptor(descriptor);
}

ConfigDescriptor MakeConfigDescriptor(libusb_device* device, u8 index)
{
  ConfigDescriptor result;
  libusb_config_descriptor* descriptor = nullptr;
  result.error = libusb_get_config_descriptor(device, index, &descriptor);
  if (result.error == LIBUSB_SUCCESS)
    result.descriptor.reset(descriptor);
  return result;
}
std::optional<std::string> GetStringDescriptor(libusb_device_handle* handle, u8 index)
{
  constexpr u8 kDeviceToHost = LIBUSB_ENDPOINT_IN;
  constexpr u16 kStringDescriptor = LIBUSB_DT_STRING << 8;
  constexpr unsigned int kTimeoutMs = 1000;
  std::array<u8, 256> buffer{};
  // Descriptor 0 of the strings lists the device's languages; the first one is asked for.
  int result = libusb_control_transfer(handle, kDeviceToHost, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                       kStringDescriptor | index, 0, buffer.data(), 4, kTimeoutMs);
  if (result != 4 || buffer[0] < 4 || buffer[1] != LIBUSB_DT_STRING)
  {
    ERROR_LOG_FMT(IOS_USB, "libusb_get_string_descriptor(desc_index={}, lang_id=0) result:{}",
                  index, result);
    return std::nullopt;
  }
  const u16 language = static_cast<u16>(buffer[2] | (buffer[3] << 8));
  result =
      libusb_control_transfer(handle, kDeviceToHost, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              kStringDescriptor | index, language, buffer.data(), 255, kTimeoutMs);
  // Rejects an answer shorter than the length in its own first byte, which would leave the text
  // loop reading bytes that never arrived.
  if (result <= 1 || result < buffer[0] || buffer[1] != LIBUSB_DT_STRING)
  {
    ERROR_LOG_FMT(IOS_USB, "libusb_get_string_descriptor(desc_index={}, lang_id={}) result:{}",
                  index, language, result);
    return std::nullopt;
  }
  const u8 length = buffer[0];
  if (length % 2 != 0 || length != result)
    WARN_LOG_FMT(IOS_USB, "GetStringDescriptor: buffer.length:{} result:{}", length, result);
  // Two header bytes precede the 16-bit units: length 10 gives 4 units, and an odd 9 gives 3,
  // dropping the last byte. Below 3 the size is set to 0, since a length of 0 would otherwise
  // yield -1 and a huge string size.
  std::u16string text(length < 3 ? 0 : (length - 2) / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(buffer[2 + 2 * i] | (buffer[3 + 2 * i] << 8));
  return Common::UTF16ToUTF8(text);
}
} // namespace LibusbUtils

auto fmt::formatter<LibusbUtils::ErrorWrap>::format(const LibusbUtils::ErrorWrap& error,
                                                    format_context& ctx) const
    -> format_context::iterator
{
  // Code -4, for example, ends in "(-4: LIBUSB_ERROR_NO_DEVICE)".
  return fmt::format_to(ctx.out(), "{} ({}: {})", libusb_strerror(error.code), error.code,
                        libusb_error_name(error.code));
}
