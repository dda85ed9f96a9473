/*
 * Owns the connected real remotes and carries their reports between device and emulation. A remote
 * in the pool waits until DistributePool moves it to a free slot set to a real remote or hands it
 * to the controller interface. Each connected remote has a write thread, which opens the device,
 * starts the read thread and closes the device at the end; queues join these threads to Update and
 * OutputData. Changes to slots and pool are made under s_slots_mutex, and slot changes also with
 * the emulated CPU held. Shutdown stops the scanner before it empties slots, controller-interface
 * devices and pool, in that order.
 */
#include "Core/HW/WiimoteReal/WiimoteReal.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/UdpSocket.hpp>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/Thread.h"
#include "Common/Thread/Timer.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteCommon/DataReportManipulator.h"
#include "Core/HW/WiimoteCommon/WiimoteReport.h"
#include "Core/HW/WiimoteReal/ControllerInterfaceRemote.h"
#include "Core/HW/WiimoteReal/WiimoteScanner.h"
#include "Core/System.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace WiimoteReal
{
namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr u8 kIdRumble = 0x10;
constexpr u8 kIdLeds = 0x11;
constexpr u8 kIdReportMode = 0x12;
constexpr u8 kIdSpeakerEnable = 0x14;
constexpr u8 kIdRequestStatus = 0x15;
constexpr u8 kIdWriteData = 0x16;
constexpr u8 kIdReadData = 0x17;
constexpr u8 kIdSpeakerData = 0x18;
constexpr u8 kIdSpeakerMute = 0x19;
constexpr u8 kIdStatus = 0x20;
constexpr u8 kIdReadReply = 0x21;
constexpr u8 kIdAck = 0x22;
constexpr u8 kFirstDataReport = 0x30;

// How long IsBalanceBoard waits for the answers of a device that goes silent.
constexpr auto kProbeAnswerTime = 2s;

std::array<std::unique_ptr<Wiimote>, kSlots> s_slot_remotes;
struct PoolEntry
{
  std::unique_ptr<Wiimote> remote;
  // Start of the entry's lifetime: TickPool removes it after five seconds, and a remote that
  // returns to the pool gets a new entry with a fresh time.
  Clock::time_point added;
};
std::vector<PoolEntry> s_remote_pool;
// Recursive, because HandleWiimoteSourceChange and DistributePool hold it while they call
// functions that lock it again.
std::recursive_mutex s_slots_mutex;

std::unordered_set<std::string> s_claimed_ids;
std::mutex s_claimed_ids_mutex;

bool s_initialized = false;
std::atomic<Core::System*> s_system{nullptr};
ControllerInterfaceHandOver s_hand_over;
// Polled by IsBalanceBoard between reads, so a cancelled probe ends once the read in progress
// returns, which takes hidapi at most about 200 ms.
std::atomic<bool> s_probe_cancelled{false};

// The balance board's traffic copy: one socket for every write thread, one for every read
// thread, each made on first use.
void SendDumpDatagram(bool read_side, const u8* data, std::size_t size, int port)
{
  static std::mutex write_mutex;
  static std::mutex read_mutex;
  static std::unique_ptr<sf::UdpSocket> write_socket;
  static std::unique_ptr<sf::UdpSocket> read_socket;
  std::mutex& mutex = read_side ? read_mutex : write_mutex;
  std::unique_ptr<sf::UdpSocket>& socket = read_side ? read_socket : write_socket;
  std::lock_guard lock(mutex);
  if (!socket)
    socket = std::make_unique<sf::UdpSocket>();
  socket->send(data, size, sf::IpAddress::LocalHost, static_cast<unsigned short>(port));
}

// The id is at index 1, behind the header: 0x30 and above count as data, while 0x20 to 0x22 do
// not. The size test also makes a cleared report answer false.
bool IsDataReport(const Report& report)
{
  return report.size() >= 2 && report[1] >= kFirstDataReport;
}

int SlotSource(unsigned int index)
{
  return Config::Get(Config::GetInfoForWiimoteSource(static_cast<int>(index)));
}

// Runs `step` with the emulated CPU held, so the Bluetooth emulation never sees a half-changed
// slot; without a console (tests, the front end before a boot) there is nothing to hold.
template <typename Step> void WithCPUHeld(Step&& step)
{
  if (Core::System* const system = s_system.load())
  {
    const Core::CPUThreadGuard guard(*system);
    step();
    return;
  }
  step();
}

void ApplySourceToSlot(unsigned int index)
{
  if (Core::System* const system = s_system.load())
    ::Wiimote::ApplySourceToBluetoothDevice(*system, index);
}

void ReleaseControllerInterfaceRemotes(std::optional<u32> count)
{
  if (s_hand_over.release_devices != nullptr)
    s_hand_over.release_devices(count);
}

} // namespace

