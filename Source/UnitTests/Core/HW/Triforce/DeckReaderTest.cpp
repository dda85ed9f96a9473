/*
 * Checks Triforce::DeckReader from the far end of its serial line: a test sends bytes, lets the
 * reader run and compares what comes back. Two kinds of traffic share that line, one-letter
 * commands answered in the layout that Answer builds, and IC card frames made by Frame for the
 * card reader held inside. The deck JSON and the downloaded firmware are files in the fixture's
 * folder, so a test writes the deck before it sends 'r' and reads the firmware back from disk.
 * Poll shows what a single step yields, while Exchange serves where a whole reply or several in a
 * row are compared.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/HW/Triforce/DeckReader.h"
#include "TestSupport/HW/SerialPortDriver.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using TestSerial::Bytes;
using TestSerial::Concat;
using TestSerial::Exchange;
using TestSerial::Frame;
using TestSerial::Poll;

Bytes Text(std::string_view text)
{
  return Bytes(text.begin(), text.end());
}

// A deck command's answer: 0xAA, the command, the reply, 0x00.
Bytes Answer(char command, const Bytes& reply = {})
{
  return Concat({Bytes{0xAA, static_cast<u8>(command)}, reply, Bytes{0x00}});
}

class DeckReaderTest : public ::testing::Test
{
protected:
  // The name carries the game ID that m_folder is built with; change both together.
  std::string DeckPath() const { return m_folder / "tricard_SFXJ01_deck.json"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next poll. Opening it also empties an earlier deck, which lets one test write several.
  void WriteDeck(const std::string& text) const { std::ofstream(DeckPath()) << text; }

  std::string FirmwareText() const
  {
    std::ifstream file(m_folder / "card_deck_reader_firmware.bin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The 'r' answer for a deck of these records (table, then big-endian index).
  static Bytes DeckAnswer(const Bytes& records)
  {
    // The length counts bytes, not records, and keeps its low 8 bits. The inner 0xAA 0x72 repeats
    // the prefix that Answer adds, hence the doubled pair at the start of a deck reply.
    return Answer('r', Concat({Bytes{0xAA, 0x72, static_cast<u8>(records.size())}, records}));
  }

  // Game type 9, the deck reader's.
  TestSerial::TriforceFolder m_folder{"SFXJ01"};
};

TEST_F(DeckReaderTest, ReadCardAnswersTheDeckOfTheFile)
{
  Triforce::DeckReader reader;
  // 300 is 0x012C, so the record is 2, 1, 0x2C; quantity 3 repeats it, which makes 9 bytes.
  WriteDeck(R"({"cards": [{"index": 300, "table": 2, "quantity": 3}]})");
  EXPECT_EQ(Exchange(reader, Text("r")),
            (Bytes{0xAA, 0x72, 0xAA, 0x72, 9, 2, 1, 0x2C, 2, 1, 0x2C, 2, 1, 0x2C, 0}));

  // The file is read again for every request.
  WriteDeck(R"({"cards": [{"index": 1, "quantity": 86}], "other": true})");
  const Bytes deck = Exchange(reader, Text("r"));
  // Five bytes lead up to the records, 86 * 3 = 258 bytes follow and a zero ends the answer. The
  // length byte wraps to 258 - 256 = 2.
  ASSERT_EQ(deck.size(), 5 + 258 + 1u);
  EXPECT_EQ(deck[4], 2);
  EXPECT_EQ(Bytes(deck.begin() + 5, deck.begin() + 8), (Bytes{0, 0, 1}));
}

TEST_F(DeckReaderTest, DeckElementsAreReadByTheirRules)
{
  struct Case
  {
    const char* cards;
    Bytes records;
  };
  // Indexes keep 16 bits and tables 8, after the fraction is cut: 65537 becomes 1, -2 becomes
  // 0xFFFE, 258.5 becomes 2. A missing or non-numeric quantity means one copy, but an element
  // whose index is missing or a string adds no record.
  const std::vector<Case> cases{
      {R"([{"index": "5"}, {"index": 7}])", {0, 0, 7}},
      {R"([3, {"table": 1}, {"index": 7.9, "table": 258.5, "quantity": "x"}])", {2, 0, 7}},
      {R"([{"index": 65537, "quantity": 0}, {"index": 65537, "table": -1}])", {0xFF, 0, 1}},
      // Quantities keep their low 8 bits: 258 adds two copies, -255 one; so does 1e12 + 1.
      {R"([{"index": 4, "quantity": 258}, {"index": 5, "quantity": -255}])",
       {0, 0, 4, 0, 0, 4, 0, 0, 5}},
      {R"([{"index": -2, "quantity": 1000000000001}])", {0, 0xFF, 0xFE}},
      {R"([{"index": 1e300, "quantity": -1e300}])", {}},
  };
  Triforce::DeckReader reader;
  for (const Case& c : cases)
  {
    WriteDeck(fmt::format(R"({{"cards": {}}})", c.cards));
    LogCapture log({"SI_CARD"});
    EXPECT_EQ(Exchange(reader, Text("r")), DeckAnswer(c.records)) << c.cards;
    const bool string_index =
        std::string_view(c.cards).find(R"("index": "5")") != std::string_view::npos;
    EXPECT_EQ(log.Contains("LoadCardDeckFromFile: Invalid \"index\" field."),
              string_index ||
                  std::string_view(c.cards).find("table\": 1}") != std::string_view::npos)
        << c.cards;
  }
}

TEST_F(DeckReaderTest, NoDeckAnswersASingleZero)
{
  struct Case
  {
    const char* file; // nullptr: no file
    const char* log;
  };
  // On the wire these failures look the same as a deck without records, so the log text is what
  // tells them apart. 1e999 is past the range of a double and spoils the whole file, whereas the
  // 1e300 of the previous test still parses.
  for (const Case& c :
       {Case{nullptr, "LoadCardDeckFromFile: "}, Case{"{\"cards\": [", "LoadCardDeckFromFile: "},
        Case{"[1, 2]", "Invalid JSON root object."}, Case{"{}", "Invalid \"cards\" array."},
        Case{"{\"cards\": {}}", "Invalid \"cards\" array."},
        Case{"{\"cards\": [{\"index\": 1e999}]}", "LoadCardDeckFromFile: "}})
  {
    if (c.file)
      WriteDeck(c.file);
    else
      File::Delete(DeckPath(), true);
    Triforce::DeckReader reader;
    LogCapture log({"SI_CARD"});
    EXPECT_EQ(Exchange(reader, Text("r")), (Bytes{0xAA, 0x72, 0xAA, 0x72, 0x00, 0x00}))
        << (c.file ? c.file : "(none)");
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
  }
}

TEST_F(DeckReaderTest, CommandsAnswerTheirTable)
{
  const Bytes shutter{0x49, 0x96, 0x02, 0xD2};
  // The text has 33 characters and 15 zeros follow, so a version reply is 48 bytes, or 51 with the
  // framing of Answer.
  const auto version = [](std::string_view text) { return Concat({Text(text), Bytes(15)}); };
  struct Case
  {
    char command;
    Bytes reply;
  };
  const std::vector<Case> cases{
      {'a', shutter}, {'b', version("Version 1.04,2003/06/17,171-8213B")},
      {'c', {0x01}},  {'e', {0x01}},
      {'g', shutter}, {'h', Bytes(10)},
      {'i', {}},      {'l', {}},
      {'o', {}},      {'s', {}},
      {'t', {0x00}},  {'v', version("Version 1.22,2003/09/19,171-8213B")},
      {'z', {}},
  };
  Triforce::DeckReader reader;
  for (const Case& c : cases)
    EXPECT_EQ(Exchange(reader, Bytes{static_cast<u8>(c.command)}), Answer(c.command, c.reply))
        << c.command;
  // For these two just the size is checked: 7 bytes, of which 4 are the reply.
  for (const char command : {'k', 'm'})
    EXPECT_EQ(Exchange(reader, Bytes{static_cast<u8>(command)}).size(), 7u);
}

TEST_F(DeckReaderTest, OneFrameOrOneCommandAPoll)
{
  Triforce::DeckReader reader;
  const Bytes status = Frame("ic 10 -");
  const Bytes status_reply = Frame("icreply 10 0020 -");
  // Both requests arrive together, yet the 't' stays queued until a poll that brings no new bytes.
  EXPECT_EQ(Poll(reader, Concat({status, Text("t")})), status_reply);
  EXPECT_EQ(Poll(reader), Answer('t', {0x00}));
  // A frame waits for its last byte.
  EXPECT_TRUE(Poll(reader, Bytes(status.begin(), status.end() - 1)).empty());
  EXPECT_EQ(Poll(reader, Bytes{status.back()}), status_reply);
}

TEST_F(DeckReaderTest, FirmwareDownloadTakesEveryByteUntilTheLineIsQuiet)
{
  Triforce::DeckReader reader;
  EXPECT_EQ(Poll(reader, Text("f")), Answer('f'));
  // During a download a 't' is data for the file, not a command, so it gets no answer.
  EXPECT_TRUE(Poll(reader, Text("t")).empty());
  for (int i = 0; i < 239; ++i)
    ASSERT_TRUE(Poll(reader).empty()) << i;
  // New bytes restart the quiet count: 239 silent polls went before, and another 239 after these
  // still do not end the download. The 240th in a row does.
  EXPECT_TRUE(Poll(reader, Text("abc")).empty());
  EXPECT_EQ(FirmwareText(), "tabc");

  LogCapture log({"SI_CARD"});
  for (int i = 0; i < 239; ++i)
    ASSERT_TRUE(Poll(reader).empty()) << i;
  EXPECT_EQ(Poll(reader), (Bytes{0xAA, 0x66, 0x00}));
  EXPECT_TRUE(log.Contains("Fake FirmwareUpdate done."));
  EXPECT_EQ(Poll(reader, Text("t")), Answer('t', {0x00}));

  // A second download starts the file afresh.
  Poll(reader, Text("f"));
  Poll(reader, Text("x"));
  EXPECT_EQ(FirmwareText(), "x");
}

TEST_F(DeckReaderTest, SavestateMidFrameGivesTheSameReplies)
{
  WriteDeck(R"({"cards": [{"index": 9, "quantity": 12}]})");
  Triforce::DeckReader reader;
  reader.GetICCardReader().InsertCard();
  const Bytes read = Frame("ic 24 2300000400000000");
  // The poll answers the 0x14 frame and leaves 7 bytes of the read queued: its 4 leading bytes and
  // 3 of its payload.
  Poll(reader, Concat({Frame("ic 14 -"), Bytes(read.begin(), read.begin() + 7)}));

  std::vector<u8> state = SaveToBuffer([&](PointerWrap& p) { reader.DoState(p); });
  Triforce::DeckReader loaded;
  ASSERT_TRUE(LoadFromBuffer(state, [&](PointerWrap& p) { loaded.DoState(p); }));
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { loaded.DoState(p); }), state);

  const Bytes rest = Concat({Bytes(read.begin() + 7, read.end()), Text("rv"), Frame("ic 10 -")});
  const Bytes replies = Exchange(reader, rest);
  EXPECT_EQ(Exchange(loaded, rest), replies);
  // The card read gives 7 + 8 bytes, the deck 5 + 12 * 3 + 1 = 42, the version 51 and the status
  // 7.
  EXPECT_EQ(replies.size(), 15 + 42 + 51 + 7u);
}
} // namespace
