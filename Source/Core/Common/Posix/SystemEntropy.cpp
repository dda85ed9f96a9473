#include "Common/Host/SystemEntropy.h"

#include <cerrno>

#include <sys/random.h>

namespace Common
{
bool ReadSystemEntropy(u8* out, std::size_t size)
{
  std::size_t done = 0;
  while (done < size)
  {
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0)
    {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}
} // namespace Common
