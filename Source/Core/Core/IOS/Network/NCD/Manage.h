#pragma once

// "/dev/net/ncd/manage": the console's network configuration, its link status and wireless MAC
// address, and a lock one opener takes. Every request writes its result word into a vector the
// guest gives; a request whose vectors cannot hold what it reads or writes is answered
// IPC_EINVAL at once and touches nothing.

#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/Network/NCD/WiiNetConfig.h"

namespace IOS::HLE
{
class NetNCDManageDevice final : public Device
{
public:
  NetNCDManageDevice(EmulationKernel& ios, const std::string& device_name);
  ~NetNCDManageDevice() override;

  // The base's, then the lock owner; the record stays out of savestates.
  void DoState(PointerWrap& p) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;

private:
  s32 Lock(const IOCtlVRequest& request);
  s32 Unlock(const IOCtlVRequest& request);

  Net::WiiNetConfig m_config;
  // The descriptor holding the lock, 0 when free.
  u32 m_lock_owner = 0;
};
} // namespace IOS::HLE
