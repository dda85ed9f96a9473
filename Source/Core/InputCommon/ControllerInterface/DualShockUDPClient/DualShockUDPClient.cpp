/*
 * Receives controllers from DualShock UDP servers over the network. The back-end asks the
 * configured servers about once a second which slots hold a pad; a change in the answers rebuilds
 * the devices, one for each connected slot. Each Device then requests and reads its pad's data
 * through a socket of its own. The settings thread applies configuration changes and starts or
 * stops the hot-plug thread, which exchanges the slot messages, while Device::UpdateInput runs on
 * the input side. Server slots are shared under m_servers_mutex, addresses through
 * ResolvedAddress.
 */
#include "InputCommon/ControllerInterface/DualShockUDPClient/DualShockUDPClient.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/SocketSelector.hpp>
#include <SFML/Network/UdpSocket.hpp>
#include <SFML/System/Time.hpp>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Random.h"
#include "Common/Thread/Thread.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/ControllerInterface/DualShockUDPClient/DualShockUDPProto.h"
#include "InputCommon/ControllerInterface/InputBackend.h"

namespace ciface::DualShockUDPClient
{
namespace Settings
{
namespace
{
constexpr Config::System kSystem = Config::System::DualShockUDPClient;
constexpr const char* kSection = "Server";
} // namespace

const Config::Info<bool> SERVER_ENABLED{{kSystem, kSection, "Enabled"}, false};
const Config::Info<std::string> SERVER_ENTRIES{{kSystem, kSection, "Entries"}, ""};
// An address and port set here are moved into SERVER_ENTRIES and cleared when the back-end is
// constructed; nothing else here reads them.
const Config::Info<std::string> SERVER_ADDRESS{{kSystem, kSection, "IPAddress"}, ""};
const Config::Info<int> SERVER_PORT{{kSystem, kSection, "Port"}, 0};
} // namespace Settings

namespace
{
using Clock = std::chrono::steady_clock;
constexpr const char* kSource = "DSUClient";
constexpr auto kRequestInterval = std::chrono::seconds(1);
constexpr auto kDisconnectTimeout = std::chrono::seconds(1);
// Limits each wait so that the hot-plug thread notices a stop request within about this time, even
// when no packet comes.
constexpr long long kMaxSelectorWaitMs = 250;
// ScaledInput divides by its divisor, so this turns g into metres per second squared: 1 g gives
// 9.80665.
constexpr double kGravity = 1 / 9.80665;
// As a divisor it turns degrees per second into radians per second: 180 gives about 3.14.
constexpr double kDegreesPerRadian = 57.29577951308232;

// The server's address as the hot-plug thread last resolved it. Devices send with it, so a slow
// name resolver never holds up the thread that updates input.
class ResolvedAddress
{
public:
  void Set(std::optional<sf::IpAddress> address)
  {
    std::lock_guard lock(m_mutex);
    m_address = address;
  }
  std::optional<sf::IpAddress> Get() const
  {
    std::lock_guard lock(m_mutex);
    return m_address;
  }
  bool IsSender(const sf::IpAddress& address, u16 sender_port, u16 port) const
  {
    // Copied once, so the test and the comparison see the same address. Without a resolved address
    // no sender matches.
    const std::optional<sf::IpAddress> own = Get();
    return own && *own == address && sender_port == port;
  }

private:
  mutable std::mutex m_mutex;
  std::optional<sf::IpAddress> m_address;
};

void LogBadCRC(const Proto::Validation& check)
{
  NOTICE_LOG_FMT(CI,
                 "DualShockUDPClient Received message with bad CRC in header: got {:08x}, "
                 "expected {:08x}",
                 check.received_crc, check.computed_crc);
}

class ByteInput final : public Core::Device::Input
{
public:
  ByteInput(std::string name, const u8& value, double offset, double divisor)
      : m_name(std::move(name)), m_value(value), m_offset(offset), m_divisor(divisor)
  {
  }
  std::string GetName() const override { return m_name; }
  // The offset is added before the division: a stick at 0 gives (0 - 128) / -128 = 1 on its
  // negative input, one at 255 gives (255 - 128) / 127 = 1 on its positive input, and 128 gives 0
  // on both.
  ControlState GetState() const override { return (m_value + m_offset) / m_divisor; }

private:
  const std::string m_name;
  const u8& m_value;
  const double m_offset;
  const double m_divisor;
};

class BitInput final : public Core::Device::Input
{
public:
  BitInput(std::string name, const u8& value, u8 mask)
      : m_name(std::move(name)), m_value(value), m_mask(mask)
  {
  }
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return (m_value & m_mask) != 0 ? 1.0 : 0.0; }

private:
  const std::string m_name;
  const u8& m_value;
  const u8 m_mask;
};

// Touch and motion: inputs that detection must not pick, since they are never at rest.
template <typename T> class ScaledInput final : public Core::Device::Input
{
public:
  ScaledInput(std::string name, const T& value, double divisor)
      : m_name(std::move(name)), m_value(value), m_divisor(divisor)
  {
  }
  std::string GetName() const override { return m_name; }
  bool IsDetectable() const override { return false; }
  ControlState GetState() const override { return m_value / m_divisor; }

private:
  const std::string m_name;
  const T& m_value;
  const double m_divisor;
};

class BatteryInput final : public Core::Device::Input
{
public:
  explicit BatteryInput(const u8& value) : m_value(value) {}
  std::string GetName() const override { return "Battery"; }
  bool IsDetectable() const override { return false; }
  ControlState GetState() const override { return Proto::BatteryPercent(m_value); }

private:
  const u8& m_value;
};

struct AnalogName
{
  const char* name;
  std::size_t index; // into PadData::analog, which keeps the message's order
};
// The order here is the order in which inputs are added, while the index picks the analog byte.
// The two differ for the shoulder buttons: L1 reads byte 9 and R1 byte 8.
constexpr std::array<AnalogName, 12> kAnalogInputs{{
    {"Pad W", 0},
    {"Pad S", 1},
    {"Pad E", 2},
    {"Pad N", 3},
    {"Square", 4},
    {"Cross", 5},
    {"Circle", 6},
    {"Triangle", 7},
    {"L1", 9},
    {"R1", 8},
    {"L2", 11},
    {"R2", 10},
}};

struct StickName
{
  const char* negative;
  const char* positive;
};
constexpr std::array<StickName, 4> kStickInputs{{
    {"Left X-", "Left X+"},
    {"Left Y-", "Left Y+"},
    {"Right X-", "Right X+"},
    {"Right Y-", "Right Y+"},
}};

// One pad in one slot of a server. It shares the server's resolved address and keeps its own copy
// of the rest, so it does not need the Server object to stay alive.
class Device final : public Core::Device
{
public:
  Device(std::string name, u8 slot, std::shared_ptr<const ResolvedAddress> server, u16 port,
         u32 client_id)
      : m_name(std::move(name)), m_slot(slot), m_server(std::move(server)), m_port(port),
        m_client_id(client_id)
  {
    // UpdateInput reads until the socket has nothing left; a blocking socket would hold the input
    // thread there.
    m_socket.setBlocking(false);

    // The inputs keep references into m_pad and m_touch, so both may be overwritten but must stay
    // at their addresses.
    for (const AnalogName& analog : kAnalogInputs)
      AddInput(new ByteInput(analog.name, m_pad.analog[analog.index], 0, 255));
    AddInput(new BitInput("L3", m_pad.buttons, 0x02));
    AddInput(new BitInput("R3", m_pad.buttons, 0x04));
    AddInput(new BitInput("Share", m_pad.buttons, 0x01));
    AddInput(new BitInput("Options", m_pad.buttons, 0x08));
    AddInput(new BitInput("PS", m_pad.ps, 0x01));
    AddInput(new BitInput("Touch Button", m_pad.touch_button, 0x01));
    for (std::size_t i = 0; i < kStickInputs.size(); ++i)
    {
      AddInput(new ByteInput(kStickInputs[i].negative, m_pad.sticks[i], -128, -128));
      AddInput(new ByteInput(kStickInputs[i].positive, m_pad.sticks[i], -128, 127));
    }
    AddInput(new ScaledInput<s32>("Touch X-", m_touch.X(), -Proto::TouchTracker::kRangeX));
    AddInput(new ScaledInput<s32>("Touch X+", m_touch.X(), Proto::TouchTracker::kRangeX));
    AddInput(new ScaledInput<s32>("Touch Y-", m_touch.Y(), -Proto::TouchTracker::kRangeY));
    AddInput(new ScaledInput<s32>("Touch Y+", m_touch.Y(), Proto::TouchTracker::kRangeY));
    // The sign of the divisor picks the direction: accel[1] of -1 gives 9.80665 on Up and -9.80665
    // on Down.
    AddInput(new ScaledInput<float>("Accel Up", m_pad.accel[1], -kGravity));
    AddInput(new ScaledInput<float>("Accel Down", m_pad.accel[1], kGravity));
    AddInput(new ScaledInput<float>("Accel Left", m_pad.accel[0], kGravity));
    AddInput(new ScaledInput<float>("Accel Right", m_pad.accel[0], -kGravity));
    AddInput(new ScaledInput<float>("Accel Forward", m_pad.accel[2], kGravity));
    AddInput(new ScaledInput<float>("Accel Backward", m_pad.accel[2], -kGravity));
    AddInput(new ScaledInput<float>("Gyro Pitch Up", m_pad.gyro[0], kDegreesPerRadian));
    AddInput(new ScaledInput<float>("Gyro Pitch Down", m_pad.gyro[0], -kDegreesPerRadian));
    AddInput(new ScaledInput<float>("Gyro Roll Left", m_pad.gyro[2], -kDegreesPerRadian));
    AddInput(new ScaledInput<float>("Gyro Roll Right", m_pad.gyro[2], kDegreesPerRadian));
    AddInput(new ScaledInput<float>("Gyro Yaw Left", m_pad.gyro[1], -kDegreesPerRadian));
    AddInput(new ScaledInput<float>("Gyro Yaw Right", m_pad.gyro[1], kDegreesPerRadian));
    AddInput(new BatteryInput(m_pad.info.battery));
  }

