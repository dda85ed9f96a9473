/*
 * Drives the emulated adapter and its remotes directly, without a real Bluetooth stack, and
 * compares the exact bytes that come back. Guest traffic goes in as ACL packets, HCI commands or
 * IPC requests, and the answers are read from the adapter's ACL pool and event queue or, once the
 * device is open, from the buffers the test posted. Most expectations depend on numbering fixed by
 * call order: remote 0 has handle 0x100 and the first channels opened get the device CIDs 0x40 and
 * 0x41. Take and TakeEvents therefore also serve to throw away setup traffic before a check.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BluetoothFixture.h"
#include "Common/ChunkFile.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/WII_IPC.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "Core/IOS/USB/Common.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using namespace BluetoothTest;
using BluetoothHostTest = HostFixture;
// The Wii's clock paces the input poll.
using BluetoothPollTest = HostFixture;
} // namespace

// Follows one report each way over the two HID channels. The device's ends are CIDs 0x40 and 0x41,
// and the guest's ends are 0x81 for control and 0x83 for interrupt, so a packet sent to 0x40 is
// answered on 0x81.
TEST_F(BluetoothHostTest, ARemoteConnectsOpensItsHidChannelsAndSendsReports)
{
  OpenHidChannels();
  // Output report on the control channel: handshake first, then the report to the remote.
  Send(L2CAP(0x40, {0x52, 0x12, 0x00, 0x31}));
  std::vector<Bytes> out = Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], L2CAP(0x81, {0x00}));
  ASSERT_EQ(m_remote.outputs.size(), 1u);
  // The leading 0x52 is the HID transaction header for setting an output report. It is taken off
  // before the remote sees the data, so four bytes sent become three received.
  EXPECT_EQ(m_remote.outputs[0], (Bytes{0x12, 0x00, 0x31}));

  // Input polls: reports go out wrapped 0xA1 on the guest's interrupt channel.
  m_remote.buttons = 0x0800;
  WiimoteEmu::InputSnapshot snapshot;
  const int result = Remote().PrepareInput(snapshot, m_system.GetWiiIPC().GetGPIOOutput());
  // The value returned here has to be handed on to UpdateInput, which is the call that makes the
  // report go out.
  EXPECT_EQ(result, 2);
  snapshot.buttons = 0x0800;
  Remote().UpdateInput(result, snapshot);
  out = Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], L2CAP(0x83, {0xA1, 0x30, 0x08, 0x00}));
}

// Checks CID allocation and the answers on the signalling channel, CID 1. Device CIDs start at
// 0x40, and the lowest free one is given out, so the numbers expected below depend on the order of
// the requests.
TEST_F(BluetoothHostTest, SignallingFollowsTheChannelRules)
{
  Accept();
  // The guest opens SDP, then HID control twice: the second is refused.
  Send(L2CAP(1, Cat({Command(0x02, 1, Cat({LE16(0x01), LE16(0x50)})),
                     Command(0x02, 2, Cat({LE16(0x11), LE16(0x51)})),
                     Command(0x02, 3, Cat({LE16(0x11), LE16(0x52)}))})));
  // The three commands travelled in one L2CAP packet, yet each gets a reply packet of its own,
  // matched to its request by the identifier 1, 2 or 3.
  std::vector<Bytes> out = Take();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], L2CAP(1, Command(0x03, 1, Cat({LE16(0x40), LE16(0x50), LE16(0), LE16(0)}))));
  EXPECT_EQ(out[1], L2CAP(1, Command(0x03, 2, Cat({LE16(0x41), LE16(0x51), LE16(0), LE16(0)}))));
  // A refusal carries device CID 0 and result 4, no resources. The guest's own CID 0x52 is still
  // echoed so that it can tell which request failed.
  EXPECT_EQ(out[2], L2CAP(1, Command(0x03, 3, Cat({LE16(0), LE16(0x52), LE16(4), LE16(0)}))));

  // Configuration with an MTU option echoes it; the MTU is kept.
  const Bytes mtu_option{0x01, 0x02, 0x80, 0x00};
  Send(L2CAP(1, Command(0x04, 7, Cat({LE16(0x41), LE16(0), mtu_option}))));
  out = Take();
  ASSERT_EQ(out.size(), 1u);
  // The request names the device's end, 0x41, while the response names the guest's end, 0x51. The
  // option bytes 0x80 0x00 are little-endian, giving an MTU of 128.
  EXPECT_EQ(out[0], L2CAP(1, Command(0x05, 7, Cat({LE16(0x51), LE16(0), LE16(0), mtu_option}))));
  EXPECT_EQ(Remote().GetChannels().at(0x41).remote_mtu, 0x80);

  // Disconnection frees the CID, and the next channel takes it again.
  Send(L2CAP(1, Command(0x06, 8, Cat({LE16(0x40), LE16(0x50)}))));
  out = Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], L2CAP(1, Command(0x07, 8, Cat({LE16(0x40), LE16(0x50)}))));
  Send(L2CAP(1, Command(0x02, 9, Cat({LE16(0x13), LE16(0x53)}))));
  out = Take();
  ASSERT_EQ(out.size(), 1u);
  // With 0x40 released and 0x41 still in use by HID control, the interrupt channel gets 0x40. CIDs
  // are thus not tied to a PSM.
  EXPECT_EQ(out[0], L2CAP(1, Command(0x03, 9, Cat({LE16(0x40), LE16(0x53), LE16(0), LE16(0)}))));
}

TEST_F(BluetoothHostTest, MalformedGuestPacketsAreDroppedWithoutAlerts)
{
  AlertRecorder alerts;
  Accept();
  // A command that claims more bytes than the packet holds ends the walk; the command before it
  // is still answered.
  Bytes signalling =
      Cat({Command(0x02, 1, Cat({LE16(0x01), LE16(0x50)})), {0x02, 2}, LE16(200), LE16(0x11)});
  // The second command announces 200 bytes but only two follow. One reply and one open channel
  // show that the first command took full effect before the walk stopped.
  Send(L2CAP(1, signalling));
  EXPECT_EQ(Take().size(), 1u);
  EXPECT_EQ(Remote().GetChannels().size(), 1u);

  // Each case holds a whole ACL message, header included, so that its lengths can be made to
  // disagree with the data.
  struct Case
  {
    const char* what;
    Bytes acl;
  };
  // 0x2100 is connection handle 0x100 with packet boundary flag 2 in bits 12 and 13. A consistent
  // ACL length counts the four-byte L2CAP header plus the payload: 5 for a single payload byte, or
  // 14 for the configuration case, which is 4 of L2CAP header, 4 of command header and 6 of data.
  const std::vector<Case> cases{
      {"no header", {0x00, 0x21}},
      {"ACL length beyond the message", Cat({LE16(0x2100), LE16(40), L2CAP(0x40, {0x02})})},
      {"L2CAP length off by one", Cat({LE16(0x2100), LE16(5), LE16(2), LE16(0x40), {0x02}})},
      {"handle without a connection", Cat({LE16(0x2107), LE16(5), L2CAP(0x40, {0x02})})},
      {"short SDP request", Cat({LE16(0x2100), LE16(6), L2CAP(0x40, {0x04, 0x00})})},
      {"unknown SDP PDU", Cat({LE16(0x2100), LE16(7), L2CAP(0x40, {0x09, 0x00, 0x01})})},
      {"configuration option past the command",
       Cat({LE16(0x2100), LE16(14), L2CAP(1, Command(0x04, 3, {0x40, 0x00, 0, 0, 0x01, 0x20}))})},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    m_host->ReceiveACLData(c.acl.data(), static_cast<u32>(c.acl.size()));
  }
  // Only the configuration request is answered, with no options.
  const std::vector<Bytes> out = Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], L2CAP(1, Command(0x05, 3, Cat({LE16(0x50), LE16(0), LE16(0)}))));
  // The option claimed 32 bytes with none behind it, so it is neither echoed nor stored, and the
  // channel keeps 672, the L2CAP default MTU.
  EXPECT_EQ(Remote().GetChannels().at(0x40).remote_mtu, 672);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(alerts.texts().empty()) << alerts.texts().front();
}

// Sends SDP requests over a channel opened for PSM 1. SDP fields are big-endian, unlike the
// little-endian L2CAP headers around them.
TEST_F(BluetoothHostTest, SdpAnswersComeFromTheRecordTable)
{
  AlertRecorder alerts;
  Accept();
  Send(L2CAP(1, Command(0x02, 1, Cat({LE16(0x01), LE16(0x50)}))));
  Take();
  // Requests come in on the device's CID 0x40; answers go to the guest's end, CID 0x50, and
  // never to the device's own number. Service search:
  Send(L2CAP(0x40, {0x02, 0x00, 0x01, 0x00, 0x08, 0x35, 0x03, 0x19, 0x11, 0x24, 0x00, 0x10, 0x00}));
  // The request asks for records with UUID 0x1124, the HID service. The answer's nine parameter
  // bytes are a total count of 1, a current count of 1, the four-byte record handle 0x00010000 and
  // an empty continuation.
  std::vector<Bytes> out = Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], L2CAP(0x50, {0x03, 0x00, 0x01, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,
                                 0x00, 0x00, 0x00}));
  // Attribute requests over a range, with continuations 0, 0x0076 and 0x0100.
  const auto attribute_request = [](Bytes continuation)
  {
    return Cat({{0x04, 0x00, 0x02, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x35, 0x05, 0x0A,
                 0x00, 0x00, 0xFF, 0xFF},
                continuation});
  };
  // A continuation starts with the number of bytes that follow it, so {0x02, 0x00, 0x76} means two
  // bytes holding offset 0x0076, and {0x00} starts from the beginning.
  for (const auto& [continuation, offset, present] :
       std::vector<std::tuple<Bytes, u32, bool>>{{{0x00}, 0x0000, true},
                                                 {{0x02, 0x00, 0x76}, 0x0076, true},
                                                 {{0x02, 0x01, 0x00}, 0x0100, false}})
  {
    SCOPED_TRACE(offset);
    Send(L2CAP(0x40, attribute_request(continuation)));
    out = Take();
    ASSERT_EQ(out.size(), 1u);
    // Just the PDU id and the request's transaction id are written here, because whatever follows
    // them comes from the table. For offset 0x0100 the table has nothing, size stays 0 and these
    // three bytes are the whole answer.
    Bytes expected{0x05, 0x00, 0x02};
    u32 size = 0;
    if (const u8* const answer = WiimoteDevice::GetSdpAnswer(0x10000, offset, size))
      expected.insert(expected.end(), answer, answer + size);
    EXPECT_EQ(present, size != 0);
    EXPECT_EQ(out[0], L2CAP(0x50, expected));
  }
  // A single attribute and an unknown record, twice: logged, answered, never alerted.
  for (int i = 0; i < 2; ++i)
  {
    // This asks for record 0x00010005, whereas the search above returned 0x00010000. The request
    // is still answered, with the bare three-byte header.
    Send(L2CAP(0x40, {0x04, 0x00, 0x03, 0x00, 0x0D, 0x00, 0x01, 0x00, 0x05, 0x02, 0x00, 0x35, 0x03,
                      0x09, 0x00, 0x01, 0x00}));
    out = Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], L2CAP(0x50, {0x05, 0x00, 0x03}));
  }
  EXPECT_TRUE(alerts.texts().empty()) << alerts.texts().front();
}

// Covers the limits on data going to the guest and the count of packets coming from it. The device
// is not opened here, so no ACL endpoint is posted and packets stay in the pool.
TEST_F(BluetoothHostTest, AclPoolAndCompletedPacketCounts)
{
  Accept();
  const WiimoteDevice::Address address = Remote().GetAddress();
  const Bytes payload(20, 0x5A);
  LogCapture log{"IOS_WIIMOTE"};
  // The limit is checked on adding to a full pool: 100 packets fit without a log line, and the
  // 101st is dropped while the earlier ones stay.
  for (int i = 0; i < 100; ++i)
    m_host->SendACLPacket(address, payload.data(), static_cast<u32>(payload.size()));
  EXPECT_EQ(m_host->ACLPool().size(), 100u);
  EXPECT_EQ(log.Take().find("ACL queue size reached 100"), std::string::npos)
      << "the 100th is still queued";
  m_host->SendACLPacket(address, payload.data(), static_cast<u32>(payload.size()));
  EXPECT_EQ(m_host->ACLPool().size(), 100u);
  EXPECT_TRUE(log.Contains("ACL queue size reached 100 - current packet will be dropped!"));
  Take();
  // 340 is one byte more than the 339 (0x0153) that the adapter announces as its ACL buffer size
  // in the reply to "read buffer size". Take has just emptied the pool, so finding it empty shows
  // that this packet was refused.
  const Bytes too_large(340, 0);
  m_host->SendACLPacket(address, too_large.data(), static_cast<u32>(too_large.size()));
  EXPECT_TRUE(m_host->ACLPool().empty());

  // Three packets for remote 0, none for the others: the next update reports them once.
  TakeEvents();
  for (int i = 0; i < 3; ++i)
    Send(L2CAP(0x40, {0x00}));
  // No channel 0x40 has been opened, but the packets count all the same, since the guest needs its
  // buffer credits back whatever becomes of the payload.
  m_host->Update();
  std::vector<Bytes> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  Bytes expected{0x13, 0x15, 0x05};
  // The event length 0x15 is 21: one byte for the number of handles, then five pairs of a two-byte
  // handle and a two-byte count. Idle connections are listed with a count of 0.
  for (u16 i = 0; i < 5; ++i)
    expected = Cat({expected, LE16(static_cast<u16>(0x100 + i)), LE16(i == 0 ? 3 : 0)});
  EXPECT_EQ(events[0], expected);
  // Reporting clears the counts, so a second update with no new traffic sends no event. A repeated
  // count would return credits to the guest twice.
  m_host->Update();
  EXPECT_TRUE(TakeEvents().empty());
}

// Cuts an established link, then holds a button and counts the polls until the remote asks to
// connect again.
TEST_F(BluetoothHostTest, ButtonsReconnectOnlyAfterTheGuard)
{
  OpenHidChannels();
  Remote().SetActive(false);
  EXPECT_FALSE(m_remote.linked);
  EXPECT_TRUE(Remote().GetChannels().empty());
  std::vector<Bytes> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  // Disconnection complete: status 0, handle 0x0100 in little-endian order, reason 0x13, which is
  // the remote end closing the connection.
  EXPECT_EQ(events[0], (Bytes{0x05, 0x04, 0x00, 0x00, 0x01, 0x13}));

  m_remote.buttons = 0x0008;
  int polls = 0;
  // The state is tested before each pass, so polls ends as the number of the poll that changed it.
  // The bound of 300 keeps the loop finite if the remote never leaves Inactive.
  for (; polls < 300 && Remote().GetBasebandState() == WiimoteBasebandState::Inactive; ++polls)
  {
    WiimoteEmu::InputSnapshot snapshot;
    Remote().UpdateInput(Remote().PrepareInput(snapshot, m_system.GetWiiIPC().GetGPIOOutput()),
                         snapshot);
  }
  // At 200 polls a second this guard lasts about one second of guest time.
  EXPECT_EQ(polls, 200);
  EXPECT_EQ(Remote().GetBasebandState(), WiimoteBasebandState::RequestConnection);
}

// Saves one remote, resets it and loads it back, then damages the saved bytes.
TEST_F(BluetoothHostTest, ChannelsSurviveASavestate)
{
  OpenHidChannels();
  std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { Remote().DoState(p); });
  // This is a copy, so it still has the two channels after Reset has emptied the remote's own.
  const auto channels = Remote().GetChannels();
  Remote().Reset();
  ASSERT_TRUE(Remote().GetChannels().empty());
  ASSERT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { Remote().DoState(p); }));
  ASSERT_EQ(Remote().GetChannels().size(), channels.size());
  EXPECT_EQ(Remote().GetBasebandState(), WiimoteBasebandState::Complete);
  // The link goes on: a report reaches the guest's interrupt channel.
  const u8 report[] = {0x30, 0x00, 0x00};
  Remote().OnHIDInput(0xA1, report, sizeof(report));
  const std::vector<Bytes> out = Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], L2CAP(0x83, {0xA1, 0x30, 0x00, 0x00}));

  // A damaged channel count loads nothing.
  state[state.size() - 1 - 2 * 14 - 4] = 0xFF;
  // The indexes count back from the end of the state: one last byte, two channels of 14 bytes
  // each, then the four-byte count. Setting its first and last bytes turns a count of 2 into
  // 0xFF0000FF. A change to what is saved after the count, or to its size, moves these positions.
  state[state.size() - 1 - 2 * 14 - 1] = 0xFF;
  EXPECT_FALSE(LoadFromBuffer(state, [this](PointerWrap& p) { Remote().DoState(p); }));
}

// Runs a list of HCI commands, each with the complete list of events it must cause. Event 0x0E
// completes a command, while 0x0F just acknowledges one whose outcome follows in further events.
TEST_F(BluetoothHostTest, HciCommandsAnswerWithTheControllersEvents)
{
  struct Case
  {
    const char* what;
    Bytes command;
    std::vector<Bytes> events;
  };
  // Addresses travel lowest byte first, so these bytes stand for 00:00:79:19:02:11.
  const Bytes address0{0x11, 0x02, 0x19, 0x79, 0x00, 0x00};
  // The cases share one adapter and their order matters: "accept again fails" relies on the accept
  // before it. The second accept yields no role change, and its connection complete event carries
  // status 0x08. The last two commands are cut short and must cause no event at all, not even an
  // error status.
  const std::vector<Case> cases{
      {"reset", {0x03, 0x0C, 0x00}, {{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}}},
      {"read local address",
       {0x09, 0x10, 0x00},
       {{0x0E, 0x0A, 0x01, 0x09, 0x10, 0x00, 0x11, 0x02, 0x19, 0x79, 0x00, 0xFF}}},
      {"read buffer size",
       {0x05, 0x10, 0x00},
       {{0x0E, 0x0B, 0x01, 0x05, 0x10, 0x00, 0x53, 0x01, 0x40, 0x0A, 0x00, 0x00, 0x00}}},
      {"read local version",
       {0x01, 0x10, 0x00},
       {{0x0E, 0x0C, 0x01, 0x01, 0x10, 0x00, 0x03, 0xA7, 0x40, 0x03, 0x0F, 0x00, 0x0E, 0x43}}},
      {"inquiry finds remote 0",
       {0x01, 0x04, 0x05, 0x33, 0x8B, 0x9E, 0x03, 0x00},
       {{0x0F, 0x04, 0x00, 0x01, 0x01, 0x04},
        Cat({{0x02, 0x0F, 0x01}, address0, {0x01, 0x00, 0x00, 0x00, 0x04, 0x48, 0x18, 0x38}}),
        {0x01, 0x02, 0x00, 0x01}}},
      {"accept with role 0",
       Cat({{0x09, 0x04, 0x07}, address0, {0x00}}),
       {{0x0F, 0x04, 0x00, 0x01, 0x09, 0x04},
        Cat({{0x12, 0x08, 0x00}, address0, {0x00}}),
        Cat({{0x03, 0x0B, 0x00, 0x00, 0x01}, address0, {0x01, 0x00}})}},
      {"accept again fails",
       Cat({{0x09, 0x04, 0x07}, address0, {0x00}}),
       {{0x0F, 0x04, 0x00, 0x01, 0x09, 0x04},
        Cat({{0x03, 0x0B, 0x08, 0x00, 0x01}, address0, {0x01, 0x00}})}},
      {"read clock offset of a handle without a connection",
       {0x1F, 0x04, 0x02, 0x05, 0x01},
       {{0x0F, 0x04, 0x00, 0x01, 0x1F, 0x04}}},
      {"unlisted opcode", {0x99, 0x0C, 0x00}, {{0x0E, 0x03, 0x01, 0x99, 0x0C}}},
      {"vendor opcode", {0x77, 0xFC, 0x01, 0xAB}, {{0x0E, 0x03, 0x01, 0x77, 0xFC}}},
      {"parameters beyond the message", {0x09, 0x04, 0x07, 0x11, 0x02}, {}},
      {"no header", {0x09, 0x04}, {}},
  };
  TakeEvents();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    m_host->ExecuteHCICommand(c.command.data(), static_cast<u32>(c.command.size()));
    EXPECT_EQ(TakeEvents(), c.events);
  }
  // The link made by the first accept is still up, so the failed second one did not disturb it.
  EXPECT_TRUE(m_remote.linked);

  // Read stored link keys: five entries, each connection's own key.
  const Bytes read_keys{0x0D, 0x0C, 0x07, 0, 0, 0, 0, 0, 0, 0x01};
  m_host->ExecuteHCICommand(read_keys.data(), static_cast<u32>(read_keys.size()));
  const std::vector<Bytes> events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  // 113 is three bytes of event code, length and key count, plus five entries of 22 bytes, each a
  // 6-byte address and a 16-byte key. For entry 1 the address starts at byte 25 and the key at
  // byte 31.
  ASSERT_EQ(events[0].size(), 113u);
  for (unsigned int i = 0; i < 5; ++i)
  {
    const WiimoteDevice& remote = *m_host->AccessWiimoteByIndex(i);
    EXPECT_EQ(Bytes(events[0].begin() + 3 + i * 22, events[0].begin() + 9 + i * 22),
              Bytes(remote.GetAddress().begin(), remote.GetAddress().end()));
    EXPECT_EQ(Bytes(events[0].begin() + 9 + i * 22, events[0].begin() + 25 + i * 22),
              Bytes(remote.GetLinkKey().begin(), remote.GetLinkKey().end()));
  }
  EXPECT_NE(m_host->AccessWiimoteByIndex(0)->GetLinkKey(),
            m_host->AccessWiimoteByIndex(1)->GetLinkKey());
  // After the status come two little-endian numbers: room for 255 keys, and 5 keys read.
  EXPECT_EQ(events[1], (Bytes{0x0E, 0x08, 0x01, 0x0D, 0x0C, 0x00, 0xFF, 0x00, 0x05, 0x00}));

  // Write scan enable 0 leaves a pending request pending; 2 sends it on the next update.
  Remote().SetActive(false);
  // Going inactive and active again leaves a fresh connection request waiting for the guest to
  // allow it.
  Remote().SetActive(true);
  TakeEvents();
  for (const u8 scan : {u8{0x00}, u8{0x02}})
  {
    const Bytes write_scan{0x1A, 0x0C, 0x01, scan};
    m_host->ExecuteHCICommand(write_scan.data(), static_cast<u32>(write_scan.size()));
    m_host->Update();
    // Each write gets its command complete event. With scan enable 2 the waiting connection
    // request joins it, making two.
    EXPECT_EQ(TakeEvents().size(), scan ? 2u : 1u);
  }
}

// Moves guest time on in fixed steps and counts the reports, to pin down both the comparison and
// the point from which the next interval is measured.
TEST_F(BluetoothPollTest, InputIsPolledWhenMoreThanATwoHundredthOfASecondHasPassed)
{
  OpenHidChannels();
  const s64 interval = m_system.GetSystemTimers().GetTicksPerSecond() / 200;
  m_host->PollInputIfDue();
  Take();
  // The comparison is strict. With steps of exactly one interval, a poll falls due on steps 2, 4,
  // 6, 8 and 10, giving 5 reports; one tick more makes all 10 steps due. Time is measured from the
  // last poll itself: moving the mark on by one interval instead would give 9 reports in the first
  // row.
  for (const auto& [step, reports] : {std::pair<s64, size_t>{interval, 5}, {interval + 1, 10}})
  {
    SCOPED_TRACE(step);
    size_t seen = 0;
    for (int i = 0; i < 10; ++i)
    {
      AdvanceTicks(step);
      m_host->PollInputIfDue();
      for (const Bytes& packet : Take())
      {
        EXPECT_EQ(packet, L2CAP(0x83, {0xA1, 0x30, 0x00, 0x00}));
        ++seen;
      }
    }
    EXPECT_EQ(seen, reports);
    // Forces a poll and discards its report, so the next row starts measuring from a poll that has
    // just happened.
    AdvanceTicks(interval + 1);
    m_host->PollInputIfDue();
    Take();
  }
}

// Remote 0 has handle 0x100 and the five connections end at 0x104, so both handles used here
// belong to none.
TEST_F(BluetoothHostTest, DataForAHandleWithoutAConnectionIsLoggedOncePerSecond)
{
  AlertRecorder alerts;
  LogCapture log{"IOS_WIIMOTE"};
  for (int i = 0; i < 50; ++i)
  {
    // The two handles alternate, so a limit shared between them would swallow the line for 0x1FF.
    // One line for each shows that they are limited separately.
    Send(L2CAP(0x40, {0x02}), 0x107);
    Send(L2CAP(0x40, {0x02}), 0x1FF);
  }
  const std::string text = log.Take();
  EXPECT_EQ(Occurrences(text, "connection handle 107"), 1u) << text;
  EXPECT_EQ(Occurrences(text, "connection handle 1ff"), 1u) << text;
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_TRUE(Take().empty());
}

// Checks the order of delivery when events and ACL data compete: waiting events go first, even if
// the guest has already posted a buffer for data.
TEST_F(BluetoothHostTest, ACLDataWaitsWhileTheGuestWaitsForAnEvent)
{
  Open();
  PostEvents(kEvents);
  PostACLIn();
  const Bytes payload = L2CAP(0x83, {0xA1, 0x30, 0x00, 0x00});
  m_host->SendACLPacket(Remote().GetAddress(), payload.data(), static_cast<u32>(payload.size()));
  EXPECT_EQ(m_host->ACLPool().size(), 1u) << "pooled, although an ACL endpoint is held";
  EXPECT_TRUE(m_host->HoldsACLEndpoint());

  // The first event goes into the endpoint, the second waits for the next one.
  m_host->SendEventCommandComplete(0x0C03);
  m_host->SendEventCommandComplete(0x0C1A);
  EXPECT_FALSE(m_host->HoldsEventEndpoint());
  ASSERT_EQ(m_host->EventQueue().size(), 1u);
  // The ACL endpoint is free, but the queued event has no endpoint to go to. Sending the data now
  // would let it overtake an event that was raised earlier.
  m_host->Update();
  EXPECT_EQ(m_host->ACLPool().size(), 1u) << "an event still waits";

  ASSERT_EQ(NextRaised(), kEvents.block);
  EXPECT_EQ(Answer(kEvents), (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
  // A second transfer block lets the test tell this reply from the first one by its address.
  PostEvents(kEventsAgain);
  m_host->Update();
  EXPECT_TRUE(m_host->EventQueue().empty());
  EXPECT_TRUE(m_host->ACLPool().empty()) << "delivered once the queue is empty";
  // A single update handed over both the event and the data, and the replies are raised in that
  // order.
  ASSERT_EQ(NextRaised(), kEventsAgain.block);
  EXPECT_EQ(Answer(kEventsAgain), (Bytes{0x0E, 0x04, 0x01, 0x1A, 0x0C, 0x00}));
  ASSERT_EQ(NextRaised(), kACLIn.block);
  EXPECT_EQ(Answer(kACLIn), Cat({LE16(0x2100), LE16(static_cast<u16>(payload.size())), payload}));
}

// Saves the whole adapter with work outstanding in both directions, tears it down and loads it,
// then checks that the outstanding work finishes as if nothing had happened.
TEST_F(BluetoothHostTest, ASavestateMidConnectionRestoresALinkThatGoesOn)
{
  OpenHidChannels();
  Open();
  // The guest waits for ACL data but reads no events: two events wait, and with them two
  // packets; one packet from the guest is still to be counted.
  PostACLIn();
  m_host->SendEventCommandComplete(0x0C03);
  m_host->SendEventCommandComplete(0x0C1A);
  const u8 report[] = {0x30, 0x00, 0x00};
  Remote().OnHIDInput(0xA1, report, sizeof(report));
  Remote().OnHIDInput(0xA1, report, sizeof(report));
  Send(L2CAP(0x41, {0xA2, 0x11, 0x10}));
  ASSERT_EQ(m_host->ACLPool().size(), 2u);
  std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { m_host->DoState(p); });

  // Closed, cut off and emptied; then the state comes back.
  m_host->Close(static_cast<u32>(m_fd));
  Remote().Reset();
  m_host->EventQueue().clear();
  m_host->ACLPool().clear();
  ASSERT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { m_host->DoState(p); }));
  EXPECT_TRUE(m_host->IsOpened());
  EXPECT_EQ(m_host->GetScanEnable(), 0x02);
  EXPECT_TRUE(m_host->HoldsACLEndpoint()) << "rebuilt from the guest's request";
  EXPECT_FALSE(m_host->HoldsEventEndpoint());
  EXPECT_EQ(m_host->EventQueue().size(), 2u);
  EXPECT_EQ(m_host->ACLPool().size(), 2u);
  EXPECT_EQ(Remote().GetBasebandState(), WiimoteBasebandState::Complete);
  EXPECT_EQ(Remote().GetChannels().size(), 2u);

  // The link goes on: the events, the count of the guest's packet, then the ACL data into the
  // restored endpoint, with no new connection.
  m_host->Update();
  // Three events are now due: the two saved ones and the count of completed packets. A posted
  // endpoint takes one event, so the loop posts three times, alternating the blocks. The ACL reply
  // must not turn up before all three are read.
  std::vector<Bytes> events;
  for (int i = 0; i < 3; ++i)
  {
    const Transfer& at = i % 2 ? kEventsAgain : kEvents;
    PostEvents(at);
    m_host->Update();
    ASSERT_EQ(NextRaised(), at.block);
    events.push_back(Answer(at));
  }
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], (Bytes{0x0E, 0x04, 0x01, 0x1A, 0x0C, 0x00}));
  // Just the first pair is compared: handle 0x0100 with a count of 1, which shows that the
  // uncounted packet was part of the state.
  EXPECT_EQ(Bytes(events[2].begin(), events[2].begin() + 7),
            (Bytes{0x13, 0x15, 0x05, 0x00, 0x01, 0x01, 0x00}))
      << "one packet from the guest on handle 0x100";
  ASSERT_EQ(NextRaised(), kACLIn.block);
  // Two packets were saved, but the one restored endpoint takes one of them. Its length of 8 is
  // the four-byte L2CAP header plus four payload bytes.
  EXPECT_EQ(Answer(kACLIn), Cat({LE16(0x2100), LE16(8), L2CAP(0x83, {0xA1, 0x30, 0x00, 0x00})}));
  for (const Bytes& event : events)
    EXPECT_NE(event[0], 0x04) << "no new connection request";
  EXPECT_EQ(m_remote.outputs.size(), 1u) << "the LED report before the state";
}

// Checks that the lengths the guest gives are respected, and that messages the device has no
// reason to hold are answered straight away.
TEST_F(BluetoothHostTest, TheGuestsBuffersBoundWhatTheDeviceWritesAndReads)
{
  Open();
  // An event endpoint of 4 bytes, with bytes after it that the device must leave alone.
  for (u32 i = 0; i < 16; ++i)
    Memory().Write_U8(0xEE, kEvents.data + i);
  PostEndpointMessage(kEvents, 2, BluetoothEmuDevice::kEventEndpoint, 4);
  LogCapture log{"IOS_WIIMOTE"};
  m_host->SendEventCommandComplete(0x0C03);
  ASSERT_EQ(NextRaised(), kEvents.block);
  // The complete event has six bytes, as other tests here show. Four fit, the reply gives 4 as its
  // length, and bytes 4 to 15 of the buffer keep their 0xEE.
  EXPECT_EQ(Answer(kEvents), (Bytes{0x0E, 0x04, 0x01, 0x03}));
  for (u32 i = 4; i < 16; ++i)
    EXPECT_EQ(Memory().Read_U8(kEvents.data + i), 0xEE) << i;
  EXPECT_TRUE(log.Contains("the rest is dropped"));

  // Messages the device answers at once.
  struct Case
  {
    const char* what;
    u32 request;
    u8 endpoint;
    bool data_buffer;
    s32 result;
  };
  // Requests 1 and 2 are bulk and interrupt messages. A missing data buffer is an error, whereas
  // an endpoint or request the device does not serve is answered with 0.
  const Case cases[] = {
      {"bulk message without its data buffer", 1, 0x02, false, IOS::HLE::USB::kUSBInvalid},
      {"interrupt message on another endpoint", 2, 0x83, true, 0},
      {"bulk message on another endpoint", 1, 0x01, true, 0},
      {"unknown ioctlv", 7, 0x81, true, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Memory().Write_U8(c.endpoint, kACLOut.fields);
    Memory().Write_U16(8, kACLOut.fields + 0x10);
    // This call fills in the request block, so the vector count at offset 0x14 has to be cleared
    // after it; cleared earlier, it would be written over.
    WriteIOCtlV(kACLOut, c.request, {{kACLOut.fields, 1}, {kACLOut.fields + 0x10, 2}}, 8);
    // Without io vectors: no data buffer.
    if (!c.data_buffer)
      Memory().Write_U32(0, kACLOut.block + 0x14);
    EXPECT_EQ(Call(kACLOut.block), c.result);
  }
  EXPECT_FALSE(m_host->HoldsACLEndpoint());
}

// Closes the device through an IPC request in a block of its own, so its reply cannot be mistaken
// for one to a posted endpoint.
TEST_F(BluetoothHostTest, ClosingDropsTheHeldEndpointsWithoutAnswers)
{
  Open();
  // A value other than 0 is set first, so that the check after closing can see it being reset.
  m_host->SetScanEnable(0x02);
  PostEvents(kEvents);
  PostACLIn();
  WriteRequest(0x9100, IOS::HLE::IPC_CMD_CLOSE, static_cast<u32>(m_fd), {});
  EXPECT_EQ(Call(0x9100), 0);
  EXPECT_FALSE(m_host->HoldsEventEndpoint());
  EXPECT_FALSE(m_host->HoldsACLEndpoint());
  EXPECT_EQ(m_host->GetScanEnable(), 0);
  m_host->SendEventCommandComplete(0x0C03);
  EXPECT_EQ(m_host->EventQueue().size(), 1u) << "no endpoint to take it";
  EXPECT_EQ(NextReply(), 0u) << "neither endpoint is answered";
}
