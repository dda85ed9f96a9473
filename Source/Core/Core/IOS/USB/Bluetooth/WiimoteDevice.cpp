#include "Core/IOS/USB/Bluetooth/WiimoteDevice.h"

WiimoteDevice::~WiimoteDevice()
{
  SetSource(nullptr);
}

void WiimoteDevice::SetSource(WiimoteCommon::HIDWiimote* source)
{
  if (source == m_source)
    return;
  if (m_source)
    m_source->EventUnlinked();
  m_source = source;
  if (m_source)
    m_source->EventLinked();
}
