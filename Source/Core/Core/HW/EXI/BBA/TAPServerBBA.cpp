/*
 * Connects the adapter to a tapserver by forwarding the interface calls to m_tapserver_if, which
 * owns the connection. Outgoing frames go straight through SendFrame; incoming ones come back
 * through the callback given at construction, and HandleReceivedFrame copies them into the
 * adapter's receive buffer.
 */
#include <algorithm>
#include <utility>

#include "Common/Logging/Log.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"

namespace ExpansionInterface
{
CEXIETHERNET::TAPServerNetworkInterface::TAPServerNetworkInterface(CEXIETHERNET* eth_ref,
                                                                   const std::string& destination)
    : NetworkInterface(eth_ref),
      m_tapserver_if(
          destination, [this](std::string&& data) { HandleReceivedFrame(std::move(data)); },
          kRecvBufferSize)
{
}

bool CEXIETHERNET::TAPServerNetworkInterface::Activate()
{
  return m_tapserver_if.Connect();
}

void CEXIETHERNET::TAPServerNetworkInterface::Deactivate()
{
  m_tapserver_if.Disconnect();
}

bool CEXIETHERNET::TAPServerNetworkInterface::IsActivated()
{
  return m_tapserver_if.IsConnected();
}

bool CEXIETHERNET::TAPServerNetworkInterface::RecvInit()
{
  return m_tapserver_if.RecvInit();
}

void CEXIETHERNET::TAPServerNetworkInterface::RecvStart()
{
  m_tapserver_if.RecvStart();
}

void CEXIETHERNET::TAPServerNetworkInterface::RecvStop()
{
  m_tapserver_if.RecvStop();
}

bool CEXIETHERNET::TAPServerNetworkInterface::SendFrame(const u8* frame, u32 size)
{
  // TransmitDone is called only after the whole frame was accepted; on failure the caller just
  // gets false.
  if (!m_tapserver_if.SendFrame(frame, size))
    return false;
  m_eth_ref->TransmitDone();
  return true;
}

void CEXIETHERNET::TAPServerNetworkInterface::HandleReceivedFrame(std::string&& data)
{
  // std::copy does no bounds check of its own, so oversized data must be dropped before it; a
  // frame of exactly kRecvBufferSize bytes still passes.
  if (data.size() > kRecvBufferSize)
  {
    ERROR_LOG_FMT(SP1, "Received BBA frame of size {}, which is larger than maximum size {}",
                  data.size(), kRecvBufferSize);
    return;
  }
  std::copy(data.begin(), data.end(), m_eth_ref->m_recv_buffer.begin());
  m_eth_ref->m_recv_buffer_length = static_cast<u32>(data.size());
  m_eth_ref->StoreReceivedFrame();
}
} // namespace ExpansionInterface
