/*
 * Exercises Triforce::ICCardReader by sending it framed requests and comparing the framed replies,
 * along with the card file that stands behind a slot. Request and Reply wrap a command, a status
 * and a payload into frames, and Paged lays out the payload shared by the commands that work on
 * 8-byte pages. A test that needs known contents writes the card file before InsertCard, because
 * inserting with no file there makes a new card for the running game. Later writes are checked by
 * reading the file again, and the remaining tests cover halting, ejecting, damaged frames and
 * savestates.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Core/ConfigManager.h"
#include "Core/HW/Triforce/ICCardReader.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/HW/SerialPortDriver.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using TestSerial::Bytes;
using TestSerial::Concat;
using TestSerial::Frame;
using TestSerial::Hex;
using TestSerial::Poll;

// The session that command 0x22 hands out for the inserted card. Tests may use it straight after
// InsertCard, without sending 0x21 and 0x22 first.
constexpr u16 SESSION = 0x2300;

// The payload of a paged command: session, a byte, page, a 16-bit number, then the data.
Bytes Paged(u16 session, u8 page, u16 number, const Bytes& data = {}, std::size_t pad = 2)
{
  // Multi-byte values go high byte first: Paged(0x2300, 250, 6) gives 23 00 00 FA 00 06 00 00. The
  // number is a page count for 0x34 and 0x35 and the amount to take off for 0x26.
  Bytes payload{static_cast<u8>(session >> 8), static_cast<u8>(session), 0, page,
                static_cast<u8>(number >> 8),  static_cast<u8>(number)};
  payload.insert(payload.end(), data.begin(), data.end());
  // The two pad bytes make 8 bytes without data and 16 with one page of data.
  payload.resize(payload.size() + pad);
  return payload;
}

class ICCardReaderTest : public ::testing::Test
{
protected:
  // Slot numbers in file names start at 1, so the reader built with 0 uses slot1 and the one built
  // with 1 uses slot2.
  std::string CardPath() const { return m_folder / "tricard_SHJJ01_slot1.bin"; }

  void WriteCard(const Bytes& data) const
  {
    std::ofstream file(CardPath(), std::ios::binary);
    file.write(reinterpret_cast<const char*>(data.data()), data.size());
  }

  Bytes ReadCard() const
  {
    std::ifstream file(CardPath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }

  // Every byte of the card its offset times 7.
  static Bytes Pattern()
  {
    // 2048 bytes are 256 pages of 8. The values repeat after 256 bytes, so a read from a wrong
    // page shows up unless it is off by a multiple of 32 pages.
    Bytes data(2048);
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<u8>(i * 7);
    return data;
  }

  static Bytes Request(u8 command, const Bytes& payload = {})
  {
    return Frame(fmt::format("ic {:02x} {}", command, Hex(payload)));
  }
  static Bytes Reply(u8 command, u16 status, const Bytes& payload = {})
  {
    return Frame(fmt::format("icreply {:02x} {:04x} {}", command, status, Hex(payload)));
  }

  // Game type 6.
  TestSerial::TriforceFolder m_folder{"SHJJ01"};
};

TEST_F(ICCardReaderTest, OneRequestIsAnsweredAPoll)
{
  Triforce::ICCardReader reader(0);
  // The status goes from 0x20 to 0x30 across the 0x14 in the middle, which shows that the queued
  // requests run in order, one per poll.
  const Bytes both = Concat({Request(0x10), Request(0x14), Request(0x10)});
  EXPECT_EQ(Poll(reader, both), Reply(0x10, 0x20));
  EXPECT_EQ(Poll(reader), Reply(0x14, 0));
  EXPECT_EQ(Poll(reader), Reply(0x10, 0x30));
  EXPECT_TRUE(Poll(reader).empty());
}

TEST_F(ICCardReaderTest, PagedCommandsAnswerByTheCardsBounds)
{
  const Bytes card = Pattern();
  WriteCard(card);
  Triforce::ICCardReader reader(0);
  reader.InsertCard();
  const auto bytes = [&card](std::size_t from, std::size_t count)
  { return Bytes(card.begin() + from, card.begin() + from + count); };

  struct Case
  {
    u8 command;
    Bytes payload;
    u16 status;
    Bytes reply;
  };
  // Pages 250 to 255 end exactly at byte 2048, so a count of 6 is the largest that fits; 7 and 0
  // are both refused. Short payloads differ by command: 0x34 answers 0x80 but 0x35 answers 0, as
  // does the unknown 0x99.
  const std::vector<Case> cases{
      {0x34, Paged(SESSION, 250, 6), 0, bytes(2000, 48)},
      {0x34, Paged(SESSION, 250, 7), 0x80, {}},
      {0x34, Paged(SESSION, 0, 0), 0x80, {}},
      {0x24, Paged(SESSION, 255, 0), 0, bytes(2040, 8)},
      {0x33, Paged(SESSION, 1, 0), 0, bytes(8, 8)},
      // Short payloads, and sessions that name no card.
      {0x34, Bytes(7), 0x80, {}},
      {0x34, Paged(SESSION + 1, 0, 1), 0x80, {}},
      {0x34, Paged(0x2400, 0, 1), 0x80, {}},
      {0x35, Bytes(7), 0, {}},
      {0x99, {}, 0, {}},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(TestSerial::Exchange(reader, Request(c.command, c.payload)),
              Reply(c.command, c.status, c.reply))
        << Hex(c.payload);
  }
  // The short 0x35 was answered with status 0 but must not have changed the card.
  EXPECT_EQ(ReadCard(), card);
}

TEST_F(ICCardReaderTest, PageFourCanNotBeWritten)
{
  WriteCard(Pattern());
  Triforce::ICCardReader reader(0);
  reader.InsertCard();
  const Bytes data(16, 0xAB);
  Bytes expected = Pattern();

  {
    LogCapture log({"SI_CARD"});
    // In a 0x25 payload the page sits in the sixth byte, where Paged puts the low byte of its
    // number.
    Bytes page{0x23, 0x00, 0, 0, 0, 4};
    page.insert(page.end(), data.begin(), data.begin() + 8);
    page.resize(16);
    EXPECT_EQ(Poll(reader, Request(0x25, page)), Reply(0x25, 0x80));
    EXPECT_TRUE(log.Contains("WriteData: Read-only page."));
  }
  // The range covers pages 3 and 4. Page 4 refuses the whole request, so page 3 must stay
  // unchanged too.
  EXPECT_EQ(Poll(reader, Request(0x35, Paged(SESSION, 3, 2, data))), Reply(0x35, 0x80));
  EXPECT_EQ(ReadCard(), expected);

  EXPECT_EQ(Poll(reader, Request(0x35, Paged(SESSION, 3, 1, Bytes(8, 0xAB)))), Reply(0x35, 0));
  // Page 3 starts at byte 3 * 8 = 24. The file is compared right after the reply, so an accepted
  // write has to reach the disk without an eject.
  std::fill_n(expected.begin() + 24, 8, 0xAB);
  EXPECT_EQ(ReadCard(), expected);
  EXPECT_EQ(Poll(reader, Request(0x35, Paged(SESSION, 5, 1, Bytes(8, 0xCD)))), Reply(0x35, 0));
  std::fill_n(expected.begin() + 40, 8, 0xCD);
  EXPECT_EQ(ReadCard(), expected);
  // A WritePages payload shorter than its pages is refused before anything is written.
  EXPECT_EQ(Poll(reader, Request(0x35, Paged(SESSION, 6, 2, Bytes(8, 0xEE)))), Reply(0x35, 0x80));
  // Two pages need 16 bytes of data, and that payload brought 8 and the two pad bytes.
  EXPECT_EQ(ReadCard(), expected);
}

TEST_F(ICCardReaderTest, DecreaseUseCountStopsAtZeroAndWritesThrough)
{
  // The count is the first two bytes of a page, high byte first: page 10 at byte 80 holds 3 and
  // page 11 at byte 88 holds 0x0100.
  Bytes card(2048);
  card[80] = 0x00;
  card[81] = 0x03;
  card[88] = 0x01;
  card[89] = 0x00;
  WriteCard(card);
  Triforce::ICCardReader reader(0);
  reader.InsertCard();

  // 3 - 5 stops at 0, and 0x0100 - 0x20 leaves 0x00E0. The reply is the whole page after the
  // decrease.
  EXPECT_EQ(Poll(reader, Request(0x26, Paged(SESSION, 10, 5))), Reply(0x26, 0, Bytes(8)));
  EXPECT_EQ(Poll(reader, Request(0x26, Paged(SESSION, 11, 0x20))),
            Reply(0x26, 0, {0x00, 0xE0, 0, 0, 0, 0, 0, 0}));
  card[81] = 0;
  card[88] = 0x00;
  card[89] = 0xE0;
  EXPECT_EQ(ReadCard(), card);
}

TEST_F(ICCardReaderTest, NewCardFileHoldsTheHeaderOfItsGameType)
{
  // Replaces the game ID of the fixture, so it has to come before the card is inserted: the file
  // name and the header both follow it.
  SConfig::GetInstance().SetRunningGameMetadata("SFXJ01");
  Triforce::ICCardReader reader(0);
  reader.InsertCard();
  const std::string path = m_folder / "tricard_SFXJ01_slot1.bin";
  bool ok = false;
  const std::string hex = TestPeer::Run("xxd -p -c 64 " + TestPeer::ShellQuote(path), &ok);
  ASSERT_TRUE(ok);
  // xxd prints up to 64 bytes on a row, so one row of 96 digits means a file of 48 bytes. The
  // first 32 are zero and the header starts at byte 32, which is page 4.
  EXPECT_EQ(hex, std::string(64, '0') + "95712640" + "00000000" + "ffff" + "000000000000\n");
}

TEST_F(ICCardReaderTest, NewCardHeaderFollowsTheGameTypeOfTheGameID)
{
  struct Case
  {
    const char* game_id;
    Bytes header; // bytes 32 to 35
    bool unknown;
  };
  const std::vector<Case> cases{
      {"SHZJ01", {0x95, 0x71, 0x44, 0x00}, false}, {"SLKJ01", {0x95, 0x71, 0x44, 0x00}, false},
      {"SGXJ01", {0x95, 0x71, 0x76, 0x50}, false}, {"SJNJ01", {0x95, 0x71, 0x26, 0x40}, false},
      {"SGGE01", {0x95, 0x71, 0x00, 0x00}, false}, {"ID-demo", {0x95, 0x71, 0x00, 0x00}, false},
      {"SZZE01", {0x95, 0x71, 0x00, 0x00}, true},
  };
  for (const Case& c : cases)
  {
    SConfig::GetInstance().SetRunningGameMetadata(c.game_id);
    AlertRecorder alerts;
    Triforce::ICCardReader reader(1);
    reader.InsertCard();
    // Two pages from page 4 are bytes 32 to 47: the header, four zeros, FF FF and six zeros.
    const Bytes reply = Poll(reader, Request(0x34, Paged(SESSION, 4, 2)));
    EXPECT_EQ(reply, Reply(0x34, 0, Concat({c.header, Bytes(4), Bytes{0xFF, 0xFF}, Bytes(6)})))
        << c.game_id;
    // 5a5a is "ZZ" in ASCII, the second and third characters of SZZE01. SGGE01 and ID-demo get the
    // same header without the alert.
    EXPECT_EQ(alerts.Saw("Unknown game ID:00005a5a, using default controls."), c.unknown);
    EXPECT_TRUE(std::filesystem::exists(m_folder / fmt::format("tricard_{}_slot2.bin", c.game_id)));
  }
}

TEST_F(ICCardReaderTest, UnreadableCardFileIsLeftAlone)
{
  // Writable by anyone but readable by no one: the reader running as "nobody" can not load
  // it, and must not overwrite it with a new card either.
  const Bytes card = Pattern();
  WriteCard(card);
  std::filesystem::permissions(CardPath(), std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_write |
                                               std::filesystem::perms::others_write);
  // With the folder open to everyone, the mode of the card file is what stops the child.
  std::filesystem::permissions(m_folder.Path(), std::filesystem::perms::all);
  // The child reports through its return value, 0 for the expected reply, and the parent does the
  // check.
  const int result = RunInChild(
      []
      {
        Triforce::ICCardReader reader(0);
        reader.InsertCard();
        // The new card lives in memory.
        const Bytes reply = Poll(reader, Request(0x24, Paged(SESSION, 4, 0)));
        return reply == Reply(0x24, 0, {0x95, 0x71, 0x44, 0x00, 0, 0, 0, 0}) ? 0 : 1;
      },
      true);
  EXPECT_EQ(result, 0);
  // The file has no read bit set, so reading it here takes a user that file modes do not bind,
  // such as root.
  EXPECT_EQ(ReadCard(), card);
}

TEST_F(ICCardReaderTest, SessionMustNameACardOnTheReader)
{
  Triforce::ICCardReader reader(0);
  reader.InsertCard();
  const Bytes id{0x00, 0x00, 0x54, 0x4D, 0x50, 0x00, 0x00, 0x00};
  EXPECT_EQ(Poll(reader, Request(0x21, Bytes(16))), Reply(0x21, 0, id));
  EXPECT_EQ(Poll(reader, Request(0x22, id)), Reply(0x22, 0, {0x23, 0x00, 0, 0, 0, 0, 0, 0}));

  LogCapture log({"SI_CARD"});
  // The card is present, but a session one higher than its own is refused and logged in hex.
  EXPECT_EQ(Poll(reader, Request(0x27, Paged(SESSION + 1, 0, 0))), Reply(0x27, 0x80));
  EXPECT_TRUE(log.Contains("Unexpected card session: 2301"));
}

TEST_F(ICCardReaderTest, HaltedCardsAndFieldOff)
{
  Triforce::ICCardReader reader(0);
  EXPECT_EQ(Poll(reader, Request(0x20, Bytes(8))), Reply(0x20, 0x80));
  reader.InsertCard();
  EXPECT_EQ(Poll(reader, Request(0x20, Bytes(8))), Reply(0x20, 0));
  EXPECT_EQ(reader.GetInsertCheckCount(), 1);
  EXPECT_EQ(Poll(reader, Request(0x20, Bytes(8))), Reply(0x20, 0));
  EXPECT_EQ(reader.GetInsertCheckCount(), 2);
  // 0x27 halts the card and resets the check count. After that 0x20 and 0x21 answer as if the
  // reader were empty, until 0x15 makes the card visible again.
  EXPECT_EQ(Poll(reader, Request(0x27, Paged(SESSION, 0, 0))), Reply(0x27, 0));
  EXPECT_EQ(reader.GetInsertCheckCount(), 0);
  EXPECT_EQ(Poll(reader, Request(0x20, Bytes(8))), Reply(0x20, 0x80));
  EXPECT_EQ(Poll(reader, Request(0x21, Bytes(16))), Reply(0x21, 0x80));
  EXPECT_EQ(Poll(reader, Request(0x15)), Reply(0x15, 0));
  EXPECT_EQ(Poll(reader, Request(0x20, Bytes(8))), Reply(0x20, 0));
  // A short payload answers 0x80; a long one is only logged.
  EXPECT_EQ(Poll(reader, Request(0x20, Bytes(7))), Reply(0x20, 0x80));
  EXPECT_EQ(Poll(reader, Request(0x10, Bytes(3))), Reply(0x10, 0x20));
}

TEST_F(ICCardReaderTest, BadCheckByteIsNotAnsweredAndParsingGoesOnOneByteLater)
{
  Triforce::ICCardReader reader(0);
  LogCapture log({"SI_CARD"});
  // GetStatus with a wrong check byte (0x00 instead of 0x10).
  EXPECT_TRUE(Poll(reader, Bytes{0x00, 0x10, 0x00, 0x00, 0x00}).empty());
  EXPECT_TRUE(log.Contains("Bad checksum!"));
  // From its second byte on, with one more byte, the stream holds a whole frame: lead 0x10,
  // command 0x00, no payload, check 0x10.
  EXPECT_EQ(Poll(reader, Bytes{0x10}), Reply(0x00, 0));
}

TEST_F(ICCardReaderTest, EjectCountsDownOverPolls)
{
  Triforce::ICCardReader reader(0);
  ASSERT_TRUE(reader.CanInsertCard());
  reader.InsertCard();
  EXPECT_EQ(Poll(reader, Request(0x16)), Reply(0x16, 0));
  EXPECT_FALSE(reader.HasCard());
  // The counter runs on through both loops: the card is gone at once, ejecting lasts 60 polls, and
  // another 60 pass before a new card is accepted.
  int polls = 0;
  for (; reader.IsEjecting(); ++polls)
    Poll(reader);
  EXPECT_EQ(polls, 60);
  for (; !reader.CanInsertCard(); ++polls)
    Poll(reader);
  EXPECT_EQ(polls, 120);
}

TEST_F(ICCardReaderTest, SavestateMidRequestGivesTheSameReplies)
{
  WriteCard(Pattern());
  Triforce::ICCardReader reader(0);
  reader.InsertCard();
  // Puts state behind the savestate that a fresh reader lacks: 0x14 changes the status, 0x27 halts
  // the card, and 6 bytes of a read stay queued.
  Poll(reader, Request(0x14));
  Poll(reader, Request(0x27, Paged(SESSION, 0, 0)));
  const Bytes read = Request(0x34, Paged(SESSION, 200, 5));
  Poll(reader, Bytes(read.begin(), read.begin() + 6));

  std::vector<u8> state = SaveToBuffer([&](PointerWrap& p) { reader.DoState(p); });
  Triforce::ICCardReader loaded(0);
  ASSERT_TRUE(LoadFromBuffer(state, [&](PointerWrap& p) { loaded.DoState(p); }));
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { loaded.DoState(p); }), state);

  const Bytes rest =
      Concat({Bytes(read.begin() + 6, read.end()), Request(0x10), Request(0x20, Bytes(8))});
  const Bytes replies = TestSerial::Exchange(reader, rest);
  EXPECT_EQ(TestSerial::Exchange(loaded, rest), replies);
  // The read alone answers 7 + 5 * 8 = 47 bytes. Had it been refused, the three replies would come
  // to 21, so this rules out two readers that merely fail alike.
  EXPECT_GT(replies.size(), 40u);

  // A state with more cards than names is damaged; the count follows the two empty queues.
  Triforce::ICCardReader empty(0);
  std::vector<u8> damaged = SaveToBuffer([&](PointerWrap& p) { empty.DoState(p); });
  // The queues take bytes 0 to 7 here because they are empty; queued bytes would move the count.
  damaged[8] = 200;
  EXPECT_FALSE(LoadFromBuffer(damaged, [&](PointerWrap& p) { empty.DoState(p); }));
}
} // namespace
