// The Windows back-end of the real remotes. wine has no Bluetooth radio and no remote: the
// searches' empty answers are wine's own, the radio passes run against scripted radio functions,
// and a remote's reads and writes go through a named pipe whose server end plays the device.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "Common/Config/Config.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/HW/WiimoteReal/HidapiWiimote.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "Core/HW/WiimoteReal/WiimoteScanner.h"
#include "Core/HW/WiimoteReal/WindowsWiimote.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace std::chrono_literals;
using WiimoteReal::HidInterfaceKind;
using WiimoteReal::WindowsWiimote;

std::string Hex(const u8* data, std::size_t size)
{
  std::string text;
  for (std::size_t i = 0; i < size; ++i)
    text += fmt::format("{:02x}", data[i]);
  return text;
}

std::vector<u8> FromHex(std::string_view hex)
{
  std::vector<u8> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<u8>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// The server end of a message pipe, standing for a remote's HID interface: what the remote
// writes arrives here one report per message, and the reports it sends are as long as a HID
// read of a remote, 22 bytes.
class PipeDevice
{
public:
  PipeDevice()
  {
    static std::atomic<int> counter{0};
    m_path = fmt::format(L"\\\\.\\pipe\\velmora-wiimote-{}-{}", GetCurrentProcessId(), ++counter);
    m_server = CreateNamedPipeW(m_path.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                4096, 0, nullptr);
  }
  ~PipeDevice() { Vanish(); }
  PipeDevice(const PipeDevice&) = delete;
  PipeDevice& operator=(const PipeDevice&) = delete;

  bool Ready() const { return m_server != INVALID_HANDLE_VALUE; }
  const std::wstring& Path() const { return m_path; }

  // One report the remote wrote, as hex; empty when none came within the limit.
  std::string NextWritten(std::chrono::milliseconds limit = 5s)
  {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until)
    {
      DWORD available = 0;
      if (!PeekNamedPipe(m_server, nullptr, 0, nullptr, &available, nullptr))
        return {};
      if (available != 0)
      {
        std::vector<u8> message(available);
        DWORD read = 0;
        if (!ReadFile(m_server, message.data(), available, &read, nullptr))
          return {};
        return Hex(message.data(), read);
      }
      Sleep(5);
    }
    return {};
  }
  // Skips written reports until one equals `hex`.
  bool AwaitWritten(const std::string& hex, std::chrono::milliseconds limit = 10s)
  {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until)
    {
      if (NextWritten(100ms) == hex)
        return true;
    }
    return false;
  }
  // A report as a HID read gives it, padded to 22 bytes, or as it is when `pad` is false.
  void Send(std::string_view hex, bool pad = true)
  {
    std::vector<u8> report = FromHex(hex);
    if (pad)
      report.resize(22);
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(m_server, report.data(), static_cast<DWORD>(report.size()), &written, nullptr));
  }
  // Plays the device on a thread of its own until it vanishes: each report the remote writes is
  // kept and answered with the reports `answer` gives for it. NextWritten is then not used.
  void Answer(std::function<std::vector<std::string>(const std::string&)> answer)
  {
    m_answerer = std::thread(
        [this, answer = std::move(answer)]
        {
          while (!m_stop.load())
          {
            const std::string written = NextWritten(50ms);
            if (written.empty())
              continue;
            {
              std::lock_guard lock(m_mutex);
              m_answered.push_back(written);
            }
            for (const std::string& report : answer(written))
              Send(report);
          }
        });
  }
  std::vector<std::string> Answered() const
  {
    std::lock_guard lock(m_mutex);
    return m_answered;
  }
  void Vanish()
  {
    m_stop.store(true);
    if (m_answerer.joinable())
      m_answerer.join();
    if (m_server != INVALID_HANDLE_VALUE)
      CloseHandle(m_server);
    m_server = INVALID_HANDLE_VALUE;
  }

private:
  std::wstring m_path;
  HANDLE m_server = INVALID_HANDLE_VALUE;
  std::thread m_answerer;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_answered;
};

