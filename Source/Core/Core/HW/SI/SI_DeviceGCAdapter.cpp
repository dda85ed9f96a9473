/*
 * Serves a pad read through the USB adapter by replacing the pad source of the GameCube controller
 * and leaving most of the protocol to it. The base's RunBuffer and GetData call the virtual
 * ReadPadStatus, so adapter input takes the same route through netplay, movies and held
 * combinations as emulated input. The Konga setting is read once, at construction, and masks the
 * high word of later polls.
 */
#include "Core/HW/SI/SI_DeviceGCAdapter.h"

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/SI/SI_DeviceKonga.h"
#include "Core/NetPlayEntryPoints.h"
#include "InputCommon/GCAdapter.h"

namespace SerialInterface
{
CSIDevice_GCAdapter::CSIDevice_GCAdapter(Core::System& system, SIDeviceType device,
                                         int device_number)
    : CSIDevice_GCController(system, device, device_number)
{
  GCAdapter::ResetDeviceType(m_device_number);
  const int local_pad = NetPlay::GetLocalPadIndexForPort(m_device_number);
  // An index outside 0 to 3 has no local pad setting to look up, so the flag keeps its default of
  // false.
  if (local_pad >= 0 && local_pad < 4)
    m_simulate_konga = Config::Get(Config::GetInfoForSimulateKonga(local_pad));
}

int CSIDevice_GCAdapter::RunBuffer(u8* buffer, int request_length)
{
  // An adapter port with nothing plugged in answers every command alike. A deterministic run
  // must not depend on the host's hardware, so it asks the controller as usual.
  if (!Core::WantsDeterminism() && !GCAdapter::IsPortConnected(m_device_number))
  {
    buffer[0] = 0x00;
    buffer[1] = 0x00;
    buffer[2] = 0x00;
    buffer[3] = 0x08;
    return 4;
  }
  return CSIDevice_GCController::RunBuffer(buffer, request_length);
}

PollResult CSIDevice_GCAdapter::GetData(u32& hi, u32& low)
{
  CSIDevice_GCController::GetData(hi, low);
  if (m_simulate_konga)
    hi &= CSIDevice_Konga::kHighWordMask;
  return PollResult::NewData;
}

GCPadStatus CSIDevice_GCAdapter::ReadPadStatus()
{
  GCPadStatus pad;
  if (!NetPlay::IsNetPlayRunning())
    pad = GCAdapter::GetPadStatus(m_device_number);
  ApplyNetplayAndMovie(pad);
  // Tested after netplay and movies, so the origin comes from the pad the game reads.
  if (pad.button & kGetOrigin)
    StoreOrigin(pad);
  return pad;
}
} // namespace SerialInterface