void RunDevicePopulation()
{
  // The pool is handed out from within the controller interface's own population pass, because
  // adopting and releasing remotes changes its devices.
  g_controller_interface.PlatformPopulateDevices([] { DistributePool(); });
}

// ---- Wiimote ----

Wiimote::Wiimote()
{
  // The callback captures this, so it must be removed before the object is gone; the destructor
  // does that first.
  m_config_callback_id = Config::AddConfigChangedCallback([this] { ReloadSettings(); });
  ReloadSettings();
}

Wiimote::~Wiimote()
{
  if (m_config_callback_id)
    Config::RemoveConfigChangedCallback(*m_config_callback_id);
  // A back-end's destructor has run Teardown already; this covers remotes that never had one.
  StopThreads();
}

void Wiimote::ReloadSettings()
{
  m_speaker_allowed.store(Config::Get(Config::MAIN_WIIMOTE_ENABLE_SPEAKER));
  m_bb_dump_port.store(Config::Get(Config::MAIN_BB_DUMP_PORT));
}

void Wiimote::SetProbeCancelled(bool cancelled)
{
  s_probe_cancelled.store(cancelled);
}

bool Wiimote::Connect(int index)
{
  m_index.store(index);
  // A remote that is already running only gets the new index. A write thread that has ended stays
  // joinable until StopThreads, so Connect does not reopen a lost device: it returns false and a
  // new object is needed.
  if (!m_write_thread.joinable())
  {
    m_run.store(true);
    m_write_thread = std::thread(&Wiimote::WriteThreadFunc, this);
    m_thread_ready.Wait();
  }
  return IsDeviceOpen();
}

bool Wiimote::WriteReport(const Report& report)
{
  // The header at index 0 is for the queues only; the back-end gets the report from its id
  // onwards.
  return WriteDeviceReport(report.data() + 1, report.size() - 1) > 0;
}

void Wiimote::WriteThreadFunc()
{
  Common::SetCurrentThreadName("Wiimote Write Thread");
  bool opened = OpenDevice();
  if (!opened)
  {
    std::this_thread::sleep_for(100ms);
    opened = OpenDevice();
  }
  // Set after a failed open as well, since Connect would otherwise wait for ever. The open
  // attempts are over by now, so Connect can trust IsDeviceOpen.
  m_thread_ready.Set();
  if (!opened)
  {
    m_run.store(false);
    return;
  }

  m_read_thread = std::thread(&Wiimote::ReadThreadFunc, this);
  Clock::time_point last_write = Clock::now();
  Common::PrecisionTimer timer;
  while (m_run.load())
  {
    bool failed = false;
    if (!m_write_queue.Empty())
    {
      TimedReport& next = m_write_queue.Front();
      const int port = m_bb_dump_port.load();
      if (port > 0 && m_index.load() == static_cast<int>(kBalanceBoardSlot))
        SendDumpDatagram(false, next.report.data(), next.report.size(), port);
      // Reports produced in one emulated slice go out spread over the host time they cover.
      if (next.due > Clock::now())
        timer.SleepUntil(next.due);
      failed = !WriteReport(next.report);
      // Popped only after the write, because next refers to the element inside the queue.
      m_write_queue.Pop();
      last_write = Clock::now();
    }
    else if (Clock::now() - last_write >= 1s)
    {
      // A rumble report with every bit clear keeps an idle remote from switching off.
      const Report keep_alive{kOutputHeader, kIdRumble, 0x00};
      failed = !WriteReport(keep_alive);
      last_write = Clock::now();
    }
    else
    {
      // Sleeps for the rest of the idle second unless a report arrives: 300 ms after the last
      // write, the wait is at most 700 ms. Either way the loop starts again and looks at the queue
      // first.
      m_write_event.WaitFor(1s - (Clock::now() - last_write));
      continue;
    }
    if (failed)
    {
      WARN_LOG_FMT(WIIMOTE, "Wiimote::Write failed on Wiimote {}.", m_index.load() + 1);
      m_run.store(false);
      break;
    }
  }

  // m_run is false on every path to here. The reader uses the device handle, so it has to be woken
  // and joined before CloseDevice.
  WakeDeviceReader();
  m_read_thread.join();
  NOTICE_LOG_FMT(WIIMOTE, "Disconnecting Wiimote {}.", m_index.load() + 1);
  CloseDevice();
}

