#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

#include "Core/HW/WiimoteCommon/RemoteHidInterface.h"

namespace WiimoteReal
{
// A connection to one real remote, made by a platform's scanner.
class Wiimote : public WiimoteCommon::RemoteHidInterface
{
public:
  virtual bool IsConnected() const = 0;
  // The platform's hooks for the start and the end of a slot's use of the remote.
  virtual void BeginUse() = 0;
  virtual void EndUse() = 0;

  u8 GetBluetoothIndex() const override { return m_bluetooth_index; }
  void SetBluetoothIndex(u8 index) override { m_bluetooth_index = index; }

private:
  u8 m_bluetooth_index = 0;
};

constexpr unsigned int kSlots = 5;
constexpr unsigned int kBalanceBoardSlot = 4;

// The real remote of each slot, null when none is assigned. Read and changed under the mutex.
extern std::array<std::unique_ptr<Wiimote>, kSlots> g_wiimotes;
std::unique_lock<std::recursive_mutex> GetLock();

// Starts the scanner once; with mode 0 it waits until every real slot holds a remote.
void Initialize(int mode);
void Shutdown();
// Takes the slot's remote out of it (the balance board's is dropped, another goes back to the
// pool), then hands pooled remotes to the slots whose source is real.
void HandleWiimoteSourceChange(unsigned int slot);
// Found remotes that no slot holds yet, oldest first; a platform's scanner adds them.
void AddToPool(std::unique_ptr<Wiimote> remote);
std::size_t PoolSize();
void Pause();
void Resume();
void Stop();
} // namespace WiimoteReal
