/*
 * Tests the StaticRecomp CPU core from loading a module to shutdown, on the emulated machine that
 * PowerPCFixture sets up. Modules come from fixture libraries on disk or from records built in
 * memory, and many of them go through both the runner's check and the core's loader so that the
 * two verdicts can be compared. A core is created through the JIT interface, after the one before
 * it has been shut down. The later tests copy registers, cycles and the time base between the
 * emulator's state and the core's context, and call the context's function slots directly. Much of
 * the outcome is read from the log, so a capture has to exist before the action that writes to it.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/ConfigManager.h"
#include "Core/CoreTiming.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/SystemTimers.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Module/ModuleFixtures.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "TestSupport/PowerPC/StaticRecompFixture.h"
#include "module/StaticRecompContract.h"
#include "runner/Module/StaticRecompModule.h"

using ModuleFixtures::Fault;

namespace
{
// Adds to the PowerPC fixture a running game, DKVN35, which the loader compares with a module's
// game ID, and helpers that replace the current core. Tests that need no game to match set other
// metadata before they start a core.
class StaticRecompCoreTest : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    PowerPCFixture::SetUp();
    // The configuration has to exist before the game's metadata can be set, and the metadata has
    // to be in place before a test starts a core, because the loader reads it then.
    SConfig::Init(m_system);
    SConfig::GetInstance().SetRunningGameMetadata("DKVN35");
  }

  void TearDown() override
  {
    // The core goes first, while the configuration and the emulated machine it uses still exist.
    // The options are reset so that they don't carry over into a later test, and the base class is
    // torn down last, in the reverse of the set-up order.
    m_jit_interface.Shutdown();
    m_jit_interface.SetStaticRecompOptions({});
    SConfig::Shutdown();
    PowerPCFixture::TearDown();
  }

  // Replaces the current core. The source and options are stored in the JIT interface before
  // CreateCore, since the new core picks them up from there while it is being made. The returned
  // pointer is good only until the next Start or Shutdown, so a test that starts several cores
  // must not keep an old one.
  StaticRecompCore* Start(StaticRecompModuleSource source, const StaticRecompOptions& options = {})
  {
    m_jit_interface.Shutdown();
    m_jit_interface.SetStaticRecompModuleSource(source);
    m_jit_interface.SetStaticRecompOptions(options);
    // The cast is unchecked and relies on the StaticRecomp kind making this class.
    return static_cast<StaticRecompCore*>(
        m_jit_interface.CreateCore(PowerPC::CPUCore::StaticRecomp));
  }

  // Sets only the kind and the path. With no record and no earlier verdict in the source, the core
  // has to open and judge the file itself.
  StaticRecompCore* StartLibrary(const std::string& path)
  {
    StaticRecompModuleSource source;
    source.kind = StaticRecompModuleSource::LibraryPath;
    source.path = path;
    return Start(source);
  }

  // The runner's status and the core's verdict for an in-process record (reason null: the core
  // accepts it).
  void ExpectJudgement(const StaticRecompModuleDescriptor* record,
                       const corvane::ModuleRequirements& requirements, int status,
                       const char* reason, const char* name)
  {
    // The runner's check is a plain function on the record and needs no core, so its status is
    // compared before the core is started on the same record.
    EXPECT_EQ(corvane::ValidateStaticRecompModule(record, &requirements), status) << name;
    StaticRecompModuleSource source;
    source.kind = StaticRecompModuleSource::InProcessRecord;
    source.path = "judged";
    source.record = record;
    // The rejection is logged while the core is being created, so the capture must start first.
    LogCapture log;
    // A rejected module doesn't stop the core from being made: Start still returns one, which
    // reports no active module and runs by interpreter alone.
    EXPECT_EQ(Start(source)->IsModuleActive(), reason == nullptr) << name;
    if (reason != nullptr)
    {
      EXPECT_TRUE(log.Contains(
          fmt::format("StaticRecomp: rejecting module 'judged': {}. Interpreter-only.", reason)))
          << name;
    }
    // The core lets go of the record before the record goes.
    m_jit_interface.Shutdown();
  }

  JitInterface& m_jit_interface = m_system.GetJitInterface();
};
} // namespace

// A default source has no module, yet the core is created and its context is wired up: the read
// slot and the back pointer to the core are set, while the hook slot stays null because the source
// has no handler.
TEST_F(StaticRecompCoreTest, FactoryMakesCoreSixWhichRunsWithoutAModuleWhenGivenNone)
{
  LogCapture log;
  StaticRecompCore* core = Start({});
  ASSERT_NE(core, nullptr);
  EXPECT_STREQ(core->GetName(), "StaticRecomp");
  EXPECT_EQ(StaticRecompCore::GetCurrent(), core);
  EXPECT_FALSE(core->IsModuleActive());
  EXPECT_EQ(core->GetContext().read_fn, &StaticRecompCore::ExternalRead);
  EXPECT_EQ(core->GetContext().runtime, core);
  EXPECT_EQ(core->GetContext().hook_fn, nullptr);
  m_jit_interface.Shutdown();
  EXPECT_EQ(StaticRecompCore::GetCurrent(), nullptr);
  // Taken after Shutdown, because the line with the counters is written there. All counters are
  // zero as nothing was run, and no dispatch-site line appears as no sample was recorded.
  const std::string text = log.Take();
  EXPECT_NE(text.find("[staticrecomp] core init\n"), std::string::npos);
  EXPECT_NE(text.find("StaticRecomp: no explicit module source; interpreter-only."),
            std::string::npos);
  EXPECT_NE(text.find("[staticrecomp] shutdown: native=0 fallback=0 native_exc=0 hook_fb=0 "
                      "smc_failed=0 verifications=0 reverify_events=0 bursts=0 cycles=0\n"),
            std::string::npos);
  EXPECT_EQ(text.find("dispatch-site"), std::string::npos);
}

// The library is mapped while the core runs and gone after Shutdown. The hashes the core reports
// are the module's reference values, one for each of its three chunks, and the chunk states start
// at zero.
TEST_F(StaticRecompCoreTest, AcceptsAWellFormedLibraryAndUnloadsItAtShutdown)
{
  const std::string& path = ModuleFixtures::Library(Fault::Good);
  ASSERT_FALSE(path.empty());
  LogCapture log;
  StaticRecompCore* core = StartLibrary(path);
  ASSERT_TRUE(core->IsModuleActive());
  EXPECT_TRUE(ModuleFixtures::IsMapped(path));
  EXPECT_EQ(core->GetChunkStates(), std::vector<u8>(3, 0));
  EXPECT_EQ(core->GetReferenceHashes(), (std::vector<u64>{0x1111, 0x2222, 0x3333}));
  // The REL section [0x80005600, 0x80005640) holds no whole chunk.
  EXPECT_EQ(core->GetChunkRelSections(), std::vector<s32>(3, -1));

  // Two calls in a row with no code run between them still count as two events, so the counter
  // follows the calls and not the chunks that need checking again.
  core->ClearCache();
  core->ClearCache();
  EXPECT_EQ(core->GetReverifyEvents(), 2u);

  m_jit_interface.Shutdown();
  EXPECT_FALSE(ModuleFixtures::IsMapped(path));
  const std::string text = log.Take();
  EXPECT_NE(text.find(fmt::format("[staticrecomp] module loaded: {} entry=0x80003140\n", path)),
            std::string::npos);
  EXPECT_NE(text.find(fmt::format("StaticRecomp: loaded module '{}' (game_id=DKVN35 "
                                  "entry=0x80003140 code_ranges=2 smc_ranges=2)",
                                  path)),
            std::string::npos);
}

// The runner opens and judges the module before the game boots and hands the loaded library to
// the core, which runs that record without loading a file again: the path it carries names
// nothing. The library stays loaded while the core or the source holds it.
TEST_F(StaticRecompCoreTest, RunsTheLibraryItsOpenerJudgedWithoutLoadingItAgain)
{
  const std::string& path = ModuleFixtures::Library(Fault::Good);
  ASSERT_FALSE(path.empty());
  const corvane::ModuleRequirements requirements{STATICRECOMP_CPU_ABI_VERSION,
                                                 STATICRECOMP_CPU_STATE_SIZE, "DKVN35"};
  // Stands for the runner's side: the handle opens and judges the library before a core exists.
  corvane::StaticRecompModuleHandle handle;
  ASSERT_EQ(corvane::OpenStaticRecompModule(handle, path.c_str(), &requirements).result,
            static_cast<u32>(corvane::ModuleOpen::Success));
  StaticRecompModuleSource source;
  source.kind = StaticRecompModuleSource::LibraryPath;
  // The suffix makes the path name no file. If the core tried to load it again, the log would hold
  // a "failed to open" message, which is checked below.
  source.path = path + ".opened-by-the-runner";
  // The record must be fetched while the handle still owns the library, so this comes before the
  // move. The pointer stays good afterwards because moving the library object doesn't unmap it.
  source.record = corvane::GetStaticRecompModuleRecord(handle);
  source.judged = true;
  // Ownership moves from the handle into a shared pointer. Closing the handle next therefore has
  // no library left to unload, whereas closing it before the move would unmap the record the
  // source points to.
  source.library = std::make_shared<Common::DynamicLibrary>(std::move(handle.library));
  corvane::CloseStaticRecompModule(handle);

  LogCapture log;
  StaticRecompCore* core = Start(source);
  ASSERT_TRUE(core->IsModuleActive());
  EXPECT_EQ(core->GetModuleRecord(), source.record);
  EXPECT_FALSE(log.Contains("failed to open"));
  // Drops the test's own reference. The JIT interface still holds its copy of the source, so the
  // library outlives the core's shutdown and is unmapped only when that stored source is replaced
  // below.
  source = {};
  m_jit_interface.Shutdown();
  EXPECT_TRUE(ModuleFixtures::IsMapped(path));
  m_jit_interface.SetStaticRecompModuleSource({});
  EXPECT_FALSE(ModuleFixtures::IsMapped(path));
}

// Loads one library for each broken rule. The core must stay usable without the module, and the
// library must be unmapped already while that core is alive, not only at its shutdown.
TEST_F(StaticRecompCoreTest, RejectsEachBrokenRuleWithItsReasonAndUnloadsTheLibrary)
{
  struct Case
  {
    Fault fault;
    const char* reason;
  };
  // The texts hold the current ABI numbers and the size of CPUState, 4, 5 and 3536, as literals.
  // Changing any of those means changing these lines and the same texts in the table for in-memory
  // records.
  const Case cases[] = {
      {Fault::NullRecord, "missing or null staticrecomp_get_module"},
      {Fault::NoExport, "missing or null staticrecomp_get_module"},
      {Fault::Abi, "abi_version 2 != 4"},
      {Fault::CpuAbi, "cpu_abi_version 6 != 5"},
      {Fault::StateSize, "cpu_state_size 3000 != sizeof(CPUState) 3536"},
      {Fault::NoExecute, "no dispatch entry or empty code ranges"},
      {Fault::NoCodeRanges, "no dispatch entry or empty code ranges"},
      {Fault::GameIdFull, "invalid game_id"},
      {Fault::CodeOverlap, "malformed or overlapping code ranges"},
      {Fault::SmcBad, "malformed or overlapping SMC ranges"},
      {Fault::NoHashes, "no chunk ranges/hashes (required for the SMC guard)"},
      {Fault::TilingGap, "chunk ranges do not exactly tile code ranges"},
      {Fault::RelBad, "malformed REL module metadata"},
      {Fault::RelEndOutside, "malformed REL module metadata"},
      {Fault::Entry, "entry point is not covered by the module"},
      {Fault::OtherGame, "module game_id 'GXXE01' != running game 'DKVN35'"},
  };
  for (const Case& c : cases)
  {
    const std::string& path = ModuleFixtures::Library(c.fault);
    ASSERT_FALSE(path.empty());
    LogCapture log;
    StaticRecompCore* core = StartLibrary(path);
    EXPECT_FALSE(core->IsModuleActive()) << c.reason;
    EXPECT_FALSE(ModuleFixtures::IsMapped(path)) << c.reason;
    const std::string text = log.Take();
    const std::string line =
        fmt::format("StaticRecomp: rejecting module '{}': {}. Interpreter-only.", path, c.reason);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // Only the first broken rule is reported.
    EXPECT_EQ(text.find("rejecting module"), text.rfind("rejecting module")) << text;
  }
}

// Uses the library that the table above sees rejected for its game ID. It loads here, so the game
// check was the only rule it broke.
TEST_F(StaticRecompCoreTest, AnEmptyRunningGameSkipsTheGameCheck)
{
  SConfig::GetInstance().SetRunningGameMetadata("");
  StaticRecompCore* core = StartLibrary(ModuleFixtures::Library(Fault::OtherGame));
  EXPECT_TRUE(core->IsModuleActive());
}

// Both paths take the same way out: a core without a module and one message that quotes the path
// as it was given.
TEST_F(StaticRecompCoreTest, AMissingLibraryIsReportedAndNothingIsLoaded)
{
  for (const std::string& path : {std::string(), std::string("/nonexistent/gDKVN35_recomp.so")})
  {
    LogCapture log;
    StaticRecompCore* core = StartLibrary(path);
    EXPECT_FALSE(core->IsModuleActive());
    EXPECT_TRUE(
        log.Contains(fmt::format("StaticRecomp: failed to open explicit module '{}'.", path)));
  }
}

namespace
{
// A well-formed record with two code ranges and a gap between them; its REL section ends at the
// last byte of the first range. Each table case breaks or bends one thing.
struct JudgedRecord
{
  // Ends are exclusive. The first range stops at 0x80005620 and the second starts at 0x80006000,
  // which leaves the gap that several cases rely on. The two SMC ranges touch at 0x80003204, so
  // touching is shown to be allowed by the well-formed case itself.
  StaticRecompRange code[2] = {{0x80003100, 0x80005620}, {0x80006000, 0x80007000}};
  StaticRecompRange smc[2] = {{0x80003200, 0x80003204}, {0x80003204, 0x8000320C}};
  // The first three chunks tile the code exactly. The fourth lies just past the last range and
  // stays out of play until a case raises chunk_count from 3 to 4.
  StaticRecompRange chunks[4] = {{0x80003100, 0x80004000},
                                 {0x80004000, 0x80005620},
                                 {0x80006000, 0x80007000},
                                 {0x80007000, 0x80007004}};
  u64 hashes[4] = {1, 2, 3, 4};
  // Starts at 0x80005600 with size 0x20, so it ends at 0x80005620 together with the first code
  // range. One more byte puts its last byte into the gap.
  StaticRecompRelSection sections[1] = {{7, 1, 0x80005600, 0x20}};
  StaticRecompRelModule rels[1] = {{7, 1, 2, 64, 64, 0, sections, 1, 0}};
  StaticRecompModuleDescriptor d{};

  // The descriptor points into this object's own arrays, so a case can change either the arrays or
  // the descriptor and both checks see it. A copied object would still point at the arrays of the
  // one it was copied from, so it has to be built and changed in place.
  JudgedRecord()
  {
    d.abi_version = STATICRECOMP_ABI_VERSION;
    d.cpu_abi_version = STATICRECOMP_CPU_ABI_VERSION;
    d.cpu_state_size = STATICRECOMP_CPU_STATE_SIZE;
    // Seven bytes are the six characters and the NUL that ends them. The cases without a NUL copy
    // eight characters and fill the whole field.
    std::memcpy(d.game_id, "DKVN35", 7);
    d.entry = 0x80003140;
    // Only has to be non-null for the checks; these tests judge the record and don't run its code.
    d.execute = [](CPUState*, u32) { return false; };
    d.code_ranges = code;
    d.code_range_count = 2;
    d.smc_ranges = smc;
    d.smc_range_count = 2;
    d.chunk_ranges = chunks;
    d.chunk_count = 3;
    d.chunk_hashes = hashes;
    d.rel_modules = rels;
    d.rel_module_count = 1;
  }
};

// The runner's status and the core's reason (null: accepted) for a record.
struct JudgedCase
{
  const char* name;
  // Changes a freshly built record in place. A plain function pointer is enough because the
  // lambdas capture nothing.
  void (*change)(JudgedRecord& r);
  // The runner's code, 0 when it accepts. Some rules share a code that the core tells apart by
  // text: 10 covers both missing hashes and chunks that don't tile the code.
  int status;
  const char* reason;
};

// What the runner asks of a record for the game the fixture runs.
const corvane::ModuleRequirements kPreflight{STATICRECOMP_CPU_ABI_VERSION,
                                             STATICRECOMP_CPU_STATE_SIZE, "DKVN35"};

// The core has one text for every broken REL rule, so these cases are told apart by their name in
// the failure output.
constexpr const char* kRel = "malformed REL module metadata";
// Reported by the runner as 7, the same status as a missing execute function.
constexpr const char* kMemoryAccess =
    "memory access form unknown or unsupported here, or no checked path";

// Every rule once, the REL tables at their bounds, and records that break two rules, where
// each caller names the first in its own order.
const JudgedCase kJudgedCases[] = {
    {"well formed", [](JudgedRecord&) {}, 0, nullptr},
    {"abi", [](JudgedRecord& r) { r.d.abi_version = 2; }, 2, "abi_version 2 != 4"},
    {"cpu abi", [](JudgedRecord& r) { r.d.cpu_abi_version = 6; }, 3, "cpu_abi_version 6 != 5"},
    {"unknown memory access", [](JudgedRecord& r) { r.d.memory_access = 2; }, 7, kMemoryAccess},
    {"guarded without its checked path",
     [](JudgedRecord& r)
     {
       // Guarded access needs both checked functions. With only the load set, the record is
       // rejected; the next case adds the store and is accepted.
       r.d.memory_access = STATICRECOMP_MEMORY_GUARDED;
       r.d.checked_load = [](CPUState*, u32, u32) -> u64 { return 0; };
     },
     7, kMemoryAccess},
    {"guarded",
     [](JudgedRecord& r)
     {
       r.d.memory_access = STATICRECOMP_MEMORY_GUARDED;
       r.d.checked_load = [](CPUState*, u32, u32) -> u64 { return 0; };
       r.d.checked_store = [](CPUState*, u32, u64, u32) {};
     },
     0, nullptr},
    {"state size", [](JudgedRecord& r) { r.d.cpu_state_size = 3535; }, 4,
     "cpu_state_size 3535 != sizeof(CPUState) 3536"},
    {"game id without NUL", [](JudgedRecord& r) { std::memcpy(r.d.game_id, "DKVN3500", 8); }, 5,
     "invalid game_id"},
    {"empty game id", [](JudgedRecord& r) { r.d.game_id[0] = '\0'; }, 5, "invalid game_id"},
    {"other game", [](JudgedRecord& r) { std::memcpy(r.d.game_id, "GXXE01", 7); }, 6,
     "module game_id 'GXXE01' != running game 'DKVN35'"},
    {"no execute", [](JudgedRecord& r) { r.d.execute = nullptr; }, 7,
     "no dispatch entry or empty code ranges"},
    {"no code ranges", [](JudgedRecord& r) { r.d.code_ranges = nullptr; }, 8,
     "no dispatch entry or empty code ranges"},
    {"zero code ranges", [](JudgedRecord& r) { r.d.code_range_count = 0; }, 8,
     "no dispatch entry or empty code ranges"},
    {"empty code range", [](JudgedRecord& r) { r.code[1].end = r.code[1].begin; }, 8,
     "malformed or overlapping code ranges"},
    {"overlapping code", [](JudgedRecord& r) { r.code[1].begin = 0x8000561C; }, 8,
     "malformed or overlapping code ranges"},
    {"touching code",
     [](JudgedRecord& r)
     {
       // Moves the second range down to where the first one ends. Touching ranges are allowed,
       // unlike the overlap of four bytes in the case before. The third chunk has to move as well,
       // or the tiling rule would reject the record instead.
       r.code[1].begin = 0x80005620;
       r.chunks[2].begin = 0x80005620;
     },
     0, nullptr},
    {"smc count 0, pointer ignored", [](JudgedRecord& r) { r.d.smc_range_count = 0; }, 0, nullptr},
    {"smc without pointer", [](JudgedRecord& r) { r.d.smc_ranges = nullptr; }, 9,
     "malformed or overlapping SMC ranges"},
    {"overlapping smc", [](JudgedRecord& r) { r.smc[1].begin = 0x80003202; }, 9,
     "malformed or overlapping SMC ranges"},
    {"no chunks", [](JudgedRecord& r) { r.d.chunk_ranges = nullptr; }, 10,
     "no chunk ranges/hashes (required for the SMC guard)"},
    {"zero chunks", [](JudgedRecord& r) { r.d.chunk_count = 0; }, 10,
     "no chunk ranges/hashes (required for the SMC guard)"},
    {"no hashes", [](JudgedRecord& r) { r.d.chunk_hashes = nullptr; }, 10,
     "no chunk ranges/hashes (required for the SMC guard)"},
    {"unordered chunks", [](JudgedRecord& r) { r.chunks[1].end = r.chunks[1].begin; }, 10,
     "chunk ranges do not exactly tile code ranges"},
    {"chunk gap", [](JudgedRecord& r) { r.chunks[1].begin = 0x80004004; }, 10,
     "chunk ranges do not exactly tile code ranges"},
    {"byte left uncovered", [](JudgedRecord& r) { r.chunks[2].end = 0x80006FFF; }, 10,
     "chunk ranges do not exactly tile code ranges"},
    {"chunk across the gap",
     [](JudgedRecord& r)
     {
       // The chunks now follow each other without a break, but the second one also covers
       // 0x80005620 to 0x80006000, which belongs to no code range. Being contiguous is therefore
       // not enough: each boundary of the code has to be a chunk boundary too.
       r.chunks[1].end = 0x80006000;
       r.chunks[2].begin = 0x80006000;
     },
     10, "chunk ranges do not exactly tile code ranges"},
    {"chunk too many", [](JudgedRecord& r) { r.d.chunk_count = 4; }, 10,
     "chunk ranges do not exactly tile code ranges"},
    {"entry at a range's end", [](JudgedRecord& r) { r.d.entry = 0x80007000; }, 11,
     "entry point is not covered by the module"},
    {"entry in the last byte", [](JudgedRecord& r) { r.d.entry = 0x80006FFF; }, 0, nullptr},
    {"rel count 0, pointer set", [](JudgedRecord& r) { r.d.rel_module_count = 0; }, 12, kRel},
    {"no rel modules",
     [](JudgedRecord& r)
     {
       // Pointer and count are cleared together. For REL modules a count of 0 with a pointer set
       // is an error, while for SMC ranges the pointer is ignored when the count is 0.
       r.d.rel_modules = nullptr;
       r.d.rel_module_count = 0;
     },
     0, nullptr},
    {"rel count without pointer", [](JudgedRecord& r) { r.d.rel_modules = nullptr; }, 12, kRel},
    {"rel module id 0",
     [](JudgedRecord& r)
     {
       // The section's ID is changed along with the module's so that the two still match and the
       // zero ID is the only rule broken.
       r.rels[0].module_id = 0;
       r.sections[0].module_id = 0;
     },
     12, kRel},
    {"rel without sections in its header", [](JudgedRecord& r) { r.rels[0].num_sections = 0; }, 12,
     kRel},
    {"rel section table at 63", [](JudgedRecord& r) { r.rels[0].section_info_offset = 63; }, 12,
     kRel},
    {"rel offset bound 63", [](JudgedRecord& r) { r.rels[0].relative_offset_limit = 63; }, 12,
     kRel},
    {"rel section pointer null", [](JudgedRecord& r) { r.rels[0].sections = nullptr; }, 12, kRel},
    {"rel section count 0", [](JudgedRecord& r) { r.rels[0].section_count = 0; }, 12, kRel},
    {"section of another module", [](JudgedRecord& r) { r.sections[0].module_id = 8; }, 12, kRel},
    {"section index at the count", [](JudgedRecord& r) { r.sections[0].section_index = 2; }, 12,
     kRel},
    {"empty section", [](JudgedRecord& r) { r.sections[0].size = 0; }, 12, kRel},
    {"section starting before the code",
     [](JudgedRecord& r) { r.sections[0].address = 0x800030FF; }, 12, kRel},
    {"section one byte past its range", [](JudgedRecord& r) { r.sections[0].size = 0x21; }, 12,
     kRel},
    {"section ending in the next range", [](JudgedRecord& r) { r.sections[0].size = 0xA01; }, 0,
     nullptr},
    {"section ending one byte past the next range",
     [](JudgedRecord& r) {
       // Ends at 0x80006F00 + 0x101 = 0x80007001, so its last byte is 0x80007000, just outside the
       // second range. The case before ends at 0x80006001 and passes although it spans the gap,
       // because its first and last bytes both lie in code.
       r.sections[0] = {7, 1, 0x80006F00, 0x101};
     },
     12, kRel},
    {"section ending below 2^32",
     [](JudgedRecord& r)
     {
       // The code is stretched to the highest end a 32-bit field can hold, and the last chunk with
       // it to keep the tiling exact. The section ends at 0xFFFFFF00 + 0xFF = 0xFFFFFFFF, so its
       // last byte, 0xFFFFFFFE, is still covered.
       r.code[1].end = 0xFFFFFFFF;
       r.chunks[2].end = 0xFFFFFFFF;
       r.sections[0] = {7, 1, 0xFFFFFF00, 0xFF};
     },
     0, nullptr},
    // Its last byte, 0xFFFFFFFF, can lie in no range, whose end is exclusive.
    {"section ending at 2^32",
     [](JudgedRecord& r)
     {
       r.code[1].end = 0xFFFFFFFF;
       r.chunks[2].end = 0xFFFFFFFF;
       // The end, 0xFFFFFF00 + 0x100, is 2^32 and would wrap to 0 in 32 bits.
       r.sections[0] = {7, 1, 0xFFFFFF00, 0x100};
     },
     12, kRel},
    {"section past 2^32",
     [](JudgedRecord& r)
     {
       r.code[1].end = 0xFFFFFFFF;
       r.chunks[2].end = 0xFFFFFFFF;
       // The end is 2^32 + 1. In 32-bit arithmetic it would wrap to 1 and seem to lie below the
       // start, so the sum has to be judged without wrapping.
       r.sections[0] = {7, 1, 0xFFFFFF00, 0x101};
     },
     12, kRel},
    {"no execute, game id without NUL",
     [](JudgedRecord& r)
     {
       // Two broken rules show the order of the checks: the runner comes to the game ID first, and
       // the core to the missing execute function.
       r.d.execute = nullptr;
       std::memcpy(r.d.game_id, "DKVN3500", 8);
     },
     5, "no dispatch entry or empty code ranges"},
    {"other game, entry uncovered",
     [](JudgedRecord& r)
     {
       // The runner compares the game before it looks at the entry point, and the core does it the
       // other way round.
       std::memcpy(r.d.game_id, "GXXE01", 7);
       r.d.entry = 0x80007000;
     },
     6, "entry point is not covered by the module"},
    {"unordered chunks without hashes",
     [](JudgedRecord& r)
     {
       // Both report the missing hashes or the tiling under the runner's status 10, so only the
       // core's text shows that it asks for hashes before it looks at the chunks' order.
       r.chunks[1].end = r.chunks[1].begin;
       r.d.chunk_hashes = nullptr;
     },
     10, "no chunk ranges/hashes (required for the SMC guard)"},
    {"rel and entry",
     [](JudgedRecord& r)
     {
       // Both sides check the REL tables before the entry point, although the entry has the lower
       // status number, 11 against 12.
       r.sections[0].size = 0;
       r.d.entry = 0x80007000;
     },
     12, kRel},
};
} // namespace

// The runner's pre-flight check and the core's loader judge a record by the same rules: each
// accepts exactly what the other accepts, and each names the first broken rule its own way.
TEST_F(StaticRecompCoreTest, PreflightAndLoaderAgreeOnEveryRecord)
{
  for (const JudgedCase& c : kJudgedCases)
  {
    // Built anew for each case so that one change can't leak into the next. ExpectJudgement shuts
    // its core down before returning, so no core points at the record when it goes out of scope.
    JudgedRecord r;
    c.change(r);
    ExpectJudgement(&r.d, kPreflight, c.status, c.reason, c.name);
  }
}

// With no game to match (no running game, no game asked for) another game's record passes
// both, a game ID without a NUL still fails both, and so does a missing record.
TEST_F(StaticRecompCoreTest, PreflightAndLoaderAgreeWithoutAGameToMatch)
{
  SConfig::GetInstance().SetRunningGameMetadata("");
  // A null game here and the metadata set above switch off the comparison on the runner's side and
  // on the core's side; changing only one would make the verdicts differ for the other game's
  // record.
  const corvane::ModuleRequirements any_game{STATICRECOMP_CPU_ABI_VERSION,
                                             STATICRECOMP_CPU_STATE_SIZE, nullptr};
  JudgedRecord other;
  std::memcpy(other.d.game_id, "GXXE01", 7);
  ExpectJudgement(&other.d, any_game, 0, nullptr, "other game");
  // All eight bytes are used, so there is no NUL to end the ID. This is a rule about the record's
  // form and holds even when there is no game to compare with.
  JudgedRecord full;
  std::memcpy(full.d.game_id, "DKVN3500", 8);
  ExpectJudgement(&full.d, any_game, 5, "invalid game_id", "game id without NUL");
  ExpectJudgement(nullptr, any_game, 1, "missing or null staticrecomp_get_module", "no record");
}

// The same for the fixture libraries, through both opens.
TEST_F(StaticRecompCoreTest, PreflightAndLoaderAgreeOnEveryLibrary)
{
  auto handle = corvane::CreateStaticRecompModuleHandle();
  // Runs over the whole enumeration up to Count, so a fault added to the fixtures is compared here
  // without a change to this test. The expected verdict isn't written down: whatever the runner
  // decides, the core must decide too.
  for (int f = 0; f < static_cast<int>(Fault::Count); ++f)
  {
    const std::string& path = ModuleFixtures::Library(static_cast<Fault>(f));
    ASSERT_FALSE(path.empty());
    const bool preflight =
        corvane::OpenStaticRecompModule(*handle, path.c_str(), &kPreflight).result == 0;
    // Closed before the core opens the same path, so that the core's load doesn't overlap with the
    // runner's, and the one handle can be used again for the next library.
    corvane::CloseStaticRecompModule(*handle);
    EXPECT_EQ(StartLibrary(path)->IsModuleActive(), preflight) << path;
  }
}

// Neither open searches the host's library folders for a bare name: a library the loader would
// find there (the maths library is always loaded) is no file here.
TEST_F(StaticRecompCoreTest, PreflightAndLoaderOpenOnlyAFileThatExists)
{
  auto handle = corvane::CreateStaticRecompModuleHandle();
  const std::string bare = "libm.so.6";
  // The test means something only if no file of that name lies in the working directory, since
  // then opening it would be right.
  ASSERT_FALSE(File::Exists(bare));
  EXPECT_EQ(corvane::OpenStaticRecompModule(*handle, bare.c_str(), &kPreflight).result, 1u);
  LogCapture log;
  EXPECT_FALSE(StartLibrary(bare)->IsModuleActive());
  EXPECT_TRUE(log.Contains("StaticRecomp: failed to open explicit module 'libm.so.6'."));
}

namespace
{
// An in-process record of one code range in two chunks, with two REL modules.
struct InProcessRecord
{
  StaticRecompRange code[1] = {{0x80003100, 0x80005000}};
  StaticRecompRange chunks[2] = {{0x80003100, 0x80004000}, {0x80004000, 0x80005000}};
  u64 hashes[2] = {1, 2};
  // Spans 0x80003100 to 0x80005000, the whole code range, so both chunks lie inside it.
  StaticRecompRelSection sections_a[1] = {{3, 0, 0x80003100, 0x1F00}};
  // The first section covers only 0x100 bytes and thus no whole chunk. The second covers exactly
  // chunk 1.
  StaticRecompRelSection sections_b[2] = {{4, 0, 0x80003100, 0x100}, {4, 1, 0x80004000, 0x1000}};
  StaticRecompRelModule rels[2] = {{3, 1, 1, 64, 64, 0, sections_a, 1, 0},
                                   {4, 1, 2, 64, 64, 0, sections_b, 2, 0}};
  StaticRecompModuleDescriptor record{};

  // As with the other record, the descriptor points into this object's arrays. The SMC fields stay
  // zero from the initialiser, which the loader accepts as having no such ranges.
  InProcessRecord()
  {
    record.abi_version = STATICRECOMP_ABI_VERSION;
    record.cpu_abi_version = STATICRECOMP_CPU_ABI_VERSION;
    record.cpu_state_size = STATICRECOMP_CPU_STATE_SIZE;
    std::memcpy(record.game_id, "DKVN35", 7);
    record.entry = 0x80003100;
    record.execute = [](CPUState*, u32) { return false; };
    record.code_ranges = code;
    record.code_range_count = 1;
    record.chunk_ranges = chunks;
    record.chunk_count = 2;
    record.chunk_hashes = hashes;
    record.rel_modules = rels;
    record.rel_module_count = 2;
  }

  StaticRecompModuleSource Source() const
  {
    StaticRecompModuleSource source;
    source.kind = StaticRecompModuleSource::InProcessRecord;
    source.record = &record;
    return source;
  }
};
} // namespace

// Numbered across modules, section 0 is module 3's and sections 1 and 2 are module 4's. Chunk 0
// fits only into section 0. Chunk 1 fits into sections 0 and 2, and the expected result is the
// later one.
TEST_F(StaticRecompCoreTest, InProcessRecordMapsChunksOntoRelSections)
{
  const InProcessRecord in_process;
  StaticRecompCore* core = Start(in_process.Source());
  ASSERT_TRUE(core->IsModuleActive());
  // Sections are numbered across modules; chunk 1 lies wholly in section 2 (module 4's second).
  EXPECT_EQ(core->GetChunkRelSections(), (std::vector<s32>{0, 2}));
}

TEST_F(StaticRecompCoreTest, ModsClassifyEveryChunkOnceAtLoad)
{
  // Static because the callback below captures nothing and can reach only such a variable. It is
  // cleared first since its contents survive when the test is repeated in one process.
  static std::vector<std::pair<u32, u32>> s_asked;
  s_asked.clear();
  const InProcessRecord in_process;
  StaticRecompModuleSource source = in_process.Source();
  source.pc_filter = [](u32 pc, void*) { return pc == 0x80004010; };
  // Claims the chunk that contains 0x80004010, the end being exclusive. That is chunk 1, which
  // gets state 2 and runs as fallback, while chunk 0 gets state 1.
  source.chunk_override = [](u32 begin, u32 end, void*)
  {
    s_asked.emplace_back(begin, end);
    return begin <= 0x80004010 && 0x80004010 < end;
  };
  LogCapture log;
  StaticRecompCore* core = Start(source);
  EXPECT_EQ(core->GetModStates(), (std::vector<u8>{1, 2}));
  EXPECT_EQ(s_asked.size(), 2u);
  EXPECT_TRUE(core->IsModFallbackChunk(1));
  EXPECT_FALSE(core->IsModFallbackChunk(0));
  // Still two calls after the queries above: IsModFallbackChunk answers from the stored states and
  // doesn't ask the mod again.
  EXPECT_EQ(s_asked.size(), 2u);
  EXPECT_TRUE(core->IsHookedPC(0x80004010));
  EXPECT_FALSE(core->IsHookedPC(0x00004010));
  // The filter accepts only 0x80004010. Once the context has a RAM size that includes 0x00004010,
  // this physical address counts as the same place and is hooked too; before that it was not.
  core->GetContext().ram_size = 0x01800000;
  EXPECT_TRUE(core->IsHookedPC(0x00004010));
  EXPECT_EQ(log.Count("[staticrecomp] mod fallback: chunk [0x80004000,0x80005000)\n"), 1u);
}

// A value in the options takes precedence over the one set through Config, and each Start reads
// the settings again.
TEST_F(StaticRecompCoreTest, FallbackRangesAndIdlePCComeFromEnvironmentOrSettings)
{
  Config::SetCurrent(StaticRecomp::FALLBACK_RANGES, "80001000-80002000");
  const auto ranges_from = [](const char* text)
  {
    StaticRecompOptions options;
    options.fallback_ranges = text;
    return options;
  };
  {
    // Five entries go in and two come out: the reversed range, the one that isn't hexadecimal and
    // the one of length zero are dropped, without harm to the entries after them.
    const auto& ranges =
        Start({}, ranges_from("80003100-80003200,90000000-80000000, zz-yy,80004000-80004000,"
                              "80005000-80006000"))
            ->GetFallbackRanges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].begin, 0x80003100u);
    EXPECT_EQ(ranges[0].end, 0x80003200u);
    EXPECT_EQ(ranges[1].begin, 0x80005000u);
    EXPECT_EQ(ranges[1].end, 0x80006000u);
  }
  EXPECT_TRUE(Start({}, ranges_from(""))->GetFallbackRanges().empty());
  // With no option given, the single range set through Config at the top is used.
  ASSERT_EQ(Start({})->GetFallbackRanges().size(), 1u);

  struct IdleCase
  {
    const char* text;
    u32 expected;
  };
  // The number's prefix picks its base: 0x is hexadecimal, a leading 0 is octal, so "010" gives 8,
  // and anything else is decimal. A value too large for 32 bits and one with trailing letters both
  // give 0.
  for (const IdleCase& c : {IdleCase{"0x80003140", 0x80003140}, IdleCase{"100", 100},
                            IdleCase{"010", 8}, IdleCase{"0x100000000", 0}, IdleCase{"12ab", 0}})
  {
    // The raw text, as an INI file would hold it.
    Config::GetLayer(Config::LayerType::CurrentRun)
        ->Set(StaticRecomp::IDLE_PC.GetLocation(), std::string(c.text));
    // The text was written straight into the layer, so the change is announced here before the
    // next core reads the setting.
    Config::OnConfigChanged();
    EXPECT_EQ(Start({})->GetIdlePC(), c.expected) << c.text;
  }
}

TEST_F(StaticRecompCoreTest, ShutdownListsTheSixteenMostSampledDispatchSites)
{
  LogCapture log;
  StaticRecompCore* core = Start({});
  for (u32 i = 0; i < 20; ++i)
  {
    // Site i gets i + 1 samples, so no two sites tie and the order of the list is fixed.
    for (u32 n = 0; n <= i; ++n)
      core->RecordDispatchSample(0x80003100 + 4 * i);
  }
  m_jit_interface.Shutdown();
  const std::string text = log.Take();
  std::size_t lines = 0;
  std::size_t last = 0;
  // Walks from the site with 20 samples down to the one with 5, which are the sixteen that must be
  // listed. Each line has to come later in the log than the one before, so the order is checked as
  // well.
  for (u32 i = 19; i >= 4; --i)
  {
    const std::size_t at = text.find(fmt::format(
        "[staticrecomp] dispatch-site pc={:08x} samples={}\n", 0x80003100 + 4 * i, i + 1));
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last);
    last = at;
    ++lines;
  }
  EXPECT_EQ(lines, 16u);
  // This is site 3, 0x80003100 + 4 * 3, with 4 samples: the first one too low for the list.
  EXPECT_EQ(text.find("dispatch-site pc=8000310c"), std::string::npos);
}

TEST_F(StaticRecompCoreTest, StateAndContextRoundTripEveryRegister)
{
  StaticRecompCore* core = Start({});
  for (u32 i = 0; i < 32; ++i)
  {
    // The values depend on the register's number and differ between the two halves of a pair, so
    // swapped registers or halves show up.
    m_ppc.gpr[i] = 0x01010101 * i + 7;
    m_ppc.ps[i] = {0x4000000000000000 + i, 0xC000000000000000 + i};
  }
  for (u32 i = 0; i < 16; ++i)
    m_ppc.sr[i] = 0x20000000 + i;
  for (u32 i = 0; i < 8; ++i)
    m_ppc.spr[SPR_GQR0 + i] = 0x00070007 + (i << 8);
  m_ppc.pc = 0x80003140;
  m_ppc.spr[SPR_LR] = 0x80003200;
  m_ppc.spr[SPR_CTR] = 42;
  m_ppc.cr_fields.Set(0x12345678);
  m_ppc.SetXER(0xE000007F);
  m_ppc.fpscr = 0x000000F8;
  m_ppc.spr[SPR_SRR0] = 0x11;
  m_ppc.spr[SPR_SRR1] = 0x22;
  m_ppc.spr[SPR_DAR] = 0x33;
  m_ppc.spr[SPR_DSISR] = 0x44;
  m_ppc.spr[SPR_EAR] = 0x55;
  m_ppc.spr[SPR_HID2] = 0xA0000000;
  m_ppc.reserve_address = 0x80001000;
  m_ppc.reserve = true;

  core->SyncContextFromState();
  CPUState& ctx = core->GetContext();
  EXPECT_EQ(ctx.cr, 0x12345678u);
  EXPECT_EQ(ctx.xer, 0xE000007Fu);
  EXPECT_EQ(ctx.gpr[31], 0x01010101u * 31 + 7);
  EXPECT_EQ(ctx.ps1[5], 0xC000000000000005u);
  // 0x00070007 + (7 << 8) = 0x00070707.
  EXPECT_EQ(ctx.gqr[7], 0x00070707u);
  EXPECT_EQ(ctx.reserve_valid, 1);

  // Change every register in the context, copy back, and compare against a fresh copy in.
  for (u32 i = 0; i < 32; ++i)
  {
    // Flipping bits makes each of these registers differ from what the state still holds, so one
    // that the copy back leaves out comes back with its old value and fails the comparison.
    ctx.gpr[i] ^= 0xFFFF0000;
    ctx.ps0[i] ^= 1;
    ctx.ps1[i] ^= 2;
  }
  for (u32 i = 0; i < 16; ++i)
    ctx.sr[i] ^= 0x100;
  for (u32 i = 0; i < 8; ++i)
    ctx.gqr[i] ^= 0x3F0000;
  ctx.pc = 0x80003300;
  ctx.lr ^= 4;
  ctx.ctr = 7;
  ctx.cr = 0x87654321;
  ctx.fpscr = 0x80000000;
  ctx.srr0 = 1;
  ctx.srr1 = 2;
  ctx.dar = 3;
  ctx.dsisr = 4;
  ctx.ear = 5;
  ctx.hid2 = 6;
  ctx.reserve_address = 0x80002000;
  ctx.reserve_valid = 0;
  // Kept as the expected result, because the next copy in overwrites the context itself.
  const CPUState changed = ctx;
  core->SyncStateFromContext();
  // The copy back sets the next PC too, so execution goes on at the context's address.
  EXPECT_EQ(m_ppc.npc, 0x80003300u);
  EXPECT_FALSE(m_ppc.reserve);
  core->SyncContextFromState();
  EXPECT_EQ(std::memcmp(ctx.gpr, changed.gpr, sizeof(ctx.gpr)), 0);
  EXPECT_EQ(std::memcmp(ctx.ps0, changed.ps0, sizeof(ctx.ps0)), 0);
  EXPECT_EQ(std::memcmp(ctx.ps1, changed.ps1, sizeof(ctx.ps1)), 0);
  EXPECT_EQ(std::memcmp(ctx.sr, changed.sr, sizeof(ctx.sr)), 0);
  EXPECT_EQ(std::memcmp(ctx.gqr, changed.gqr, sizeof(ctx.gqr)), 0);
  for (const auto field :
       {&CPUState::pc, &CPUState::lr, &CPUState::ctr, &CPUState::cr, &CPUState::xer,
        &CPUState::fpscr, &CPUState::msr, &CPUState::srr0, &CPUState::srr1, &CPUState::dar,
        &CPUState::dsisr, &CPUState::ear, &CPUState::hid2, &CPUState::reserve_address})
  {
    EXPECT_EQ(ctx.*field, changed.*field);
  }
  EXPECT_EQ(ctx.reserve_valid, 0);
}

// Between two bursts the interpreter, an exception or an event may change the state; the next
// copy into the context must see it, and a copy back must reach every register of the state.
TEST_F(StaticRecompCoreTest, StateChangedBetweenCopiesReachesTheContext)
{
  StaticRecompCore* core = Start({});
  CPUState& ctx = core->GetContext();
  m_ppc.cr_fields.Set(0x20000000);
  core->SyncContextFromState();
  EXPECT_EQ(ctx.cr, 0x20000000u);

  // Field 0 becomes 4 and field 7 becomes 8. For pairs 30 and 31 only one half is changed, so the
  // halves have to be copied separately.
  ctx.cr = 0x40000008;
  ctx.ps0[3] = 0x1111;
  ctx.ps1[3] = 0x2222;
  ctx.ps0[30] = 0x3333;
  ctx.ps1[31] = 0x4444;
  core->SyncStateFromContext();
  EXPECT_EQ(m_ppc.cr_fields.Get(), 0x40000008u);
  EXPECT_EQ(m_ppc.ps[3], (std::pair<u64, u64>{0x1111, 0x2222}));
  EXPECT_EQ(m_ppc.ps[30].first, 0x3333u);
  EXPECT_EQ(m_ppc.ps[31].second, 0x4444u);

  core->SyncContextFromState();
  EXPECT_EQ(ctx.cr, 0x40000008u);
  // A compare result stored in the interpreter's own form (EQ: the low word is zero).
  m_ppc.cr_fields[7] = 0;
  core->SyncContextFromState();
  EXPECT_EQ(ctx.cr, 0x40000002u);
  m_ppc.cr_fields.SetField(0, 0x9);
  core->SyncContextFromState();
  EXPECT_EQ(ctx.cr, 0x90000002u);
  // Goes back to a value that was copied earlier. A copy in that compared with an older value and
  // not with the latest would leave 0x90000002 in the context.
  m_ppc.cr_fields.Set(0x40000008);
  core->SyncContextFromState();
  EXPECT_EQ(ctx.cr, 0x40000008u);
}

// The copy back splits the packed condition register into the state's fields; where it may keep
// the fields it has, they must be exactly the ones splitting would give, in every word.
TEST_F(StaticRecompCoreTest, CopyBackLeavesTheFieldsSplittingTheContextGives)
{
  StaticRecompCore* core = Start({});
  CPUState& ctx = core->GetContext();
  // Gives the fields that setting the packed value produces. Comparing these and not the packed
  // value matters, because different field contents can pack to the same bits.
  const auto split = [](u32 cr)
  {
    PowerPC::ConditionRegister fields;
    fields.Set(cr);
    return fields.fields;
  };
  struct Case
  {
    const char* name;
    // What changes the state's fields between the copy in and the copy back, if anything.
    void (*between)(PowerPC::PowerPCState& state);
  };
  const Case cases[] = {
      {"nothing", [](PowerPC::PowerPCState&) {}},
      // A callback running the interpreter in the middle of a burst.
      {"field changed during the burst",
       [](PowerPC::PowerPCState& state) { state.cr_fields.SetField(3, 0x2); }},
      // The same packed value in another form of the fields.
      {"same value, other form",
       [](PowerPC::PowerPCState& state) { state.cr_fields[7] = 0x8000000000000000; }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Fields in the interpreter's own form: EQ in field 7 as a zero low word, not as split.
    m_ppc.cr_fields.Set(0x40000008);
    m_ppc.cr_fields[7] = 0;
    core->SyncContextFromState();
    ASSERT_EQ(ctx.cr, 0x40000002u);
    core->SyncStateFromContext();
    EXPECT_EQ(m_ppc.cr_fields.fields, split(0x40000002));
    // Copies in and back with the packed value unchanged.
    for (int round = 0; round < 2; ++round)
    {
      core->SyncContextFromState();
      // Runs after the copy in, so the context knows nothing of the change. The context's value
      // wins at the copy back, and the fields must end up as if the state had not been touched.
      c.between(m_ppc);
      core->SyncStateFromContext();
      EXPECT_EQ(m_ppc.cr_fields.fields, split(0x40000002));
    }
    // The context's own change still reaches the state.
    core->SyncContextFromState();
    ctx.cr = 0x80000000;
    core->SyncStateFromContext();
    EXPECT_EQ(m_ppc.cr_fields.fields, split(0x80000000));
  }
}

// In 0xE000007F the top three bits are SO, OV and CA, which the state keeps as xer_so_ov = 3 and
// xer_ca = 1, and the low half is the string control.
TEST_F(StaticRecompCoreTest, XerPackingKeepsTheStringControlButBitSeven)
{
  StaticRecompCore* core = Start({});
  CPUState& ctx = core->GetContext();
  ctx.xer = 0xE000007F;
  core->SyncStateFromContext();
  EXPECT_EQ(m_ppc.xer_ca, 1);
  EXPECT_EQ(m_ppc.xer_so_ov, 3);
  EXPECT_EQ(m_ppc.xer_stringctrl, 0x7F);
  core->SyncContextFromState();
  EXPECT_EQ(ctx.xer, 0xE000007Fu);

  ctx.xer = 0x0000FFFF;
  core->SyncStateFromContext();
  // 0xFFFF without bit 7 (0x80) is 0xFF7F. The bit is dropped on the way into the state, so it
  // can't come back with the next copy in.
  EXPECT_EQ(m_ppc.xer_stringctrl, 0xFF7F);
}

TEST_F(StaticRecompCoreTest, CyclesAreChargedAndMsrChangesReachTheCpuLayer)
{
  StaticRecompCore* core = Start({});
  CPUState& ctx = core->GetContext();
  core->SyncContextFromState();
  // The counter runs downwards from zero while cycles are used: 1000 + (-250) = 750. It is set
  // back to 0 by the copy, or the same cycles would be charged again next time.
  m_ppc.cycles_left = 1000;
  ctx.cycle_counter = -250;
  // Zero serves as a marker: it shows whether the copy back recomputed the flags.
  m_ppc.feature_flags = 0;
  core->SyncStateFromContext();
  EXPECT_EQ(m_ppc.cycles_left, 750);
  EXPECT_EQ(ctx.cycle_counter, 0);
  // Same MSR: the translation flags are not recomputed.
  EXPECT_EQ(m_ppc.feature_flags, 0u);

  // Changed only in the context, so the copy back sees a difference from the state's MSR, stores
  // the new one and recomputes the flags. Their two low bits follow the translation bits set here.
  ctx.msr = m_ppc.msr | MSR::DR | MSR::IR;
  core->SyncStateFromContext();
  EXPECT_EQ(m_ppc.msr, ctx.msr);
  EXPECT_EQ(m_ppc.feature_flags & 3, 3u);
}

// One time-base tick is 12 cycles. Cycles that don't fill a tick are kept as a remainder, since
// dropping them at each step would make the clock run slow.
TEST_F(StaticRecompCoreTest, TimeBaseCarriesCyclesShortOfATick)
{
  StaticRecompCore* core = Start({});
  CoreTiming::CoreTimingManager& timing = m_system.GetCoreTiming();
  timing.SetFakeTBStartValue(1000);
  // Puts the start 7 cycles into the past: less than one tick, so the time base is still 1000 and
  // the remainder is 7.
  timing.SetFakeTBStartTicks(static_cast<u64>(timing.GetTicks()) - 7);
  core->SyncContextFromState();
  EXPECT_EQ(core->GetContext().tb, 1000u);
  EXPECT_EQ(core->GetTimeBaseRemainder(), 7u);
  // 7 + 5 = 12 cycles make exactly one tick and leave no remainder.
  core->AdvanceTimeBase(5);
  EXPECT_EQ(core->GetContext().tb, 1001u);
  EXPECT_EQ(core->GetTimeBaseRemainder(), 0u);
  // 30 cycles are two ticks and 6 cycles over.
  core->AdvanceTimeBase(30);
  EXPECT_EQ(core->GetContext().tb, 1003u);
  EXPECT_EQ(core->GetTimeBaseRemainder(), 6u);
}

TEST_F(StaticRecompCoreTest, ClassifiesPipeAndRegisterPagesAfterTranslation)
{
  // Untranslated, 0xCC008000 is neither the pipe's page nor in 0x08000000-0x0FFFFFFF.
  EXPECT_FALSE(m_mmu.ClassifyPhysicalPage(0xCC008000));
  // Maps the 256 MB from 0xC0000000 onto physical address 0, so 0xCC008000 becomes 0x0C008000 and
  // 0xC0001000 becomes plain RAM at 0x00001000. The same top digits thus give different answers,
  // which only the translated address can tell apart.
  m_ppc.spr[SPR_DBAT1U] = 0xC0001FFF;
  m_ppc.spr[SPR_DBAT1L] = 0x0000002A;
  // The registers were written straight into the array, so the MMU has to be told to rebuild its
  // translation from them.
  m_mmu.DBATUpdated();
  MapKernelBATs();
  EXPECT_TRUE(m_mmu.ClassifyPhysicalPage(0xCC008000));
  EXPECT_TRUE(m_mmu.ClassifyPhysicalPage(0xCC008FFF));
  EXPECT_TRUE(m_mmu.ClassifyPhysicalPage(0xCC003000));
  EXPECT_TRUE(m_mmu.ClassifyPhysicalPage(0xC8000000));
  EXPECT_FALSE(m_mmu.ClassifyPhysicalPage(0xC0001000));
  EXPECT_FALSE(m_mmu.ClassifyPhysicalPage(0x80003100));
  EXPECT_TRUE(m_mmu.ClassifyPhysicalPage(0x0C008004));
}

// The slot gets CallHook only when the source has a handler. It passes on the PC and the source's
// user pointer and returns the handler's answer, which is why the handler checks that the pointer
// isn't null.
TEST_F(StaticRecompCoreTest, HookSlotForwardsToTheModSourceHandler)
{
  static u32 s_asked = 0;
  StaticRecompModuleSource source;
  source.hook_handler = [](CPUState*, u32 pc, void* user)
  {
    s_asked = pc;
    return user != nullptr && pc == 0x80003140;
  };
  int user = 0;
  source.user = &user;
  StaticRecompCore* core = Start(source);
  CPUState& ctx = core->GetContext();
  ASSERT_EQ(ctx.hook_fn, &StaticRecompCore::CallHook);
  EXPECT_TRUE(ctx.hook_fn(&ctx, 0x80003140));
  EXPECT_FALSE(ctx.hook_fn(&ctx, 0x80003144));
  // The handler is also asked about addresses it declines.
  EXPECT_EQ(s_asked, 0x80003144u);
}

TEST_F(StaticRecompCoreTest, LockedCachePointerCoversExactlyTheCache)
{
  StaticRecompCore* core = Start({});
  CPUState& ctx = core->GetContext();
  u8* const cache = m_memory.GetL1Cache();
  const u32 size = m_memory.GetL1CacheSize();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(ctx.locked_cache_fn(&ctx, 0xE0000000, 32), cache);
  EXPECT_EQ(ctx.locked_cache_fn(&ctx, 0xE0000000 + size - 32, 32), cache + size - 32);
  // The same start as above with one byte more runs past the end, so the whole request is refused
  // and not cut short.
  EXPECT_EQ(ctx.locked_cache_fn(&ctx, 0xE0000000 + size - 32, 33), nullptr);
  // Ends exactly where the cache begins, so it shares no byte with it.
  EXPECT_EQ(ctx.locked_cache_fn(&ctx, 0xDFFFFFE0, 32), nullptr);
  EXPECT_EQ(ctx.locked_cache_fn(&ctx, 0xE0000000, 0), nullptr);
  // A size that wraps the 32-bit sum is not a fit.
  EXPECT_EQ(ctx.locked_cache_fn(&ctx, 0xE0000020, 0xFFFFFFF0), nullptr);
}

TEST_F(StaticRecompCoreTest, ExternalAccessesFeedThePipeAndRejectBadSizes)
{
  StaticRecompCore* core = Start({});
  CPUState& ctx = core->GetContext();
  GPFifo::GPFifoManager& pipe = m_system.GetGPFifo();
  // Reads the last n bytes before the write pointer. The 3 and 4 bytes written here stay below the
  // 32 that make a burst, so they are still in the pipe.
  const auto pipe_tail = [this](u32 n)
  { return std::vector<u8>(m_ppc.gather_pipe_ptr - n, m_ppc.gather_pipe_ptr); };
  // Three bytes is a valid size for the pipe: the low three bytes are sent, highest first. The
  // same size is refused for ordinary memory further down.
  ctx.write_fn(&ctx, 0xCC008000, 0x00ABCDEF, 3);
  EXPECT_EQ(pipe.GetGatherPipeCount(), 3u);
  EXPECT_EQ(pipe_tail(3), (std::vector<u8>{0xAB, 0xCD, 0xEF}));
  ctx.write_fn(&ctx, 0xCC008000, 0x12345678, 4);
  EXPECT_EQ(pipe_tail(4), (std::vector<u8>{0x12, 0x34, 0x56, 0x78}));

  LogCapture log;
  // A refused read gives 0 and a message, so the caller gets a defined value.
  EXPECT_EQ(ctx.read_fn(&ctx, 0x80001000, 16), 0u);
  ctx.write_fn(&ctx, 0x80001000, 1, 3);
  ctx.pc = 0x80003150;
  ctx.lr = 0x80003200;
  // Set to a different address from the context's PC so that the message shows which value comes
  // from where: guest_pc and lr from the context, ppc_pc from the state.
  m_ppc.pc = 0x80003100;
  ctx.read_fn(&ctx, 0, 4);
  const std::string text = log.Take();
  EXPECT_NE(text.find("StaticRecomp: external read of bad size 16 at 0x80001000"),
            std::string::npos);
  EXPECT_NE(text.find("StaticRecomp: external write of bad size 3 at 0x80001000"),
            std::string::npos);
  EXPECT_NE(text.find("[zero-access] read size=4 guest_pc=80003150 ppc_pc=80003100 lr=80003200\n"),
            std::string::npos);
}
