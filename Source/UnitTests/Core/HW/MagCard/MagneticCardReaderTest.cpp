/*
 * Talks to card readers over their serial protocol and compares each reply byte for byte. A test
 * sends a framed packet, which is acknowledged at once, and then polls with ENQ. Polling also
 * drives the reader: its commands and the simulated person move on request by request, so the
 * number of ENQ bytes sent is part of what is tested. The card itself is a file in a temporary
 * folder, whose presence decides whether the person has a card to insert. The readers keep a
 * pointer to the fixture's settings, which must therefore outlive them.
 */
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Core/HW/MagCard/C1231BR.h"
#include "Core/HW/MagCard/MagneticCardReader.h"
#include "Core/HW/MagCard/StandardCardReader.h"
#include "TestSupport/HW/SerialPortDriver.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/TempFolder.h"

namespace
{
using TestSerial::Bytes;
using TestSerial::Exchange;
using TestSerial::Frame;
using TestSerial::Hex;

// ENQ asks for the status reply. ACK and NAK are the one-byte answers to a packet, accepted or
// refused.
constexpr u8 ENQ = 0x05;
constexpr u8 ACK = 0x06;
constexpr u8 NAK = 0x15;
// The length of one track in bytes. A card file is up to three of them back to back, with no
// header.
constexpr std::size_t TRACK = MagCard::MagneticCardReader::TRACK_SIZE;

// The status fields of one reply, as characters or bytes.
struct Status
{
  // Echoes the last accepted packet, or 0 if there was none yet.
  u8 command;
  u8 r;
  u8 p;
  u8 s;
  Bytes data;
};

// Track k of the test card: every byte k * 16 + its offset.
Bytes TrackBytes(std::size_t k)
{
  // Neighbouring tracks differ at every offset, so a swapped or shifted track shows up in a
  // comparison.
  Bytes track(TRACK);
  for (std::size_t i = 0; i < TRACK; ++i)
    track[i] = static_cast<u8>(k * 16 + i);
  return track;
}

class MagneticCardReaderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_settings.m_card_name = "tricard_TEST01.bin";
    // Folder and file name are joined as plain strings, so the folder must end in a slash.
    m_settings.m_card_folder = m_folder.Path().string() + "/";
  }

  std::string CardPath() const { return m_settings.m_card_folder + m_settings.m_card_name; }

  void WriteCard(std::size_t tracks) const
  {
    // Opening for output empties an older file, so the card ends up with exactly the requested
    // number of tracks.
    std::ofstream file(CardPath(), std::ios::binary);
    for (std::size_t k = 0; k < tracks; ++k)
    {
      const Bytes track = TrackBytes(k);
      file.write(reinterpret_cast<const char*>(track.data()), track.size());
    }
  }

  Bytes ReadCard() const
  {
    std::ifstream file(CardPath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }

  static Bytes Packet(u8 command, const Bytes& data = {})
  {
    // The frame is built by the shared helper from a line of text with hex fields, so these tests
    // hold no checksum code of their own.
    return Frame(fmt::format("mag {:02x} {}", command, Hex(data)));
  }
  static Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

  static Bytes StatusFrame(const Status& s)
  {
    return Frame(fmt::format("magstatus {:02x} {:02x} {:02x} {:02x} {}", s.command, s.r, s.p, s.s,
                             Hex(s.data)));
  }

  // Sends a packet that must be accepted.
  static void Send(MagCard::MagneticCardReader& reader, u8 command, const Bytes& data = {})
  {
    // A fatal assertion leaves only this helper. The calling test goes on and will usually fail at
    // its next status check.
    ASSERT_EQ(Exchange(reader, Packet(command, data)), Bytes{ACK});
  }
  // Takes the reply and also gives the reader one step of progress, so an extra call changes what
  // later calls return.
  static Bytes Enq(MagCard::MagneticCardReader& reader) { return Exchange(reader, Bytes{ENQ}); }

  // The person puts the card into the slot (eleven requests) and the reader captures it.
  void InsertAndCapture(MagCard::MagneticCardReader& reader)
  {
    // Needs a reader without a card and an existing card file.
    Send(reader, 0x33, Text("200"));
    for (int i = 0; i < 12; ++i)
      Enq(reader);
    // The twelfth request already reports the card as captured, with R '1'. This thirteenth one
    // checks that the state holds.
    ASSERT_EQ(Enq(reader), StatusFrame({0x33, '1', '0', '0', {}}));
  }

  TempFolder m_folder;
  MagCard::CardReaderSettings m_settings;
};

