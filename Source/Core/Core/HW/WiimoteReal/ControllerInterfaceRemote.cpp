/*
 * Lets a pooled real remote serve as a controller-interface device and lends that side the
 * emulator's motion maths. RegisterControllerInterfaceHandOver installs the callbacks; the pool
 * then gives up ownership of a remote through adopt_remote, which wraps it in a connection object.
 * That object forwards reports in both directions through the remote's queues until ReturnToPool
 * moves the remote back to the pool.
 */
#include "Core/HW/WiimoteReal/ControllerInterfaceRemote.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Core/HW/WiimoteEmu/Dynamics.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/HW/WiimoteEmu/MotionPlus.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "InputCommon/ControllerInterface/Wiimote/WiimoteController.h"

namespace WiimoteReal
{
namespace
{
// A pooled remote as the connection of a controller-interface device.
class PooledRemoteConnection final : public ciface::WiimoteController::RemoteConnection
{
public:
  explicit PooledRemoteConnection(std::unique_ptr<Wiimote> remote) : m_remote(std::move(remote)) {}
  ~PooledRemoteConnection() override = default;
  PooledRemoteConnection(const PooledRemoteConnection&) = delete;
  PooledRemoteConnection& operator=(const PooledRemoteConnection&) = delete;

  bool Connect() override
  {
    // A remote from the pool already has its threads running, so this only changes its index and
    // tells whether the device is still open.
    if (!m_remote->Connect(kControllerInterfaceIndex))
      return false;
    m_remote->QueueConnectPulse();
    // ReadOnce discards input while a remote is unlinked, so TakeReport would have nothing to
    // return without this step.
    m_remote->OnLinked();
    return true;
  }

  // After ReturnToPool the pointer is null and the connection counts as closed.
  bool IsConnected() const override { return m_remote && m_remote->IsDeviceOpen(); }

  void QueueReport(u8 report_id, const u8* data, u32 size) override
  {
    m_remote->QueueReport(report_id, data, size);
  }

  bool TakeReport(std::vector<u8>& report) override { return m_remote->PopInputReport(report); }

  void ReturnToPool() override
  {
    // Unlinking has to come first, because the move below leaves m_remote null.
    m_remote->OnUnlinked();
    AddRemoteToPool(std::move(m_remote));
  }

private:
  std::unique_ptr<Wiimote> m_remote;
};
} // namespace

void RegisterControllerInterfaceHandOver()
{
  ControllerInterfaceHandOver hand_over;
  hand_over.adopt_remote = [](std::unique_ptr<Wiimote> remote)
  {
    ciface::WiimoteController::AddRealRemote(
        std::make_unique<PooledRemoteConnection>(std::move(remote)));
  };
  hand_over.release_devices = [](std::optional<u32> count)
  { ciface::WiimoteController::ReleaseDevices(count); };
  SetControllerInterfaceHandOver(hand_over);

  ciface::WiimoteController::RemoteMath math;
  math.motion_plus_rates = [](const std::array<u16, 3>& raw, const std::array<bool, 3>& slow,
                              const std::array<u8, 26>& calibration) -> std::array<float, 3>
  {
    const Common::Vec3 rates =
        WiimoteEmu::MotionPlusRatesFromRaw(WiimoteEmu::MotionPlusSnapshot{raw, slow}, calibration);
    return {rates.x, rates.y, rates.z};
  };
  math.passthrough_to_extension = [](u8 mode, std::array<u8, 6>& bytes)
  { WiimoteEmu::ApplyPassthroughModifications(mode, bytes); };
  math.blend = [](const Common::Quaternion& q, const Common::Vec3& target, float weight,
                  const Common::Vec3& reference)
  { return WiimoteEmu::RotateTowards(q, target, weight, reference); };
  math.angles = [](const Common::Quaternion& q) -> std::array<float, 3> {
    // The order is pitch, roll, yaw; the plain array carries no names, so position alone tells the
    // angles apart.
    return {WiimoteEmu::PitchOf(q), WiimoteEmu::RollOf(q), WiimoteEmu::YawOf(q)};
  };
  ciface::WiimoteController::SetRemoteMath(math);
}
} // namespace WiimoteReal
