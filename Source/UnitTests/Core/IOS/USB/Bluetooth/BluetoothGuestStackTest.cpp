// The emulated Bluetooth adapter driven by a guest Bluetooth stack in Python through the IOS
// device's USB V0 messages, posted through the IPC registers as Wii software posts them; the
// stack's btsnoop capture is then decoded by btmon and tshark.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "BluetoothFixture.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "Core/HW/WiimoteReal/HidPeer.h"
#include "Core/HW/WiimoteReal/HidapiWiimote.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaitFor.h"

namespace
{
using namespace BluetoothTest;

// The emulated remote, with the buttons the guest stack asks the test to hold added to its
// input.
class HeldButtonsRemote final : public WiimoteCommon::RemoteHidInterface
{
public:
  HeldButtonsRemote()
  {
    m_remote.m_input_callback = [this](u8 header, const u8* report, u32 size)
    {
      if (m_input_callback)
        m_input_callback(header, report, size);
    };
  }
  void OnLinked() override { m_remote.OnLinked(); }
  void OnUnlinked() override { m_remote.OnUnlinked(); }
  u8 GetBluetoothIndex() const override { return m_remote.GetBluetoothIndex(); }
  void SetBluetoothIndex(u8 index) override { m_remote.SetBluetoothIndex(index); }
  void PrepareUpdate(WiimoteEmu::InputSnapshot& snapshot, u8 sensor_bar_state) override
  {
    m_remote.PrepareUpdate(snapshot, sensor_bar_state);
    snapshot.buttons |= held;
  }
  void Update(const WiimoteEmu::InputSnapshot& snapshot) override { m_remote.Update(snapshot); }
  void OutputData(const u8* report, u32 size) override { m_remote.OutputData(report, size); }
  u16 GetPressedButtons() const override { return m_remote.GetPressedButtons() | held; }

  u16 held = 0;

private:
  WiimoteEmu::Wiimote m_remote{0, [] { return nullptr; }};
};

class BluetoothGuestStackTest : public AdapterFixture
{
protected:
  void SetUp() override
  {
    AdapterFixture::SetUp();
    if (HasFatalFailure())
      return;
    m_host->AccessWiimoteByIndex(0)->SetSource(&m_remote);
    Open();
  }
  void TearDown() override
  {
    if (m_host)
      m_host->AccessWiimoteByIndex(0)->SetSource(nullptr);
    AdapterFixture::TearDown();
  }

  // Lets a thousand ticks pass and handles the replies raised: events and ACL data go to the
  // stack and their endpoint is posted again.
  void Step()
  {
    const u32 taken = TakeInterrupt(0);
    if (taken != kAcknowledged && taken != 0)
      m_replies.push_back(taken);
    while (!m_replies.empty())
    {
      const u32 address = m_replies.front();
      m_replies.pop_front();
      const s32 result = static_cast<s32>(Memory().Read_U32(address + 4));
      if (address == kEvents.block || address == kACLIn.block)
      {
        const bool events = address == kEvents.block;
        ASSERT_GT(result, 0);
        ASSERT_LE(result, static_cast<s32>(kBufferSize));
        Bytes packet(static_cast<size_t>(result));
        Memory().CopyFromEmu(packet.data(), events ? kEvents.data : kACLIn.data, packet.size());
        Queue(events ? 0x81 : 0x82, packet);
        if (events)
          PostEndpointMessage(kEvents, 2, BluetoothEmuDevice::kEventEndpoint, kBufferSize);
        else
          PostEndpointMessage(kACLIn, 1, BluetoothEmuDevice::kACLInEndpoint, kBufferSize);
      }
      else
      {
        m_answered.push_back({address, result});
      }
    }
  }
  void Run(s64 ticks)
  {
    for (s64 waited = 0; waited < ticks; waited += kStep)
      Step();
  }
  // Runs until the block is answered, then a little longer for the events that follow.
  s32 RunUntilAnswered(u32 block)
  {
    for (s64 waited = 0; waited < kWait; waited += kStep)
    {
      Step();
      for (const auto& [address, result] : m_answered)
      {
        if (address == block)
        {
          m_answered.clear();
          Run(Milliseconds(2));
          return result;
        }
      }
    }
    ADD_FAILURE() << "no reply to " << block;
    return -1;
  }
  s64 Milliseconds(u32 ms) const
  {
    return static_cast<s64>(m_system.GetSystemTimers().GetTicksPerSecond()) * ms / 1000;
  }