TEST_F(MagneticCardReaderTest, PacketsAreAcceptedOnlyWhole)
{
  MagCard::StandardCardReader reader(&m_settings);
  const Bytes packet = Packet(0x20);
  // Cut after four bytes: the reader must keep the beginning silently and answer only once the
  // rest is there.
  const Bytes first(packet.begin(), packet.begin() + 4);
  const Bytes rest(packet.begin() + 4, packet.end());
  EXPECT_TRUE(Exchange(reader, first).empty());
  EXPECT_EQ(Exchange(reader, rest), Bytes{ACK});
  EXPECT_EQ(Enq(reader), StatusFrame({0x20, '0', '0', '0', {}}));

  Bytes missing_etx = Packet(0x7B);
  // The end mark is the byte before the last, and the last is the check byte. Each of the two
  // damaged packets spoils one of them.
  missing_etx[missing_etx.size() - 2] = 0x04;
  Bytes bad_check = Packet(0x7B);
  bad_check.back() ^= 0x01;
  struct Case
  {
    Bytes packet;
    const char* log;
  };
  for (const Case& c :
       {Case{{0x02, 0x05, 0x7B, 0x00, 0x00, 0x03, 0x7E}, "Bad packet size!"},
        Case{missing_etx, "Missing END_OF_TEXT!"}, Case{bad_check, "Bad checksum!"}})
  {
    // A new capture for each case, so a message from an earlier case can not satisfy this one.
    LogCapture log({"SI_CARD"});
    EXPECT_EQ(Exchange(reader, c.packet), Bytes{NAK});
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
    // The rejected command never ran: the last one's status stays.
    EXPECT_EQ(Enq(reader), StatusFrame({0x20, '0', '0', '0', {}})) << c.log;
  }
}

TEST_F(MagneticCardReaderTest, StrayBytesAreDroppedOneAtATime)
{
  MagCard::StandardCardReader reader(&m_settings);
  LogCapture log({"SI_CARD"});
  // Both stray bytes are skipped and the ENQ behind them is still answered. Command 0 shows that
  // no packet has been accepted yet.
  EXPECT_EQ(Exchange(reader, Bytes{0x41, 0x42, ENQ}), StatusFrame({0, '0', '0', '0', {}}));
  EXPECT_EQ(log.Count("Process: Unexpected"), 2u);
}

TEST_F(MagneticCardReaderTest, CaptureWaitsForThePersonWhileTheCardFileExists)
{
  // The second pass removes the file that the first one wrote, so the order of the two values
  // matters.
  for (const bool file_exists : {true, false})
  {
    SCOPED_TRACE(file_exists);
    if (file_exists)
      WriteCard(3);
    else
      std::filesystem::remove(CardPath());
    MagCard::StandardCardReader reader(&m_settings);
    Send(reader, 0x33, Text("200"));
    // The first request only starts the command, which S '3' shows. The waiting with S '4' begins
    // on the next one.
    EXPECT_EQ(Enq(reader), StatusFrame({0x33, '0', '0', '3', {}}));
    // The person inserts the card on the eleventh request; until then and on it S is '4'.
    for (int request = 2; request <= 10; ++request)
      EXPECT_EQ(Enq(reader), StatusFrame({0x33, '0', '0', '4', {}})) << request;
    const u8 slot = file_exists ? '4' : '0';
    EXPECT_EQ(Enq(reader), StatusFrame({0x33, slot, '0', '4', {}}));
    if (!file_exists)
    {
      // Without a card file the wait has no end within reach: 29 more requests change nothing.
      for (int request = 12; request <= 40; ++request)
        EXPECT_EQ(Enq(reader), StatusFrame({0x33, '0', '0', '4', {}})) << request;
      continue;
    }
    // One request after the card appeared in the slot, the reader has drawn it in and the command
    // is finished.
    EXPECT_EQ(Enq(reader), StatusFrame({0x33, '1', '0', '0', {}}));

    Send(reader, 0x35);
    // The first request is spent on running the command, and the data comes with the second.
    Enq(reader);
    EXPECT_EQ(Enq(reader),
              StatusFrame({0x35, '1', '0', '0',
                           TestSerial::Concat({TrackBytes(0), TrackBytes(1), TrackBytes(2)})}));
  }
}

