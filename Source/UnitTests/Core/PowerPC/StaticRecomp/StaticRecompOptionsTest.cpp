/*
 * Feeds small sets of named environment variables to ReadStaticRecompOptions and checks the
 * structure it returns. The rules differ by option: some count as soon as the variable is present,
 * some look at its first character, and others parse numbers, lists or plain text. Each test
 * passes its own variables, and the tables run one variable at a time, so a wrong result points at
 * one rule.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Common/Host/Environment.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"

TEST(StaticRecompOptionsTest, AnEmptyEnvironmentLeavesEverythingOff)
{
  const StaticRecompOptions options = ReadStaticRecompOptions({});
  EXPECT_FALSE(options.dispatch_sampling);
  EXPECT_FALSE(options.fallback_ranges.has_value());
  EXPECT_TRUE(options.trace_file.empty());
  EXPECT_FALSE(options.lockstep.enabled);
  // This default holds only while the variable is absent; set to text that is no number, the cap
  // becomes 0, as the STEPCAP cases below show.
  EXPECT_EQ(options.lockstep.step_cap, 20000);
  EXPECT_TRUE(options.lockstep.whitelist.empty());
}

TEST(StaticRecompOptionsTest, PresenceAloneCountsForSamplingAndTheFallbackList)
{
  const StaticRecompOptions options = ReadStaticRecompOptions(
      {{"STATICRECOMP_DISPATCH_SAMPLES", ""}, {"STATICRECOMP_FALLBACK_RANGES", ""}});
  EXPECT_TRUE(options.dispatch_sampling);
  // An empty list still replaces the setting's.
  EXPECT_EQ(options.fallback_ranges, std::string());
  EXPECT_EQ(ReadStaticRecompOptions({{"STATICRECOMP_TRACE_FILE", "/tmp/t.csv"}}).trace_file,
            "/tmp/t.csv");
}

TEST(StaticRecompOptionsTest, TheCheckerIsOffWhenItsSwitchIsAbsentEmptyOrStartsWithZero)
{
  struct Case
  {
    const char* value;
    bool enabled;
  };
  // Only the first character decides, not the numeric value: "0x1" is off although it reads as 1,
  // and "yes" is on although it is no number.
  for (const Case& c :
       {Case{"", false}, Case{"0", false}, Case{"0x1", false}, Case{"1", true}, Case{"yes", true}})
  {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ReadStaticRecompOptions({{"STATICRECOMP_LOCKSTEP", c.value}}).lockstep.enabled,
              c.enabled);
  }
}

// Numbers take C base prefixes and read as far as they are numbers; what is not a number is 0.
TEST(StaticRecompOptionsTest, LockstepNumbersReadAsStrtoullAndAtoiDo)
{
  using Field = u64 (*)(const StaticRecompLockstepOptions&);
  // Lambdas without captures convert to plain function pointers, so one table can reach fields of
  // different types, each widened to u64.
  const Field start = [](const StaticRecompLockstepOptions& o) -> u64 { return o.start_dispatch; };
  const Field limit = [](const StaticRecompLockstepOptions& o) -> u64 { return o.limit_dispatch; };
  const Field max = [](const StaticRecompLockstepOptions& o) -> u64 { return o.max_reports; };
  // The cap is read in decimal only: "0x10" stops at the x and gives 0, while the same text gives
  // 16 for START.
  const Field cap = [](const StaticRecompLockstepOptions& o) -> u64
  { return static_cast<u64>(o.step_cap); };
  const Field trace = [](const StaticRecompLockstepOptions& o) -> u64 { return o.trace_pc; };
  const Field repeat = [](const StaticRecompLockstepOptions& o) -> u64 { return o.repeat_pc; };
  struct Case
  {
    const char* variable;
    Field field;
    const char* value;
    u64 expected;
  };
  // A leading 0 means octal, so "010" is 8; "12z" stops at the z and gives 12; "0x" has no digits
  // after its prefix and gives 0.
  const Case cases[] = {
      {"STATICRECOMP_LOCKSTEP_START", start, "0x10", 16},
      {"STATICRECOMP_LOCKSTEP_START", start, "010", 8},
      {"STATICRECOMP_LOCKSTEP_START", start, "12z", 12},
      {"STATICRECOMP_LOCKSTEP_START", start, "z", 0},
      {"STATICRECOMP_LOCKSTEP_LIMIT", limit, "100", 100},
      {"STATICRECOMP_LOCKSTEP_LIMIT", limit, "", 0},
      {"STATICRECOMP_LOCKSTEP_MAXREPORT", max, "0x", 0},
      {"STATICRECOMP_LOCKSTEP_STEPCAP", cap, "77", 77},
      {"STATICRECOMP_LOCKSTEP_STEPCAP", cap, "0x10", 0},
      {"STATICRECOMP_LOCKSTEP_STEPCAP", cap, "junk", 0},
      // Only the low 32 bits of an address count.
      {"STATICRECOMP_LOCKSTEP_TRACE", trace, "0x180003100", 0x80003100},
      {"STATICRECOMP_LOCKSTEP_REPEAT", repeat, "0x80003100", 0x80003100},
      {"STATICRECOMP_LOCKSTEP_REPEAT", repeat, "pc", 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    EXPECT_EQ(c.field(ReadStaticRecompOptions({{c.variable, c.value}}).lockstep), c.expected);
  }
}

TEST(StaticRecompOptionsTest, TextOptionsAndTheWhitelist)
{
  struct Case
  {
    const char* value;
    std::set<u32> expected;
  };
  // Blanks and empty items between commas are skipped, so " ,0x80003100,,  16 " yields two
  // entries, the second in decimal.
  const Case cases[] = {
      {"0x80003100, 0x80003108", {0x80003100, 0x80003108}},
      {" ,0x80003100,,  16 ", {0x80003100, 16}},
      // The list ends at the first item that is not a number.
      {"0x80003100,zz,0x80003108", {0x80003100}},
      {"zz", {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(
        ReadStaticRecompOptions({{"STATICRECOMP_LOCKSTEP_WHITELIST", c.value}}).lockstep.whitelist,
        c.expected);
  }
  const StaticRecompLockstepOptions o =
      ReadStaticRecompOptions(
          {{"STATICRECOMP_LOCKSTEP_FILTER", "r3:"}, {"STATICRECOMP_LOCKSTEP_NODEDUP", "x"}})
          .lockstep;
  EXPECT_EQ(o.filter, "r3:");
  EXPECT_TRUE(o.no_dedup);
  // Unlike dispatch sampling, presence is not enough here: "x" turns the option on, "0" leaves it
  // off.
  EXPECT_FALSE(ReadStaticRecompOptions({{"STATICRECOMP_LOCKSTEP_NODEDUP", "0"}}).lockstep.no_dedup);
}
