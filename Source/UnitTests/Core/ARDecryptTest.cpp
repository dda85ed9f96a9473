// The enciphered Action Replay line form: the block cipher against single DES of
// python3-cryptography, and whole blocks made by a reference encoder with test tables of its own
// (the device's tables are not part of the program).

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ARDecrypt.h"
#include "Core/ActionReplay.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"

namespace
{
using ActionReplay::CodeLine;

// The reference script's records by their first word.
struct Reference
{
  // Keyed by kind because kinds such as "des" and "block" fill many lines; records of one kind
  // keep the order in which the script printed them.
  std::multimap<std::string, std::vector<std::string>> records;

  // Meant for kinds that the script prints once, since find may land on whichever of several equal
  // keys. An unknown kind gives an empty list without a failure, so callers check the size
  // themselves.
  std::vector<std::string> One(const std::string& kind) const
  {
    const auto it = records.find(kind);
    return it == records.end() ? std::vector<std::string>{} : it->second;
  }
  // The fields after the name of a "block" or "expect" record.
  std::vector<std::string> Named(const std::string& kind, const std::string& name) const
  {
    // The name is the record's first field and is cut off before the rest is returned. A name that
    // is not found fails the test but still returns, with an empty list.
    for (auto [it, end] = records.equal_range(kind); it != end; ++it)
    {
      if (!it->second.empty() && it->second[0] == name)
        return {it->second.begin() + 1, it->second.end()};
    }
    ADD_FAILURE() << "no " << kind << " " << name;
    return {};
  }
};

const Reference& GetReference()
{
  // The static's initialiser runs the Python script at the first call and keeps the result for the
  // whole process, so the tests share one run and must not depend on who asks first.
  static const Reference reference = []
  {
    Reference r;
    FILE* pipe = popen("python3 " VELMORA_TEST_SOURCE_DIR "/Core/ar_cipher_reference.py", "r");
    std::string text;
    if (pipe != nullptr)
    {
      char buffer[4096];
      size_t read;
      // A read can end in the middle of a line, so the text is gathered whole before it is split.
      while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, read);
      // pclose waits for the script and returns its exit status, so a script that stops with an
      // error is reported here.
      EXPECT_EQ(pclose(pipe), 0);
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
      std::istringstream words(line);
      std::string kind, word;
      words >> kind;
      std::vector<std::string> fields;
      while (words >> word)
        fields.push_back(word);
      r.records.emplace(kind, fields);
    }
    return r;
  }();
  return reference;
}

u32 Hex(const std::string& text)
{
  return static_cast<u32>(std::stoul(text, nullptr, 16));
}

ActionReplay::CipherTables Tables()
{
  // The "alphabet" record holds a string of 36 characters and then four decimal values, while the
  // schedule and both CRC tables are hexadecimal. That is why the look-alike values go through
  // stoul with its default base and not through Hex.
  const Reference& r = GetReference();
  ActionReplay::CipherTables tables;
  const std::vector<std::string> alphabet = r.One("alphabet");
  EXPECT_EQ(alphabet.size(), 5u);
  EXPECT_EQ(alphabet[0].size(), 36u);
  std::copy_n(alphabet[0].begin(), 36, tables.alphabet.begin());
  for (size_t i = 0; i < 4; ++i)
    tables.lookalike_values[i] = static_cast<u8>(std::stoul(alphabet[i + 1]));
  const std::vector<std::string> schedule = r.One("schedule");
  EXPECT_EQ(schedule.size(), 32u);
  for (size_t i = 0; i < 32; ++i)
    tables.key_schedule[i] = Hex(schedule[i]);
  for (size_t i = 0; i < 16; ++i)
  {
    tables.crc_low[i] = static_cast<u16>(Hex(r.One("crc_low")[i]));
    tables.crc_high[i] = static_cast<u16>(Hex(r.One("crc_high")[i]));
  }
  return tables;
}

// A code's enciphered lines, as the INI reader hands them on.
std::vector<std::string> BlockLines(const std::string& name)
{
  std::vector<std::string> lines;
  for (const std::string& field : GetReference().Named("block", name))
  {
    const ActionReplay::ParsedLine parsed = ActionReplay::ParseCodeLine(field);
    EXPECT_EQ(parsed.index(), 2u) << field;
    // Alternative 2 is the enciphered text with its dashes taken out. A field that parses as
    // something else is reported and left out, as std::get would throw on it.
    if (parsed.index() == 2)
      lines.push_back(std::get<std::string>(parsed));
  }
  return lines;
}

