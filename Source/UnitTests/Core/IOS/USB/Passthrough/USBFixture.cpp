#include "USBFixture.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "TestSupport/SanitizerSymbols.h"

// The class of the handler that replays a usbdevfs script; its symbols are exported, not
// declared.
extern "C" GType umockdev_ioctl_tree_handler_get_type(void);

namespace
{
gboolean (*s_replay_ioctl)(UMockdevIoctlBase*, UMockdevIoctlClient*) = nullptr;
void (*s_replay_connected)(UMockdevIoctlBase*, UMockdevIoctlClient*) = nullptr;

std::mutex s_opens_mutex;
std::map<std::string, int> s_opens;

void CountOpen(UMockdevIoctlBase* handler, UMockdevIoctlClient* client)
{
  {
    std::lock_guard lock(s_opens_mutex);
    ++s_opens[umockdev_ioctl_client_get_devnode(client)];
  }
  s_replay_connected(handler, client);
}

// A script cannot say which driver holds an interface: the kernel answers ENODATA when none
// does, as for these devices, so that asking and detaching find nothing to do.
gboolean HandleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client)
{
  const gulong request = umockdev_ioctl_client_get_request(client);
  if (request == USBDEVFS_GETDRIVER || request == USBDEVFS_IOCTL)
  {
    umockdev_ioctl_client_complete(client, -1, ENODATA);
    return TRUE;
  }
  return s_replay_ioctl(handler, client);
}

UMockdevTestbed* MakeTestbed()
{
  ReadSanitizerSymbolsNow();
  // The replaying handler's class answers these two itself, everything else as it would, and
  // counts the opens of each device node.
  auto* replay = static_cast<UMockdevIoctlBaseClass*>(
      g_type_class_ref(umockdev_ioctl_tree_handler_get_type()));
  s_replay_ioctl = replay->handle_ioctl;
  replay->handle_ioctl = HandleIoctl;
  s_replay_connected = replay->client_connected;
  replay->client_connected = CountOpen;
  return umockdev_testbed_new();
}

// Made while the test program starts, before any fixture asks for the system object.
UMockdevTestbed* const s_testbed = MakeTestbed();
} // namespace

int DeviceOpens(const std::string& devnode)
{
  std::lock_guard lock(s_opens_mutex);
  return s_opens[devnode];
}

UMockdevTestbed* SharedTestbed()
{
  return s_testbed;
}
