/*
 * Plays a script against a USB client by answering its usbdevfs ioctls. Submit parks an input
 * transfer in m_pending_in or checks an output transfer against the script, and Answer then
 * completes the parked transfers whose line is due. Finish and a cancel move a transfer to
 * m_completed, where it waits for the client to reap it. A queued transfer holds two references,
 * dropped by the reap or by the destructor. Handle keeps m_mutex for the whole request, so a
 * test's queries see no transfer halfway between the queues.
 */
#include "ScriptedController.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace BTPassthroughTest
{
namespace
{
std::vector<u8> FromHex(const std::string& hex)
{
  std::vector<u8> bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(static_cast<u8>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

std::string ToHex(const u8* data, std::size_t size)
{
  std::string text;
  for (std::size_t i = 0; i < size; ++i)
    text += fmt::format("{:02X}", data[i]);
  return text;
}

// Bit 7 of a USB endpoint address gives the direction: 0x81 is an input, 0x02 an output.
bool IsInput(u8 endpoint)
{
  return (endpoint & 0x80) != 0;
}
} // namespace

ScriptedController::ScriptedController(UMockdevTestbed* testbed, const std::string& devnode,
                                       const std::string& script, bool refuse_claim)
    : m_testbed(testbed), m_devnode(devnode), m_handler(umockdev_ioctl_base_new()),
      m_refuse_claim(refuse_claim)
{
  std::istringstream lines(script);
  std::string word;
  while (lines >> word)
  {
    EXPECT_EQ(word, "USBDEVFS_REAPURBNDELAY");
    int zero, type, endpoint, status, flags, length, actual, zero2;
    std::string hex;
    // Flags and buffer length are read only to keep the fields in step. The status stays signed
    // because usbdevfs reports errors as negative errno values.
    lines >> zero >> type >> endpoint >> status >> flags >> length >> actual >> zero2 >> hex;
    m_lines.push_back(
        {static_cast<u8>(type), static_cast<u8>(endpoint), status, actual, FromHex(hex)});
  }
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(HandleIoctl), this);
  g_signal_connect(m_handler, "client-connected", G_CALLBACK(Connected), this);
  GError* error = nullptr;
  EXPECT_TRUE(umockdev_testbed_attach_ioctl(m_testbed, m_devnode.c_str(), m_handler, &error))
      << (error ? error->message : "");
}

ScriptedController::~ScriptedController()
{
  // Matches handlers by the pointer given when connecting, so one call removes both, before the
  // members they use are torn down.
  g_signal_handlers_disconnect_by_data(m_handler, this);
  umockdev_testbed_detach_ioctl(m_testbed, m_devnode.c_str(), nullptr);
  std::lock_guard lock(m_mutex);
  for (auto* list : {&m_pending_in, &m_completed})
  {
    for (Urb& urb : *list)
    {
      g_object_unref(urb.buffer);
      g_object_unref(urb.urb);
    }
  }
  g_object_unref(m_handler);
}

void ScriptedController::Connected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self)
{
  auto& controller = *static_cast<ScriptedController*>(self);
  std::lock_guard lock(controller.m_mutex);
  ++controller.m_opens;
}

gboolean ScriptedController::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                         gpointer self)
{
  return static_cast<ScriptedController*>(self)->Handle(client);
}

