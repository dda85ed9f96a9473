#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport/Module/ModuleFixtures.h"
#include "module/StaticRecompContract.h"
#include "runner/StaticRecompModule.h"

using ModuleFixtures::Fault;

namespace
{
const corvane::ModuleRequirements kRequirements{4, 3536, "DKVN35"};

// A well-formed in-process record with two touching code ranges and three chunks.
struct Record
{
  StaticRecompRange code[2] = {{0x80003100, 0x80005620}, {0x80005620, 0x80006000}};
  StaticRecompRange chunks[3] = {
      {0x80003100, 0x80004000}, {0x80004000, 0x80005620}, {0x80005620, 0x80006000}};
  u64 hashes[3] = {1, 2, 3};
  StaticRecompRelSection sections[1] = {{7, 1, 0x80005600, 0x40}};
  StaticRecompRelModule rels[1] = {{7, 1, 2, 64, 64, 0, sections, 1, 0}};
  StaticRecompModuleDescriptor d{};

  Record()
  {
    d.abi_version = 3;
    d.cpu_abi_version = 4;
    d.cpu_state_size = 3536;
    std::memcpy(d.game_id, "DKVN35", 7);
    d.entry = 0x80003140;
    d.execute = [](CPUState*, u32) { return false; };
    d.code_ranges = code;
    d.code_range_count = 2;
    d.chunk_ranges = chunks;
    d.chunk_count = 3;
    d.chunk_hashes = hashes;
    d.rel_modules = rels;
    d.rel_module_count = 1;
  }

  int Validate(const corvane::ModuleRequirements& requirements = kRequirements) const
  {
    return corvane::ValidateStaticRecompModule(&d, &requirements);
  }
};
} // namespace

TEST(StaticRecompModuleTest, OpensAGoodLibraryAndKeepsItUntilClosed)
{
  const std::string& path = ModuleFixtures::Library(Fault::Good);
  ASSERT_FALSE(path.empty());
  auto handle = corvane::CreateStaticRecompModuleHandle();
  const corvane::ModuleOpenResult result =
      corvane::OpenStaticRecompModule(*handle, path.c_str(), &kRequirements);
  EXPECT_EQ(result.result, 0u);
  EXPECT_EQ(result.reason, 0u);
  const StaticRecompModuleDescriptor* record = corvane::GetStaticRecompModuleRecord(*handle);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->entry, 0x80003140u);
  EXPECT_TRUE(ModuleFixtures::IsMapped(path));
  corvane::CloseStaticRecompModule(*handle);
  EXPECT_EQ(corvane::GetStaticRecompModuleRecord(*handle), nullptr);
  EXPECT_FALSE(ModuleFixtures::IsMapped(path));

  // Destroying an open handle unloads the library too.
  ASSERT_EQ(corvane::OpenStaticRecompModule(*handle, path.c_str(), &kRequirements).result, 0u);
  handle.reset();
  EXPECT_FALSE(ModuleFixtures::IsMapped(path));
}

TEST(StaticRecompModuleTest, EachRejectedLibraryGivesItsStatusAndIsUnloaded)
{
  struct Case
  {
    Fault fault;
    u32 result;
    u32 status;
    const char* text;
  };
  const Case cases[] = {
      {Fault::NoExport, 3, 0, "ok"},
      {Fault::NullRecord, 4, 1, "null descriptor or requirements"},
      {Fault::Abi, 4, 2, "module ABI mismatch"},
      {Fault::CpuAbi, 4, 3, "CPU ABI mismatch"},
      {Fault::StateSize, 4, 4, "CPU state size mismatch"},
      {Fault::GameIdFull, 4, 5, "invalid game ID"},
      {Fault::OtherGame, 4, 6, "game ID mismatch"},
      {Fault::NoExecute, 4, 7, "missing dispatch function"},
      {Fault::NoCodeRanges, 4, 8, "invalid code ranges"},
      {Fault::CodeOverlap, 4, 8, "invalid code ranges"},
      {Fault::SmcBad, 4, 9, "invalid SMC ranges"},
      {Fault::NoHashes, 4, 10, "invalid chunks"},
      {Fault::TilingGap, 4, 10, "invalid chunks"},
      {Fault::Entry, 4, 11, "entry point is not covered by code ranges"},
      {Fault::RelBad, 4, 12, "invalid REL module metadata"},
  };
  auto handle = corvane::CreateStaticRecompModuleHandle();
  for (const Case& c : cases)
  {
    const std::string& path = ModuleFixtures::Library(c.fault);
    ASSERT_FALSE(path.empty());
    const corvane::ModuleOpenResult result =
        corvane::OpenStaticRecompModule(*handle, path.c_str(), &kRequirements);
    EXPECT_EQ(result.result, c.result) << c.text;
    EXPECT_EQ(result.reason, c.status) << c.text;
    EXPECT_STREQ(corvane::GetModuleStatusName(static_cast<int>(result.reason)), c.text);
    EXPECT_EQ(corvane::GetStaticRecompModuleRecord(*handle), nullptr);
    EXPECT_FALSE(ModuleFixtures::IsMapped(path)) << c.text;
  }

  const corvane::ModuleOpenResult missing =
      corvane::OpenStaticRecompModule(*handle, "/nonexistent/gDKVN35_recomp.so", &kRequirements);
  EXPECT_EQ(missing.result, 1u);
  EXPECT_EQ(missing.reason, 0u);
}

