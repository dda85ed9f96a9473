#include "Core/IOS/USB/Bluetooth/WiimoteDevice.h"

WiimoteDevice::~WiimoteDevice()
{
  SetSource(nullptr);
}

void WiimoteDevice::SetSource(WiimoteCommon::RemoteHidInterface* source)
{
  if (source == m_source)
    return;
  if (m_source)
    m_source->OnUnlinked();
  m_source = source;
  if (m_source)
    m_source->OnLinked();
}