  std::string GetName() const override { return m_name; }
  std::string GetSource() const override { return kSource; }
  // Asks for the slot number as the device ID, which tells apart the pads of one server, as they
  // share its description as their name.
  std::optional<s32> GetPreferredId() const override { return m_slot; }
  s32 GetSortPriority() const override { return -5; }

  Core::DeviceRemoval UpdateInput() override
  {
    const auto now = Clock::now();
    // The stored time starts at the clock's epoch, so the first update already sends. It moves on
    // even without an address or after a failed send, which limits tries and error lines to one a
    // second.
    if (now >= m_next_request)
    {
      m_next_request = now + kRequestInterval;
      if (const std::optional<sf::IpAddress> address = m_server->Get())
      {
        const Proto::Request request = Proto::MakePadDataRequest(m_client_id, m_slot);
        if (m_socket.send(request.data(), request.size(), *address, m_port) != sf::Socket::Done)
          ERROR_LOG_FMT(CI, "DualShockUDPClient UpdateInput send failed");
      }
    }

    Proto::Datagram buffer;
    std::size_t received = 0;
    sf::IpAddress sender;
    u16 sender_port = 0;
    // Empties the queue, so the inputs show the newest packet that was accepted and do not lag
    // behind. A rejected packet is skipped without ending the loop.
    while (true)
    {
      // Cleared for each datagram, so a short one never carries the previous one's tail.
      buffer.fill(0);
      if (m_socket.receive(buffer.data(), buffer.size(), received, sender, sender_port) !=
          sf::Socket::Done)
      {
        break;
      }
      const Proto::Validation check = Proto::ValidateServerMessage(
          buffer, Proto::kPadDataType, Proto::kPadDataResponseSize - Proto::kHeaderSize);
      if (check.verdict == Proto::Verdict::BadCRC)
        LogBadCRC(check);
      if (check.verdict != Proto::Verdict::Accepted ||
          !m_server->IsSender(sender, sender_port, m_port))
      {
        continue;
      }
      m_pad = Proto::ReadPadData(buffer);
      m_touch.Update(m_pad.touch);
    }
    return Core::DeviceRemoval::Keep;
  }

private:
  const std::string m_name;
  const u8 m_slot;
  sf::UdpSocket m_socket;
  Clock::time_point m_next_request{};
  Proto::PadData m_pad;
  Proto::TouchTracker m_touch;
  const std::shared_ptr<const ResolvedAddress> m_server;
  const u16 m_port;
  const u32 m_client_id;
};

struct Server
{
  Server(std::string description_, std::string address_, u16 port_)
      : description(std::move(description_)), address(std::move(address_)), port(port_)
  {
  }