std::vector<CodeLine> Expected(const std::string& name)
{
  const std::vector<std::string> fields = GetReference().Named("expect", name);
  std::vector<CodeLine> lines;
  // Fields come in pairs, first word and then second. Testing i + 1 also ends the loop at once for
  // an empty list, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < fields.size(); i += 2)
    lines.push_back({Hex(fields[i]), Hex(fields[i + 1])});
  return lines;
}

class ARDecryptTest : public ::testing::Test
{
protected:
  // The tables are state of ActionReplay itself and outlive the fixture, so TearDown has to clear
  // them; the test without tables at the end relies on finding none.
  void SetUp() override { ActionReplay::SetCipherTables(Tables()); }
  void TearDown() override { ActionReplay::SetCipherTables(std::nullopt); }
};

TEST_F(ARDecryptTest, BlockCipherIsSingleDES)
{
  const ActionReplay::CipherTables tables = Tables();
  size_t count = 0;
  for (auto [it, end] = GetReference().records.equal_range("des"); it != end; ++it, ++count)
  {
    const std::vector<std::string>& w = it->second;
    ASSERT_EQ(w.size(), 4u);
    u32 word0 = Hex(w[0]);
    u32 word1 = Hex(w[1]);
    ActionReplay::DecryptBlock(tables.key_schedule, word0, word1);
    EXPECT_EQ(word0, Hex(w[2])) << w[0];
    EXPECT_EQ(word1, Hex(w[3])) << w[1];
  }
  // With no "des" records the loop above would check nothing and pass, so at least one is
  // demanded.
  EXPECT_GT(count, 0u);
}

// Verified blocks drop their verification line and report its game ID; a block without one
// keeps every line; lower case and the look-alike characters read as their letters.
TEST_F(ARDecryptTest, BlocksDecipherToTheirLines)
{
  struct Case
  {
    const char* name;
    const char* log;
  };
  const Case cases[] = {
      {"verified", "Decrypted AR Code: GameID:000002A5 Region:2"},
      {"only_verification", "Decrypted AR Code: GameID:00000123 Region:1"},
      {"unverified", "Decryption Error: CRC Check Failed"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The line already in the list must survive in front, which shows that deciphering appends. In
    // the "unverified" case the CRC failure is just logged and the lines are appended all the
    // same.
    std::vector<CodeLine> lines = {{1, 2}};
    LogCapture log({"ActionReplay"});
    ActionReplay::DecryptCodeLines(BlockLines(c.name), lines);
    std::vector<CodeLine> expected = {{1, 2}};
    for (const CodeLine& line : Expected(c.name))
      expected.push_back(line);
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(log.Contains(c.log));
  }
}

TEST_F(ARDecryptTest, AParityFailureRejectsTheBlockNamingItsLine)
{
  const std::vector<std::string> block = BlockLines("parity");
  ASSERT_EQ(block.size(), 4u);
  const auto result = ActionReplay::LettersToWords(Tables(), block);
  ASSERT_TRUE(std::holds_alternative<size_t>(result));
  // On failure the result holds the zero-based index of the offending line, so 2 is the third of
  // the four, the one the alert quotes below.
  EXPECT_EQ(std::get<size_t>(result), 2u);

  AlertRecorder alerts;
  std::vector<CodeLine> lines = {{1, 2}};
  ActionReplay::DecryptCodeLines(block, lines);
  // The two lines before the culprit are not appended either: a block is taken whole or not at
  // all.
  EXPECT_EQ(lines, (std::vector<CodeLine>{{1, 2}}));
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Parity Check Failed\n\nCulprit Code:\n" + block[2]));

  // A character outside the alphabet fails the same way.
  std::vector<std::string> foreign = BlockLines("verified");
  foreign[1][3] = '!';
  const auto foreign_result = ActionReplay::LettersToWords(Tables(), foreign);
  ASSERT_TRUE(std::holds_alternative<size_t>(foreign_result));
  EXPECT_EQ(std::get<size_t>(foreign_result), 1u);
}

TEST(ARDecryptWithoutTablesTest, EncipheredLinesAreLoggedAndSkipped)
{
  std::vector<CodeLine> lines = {{1, 2}};
  LogCapture log({"ActionReplay"});
  AlertRecorder alerts;
  // The line is passed as the parser would hand it on, 13 characters without dashes. No fixture
  // has set tables here, so it can only be skipped, and that goes to the log without an alert.
  ActionReplay::DecryptCodeLines({"ABCDEFGHJKLMN"}, lines);
  EXPECT_EQ(lines, (std::vector<CodeLine>{{1, 2}}));
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_TRUE(log.Contains("1 line(s) skipped, starting with ABCDEFGHJKLMN"));
}
} // namespace
