/*
 * Runs ModManager against real shared libraries: one source file is compiled with different
 * defines into good and faulty mods, and copies of them are installed in temporary folders and
 * loaded. The mods append what happens to them to the MOD_FIXTURE_LOG environment variable, which
 * the tests compare with the expected sequence. The process's own memory map shows whether
 * libraries were unloaded. Compiled fixtures are shared by the suite, while the log starts empty
 * for each of its tests.
 */
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/TempFolder.h"
#include "module/StaticRecompContract.h"
#include "runner/Mods/ModManager.h"

#include <fmt/format.h>

// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives the compiler the
// test's own environment.
extern char** environ;

namespace corvane
{
// GoogleTest finds this by argument-dependent lookup, so it has to sit in RejectedMod's namespace.
// It makes a failed comparison print the name and message instead of raw bytes.
void PrintTo(const RejectedMod& mod, std::ostream* out)
{
  *out << "{" << mod.name << ", " << mod.message << "}";
}
} // namespace corvane

namespace
{
namespace fs = std::filesystem;
using corvane::ModManager;
using corvane::RejectedMod;

// Fixture mods, compiled from fixtures/TestMod.cpp with g++ once for the whole suite.
const std::map<std::string, std::vector<std::string>> kVariants = {
    {"good", {"-DMOD_ID=\"good\""}},
    {"noentry", {"-DMOD_NO_ENTRY"}},
    {"nulldesc", {"-DMOD_NULL_DESCRIPTOR"}},
    {"abi", {"-DMOD_ABI=2"}},
    {"cpuabi", {"-DMOD_CPU_ABI=3"}},
    {"statesize", {"-DMOD_STATE_SIZE=3535"}},
    {"game", {"-DMOD_GAME=\"GALE01\""}},
    {"game8", {"-DMOD_GAME=\"DKVN3500\""}},
    {"badid", {"-DMOD_ID=\"bad id\""}},
    {"noname", {"-DMOD_NAME=\"\""}},
    {"badversion", {"-DMOD_VERSION=\"1.2\""}},
    {"nullarray", {"-DMOD_NULL_ARRAY"}},
    {"hugearray", {"-DMOD_HUGE_ARRAY"}},
    {"truncated", {"-DMOD_TRUNCATED_DESCRIPTOR"}},
    {"a_needs_b",
     {"-DMOD_ID=\"a\"", "-DMOD_DEPS={\"b\",\"1.2.3\",0,0}", "-DMOD_IMPORT_PROVIDER=\"b\"",
      "-DMOD_IMPORT_NAME=\"value\""}},
    {"a_needs_b2", {"-DMOD_ID=\"a\"", "-DMOD_DEPS={\"b\",\"2.0.0\",0,0}"}},
    {"b", {"-DMOD_ID=\"b\"", "-DMOD_VERSION=\"1.2.3-beta\"", "-DMOD_EXPORT=\"value\""}},
    {"b_needs_a", {"-DMOD_ID=\"b\"", "-DMOD_VERSION=\"1.2.3\"", "-DMOD_DEPS={\"a\",nullptr,0,0}"}},
    {"c", {"-DMOD_ID=\"c\""}},
    {"d_optional",
     {"-DMOD_ID=\"d\"", "-DMOD_DEPS={\"zz\",nullptr,1,0}", "-DMOD_IMPORT_PROVIDER=\"zz\"",
      "-DMOD_IMPORT_NAME=\"value\""}},
    {"self", {"-DMOD_ID=\"self\"", "-DMOD_DEPS={\"self\",\"1.0.0\",0,0}"}},
    {"patch1", {"-DMOD_ID=\"p1\"", "-DMOD_PATCH_ADDRESS=0x80003000", "-DMOD_PATCH_VALUE=0x1111"}},
    {"patch2", {"-DMOD_ID=\"p2\"", "-DMOD_PATCH_ADDRESS=0x80003000", "-DMOD_PATCH_VALUE=0x2222"}},
    {"patch2o",
     {"-DMOD_ID=\"p2\"", "-DMOD_PATCH_ADDRESS=0x80003000", "-DMOD_PATCH_VALUE=0x2222",
      "-DMOD_PATCH_FLAGS=1"}},
    {"entry",
     {"-DMOD_ID=\"e\"", "-DMOD_HOOK_ADDRESS=0x80003100", "-DMOD_HOOK_KIND=0",
      "-DMOD_CALLBACK_EVENT=\"runtime_start\""}},
    {"ret", {"-DMOD_ID=\"r\"", "-DMOD_HOOK_ADDRESS=0x80003100", "-DMOD_HOOK_KIND=1"}},
    {"badevent", {"-DMOD_ID=\"x\"", "-DMOD_CALLBACK_EVENT=\"frame\""}},
};

constexpr size_t kStateSize = STATICRECOMP_CPU_STATE_SIZE;
// Byte offsets into the raw CPU state, for State::Set and State::Get. Registers are four bytes
// wide, so r3 lies 12 bytes past the start of gpr.
constexpr size_t kR1 = offsetof(CPUState, gpr) + 1 * sizeof(uint32_t);
constexpr size_t kR3 = offsetof(CPUState, gpr) + 3 * sizeof(uint32_t);
constexpr size_t kLR = offsetof(CPUState, lr);

// Compiles fixture mods into a folder shared by the suite and installs copies where a test wants
// them. Tests go through Prepare, or call Build first and then Install, which expects the compiled
// library to exist already.
class ModManagerTest : public testing::Test
{
public:
  static void SetUpTestSuite()
  {
    // The process id keeps test processes running side by side apart. Build takes an existing file
    // as finished, so in a shared folder it could pick up a library another process is still
    // writing.
    s_build = fs::temp_directory_path() / ("velmora-mods-" + std::to_string(getpid()));
    fs::create_directories(s_build);
  }
  static void TearDownTestSuite() { fs::remove_all(s_build); }

protected:
  // Defines the variable as well as emptying it: Log builds a string straight from getenv, which
  // must not return null.
  void SetUp() override { setenv("MOD_FIXTURE_LOG", "", 1); }