  const std::string description;
  const std::string address;
  const u16 port;
  // Guarded by the back-end's server mutex.
  Proto::SlotTable slots = Proto::ResetSlots();
  sf::UdpSocket socket;
  Clock::time_point disconnect_time = Clock::now();
  // Shared with the devices, which can outlive the server when the list is rebuilt.
  const std::shared_ptr<ResolvedAddress> resolved = std::make_shared<ResolvedAddress>();
};

class InputBackend final : public ciface::InputBackend
{
public:
  explicit InputBackend(ControllerInterface* controller_interface);
  ~InputBackend() override;

  void PopulateDevices() override;

private:
  void SettingsThreadFunc();
  void ApplyServerSettings();
  void Restart();
  void StopHotplugThread();
  void HotplugThreadFunc();
  void SendPortInfoRequests(std::vector<bool>& waiting);
  void ReceivePortInfo(Server& server, bool& waiting);
  void PopulateOnThisThread();

  // Like m_entries, used only on the settings thread, so no lock guards it.
  bool m_enabled = false;
  // The "Entries" text the servers were built from.
  std::string m_entries;
  // The list changes only while the hot-plug thread is stopped; the mutex keeps the slots and
  // the list steady for populations on other threads.
  std::mutex m_servers_mutex;
  std::vector<std::unique_ptr<Server>> m_servers;
  // Atomic because Restart writes it while a population on another thread may read it.
  std::atomic<u32> m_client_id{0};
  Clock::time_point m_next_port_info_time{};
  std::thread m_hotplug_thread;
  // Tells the hot-plug thread to go on and also records that there is a thread to join.
  std::atomic<bool> m_hotplug_thread_running{false};
  std::optional<u64> m_config_callback_id;
  // Settings changes are applied on a thread of their own: the change callbacks run under the
  // configuration's lock, and applying takes the controller interface's population lock, which
  // its holders keep while they change settings.
  std::mutex m_settings_mutex;
  std::condition_variable m_settings_changed;
  bool m_settings_pending = false;
  bool m_settings_stop = false;
  std::thread m_settings_thread;
};

InputBackend::InputBackend(ControllerInterface* controller_interface)
    : ciface::InputBackend(controller_interface)
{
  const std::string old_address = Config::Get(Settings::SERVER_ADDRESS);
  const int old_port = Config::Get(Settings::SERVER_PORT);
  if (!old_address.empty() && old_port != 0)
  {
    // The new entry is appended to existing ones. Clearing the two old settings afterwards keeps
    // the next start from adding it again.
    Config::SetBaseOrCurrent(Settings::SERVER_ENTRIES,
                             Config::Get(Settings::SERVER_ENTRIES) +
                                 Proto::FormatServerEntry("DS4", old_address, old_port));
    Config::SetBase(Settings::SERVER_ADDRESS, "");
    Config::SetBase(Settings::SERVER_PORT, 0);
  }

  // The first settings are applied as any later change is.
  m_settings_pending = true;
  m_settings_thread = std::thread([this] { SettingsThreadFunc(); });
  m_config_callback_id = Config::AddConfigChangedCallback(
      [this]
      {
        {
          std::lock_guard lock(m_settings_mutex);
          m_settings_pending = true;
        }
        m_settings_changed.notify_one();
      });
}

InputBackend::~InputBackend()
{
  // The order matters: without the callback no new change comes in, once the settings thread is
  // joined nothing can start the hot-plug thread again, and once that is stopped the server list
  // is free to change.
  if (m_config_callback_id)
    Config::RemoveConfigChangedCallback(*m_config_callback_id);
  {
    std::lock_guard lock(m_settings_mutex);
    // Set under the mutex so the settings thread cannot test the condition, miss this and then
    // sleep through the notification.
    m_settings_stop = true;
  }
  m_settings_changed.notify_one();
  m_settings_thread.join();
  StopHotplugThread();
  std::lock_guard lock(m_servers_mutex);
  m_servers.clear();
}

void InputBackend::SettingsThreadFunc()
{
  Common::SetCurrentThreadName("DualShockUDPClient Settings Thread");
  std::unique_lock lock(m_settings_mutex);
  while (true)
  {
    // The flag makes a change count even if it arrives during ApplyServerSettings, when nobody
    // waits; several changes in that time are applied once. A stop wins over a pending change.
    m_settings_changed.wait(lock, [this] { return m_settings_pending || m_settings_stop; });
    if (m_settings_stop)
      return;
    m_settings_pending = false;
    // The callback takes this mutex while the configuration is locked, and ApplyServerSettings
    // reads the configuration; holding on to the mutex here could make both wait for each other.
    lock.unlock();
    ApplyServerSettings();
    lock.lock();
  }
}

void InputBackend::ApplyServerSettings()
{
  const bool enabled = Config::Get(Settings::SERVER_ENABLED);
  const std::string entries = Config::Get(Settings::SERVER_ENTRIES);
  // Against the text last applied rather than the list rebuilt from the servers: an entry that
  // was skipped would otherwise restart the client, and drop its devices, at every change of
  // any setting.
  if (enabled == m_enabled && entries == m_entries)
    return;

  // Comes before the lock below: the hot-plug thread takes m_servers_mutex itself, so joining it
  // with the mutex held could hang. It also walks the list without the lock, which is why the list
  // must not change while it runs.
  StopHotplugThread();
  m_enabled = enabled;
  m_entries = entries;
  {
    std::lock_guard lock(m_servers_mutex);
    m_servers.clear();
    for (Proto::ServerEntry& entry : Proto::ParseServerEntries(entries))
    {
      m_servers.push_back(std::make_unique<Server>(std::move(entry.description),
                                                   std::move(entry.address), entry.port));
    }
  }
  Restart();
}

void InputBackend::Restart()
{
  INFO_LOG_FMT(CI, "DualShockUDPClient Restart");
  StopHotplugThread();
  {
    std::lock_guard lock(m_servers_mutex);
    for (const auto& server : m_servers)
      server->slots = Proto::ResetSlots();
  }
  // With the slots reset this removes the old devices and adds none. It must run without
  // m_servers_mutex, which PopulateDevices takes.
  PopulateOnThisThread();

  u32 client_id;
  Common::Random::Generate(&client_id, sizeof(client_id));
  m_client_id = client_id;
  m_next_port_info_time = Clock::now();

  bool expected = false;
  if (m_enabled && !m_servers.empty() &&
      m_hotplug_thread_running.compare_exchange_strong(expected, true))
  {
    m_hotplug_thread = std::thread([this] { HotplugThreadFunc(); });
  }
}

void InputBackend::StopHotplugThread()
{
  // The exchange lets just one caller join, and makes a stop without a running thread do nothing.
  if (!m_hotplug_thread_running.exchange(false))
    return;
  m_hotplug_thread.join();
  // Closing the sockets after the join discards answers still queued for the stopped run; the next
  // send opens them anew.
  for (const auto& server : m_servers)
    server->socket.unbind();
}

void InputBackend::PopulateOnThisThread()
{
  GetControllerInterface().PlatformPopulateDevices([this] { PopulateDevices(); });
}

void InputBackend::PopulateDevices()
{
  INFO_LOG_FMT(CI, "DualShockUDPClient PopulateDevices");
  ControllerInterface& ci = GetControllerInterface();
  // The whole set is rebuilt, so a change in one slot also replaces the devices of the others.
  ci.RemoveDevice([](const Core::Device* device) { return device->GetSource() == kSource; });

  std::lock_guard lock(m_servers_mutex);
  for (const auto& server : m_servers)
  {
    for (const Proto::PortInfo& slot : server->slots)
    {
      if (slot.state != Proto::kSlotConnected)
        continue;
      ci.AddDevice(std::make_shared<Device>(server->description, slot.slot, server->resolved,
                                            server->port, m_client_id));
    }
  }
}

void InputBackend::SendPortInfoRequests(std::vector<bool>& waiting)
{
  const Proto::Request request = Proto::MakePortInfoRequest(m_client_id);
  for (std::size_t i = 0; i < m_servers.size(); ++i)
  {
    Server& server = *m_servers[i];
    // Resolved here, once a second, and handed to the server's devices.
    const sf::IpAddress address(server.address);
    if (address == sf::IpAddress::None)
    {
      server.resolved->Set(std::nullopt);
      ERROR_LOG_FMT(CI, "DualShockUDPClient failed to resolve {}", server.address);
    }
    else
    {
      server.resolved->Set(address);
      if (server.socket.send(request.data(), request.size(), address, server.port) !=
          sf::Socket::Done)
      {
        ERROR_LOG_FMT(CI, "DualShockUDPClient HotplugThreadFunc send failed");
      }
    }
    // Set even when resolving or sending failed, so a server that can no longer be reached runs
    // into the timeout as well.
    waiting[i] = true;
  }
}

void InputBackend::ReceivePortInfo(Server& server, bool& waiting)
{
  Proto::Datagram buffer{};
  std::size_t received = 0;
  sf::IpAddress sender;
  u16 sender_port = 0;
  // Called for a socket the selector found ready, so this blocking receive has a packet to take.
  // It takes one; further ones are left to the next wait.
  if (server.socket.receive(buffer.data(), buffer.size(), received, sender, sender_port) !=
      sf::Socket::Done)
  {
    return;
  }

  const auto message = std::span<const u8>(buffer).first<Proto::kPortInfoResponseSize>();
  const Proto::Validation check = Proto::ValidateServerMessage(
      message, Proto::kPortInfoType, Proto::kPortInfoResponseSize - Proto::kHeaderSize);
  if (check.verdict == Proto::Verdict::BadCRC)
    LogBadCRC(check);
  if (check.verdict != Proto::Verdict::Accepted ||
      !server.resolved->IsSender(sender, sender_port, server.port))
  {
    return;
  }
  const Proto::PortInfo info = Proto::ReadPortInfo(message);
  // A server has four slots; an answer about another one is dropped whole.
  if (info.slot >= Proto::kSlotCount)
    return;

  // An accepted answer about a valid slot, even an unchanged one, shows that the server is alive.
  server.disconnect_time = Clock::now() + kDisconnectTimeout;
  waiting = false;

  Proto::SlotUpdate update;
  {
    // The lock ends before the population below, because PopulateDevices locks the same mutex.
    std::lock_guard lock(m_servers_mutex);
    update = Proto::StorePortInfo(server.slots, info);
  }
  // Requests go out every second, so rebuilding only on a change keeps the devices in between.
  if (update == Proto::SlotUpdate::Changed)
    PopulateOnThisThread();
}

void InputBackend::HotplugThreadFunc()
{
  Common::SetCurrentThreadName("DualShockUDPClient Hotplug Thread");
  INFO_LOG_FMT(CI, "DualShockUDPClient hotplug thread started");

  std::vector<bool> waiting(m_servers.size(), false);
  while (m_hotplug_thread_running)
  {
    if (Clock::now() >= m_next_port_info_time)
    {
      m_next_port_info_time = Clock::now() + kRequestInterval;
      SendPortInfoRequests(waiting);
    }

    // Built after the requests, since a socket that has not sent yet is not open and cannot be
    // waited on.
    sf::SocketSelector selector;
    for (const auto& server : m_servers)
      selector.add(server->socket);
    long long remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_next_port_info_time - Clock::now())
            .count();
    while (m_hotplug_thread_running && remaining > 0)
    {
      const long long step = std::clamp(remaining, 1LL, kMaxSelectorWaitMs);
      // The full step is taken off even if a packet ended the wait early: 1000 ms allows four
      // waits of 250. If they end early, the outer loop measures the time left anew.
      remaining -= step;
      if (!selector.wait(sf::milliseconds(static_cast<sf::Int32>(step))))
        continue;
      for (std::size_t i = 0; i < m_servers.size(); ++i)
      {
        if (selector.isReady(m_servers[i]->socket))
        {
          // An element of std::vector<bool> is a packed bit and cannot bind to bool&, hence the
          // copy in and out.
          bool still_waiting = waiting[i];
          ReceivePortInfo(*m_servers[i], still_waiting);
          waiting[i] = still_waiting;
        }
      }
    }

    const auto now = Clock::now();
    for (std::size_t i = 0; i < m_servers.size(); ++i)
    {
      Server& server = *m_servers[i];
      // With an answer at 0.1 s the deadline is 1.1 s. If the request sent at 1.0 s gets none, the
      // check after the wait, at about 2.0 s, resets the slots.
      if (!waiting[i] || now < server.disconnect_time)
        continue;
      bool was_connected;
      {
        std::lock_guard lock(m_servers_mutex);
        was_connected = std::any_of(server.slots.begin(), server.slots.end(),
                                    [](const Proto::PortInfo& slot)
                                    { return slot.state == Proto::kSlotConnected; });
        server.slots = Proto::ResetSlots();
      }
      // A server that stays silent times out round after round; only the round that loses a
      // connected pad needs a new device list.
      if (was_connected)
        PopulateOnThisThread();
    }
  }

  INFO_LOG_FMT(CI, "DualShockUDPClient hotplug thread stopped");
}
} // namespace

std::unique_ptr<ciface::InputBackend> CreateInputBackend(ControllerInterface* controller_interface)
{
  return std::make_unique<InputBackend>(controller_interface);
}
} // namespace ciface::DualShockUDPClient