void Wiimote::ReadThreadFunc()
{
  Common::SetCurrentThreadName("Wiimote Read Thread");
  while (m_run.load())
  {
    if (!ReadOnce())
    {
      WARN_LOG_FMT(WIIMOTE, "Wiimote::Read failed on Wiimote {}.", m_index.load() + 1);
      m_run.store(false);
      // Wakes the write thread, which may be in its idle wait, so that it sees m_run cleared and
      // closes the device.
      m_write_event.Set();
      return;
    }
  }
}

bool Wiimote::ReadOnce()
{
  std::array<u8, kInputBufferSize> buffer{};
  const int result = ReadDeviceReport(buffer.data());
  if (result == 0)
    return false;
  // Reading goes on while unlinked, which keeps noticing a lost device, but those reports are
  // dropped rather than piling up with nobody to take them.
  if (result < 0 || !m_is_linked.load())
    return true;
  const int port = m_bb_dump_port.load();
  if (port > 0 && m_index.load() == static_cast<int>(kBalanceBoardSlot))
    SendDumpDatagram(true, buffer.data(), buffer.size(), port);
  // A back-end never claims more than the buffer holds; a longer answer is cut to it.
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(result), buffer.size());
  m_read_queue.Push(Report(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)));
  return true;
}

void Wiimote::Update(const WiimoteEmu::InputSnapshot&)
{
  // With repeating enabled, the last data report survives and is delivered again if the queue is
  // empty. Acknowledgements and other replies are never repeated, since each answers one request.
  if (!Config::Get(Config::MAIN_REAL_WII_REMOTE_REPEAT_REPORTS) ||
      !IsDataReport(m_last_input_report))
  {
    m_last_input_report.clear();
  }
  // The newest data report wins over older ones; anything else ends the pass and is delivered.
  while (!m_read_queue.Empty())
  {
    m_last_input_report = std::move(m_read_queue.Front());
    m_read_queue.Pop();
    // With 0x30, 0x31, 0x22, 0x30 queued, this pass skips the first two and delivers 0x22; the
    // last 0x30 waits for the next Update. A reply is therefore never overwritten by a data
    // report.
    if (!IsDataReport(m_last_input_report))
      break;
  }
  // The console reads every input report as HID data from the device, whatever header the host's
  // back-end read it with (hidapi gives 0x51).
  if (!m_last_input_report.empty() && m_input_callback)
  {
    // The header is passed as its own argument, so the data starts at the report id.
    m_input_callback(WiimoteCommon::kHidInputHeader, m_last_input_report.data() + 1,
                     static_cast<u32>(m_last_input_report.size() - 1));
  }
}

