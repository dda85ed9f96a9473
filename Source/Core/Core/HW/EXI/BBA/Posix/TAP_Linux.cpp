/*
 * Attaches to a named TAP device and moves whole Ethernet frames between it and the adapter.
 * Activate opens the device and an eventfd, then starts the read thread, which sleeps in poll on
 * both descriptors. Deactivate signals the eventfd, joins the thread and only then closes the
 * descriptors. m_fd doubles as the activation state: it is negative whenever the interface is
 * inactive.
 */
#include "Core/HW/EXI/BBA/TAPNetworkInterface.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"

// The Linux form: the TAP device named by the setting, attached through /dev/net/tun. There is
// no adapter scan (the device is named), and the driver-version and media-status checks of the
// Windows driver have no counterpart here: a TAP device attached to a descriptor carries frames
// as soon as it is up, so both checks count as passed.

namespace ExpansionInterface
{
bool TAPNetworkInterface::IsActivated()
{
  return m_fd >= 0;
}

// Must not run while the read thread is alive, since that thread polls both descriptors. Resetting
// them to -1 makes a repeated call harmless.
void TAPNetworkInterface::CloseHostSide()
{
  if (m_wake_fd >= 0)
    close(m_wake_fd);
  if (m_fd >= 0)
    close(m_fd);
  m_wake_fd = -1;
  m_fd = -1;
}

bool TAPNetworkInterface::Activate()
{
  if (IsActivated())
    return true;

  ifreq request{};
  // The name has to leave room for a terminating zero, which the zeroed request supplies: with a
  // 16-byte ifr_name, 15 characters fit and 16 are refused.
  if (m_device_name.empty() || m_device_name.size() >= sizeof(request.ifr_name))
  {
    ERROR_LOG_FMT(SP1, "Failed to find a TAP device named \"{}\"", m_device_name);
    return false;
  }
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd >= 0)
  {
    // IFF_NO_PI drops the packet-information header, so each read and write is a bare Ethernet
    // frame.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(request.ifr_name, m_device_name.c_str(), m_device_name.size());
    if (ioctl(fd, TUNSETIFF, &request) == 0)
    {
      m_fd = fd;
      INFO_LOG_FMT(SP1, "OPENED {}", m_device_name);
    }
    else
    {
      INFO_LOG_FMT(SP1, "Failed to open TAP at {} ({})", m_device_name, std::strerror(errno));
      close(fd);
    }
  }
  else
  {
    INFO_LOG_FMT(SP1, "Failed to open TAP at /dev/net/tun ({})", std::strerror(errno));
  }
  if (m_fd < 0)
  {
    PanicAlertFmt("Failed to open any TAP");
    return false;
  }

  m_wake_fd = eventfd(0, EFD_CLOEXEC);
  if (m_wake_fd < 0)
  {
    ERROR_LOG_FMT(SP1, "Couldn't create the TAP read thread's wake-up event ({})",
                  std::strerror(errno));
    CloseHostSide();
    return false;
  }
  m_read_shutdown.store(false);
  return RecvInit();
}

void TAPNetworkInterface::Deactivate()
{
  if (!IsActivated())
    return;
  m_read_enabled.store(false);
  m_read_shutdown.store(true);
  // The read thread polls without a timeout, so the flag alone would not end it. The thread never
  // reads the eventfd, so it stays readable even if this write comes before the poll starts.
  const u64 one = 1;
  if (write(m_wake_fd, &one, sizeof(one)) != sizeof(one))
    ERROR_LOG_FMT(SP1, "Couldn't wake the TAP read thread ({})", std::strerror(errno));
  if (m_read_thread.joinable())
    m_read_thread.join();
  CloseHostSide();
}

void TAPNetworkInterface::ReadThreadHandler()
{
  while (!m_read_shutdown.load())
  {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
    {
      if (errno != EINTR)
        ERROR_LOG_FMT(SP1, "Can't poll the TAP device (err={:#x})", errno);
      continue;
    }
    // Checked before the device, so a shutdown wins over a frame that is also waiting.
    if (fds[1].revents != 0)
      break;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
    {
      ERROR_LOG_FMT(SP1, "The TAP device {} failed; no more frames are read", m_device_name);
      break;
    }
    if (!(fds[0].revents & POLLIN))
      continue;

    // Frames are read even while reception is off, which discards them instead of letting them
    // queue up in the device.
    const ssize_t got =
        read(m_fd, m_eth_ref->m_recv_buffer.data(), m_eth_ref->m_recv_buffer.size());
    if (got < 0)
    {
      if (errno != EINTR && errno != EAGAIN)
        ERROR_LOG_FMT(SP1, "ReadFile failed (err={:#x})", errno);
      continue;
    }
    if (got > 0 && m_read_enabled.load())
    {
      m_eth_ref->m_recv_buffer_length = static_cast<u32>(got);
      m_eth_ref->StoreReceivedFrame();
    }
  }
}

bool TAPNetworkInterface::SendFrame(const u8* frame, u32 size)
{
  const ssize_t written = write(m_fd, frame, size);
  if (written != static_cast<ssize_t>(size))
  {
    // errno means something only when write returned -1; a short write is logged as 0.
    ERROR_LOG_FMT(SP1, "WriteFile failed (err={:#x})", written < 0 ? errno : 0);
    return false;
  }
  m_eth_ref->TransmitDone();
  return true;
}
} // namespace ExpansionInterface