class WindowsWiimoteTest : public testing::Test
{
protected:
  void SetUp() override
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    for (int slot = 0; slot < 5; ++slot)
      Config::SetBase(Config::GetInfoForWiimoteSource(slot), 0);
  }
  void TearDown() override
  {
    WiimoteReal::GetScanner().StopThread();
    WiimoteReal::GetScanner().SetBackendFactory({});
    Config::RemoveLayer(Config::LayerType::Base);
  }
};

// One read into a fresh buffer: its result and the bytes it claims, as hex.
struct ReadResult
{
  int result;
  std::string hex;
};
ReadResult ReadOne(WindowsWiimote& remote)
{
  std::array<u8, WiimoteReal::kInputBufferSize> buffer{};
  const int result = remote.ReadDeviceReport(buffer.data());
  return {result, result > 0 ? Hex(buffer.data(), static_cast<std::size_t>(result)) : ""};
}
} // namespace

TEST_F(WindowsWiimoteTest, ReadsAndWritesGoThroughOverlappedIo)
{
  // No such interface: not opened.
  WindowsWiimote missing(L"\\\\.\\pipe\\velmora-no-such-remote");
  EXPECT_FALSE(missing.OpenDevice());
  EXPECT_FALSE(missing.IsDeviceOpen());
  EXPECT_EQ(ReadOne(missing).result, 0);

  PipeDevice device;
  ASSERT_TRUE(device.Ready());
  WindowsWiimote remote(device.Path());
  EXPECT_TRUE(remote.GetDeviceId().starts_with("\\\\.\\pipe\\velmora-wiimote-"));
  // Opening asks for the status; the write completes with its length.
  ASSERT_TRUE(remote.OpenDevice());
  EXPECT_TRUE(remote.IsDeviceOpen());
  EXPECT_EQ(device.NextWritten(), "1500");
  const u8 leds[] = {0x11, 0xf0};
  EXPECT_EQ(remote.WriteDeviceReport(leds, sizeof(leds)), 2);
  EXPECT_EQ(device.NextWritten(), "11f0");

  // The HID read gives 22 bytes whatever the report; its length comes from the report id.
  const struct
  {
    std::string sent;
    std::string read;
  } reports[] = {
      {"20000002000000", "a120000002000000"},
      {"210000f000fe0402", "a1210000f000fe0402" + std::string(28, '0')},
      {"2200001600", "a12200001600"},
      {"300008", "a1300008"},
      {"31001081807f", "a131001081807f"},
      {"3d" + std::string(42, 'c'), "a13d" + std::string(42, 'c')},
  };
  for (const auto& r : reports)
  {
    device.Send(r.sent);
    const ReadResult read = ReadOne(remote);
    EXPECT_EQ(read.hex, r.read) << r.sent;
    EXPECT_EQ(read.result, static_cast<int>(r.read.size() / 2)) << r.sent;
  }

  // An id that is no input report is logged and read as no report; the device stays usable.
  {
    LogCapture capture({"Wiimote"});
    device.Send("4a0102");
    EXPECT_EQ(ReadOne(remote).result, -1);
    device.Send("300010");
    EXPECT_EQ(ReadOne(remote).hex, "a1300010");
    EXPECT_TRUE(capture.Contains("Received unknown report on Wiimote 0: 0x4a"));
  }

  // A read shorter than the report's length: the rest of the buffer holds no earlier bytes.
  {
    device.Send("3110", false);
    std::array<u8, WiimoteReal::kInputBufferSize> buffer;
    buffer.fill(0xee);
    ASSERT_EQ(remote.ReadDeviceReport(buffer.data()), 7);
    EXPECT_EQ(Hex(buffer.data(), buffer.size()), "a13110" + std::string(40, '0'));
  }

  // Nothing comes: the read gives up after its time-out as no report, not as a lost device.
  {
    LogCapture capture({"Wiimote"});
    EXPECT_EQ(ReadOne(remote).result, -1);
    EXPECT_FALSE(capture.Contains("ReadFile on Wiimote"));
  }

  // Woken while it waits (the remote's threads are stopping): no report, and the report sent
  // afterwards is read whole by the next read.
  {
    auto waiting = std::async(std::launch::async, [&] { return ReadOne(remote).result; });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    remote.WakeDeviceReader();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);
    device.Send("300020");
    EXPECT_EQ(ReadOne(remote).hex, "a1300020");
  }

  // The device goes while a read waits: the read reports it gone, and so does a write.
  {
    auto waiting = std::async(std::launch::async, [&] { return ReadOne(remote).result; });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    device.Vanish();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    LogCapture capture({"Wiimote"});
    EXPECT_EQ(remote.WriteDeviceReport(leds, sizeof(leds)), 0);
    EXPECT_TRUE(capture.Contains("WriteFile on Wiimote 0: "));
  }
}

