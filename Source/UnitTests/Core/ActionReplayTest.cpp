// Action Replay codes: the line parser and the INI reader, and each kind of code run against
// guest memory, its failures included.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Formats/IniFile.h"
#include "Core/ActionReplay.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/MMU.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"

namespace
{
using ActionReplay::CheatCode;
using ActionReplay::CodeLine;
using PowerPC::MMU;

TEST(ActionReplayLineTest, TellsPlainEncipheredAndInvalidLinesApart)
{
  struct Case
  {
    const char* line;
    size_t kind; // index of the result's alternative
    CodeLine plain;
    const char* encrypted;
  };
  // A plain line is two groups of exactly eight hexadecimal digits with one space between, in
  // either case. An enciphered line has groups of 4, 4 and 5 characters, and its dashes are
  // dropped from the result. Everything else, the empty line included, yields alternative 0.
  const Case cases[] = {
      {"04300000 0BADF00D", 1, {0x04300000, 0x0BADF00D}, ""},
      {"0430000c 0badf00d", 1, {0x0430000C, 0x0BADF00D}, ""},
      {"04300000  0BADF00D", 0, {}, ""},
      {"0430000 0BADF00D", 0, {}, ""},
      {"04300000 0BADF00D 1", 0, {}, ""},
      {"0430000G 0BADF00D", 0, {}, ""},
      {"ABCD-EFGH-IJKLM", 2, {}, "ABCDEFGHIJKLM"},
      {"ABCD-EFGH-IJKL", 0, {}, ""},
      {"ABCDE-FGH-IJKLM", 0, {}, ""},
      {"", 0, {}, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.line);
    const ActionReplay::ParsedLine parsed = ActionReplay::ParseCodeLine(c.line);
    ASSERT_EQ(parsed.index(), c.kind);
    // std::get throws when another alternative is held, so the contents are read only for the kind
    // that carries them.
    if (c.kind == 1)
    {
      EXPECT_EQ(std::get<CodeLine>(parsed), c.plain);
    }
    if (c.kind == 2)
    {
      EXPECT_EQ(std::get<std::string>(parsed), c.encrypted);
    }
  }
}

TEST(ActionReplayLoadTest, ReadsCodesAlertsOnBadLinesAndAppliesEnableLists)
{
  const TempFolder folder;
  // The stream is a temporary that is destroyed at the end of the statement, which flushes and
  // closes the file before Load reads it.
  std::ofstream(folder / "default.ini") << "[ActionReplay]\n"
                                           "04000000 00000001\n"
                                           "$First\n"
                                           "04000004 00000002\n"
                                           "not a line\n"
                                           "$Second\n"
                                           "04000008 00000003\n"
                                           "[ActionReplay_Enabled]\n"
                                           "$Second\n";
  // The local file enables a code that it does not define itself: "First" comes from the default
  // file.
  std::ofstream(folder / "local.ini") << "[ActionReplay]\n"
                                         "$Mine\n"
                                         "0400000C 00000004\n"
                                         "[ActionReplay_Enabled]\n"
                                         "$First\n";
  Common::IniFile default_ini, local_ini;
  default_ini.Load(folder / "default.ini");
  local_ini.Load(folder / "local.ini");

  AlertRecorder alerts;
  const std::vector<CheatCode> codes = ActionReplay::LoadCodes(default_ini, local_ini);
  // The bad line costs one alert and nothing more; "First" keeps its good line and the codes after
  // it still load.
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Action Replay Error: invalid AR code line: not a line"));

  // Lines before the first name belong to a code without one.
  ASSERT_EQ(codes.size(), 4u);
  // The default file's codes come first, in file order, and the local ones follow.
  EXPECT_EQ(codes[0].name, "");
  EXPECT_EQ(codes[1].name, "First");
  EXPECT_EQ(codes[1].lines, (std::vector<CodeLine>{{0x04000004, 2}}));
  EXPECT_TRUE(codes[1].enabled);
  // "First" is switched on by the local list alone, so it is enabled but not by default. "Second"
  // is in the default list, which sets both flags.
  EXPECT_FALSE(codes[1].enabled_by_default);
  EXPECT_TRUE(codes[2].enabled);
  EXPECT_TRUE(codes[2].enabled_by_default);
  EXPECT_EQ(codes[3].name, "Mine");
  EXPECT_TRUE(codes[3].user_defined);
  EXPECT_FALSE(codes[2].user_defined);
}

// Runs codes against the memory of a started machine with cheats switched on. The guard is what
// the memory helpers and the code runner need for access to the guest.
class ActionReplayRunTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    StartMachine({});
    Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, true);
    m_guard.emplace(m_system);
  }
  void TearDown() override
  {
    // The active list outlives the fixture, so it is emptied here. This works only while cheats
    // are on, as activation is ignored otherwise; a test that turns them off must turn them on
    // again. The guard has to go before the base class tears down the machine it was made from.
    ActionReplay::ActivateCodes({});
    m_guard.reset();
    ConsoleFixture::TearDown();
  }

  void Fill(u32 address, const std::vector<u32>& words)
  {
    // HostWrite_U32 takes the value before the address. Word i lands at address + 4 * i.
    for (size_t i = 0; i < words.size(); ++i)
      MMU::HostWrite_U32(*m_guard, words[i], address + static_cast<u32>(4 * i));
  }
  std::vector<u32> Words(u32 address, size_t count)
  {
    std::vector<u32> words;
    for (size_t i = 0; i < count; ++i)
      words.push_back(MMU::HostRead_U32(*m_guard, address + static_cast<u32>(4 * i)));
    return words;
  }

  // Optional, because it can be made only after the machine has started and must be dropped before
  // the machine goes.
  std::optional<Core::CPUThreadGuard> m_guard;
};

