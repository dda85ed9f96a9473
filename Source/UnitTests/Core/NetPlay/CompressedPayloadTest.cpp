/*
 * Checks that netplay's LZO payloads survive the trip between this code and a Python peer, and
 * that damaged ones are refused. A payload is a 64-bit total, then pieces that each carry a 32-bit
 * length and compress at most 65536 bytes, then a zero length. Tests build payloads with the real
 * compressor or by hand, turn them into plain bytes to cut or corrupt, and wrap them in a new
 * packet for each read, since reading moves a packet's position. Scratch folders show what a
 * reader leaves on disk, and recorders hold the alerts it raises.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <SFML/Network/Packet.hpp>

#include "Core/NetPlay/CompressedPayload.h"
#include "Core/NetPlay/PacketBytes.h"
#include "Core/NetPlay/WireTypes.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"

namespace
{
namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// The same seed gives the same bytes, so a test can call this again for its expected data instead
// of keeping a copy. Random bytes barely compress, which keeps the pieces near their full size.
Bytes RandomBytes(size_t size, u32 seed)
{
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (u8& byte : bytes)
    byte = static_cast<u8>(random());
  return bytes;
}

// A file that can't be opened reads as empty, so an empty result doesn't prove that the file
// exists.
Bytes ReadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TestPeer::PeerResult Peer(const std::vector<std::string>& arguments)
{
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(VELMORA_TEST_SOURCE_DIR) +
                                                           "/Core/NetPlay/lzo_payload_peer.py"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return TestPeer::RunProgram(argv);
}

// An empty piece list has two meanings: for empty data it is the expected list, for other data it
// means the list isn't compared.
struct SizeCase
{
  const char* name;
  Bytes data;
  // The decompressed sizes of the pieces, as the peer lists them.
  std::string pieces;
};

// The sizes sit on both sides of the 65536-byte piece limit: 65537 bytes must split into 65536 and
// 1. The 3 MiB cases make 48 full pieces, too many to spell out.
std::vector<SizeCase> SizeCases()
{
  return {
      {"empty", {}, ""},
      {"one byte", {0x5A}, "1"},
      {"one short of a piece", RandomBytes(65535, 1), "65535"},
      {"one piece", RandomBytes(65536, 2), "65536"},
      {"one piece and a byte", RandomBytes(65537, 3), "65536 1"},
      {"random MiBs", RandomBytes(3 << 20, 4), ""},
      {"zero MiBs", Bytes(3 << 20), ""},
  };
}

TEST(NetPlayCompressedPayload, PythonLzoReadsOursAndWritesOnesWeRead)
{
  TestPeer::ScratchDir scratch;
  for (const SizeCase& c : SizeCases())
  {
    SCOPED_TRACE(c.name);
    const std::string original = scratch.Write("original.bin", c.data);

    sf::Packet from_buffer;
    ASSERT_TRUE(NetPlay::CompressBufferIntoPacket(c.data, from_buffer));
    sf::Packet from_file;
    ASSERT_TRUE(NetPlay::CompressFileIntoPacket(original, from_file));
    // Both compressors must give identical bytes, so the peer needs to check just one of them.
    EXPECT_EQ(PacketBytes(from_file), PacketBytes(from_buffer));
    if (c.data.empty())
    {
      // Empty data is the zero total alone, with no closing zero length after it.
      EXPECT_EQ(PacketBytes(from_buffer), Bytes(8, 0));
    }

    const std::string ours = scratch.Write("ours.bin", PacketBytes(from_buffer));
    const TestPeer::PeerResult checked = Peer({"check", ours, original});
    EXPECT_EQ(checked.status, 0) << checked.out;
    if (!c.pieces.empty() || c.data.empty())
    {
      EXPECT_EQ(checked.out, c.pieces + "\n");
    }

    const std::string theirs = scratch.File("theirs.bin");
    ASSERT_EQ(Peer({"write", original, theirs}).status, 0);
    sf::Packet packet = PacketOf(ReadFile(theirs));
    EXPECT_EQ(NetPlay::DecompressPacketIntoBuffer(packet), c.data);
    EXPECT_TRUE(packet.endOfPacket());

    const std::string copy = scratch.File("copy.bin");
    // The path is shared by all the cases, so a leftover copy would spoil the existence check
    // below. Empty data succeeds without creating a file.
    fs::remove(copy);
    packet = PacketOf(ReadFile(theirs));
    EXPECT_TRUE(NetPlay::DecompressPacketIntoFile(packet, copy));
    EXPECT_EQ(fs::exists(copy), !c.data.empty());
    if (!c.data.empty())
    {
      EXPECT_EQ(ReadFile(copy), c.data);
    }
  }
}

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
Bytes PayloadOf(const Bytes& data)
{
  sf::Packet packet;
  EXPECT_TRUE(NetPlay::CompressBufferIntoPacket(data, packet));
  return PacketBytes(packet);
}

// Neither the total nor the length is checked against the piece, so a case can make them disagree.
// The result is 8 + 4 bytes, the piece, and 4 zero bytes.
Bytes TotalAndPiece(u64 total, u32 length, const Bytes& piece)
{
  sf::Packet packet;
  NetPlay::WriteU64(packet, total);
  packet << length;
  packet.append(piece.data(), piece.size());
  packet << u32{0};
  return PacketBytes(packet);
}

// A payload's first compressed piece: the bytes after the total and the length.
Bytes FirstPiece(const Bytes& payload)
{
  // The length is big-endian: 0, 0, 1, 2 gives 258. The payload must come from non-empty data, as
  // an empty one ends after byte 7.
  const u32 length = (payload[8] << 24) | (payload[9] << 16) | (payload[10] << 8) | payload[11];
  return Bytes(payload.begin() + 12, payload.begin() + 12 + length);
}

TEST(NetPlayCompressedPayload, BadPayloadsAreRefusedWithTheirAlert)
{
  // A valid piece that unpacks to 100 bytes, so under a total of 10 it is the total that makes it
  // fail.
  const Bytes hundred_zeros = FirstPiece(PayloadOf(Bytes(100)));
  struct BadCase
  {
    const char* name;
    Bytes bytes;
    const char* alert;
    // The file reader takes pieces of up to 64 KiB whatever the total, and reads no total.
    bool file_refuses_too;
  };
  // 69700 is one more than LZO's worst case for a full piece, 65536 + 65536 / 16 + 64 + 3 = 69699.
  // In the last case the third byte makes the total 2^40, and the remaining four bytes are the
  // closing zero length.
  const std::vector<BadCase> cases = {
      {"piece above the bound", TotalAndPiece(10, 69700, Bytes(69700)),
       "LZO error - input is too large", true},
      {"piece past the total", TotalAndPiece(10, u32(hundred_zeros.size()), hundred_zeros),
       "Internal LZO Error - decompression failed", false},
      {"corrupt piece", TotalAndPiece(100, 5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       "Internal LZO Error - decompression failed", true},
      // Twelve bytes cannot carry a terabyte: refused before anything is reserved for it.
      {"total the packet cannot carry",
       {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "LZO error - input is too large",
       false},
  };
  TestPeer::ScratchDir scratch;
  for (const BadCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Made anew for each case because two neighbours expect the same text, and the first one's
    // alert must not count for the second.
    AlertRecorder alerts;
    sf::Packet packet = PacketOf(c.bytes);
    EXPECT_EQ(NetPlay::DecompressPacketIntoBuffer(packet), std::nullopt);
    EXPECT_TRUE(alerts.Saw(c.alert));
    if (c.file_refuses_too)
    {
      packet = PacketOf(c.bytes);
      EXPECT_FALSE(NetPlay::DecompressPacketIntoFile(packet, scratch.File("out.bin")));
      EXPECT_TRUE(fs::is_empty(scratch.Path()));
    }
  }
}

TEST(NetPlayCompressedPayload, EveryCutPayloadFailsAndLeavesNoFile)
{
  // 65537 zeros make two small pieces, so trying each length stays cheap while the cuts still fall
  // in the total, the lengths, the pieces and the closing zero.
  const Bytes payload = PayloadOf(Bytes(65537));
  TestPeer::ScratchDir scratch;
  AlertRecorder alerts;
  for (size_t cut = 0; cut < payload.size(); ++cut)
  {
    const Bytes cut_payload(payload.begin(), payload.begin() + cut);
    sf::Packet packet = PacketOf(cut_payload);
    EXPECT_EQ(NetPlay::DecompressPacketIntoBuffer(packet), std::nullopt) << "cut at " << cut;
    packet = PacketOf(cut_payload);
    EXPECT_FALSE(NetPlay::DecompressPacketIntoFile(packet, scratch.File("out.bin")));
    EXPECT_TRUE(fs::is_empty(scratch.Path())) << "cut at " << cut;
  }
}

// The file appears whole or not at all: a failed payload keeps what was there before.
TEST(NetPlayCompressedPayload, FailedFileKeepsThePreviousFile)
{
  TestPeer::ScratchDir scratch;
  const std::string path = scratch.Write("card.raw", Bytes{'o', 'l', 'd'});
  Bytes payload = PayloadOf(RandomBytes(70000, 5));
  // The last four bytes are the closing zero length, so this flips the second-to-last byte of the
  // second piece. The first piece still unpacks, so the failure comes after 65536 good bytes.
  payload[payload.size() - 6] ^= 0xFF;
  AlertRecorder alerts;
  sf::Packet packet = PacketOf(payload);
  EXPECT_FALSE(NetPlay::DecompressPacketIntoFile(packet, path));
  EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));
  // One entry means that no partial file stays beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 1);

  packet = PacketOf(PayloadOf(RandomBytes(70000, 5)));
  EXPECT_TRUE(NetPlay::DecompressPacketIntoFile(packet, path));
  EXPECT_EQ(ReadFile(path), RandomBytes(70000, 5));
}

TEST(NetPlayCompressedPayload, FoldersRoundTripToIdenticalTrees)
{
  TestPeer::ScratchDir scratch;
  const fs::path source = scratch.Path() / "source";
  fs::create_directories(source / "nested" / "deeper");
  fs::create_directories(source / "empty");
  scratch.Write("source/a.bin", RandomBytes(70000, 6));
  scratch.Write("source/nested/deeper/z.txt", Bytes{'h', 'i'});
  scratch.Write("source/nested/b.bin", Bytes(65536));

  sf::Packet packet;
  ASSERT_TRUE(NetPlay::CompressFolderIntoPacket(source.string(), packet));
  // Neither "copy" nor "inner" exists yet, so the reader has to create the parent folder too.
  const fs::path copy = scratch.Path() / "copy" / "inner";
  sf::Packet read = PacketOf(PacketBytes(packet));
  ASSERT_TRUE(NetPlay::DecompressPacketIntoFolder(read, copy.string()));
  EXPECT_TRUE(read.endOfPacket());
  bool same = false;
  const std::string differences = TestPeer::Run("diff -r " + TestPeer::ShellQuote(source.string()) +
                                                    " " + TestPeer::ShellQuote(copy.string()),
                                                &same);
  EXPECT_TRUE(same) << differences;

  // Every cut of the payload fails rather than passing for a smaller tree.
  const Bytes bytes = PacketBytes(packet);
  AlertRecorder alerts;
  // The payload holds over 70000 bytes, so a stride of 97 samples several hundred cuts instead of
  // unpacking the tree for each length.
  for (size_t cut = 0; cut < bytes.size(); cut += 97)
  {
    sf::Packet cut_packet = PacketOf(Bytes(bytes.begin(), bytes.begin() + cut));
    EXPECT_FALSE(NetPlay::DecompressPacketIntoFolder(cut_packet, (scratch.Path() / "cut").string()))
        << "cut at " << cut;
  }
}

// The single byte is a false flag. Reading it back succeeds, so an absent folder counts as a valid
// message and not as a failure.
TEST(NetPlayCompressedPayload, MissingFolderIsOneByteAndCreatesNothing)
{
  TestPeer::ScratchDir scratch;
  sf::Packet packet;
  ASSERT_TRUE(NetPlay::CompressFolderIntoPacket(scratch.File("missing"), packet));
  EXPECT_EQ(PacketBytes(packet), Bytes{0x00});
  EXPECT_TRUE(NetPlay::DecompressPacketIntoFolder(packet, scratch.File("target")));
  EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

TEST(NetPlayCompressedPayload, EntryNamesThatLeaveTheFolderAreRefusedBeforeAnythingIsMade)
{
  TestPeer::ScratchDir scratch;
  const fs::path target = scratch.Path() / "target";
  for (const std::string name : {"..", ".", "", "...", "a/b", "a\\b", "../escape"})
  {
    SCOPED_TRACE(name);
    sf::Packet packet;
    // Describes a present folder with one entry, itself a folder with no entries. Apart from the
    // name the payload is well formed, so the refusal comes from the name.
    packet << true;
    NetPlay::WriteU64(packet, 1);
    packet << name << true;
    NetPlay::WriteU64(packet, 0);
    EXPECT_FALSE(NetPlay::DecompressPacketIntoFolder(packet, target.string()));
    // is_empty throws for a missing path, so this also shows that the target itself has been
    // created by then. The count below would catch a sibling such as "escape".
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 1);
  }
}
} // namespace
