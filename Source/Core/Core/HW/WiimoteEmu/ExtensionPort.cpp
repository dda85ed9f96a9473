/*
 * Swaps the extension on the bus, removing the old one first; null leaves the port empty.
 */
#include "Core/HW/WiimoteEmu/ExtensionPort.h"

namespace WiimoteEmu
{
void ExtensionPort::AttachExtension(Extension* extension)
{
  if (m_extension)
    m_bus.RemoveSlave(m_extension);
  m_extension = extension;
  if (m_extension)
    m_bus.AddSlave(m_extension);
}
} // namespace WiimoteEmu