// The pre-flight check asks only that a REL section starts inside the code; the core's loader
// also wants its last byte there.
TEST(StaticRecompModuleTest, RelSectionEndingOutsideTheCodeStillPassesThePreflight)
{
  auto handle = corvane::CreateStaticRecompModuleHandle();
  const std::string& path = ModuleFixtures::Library(Fault::RelEndOutside);
  EXPECT_EQ(corvane::OpenStaticRecompModule(*handle, path.c_str(), &kRequirements).result, 0u);
}

TEST(StaticRecompModuleTest, ValidationEdgeCases)
{
  const Record good;
  EXPECT_EQ(good.Validate(), 0);
  EXPECT_EQ(corvane::ValidateStaticRecompModule(nullptr, &kRequirements), 1);
  EXPECT_EQ(corvane::ValidateStaticRecompModule(&good.d, nullptr), 1);

  // No NUL in the game ID is status 5 even when any game is accepted.
  {
    Record r;
    std::memcpy(r.d.game_id, "DKVN3500", 8);
    EXPECT_EQ(r.Validate({4, 3536, nullptr}), 5);
  }
  {
    Record r;
    std::memcpy(r.d.game_id, "GXXE01", 7);
    EXPECT_EQ(r.Validate({4, 3536, nullptr}), 0);
    EXPECT_EQ(r.Validate(), 6);
  }
  // SMC count 0 ignores the pointer; REL count 0 does not.
  {
    Record r;
    r.d.smc_ranges = r.code;
    r.d.smc_range_count = 0;
    EXPECT_EQ(r.Validate(), 0);
    r.d.rel_module_count = 0;
    EXPECT_EQ(r.Validate(), 12);
  }
  // A byte left uncovered, a chunk straddling two code ranges, a chunk too many.
  {
    Record r;
    r.chunks[2].end = 0x80005FFF;
    EXPECT_EQ(r.Validate(), 10);
  }
  {
    Record r;
    r.chunks[1].end = 0x80005624;
    r.chunks[2].begin = 0x80005624;
    EXPECT_EQ(r.Validate(), 10);
  }
  {
    StaticRecompRange chunks[4] = {{0x80003100, 0x80004000},
                                   {0x80004000, 0x80005620},
                                   {0x80005620, 0x80006000},
                                   {0x80006000, 0x80006004}};
    Record r;
    r.d.chunk_ranges = chunks;
    r.d.chunk_count = 4;
    EXPECT_EQ(r.Validate(), 10);
  }
  // address + size exactly 2^32 passes; one byte more fails.
  {
    Record r;
    r.code[1] = {0x80005620, 0xFFFFFFFF};
    r.chunks[2] = {0x80005620, 0xFFFFFFFF};
    r.sections[0] = {7, 1, 0xFFFFFF00, 0x100};
    EXPECT_EQ(r.Validate(), 0);
    r.sections[0].size = 0x101;
    EXPECT_EQ(r.Validate(), 12);
  }
  // The entry at a range's end is not covered; REL problems are reported first.
  {
    Record r;
    r.d.entry = 0x80006000;
    EXPECT_EQ(r.Validate(), 11);
    r.sections[0].module_id = 8;
    EXPECT_EQ(r.Validate(), 12);
  }
}

TEST(StaticRecompModuleTest, UseRecordAndStatusNames)
{
  Record good;
  auto handle = corvane::CreateStaticRecompModuleHandle();
  corvane::ModuleOpenResult result =
      corvane::UseStaticRecompModuleRecord(*handle, &good.d, &kRequirements);
  EXPECT_EQ(result.result, 0u);
  EXPECT_EQ(corvane::GetStaticRecompModuleRecord(*handle), &good.d);

  Record bad;
  bad.d.cpu_state_size = 3535;
  result = corvane::UseStaticRecompModuleRecord(*handle, &bad.d, &kRequirements);
  EXPECT_EQ(result.result, 4u);
  EXPECT_EQ(result.reason, 4u);
  EXPECT_EQ(corvane::GetStaticRecompModuleRecord(*handle), nullptr);

  EXPECT_STREQ(corvane::GetModuleStatusName(0), "ok");
  EXPECT_STREQ(corvane::GetModuleStatusName(13), "unknown module status");
  EXPECT_STREQ(corvane::GetModuleStatusName(-1), "unknown module status");
}