  // Compiles the fixtures a test needs, all at once; each only once per test process.
  static bool Build(const std::vector<std::string>& variants)
  {
    const std::string source =
        std::string(VELMORA_TEST_SOURCE_DIR) + "/runner/fixtures/TestMod.cpp";
    const std::string include = "-I" + std::string(VELMORA_TEST_SOURCE_DIR) + "/../..";
    std::vector<pid_t> children;
    bool built = true;
    for (const std::string& name : variants)
    {
      const fs::path output = s_build / (name + ".so");
      // A later call reuses the library, because Build waits for its compilers before it returns.
      // In LinkFailuresEmptyTheSet, for example, a_needs_b appears in two cases but is compiled
      // once.
      if (fs::exists(output))
        continue;
      std::vector<std::string> args{"g++",   "-std=c++20", "-shared",       "-fPIC", "-O0",
                                    include, "-o",         output.string(), source};
      // An unknown name throws here, so a misspelt variant fails the test instead of building a
      // fixture without its defines. No shell is involved, so the quotes inside a define reach the
      // compiler unchanged and make a string literal.
      const std::vector<std::string>& defines = kVariants.at(name);
      args.insert(args.end(), defines.begin(), defines.end());
      // These pointers refer to the strings in args, so they are collected after the last
      // insertion, which could move the strings, and args must live until the spawn. The null
      // pointer ends the list.
      std::vector<char*> argv;
      for (std::string& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      pid_t child;
      // The compilers run in parallel; waiting starts once all have been launched. A failed spawn
      // leaves no child to wait for.
      if (posix_spawnp(&child, "g++", nullptr, nullptr, argv.data(), environ) == 0)
        children.push_back(child);
      else
        built = false;
    }
    // Each child is waited for even after a failure, so none is left behind. A compiler that was
    // killed by a signal counts as a failure, just like a non-zero exit code.
    for (const pid_t child : children)
    {
      int status = 0;
      if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        built = false;
    }
    return built;
  }

  // Builds the fixtures and copies them into the folder under the given file names.
  static bool Prepare(const fs::path& folder,
                      const std::vector<std::pair<std::string, std::string>>& files)
  {
    std::vector<std::string> variants;
    for (const auto& file : files)
      variants.push_back(file.first);
    // Nothing is installed unless the whole list compiled, so a test never loads part of its set.
    if (!Build(variants))
      return false;
    for (const auto& [variant, name] : files)
      Install(folder, variant, name);
    return true;
  }

  // Copies a fixture into the folder; each copy is a library of its own.
  static fs::path Install(const fs::path& folder, const std::string& variant,
                          const std::string& name)
  {
    fs::create_directories(folder);
    fs::copy_file(s_build / (variant + ".so"), folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
  }

  static std::string Log() { return std::getenv("MOD_FIXTURE_LOG"); }

  // Tells whether a file below the folder is mapped into this process, which is how a loaded
  // library shows. The kernel lists resolved paths, so the folder is made canonical first;
  // otherwise a symlink in the temporary path would hide a match.
  static bool Mapped(const fs::path& folder)
  {
    std::ifstream file("/proc/self/maps");
    const std::string maps{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return maps.find(fs::weakly_canonical(folder).string()) != std::string::npos;
  }

  static fs::path s_build;
};

fs::path ModManagerTest::s_build;

bool Touch(const fs::path& path)
{
  fs::create_directories(path.parent_path());
  return File::WriteStringToFile(path.string(), "");
}

// A CPU state held as plain bytes, so that a test can compare all of it, padding included, before
// and after a hook. The buffer is aligned for use as a CPUState, and the accessors copy four bytes
// in host order; an offset must leave room for them.
struct State
{
  alignas(16) std::array<uint8_t, kStateSize> bytes{};
  CPUState* get() { return reinterpret_cast<CPUState*>(bytes.data()); }
  void Set(size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
  uint32_t Get(size_t offset) const
  {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  }
};

TEST_F(ModManagerTest, ScanFindsCandidatesAndReportsBadPaths)
{
  TempFolder folder;
  const fs::path mods = folder.Path() / "mods";
  for (const char* name : {"b.cvm.so", "a.cvm.so", "UPPER.CVM.SO", "readme.txt", "x.so"})
    ASSERT_TRUE(Touch(mods / name));
  ASSERT_TRUE(Touch(mods / "pkg.cvm" / "mod.so"));
  // A folder inside a mods folder is a package only if its name ends in .cvm; this one is passed
  // over without an error.
  fs::create_directories(mods / "plain-folder");
  ASSERT_TRUE(Touch(folder.Path() / "any.name"));
  fs::create_directories(folder.Path() / "empty.cvm");

  // A file named directly is taken whatever it is called, while a folder yields only names ending
  // in lowercase .cvm.so and packages. The result is sorted by path, a.cvm.so appears once
  // although it is reached twice, and the missing path is ignored.
  EXPECT_EQ(ModManager::ScanModPaths({mods, folder.Path() / "any.name", mods / "a.cvm.so",
                                      folder.Path() / "does-not-exist"}),
            (std::vector<fs::path>{folder.Path() / "any.name", mods / "a.cvm.so", mods / "b.cvm.so",
                                   mods / "pkg.cvm" / "mod.so"}));

  // Bad entries are named in the errors, and any error keeps the whole set from loading.
  const fs::path bad = folder.Path() / "bad";
  fs::create_directories(bad / "folder.cvm.so");
  // Both links point at themselves, so resolving them can never reach a file.
  fs::create_symlink("loop.cvm.so", bad / "loop.cvm.so");
  fs::create_symlink("self", folder.Path() / "self");
  // Opening a FIFO for reading blocks until a writer appears, so a scan has to reject it by its
  // type.
  ASSERT_EQ(mkfifo((folder.Path() / "fifo").c_str(), 0600), 0);
  std::vector<RejectedMod> errors;
  ModManager::ScanModPaths(
      {bad, folder.Path() / "self", folder.Path() / "fifo", folder.Path() / "empty.cvm"}, &errors);
  // Sorted by name so that the comparison does not depend on the order in which errors are
  // reported.
  std::sort(errors.begin(), errors.end(),
            [](const RejectedMod& a, const RejectedMod& b) { return a.name < b.name; });
  EXPECT_EQ(errors,
            (std::vector<RejectedMod>{
                {(bad / "folder.cvm.so").string(), "mod path is not a directory or library"},
                {(bad / "loop.cvm.so").string(), "mod path is not a directory or library"},
                {(folder.Path() / "empty.cvm").string(), "package has no platform mod library"},
                {(folder.Path() / "fifo").string(), "mod path is not a directory or library"},
                {(folder.Path() / "self").string(), "mod path is not a directory or library"},
            }));

  ModManager manager;
  const corvane::ModLoadResult result = manager.LoadAll({bad}, "DKVN35");
  EXPECT_TRUE(result.attached.empty());
  EXPECT_EQ(result.rejected.size(), 2u);

  // No candidates at all is an empty, successful load.
  const corvane::ModLoadResult none = manager.LoadAll(
      {folder.Path() / "mods" / "plain-folder", folder.Path() / "nothing"}, "DKVN35");
  // The manager is the one whose load just failed; its earlier rejections do not carry over into
  // this result.
  EXPECT_TRUE(none.attached.empty());
  EXPECT_TRUE(none.rejected.empty());
}

TEST_F(ModManagerTest, EveryBadCandidateIsRejectedAndUnloaded)
{
  TempFolder folder;
  const fs::path mods = folder.Path() / "mods";
  const std::vector<std::pair<std::string, std::string>> table = {
      {"noentry", "missing corvane_get_mod"},
      {"nulldesc", "null mod descriptor"},
      {"truncated", "unreadable mod descriptor"},
      {"abi", "unsupported mod ABI"},
      {"cpuabi", "CPU ABI mismatch"},
      {"statesize", "CPU ABI mismatch"},
      {"game", "target game ID mismatch"},
      {"game8", "target game ID mismatch"},
      {"badid", "invalid mod ID"},
      {"noname", "missing display name"},
      {"badversion", "invalid mod version"},
      {"nullarray", "invalid descriptor arrays"},
      {"hugearray", "invalid descriptor arrays"},
  };
  std::vector<std::string> variants{"good"};
  for (const auto& row : table)
    variants.push_back(row.first);
  ASSERT_TRUE(Build(variants));
  std::vector<RejectedMod> expected;
  for (size_t i = 0; i < table.size(); ++i)
  {
    // The two-digit prefix makes path order equal table order, which the comparison of the
    // rejected list relies on. Without the padding, 10 would sort before 2.
    const fs::path path =
        Install(mods, table[i].first, fmt::format("{:02}-{}.cvm.so", i, table[i].first));
    expected.push_back({path.string(), table[i].second});
  }
  // A library cut short, an oversized file that is no library, and a second path to a mod
  // already attached.
  const fs::path good = Install(mods, "good", "50-good.cvm.so");
  std::string image;
  ASSERT_TRUE(File::ReadFileToString(good.string(), image));
  // A third of the file keeps the start of the library but loses the rest, so it looks like a
  // library until it is opened.
  ASSERT_TRUE(File::WriteStringToFile((mods / "60-cut.cvm.so").string(),
                                      image.substr(0, image.size() / 3)));
  expected.push_back({(mods / "60-cut.cvm.so").string(), "could not open the mod library"});
  ASSERT_TRUE(File::WriteStringToFile((mods / "61-huge.cvm.so").string(), ""));
  // Three GiB is more than a 32-bit int can hold, hence the uintmax_t. The file is extended
  // without writing data, so it normally takes up little disk space.
  fs::resize_file(mods / "61-huge.cvm.so", uintmax_t{3} << 30);
  expected.push_back({(mods / "61-huge.cvm.so").string(), "could not open the mod library"});
  // The link sorts after 50-good.cvm.so, so the link is the one reported as the duplicate.
  fs::create_symlink("50-good.cvm.so", mods / "70-link.cvm.so");
  expected.push_back({(mods / "70-link.cvm.so").string(), "duplicate mod ID"});

  ModManager manager;
  const corvane::ModLoadResult result = manager.LoadAll({mods}, "DKVN35");
  EXPECT_TRUE(result.attached.empty());
  EXPECT_EQ(result.rejected, expected);
  EXPECT_EQ(Log(), "") << "no mod is initialised when the set fails";
  EXPECT_FALSE(Mapped(mods)) << "every rejected library is unloaded";
}

TEST_F(ModManagerTest, ProvidersComeFirstAndImportsAreFilled)
{
  TempFolder folder;
  const fs::path mods = folder.Path() / "mods";
  ASSERT_TRUE(Prepare(mods, {{"a_needs_b", "a.cvm.so"},
                             {"b", "b.cvm.so"},
                             {"c", "c.cvm.so"},
                             {"d_optional", "d.cvm.so"}}));
  {
    // The inner scope destroys the manager before the shutdown log and the memory map are checked.
    ModManager manager;
    const corvane::ModLoadResult result = manager.LoadAll({mods}, "DKVN35");
    ASSERT_TRUE(result.rejected.empty()) << result.rejected[0].message;
    std::vector<std::string> ids;
    for (const corvane::AttachedModInfo& mod : result.attached)
      ids.push_back(mod.id);
    // Paths alone would give a, b, c, d; b moves ahead because a depends on it, and the others
    // keep their order. Version 1.2.3-beta satisfies a's requirement of 1.2.3, so the suffix does
    // not count against it.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "d"}));
    EXPECT_EQ(result.attached[0].version, "1.2.3-beta");
    EXPECT_EQ(result.attached[0].display_name, "Test mod");
    EXPECT_EQ(result.attached[0].library_path, (mods / "b.cvm.so").string());
    // The import a takes from b arrives as 42. The provider d asks for is optional and absent, so
    // d still loads and sees a null import.
    EXPECT_EQ(Log(), "b:init;a:init=42,same;c:init;d:init=null,same;");
    EXPECT_TRUE(Mapped(mods));
    // Drops the init entries while the mods are still loaded, leaving just the shutdowns, which
    // come in reverse order of loading.
    setenv("MOD_FIXTURE_LOG", "", 1);
  }
  EXPECT_EQ(Log(), "d:shutdown;c:shutdown;a:shutdown;b:shutdown;");
  EXPECT_FALSE(Mapped(mods));
}

TEST_F(ModManagerTest, LinkFailuresEmptyTheSet)
{
  // One set of mods that pass their own checks but cannot be linked together, with the single
  // rejection it should give.
  struct Case
  {
    std::vector<std::string> variants;
    // Index of the rejected file, or -1 for the whole set.
    int rejected;
    std::string message;
  };
  // Blame falls on one file where one can be singled out: the mod whose dependency or event is not
  // met, or the later of two patches. A cycle has no such file. The conflict message gives the
  // address in decimal; 2147495936 is 0x80003000.
  const Case cases[] = {
      {{"a_needs_b", "b_needs_a"}, -1, "dependency cycle"},
      {{"self"}, -1, "dependency cycle"},
      {{"a_needs_b2", "b"}, 0, "dependency version is too old for b"},
      {{"a_needs_b"}, 0, "missing dependency b"},
      {{"badevent"}, 0, "missing event *:frame"},
      {{"patch1", "patch2"}, 1, "patch conflict at 2147495936"},
  };
  // Compiling for all cases first means that a compiler failure stops the test before any set is
  // loaded.
  for (const Case& c : cases)
    ASSERT_TRUE(Build(c.variants));
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.message);
    TempFolder folder;
    const fs::path mods = folder.Path() / "mods";
    std::vector<fs::path> paths;
    // Files are named by their index, so scan order follows the variants list and Case::rejected
    // can index paths. This holds for up to ten files, since 10 would sort before 2.
    for (size_t i = 0; i < c.variants.size(); ++i)
      paths.push_back(Install(mods, c.variants[i], fmt::format("{}.cvm.so", i)));
    ModManager manager;
    const corvane::ModLoadResult result = manager.LoadAll({mods}, "DKVN35");
    EXPECT_TRUE(result.attached.empty());
    const std::string name = c.rejected < 0 ? "mods" : paths[c.rejected].string();
    EXPECT_EQ(result.rejected, (std::vector<RejectedMod>{{name, c.message}}));
    // Link errors surface before any mod's init runs, so even the mods that were fine leave no log
    // entry.
    EXPECT_EQ(Log(), "");
    EXPECT_FALSE(Mapped(mods));
  }
}

TEST_F(ModManagerTest, HooksObserveTheGuestAndPatchesChangeIt)
{
  TempFolder folder;
  const fs::path mods = folder.Path() / "mods";
  ASSERT_TRUE(Prepare(mods, {{"entry", "e.cvm.so"}, {"ret", "r.cvm.so"}, {"patch1", "p.cvm.so"}}));
  ModManager manager;
  ASSERT_TRUE(manager.LoadAll({mods}, "DKVN35").rejected.empty());
  // Clears the init entries so that the log holds hook activity alone.
  setenv("MOD_FIXTURE_LOG", "", 1);

  State state;
  // A varied byte pattern makes a stray write anywhere in the state show up in the comparison. The
  // registers are set before the copy is taken, so they are part of what must stay unchanged.
  for (size_t i = 0; i < kStateSize; ++i)
    state.bytes[i] = static_cast<uint8_t>(i * 13);
  state.Set(kR1, 0x81000000);
  state.Set(kR3, 7);
  state.Set(kLR, 0x80004000);
  const State before = state;

  // The result is false because no patch ran. This first hook also delivers runtime_start, ahead
  // of the entry hook, and the return hook at the same address notes the LR value 0x80004000 and
  // the stack pointer in r1.
  EXPECT_FALSE(ModManager::HookCallback(state.get(), 0x80003100, &manager));
  EXPECT_EQ(Log(), "e:start;e:entry;");
  EXPECT_EQ(state.bytes, before.bytes) << "entry hooks and event callbacks change nothing";

  EXPECT_TRUE(ModManager::IsHookedPc(0x80003100, &manager));
  EXPECT_TRUE(ModManager::IsHookedPc(0x80004000, &manager)) << "the pending return";
  EXPECT_FALSE(ModManager::IsHookedPc(0x80004004, &manager));
  // The start of a range is included and its end is not: 0x80003004 to 0x80003100 misses the hook
  // at 0x80003100. A reversed range contains nothing.
  EXPECT_TRUE(ModManager::RangeHasHooks(0x80004000, 0x80004004, &manager));
  EXPECT_FALSE(ModManager::RangeHasHooks(0x80004004, 0x80004000, &manager));
  EXPECT_FALSE(ModManager::RangeHasHooks(0x80003004, 0x80003100, &manager));
  EXPECT_TRUE(ModManager::RangeHasHooks(0x80003000, 0x80003004, &manager));

  // The return hook fires only back in the caller's frame.
  state.Set(kR1, 0x80FFFF00);
  // With another stack pointer this is a different call passing the same address, so the pending
  // return stays in place for the matching frame.
  EXPECT_FALSE(ModManager::HookCallback(state.get(), 0x80004000, &manager));
  EXPECT_EQ(Log(), "e:start;e:entry;");
  state.Set(kR1, 0x81000000);
  EXPECT_FALSE(ModManager::HookCallback(state.get(), 0x80004000, &manager));
  EXPECT_EQ(Log(), "e:start;e:entry;r:return;");
  EXPECT_EQ(state.bytes, before.bytes);
  // A return hook is used up when it fires, so its address is no longer hooked.
  EXPECT_FALSE(ModManager::IsHookedPc(0x80004000, &manager));

  EXPECT_TRUE(ModManager::HookCallback(state.get(), 0x80003000, &manager));
  EXPECT_EQ(state.Get(kR3), 0x1111u) << "a patch's changes stay";
  EXPECT_EQ(Log(), "e:start;e:entry;r:return;p1:patch;");

  // Pending returns are capped: the oldest goes first.
  for (uint32_t i = 0; i < 4097; ++i)
  {
    state.Set(kLR, 0x80010000 + 4 * i);
    manager.HandleHook(state.get(), 0x80003100);
  }
  // The 4097 calls have distinct return addresses, one more than the cap of 4096. The first,
  // 0x80010000, has been dropped, while the second and the last, 0x80014000, remain.
  EXPECT_FALSE(ModManager::IsHookedPc(0x80010000, &manager));
  EXPECT_TRUE(ModManager::IsHookedPc(0x80010004, &manager));
  EXPECT_TRUE(ModManager::IsHookedPc(0x80010000 + 4 * 4096, &manager));
  // The log begins with "e:start;", so searching from position 10 skips that delivery and would
  // find a second one.
  EXPECT_EQ(Log().find("start", 10), std::string::npos) << "runtime_start is delivered once";

  // A null manager or a null state means that nothing is hooked and nothing runs.
  EXPECT_FALSE(ModManager::HookCallback(state.get(), 0x80003000, nullptr));
  EXPECT_FALSE(ModManager::IsHookedPc(0x80003000, nullptr));
  EXPECT_FALSE(manager.HandleHook(nullptr, 0x80003000));

  // With the override bit the later mod's patch wins.
  TempFolder other;
  ASSERT_TRUE(Prepare(other.Path(), {{"patch1", "1.cvm.so"}, {"patch2o", "2.cvm.so"}}));
  ModManager overriding;
  ASSERT_TRUE(overriding.LoadAll({other.Path()}, "DKVN35").rejected.empty());
  EXPECT_TRUE(overriding.HandleHook(state.get(), 0x80003000));
  // r3 still held 0x1111 from the first manager's patch, so 0x2222 can only come from the
  // overriding one.
  EXPECT_EQ(state.Get(kR3), 0x2222u);
}

TEST(ModVersionTest, VersionsAndIdentifiers)
{
  // Three numbers are required, each at most 4294967295, the largest 32-bit value. Leading zeros
  // pass, and a suffix must start with - or + but may be empty after it.
  for (const char* valid : {"1.2.3", "1.2.3-beta", "01.2.3+x", "4294967295.0.0", "0.0.0-"})
    EXPECT_TRUE(corvane::IsValidModVersion(valid)) << valid;
  for (const char* invalid :
       {"1.2", "1.2.3.4", "1..3", "4294967296.0.0", "1.2.3x", "", "-1.2.3", " 1.2.3"})
    EXPECT_FALSE(corvane::IsValidModVersion(invalid)) << invalid;
  EXPECT_FALSE(corvane::IsValidModVersion(nullptr));
  EXPECT_TRUE(corvane::IsValidModIdentifier("my.mod-1_x"));
  // The accented letter is two UTF-8 bytes, which checks that bytes above 0x7F are refused.
  for (const char* invalid : {"", "a b", "a/b", "caf\xC3\xA9", "*"})
    EXPECT_FALSE(corvane::IsValidModIdentifier(invalid)) << invalid;
  EXPECT_FALSE(corvane::IsValidModIdentifier(nullptr));
}
} // namespace