// Takes a report from the emulated console, starting with its id, and adjusts it before it is
// queued. An LED byte of 0x01, rumble on and no light, becomes 0xF1: all lights on and the rumble
// bit kept.
void Wiimote::OutputData(const u8* data, u32 size)
{
  if (size == 0)
    return;
  Report report{kOutputHeader};
  report.insert(report.end(), data, data + size);
  // A game that turns every LED off still leaves the remote visibly lit.
  if (report[1] == kIdLeds && report.size() >= 3 && report[2] < 0x10)
    report[2] |= 0xF0;
  // Unwanted sound data is turned into a rumble report instead of being dropped, because its first
  // byte also carries the rumble bit. A payload starting 0xA1 leaves id 0x10 with 0x01, which
  // PushOutputReport discards if the rumble is already on.
  if (report[1] == kIdSpeakerData &&
      (!m_speaker_allowed.load() || !m_speaker_enabled || m_speaker_muted))
  {
    report.resize(3);
    report[1] = kIdRumble;
    report[2] &= 0x01;
  }
  PushOutputReport(std::move(report));
}

// For reports made by the host: they skip the adjustments of OutputData, so an LED byte of 0x00
// really turns the lights off.
void Wiimote::QueueReport(u8 report_id, const void* data, u32 size)
{
  Report report{kOutputHeader, report_id};
  const u8* const payload = static_cast<const u8*>(data);
  report.insert(report.end(), payload, payload + size);
  PushOutputReport(std::move(report));
}

void Wiimote::PushOutputReport(Report report)
{
  if (report.size() >= 3)
  {
    // Bit 0 of the first payload byte is the rumble state in every output report, so the state is
    // tracked from all of them and not just from rumble reports.
    const bool rumble = (report[2] & 0x01) != 0;
    // A rumble report that changes nothing is not worth a write. Other reports go out even when
    // their rumble bit is unchanged, as they carry more than that.
    if (report[1] == kIdRumble && rumble == m_rumble_on)
      return;
    if (report[1] == kIdSpeakerEnable)
      m_speaker_enabled = (report[2] & 0x04) != 0;
    else if (report[1] == kIdSpeakerMute)
      m_speaker_muted = (report[2] & 0x04) != 0;
    m_rumble_on = rumble;
  }
  // On the CPU thread a report is due when its emulated time is.
  Clock::time_point due = Clock::now();
  Core::System* const system = s_system.load();
  if (system != nullptr && Core::IsCPUThread())
  {
    CoreTiming::CoreTimingManager& timing = system->GetCoreTiming();
    due = timing.GetTargetHostTime(timing.GetTicks());
  }
  PushTimedReport(due, std::move(report));
}

void Wiimote::PushTimedReport(Clock::time_point due, Report report)
{
  {
    // Reports come from several threads, while the write thread alone takes them out, so only the
    // pushing side needs the lock.
    std::lock_guard lock(m_write_queue_producer);
    m_write_queue.Push(TimedReport{due, std::move(report)});
  }
  m_write_event.Set();
}

void Wiimote::QueueConnectPulse()
{
  // Core buttons, not continuous, with the rumble on; then a status request with it off.
  const Clock::time_point now = Clock::now();
  // Both reports bypass PushOutputReport, so m_rumble_on is not touched by the pulse. The queue is
  // sent in order, so a report queued after these waits behind the 200 ms one; otherwise its clear
  // rumble bit could end the pulse early.
  PushTimedReport(now, Report{kOutputHeader, kIdReportMode, 0x01, 0x30});
  PushTimedReport(now + 200ms, Report{kOutputHeader, kIdRequestStatus, 0x00});
  m_write_event.Set();
}

void Wiimote::ResetToIdle()
{
  // Cleared first, so the read thread stops queueing input before the rest of the state is reset.
  m_is_linked.store(false);
  m_last_input_report.clear();
  const u8 mode[] = {0x00, 0x30};
  QueueReport(kIdReportMode, mode, sizeof(mode));
  OnEmulationIdle();
}

void Wiimote::OnLinked()
{
  m_is_linked.store(true);
  // Reports left over from an earlier link would otherwise reach the new user as current input.
  m_read_queue.Clear();
  m_last_input_report.clear();
  const u8 mode[] = {0x00, 0x30};
  QueueReport(kIdReportMode, mode, sizeof(mode));
  OnEmulationActive();
}

void Wiimote::OnUnlinked()
{
  ResetToIdle();
}

// The other way to take input, for a user without Update's callback: it returns each report in
// order and skips none. Both empty the same queue, so a remote should be served by one of them at
// a time.
bool Wiimote::PopInputReport(Report& out)
{
  if (m_read_queue.Empty())
    return false;
  out = std::move(m_read_queue.Front());
  m_read_queue.Pop();
  return true;
}