TEST_F(MagneticCardReaderTest, CutOrOversizedCardFilesLoadTheirWholeTracks)
{
  struct Case
  {
    std::size_t size;
    Status status; // of reading all tracks
  };
  const Bytes all = TestSerial::Concat({TrackBytes(0), TrackBytes(1), TrackBytes(2)});
  // A track is 69 bytes. 100 bytes hold one whole track and 31 bytes over, so only track 0 loads
  // and P is '1'. 300 bytes hold all three tracks, and the last 93 bytes are ignored.
  for (const Case& c :
       {Case{100, {0x35, '1', '1', '0', TrackBytes(0)}}, Case{300, {0x35, '1', '0', '0', all}}})
  {
    // Three tracks and 100 filler bytes make 307, enough to cut both sizes from.
    Bytes file = TestSerial::Concat({all, Bytes(100, 0xEE)});
    file.resize(c.size);
    TestPeer::ScratchDir dir;
    // Overwriting is needed because the second case finds the card of the first still in place.
    std::filesystem::copy_file(dir.Write("card.bin", file), CardPath(),
                               std::filesystem::copy_options::overwrite_existing);
    MagCard::StandardCardReader reader(&m_settings);
    LogCapture log({"SI_CARD"});
    InsertAndCapture(reader);
    Send(reader, 0x35);
    Enq(reader);
    EXPECT_EQ(Enq(reader), StatusFrame(c.status)) << c.size;
    EXPECT_TRUE(log.Contains("ReadCardFile: Incorrect card file size: " + std::to_string(c.size)));
  }
}

TEST_F(MagneticCardReaderTest, ReadStopsAtTheFirstAbsentTrack)
{
  // The third track is absent from this card.
  WriteCard(2);
  MagCard::StandardCardReader reader(&m_settings);
  InsertAndCapture(reader);
  Send(reader, 0x33, Text("004"));
  EXPECT_EQ(Enq(reader), StatusFrame({0x33, '1', '0', '3', {}}));
  // The data read before the absent track is still delivered, together with P '1'.
  EXPECT_EQ(Enq(reader), StatusFrame({0x33, '1', '1', '0', TrackBytes(0)}));
  // The reply data stays until the next packet.
  EXPECT_EQ(Enq(reader), StatusFrame({0x33, '1', '1', '0', TrackBytes(0)}));
}

TEST_F(MagneticCardReaderTest, WriteOfTwoTracksOnADispensedCardLeavesTrackZeroAsZeroes)
{
  MagCard::StandardCardReader reader(&m_settings);
  Send(reader, 0xB0);
  // Dispensing takes several steps. The fourth request finds the new card inside the reader.
  for (int i = 0; i < 3; ++i)
    Enq(reader);
  ASSERT_EQ(Enq(reader), StatusFrame({0xB0, '1', '0', '0', {}}));

  const Bytes data = TestSerial::Concat({Text("005"), TrackBytes(7), TrackBytes(9)});
  // Three selection characters and two tracks of 69 bytes: 3 + 138 = 141.
  ASSERT_EQ(data.size(), 141u);
  Send(reader, 0x53, data);
  Enq(reader);
  EXPECT_EQ(Enq(reader), StatusFrame({0x53, '1', '0', '0', {}}));

  TestPeer::ScratchDir dir;
  // The selection "005" puts the data into tracks 1 and 2. Track 0 was never written, yet it must
  // be there as zeroes to keep the others at their offsets.
  const std::string expected =
      dir.Write("expected.bin", TestSerial::Concat({Bytes(TRACK), TrackBytes(7), TrackBytes(9)}));
  // Starts as false, so the check can not pass unless the comparison reports success.
  bool same = false;
  TestPeer::Run("cmp " + TestPeer::ShellQuote(expected) + " " + TestPeer::ShellQuote(CardPath()),
                &same);
  EXPECT_TRUE(same);

  // A write whose data does not fit the selection is refused with P '8'.
  Send(reader, 0x53, TestSerial::Concat({Text("005"), TrackBytes(7)}));
  Enq(reader);
  // R stays '1': the refusal does not cost the reader its card.
  EXPECT_EQ(Enq(reader), StatusFrame({0x53, '1', '8', '0', {}}));
}

