/*
 * Pins the byte layout of netplay messages and the order in which the server judges a joining
 * player's hello. Literal byte strings are compared with what the writers produce and are then fed
 * to the readers, while larger structures are written, measured and read back from the same
 * packet. An sf::Packet carries its own read position and error state, so reads must follow the
 * order of the writes. Short and oversized inputs show where reading stops. The hello checks at
 * the end need no packet.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <SFML/Network/Packet.hpp>

#include "Core/NetPlay/ConnectResult.h"
#include "Core/NetPlay/Hello.h"
#include "Core/NetPlay/InputRecords.h"
#include "Core/NetPlay/MessageID.h"
#include "Core/NetPlay/PacketBytes.h"
#include "Core/NetPlay/WireTypes.h"

namespace
{
using Bytes = std::vector<u8>;
using NetPlay::MessageID;

// A port's enabled flag selects the short form of its pad record, so writer and reader must be
// given the same configuration or they disagree on where the next record starts.
NetPlay::GBAConfigs GBAOnPort0()
{
  NetPlay::GBAConfigs gba;
  gba[0].enabled = true;
  return gba;
}

// Takes the message id off first, because ReadPadRecords expects the read position at the first
// record. The id's value is not looked at, so PadData and HostPadData packets both pass through
// here.
std::vector<NetPlay::PadRecord> RecordsAfterId(sf::Packet& packet, const NetPlay::GBAConfigs& gba)
{
  u8 id = 0;
  packet >> id;
  return NetPlay::ReadPadRecords(packet, gba);
}

// Sets the buttons only. The 0x80 stick bytes and the final 1 for connected in the expected record
// come from the defaults of GCPadStatus, so changing those defaults changes the wire bytes.
GCPadStatus PortOnePad()
{
  GCPadStatus pad;
  pad.button = 0x0100;
  return pad;
}

// Each row: the bytes on the wire, how our side writes them (none for byte strings only a
// peer sends) and what reading them back must give.
struct WireCase
{
  const char* name;
  Bytes bytes;
  std::function<void(sf::Packet&)> write;
  std::function<void(sf::Packet&)> check_read;
};

std::vector<WireCase> WireCases()
{
  return {
      {"float one",
       {0x00, 0x00, 0x80, 0x3F},
       [](sf::Packet& p) { p << 1.0f; },
       [](sf::Packet& p)
       {
         float value = 0;
         p >> value;
         EXPECT_EQ(value, 1.0f);
       }},
      {"u32 one",
       {0, 0, 0, 1},
       [](sf::Packet& p) { p << u32{1}; },
       [](sf::Packet& p)
       {
         u32 value = 0;
         p >> value;
         EXPECT_EQ(value, 1u);
       }},
      {"string ab",
       {0, 0, 0, 2, 'a', 'b'},
       [](sf::Packet& p) { p << std::string("ab"); },
       [](sf::Packet& p)
       {
         std::string value;
         p >> value;
         EXPECT_EQ(value, "ab");
       }},
      {"pad record",
       {0x60, 0x01, 0x01, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x01},
       [](sf::Packet& p)
       {
         p << static_cast<u8>(MessageID::PadData);
         NetPlay::WritePadRecord(p, {1, PortOnePad()}, {});
       },
       [](sf::Packet& p)
       {
         const auto records = RecordsAfterId(p, {});
         ASSERT_EQ(records.size(), 1u);
         EXPECT_EQ(records[0].port, 1);
         EXPECT_EQ(records[0].status.button, 0x0100);
         EXPECT_EQ(records[0].status.stick_x, 0x80);
         EXPECT_EQ(records[0].status.substick_y, 0x80);
         EXPECT_TRUE(records[0].status.is_connected);
       }},
      {"GBA pad record",
       {0x60, 0x00, 0x12, 0x34},
       [](sf::Packet& p)
       {
         GCPadStatus pad;
         pad.button = 0x1234;
         // An off-centre stick that must get lost: the GBA form carries just the port and the
         // buttons, and the reader fills in the centre position.
         pad.stick_x = 3;
         p << static_cast<u8>(MessageID::PadData);
         NetPlay::WritePadRecord(p, {0, pad}, GBAOnPort0());
       },
       [](sf::Packet& p)
       {
         const auto records = RecordsAfterId(p, GBAOnPort0());
         ASSERT_EQ(records.size(), 1u);
         EXPECT_EQ(records[0].status.button, 0x1234);
         EXPECT_EQ(records[0].status.stick_x, GCPadStatus::kMainStickCenter);
       }},
      {"id-only PadData",
       {0x60},
       [](sf::Packet& p) { p << static_cast<u8>(MessageID::PadData); },
       [](sf::Packet& p) { EXPECT_TRUE(RecordsAfterId(p, {}).empty()); }},
      {"id-only HostPadData",
       {0x63},
       [](sf::Packet& p) { p << static_cast<u8>(MessageID::HostPadData); },
       [](sf::Packet& p) { EXPECT_TRUE(RecordsAfterId(p, {}).empty()); }},
      {"Wii Remote record over 30",
       {0x70, 0x02, 0x02, 0xAA, 0xBB, 0x03, 31, 0x01, 0x02},
       nullptr,
       [](sf::Packet& p)
       {
         // The parser takes plain bytes and not the packet, so the id is skipped by hand.
         const u8* data = static_cast<const u8*>(p.getData());
         const auto records = NetPlay::ParseWiimoteData({data + 1, p.getDataSize() - 1});
         // Slot 2 announces two bytes and gets AA BB. Slot 3 announces 31, more than a record may
         // hold and more than the two bytes left, so it gives no record.
         ASSERT_EQ(records.size(), 1u);
         EXPECT_EQ(records[0].slot, 2);
         EXPECT_EQ(records[0].input.size, 2);
         EXPECT_EQ(records[0].input.data[1], 0xBB);
       }},
      // The port-4 record loses its remaining ten bytes to the next record's reading.
      {"pad record for port 4",
       {0x60, 0x04, 0x01, 0x00, 0x01, 0x00, 0x20, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x01},
       nullptr,
       [](sf::Packet& p)
       {
         // Reading goes on right after the refused record's buttons: 01 becomes the port, 00 20
         // the buttons, 00 and 80 the analog A and B values, and the final 01 the right trigger.
         // Nothing is left for the connected flag, yet the record is kept.
         const auto records = RecordsAfterId(p, {});
         ASSERT_EQ(records.size(), 1u);
         EXPECT_EQ(records[0].port, 1);
         EXPECT_EQ(records[0].status.button, 0x0020);
         EXPECT_EQ(records[0].status.analog_b, 0x80);
         EXPECT_EQ(records[0].status.substick_y, 0x00);
         EXPECT_EQ(records[0].status.trigger_right, 0x01);
       }},
  };
}

TEST(NetPlayWireFormat, ByteVectorsBothWays)
{
  for (const WireCase& c : WireCases())
  {
    SCOPED_TRACE(c.name);
    // Calling an empty std::function throws, so rows without a writer go straight to the reading
    // half.
    if (c.write)
    {
      sf::Packet written;
      c.write(written);
      EXPECT_EQ(PacketBytes(written), c.bytes);
    }
    // Reads the literal bytes and not the packet just written, so a mistake shared by writer and
    // reader cannot cancel itself out.
    sf::Packet read = PacketOf(c.bytes);
    c.check_read(read);
  }
}

TEST(NetPlayWireFormat, WiimoteRecordsRoundTripUntilTheBytesRunOut)
{
  sf::Packet packet;
  const NetPlay::WiimoteRecord full{1, {30, {}}};
  NetPlay::WiimoteRecord short_one{3, {4, {}}};
  short_one.input.data = {9, 8, 7, 6};
  NetPlay::WriteWiimoteRecord(packet, full);
  NetPlay::WriteWiimoteRecord(packet, short_one);
  Bytes bytes = PacketBytes(packet);
  // A record is its slot, its size and then only as many data bytes as the size says, here 32 and
  // 6 bytes, 38 together.
  EXPECT_EQ(bytes.size(), 2u + 30 + 2 + 4);
  EXPECT_EQ(NetPlay::ParseWiimoteData(bytes),
            (std::vector<NetPlay::WiimoteRecord>{full, short_one}));
  // A record that announces more than the packet still holds ends it.
  bytes.pop_back();
  // Slot 3 still announces four bytes but three remain, so the whole record is dropped, not
  // shortened.
  EXPECT_EQ(NetPlay::ParseWiimoteData(bytes), (std::vector<NetPlay::WiimoteRecord>{full}));
}

// Once a read has passed the end every later read fails, even one that would fit, and leaves
// its destination alone; a string destination is cleared.
TEST(NetPlayWireFormat, ReadFailureIsSticky)
{
  // One byte short of a u32. The values preset below are markers that show whether a failed read
  // touched its destination.
  sf::Packet packet = PacketOf({0x12, 0x34, 0x56});
  u32 word = 7;
  packet >> word;
  EXPECT_FALSE(packet);
  EXPECT_EQ(word, 7u);
  u8 byte = 9;
  packet >> byte;
  EXPECT_EQ(byte, 9);
  std::string text = "kept?";
  packet >> text;
  EXPECT_EQ(text, "");
}

NetPlay::SyncIdentifier SampleIdentifier()
{
  NetPlay::SyncIdentifier id;
  // Eight different bytes, so that a wrong byte order shows in the comparison with the written
  // packet.
  id.dol_elf_size = 0x0102030405060708;
  id.game_id = "DKVN35";
  id.revision = 0x0201;
  id.disc_number = 1;
  id.is_datel = true;
  for (size_t i = 0; i < id.sync_hash.size(); ++i)
    id.sync_hash[i] = static_cast<u8>(0xA0 + i);
  return id;
}

TEST(NetPlayWireFormat, SyncIdentifierAndGBAConfigsRoundTrip)
{
  sf::Packet packet;
  NetPlay::WriteSyncIdentifier(packet, SampleIdentifier());
  const Bytes bytes = PacketBytes(packet);
  // The game id costs four length bytes on top of its six characters; the other fields have fixed
  // sizes, 42 bytes in all.
  ASSERT_EQ(bytes.size(), 8u + 4 + 6 + 2 + 1 + 1 + 20);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  NetPlay::SyncIdentifier back;
  NetPlay::ReadSyncIdentifier(packet, back);
  // The reader must use up exactly what the writer produced, or whatever follows an identifier in
  // a message would be misread.
  EXPECT_TRUE(packet.endOfPacket());
  EXPECT_EQ(back.dol_elf_size, SampleIdentifier().dol_elf_size);
  EXPECT_EQ(back.game_id, "DKVN35");
  EXPECT_EQ(back.revision, 0x0201);
  EXPECT_TRUE(back.is_datel);
  EXPECT_EQ(back.sync_hash, SampleIdentifier().sync_hash);

  const NetPlay::SyncIdentifier sd = NetPlay::SDCardSyncIdentifier();
  EXPECT_EQ(sd.game_id, "sd");
  EXPECT_EQ(sd.dol_elf_size, 0u);
  EXPECT_EQ(sd.sync_hash, Common::SHA1::Digest{});

  NetPlay::GBAConfigs gba;
  gba[2] = {true, true, "TITLE", SampleIdentifier().sync_hash};
  sf::Packet gba_packet;
  NetPlay::WriteGBAConfigs(gba_packet, gba);
  // Four entries follow each other with no count in front: three without a title take 26 bytes
  // each and the one titled TITLE takes 31, 109 in all.
  EXPECT_EQ(gba_packet.getDataSize(), 3 * (1 + 1 + 4 + 20) + (1 + 1 + 4 + 5 + 20));
  NetPlay::GBAConfigs gba_back;
  NetPlay::ReadGBAConfigs(gba_packet, gba_back);
  EXPECT_EQ(gba_back, gba);
}

TEST(NetPlayWireFormat, HelloCarriesVersionAndFieldsAndRefusesEveryCut)
{
  const NetPlay::Hello hello = NetPlay::MakeLocalHello("Player", "compat", 2);
  ASSERT_EQ(hello.version.size(), 40u + 18);
  // The first character that is not lowercase hex stands at index 40, which proves the 40 before
  // it are.
  EXPECT_EQ(hello.version.find_first_not_of("0123456789abcdef"), 40u);
  EXPECT_EQ(hello.version.substr(40), "|corvane-netplay-6");

  sf::Packet packet;
  NetPlay::WriteHello(packet, hello);
  const Bytes bytes = PacketBytes(packet);
  EXPECT_EQ(bytes.size(),
            4 + hello.version.size() + 4 + hello.build_description.size() + 4 + 6 + 4 + 6 + 1);
  EXPECT_EQ(bytes.back(), 2);
  NetPlay::Hello back;
  ASSERT_TRUE(NetPlay::ReadHello(packet, back));
  EXPECT_EQ(back.version, hello.version);
  EXPECT_EQ(back.build_description, hello.build_description);
  EXPECT_EQ(back.name, "Player");
  EXPECT_EQ(back.compatibility, "compat");
  EXPECT_EQ(back.pads_wanted, 2);

  // Tries each proper prefix, from no bytes up to one byte short. The full length is left out
  // because it has just been accepted.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
  {
    sf::Packet short_packet = PacketOf(Bytes(bytes.begin(), bytes.begin() + cut));
    NetPlay::Hello partial;
    EXPECT_FALSE(NetPlay::ReadHello(short_packet, partial)) << "cut at " << cut;
  }
}

TEST(NetPlayWireFormat, ConnectResultTextsComeFromOneTable)
{
  const std::vector<std::pair<u8, std::string_view>> expected = {
      {0, ""},
      {1, "The server is full."},
      {2, "The game is currently running."},
      {3, "The server and client's NetPlay versions are incompatible."},
      {4, "Nickname is too long."},
      {5, "The game, runtime, or native module does not match the host."},
      {6, "All four controller slots are occupied."},
      {7, "The server sent an unknown error message."},
      {255, "The server sent an unknown error message."},
  };
  for (const auto& [result, text] : expected)
    EXPECT_EQ(NetPlay::ConnectResultText(result), text) << int(result);
}

// Each row breaks one more test than the row below it, so the first failing test of the
// server's order is the one that must come out.
TEST(NetPlayWireFormat, ServerChecksTheHelloInItsOrder)
{
  using NetPlay::ConnectResult;
  const NetPlay::Hello good = NetPlay::MakeLocalHello(std::string(30, 'x'), "c", 4);
  // Two free slots are on offer while good asks for four pads, and the hello still passes: having
  // no free slot refuses a player, having too few does not.
  const NetPlay::HelloCheckContext open{false, 3, "c", 2};

  NetPlay::Hello all_bad = good;
  all_bad.version += "x";
  all_bad.compatibility = "other";
  all_bad.pads_wanted = 0;
  all_bad.name = std::string(31, 'x');
  NetPlay::HelloCheckContext closed{true, 255, "c", 0};

  EXPECT_EQ(NetPlay::CheckHello(all_bad, closed), ConnectResult::VersionMismatch);
  all_bad.version = good.version;
  EXPECT_EQ(NetPlay::CheckHello(all_bad, closed), ConnectResult::GameRunning);
  closed.game_running_or_pending = false;
  EXPECT_EQ(NetPlay::CheckHello(all_bad, closed), ConnectResult::ServerFull);
  // 255 players are full and 254 are not, so this steps just under the limit.
  closed.player_count = 254;
  EXPECT_EQ(NetPlay::CheckHello(all_bad, closed), ConnectResult::CompatibilityMismatch);
  all_bad.compatibility = "c";
  EXPECT_EQ(NetPlay::CheckHello(all_bad, closed), ConnectResult::NoFreePads);
  // The same answer has two causes. Above it was the request for zero pads; now the request is
  // valid and the lack of free slots refuses it.
  all_bad.pads_wanted = 1;
  EXPECT_EQ(NetPlay::CheckHello(all_bad, closed), ConnectResult::NoFreePads);
  closed.free_pad_slots = 1;
  EXPECT_EQ(NetPlay::CheckHello(all_bad, closed), ConnectResult::NameTooLong);

  EXPECT_EQ(NetPlay::CheckHello(good, open), ConnectResult::Ok);
  NetPlay::Hello five_pads = good;
  five_pads.pads_wanted = 5;
  EXPECT_EQ(NetPlay::CheckHello(five_pads, open), ConnectResult::NoFreePads);
  // 30 characters of two bytes each are still 30 characters.
  NetPlay::Hello wide = good;
  wide.name.clear();
  for (int i = 0; i < 30; ++i)
    wide.name += "\xC3\xA9";
  EXPECT_EQ(NetPlay::CheckHello(wide, open), ConnectResult::Ok);
  wide.name += "e";
  EXPECT_EQ(NetPlay::CheckHello(wide, open), ConnectResult::NameTooLong);
}
} // namespace
