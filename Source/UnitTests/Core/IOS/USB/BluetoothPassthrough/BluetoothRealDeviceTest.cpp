// The pass-through device through the guest's USB V0 messages, over the libusb adapter and a
// scripted controller in umockdev's testbed.

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AdapterFixture.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/ConfigLoaders/BaseConfigLoader.h"
#include "Core/Core.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "Core/IOS/USB/Bluetooth/BTReal.h"
#include "Core/IOS/USB/Bluetooth/LibUSBBluetoothAdapter.h"
#include "ScriptedController.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace BTPassthroughTest
{
using IOS::HLE::BluetoothRealDevice;

namespace
{
// Where the guest's requests, their vectors and buffers lie.
struct Slot
{
  // Start of the request block. Request puts the header in its first 0x40 bytes and the vector
  // table right behind, and the reply's return value is read from block + 4.
  u32 block;
  // Small inputs such as the endpoint number or message length, placed 0x10 apart, each with a
  // vector of its own.
  u32 fields;
  u32 data;
};
// Each kind of request has its own slot because event and ACL reads stay pending while commands go
// out; a shared block would overwrite a held request. The longest table, six vectors for a
// command, ends at block + 0x70, well below the fields at block + 0x100.
constexpr Slot kEvents{0x00020000, 0x00020100, 0x00021000};
constexpr Slot kACLIn{0x00022000, 0x00022100, 0x00023000};
constexpr Slot kCommand{0x00024000, 0x00024100, 0x00025000};
constexpr Slot kACLOut{0x00026000, 0x00026100, 0x00027000};
constexpr u32 kOpen = 0x00028000;

// HCI packets start with the opcode, low byte first, then the parameter length: this is opcode
// 0x0C03 with no parameters.
const Bytes kReset{0x03, 0x0C, 0x00};
// Opcode 0x0C12 with seven parameter bytes: a six-byte address and a flag. With the flag at 1
// every stored key goes; 0 deletes the key of the given address.
const Bytes kDeleteAllKeys{0x12, 0x0C, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
} // namespace

// Drives the device as a guest would. A test first plugs a controller, then opens the device,
// because the adapter is looked for by the end of OpenDevice. Requests are written into emulated
// memory, and answers to held endpoints arrive while AwaitAnswer keeps calling Update.
class BluetoothRealDeviceTest : public AdapterFixture
{
protected:
  // The main settings file of the test's user folder is the base layer.
  void SetUp() override
  {
    // The parent has to run first: it points the user folder at the scratch directory, and
    // LoadSettings takes the path of the main settings file from there.
    AdapterFixture::SetUp();
    ASSERT_EQ(Config::GetLayer(Config::LayerType::Base), nullptr);
    LoadSettings();
  }
  void TearDown() override
  {
    // The adapter goes before the controller it talks to.
    m_device.reset();
    // Members are destroyed in reverse order of declaration, which would take the controller
    // before the device, so both are reset explicitly here.
    m_controller.reset();
    // Leaves no base layer behind, which the assertion in the next test's SetUp relies on.
    Config::RemoveLayer(Config::LayerType::Base);
    AdapterFixture::TearDown();
  }

  // Reads the main settings file (again) into the base layer.
  static void LoadSettings()
  {
    // Dropping the old layer first lets a test call this again after it has rewritten the file.
    Config::RemoveLayer(Config::LayerType::Base);
    Config::InsertLayer(std::make_shared<Config::Layer>(ConfigLoaders::MakeBaseConfigLoader()));
  }
  static std::string MainSettingsFile() { return File::GetUserPath(File::F_MAINCONFIG_IDX); }

  // Replaces any earlier device. Opening is expected to succeed with 0 even when no adapter is
  // found, so the missing-adapter test can use this too.
  BluetoothRealDevice& OpenDevice()
  {
    m_device = std::make_shared<BluetoothRealDevice>(Kernel(), BluetoothRealDevice::kDeviceName);
    Memory().Write_U32(IOS::HLE::IPC_CMD_OPEN, kOpen);
    const auto reply = m_device->Open(IOS::HLE::OpenRequest(Memory(), kOpen));
    EXPECT_TRUE(reply && reply->return_value == 0);
    return *m_device;
  }

  // Builds an IOCtlV with the given input vectors and exactly one output vector, which covers
  // at.data for size bytes. Calling it again for a slot overwrites that slot's previous request,
  // so the earlier one must have been answered.
  IOS::HLE::IOCtlVRequest Request(const Slot& at, u32 request,
                                  const std::vector<std::pair<u32, u32>>& in, u32 size)
  {
    const u32 table = at.block + 0x40;
    // Clears the whole header, including the return value of an earlier reply at + 4, so
    // AwaitAnswer can't read a stale size.
    for (u32 offset = 0; offset < 0x40; offset += 4)
      Memory().Write_U32(0, at.block + offset);
    Memory().Write_U32(IOS::HLE::IPC_CMD_IOCTLV, at.block);
    Memory().Write_U32(request, at.block + 0x0C);
    Memory().Write_U32(static_cast<u32>(in.size()), at.block + 0x10);
    Memory().Write_U32(1, at.block + 0x14);
    Memory().Write_U32(table, at.block + 0x18);
    // Each vector is an address and a length, 8 bytes together. With two inputs at block 0x20000
    // they lie at 0x20040 and 0x20048, and the output vector follows at 0x20050.
    u32 vector = table;
    for (const auto& [address, length] : in)
    {
      Memory().Write_U32(address, vector);
      Memory().Write_U32(length, vector + 4);
      vector += 8;
    }
    Memory().Write_U32(at.data, vector);
    Memory().Write_U32(size, vector + 4);
    return IOS::HLE::IOCtlVRequest(Memory(), at.block);
  }

  // A guest HCI command: the five fields of a control message, its length little-endian as
  // the guest writes it.
  std::optional<IOS::HLE::IPCReply> Command(const Bytes& packet, u16 length = 0)
  {
    // Zero stands for the packet's real size. A test passes another value to announce a message
    // shorter than its packet.
    if (length == 0)
      length = static_cast<u16>(packet.size());
    const u32 f = kCommand.fields;
    // Request type 0x20 with request, value and index all 0: the same setup bytes that CommandLine
    // expects at the controller.
    Memory().Write_U8(0x20, f);
    Memory().Write_U8(0x00, f + 0x10);
    Memory().Write_U16(0, f + 0x20);
    Memory().Write_U16(0, f + 0x30);
    // Swapped by hand: a length of 0x000A is written as 0x0A00. The output vector below takes the
    // length unswapped.
    Memory().Write_U16(static_cast<u16>((length >> 8) | (length << 8)), f + 0x40);
    Memory().CopyToEmu(kCommand.data, packet.data(), packet.size());
    return m_device->IOCtlV(Request(
        kCommand, 0, {{f, 1}, {f + 0x10, 1}, {f + 0x20, 2}, {f + 0x30, 2}, {f + 0x40, 2}}, length));
  }

  // Bulk (1) or interrupt (2) message on endpoint with a buffer of length bytes.
  std::optional<IOS::HLE::IPCReply> Endpoint(const Slot& at, u32 request, u8 endpoint, u16 length)
  {
    // Two inputs are enough here, the endpoint number and the length, and unlike in Command the
    // length is not swapped.
    Memory().Write_U8(endpoint, at.fields);
    Memory().Write_U16(length, at.fields + 0x10);
    return m_device->IOCtlV(Request(at, request, {{at.fields, 1}, {at.fields + 0x10, 2}}, length));
  }

  // The packet has to be in guest memory before the request is issued, since the device reads it
  // from there.
  std::optional<IOS::HLE::IPCReply> ACLOut(const Bytes& packet)
  {
    Memory().CopyToEmu(kACLOut.data, packet.data(), packet.size());
    return Endpoint(kACLOut, 1, 0x02, static_cast<u16>(packet.size()));
  }

  // Holds an event endpoint of `size` bytes and updates the device until it is answered.
  Bytes NextGuestEvent(u16 size = 0x400)
  {
    // No immediate reply means that the device holds the request; the answer comes later through
    // Update.
    const auto reply = Endpoint(kEvents, 2, 0x81, size);
    EXPECT_FALSE(reply.has_value());
    return AwaitAnswer(kEvents);
  }
  Bytes NextGuestACL()
  {
    const auto reply = Endpoint(kACLIn, 1, 0x82, 0x400);
    EXPECT_FALSE(reply.has_value());
    return AwaitAnswer(kACLIn);
  }
  // Waits for the answer to a request already held at this slot. Use it directly when the endpoint
  // was handed over earlier, as issuing the request again would replace the held one.
  Bytes AwaitAnswer(const Slot& at)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
    {
      // Adapter data reaches the held endpoints through Update, so it runs before each short wait
      // rather than once.
      m_device->Update();
      const std::optional<u32> address = NextReplyAddress(std::chrono::milliseconds(2));
      if (address)
      {
        // With both endpoints held, the answers must come in the order the test awaits them; a
        // reply for the other slot fails here.
        EXPECT_EQ(*address, at.block);
        // The return value is the number of bytes delivered. Zero or a negative error yields an
        // empty result instead of a huge unsigned length.
        const s32 size = static_cast<s32>(Memory().Read_U32(at.block + 4));
        return size > 0 ? ReadBytes(at.data, static_cast<u32>(size)) : Bytes{};
      }
    }
    // A non-fatal failure: the caller goes on with an empty result, so its own comparison normally
    // fails as well.
    ADD_FAILURE() << "no answer";
    return {};
  }

  // A controller on port 1 playing the script.
  ScriptedController& Controller(const std::string& script, u16 vid = 0x0A12, u16 pid = 0x0001)
  {
    // The replay script stays empty because ScriptedController plays the traffic on this node. The
    // device must be plugged before that object is created for it.
    PlugController(1, vid, pid, "");
    m_controller = std::make_unique<ScriptedController>(m_testbed, ControllerNode(1), script);
    return *m_controller;
  }

  std::shared_ptr<BluetoothRealDevice> m_device;
  std::unique_ptr<ScriptedController> m_controller;
};

// One reset from the guest becomes three commands at the controller: the reset, the deletion of
// all keys and the storing of the saved ones. The guest sees the completions of all three.
TEST_F(BluetoothRealDeviceTest, GuestTrafficReachesTheAdapterAndBack)
{
  // One stored key: the reset pushes it back into the controller.
  Config::SetBase(Config::MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS,
                  std::string("00:11:22:33:44:55=00112233445566778899aabbccddeeff"));
  // Opcode 0x0C11 with 0x17 = 23 parameter bytes: a count of 1, six address bytes and sixteen key
  // bytes. The address goes out in reverse, so the one written as 00:11:22:33:44:55 starts with
  // 0x55.
  Bytes store{0x11, 0x0C, 0x17, 0x01, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
  // Multiples of 0x11 from 0x00 to 0xFF give the same sixteen key bytes as the setting above.
  for (int i = 0; i < 16; ++i)
    store.push_back(static_cast<u8>(i * 0x11));
  const Bytes read_version{0x01, 0x10, 0x00};
  const Bytes read_address{0x09, 0x10, 0x00};
  // An 8761BU's version (HCI 0x0A, revision 0x000B, subversion 0x8761).
  const Bytes version =
      CommandComplete(0x1001, {0x00, 0x0A, 0x0B, 0x00, 0x0A, 0x5D, 0x00, 0x61, 0x87});
  const Bytes address = CommandComplete(0x1009, {0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
  // The first two bytes hold the connection handle and packet flags (0x2001), the next two the
  // data length of 4.
  const Bytes acl{0x01, 0x20, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04};
  const std::string script =
      CommandLine(kReset) + EventLine(CommandComplete(0x0C03, {0x00})) +
      CommandLine(kDeleteAllKeys) + EventLine(CommandComplete(0x0C12, {0x00, 0x00, 0x00})) +
      CommandLine(store) + EventLine(CommandComplete(0x0C11, {0x00, 0x01})) +
      CommandLine(read_version) + EventLine(version) + CommandLine(read_address) +
      EventLine(address) + ACLOutLine(acl) + ACLInLine(acl);
  ScriptedController& controller = Controller(script);
  OpenDevice();

  const auto reset = Command(kReset);
  ASSERT_TRUE(reset.has_value());
  // A command's return value is its length: two opcode bytes and the length byte.
  EXPECT_EQ(reset->return_value, 3);
  EXPECT_EQ(NextGuestEvent(), CommandComplete(0x0C03, {0x00}));
  EXPECT_EQ(NextGuestEvent(), CommandComplete(0x0C12, {0x00, 0x00, 0x00}));
  EXPECT_EQ(NextGuestEvent(), CommandComplete(0x0C11, {0x00, 0x01}));
  // Both commands are issued without waiting for an event; the device must hold back the second
  // until the first completes.
  Command(read_version);
  Command(read_address);
  EXPECT_EQ(NextGuestEvent(), version);
  EXPECT_EQ(NextGuestEvent(), address);
  const auto sent = ACLOut(acl);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->return_value, 0);
  EXPECT_EQ(NextGuestACL(), acl);

  const auto received = controller.ReceivedTransfers();
  // Five commands and one ACL packet.
  ASSERT_EQ(received.size(), 6u);
  for (const auto& transfer : received)
    EXPECT_TRUE(transfer.expected) << transfer.hex;
  // One command at a time: each waited for the completion of the one before.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(received[i].events_before, static_cast<int>(i));
}

TEST_F(BluetoothRealDeviceTest, VendorCommandsOfTheConsolesModuleAreAnsweredForOtherAdapters)
{
  // With an empty script the controller expects nothing and answers nothing, so the events below
  // must come from the device itself.
  ScriptedController& controller = Controller("");
  OpenDevice();
  for (const u16 opcode : {0xFC4C, 0xFC4F})
  {
    const auto reply = Command({static_cast<u8>(opcode), static_cast<u8>(opcode >> 8), 0x00});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->return_value, 3);
    // The made-up completion has three parameter bytes, one command credit and the opcode, with no
    // status byte after them.
    EXPECT_EQ(NextGuestEvent(),
              (Bytes{0x0E, 0x03, 0x01, static_cast<u8>(opcode), static_cast<u8>(opcode >> 8)}));
  }
  // Transfers arrive asynchronously, so a command wrongly passed on gets time to show up before
  // the list is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(controller.ReceivedTransfers().empty());
}

TEST_F(BluetoothRealDeviceTest, TheConsolesOwnModuleGetsEverythingUnchanged)
{
  // Opcode 0xFC4C, one of the two answered locally for other adapters, has to reach this
  // controller.
  const Bytes vendor{0x4C, 0xFC, 0x00};
  // Read Buffer Size result: ACL packets of 0x0153 = 339 bytes, SCO packets of 64 bytes, eight ACL
  // buffers and no SCO buffers.
  const Bytes buffer_size =
      CommandComplete(0x1005, {0x00, 0x53, 0x01, 0x40, 0x08, 0x00, 0x00, 0x00});
  ScriptedController& controller = Controller(
      CommandLine(vendor) + EventLine(CommandComplete(0xFC4C, {0x00})) + EventLine(buffer_size),
      0x057E, 0x0305);
  OpenDevice();
  ASSERT_TRUE(m_device->GetAdapter()->IsWiiBTModule());
  Command(vendor);
  EXPECT_EQ(NextGuestEvent(), CommandComplete(0xFC4C, {0x00}));
  EXPECT_EQ(NextGuestEvent(), buffer_size);
  EXPECT_TRUE(controller.AllReceived());
}

TEST_F(BluetoothRealDeviceTest, ForeignAdaptersHaveTheirTrafficAdjusted)
{
  // The QoS setup that follows a connection to handle 0x0123.
  const Bytes qos{0x07, 0x08, 0x14, 0x23, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  0xFF, 0xFF, 0xFF, 0x10, 0x27, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  // The command is 0x0807 with 0x14 = 20 parameter bytes. No guest request sends it: the device
  // issues it itself when it processes the connection event at the end of this test.
  ScriptedController& controller = Controller(CommandLine(qos));
  OpenDevice();
  LogCapture log({"IOS_WIIMOTE"});

  // Status and ACL packet count as the adapter reports them, then as the guest must see them.
  struct Case
  {
    u8 status;
    u16 adapter_packets;
    u8 status_out;
    u16 packets_out;
  };
  // Eight packets are fewer than the limit of ten and stay, with a log line; sixteen are cut to
  // ten. A failed read (status 0x0C) is turned into a success with ten packets, whatever count
  // came with it.
  for (const Case& c : {Case{0x00, 8, 0x00, 8}, Case{0x00, 16, 0x00, 10}, Case{0x0C, 3, 0x00, 10}})
  {
    // The adapter's own sizes, 0x03FD = 1021 bytes for ACL and 0x10 for SCO with five SCO buffers,
    // are replaced by 339, 64 and 0.
    const Bytes event = CommandComplete(
        0x1005, {c.status, 0xFD, 0x03, 0x10, static_cast<u8>(c.adapter_packets), 0x00, 0x05, 0x00});
    EXPECT_EQ(m_device->ProcessHCIEvent(event),
              CommandComplete(0x1005, {c.status_out, 0x53, 0x01, 0x40,
                                       static_cast<u8>(c.packets_out), 0x00, 0x00, 0x00}))
        << c.adapter_packets;
  }
  // A truncated Read Buffer Size completion grows to its full size rather than being read past.
  EXPECT_EQ(m_device->ProcessHCIEvent({0x0E, 0x04, 0x01, 0x05, 0x10, 0x00}).size(), 13u);
  const std::string text = log.Take();
  EXPECT_NE(text.find("HCI_CMD_READ_BUFFER_SIZE num_acl_pkts(8) < ACL_PKT_NUM(10)"),
            std::string::npos);
  EXPECT_NE(text.find("HCI_CMD_READ_BUFFER_SIZE status: 0x0c."), std::string::npos);

  // Connection Complete with status 0 for handle 0x0123, then the peer's address, the link type
  // and the encryption mode.
  const Bytes connected{0x03, 0x0B, 0x00, 0x23, 0x01, 1, 2, 3, 4, 5, 6, 0x01, 0x00};
  EXPECT_EQ(m_device->ProcessHCIEvent(connected), connected);
  // The event itself comes back unchanged, while the QoS command is sent as a side effect and
  // reaches the controller some time later.
  EXPECT_TRUE(controller.WaitUntil(&ScriptedController::AllReceived));
  EXPECT_TRUE(controller.ReceivedTransfers().at(0).expected);
}

TEST_F(BluetoothRealDeviceTest, LinkKeysFromTheControllerAreSavedAndDeletedOnRequest)
{
  // Link Key Notification with 23 parameter bytes: the reversed address, the sixteen key bytes and
  // the key type.
  const Bytes notification{0x18, 0x17, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xA0,
                           0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
                           0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x00};
  Bytes second = notification;
  // The first address byte is the last one in written form, so this second key belongs to
  // 01:02:03:04:05:07.
  second[2] = 0x07;
  Bytes delete_one{0x12, 0x0C, 0x07, 0x07, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00};
  Controller(EventLine(notification) + EventLine(second) + CommandLine(delete_one));
  OpenDevice();
  EXPECT_EQ(NextGuestEvent(), notification);
  EXPECT_EQ(NextGuestEvent(), second);
  EXPECT_EQ(m_device->GetLinkKeys().size(), 2u);
  Command(delete_one);
  EXPECT_EQ(m_device->GetLinkKeys().size(), 1u);
  // A delete whose message is shorter than its parameters touches nothing.
  Command({0x12, 0x0C, 0x07, 0x06}, 4);
  EXPECT_EQ(m_device->GetLinkKeys().size(), 1u);
  // Destroying the device is what writes its keys to the setting, so the check must come after
  // this.
  m_device.reset();
  EXPECT_EQ(Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS),
            "01:02:03:04:05:06=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
}

TEST_F(BluetoothRealDeviceTest, ALongEventIsCutToTheGuestsBuffer)
{
  // Two header bytes and 0x20 = 32 of payload make the 34 bytes named in the log message.
  Bytes event{0xFE, 0x20};
  for (u8 i = 0; i < 0x20; ++i)
    event.push_back(i);
  Controller(EventLine(event));
  OpenDevice();
  LogCapture log({"IOS_WIIMOTE"});
  // The event is cut without touching its header: the length byte the guest receives still says
  // 0x20.
  EXPECT_EQ(NextGuestEvent(16), Bytes(event.begin(), event.begin() + 16));
  EXPECT_TRUE(log.Contains("34 bytes from the adapter for the guest's 16-byte buffer"));
}

TEST_F(BluetoothRealDeviceTest, SyncButtonEventsAreFaked)
{
  // A real event waits at the adapter throughout, to show that the faked one is delivered ahead of
  // it.
  Controller(EventLine({0xFE, 0x00}));
  OpenDevice();
  using State = BluetoothRealDevice::SyncButtonState;
  // A press shorter than ten seconds.
  m_device->FeedSyncButton(true);
  EXPECT_EQ(m_device->GetSyncButtonState(), State::Held);
  m_device->FeedSyncButton(true);
  EXPECT_EQ(m_device->GetSyncButtonState(), State::Held);
  m_device->FeedSyncButton(false);
  EXPECT_EQ(m_device->GetSyncButtonState(), State::Pressed);
  EXPECT_EQ(NextGuestEvent(), (Bytes{0xFF, 0x01, 0x08}));
  // Once the faked event is delivered, further presses are ignored until a release, so one press
  // yields one event.
  EXPECT_EQ(m_device->GetSyncButtonState(), State::Ignored);
  // Events come from the adapter again; the next release re-arms the button.
  EXPECT_EQ(NextGuestEvent(), (Bytes{0xFE, 0x00}));
  m_device->FeedSyncButton(true);
  EXPECT_EQ(m_device->GetSyncButtonState(), State::Ignored);
  m_device->FeedSyncButton(false);
  EXPECT_EQ(m_device->GetSyncButtonState(), State::Unpressed);
  // Asks for the long-press event directly, without ten seconds of holding.
  m_device->HoldSyncButton();
  EXPECT_EQ(NextGuestEvent(), (Bytes{0xFF, 0x01, 0x09}));
}

// The button held for ten seconds as a host polls it, with the core delivering events between
// the polls. The press is timed by the device's stopwatch on the steady clock, which nothing
// can move on, so this test takes those ten seconds.
TEST_F(BluetoothRealDeviceTest, HoldingTheSyncButtonTenSecondsFakesTheHeldEvent)
{
  Controller(EventLine({0xFE, 0x00}));
  OpenDevice();
  using State = BluetoothRealDevice::SyncButtonState;
  // Taken before the press, so the time measured from here can't be shorter than what the device's
  // stopwatch counts.
  const auto pressed_at = std::chrono::steady_clock::now();
  m_device->FeedSyncButton(true);
  // While the button is down the adapter's events reach the guest unchanged.
  EXPECT_EQ(NextGuestEvent(), (Bytes{0xFE, 0x00}));
  // An endpoint stays held during the whole loop; an event sent too early would be seen as a reply
  // to it.
  ASSERT_FALSE(Endpoint(kEvents, 2, 0x81, 0x400).has_value());
  const auto limit = pressed_at + std::chrono::seconds(30);
  while (m_device->GetSyncButtonState() == State::Held && std::chrono::steady_clock::now() < limit)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_device->FeedSyncButton(true);
    // Once the state has changed, Update must not run here: it would deliver the faked event and
    // move the state on before the checks below.
    if (m_device->GetSyncButtonState() == State::Held)
    {
      m_device->Update();
      ASSERT_FALSE(NextReplyAddress(std::chrono::milliseconds(1)).has_value())
          << "an event for a button still held";
    }
  }
  ASSERT_EQ(m_device->GetSyncButtonState(), State::LongPressed);
  EXPECT_GT(std::chrono::steady_clock::now() - pressed_at, std::chrono::milliseconds(10000));
  // Letting go after a long press is no short press.
  m_device->FeedSyncButton(false);
  EXPECT_EQ(m_device->GetSyncButtonState(), State::LongPressed);
  // Answers the endpoint held since before the loop, so no new request is made.
  EXPECT_EQ(AwaitAnswer(kEvents), (Bytes{0xFF, 0x01, 0x09}));
  EXPECT_EQ(m_device->GetSyncButtonState(), State::Ignored);
  m_device->FeedSyncButton(false);
  EXPECT_EQ(m_device->GetSyncButtonState(), State::Unpressed);
}

TEST_F(BluetoothRealDeviceTest, SavestatesKeepTheHeldEndpoints)
{
  const Bytes read_address{0x09, 0x10, 0x00};
  const Bytes acl{0x01, 0x20, 0x00, 0x00};
  // The controller answers only once the command has come.
  Controller(CommandLine(read_address) + EventLine({0xFE, 0x01, 0x42}) + ACLInLine(acl));
  OpenDevice();
  // Both requests are pending when the state is saved, and their blocks stay in guest memory for
  // the new device to find.
  EXPECT_FALSE(Endpoint(kEvents, 2, 0x81, 0x400).has_value());
  EXPECT_FALSE(Endpoint(kACLIn, 1, 0x82, 0x400).has_value());
  std::vector<u8> state = SaveToBuffer([&](PointerWrap& p) { m_device->DoState(p); });

  // A fresh device takes the endpoints back from the guest's requests and answers them.
  m_device->Close(0);
  m_device = std::make_shared<BluetoothRealDevice>(Kernel(), BluetoothRealDevice::kDeviceName);
  EXPECT_TRUE(LoadFromBuffer(state, [&](PointerWrap& p) { m_device->DoState(p); }));
  Memory().Write_U32(IOS::HLE::IPC_CMD_OPEN, kOpen);
  m_device->Open(IOS::HLE::OpenRequest(Memory(), kOpen));
  // This releases the scripted event and the ACL packet, which come in the order they are awaited
  // below.
  Command(read_address);
  EXPECT_EQ(AwaitAnswer(kEvents), (Bytes{0xFE, 0x01, 0x42}));
  EXPECT_EQ(AwaitAnswer(kACLIn), acl);

  // A state of the emulated host is refused, and so is one whose endpoint is no request.
  std::vector<u8> emulated = SaveToBuffer(
      [](PointerWrap& p)
      {
        // A single false in first place is enough to mark the state as belonging to the emulated
        // host.
        bool passthrough = false;
        p.Do(passthrough);
      });
  EXPECT_FALSE(LoadFromBuffer(emulated, [&](PointerWrap& p) { m_device->DoState(p); }));
  // Wipes the input vector count of the event request that the saved state points to. The load
  // still succeeds, but logs that address as no transfer.
  Memory().Write_U32(0, kEvents.block + 0x10);
  LogCapture log({"IOS_WIIMOTE"});
  EXPECT_TRUE(LoadFromBuffer(state, [&](PointerWrap& p) { m_device->DoState(p); }));
  EXPECT_TRUE(log.Contains("The savestate's event endpoint at 00020000 is not a transfer"));
}

TEST_F(BluetoothRealDeviceTest, LinkKeysRoundTripThroughThePrivateSettingsFile)
{
  struct Case
  {
    const char* entry;
    // The entry as it is written back; empty when it is dropped.
    const char* saved;
  };
  // Entries without '=' or with a malformed address are dropped. Dashes are accepted and written
  // back as colons, and an invalid digit pair such as 0g becomes 00. An odd last digit forms a
  // byte of its own, so 123 gives 12 03. Digits past the 32nd are cut off.
  const Case cases[] = {
      // Four digits: two bytes and fourteen zeros, written back with all 32 digits.
      {"00:11:22:33:44:55=0011", "00:11:22:33:44:55=00110000000000000000000000000000"},
      {"00:11:22:33:44:56", ""},
      {"zz:11:22:33:44:57=00112233", ""},
      {"00-11-22-33-44-58=0g11", "00:11:22:33:44:58=00110000000000000000000000000000"},
      {"00:11:22:33:44:59=123", "00:11:22:33:44:59=12030000000000000000000000000000"},
      {"00:11:22:33:44:5a=00112233445566778899AABBCCDDEEFF0102",
       "00:11:22:33:44:5a=00112233445566778899aabbccddeeff"},
  };
  std::string text;
  std::string expected;
  for (const Case& c : cases)
  {
    text += std::string(c.entry) + ",";
    if (*c.saved != '\0')
      expected += std::string(expected.empty() ? "" : ",") + c.saved;
  }
  // An empty entry and a later entry for an address already given, which replaces it.
  text += ",00:11:22:33:44:55=ff";
  // The first entry's address takes 17 characters and '=' one more, so its 32 key digits start at
  // index 18.
  expected.replace(18, 32, "ff000000000000000000000000000000");
  ASSERT_TRUE(File::CreateFullPath(MainSettingsFile()));
  ASSERT_TRUE(File::WriteStringToFile(MainSettingsFile(),
                                      "[BluetoothPassthrough]\nLinkKeys = " + text + "\n"));
  LoadSettings();

  LogCapture log({"IOS_WIIMOTE"});
  m_device = std::make_shared<BluetoothRealDevice>(Kernel(), BluetoothRealDevice::kDeviceName);
  // Two of the six cases are dropped, and the repeated address replaces its entry instead of
  // adding a fifth.
  EXPECT_EQ(m_device->GetLinkKeys().size(), 4u);
  const BluetoothRealDevice::Address address{0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
  // Fatal on failure, because at() on the next line would throw for a missing address.
  ASSERT_EQ(m_device->GetLinkKeys().count(address), 1u);
  EXPECT_EQ(m_device->GetLinkKeys().at(address)[0], 0xFF);
  // Puts the keys back into the setting in their normalised form, which Config::Save then writes
  // to the file.
  m_device.reset();
  EXPECT_TRUE(log.Contains("Malformed MAC address (zz:11:22:33:44:57). Skipping loading of "
                           "current link key."));

  Config::Save();
  std::string written;
  ASSERT_TRUE(File::ReadFileToString(MainSettingsFile(), written));
  EXPECT_NE(written.find("LinkKeys = " + expected + "\n"), std::string::npos) << written;
  // The keys are in the clear: the file is the user's alone.
  struct stat status
  {
  };
  ASSERT_EQ(stat(MainSettingsFile().c_str(), &status), 0);
  // The mask strips the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // And they come back from the file as they were.
  LoadSettings();
  // Keys are read when the device is constructed; it needs no opening and no controller.
  m_device = std::make_shared<BluetoothRealDevice>(Kernel(), BluetoothRealDevice::kDeviceName);
  EXPECT_EQ(BluetoothRealDevice::FormatLinkKeys(m_device->GetLinkKeys()), expected);
}

TEST_F(BluetoothRealDeviceTest, AResetPushesAtMostElevenStoredKeys)
{
  std::string text;
  // Twelve keys, one more than a single command can carry. Entry 10, for instance, reads
  // 00:00:00:00:00:0a=0a.
  for (int i = 0; i < 12; ++i)
    text += fmt::format("{}00:00:00:00:00:{:02x}=0{:x}", i ? "," : "", i, i);
  Config::SetBase(Config::MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS, text);
  // Each entry takes 22 bytes, 6 of address and 16 of key. Eleven of them and the count byte make
  // 243, which fits the one-byte parameter length; twelve would need 265.
  Bytes store{0x11, 0x0C, 22 * 11 + 1, 11};
  for (int i = 0; i < 11; ++i)
  {
    // The reversed address puts i first, followed by five zeros and the first key byte, again i.
    // The resize below adds the other fifteen key bytes as zeros.
    const Bytes entry{static_cast<u8>(i), 0, 0, 0, 0, 0, static_cast<u8>(i)};
    store.insert(store.end(), entry.begin(), entry.end());
    store.resize(store.size() + 15);
  }
  Controller(CommandLine(kReset) + EventLine(CommandComplete(0x0C03, {0x00})) +
             CommandLine(kDeleteAllKeys) + EventLine(CommandComplete(0x0C12, {0x00, 0x00, 0x00})) +
             CommandLine(store) + EventLine(CommandComplete(0x0C11, {0x00, 0x0B})));
  OpenDevice();
  Command(kReset);
  // Waiting for each completion also drives the sequence on, since the next command is sent after
  // the previous one has completed.
  for (int i = 0; i < 3; ++i)
    NextGuestEvent();
  EXPECT_TRUE(m_controller->AllReceived());
  for (const auto& transfer : m_controller->ReceivedTransfers())
    EXPECT_TRUE(transfer.expected) << transfer.hex;
}

TEST_F(BluetoothRealDeviceTest, TheKernelCreatesThePassthroughDeviceWhenEnabled)
{
  // The setting has to be in place before the boot, which decides which class answers under the
  // device name.
  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_ENABLED, true);
  Kernel().BootIOS(IOS::HLE::kDefaultIOSTitleId);
  EXPECT_NE(std::dynamic_pointer_cast<BluetoothRealDevice>(
                Kernel().GetDeviceByName(BluetoothRealDevice::kDeviceName)),
            nullptr);
  // Switching it off covers the emulated device under the same name and also leaves the setting
  // disabled for later tests.
  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_ENABLED, false);
  Kernel().BootIOS(IOS::HLE::kDefaultIOSTitleId);
  EXPECT_NE(std::dynamic_pointer_cast<IOS::HLE::BluetoothEmuDevice>(
                Kernel().GetDeviceByName(BluetoothRealDevice::kDeviceName)),
            nullptr);
}

TEST_F(BluetoothRealDeviceTest, WithoutAnAdapterTheGuestIsAnsweredAndTheCoreAskedToStop)
{
  // Must exist before the device is opened, as the alert is raised by then.
  AlertRecorder alerts;
  OpenDevice();
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Could not find any usable Bluetooth USB adapter"));
  // The stop waits for the host; the guest's requests meanwhile do no harm.
  Core::HostDispatchJobs(m_system);
  const auto reset = Command(kReset);
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->return_value, 3);
  // The request is held as usual, and with no adapter nothing ever answers it.
  EXPECT_FALSE(Endpoint(kEvents, 2, 0x81, 0x400).has_value());
  m_device->Update();
  EXPECT_FALSE(NextReplyAddress(std::chrono::milliseconds(20)).has_value());
  EXPECT_TRUE(m_device->Close(0).has_value());
  // The command, the endpoint request, the update and the close raised no second alert.
  EXPECT_EQ(alerts.texts().size(), 1u);
}
} // namespace BTPassthroughTest
