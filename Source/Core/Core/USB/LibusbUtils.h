#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "Common/CommonTypes.h"

struct libusb_context;
struct libusb_device;
struct libusb_config_descriptor;
struct libusb_device_handle;

namespace LibusbUtils
{
// One libusb context with a thread of its own that runs libusb's event handling, so hot-plug
// and transfer callbacks fire without the owner polling. A failed initialisation gives a context
// that is not valid and owns no thread.
class Context
{
public:
  Context();
  ~Context();
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;

  // Null when libusb could not be initialised.
  libusb_context* GetLibusbContext() const;
  bool IsValid() const;

  // Calls the callback with each device in list order until it returns false. A callback that
  // keeps a device takes its own reference. Returns 0, or the negative libusb error of the
  // listing.
  using DeviceCallback = std::function<bool(libusb_device*)>;
  int GetDeviceList(const DeviceCallback& callback) const;

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

Context CreateContext();

struct ConfigDescriptorDeleter
{
  void operator()(libusb_config_descriptor* descriptor) const;
};

// The libusb error code (0 on success) and, on success, the descriptor.
struct ConfigDescriptor
{
  int error = 0;
  std::unique_ptr<libusb_config_descriptor, ConfigDescriptorDeleter> descriptor;
};

ConfigDescriptor MakeConfigDescriptor(libusb_device* device, u8 index);

// The string descriptor of that index in the device's first language, as UTF-8; nothing (with an
// error in the log) when the device does not answer with one.
std::optional<std::string> GetStringDescriptor(libusb_device_handle* handle, u8 index);

// A libusb error code as log lines show it: the library's text, the number and its name.
struct ErrorWrap
{
  int code;
};
} // namespace LibusbUtils

template <> struct fmt::formatter<LibusbUtils::ErrorWrap> : fmt::formatter<std::string_view>
{
  auto format(const LibusbUtils::ErrorWrap& error, format_context& ctx) const
      -> format_context::iterator;
};
