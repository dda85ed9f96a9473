/*
 * Implements the hidapi functions on top of one shared World: tests fill in its interfaces,
 * reports and failure flags, and the functions add what was opened, read, sent, freed and closed.
 * Nothing reaches real hardware.
 */
#include "InputCommon/SteamDeck/FakeHidapi.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <hidapi/hidapi.h>

// hidapi.h only declares this type, so it needs a body before an object of it can exist.
struct hid_device_
{
  int unused;
};

namespace FakeHidapi
{
World& Get()
{
  static World world;
  return world;
}
} // namespace FakeHidapi

namespace
{
hid_device_ s_device;
}

extern "C"
{
  hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
  {
    if (vendor_id != 0x28DE || product_id != 0x1205)
      return nullptr;
    hid_device_info* head = nullptr;
    // Appending through the tail pointer keeps the order of the interfaces, which the search for
    // the first match depends on.
    hid_device_info** tail = &head;
    for (const FakeHidapi::Interface& entry : FakeHidapi::Get().interfaces)
    {
      auto* info = new hid_device_info{};
      // Allocated by strdup and so released with free, while the node itself pairs new with
      // delete.
      info->path = strdup(entry.path.c_str());
      info->vendor_id = vendor_id;
      info->product_id = product_id;
      info->interface_number = entry.interface_number;
      *tail = info;
      tail = &info->next;
    }
    return head;
  }

  void hid_free_enumeration(hid_device_info* devices)
  {
    // Counted before the loop, so freeing an empty, null list counts too.
    ++FakeHidapi::Get().enumerations_freed;
    while (devices != nullptr)
    {
      hid_device_info* const next = devices->next;
      free(devices->path);
      delete devices;
      devices = next;
    }
  }

  hid_device* hid_open_path(const char* path)
  {
    // Noted even when the open is about to fail.
    FakeHidapi::Get().opened.emplace_back(path);
    return FakeHidapi::Get().open_fails ? nullptr : &s_device;
  }

  int hid_set_nonblocking(hid_device*, int nonblock)
  {
    return FakeHidapi::Get().nonblocking_fails || nonblock != 1 ? -1 : 0;
  }

  int hid_read(hid_device*, unsigned char* data, size_t length)
  {
    FakeHidapi::World& world = FakeHidapi::Get();
    ++world.reads;
    if (world.reports.empty())
      return 0;
    const std::vector<u8> report = std::move(world.reports.front());
    world.reports.pop_front();
    // A report longer than the buffer is cut, and its rest is lost with the queue entry.
    const std::size_t size = std::min(length, report.size());
    std::memcpy(data, report.data(), size);
    return static_cast<int>(size);
  }

  int hid_send_feature_report(hid_device*, const unsigned char* data, size_t length)
  {
    FakeHidapi::Get().feature_reports.emplace_back(data, data + length);
    return static_cast<int>(length);
  }

  void hid_close(hid_device*)
  {
    ++FakeHidapi::Get().closed;
  }
}
