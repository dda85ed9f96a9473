/*
 * Carries Ethernet frames between the emulated adapter and a shared-memory channel, one frame per
 * message. Activate joins the channel and starts a read thread, which copies each accepted message
 * into the adapter's m_recv_buffer and calls StoreReceivedFrame. RecvStart and RecvStop only flip
 * an atomic flag that the thread checks, so the thread itself runs on until Deactivate.
 */
#include "Core/HW/EXI/BBA/IPCNetworkInterface.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Common/Logging/Log.h"

namespace ExpansionInterface
{
IPCNetworkInterface::IPCNetworkInterface(CEXIETHERNET* eth_ref, std::string channel_name)
    : NetworkInterface(eth_ref), m_channel_name(std::move(channel_name))
{
}

IPCNetworkInterface::~IPCNetworkInterface()
{
  Deactivate();
}

bool IPCNetworkInterface::Activate()
{
  if (m_active)
    return false;
  m_channel.Disconnect();
  m_channel_connected = m_channel.Connect(m_channel_name);
  if (!m_channel_connected)
    return false;
  // A previous Deactivate leaves the shutdown flag set; unless it is cleared before the thread
  // starts, the new read loop ends at once.
  m_read_enabled.store(false);
  m_read_shutdown.store(false);
  m_active = true;
  return RecvInit();
}

void IPCNetworkInterface::Deactivate()
{
  m_read_enabled.store(false);
  m_read_shutdown.store(true);
  // The thread uses the channel inside Receive, so it must be joined before the channel is
  // disconnected.
  if (m_read_thread.joinable())
    m_read_thread.join();
  if (m_channel.IsConnected())
    m_channel.Disconnect();
  m_channel_connected = false;
  m_active = false;
}

bool IPCNetworkInterface::IsActivated()
{
  return m_active;
}

bool IPCNetworkInterface::SendFrame(const u8* frame, u32 size)
{
  if (!m_active)
    return false;
  if (!m_channel.Send(std::span(frame, size), kSendTimeout))
  {
    ERROR_LOG_FMT(SP1, "Failed to send frame");
    return false;
  }
  m_eth_ref->TransmitDone();
  return true;
}

bool IPCNetworkInterface::RecvInit()
{
  m_read_thread = std::thread(&IPCNetworkInterface::ReadThreadHandler, this);
  return true;
}

void IPCNetworkInterface::RecvStart()
{
  m_read_enabled.store(true);
}

void IPCNetworkInterface::RecvStop()
{
  m_read_enabled.store(false);
}

void IPCNetworkInterface::ReadThreadHandler()
{
  while (!m_read_shutdown.load())
  {
    // The 50 ms step bounds how long Deactivate waits for the loop to see the shutdown flag.
    const std::optional<std::vector<u8>> message = m_channel.Receive(kReceiveStep);
    if (!message || message->empty())
      continue;
    if (message->size() > m_eth_ref->m_recv_buffer.size())
    {
      ERROR_LOG_FMT(SP1, "Dropping an IPC frame of {} bytes, larger than the receive buffer",
                    message->size());
      continue;
    }
    // Receive has already consumed the message, so one that arrives while reception is off is
    // lost, not kept for the next RecvStart.
    if (!m_read_enabled.load())
      continue;
    std::copy(message->begin(), message->end(), m_eth_ref->m_recv_buffer.begin());
    m_eth_ref->m_recv_buffer_length = static_cast<u32>(message->size());
    m_eth_ref->StoreReceivedFrame();
  }
}
} // namespace ExpansionInterface