// A code's first word carries its address in the low bits, counted from 0x80000000, under a
// command byte: 0x04300004 writes to 0x80300004, the second word of this area.
constexpr u32 kArea = 0x80300000;

// In the conditions, the top two bits of the first word choose what a false result skips: 00 one
// line, 01 two lines, 10 everything up to the end-if line {0, 0x40000000}, 11 the rest of the
// code. So 0x0C, 0x8C and 0xCC are the same "equal" test on a word with different skips, and 0x54
// is "not equal" skipping two lines.
TEST_F(ActionReplayRunTest, EachKindOfCodeGivesItsResult)
{
  struct Case
  {
    const char* what;
    std::vector<u32> before; // words from kArea
    std::vector<CodeLine> lines;
    std::vector<u32> after;
  };
  // In a fill, the bits above the value count the extra writes: 0x0000030A writes byte 0A four
  // times. The float add turns 1.5 (3FC00000) into 4.5 (40900000). A fill and slide takes two
  // lines: 0xFE02FFFF means value step -2, two writes, address step -1, so 5 goes to kArea + 8 and
  // 3 to the word before it. In a memory copy the second line gives the source and the byte count,
  // and 0x01000000 in its last word makes both addresses pointers to follow.
  const Case cases[] = {
      {"32-bit write", {0, 0}, {{0x04300004, 0xDEADBEEF}}, {0, 0xDEADBEEF}},
      {"8-bit write of the low byte only", {0x11111111}, {{0x00300001, 0x00000078}}, {0x11781111}},
      {"8-bit fill", {0, 0}, {{0x00300002, 0x0000030A}}, {0x00000A0A, 0x0A0A0000}},
      {"16-bit fill", {0, 0}, {{0x02300000, 0x0001BEEF}}, {0xBEEFBEEF, 0}},
      {"16-bit write to pointer",
       {0x80300008, 0, 0},
       {{0x42300000, 0x0001ABCD}},
       {0x80300008, 0, 0x0000ABCD}},
      {"32-bit write to pointer",
       {0x80300004, 0},
       {{0x44300000, 0x01020304}},
       {0x80300004, 0x01020304}},
      {"8-bit add wraps", {0xFF000000}, {{0x80300000, 0x00000002}}, {0x01000000}},
      {"16-bit add", {0x00010000}, {{0x82300000, 0x00000010}}, {0x00110000}},
      {"32-bit add", {0x00000001}, {{0x84300000, 0xFFFFFFFF}}, {0}},
      {"float add", {0x3FC00000}, {{0x86300000, 0x00000003}}, {0x40900000}},
      {"end of codes stops the code", {0, 0}, {{0x04300000, 1}, {0, 0}, {0x04300004, 2}}, {1, 0}},
      {"equal, skip one: true runs the next line",
       {5, 0},
       {{0x0C300000, 5}, {0x04300004, 1}},
       {5, 1}},
      {"equal, skip one: false skips one line only",
       {4, 0, 0},
       {{0x0C300000, 5}, {0x04300004, 1}, {0x04300008, 2}},
       {4, 0, 2}},
      {"not equal, skip two",
       {5, 0, 0, 0},
       {{0x54300000, 5}, {0x04300004, 1}, {0x04300008, 2}, {0x0430000C, 3}},
       {5, 0, 0, 3}},
      {"equal, skip to end-if",
       {4, 0, 0, 0},
       {{0x8C300000, 5}, {0x04300004, 1}, {0x04300008, 2}, {0, 0x40000000}, {0x0430000C, 3}},
       {4, 0, 0, 3}},
      {"equal, skip the rest",
       {4, 0, 0},
       {{0xCC300000, 5}, {0x04300004, 1}, {0, 0x40000000}, {0x04300008, 2}},
       {4, 0, 0}},
      {"signed less than on words",
       {0xFFFFFFFF, 0},
       {{0x1C300000, 0}, {0x04300004, 1}},
       {0xFFFFFFFF, 1}},
      {"unsigned less than on words",
       {0xFFFFFFFF, 0},
       {{0x2C300000, 0}, {0x04300004, 1}},
       {0xFFFFFFFF, 0}},
      {"signed greater than on bytes reads zero-extended",
       {0xFF000000, 0},
       {{0x20300000, 0x01}, {0x04300004, 1}},
       {0xFF000000, 1}},
      {"unsigned greater than on halfwords",
       {0x00020000, 0},
       {{0x32300000, 0x0001}, {0x04300004, 1}},
       {0x00020000, 1}},
      {"and", {0x00000F00, 0}, {{0x3C300000, 0x00000100}, {0x04300004, 1}}, {0x00000F00, 1}},
      {"16-bit fill and slide",
       {0, 0, 0},
       {{0, 0x82300000}, {0x00001000, 0x01030001}},
       {0x10001001, 0x10020000, 0}},
      {"32-bit fill and slide backwards",
       {0, 0, 0},
       {{0, 0x84300008}, {0x00000005, 0xFE02FFFF}},
       {0, 0x00000003, 0x00000005}},
      {"fill and slide of no writes", {7}, {{0, 0x80300000}, {0x00000001, 0x00000001}}, {7}},
      {"memory copy",
       {0x01020304, 0x05060708, 0},
       {{0, 0x86300008}, {0x00300001, 0x00000003}},
       {0x01020304, 0x05060708, 0x02030400}},
      {"memory copy through pointers",
       {0x80300008, 0x8030000C, 0xAABBCCDD, 0},
       {{0, 0x86300004}, {0x00300000, 0x01000004}},
       {0x80300008, 0x8030000C, 0xAABBCCDD, 0xAABBCCDD}},
      {"zero code 2 does nothing", {0}, {{0, 0x40000000}, {0x04300000, 9}}, {9}},
      {"zero code 4 as the last line does nothing", {0}, {{0, 0x80300000}}, {0}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Memory carries over from case to case, so each case lists a starting value for every word
    // that it compares afterwards.
    Fill(kArea, c.before);
    AlertRecorder alerts;
    // True means that the code ran without an error. Stopping at an end of codes or skipping lines
    // counts as success too.
    EXPECT_TRUE(ActionReplay::ExecuteCode(*m_guard, CheatCode{c.what, c.lines}));
    EXPECT_EQ(Words(kArea, c.after.size()), c.after);
    EXPECT_TRUE(alerts.texts().empty());
  }
}

// A code that fails alerts once and is dropped; the writes before the failing line stay and
// the other codes keep running.
TEST_F(ActionReplayRunTest, FailingCodesAlertOnceAndAreDropped)
{
  struct Case
  {
    CodeLine bad;
    const char* alert;
  };
  // The top three bits of the second word number a zero code: 0x60000000 is 3, 0x20000000 is 1 and
  // 0xE0000000 is 7. The first two cases are both ends of the refused address range.
  const Case cases[] = {
      {{0x00002000, 0}, "does not support codes that modify Action Replay itself"},
      {{0x00002FFF, 0}, "does not support codes that modify Action Replay itself"},
      {{0, 0x60000000}, "Zero 3 code not supported"},
      {{0, 0x20000000}, "Zero code unknown to Orvex: 00000001"},
      {{0, 0xE0000000}, "Zero code unknown to Orvex: 00000007"},
      {{0xC4300000, 0}, "Master Code and Write To CCXXXXXX not implemented (Bad)"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.alert);
    Fill(kArea, {0, 0});
    // The failing line stands between two writes to the same word, so the value left there tells
    // how far the code got: 1 means that it stopped at the bad line, 2 that it went on.
    const std::vector<CheatCode> codes = {
        {"Bad", {{0x04300000, 1}, c.bad, {0x04300000, 2}}, true},
        {"Good", {{0x04300004, 3}}, true},
    };
    ActionReplay::ActivateCodes(codes);
    AlertRecorder alerts;
    ActionReplay::RunActiveCodes(*m_guard);
    EXPECT_EQ(Words(kArea, 2), (std::vector<u32>{1, 3}));
    ASSERT_EQ(alerts.texts().size(), 1u);
    EXPECT_TRUE(alerts.Saw(c.alert)) << alerts.texts()[0];
    EXPECT_EQ(ActionReplay::CountActiveCodes(), 1u);

    // With the memory cleared, a second run shows that "Bad" is gone: even its first write no
    // longer happens, and no further alert is raised.
    Fill(kArea, {0, 0});
    ActionReplay::RunActiveCodes(*m_guard);
    EXPECT_EQ(Words(kArea, 2), (std::vector<u32>{0, 3}));
    EXPECT_EQ(alerts.texts().size(), 1u);
  }

  // A memory copy's count must fit in the low byte.
  AlertRecorder alerts;
  EXPECT_FALSE(ActionReplay::ExecuteCode(
      *m_guard, CheatCode{"Copy", {{0, 0x86300000}, {0x00300000, 0x00010001}}}));
  // The low byte of 0x00010001 is a valid count of 1; the alert prints the bits left over beside
  // it, 00010000.
  EXPECT_TRUE(alerts.Saw("Invalid value (00010000) in Memory Copy (Copy)"));
}

TEST_F(ActionReplayRunTest, NothingIsActivatedCountedOrRunWithCheatsOff)
{
  const std::vector<CheatCode> codes = {{"On", {{0x04300000, 1}}, true}};
  ActionReplay::ActivateCodes(codes);
  Fill(kArea, {0});
  Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, false);
  // The code was activated while cheats were on and is still in the list, but counting and running
  // both look at the setting first.
  EXPECT_EQ(ActionReplay::CountActiveCodes(), 0u);
  ActionReplay::RunActiveCodes(*m_guard);
  EXPECT_EQ(Words(kArea, 1), std::vector<u32>{0});
  // Activation leaves the list as it was while cheats are off.
  ActionReplay::ActivateCodes({});
  Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, true);
  // A count of 1 proves that the empty activation was ignored; had it been obeyed, nothing would
  // be left to count.
  EXPECT_EQ(ActionReplay::CountActiveCodes(), 1u);
  // The netplay path copies what is active.
  EXPECT_EQ(ActionReplay::SetActiveCodesAndList(codes).size(), 1u);
  // Storing synced codes does not activate them; the next call does. The synced code writes 2
  // where "On" writes 1, so the value read back tells which of them had the last word.
  ActionReplay::StoreSyncedCodes({{"Synced Codes", {{0x04300000, 2}}, true}, {"Off", {}, false}});
  ActionReplay::ActivateSyncedCodes();
  ActionReplay::RunActiveCodes(*m_guard);
  EXPECT_EQ(Words(kArea, 1), std::vector<u32>{2});
}
} // namespace