TEST_F(MagneticCardReaderTest, FailedWriteKeepsTheOldCardFile)
{
  WriteCard(3);
  const Bytes old_card = ReadCard();
  MagCard::StandardCardReader reader(&m_settings);
  InsertAndCapture(reader);

  // The replacement file can not be made: a folder stands where it would go.
  std::filesystem::create_directory(CardPath() + ".xxx");
  LogCapture log({"SI_CARD"});
  Send(reader, 0x53, TestSerial::Concat({Text("000"), TrackBytes(5)}));
  Enq(reader);
  Enq(reader);
  EXPECT_TRUE(log.Contains("File write failed."));
  // The old file is untouched, so a failed save loses the new data but never the card.
  EXPECT_EQ(ReadCard(), old_card);

  // With the folder gone the same command succeeds. Only track 0 changes, and tracks 1 and 2 are
  // carried over.
  std::filesystem::remove(CardPath() + ".xxx");
  Send(reader, 0x53, TestSerial::Concat({Text("000"), TrackBytes(5)}));
  Enq(reader);
  Enq(reader);
  EXPECT_EQ(ReadCard(), TestSerial::Concat({TrackBytes(5), TrackBytes(1), TrackBytes(2)}));
}

TEST_F(MagneticCardReaderTest, ErrorAndIdentificationStatusRepeatUntilTheNextPacket)
{
  MagCard::StandardCardReader reader(&m_settings);
  Send(reader, 0x99);
  // An unknown command is acknowledged as a packet. The error shows only in the status, as S '2',
  // and asking again does not clear it.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Enq(reader), StatusFrame({0x99, '0', '0', '2', {}}));

  Send(reader, 0xF0);
  const Bytes identify =
      StatusFrame({0xF0, '0', '0', '0', Text("AP:S1234-5678,OS:S9012-3456,0000")});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Enq(reader), identify);

  Send(reader, 0x20);
  EXPECT_EQ(Enq(reader), StatusFrame({0x20, '0', '0', '0', {}}));
}

TEST_F(MagneticCardReaderTest, PersonTakesTheCardOnceItsFileIsGone)
{
  WriteCard(1);
  MagCard::StandardCardReader reader(&m_settings);
  // No command is sent, so the person alone puts the card into the slot, where R becomes '4'.
  for (int i = 0; i < 11; ++i)
    Enq(reader);
  ASSERT_EQ(Enq(reader), StatusFrame({0, '4', '0', '0', {}}));
  EXPECT_EQ(Enq(reader), StatusFrame({0, '4', '0', '0', {}}));
  // Deleting the file stands for the person taking the card, and the very next request sees the
  // slot empty.
  std::filesystem::remove(CardPath());
  EXPECT_EQ(Enq(reader), StatusFrame({0, '0', '0', '0', {}}));
}

TEST_F(MagneticCardReaderTest, EjectedCardIsTakenAndPutBack)
{
  WriteCard(3);
  MagCard::StandardCardReader reader(&m_settings);
  InsertAndCapture(reader);
  Send(reader, 0x80);
  Enq(reader);
  Enq(reader);
  // Step 3 ejects into the slot; the person takes it after more than 100 ms there.
  EXPECT_EQ(Enq(reader), StatusFrame({0x80, '4', '0', '0', {}}));
  EXPECT_EQ(Enq(reader), StatusFrame({0x80, '4', '0', '0', {}}));
  EXPECT_EQ(Enq(reader), StatusFrame({0x80, '4', '0', '0', {}}));
  EXPECT_EQ(Enq(reader), StatusFrame({0x80, '0', '0', '0', {}}));
  // The wait starts afresh once the card is taken: ten requests find the slot empty and the
  // eleventh finds the card back.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Enq(reader), StatusFrame({0x80, '0', '0', '0', {}}));
  EXPECT_EQ(Enq(reader), StatusFrame({0x80, '4', '0', '0', {}}));
}

