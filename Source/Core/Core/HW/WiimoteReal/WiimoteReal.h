#pragma once

// Real Wii Remotes and balance boards paired with the host: one object per opened device with
// its write and read threads, the five slots the emulated Bluetooth host reads, and the pool of
// opened devices no slot holds yet.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/Event.h"
#include "Common/Thread/SPSCQueue.h"
#include "Core/HW/WiimoteCommon/RemoteHidInterface.h"

namespace Core
{
class System;
}

namespace WiimoteReal
{
// Byte 0 is the HID transaction header, byte 1 the report id, then the payload.
using Report = std::vector<u8>;

// The output header of every report built here.
constexpr u8 kOutputHeader = 0x52;
// Input buffers: the header, the id and the longest payload.
constexpr std::size_t kInputBufferSize = 23;

constexpr unsigned int kSlots = 5;
constexpr unsigned int kBalanceBoardSlot = 4;
// Index tags of remotes no slot holds: the pool's and the controller interface's.
constexpr int kPoolIndex = 99;
constexpr int kControllerInterfaceIndex = 55;
// A slot source that takes a real remote.
constexpr int kRealSource = 2;

class Wiimote : public WiimoteCommon::RemoteHidInterface
{
public:
  Wiimote();
  ~Wiimote() override;
  Wiimote(const Wiimote&) = delete;
  Wiimote& operator=(const Wiimote&) = delete;

  void OnLinked() override;
  void OnUnlinked() override;
  u8 GetBluetoothIndex() const override { return m_bluetooth_index; }
  void SetBluetoothIndex(u8 index) override { m_bluetooth_index = index; }
  void PrepareUpdate(WiimoteEmu::InputSnapshot&, u8) override {}
  void Update(const WiimoteEmu::InputSnapshot& snapshot) override;
  void OutputData(const u8* report, u32 size) override;
  u16 GetPressedButtons() const override;

  // The device's unique id (its path).
  virtual std::string GetDeviceId() const = 0;
  virtual bool IsDeviceOpen() const = 0;
  virtual void OnEmulationActive() {}
  virtual void OnEmulationIdle() {}
  // True at once when the device is open already.
  virtual bool OpenDevice() = 0;
  virtual void CloseDevice() = 0;
  // One input report with its header into a kInputBufferSize buffer: its length, 0 when the
  // device is gone, -1 when no report came.
  virtual int ReadDeviceReport(u8* buffer) = 0;
  // Sends one output report without its header byte: the bytes written, 0 on failure.
  virtual int WriteDeviceReport(const u8* report, std::size_t size) = 0;
  // Makes a blocked ReadDeviceReport return -1 soon.
  virtual void WakeDeviceReader() {}

  bool Connect(int index);
  int GetIndex() const { return m_index.load(); }
  void QueueReport(u8 report_id, const void* data, u32 size);
  void QueueConnectPulse();
  void ResetToIdle();
  // The oldest queued input report, for a reader that does not go through Update.
  bool PopInputReport(Report& out);
  // Asks the device itself, before its threads run, whether it is a balance board.
  bool IsBalanceBoard();
  // Stops the threads and frees the device id; every back-end's destructor calls it first.
  void Teardown();

  // One read of the read thread: false when the device is gone.
  bool ReadOnce();

  // Gives up IsBalanceBoard's wait when set (the scanner is stopping).
  static void SetProbeCancelled(bool cancelled);

private:
  struct TimedReport
  {
    std::chrono::steady_clock::time_point due;
    Report report;
  };

  void ReloadSettings();
  void WriteThreadFunc();
  void ReadThreadFunc();
  void PushOutputReport(Report report);
  void PushTimedReport(std::chrono::steady_clock::time_point due, Report report);
  bool WriteReport(const Report& report);
  void StopThreads();

  std::atomic<int> m_index{-1};
  Report m_last_input_report;
  u8 m_bluetooth_index = 0;
  std::atomic<bool> m_is_linked{false};
  bool m_speaker_enabled = false;
  bool m_speaker_muted = false;
  bool m_rumble_on = false;

  std::thread m_write_thread;
  std::thread m_read_thread;
  std::atomic<bool> m_run{false};
  Common::Event m_thread_ready;

  Common::SPSCQueue<Report> m_read_queue;
  Common::SPSCQueue<TimedReport> m_write_queue;
  // The write queue has one producer at a time: writers from several threads take turns.
  std::mutex m_write_queue_producer;
  Common::Event m_write_event;

  std::atomic<bool> m_speaker_allowed{false};
  std::atomic<int> m_bb_dump_port{-1};
  std::optional<std::size_t> m_config_callback_id;
};

struct ScanResults
{
  std::vector<std::unique_ptr<Wiimote>> remotes;
  std::vector<std::unique_ptr<Wiimote>> balance_boards;
};

// What the controller interface does with real remotes: owning them as host input devices.
// Until a controller-interface device for real remotes is registered, the pool keeps them.
struct ControllerInterfaceHandOver
{
  // Takes a pooled remote (Connect with kControllerInterfaceIndex, the pulse, OnLinked).
  void (*adopt_remote)(std::unique_ptr<Wiimote> remote) = nullptr;
  // Gives back all its remotes, or at most `count`, through AddRemoteToPool.
  void (*release_devices)(std::optional<u32> count) = nullptr;
};
void SetControllerInterfaceHandOver(const ControllerInterfaceHandOver& hand_over);

std::unique_lock<std::recursive_mutex> GetLock();
// The slot's real remote, null when it has none; only under GetLock.
Wiimote* GetSlotRemote(unsigned int slot);

// Starts the scanner once; with mode 0 it waits up to ten seconds for the wanted real remotes,
// with mode 1 it returns at once.
void Initialize(Core::System& system, int init_mode);
void Shutdown();
// The console given to Initialize, null before it.
Core::System* GetConsole();
void Pause();
void Resume();
void Stop();
void HandleWiimoteSourceChange(unsigned int index);
void RequestPopulateDevices();

void AddRemoteToPool(std::unique_ptr<Wiimote> remote);
bool ConnectToSlot(std::unique_ptr<Wiimote>& remote, unsigned int index);
void ConnectBalanceBoard(std::unique_ptr<Wiimote> remote);
void DistributePool();
void DropDisconnectedRemote(int index);
// The pool's hand-out as one population pass of the controller interface (only while it runs).
void RunDevicePopulation();
// One tick of the pool thread: queues the blink LEDs to the pooled remotes and hands back the
// entries that closed or waited more than five seconds, to be destroyed outside the lock.
std::vector<std::unique_ptr<Wiimote>> TickPool(u8 blink);
int CountWantedRemotes();
int CountWantedBalanceBoards();
std::size_t PoolSize();

// Device recognition for the back-ends.
bool IsAcceptedDeviceName(std::string_view name);
bool IsRemoteDeviceName(std::string_view name);
bool IsBalanceBoardDeviceName(std::string_view name);
struct DeviceId
{
  u16 vendor;
  u16 product;
};
bool IsWiiRemoteDeviceId(DeviceId id);
bool IsUnknownRemoteId(const std::string& id);
void ClaimDeviceId(const std::string& id);
} // namespace WiimoteReal