TEST_F(WindowsWiimoteTest, ARemoteOnThePipeServesItsSlot)
{
  PipeDevice device;
  ASSERT_TRUE(device.Ready());
  auto remote = std::make_unique<WindowsWiimote>(device.Path());
  // A search hands the remote over open; its write thread takes it as it is.
  ASSERT_TRUE(remote->OpenDevice());
  EXPECT_EQ(device.NextWritten(), "1500");
  LogCapture capture({"Wiimote"});
  ASSERT_TRUE(remote->Connect(0));

  std::mutex mutex;
  std::vector<std::string> delivered;
  remote->m_input_callback = [&](u8 header, const u8* data, u32 size)
  {
    std::lock_guard lock(mutex);
    delivered.push_back(fmt::format("{:02x}:", header) + Hex(data, size));
  };
  remote->OnLinked();

  // The game's LEDs go out through the write thread, lit as every real remote keeps them.
  const u8 leds[] = {0x11, 0x00};
  remote->OutputData(leds, sizeof(leds));
  EXPECT_TRUE(device.AwaitWritten("11f0"));

  // Input reports reach the slot's callback as HID data, cut to their own length.
  device.Send("200000020000c0");
  device.Send("310010818080");
  const WiimoteEmu::InputSnapshot no_input{};
  ASSERT_TRUE(WaitFor(
      [&]
      {
        remote->Update(no_input);
        std::lock_guard lock(mutex);
        return std::ranges::find(delivered, "a1:310010818080") != delivered.end();
      },
      10s));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(delivered.front(), "a1:200000020000c0");
  }
  EXPECT_EQ(remote->GetPressedButtons(), 0x1000);

  // Left idle, it is kept awake.
  EXPECT_TRUE(device.AwaitWritten("1000"));

  // The device goes: the read fails, the threads end and the device is closed.
  device.Vanish();
  ASSERT_TRUE(WaitFor([&] { return !remote->IsDeviceOpen(); }, 10s));
  remote.reset();
  EXPECT_TRUE(capture.Contains("Wiimote::Read failed on Wiimote 1."));
}

TEST_F(WindowsWiimoteTest, HidInterfacesAreSortedByTheirNames)
{
  using Names = std::optional<std::string>;
  const std::optional<WiimoteReal::DeviceId> remote_ids = WiimoteReal::DeviceId{0x057e, 0x0306};
  const std::optional<WiimoteReal::DeviceId> pad_ids = WiimoteReal::DeviceId{0x045e, 0x028e};
  const struct
  {
    Names bluetooth_name;
    Names description;
    std::optional<WiimoteReal::DeviceId> ids;
    HidInterfaceKind kind;
    bool asks_ids;
  } cases[] = {
      {"Nintendo RVL-CNT-01", std::nullopt, std::nullopt, HidInterfaceKind::Remote, false},
      {"Nintendo RVL-CNT-01-TR", "Whatever", std::nullopt, HidInterfaceKind::Remote, false},
      {"Nintendo RVL-WBC-01", std::nullopt, std::nullopt, HidInterfaceKind::BalanceBoard, false},
      {std::nullopt, "Mayflash Wiimote PC Adapter", std::nullopt, HidInterfaceKind::Probe, false},
      {std::nullopt, "Nintendo RVL-CNT-01", std::nullopt, HidInterfaceKind::Probe, false},
      // A Bluetooth name of another device leaves the description unasked.
      {"Headset", "Mayflash Wiimote PC Adapter", std::nullopt, HidInterfaceKind::Skip, true},
      {"Headset", std::nullopt, remote_ids, HidInterfaceKind::Probe, true},
      {std::nullopt, "USB Input Device", remote_ids, HidInterfaceKind::Probe, true},
      {std::nullopt, "USB Input Device", pad_ids, HidInterfaceKind::Skip, true},
      {std::nullopt, std::nullopt, std::nullopt, HidInterfaceKind::Skip, true},
  };
  for (const auto& c : cases)
  {
    bool asked = false;
    const HidInterfaceKind kind = WiimoteReal::ClassifyHidInterface(c.bluetooth_name, c.description,
                                                                    [&]
                                                                    {
                                                                      asked = true;
                                                                      return c.ids;
                                                                    });
    const std::string label = c.bluetooth_name.value_or("-") + " / " + c.description.value_or("-");
    EXPECT_EQ(kind, c.kind) << label;
    EXPECT_EQ(asked, c.asks_ids) << label;
  }
}

