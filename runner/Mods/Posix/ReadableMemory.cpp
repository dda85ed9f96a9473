#include "runner/Mods/ReadableMemory.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

namespace corvane
{
// The kernel copies the bytes into a pipe and reports EFAULT for memory that is not readable.
bool IsReadableMemory(const void* data, size_t size)
{
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  bool readable = true;
  std::array<uint8_t, 4096> sink;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t done = 0; readable && done < size;)
  {
    const size_t chunk = std::min(size - done, sink.size());
    const ssize_t written = write(pipe_fds[1], bytes + done, chunk);
    if (written <= 0)
    {
      readable = false;
      break;
    }
    if (read(pipe_fds[0], sink.data(), static_cast<size_t>(written)) != written)
      readable = false;
    done += static_cast<size_t>(written);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  return readable;
}
} // namespace corvane