u16 Wiimote::GetPressedButtons() const
{
  // Four bytes are the least that hold buttons: header, id and two button bytes. A reply or an
  // empty report gives 0, as if nothing were pressed.
  if (m_last_input_report.size() < 4 || !WiimoteCommon::IsValidReportMode(m_last_input_report[1]))
    return 0;
  // The manipulator needs writable data and this method is const, so it works on a copy.
  Report copy = m_last_input_report;
  const auto manipulator = WiimoteCommon::MakeDataReportManipulator(copy[1], copy.data() + 2);
  u16 buttons = 0;
  if (manipulator)
    manipulator->GetCoreButtons(buttons);
  return buttons;
}

// Asks the device for its extension identifier, reading and writing directly instead of through
// the queues. It must run before Connect starts the threads, as the read thread would take the
// answers. The device is left open for a later OpenDevice to reuse.
bool Wiimote::IsBalanceBoard()
{
  if (!OpenDevice())
    return false;
  // Reading the extension identifier needs the extension set up unencrypted first.
  auto write_register = [this](u32 address, u8 value)
  {
    std::array<u8, kInputBufferSize> report{};
    report[0] = kOutputHeader;
    report[1] = kIdWriteData;
    report[2] = 0x04;
    // The address goes out high byte first: 0xA400FB becomes A4 00 FB.
    report[3] = static_cast<u8>(address >> 16);
    report[4] = static_cast<u8>(address >> 8);
    report[5] = static_cast<u8>(address);
    report[6] = 1;
    report[7] = value;
    return WriteDeviceReport(report.data() + 1, report.size() - 1) > 0;
  };
  if (!write_register(0xA400F0, 0x55) || !write_register(0xA400FB, 0x00))
  {
    ERROR_LOG_FMT(WIIMOTE, "IsBalanceBoard(): Failed to initialise extension.");
    return false;
  }
  const u8 status_request[] = {kIdRequestStatus, 0x00};
  if (WriteDeviceReport(status_request, sizeof(status_request)) <= 0)
    return false;

  // A device that stops answering must not hold the scan (and a shutdown waiting on it).
  Clock::time_point give_up = Clock::now() + kProbeAnswerTime;
  while (!s_probe_cancelled.load())
  {
    std::array<u8, kInputBufferSize> buffer{};
    const int result = ReadDeviceReport(buffer.data());
    if (result == 0)
      return false;
    if (result < 0)
    {
      if (Clock::now() >= give_up)
      {
        WARN_LOG_FMT(WIIMOTE, "IsBalanceBoard(): no answer from {}.", GetDeviceId());
        return false;
      }
      continue;
    }
    // Any report restarts the two seconds, so the limit is on silence and not on the length of the
    // whole probe.
    give_up = Clock::now() + kProbeAnswerTime;
    const u8 id = buffer[1];
    if (id == kIdStatus)
    {
      // Without an extension attached there is no identifier to read, so the answer is known
      // already.
      if ((buffer[4] & 0x02) == 0)
        return false;
      const u8 read_request[] = {kIdReadData, 0x04, 0xA4, 0x00, 0xFE, 0x02, 0x00};
      if (WriteDeviceReport(read_request, sizeof(read_request)) <= 0)
        break;
    }
    else if (id == kIdReadReply)
    {
      // The reply holds only the low 16 bits of the address, so the request for 0xA400FE comes
      // back as 0x00FE.
      const u16 address = static_cast<u16>(buffer[5] << 8 | buffer[6]);
      if (address != 0x00FE)
      {
        ERROR_LOG_FMT(WIIMOTE, "IsBalanceBoard(): Received unexpected data reply for address {:X}",
                      address);
        return false;
      }
      // The two bytes requested start at index 7, after the address; 04 02 is the identifier of a
      // balance board.
      return buffer[7] == 0x04 && buffer[8] == 0x02;
    }
    else if (id == kIdAck && buffer[4] == kIdReadData && buffer[5] != 0)
    {
      WARN_LOG_FMT(WIIMOTE,
                   "Failed to read from 0xa400fe, assuming Wiimote is not a Balance Board.");
      return false;
    }
  }
  return false;
}