TEST_F(WindowsWiimoteTest, AttachedInterfacesAreOpenedAndSorted)
{
  WiimoteReal::Wiimote::SetProbeCancelled(false);
  PipeDevice remote_pipe, board_pipe, unknown_pipe;
  for (const PipeDevice* pipe : {&remote_pipe, &board_pipe, &unknown_pipe})
    ASSERT_TRUE(pipe->Ready());
  // The interface of unknown kind answers the probe as a balance board does: an extension is
  // connected, and its identifier ends in 04 02.
  unknown_pipe.Answer(
      [](const std::string& written) -> std::vector<std::string>
      {
        if (written == "1500")
          return {"200000020000c0"};
        if (written == "1704a400fe0200")
          return {"2100001000fe0402"};
        return {};
      });
  const std::wstring missing = L"\\\\.\\pipe\\velmora-no-such-remote";
  int listed = 0;
  WiimoteReal::WindowsScannerBackend backend(
      Common::BluetoothFunctions{},
      [&]
      {
        ++listed;
        return std::vector<WiimoteReal::HidInterface>{
            {remote_pipe.Path(), HidInterfaceKind::Remote},
            {board_pipe.Path(), HidInterfaceKind::BalanceBoard},
            {unknown_pipe.Path(), HidInterfaceKind::Probe},
            {missing, HidInterfaceKind::Remote},
        };
      });

  LogCapture capture({"Wiimote"});
  WiimoteReal::ScanResults found = backend.FindAttachedRemotes();
  EXPECT_EQ(listed, 1);
  const auto ids = [](const std::vector<std::unique_ptr<WiimoteReal::Wiimote>>& remotes)
  {
    std::vector<std::string> result;
    for (const auto& remote : remotes)
    {
      EXPECT_TRUE(remote->IsDeviceOpen());
      result.push_back(remote->GetDeviceId());
    }
    return result;
  };
  const auto utf8 = [](const PipeDevice& pipe) { return Common::WStringToUTF8(pipe.Path()); };
  // Handed over open; the interface that cannot be opened is left out.
  EXPECT_EQ(ids(found.remotes), std::vector<std::string>{utf8(remote_pipe)});
  EXPECT_EQ(ids(found.balance_boards),
            (std::vector<std::string>{utf8(board_pipe), utf8(unknown_pipe)}));
  // Only the interface of unknown kind was asked what it is.
  EXPECT_EQ(remote_pipe.NextWritten(), "1500");
  EXPECT_EQ(board_pipe.NextWritten(), "1500");
  EXPECT_EQ(remote_pipe.NextWritten(300ms), "");
  EXPECT_EQ(board_pipe.NextWritten(300ms), "");
  const std::vector<std::string> probe = unknown_pipe.Answered();
  EXPECT_NE(std::ranges::find(probe, "1604a400f00155" + std::string(30, '0')), probe.end());
  EXPECT_NE(std::ranges::find(probe, "1704a400fe0200"), probe.end());

  // Claimed by the scanner, they are not found again.
  for (const auto* list : {&found.remotes, &found.balance_boards})
  {
    for (const auto& remote : *list)
      WiimoteReal::ClaimDeviceId(remote->GetDeviceId());
  }
  const WiimoteReal::ScanResults again = backend.FindAttachedRemotes();
  EXPECT_TRUE(again.remotes.empty());
  EXPECT_TRUE(again.balance_boards.empty());
  EXPECT_TRUE(capture.Contains("Found 4 HID interface(s)."));
}