// Every path completes the ioctl and returns true, which marks the request as handled. Submit,
// Answer and Finish rely on the lock taken here and must not take it again: std::mutex is not
// recursive.
bool ScriptedController::Handle(UMockdevIoctlClient* client)
{
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* const arg = umockdev_ioctl_client_get_arg(client);
  std::lock_guard lock(m_mutex);
  switch (request)
  {
  case USBDEVFS_SUBMITURB:
    Submit(arg);
    // Needed after either kind of submission: a new input transfer may fit a line already due, and
    // a received output line may release the input lines behind it.
    Answer();
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
  case USBDEVFS_REAPURB:
  case USBDEVFS_REAPURBNDELAY:
  {
    // The blocking reap also fails with EAGAIN when nothing has completed; waiting here would hold
    // the mutex that the next submission needs.
    if (m_completed.empty())
    {
      umockdev_ioctl_client_complete(client, -1, EAGAIN);
      return true;
    }
    const Urb urb = m_completed.front();
    m_completed.pop_front();
    auto* const fields = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    fields->status = urb.status;
    fields->actual_length = urb.actual;
    // The argument points at the client's variable that receives the transfer's address.
    UMockdevIoctlData* const target = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(target, 0, urb.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(target);
    g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
    return true;
  }
  case USBDEVFS_DISCARDURB:
  {
    // The argument is the address of the transfer in the client.
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof(address));
    const auto it =
        std::find_if(m_pending_in.begin(), m_pending_in.end(),
                     [address](const Urb& urb) { return urb.urb->client_addr == address; });
    if (it == m_pending_in.end())
    {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return true;
    }
    Urb urb = *it;
    m_pending_in.erase(it);
    // A cancelled transfer still goes back to the client through a reap, with -ENOENT and no
    // bytes. One that had already completed is not in m_pending_in and gets EINVAL above.
    urb.status = -ENOENT;
    m_completed.push_back(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
  }
  case USBDEVFS_GETDRIVER:
  case USBDEVFS_IOCTL:
    // No kernel driver holds the interface.
    umockdev_ioctl_client_complete(client, -1, ENODATA);
    return true;
  case USBDEVFS_CLAIMINTERFACE:
  case USBDEVFS_DISCONNECT_CLAIM:
    if (m_refuse_claim)
      umockdev_ioctl_client_complete(client, -1, EBUSY);
    else
      umockdev_ioctl_client_complete(client, 0, 0);
    return true;
  case USBDEVFS_GET_CAPABILITIES:
    // An old kernel: libusb falls back to detaching drivers itself.
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return true;
  default:
    // Claiming, releasing and the rest succeed.
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
  }
}

void ScriptedController::Submit(UMockdevIoctlData* arg)
{
  UMockdevIoctlData* const urb_data =
      umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  const auto* const fields = reinterpret_cast<const usbdevfs_urb*>(urb_data->data);
  // Both resolved blocks are kept until the reap, since data and status are written into them
  // after this ioctl has returned.
  UMockdevIoctlData* const buffer = umockdev_ioctl_data_resolve(
      urb_data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(fields->buffer_length), nullptr);
  Urb urb{urb_data, buffer};
  // A control buffer starts with the setup packet, and bit 7 of its first byte marks a request
  // that reads from the device. These are not recorded in m_received and use up no script line.
  if (fields->type == USBDEVFS_URB_TYPE_CONTROL && buffer->data_len > 0 && (buffer->data[0] & 0x80))
  {
    // Requests for descriptors: this controller has no strings.
    Finish(urb, -EPIPE, nullptr, 0);
    return;
  }
  if (IsInput(fields->endpoint) && fields->type != USBDEVFS_URB_TYPE_CONTROL)
  {
    m_pending_in.push_back(urb);
    return;
  }
  // An output transfer: the next output line must match it.
  const std::string hex = ToHex(buffer->data, static_cast<std::size_t>(buffer->data_len));
  // The first output line not yet done. Type 2 is a control transfer, which counts as output
  // whatever its direction bit says.
  const auto line =
      std::find_if(m_lines.begin(), m_lines.end(),
                   [](const Line& l) { return !l.done && !(IsInput(l.endpoint) && l.type != 2); });
  const bool expected = line != m_lines.end() && line->endpoint == fields->endpoint &&
                        ToHex(line->data.data(), line->data.size()) == hex;
  // Recorded before Answer runs, so events that this transfer releases are not counted: with event
  // transfers pending, a script of command, event, command, event records 0 and 1. After a
  // mismatch the line stays undone and the next output is compared with it again.
  m_received.push_back({fields->endpoint, hex, m_events, expected});
  if (!expected)
  {
    Finish(urb, -EPIPE, nullptr, 0);
    return;
  }
  line->done = true;
  Finish(urb, line->status, nullptr, line->actual);
}

void ScriptedController::Answer()
{
  // Goes in order of submission, so two transfers pending on one endpoint take its lines in turn.
  for (auto it = m_pending_in.begin(); it != m_pending_in.end();)
  {
    const u8 endpoint = reinterpret_cast<const usbdevfs_urb*>(it->urb->data)->endpoint;
    Line* next = nullptr;
    bool released = true;
    for (Line& line : m_lines)
    {
      if (line.done)
        continue;
      const bool input = IsInput(line.endpoint) && line.type != 2;
      // An undone output line ahead of the match holds the transfer back; undone input lines of
      // other endpoints do not.
      if (!input)
        released = false;
      else if (line.endpoint == endpoint)
      {
        next = &line;
        break;
      }
    }
    if (next == nullptr || !released)
    {
      ++it;
      continue;
    }
    next->done = true;
    if (endpoint == 0x81)
      ++m_events;
    const Urb urb = *it;
    it = m_pending_in.erase(it);
    Finish(urb, next->status, &next->data, next->actual);
  }
}

void ScriptedController::Finish(Urb urb, int status, const std::vector<u8>* data, int actual)
{
  if (data != nullptr)
  {
    // The copy is cut to the client's buffer, while the length reported is the script's own value,
    // not the number of bytes copied.
    const std::size_t size =
        std::min<std::size_t>(data->size(), static_cast<std::size_t>(urb.buffer->data_len));
    if (size != 0)
      std::memcpy(urb.buffer->data, data->data(), size);
  }
  urb.status = status;
  urb.actual = actual;
  m_completed.push_back(urb);
}

std::vector<ScriptedController::Received> ScriptedController::ReceivedTransfers() const
{
  std::lock_guard lock(m_mutex);
  return m_received;
}

bool ScriptedController::AllReceived() const
{
  std::lock_guard lock(m_mutex);
  // Unanswered input lines do not count, so a script without output lines gives true at once.
  return std::all_of(m_lines.begin(), m_lines.end(),
                     [](const Line& line)
                     { return line.done || (IsInput(line.endpoint) && line.type != 2); });
}

int ScriptedController::Opens() const
{
  std::lock_guard lock(m_mutex);
  return m_opens;
}

int ScriptedController::EventsAnswered() const
{
  std::lock_guard lock(m_mutex);
  return m_events;
}

int ScriptedController::InFlight() const
{
  std::lock_guard lock(m_mutex);
  // A completed transfer still counts until the client has reaped it.
  return static_cast<int>(m_pending_in.size() + m_completed.size());
}

bool ScriptedController::WaitUntil(bool (ScriptedController::*check)() const,
                                   std::chrono::milliseconds limit) const
{
  // The caller must not hold m_mutex, as each check locks it. The last check after the loop means
  // that even a limit of zero tests the condition once.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline)
  {
    if ((this->*check)())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return (this->*check)();
}
} // namespace BTPassthroughTest