void Wiimote::StopThreads()
{
  // Joinable even when the thread ended by itself after an error, and it must still be joined. The
  // write thread joins the read thread, so one join covers both. Reports still waiting in the
  // queue may go unsent.
  if (m_write_thread.joinable())
  {
    m_run.store(false);
    m_write_event.Set();
    m_write_thread.join();
  }
  m_read_queue.Clear();
}

void Wiimote::Teardown()
{
  std::lock_guard lock(s_claimed_ids_mutex);
  s_claimed_ids.erase(GetDeviceId());
  StopThreads();
}

// ---- Slots and pool ----

void SetControllerInterfaceHandOver(const ControllerInterfaceHandOver& hand_over)
{
  std::lock_guard lock(s_slots_mutex);
  s_hand_over = hand_over;
}

std::unique_lock<std::recursive_mutex> GetLock()
{
  return std::unique_lock(s_slots_mutex);
}

Wiimote* GetSlotRemote(unsigned int slot)
{
  return slot < kSlots ? s_slot_remotes[slot].get() : nullptr;
}

void AddRemoteToPool(std::unique_ptr<Wiimote> remote)
{
  if (!remote)
    return;
  // Starts the threads of a new remote and merely relabels one that is running. On failure the
  // remote is destroyed at the return.
  if (!remote->Connect(kPoolIndex))
  {
    ERROR_LOG_FMT(WIIMOTE, "Failed to connect real wiimote.");
    return;
  }
  remote->ResetToIdle();
  std::lock_guard lock(s_slots_mutex);
  s_remote_pool.push_back(PoolEntry{std::move(remote), Clock::now()});
}

bool ConnectToSlot(std::unique_ptr<Wiimote>& remote, unsigned int index)
{
  std::lock_guard lock(s_slots_mutex);
  // On any false return the caller still owns the remote; it is moved out only after every check
  // and the connection have succeeded.
  if (index >= kSlots || SlotSource(index) != kRealSource || s_slot_remotes[index])
    return false;
  if (!remote->Connect(static_cast<int>(index)))
  {
    ERROR_LOG_FMT(WIIMOTE, "Failed to connect real wiimote.");
    return false;
  }
  remote->QueueConnectPulse();
  // The lights are in the upper four bits: index 2 gives 0x40, and index 4 wraps round to 0x10.
  const u8 leds = static_cast<u8>(0x10 << (index & 3));
  remote->QueueReport(kIdLeds, &leds, 1);
  WithCPUHeld(
      [&]
      {
        // The slot has to be filled before the Bluetooth side is updated, and both happen in one
        // step from the emulated CPU's view.
        s_slot_remotes[index] = std::move(remote);
        ApplySourceToSlot(index);
      });
  NOTICE_LOG_FMT(WIIMOTE, "Connected real wiimote to slot {}.", index + 1);
  return true;
}

void ConnectBalanceBoard(std::unique_ptr<Wiimote> remote)
{
  // Boards do not go to the pool: if the slot is taken or not set to a real one, the remote is
  // destroyed when this function returns.
  if (!ConnectToSlot(remote, kBalanceBoardSlot))
    NOTICE_LOG_FMT(WIIMOTE, "No open slot for real balance board.");
}