namespace
{
// Scripted radios for the pairing and tidy passes: the devices each radio lists, and what the
// passes did with them.
struct ScriptedDevice
{
  const wchar_t* name;
  bool remembered;
  bool connected;
  bool authenticated;
};
struct RadioScript
{
  std::vector<HANDLE> radios;
  std::vector<bool> radio_info_fails;
  std::vector<ScriptedDevice> devices;
  DWORD first_device_error = ERROR_NO_MORE_ITEMS;
  DWORD remove_result = ERROR_SUCCESS;
  // What happened: the searches' parameters, removed and enabled devices by address.
  std::vector<std::string> searches;
  std::vector<unsigned long long> removed;
  std::vector<unsigned long long> enabled;
  std::size_t next_radio = 0;
  std::size_t next_device = 0;
  int open_radio_finds = 0;
  int open_device_finds = 0;
};
RadioScript* s_script = nullptr;
// Handles of the finds; never dereferenced.
HBLUETOOTH_RADIO_FIND kRadioFind = reinterpret_cast<HBLUETOOTH_RADIO_FIND>(0x100);
HBLUETOOTH_DEVICE_FIND kDeviceFind = reinterpret_cast<HBLUETOOTH_DEVICE_FIND>(0x200);

void FillDevice(std::size_t index, BLUETOOTH_DEVICE_INFO* info)
{
  const ScriptedDevice& d = s_script->devices[index];
  *info = {};
  info->dwSize = sizeof(*info);
  info->Address.ullLong = 0xA000 + index;
  info->fRemembered = d.remembered;
  info->fConnected = d.connected;
  info->fAuthenticated = d.authenticated;
  wcsncpy(info->szName, d.name, BLUETOOTH_MAX_NAME_SIZE);
}

HBLUETOOTH_RADIO_FIND WINAPI FindFirstRadio(BLUETOOTH_FIND_RADIO_PARAMS* params, HANDLE* radio)
{
  if (params->dwSize != 4 || s_script->radios.empty())
  {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  s_script->next_radio = 1;
  *radio = s_script->radios[0];
  ++s_script->open_radio_finds;
  return kRadioFind;
}
BOOL WINAPI FindNextRadio(HBLUETOOTH_RADIO_FIND, HANDLE* radio)
{
  if (s_script->next_radio >= s_script->radios.size())
    return FALSE;
  *radio = s_script->radios[s_script->next_radio++];
  return TRUE;
}
BOOL WINAPI FindRadioClose(HBLUETOOTH_RADIO_FIND find)
{
  s_script->open_radio_finds -= find == kRadioFind;
  return TRUE;
}
DWORD WINAPI GetRadioInfo(HANDLE radio, PBLUETOOTH_RADIO_INFO info)
{
  const auto at = std::ranges::find(s_script->radios, radio) - s_script->radios.begin();
  if (info->dwSize != 520 || s_script->radio_info_fails[static_cast<std::size_t>(at)])
    return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}
HBLUETOOTH_DEVICE_FIND WINAPI FindFirstDevice(BLUETOOTH_DEVICE_SEARCH_PARAMS* params,
                                              BLUETOOTH_DEVICE_INFO* info)
{
  s_script->searches.push_back(
      fmt::format("size {} flags {}{}{}{} inquiry {} multiplier {}", params->dwSize,
                  params->fReturnAuthenticated, params->fReturnRemembered, params->fReturnUnknown,
                  params->fReturnConnected, params->fIssueInquiry, params->cTimeoutMultiplier));
  if (s_script->devices.empty() || info->dwSize != 560)
  {
    SetLastError(s_script->first_device_error);
    return nullptr;
  }
  FillDevice(0, info);
  s_script->next_device = 1;
  ++s_script->open_device_finds;
  return kDeviceFind;
}
BOOL WINAPI FindNextDevice(HBLUETOOTH_DEVICE_FIND, BLUETOOTH_DEVICE_INFO* info)
{
  if (s_script->next_device >= s_script->devices.size())
    return FALSE;
  FillDevice(s_script->next_device++, info);
  return TRUE;
}
BOOL WINAPI FindDeviceClose(HBLUETOOTH_DEVICE_FIND find)
{
  s_script->open_device_finds -= find == kDeviceFind;
  return TRUE;
}
DWORD WINAPI RemoveDevice(BLUETOOTH_ADDRESS* address)
{
  s_script->removed.push_back(address->ullLong);
  return s_script->remove_result;
}
DWORD WINAPI SetServiceState(HANDLE, BLUETOOTH_DEVICE_INFO* info, GUID* service, DWORD flags)
{
  if (*service == Common::kBluetoothHidServiceClass && flags == Common::kBluetoothServiceEnable)
    s_script->enabled.push_back(info->Address.ullLong);
  return ERROR_SUCCESS;
}

Common::BluetoothFunctions ScriptedFunctions()
{
  Common::BluetoothFunctions f;
  f.find_first_radio = &FindFirstRadio;
  f.find_next_radio = &FindNextRadio;
  f.find_radio_close = &FindRadioClose;
  f.get_radio_info = &GetRadioInfo;
  f.find_first_device = &FindFirstDevice;
  f.find_next_device = &FindNextDevice;
  f.find_device_close = &FindDeviceClose;
  f.remove_device = &RemoveDevice;
  f.set_service_state = &SetServiceState;
  return f;
}
} // namespace

TEST_F(WindowsWiimoteTest, RadioPassesForgetStaleRemotesAndPairNewOnes)
{
  RadioScript script;
  s_script = &script;
  // Three radios, each a real handle the passes close; the first one's information fails.
  for (int i = 0; i < 3; ++i)
    script.radios.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  script.radio_info_fails = {true, false, false};
  script.devices = {
      {L"Nintendo RVL-CNT-01", true, false, false},   // stale: forgotten, then paired
      {L"Nintendo RVL-CNT-01-TR", true, true, false}, // connected: left alone
      {L"Nintendo RVL-WBC-01", true, false, true},    // authenticated: kept, paired
      {L"Headset", true, false, false},               // no remote
      {L"Nintendo RVL-CNT-01", false, false, false},  // unknown to Windows yet: paired
  };
  script.remove_result = ERROR_ACCESS_DENIED;
  WiimoteReal::WindowsScannerBackend backend(ScriptedFunctions(), {});

  {
    LogCapture capture({"Wiimote"});
    backend.RemoveUnusableRemotes();
    // Each working radio's devices; the first radio is passed by.
    EXPECT_EQ(script.removed, (std::vector<unsigned long long>{0xA000, 0xA000}));
    EXPECT_TRUE(script.enabled.empty());
    backend.PairNewRemotes();
    EXPECT_EQ(script.enabled,
              (std::vector<unsigned long long>{0xA000, 0xA002, 0xA004, 0xA000, 0xA002, 0xA004}));
    EXPECT_EQ(script.searches, (std::vector<std::string>{
                                   "size 40 flags 1111 inquiry 0 multiplier 0",
                                   "size 40 flags 1111 inquiry 0 multiplier 0",
                                   "size 40 flags 1111 inquiry 1 multiplier 3",
                                   "size 40 flags 1111 inquiry 1 multiplier 3",
                               }));
    EXPECT_EQ(script.open_radio_finds, 0);
    EXPECT_EQ(script.open_device_finds, 0);
    EXPECT_EQ(capture.Count("BluetoothGetRadioInfo"), 2u);
    EXPECT_EQ(capture.Count("Removing Wiimote device."), 2u);
    EXPECT_EQ(capture.Count("BluetoothRemoveDevice failed: 5"), 2u);
    EXPECT_EQ(capture.Count("Found Bluetooth device with name: Nintendo RVL-WBC-01"), 2u);
    EXPECT_EQ(capture.Count("Enabling HID service on Wiimote"), 6u);
  }

  // A radio without devices is no error; a failing device search is logged and passed by.
  {
    script.radios = {CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    script.radio_info_fails = {false};
    script.devices.clear();
    LogCapture capture({"Wiimote"});
    backend.RemoveUnusableRemotes();
    script.radios = {CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    script.first_device_error = ERROR_INVALID_HANDLE;
    backend.PairNewRemotes();
    EXPECT_EQ(capture.Count("BluetoothFindFirstDevice"), 1u);
    EXPECT_TRUE(capture.Contains("BluetoothFindFirstDevice: "));
  }
  s_script = nullptr;
}

namespace
{
// The last back-end of a scanner under test: counts the searches of each kind.
struct CountingBackend final : WiimoteReal::ScannerBackend
{
  explicit CountingBackend(std::atomic<int>* counts) : counts(counts) {}
  WiimoteReal::ScanResults FindNewRemotes() override
  {
    ++counts[0];
    return {};
  }
  WiimoteReal::ScanResults FindAttachedRemotes() override
  {
    ++counts[1];
    return {};
  }
  std::atomic<int>* counts;
};
} // namespace

TEST_F(WindowsWiimoteTest, WithoutRadiosTheScannerFindsNothing)
{
  // The platform's list: two inert back-ends, then the Windows one, then hidapi.
  const auto backends = WiimoteReal::WiimoteScanner::MakePlatformBackends();
  ASSERT_EQ(backends.size(), 4u);
  EXPECT_NE(dynamic_cast<WiimoteReal::InertScannerBackend*>(backends[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<WiimoteReal::InertScannerBackend*>(backends[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<WiimoteReal::WindowsScannerBackend*>(backends[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<WiimoteReal::WiimoteScannerHidapi*>(backends[3].get()), nullptr);

  // wine's Bluetooth has no radio and its HID class no remote: a search that would pair finds
  // no radio in either pass, and nothing is attached.
  {
    LogCapture capture({"Wiimote"});
    WiimoteReal::WindowsScannerBackend backend;
    const WiimoteReal::ScanResults results = backend.FindNewRemotes();
    EXPECT_TRUE(results.remotes.empty());
    EXPECT_TRUE(results.balance_boards.empty());
    EXPECT_TRUE(backend.FindAttachedRemotes().remotes.empty());
    EXPECT_EQ(capture.Count("BluetoothFindFirstRadio: "), 2u);
    EXPECT_TRUE(capture.Contains("HID interface(s)."));
  }

  // Without a radio the attached devices are still found.
  {
    RadioScript script;
    s_script = &script;
    PipeDevice pipe;
    ASSERT_TRUE(pipe.Ready());
    WiimoteReal::WindowsScannerBackend backend(
        ScriptedFunctions(),
        [&] {
          return std::vector<WiimoteReal::HidInterface>{{pipe.Path(), HidInterfaceKind::Remote}};
        });
    LogCapture capture({"Wiimote"});
    const WiimoteReal::ScanResults results = backend.FindNewRemotes();
    ASSERT_EQ(results.remotes.size(), 1u);
    EXPECT_EQ(results.remotes[0]->GetDeviceId(), Common::WStringToUTF8(pipe.Path()));
    EXPECT_EQ(capture.Count("BluetoothFindFirstRadio: "), 2u);
    s_script = nullptr;
  }

  // The running scanner with a slot that wants a real remote: one search that pairs runs through
  // the platform's back-ends, the passes after it look for attached devices, and the pool stays
  // empty.
  Config::SetBase(Config::GetInfoForWiimoteSource(0), WiimoteReal::kRealSource);
  std::atomic<int> counts[2]{0, 0};
  LogCapture capture({"Wiimote"});
  WiimoteReal::WiimoteScanner& scanner = WiimoteReal::GetScanner();
  scanner.SetBackendFactory(
      [&]
      {
        auto list = WiimoteReal::WiimoteScanner::MakePlatformBackends();
        list.push_back(std::make_unique<CountingBackend>(counts));
        return list;
      });
  scanner.SetScanMode(WiimoteReal::ScanMode::ScanOnce);
  scanner.StartThread();
  ASSERT_TRUE(WaitFor([&] { return counts[1].load() >= 2; }, 30s));
  scanner.StopThread();
  EXPECT_EQ(counts[0].load(), 1);
  EXPECT_EQ(WiimoteReal::PoolSize(), 0u);
  EXPECT_EQ(capture.Count("BluetoothFindFirstRadio: "), 2u);
  EXPECT_TRUE(capture.Contains("Wiimote scanning thread has stopped."));
}