  void Queue(u8 type, const Bytes& payload)
  {
    m_out.push_back(type);
    m_out.push_back(static_cast<u8>(payload.size()));
    m_out.push_back(static_cast<u8>(payload.size() >> 8));
    m_out.insert(m_out.end(), payload.begin(), payload.end());
  }

  // Serves the stack's frames until it is done or gone.
  void Serve(int connection)
  {
    const auto read = [connection](u8* into, size_t size)
    {
      size_t got = 0;
      while (got < size)
      {
        const ssize_t n = recv(connection, into + got, size - got, 0);
        if (n <= 0)
          return false;
        got += static_cast<size_t>(n);
      }
      return true;
    };
    for (;;)
    {
      u8 head[3];
      if (!read(head, sizeof(head)))
        return;
      Bytes payload(head[1] | (head[2] << 8));
      if (!read(payload.data(), payload.size()))
        return;
      switch (head[0])
      {
      case 0x01:
        PostCommand(payload);
        EXPECT_EQ(RunUntilAnswered(kCommand.block), static_cast<s32>(payload.size()));
        break;
      case 0x02:
        Memory().CopyToEmu(kACLOut.data, payload.data(), payload.size());
        PostEndpointMessage(kACLOut, 1, BluetoothEmuDevice::kACLOutEndpoint,
                            static_cast<u16>(payload.size()));
        EXPECT_EQ(RunUntilAnswered(kACLOut.block), 0);
        break;
      case 0x03:
      {
        u32 ms = 0;
        std::memcpy(&ms, payload.data(), std::min<size_t>(4, payload.size()));
        Run(Milliseconds(ms));
        break;
      }
      case 0x04:
        Hold(static_cast<u16>(payload[0] | (payload[1] << 8)));
        break;
      default:
        return;
      }
      Queue(0x7F, {});
      if (send(connection, m_out.data(), m_out.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(m_out.size()))
      {
        return;
      }
      m_out.clear();
      if (HasFatalFailure())
        return;
    }
  }

  // The emulated remote holds the buttons; a real one is sent a report 0x31 with them, which
  // it then repeats at every input period.
  void Hold(u16 buttons)
  {
    if (m_real_peer == nullptr)
    {
      m_remote.held = buttons;
      return;
    }
    if (buttons == 0)
      return;
    m_real_peer->Push(m_real_path,
                      fmt::format("31{:02x}{:02x}808080", buttons & 0xFF, buttons >> 8));
    // The report reaches the remote's queue at host speed, before the emulated time goes on.
    ASSERT_TRUE(
        WaitFor([&] { return m_real_peer->Queued(m_real_path) == 0; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Runs the stack with these extra arguments, serves it and checks its capture.
  void RunStackAndCheckItsCapture(const std::vector<std::string>& extra);

  HeldButtonsRemote m_remote;
  std::vector<std::pair<u32, s32>> m_answered;
  Bytes m_out;
  WiimoteRealTest::HidPeer* m_real_peer = nullptr;
  std::string m_real_path;
};

std::string SourceFile(const std::string& name)
{
  return std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/IOS/USB/Bluetooth/" + name;
}
} // namespace

void BluetoothGuestStackTest::RunStackAndCheckItsCapture(const std::vector<std::string>& extra)
{
  TestPeer::ScratchDir scratch;
  const std::string socket_path = scratch.File("stack.sock");
  const std::string capture = scratch.File("hci.btsnoop");
  const std::string result = scratch.File("result.txt");

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  // The endpoints the guest keeps posted: events, and ACL data for it.
  PostEndpointMessage(kEvents, 2, BluetoothEmuDevice::kEventEndpoint, kBufferSize);
  PostEndpointMessage(kACLIn, 1, BluetoothEmuDevice::kACLInEndpoint, kBufferSize);

  std::vector<std::string> argv{"/usr/bin/python3", SourceFile("guest_bt_stack.py"), socket_path,
                                capture, result};
  argv.insert(argv.end(), extra.begin(), extra.end());
  TestPeer::BackgroundProgram stack(argv);
  ASSERT_TRUE(stack.Started());
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 20000), 1) << "the stack did not connect";
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  Serve(connection);
  close(connection);
  close(listener);
  EXPECT_EQ(stack.Wait(std::chrono::seconds(20)), 0);
  std::string outcome;
  ASSERT_TRUE(File::ReadFileToString(result, outcome));
  EXPECT_EQ(outcome, "ok\n");

  // btmon decodes every packet of the capture.
  const TestPeer::PeerResult btmon = TestPeer::RunProgram({"btmon", "-r", capture});
  EXPECT_EQ(btmon.status, 0);
  for (const char* fault : {"alformed", "nvalid", "too short", "Unknown packet"})
    EXPECT_EQ(btmon.out.find(fault), std::string::npos) << fault << "\n" << btmon.out;
  EXPECT_NE(btmon.out.find("Accept Connection Request"), std::string::npos);
  EXPECT_NE(btmon.out.find("Address: FF:00:79:19:02:11"), std::string::npos) << "the local address";
  EXPECT_NE(btmon.out.find("PSM: 19 (0x0013)"), std::string::npos);

  // tshark finds the layers with the handle, the PSMs and the report ids.
  const auto fields = [&capture](const std::string& filter, const std::string& field)
  {
    return TestPeer::RunProgram(
               {"tshark", "-r", capture, "-Y", filter, "-T", "fields", "-e", field})
        .out;
  };
  const std::string protocols = fields("frame", "frame.protocols");
  for (const char* layer : {"bthci_cmd", "bthci_evt", "bthci_acl:btl2cap", "btsdp", "bthid"})
    EXPECT_NE(protocols.find(layer), std::string::npos) << layer;
  EXPECT_EQ(protocols.find("malformed"), std::string::npos);
  EXPECT_GE(Occurrences(fields("bthci_acl.chandle == 0x100", "bthci_acl.chandle"), "0x0100"), 30u);
  const std::string psms = fields("btl2cap.cmd_code == 0x02", "btl2cap.psm");
  for (const char* psm : {"0x0001", "0x0011", "0x0013"})
    EXPECT_NE(psms.find(psm), std::string::npos) << psm;
  const std::string sdp = fields("btsdp", "btsdp.pdu");
  for (const char* pdu : {"0x02", "0x03", "0x04", "0x05"})
    EXPECT_NE(sdp.find(pdu), std::string::npos) << "SDP PDU " << pdu;
  // The mode request, then reports 0x31 on the guest's interrupt channel.
  EXPECT_EQ(Occurrences(fields("bthid.transaction_type == 0x0a && bthid.data.protocol_code == 0x12",
                               "bthid.data.protocol_code"),
                        "0x12"),
            1u);
  EXPECT_GE(
      Occurrences(fields("bthid.data.protocol_code == 0x31", "bthid.data.protocol_code"), "0x31"),
      20u);
}

TEST_F(BluetoothGuestStackTest, AGuestStackConnectsRemoteZeroAndReadsItsReports)
{
  for (const char* tool : {"btmon", "tshark"})
  {
    if (!TestPeer::ProgramOnPath(tool))
      GTEST_SKIP() << tool << " is not installed (Tools/install-deps.sh)";
  }
  RunStackAndCheckItsCapture({});
}

// A real remote in slot 0, over the host's HID calls (here the test program's own, answered by
// the Python HID peer), serves the same stack: its reports reach the guest's interrupt channel
// and the guest's output reaches the device.
TEST_F(BluetoothGuestStackTest, ARealRemoteInItsSlotReportsThroughTheSameStack)
{
  for (const char* tool : {"btmon", "tshark"})
  {
    if (!TestPeer::ProgramOnPath(tool))
      GTEST_SKIP() << tool << " is not installed (Tools/install-deps.sh)";
  }
  TempFolder folder;
  WiimoteRealTest::HidPeer peer(folder);
  ASSERT_TRUE(peer.Ready());
  const std::string path = "/dev/hidraw-slot0";
  peer.Add(path, "0306", "remote", "Nintendo RVL-CNT-01");
  auto remote = std::make_unique<WiimoteReal::HidapiWiimote>(path);
  ASSERT_TRUE(remote->Connect(0));
  m_host->AccessWiimoteByIndex(0)->SetSource(remote.get());
  m_real_peer = &peer;
  m_real_path = path;
  RunStackAndCheckItsCapture({"real"});
  m_host->AccessWiimoteByIndex(0)->SetSource(nullptr);
  // The guest's LED report and reporting mode reached the device.
  const auto writes = peer.Writes(path);
  const auto wrote = [&](const std::string& hex)
  { return std::ranges::any_of(writes, [&](const auto& w) { return w.hex == hex; }); };
  EXPECT_TRUE(wrote("1110"));
  EXPECT_TRUE(wrote("120431"));
  remote.reset();
}