void DistributePool()
{
  std::lock_guard lock(s_slots_mutex);
  for (unsigned int slot = 0; slot < kBalanceBoardSlot; ++slot)
  {
    std::lock_guard slot_lock(s_slots_mutex);
    if (s_slot_remotes[slot] || SlotSource(slot) != kRealSource)
      continue;
    // Slots come before the controller interface, so with an empty pool one remote is asked back
    // for this slot. The pool is tested again because there may have been none to give.
    if (s_remote_pool.empty())
      ReleaseControllerInterfaceRemotes(1);
    if (s_remote_pool.empty())
      continue;
    // The entry is erased only after its remote was moved out. A remote that failed to connect
    // stays at the front and is tried for the next free slot.
    if (ConnectToSlot(s_remote_pool.front().remote, slot))
      s_remote_pool.erase(s_remote_pool.begin());
  }

  if (Config::Get(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE))
  {
    if (s_hand_over.adopt_remote == nullptr)
      return;
    // The entries are taken out first, so the loop does not walk s_remote_pool while the callbacks
    // run.
    std::vector<PoolEntry> handed = std::move(s_remote_pool);
    s_remote_pool.clear();
    for (PoolEntry& entry : handed)
      s_hand_over.adopt_remote(std::move(entry.remote));
  }
  else
  {
    ReleaseControllerInterfaceRemotes(std::nullopt);
  }
}

void DropDisconnectedRemote(int index)
{
  if (index < 0 || index >= static_cast<int>(kSlots))
    return;
  const auto slot = static_cast<unsigned int>(index);
  // Declared outside the step so that the remote is destroyed, and its threads joined, after the
  // CPU and the lock are released.
  std::unique_ptr<Wiimote> dropped;
  WithCPUHeld(
      [&]
      {
        std::lock_guard lock(s_slots_mutex);
        dropped = std::move(s_slot_remotes[slot]);
        ApplySourceToSlot(slot);
      });
}

int CountWantedRemotes()
{
  std::lock_guard lock(s_slots_mutex);
  int wanted = 0;
  for (unsigned int slot = 0; slot < kBalanceBoardSlot; ++slot)
  {
    if (SlotSource(slot) == kRealSource && !s_slot_remotes[slot])
      ++wanted;
  }
  return wanted;
}

int CountWantedBalanceBoards()
{
  std::lock_guard lock(s_slots_mutex);
  return SlotSource(kBalanceBoardSlot) == kRealSource && !s_slot_remotes[kBalanceBoardSlot] ? 1 : 0;
}

std::size_t PoolSize()
{
  std::lock_guard lock(s_slots_mutex);
  return s_remote_pool.size();
}

std::vector<std::unique_ptr<Wiimote>> TickPool(u8 blink)
{
  // Handed to the caller rather than destroyed here, because a remote's destructor joins its
  // threads and would hold the slots lock meanwhile.
  std::vector<std::unique_ptr<Wiimote>> removed;
  std::lock_guard lock(s_slots_mutex);
  const Clock::time_point now = Clock::now();
  for (auto it = s_remote_pool.begin(); it != s_remote_pool.end();)
  {
    if (!it->remote->IsDeviceOpen())
    {
      INFO_LOG_FMT(WIIMOTE, "Removing disconnected wiimote pool entry.");
    }
    else if (now - it->added > 5s)
    {
      INFO_LOG_FMT(WIIMOTE, "Removing expired wiimote pool entry.");
    }
    else
    {
      ++it;
      continue;
    }
    removed.push_back(std::move(it->remote));
    it = s_remote_pool.erase(it);
  }
  // A blink pattern of 5 becomes 0x50. The low bits stay clear, so the report also leaves the
  // rumble off.
  const u8 leds = static_cast<u8>(blink << 4);
  for (PoolEntry& entry : s_remote_pool)
    entry.remote->QueueReport(kIdLeds, &leds, 1);
  return removed;
}

void HandleWiimoteSourceChange(unsigned int index)
{
  if (index >= kSlots)
    return;
  {
    std::lock_guard lock(s_slots_mutex);
    std::unique_ptr<Wiimote> remote;
    WithCPUHeld([&] { remote = std::move(s_slot_remotes[index]); });
    // A balance board is not pooled; it is destroyed at the end of this block, as is a remote that
    // AddRemoteToPool cannot connect.
    if (remote && index != kBalanceBoardSlot)
      AddRemoteToPool(std::move(remote));
  }
  // The hand-out runs on the scanning thread: a source change arrives inside the settings'
  // change callbacks, and the controller interface changes settings while it holds its
  // population lock, so taking that lock here could deadlock against it.
  RequestPopulateDevices();
}

void RequestPopulateDevices()
{
  GetScanner().RequestPopulate();
}

