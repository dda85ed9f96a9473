/*
 * Implements the hid_* functions by sending each device operation as one line of text to a peer
 * process or thread over a Unix socket and translating the answer into hidapi's return values.
 * Each request opens its own connection, so an open device is no more than a remembered path. The
 * peer's socket path is shared by all callers and can be changed at run time; while it is empty,
 * no device is found and opening, reading and writing fail.
 */
#include "FakeHidapi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <hidapi/hidapi.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Common/Text/StringUtil.h"

// hidapi only declares this type, leaving its contents to the implementation. The path is enough
// here, since requests name their device by it.
struct hid_device_
{
  std::string path;
};

namespace FakeHidapi
{
namespace
{
// Guards s_socket only; the init result is atomic and needs no lock.
std::mutex s_mutex;
std::string s_socket;
std::atomic<int> s_init_result{0};

// Writes the high half of each byte first, so 0xA1 becomes "a1".
std::string Hex(const unsigned char* data, size_t size)
{
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i)
  {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}
} // namespace

void SetPeerSocket(const std::string& path)
{
  std::lock_guard lock(s_mutex);
  s_socket = path;
}

void SetInitResult(int result)
{
  s_init_result.store(result);
}

// Returns the answer without its trailing newlines, or an empty string if the peer cannot be
// reached, so callers treat empty as failure.
std::string Request(const std::string& line)
{
  std::string path;
  {
    // The path is copied and the lock released before any socket work, so a slow peer does not
    // hold up SetPeerSocket or requests on other threads.
    std::lock_guard lock(s_mutex);
    path = s_socket;
  }
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path))
    return {};
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
  {
    const std::string request = line + "\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
    // could end the test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size()))
    {
      char buffer[4096];
      // An answer may come in several pieces, so reading goes on until the peer closes the
      // connection.
      for (ssize_t got; (got = recv(fd, buffer, sizeof(buffer), 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  while (!answer.empty() && answer.back() == '\n')
    answer.pop_back();
  return answer;
}
} // namespace FakeHidapi

extern "C"
{
  int hid_init(void)
  {
    return FakeHidapi::s_init_result.load();
  }

  int hid_exit(void)
  {
    return 0;
  }

  hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
  {
    std::istringstream lines(FakeHidapi::Request("enumerate"));
    hid_device_info* first = nullptr;
    // Points at the link to fill next, first the head and then each node's `next`, so devices keep
    // the peer's order and the first needs no special case.
    hid_device_info** next = &first;
    for (std::string line; std::getline(lines, line) && line != "end";)
    {
      std::istringstream words(line);
      std::string path;
      unsigned int vendor = 0;
      unsigned int product = 0;
      words >> path >> std::hex >> vendor >> product;
      std::string names;
      // The names may contain spaces, so the rest of the line is taken whole.
      std::getline(words >> std::ws, names);
      // An id of 0 matches any device, as in hidapi.
      if ((vendor_id != 0 && vendor != vendor_id) || (product_id != 0 && product != product_id))
        continue;
      const size_t bar = names.find('|');
      // "Nintendo|Nintendo RVL-CNT-01" splits into "Nintendo" and "Nintendo RVL-CNT-01". Without a
      // bar, the whole text is the manufacturer.
      const std::string manufacturer = names.substr(0, bar);
      const std::string name = bar == std::string::npos ? std::string{} : names.substr(bar + 1);
      // The braces zero every field, so the last node's `next` is null and ends the list.
      auto* info = new hid_device_info{};
      info->path = strdup(path.c_str());
      info->vendor_id = static_cast<unsigned short>(vendor);
      info->product_id = static_cast<unsigned short>(product);
      info->manufacturer_string = wcsdup(Common::UTF8ToWString(manufacturer).c_str());
      // A device without a product string has none at all, as hidapi gives it.
      info->product_string = name.empty() ? nullptr : wcsdup(Common::UTF8ToWString(name).c_str());
      *next = info;
      next = &info->next;
    }
    return first;
  }

  void hid_free_enumeration(hid_device_info* devices)
  {
    while (devices != nullptr)
    {
      // Read before the node is deleted. The strings came from strdup and wcsdup and need free,
      // while the node came from new and needs delete.
      hid_device_info* const next = devices->next;
      free(devices->path);
      free(devices->manufacturer_string);
      free(devices->product_string);
      delete devices;
      devices = next;
    }
  }

  hid_device* hid_open_path(const char* path)
  {
    if (FakeHidapi::Request(std::string("open ") + path) != "ok")
      return nullptr;
    // The caller owns the handle and gives it back through hid_close.
    return new hid_device{path};
  }

  void hid_close(hid_device* device)
  {
    if (device == nullptr)
      return;
    FakeHidapi::Request("close " + device->path);
    delete device;
  }

  int hid_write(hid_device* device, const unsigned char* data, size_t length)
  {
    const std::string answer =
        FakeHidapi::Request("write " + device->path + " " + FakeHidapi::Hex(data, length));
    if (answer.empty())
      return -1;
    if (answer == "-1 epipe")
    {
      // Sets errno so the caller can tell a broken pipe from other failed writes, which also
      // return -1.
      errno = EPIPE;
      return -1;
    }
    std::istringstream words(answer);
    int written = -1;
    // An answer that is not a number, such as "fail", gives -1; "22" gives 22.
    return words >> written ? written : -1;
  }

  int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds)
  {
    const std::string answer = FakeHidapi::Request(
        "read " + device->path + " " + std::to_string(length) + " " + std::to_string(milliseconds));
    if (answer.empty())
      return -1;
    std::istringstream words(answer);
    int count = -1;
    std::string hex;
    words >> count >> hex;
    // 0 means no report arrived in time, and a negative count is passed on as an error.
    if (count <= 0)
      return count;
    // The copy is limited by both the caller's buffer and the digits actually received, not by the
    // stated count: "2 a130" with room for 22 bytes copies min(22, 4 / 2) = 2.
    const size_t bytes = std::min(length, hex.size() / 2);
    for (size_t i = 0; i < bytes; ++i)
      data[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return static_cast<int>(bytes);
  }
}
