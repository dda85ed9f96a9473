/*
 * Owns the read thread's start and the reception flag for both host forms; RecvStart and RecvStop
 * only switch delivery, while the thread keeps running.
 */
#include "Core/HW/EXI/BBA/TAPNetworkInterface.h"

#include <utility>

// What the Linux and Windows forms (Posix/, Win32/) share.

namespace ExpansionInterface
{
TAPNetworkInterface::TAPNetworkInterface(CEXIETHERNET* eth_ref, std::string device_name)
    : NetworkInterface(eth_ref), m_device_name(std::move(device_name))
{
}

TAPNetworkInterface::~TAPNetworkInterface()
{
  // Joins the read thread, which uses this object's members, before they are destroyed.
  Deactivate();
}

bool TAPNetworkInterface::RecvInit()
{
  m_read_thread = std::thread(&TAPNetworkInterface::ReadThreadHandler, this);
  return true;
}

void TAPNetworkInterface::RecvStart()
{
  m_read_enabled.store(true);
}

void TAPNetworkInterface::RecvStop()
{
  m_read_enabled.store(false);
}
} // namespace ExpansionInterface