void Initialize(Core::System& system, int init_mode)
{
  s_system.store(&system);
  RegisterControllerInterfaceHandOver();
  WiimoteScanner& scanner = GetScanner();
  // Initialize may run again without a Shutdown between; the scanning thread is started only the
  // first time.
  if (!s_initialized)
    scanner.StartThread();
  scanner.SetScanMode(Config::Get(Config::MAIN_WIIMOTE_CONTINUOUS_SCANNING) ? ScanMode::Continuous
                                                                            : ScanMode::NoScan);
  if (init_mode == 0)
  {
    // Waits at most about ten seconds (100 times 100 ms) and stops as soon as no slot lacks its
    // remote. Slots still empty after that do not prevent the start.
    scanner.SetScanMode(ScanMode::ScanOnce);
    for (int attempt = 0; attempt < 100 && CountWantedRemotes() != 0; ++attempt)
      std::this_thread::sleep_for(100ms);
  }
  if (!s_initialized)
  {
    NOTICE_LOG_FMT(WIIMOTE, "WiimoteReal::Initialize");
    s_initialized = true;
  }
}

Core::System* GetConsole()
{
  return s_system.load();
}

void Shutdown()
{
  s_initialized = false;
  // The scanner goes first, so that it cannot fill a slot again while the slots are being emptied.
  GetScanner().StopThread();
  NOTICE_LOG_FMT(WIIMOTE, "WiimoteReal::Shutdown");
  {
    std::lock_guard lock(s_slots_mutex);
    for (unsigned int slot = 0; slot < kSlots; ++slot)
    {
      std::unique_ptr<Wiimote> remote;
      WithCPUHeld(
          [&]
          {
            remote = std::move(s_slot_remotes[slot]);
            ApplySourceToSlot(slot);
          });
    }
  }
  // The controller interface's devices give their remotes back to the pool, emptied last.
  ReleaseControllerInterfaceRemotes(std::nullopt);
  // The entries are moved out under the lock and destroyed after it is released, as each
  // destructor waits for the remote's threads.
  std::vector<PoolEntry> pool;
  {
    std::lock_guard lock(s_slots_mutex);
    pool = std::move(s_remote_pool);
    s_remote_pool.clear();
  }
  pool.clear();
}

void Pause()
{
  for (const auto& remote : s_slot_remotes)
  {
    if (remote && remote->IsDeviceOpen())
      remote->OnEmulationIdle();
  }
}

void Resume()
{
  for (const auto& remote : s_slot_remotes)
  {
    if (remote && remote->IsDeviceOpen())
      remote->OnEmulationActive();
  }
}

void Stop()
{
  std::lock_guard lock(s_slots_mutex);
  for (const auto& remote : s_slot_remotes)
  {
    // The remotes keep their slots and threads; they are only unlinked and set back to the basic
    // report mode.
    if (remote && remote->IsDeviceOpen())
      remote->ResetToIdle();
  }
}

// ---- Device recognition ----

bool IsAcceptedDeviceName(std::string_view name)
{
  return IsRemoteDeviceName(name) || IsBalanceBoardDeviceName(name);
}

bool IsRemoteDeviceName(std::string_view name)
{
  // The prefix is exactly 16 characters long, so the bare name matches, and so does one with a
  // suffix such as -01.
  return name.size() >= 16 && name.starts_with("Nintendo RVL-CNT");
}

bool IsBalanceBoardDeviceName(std::string_view name)
{
  return name.size() >= 16 && name.starts_with("Nintendo RVL-WBC");
}

bool IsWiiRemoteDeviceId(DeviceId id)
{
  return id.vendor == 0x057E && (id.product == 0x0306 || id.product == 0x0330);
}

bool IsUnknownRemoteId(const std::string& id)
{
  std::lock_guard lock(s_claimed_ids_mutex);
  return !s_claimed_ids.contains(id);
}

void ClaimDeviceId(const std::string& id)
{
  std::lock_guard lock(s_claimed_ids_mutex);
  // Claiming an id twice leaves a single entry, which Teardown of the remote with that id removes.
  s_claimed_ids.insert(id);
}
} // namespace WiimoteReal
