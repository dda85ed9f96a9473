/*
 * Holds the port's single device and forwards block reads, writes and state to it; Init picks the
 * device from the configuration, and Shutdown empties the slot.
 */
#include "Core/HW/HSP/HSP.h"

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/HSP/HSP_Device.h"

namespace HSP
{
HSPManager::HSPManager(Core::System& system) : m_system(system) {}

HSPManager::~HSPManager() = default;

void HSPManager::Init()
{
  AddDevice(static_cast<HSPDeviceType>(Config::Get(Config::MAIN_HSP_DEVICE)));
}

void HSPManager::Shutdown()
{
  m_device.reset();
}

void HSPManager::AddDevice(HSPDeviceType device)
{
  m_device = CreateDevice(m_system, device);
}

void HSPManager::Read(u32 address, u8* destination)
{
  // With an empty slot the destination keeps what it held.
  if (m_device)
    m_device->Read(address, destination);
}

void HSPManager::Write(u32 address, const u8* source)
{
  if (m_device)
    m_device->Write(address, source);
}

void HSPManager::DoState(PointerWrap& p)
{
  u32 type = static_cast<u32>(m_device ? m_device->GetDeviceType() : HSPDeviceType::None);
  p.Do(type);
  // A load that finds another type replaces the device first, so the data that follows is read by
  // the type that wrote it.
  if (p.IsReadMode() && (!m_device || static_cast<u32>(m_device->GetDeviceType()) != type))
    AddDevice(static_cast<HSPDeviceType>(type));
  if (m_device)
    m_device->DoState(p);
}
} // namespace HSP