TEST_F(MagneticCardReaderTest, ShutterReaderStatusBitsFollowPositionAndShutter)
{
  WriteCard(3);
  MagCard::C1231BR reader(&m_settings);
  // R is a sum of the bits listed below. 0xBC, for example, is 0x80 for the open shutter, 0x20 for
  // a stocked dispenser and 0x1C for a card at the dispenser.
  struct Step
  {
    int command; // -1: a status request only
    std::string data;
    u8 r;
    u8 p;
  };
  // R bits: position (00, 18 head, 07 thermal, 1C dispenser, 01 slot), 20 while the dispenser
  // holds cards, 80 shutter open or else 40.
  const std::vector<Step> steps{
      {-1, "", 0x60, '0'},    {0xD0, "1", 0xA0, '0'}, {0xD0, "0", 0x60, '0'}, {0xD0, "", 0x60, 'A'},
      {0x10, "1", 0xA1, '0'}, {0xB0, "", 0xA1, '0'},  {-1, "", 0xBC, '0'},    {-1, "", 0xB8, '0'},
      {0x7D, "", 0xA7, '0'},  {-1, "", 0xB8, '0'},    {0x80, "", 0xB8, '0'},  {-1, "", 0xB8, '0'},
      {-1, "", 0xA1, '0'},
  };
  // Outlives the loop pass, because steps that only ask for the status must still see the last
  // command echoed.
  u8 command = 0;
  for (std::size_t i = 0; i < steps.size(); ++i)
  {
    const Step& step = steps[i];
    if (step.command >= 0)
    {
      command = static_cast<u8>(step.command);
      Send(reader, command, Text(step.data));
    }
    const Bytes reply = Enq(reader);
    // Guards the indexing below against a short or empty reply.
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[3], step.r) << i;
    EXPECT_EQ(reply[4], step.p) << i;
    EXPECT_EQ(reply[2], command) << i;
  }

  // With the shutter closed the person never puts the card in.
  MagCard::C1231BR closed(&m_settings);
  // 30 requests are far more than the eleven after which the person would act, and the card file
  // does exist.
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(Enq(closed)[3], 0x60);
  // Changed after the reader was built: it looks at the settings on each request, so 0x60 loses
  // the 0x20 bit at once.
  m_settings.m_dispenser_empty = 1;
  EXPECT_EQ(Enq(closed)[3], 0x40);
}

TEST_F(MagneticCardReaderTest, SavestateMidCommandGivesTheSameReplies)
{
  WriteCard(3);
  // Takes a factory, since the saved reader and the one that loads must be built the same way.
  const auto check = [&](auto make)
  {
    auto reader = make();
    Send(*reader, 0x33, Text("200"));
    // Six requests stop in the middle of the person's wait, so the counters have to travel with
    // the state.
    for (int i = 0; i < 6; ++i)
      Enq(*reader);
    std::vector<u8> state = SaveToBuffer([&](PointerWrap& p) { reader->DoState(p); });
    auto loaded = make();
    ASSERT_TRUE(LoadFromBuffer(state, [&](PointerWrap& p) { loaded->DoState(p); }));
    // Saving again must give the same bytes, which catches a field that is written but not
    // restored.
    EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { loaded->DoState(p); }), state);

    // Eight more requests carry the capture past its twelfth, then the tracks are read. Both
    // readers get identical input.
    const Bytes rest = TestSerial::Concat({Bytes(8, ENQ), Packet(0x35), Bytes(3, ENQ)});
    const Bytes replies = Exchange(*reader, rest);
    EXPECT_EQ(Exchange(*loaded, rest), replies);
    // The capture finished and the tracks arrived.
    EXPECT_GT(replies.size(), 3 * TRACK);
  };
  check([&] { return std::make_unique<MagCard::StandardCardReader>(&m_settings); });
  check(
      [&]
      {
        auto reader = std::make_unique<MagCard::C1231BR>(&m_settings);
        // With the shutter closed the person would never insert the card and the capture could not
        // finish.
        reader->m_shutter_open = true;
        return reader;
      });
}

TEST_F(MagneticCardReaderTest, DamagedSavestateFailsTheLoad)
{
  MagCard::StandardCardReader reader(&m_settings);
  // The state of an idle reader, in which both queues are empty and later fields sit at fixed
  // offsets.
  std::vector<u8> state = SaveToBuffer([&](PointerWrap& p) { reader.DoState(p); });
  // The position byte follows the two empty queues' counts.
  state[8] = 9;
  MagCard::StandardCardReader loaded(&m_settings);
  // A position outside the known ones must be refused instead of being taken over.
  EXPECT_FALSE(LoadFromBuffer(state, [&](PointerWrap& p) { loaded.DoState(p); }));
}
} // namespace
