/*
 * Opens fixture libraries, each good or with one fault, through a module handle and checks what
 * the caller gets back. An open yields a result and a reason. The handle then gives out the record
 * on success or null on failure, and the library stays mapped only while a handle holds it open.
 * The last test hands over a record already in memory instead of a path, and checks the names of
 * the status numbers.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport/Module/ModuleFixtures.h"
#include "module/StaticRecompContract.h"
#include "runner/Module/StaticRecompModule.h"

using ModuleFixtures::Fault;

namespace
{
// Every open and record check below is made against these requirements, so the good fixture has to
// match all three values.
const corvane::ModuleRequirements kRequirements{STATICRECOMP_CPU_ABI_VERSION,
                                                STATICRECOMP_CPU_STATE_SIZE, "DKVN35"};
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
  // The entry is read before the close below, because closing unmaps the library and makes the
  // handle give null.
  const StaticRecompModuleDescriptor* record = corvane::GetStaticRecompModuleRecord(*handle);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->entry, 0x80003140u);
  EXPECT_TRUE(ModuleFixtures::IsMapped(path));
  corvane::CloseStaticRecompModule(*handle);
  EXPECT_EQ(corvane::GetStaticRecompModuleRecord(*handle), nullptr);
  EXPECT_FALSE(ModuleFixtures::IsMapped(path));

  // Destroying an open handle unloads the library too.
  ASSERT_EQ(corvane::OpenStaticRecompModule(*handle, path.c_str(), &kRequirements).result, 0u);
  // The second open also shows that a closed handle can be used again.
  handle.reset();
  EXPECT_FALSE(ModuleFixtures::IsMapped(path));
}

// A bare file name is the file in the working folder, not a name for the host loader to search.
TEST(StaticRecompModuleTest, ABareNameOpensTheFileInTheWorkingFolder)
{
  const std::filesystem::path path = ModuleFixtures::Library(Fault::Good);
  ASSERT_FALSE(path.empty());
  const std::filesystem::path before = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is changed just around the open.
  std::filesystem::current_path(path.parent_path());
  auto handle = corvane::CreateStaticRecompModuleHandle();
  const corvane::ModuleOpenResult result =
      corvane::OpenStaticRecompModule(*handle, path.filename().string().c_str(), &kRequirements);
  // Restored before the expectations, so a failed one cannot leave later tests in the fixture's
  // folder.
  std::filesystem::current_path(before);
  EXPECT_EQ(result.result, 0u) << (result.failure ? result.failure : "");
  EXPECT_NE(corvane::GetStaticRecompModuleRecord(*handle), nullptr);
}

// Runs a table of faulty libraries through one handle, so each row also shows that the rejection
// before it left the handle fit for another open.
TEST(StaticRecompModuleTest, EachRejectedLibraryGivesItsStatusAndIsUnloaded)
{
  struct Case
  {
    Fault fault;
    u32 result;
    u32 status;
    const char* text;
  };
  // Result 3 is a library without the export, which fails before validation and keeps reason 0.
  // Result 4 is a failed validation, with the status as its reason. The text names the reason, not
  // the outcome, so the NoExport row expects 3, 0 and "ok". Different faults can share a status:
  // NoCodeRanges and CodeOverlap both give 8.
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
      {Fault::RelEndOutside, 4, 12, "invalid REL module metadata"},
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
    // A rejected library must not stay loaded, even though the handle itself is still alive.
    EXPECT_FALSE(ModuleFixtures::IsMapped(path)) << c.text;
  }

  // A file that cannot be loaded gives result 1, again with reason 0 as no validation took place.
  const corvane::ModuleOpenResult missing =
      corvane::OpenStaticRecompModule(*handle, "/nonexistent/gDKVN35_recomp.so", &kRequirements);
  EXPECT_EQ(missing.result, 1u);
  EXPECT_EQ(missing.reason, 0u);
}

// The rules themselves, and their agreement with the core's loader, are tested with the loader.
TEST(StaticRecompModuleTest, UseRecordAndStatusNames)
{
  // This handle owns the library that `good` refers into, so it has to stay open to the end of the
  // test. It is declared first and therefore destroyed last.
  auto library = corvane::CreateStaticRecompModuleHandle();
  ASSERT_EQ(corvane::OpenStaticRecompModule(*library, ModuleFixtures::Library(Fault::Good).c_str(),
                                            &kRequirements)
                .result,
            0u);
  const StaticRecompModuleDescriptor& good = *corvane::GetStaticRecompModuleRecord(*library);

  auto handle = corvane::CreateStaticRecompModuleHandle();
  corvane::ModuleOpenResult result =
      corvane::UseStaticRecompModuleRecord(*handle, &good, &kRequirements);
  EXPECT_EQ(result.result, 0u);
  // The handle gives back the caller's own pointer, not a copy, so the record must outlive its use
  // through the handle.
  EXPECT_EQ(corvane::GetStaticRecompModuleRecord(*handle), &good);

  // A changed copy leaves the library's own record intact for the null checks below.
  StaticRecompModuleDescriptor bad = good;
  bad.cpu_state_size = STATICRECOMP_CPU_STATE_SIZE - 1;
  // The handle still holds `good` here. Being one byte short gives status 4, as in the StateSize
  // row, and the refusal also drops the record accepted earlier.
  result = corvane::UseStaticRecompModuleRecord(*handle, &bad, &kRequirements);
  EXPECT_EQ(result.result, 4u);
  EXPECT_EQ(result.reason, 4u);
  EXPECT_EQ(corvane::GetStaticRecompModuleRecord(*handle), nullptr);

  EXPECT_EQ(corvane::ValidateStaticRecompModule(nullptr, &kRequirements), 1);
  EXPECT_EQ(corvane::ValidateStaticRecompModule(&good, nullptr), 1);

  EXPECT_STREQ(corvane::GetModuleStatusName(0), "ok");
  // The highest status in the table above is 12, so 13 and -1 lie just outside the range on either
  // side.
  EXPECT_STREQ(corvane::GetModuleStatusName(13), "unknown module status");
  EXPECT_STREQ(corvane::GetModuleStatusName(-1), "unknown module status");
}
