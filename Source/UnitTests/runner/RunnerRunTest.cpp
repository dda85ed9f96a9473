// The runner program running the probe game: headless to its end, stopped by a signal, and
// driven through the automation folder.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/IPCGuestCases.h"
#include "RunnerFixture.h"
#include "TestSupport/AutomationFolder.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SmallDisk.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& path)
{
  std::string text;
  File::ReadFileToString(path.string(), text);
  return text;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline)
  {
    if (condition())
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

uint32_t BigEndianWord(const std::string& bytes, size_t offset)
{
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<uint8_t>(bytes.at(offset + i));
  return value;
}

class RunnerRunTest : public ::testing::Test
{
protected:
  RunnerRunTest() : fixture(folder.Path()) {}

  // The probe games draw nothing worth a renderer; the Vulkan runs are RunnerVulkanTest's.
  RunnerProcess::Options Options(std::string_view program, std::vector<std::string> extra = {})
  {
    std::vector<std::string> arguments{
        "--game", fixture.game.string(), "--headless",         "--graphics",
        "Null",   "--user-dir",          fixture.user.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunnerProcess::Options options = fixture.Options(std::move(arguments));
    options.environment["KX_BOOT_ISO"] = GuestProgram(program).string();
    return options;
  }

  TempFolder folder;
  RunnerFixture fixture;
};

TEST_F(RunnerRunTest, AHeadlessRunEndsWhenTheGameReturnsToTheMenu)
{
  std::string out;
  std::string err;
  EXPECT_EQ(RunnerProcess::Run(folder.Path() / "output", Options("runner_probe"), &out, &err), 0)
      << err;
  // The headless platform shows its title on standard output.
  EXPECT_TRUE(out.starts_with("Velmora Tidecoat: Voyage of the Hollow Lantern\n"
                              "audio backend: No Audio Output\n"))
      << out;
  // Set again at each refresh, the title is shown once.
  EXPECT_EQ(out.find("Velmora Tidecoat"), out.rfind("Velmora Tidecoat")) << out;
  EXPECT_NE(err.find("[video] backend=Null scale=3 msaa=1 ssaa=0 af=0 vsync=0 aspect=0 "
                     "widescreen=0 fullscreen=0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[audio] mute=0 volume=100\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime failed"), std::string::npos) << err;
}

// Headless, a backend named only by config.ini (a fresh one names Vulkan) gives way to the
// null backend, and config.ini keeps the user's backend.
TEST_F(RunnerRunTest, HeadlessWithoutANamedBackendRunsTheNullOne)
{
  RunnerProcess::Options options = Options("runner_probe");
  const auto graphics = std::find(options.arguments.begin(), options.arguments.end(), "--graphics");
  ASSERT_NE(graphics, options.arguments.end());
  options.arguments.erase(graphics, graphics + 2);
  std::string err;
  ASSERT_EQ(RunnerProcess::Run(folder.Path() / "output", options, nullptr, &err), 0) << err;
  EXPECT_NE(err.find("[video] backend= scale="), std::string::npos) << err;
  EXPECT_NE(Read(fixture.user / "Config/Orvex.ini").find("GFXBackend = Null\n"), std::string::npos)
      << Read(fixture.user / "Config/Orvex.ini");
  EXPECT_NE(Read(fixture.user / "config.ini").find("\nbackend=Vulkan\n"), std::string::npos)
      << Read(fixture.user / "config.ini");
}

TEST_F(RunnerRunTest, AnUnknownBackendNameRunsTheDefaultOne)
{
  RunnerProcess::Options options = Options("runner_probe");
  std::replace(options.arguments.begin(), options.arguments.end(), std::string("Null"),
               std::string("Bogus"));
  RunnerFixture::DrawsThroughHostDriver(options);
  // The lines come before the run; the run itself is not needed and is stopped.
  RunnerProcess runner(folder.Path() / "output", std::move(options));
  ASSERT_TRUE(runner.WaitForOutput("audio backend: ", 120s)) << runner.Err();
  EXPECT_NE(
      runner.Err().find("Unknown backend Bogus, using Vulkan instead.\n[video] backend=Vulkan "),
      std::string::npos)
      << runner.Err();
  std::this_thread::sleep_for(300ms);
  runner.Signal(SIGTERM);
  EXPECT_EQ(runner.Wait(120s), 0) << runner.Err();
}

TEST_F(RunnerRunTest, TerminationSignalsStopTheRunGracefully)
{
  for (const int signal_number : {SIGTERM, SIGINT})
  {
    RunnerProcess runner(folder.Path() / ("output" + std::to_string(signal_number)),
                         Options("runner_probe_wait"));
    ASSERT_TRUE(runner.WaitForOutput("audio backend: ", 15s)) << runner.Err();
    std::this_thread::sleep_for(300ms);
    runner.Signal(signal_number);
    EXPECT_EQ(runner.Wait(), 0) << runner.Err();
  }
}

TEST_F(RunnerRunTest, ABootThatCannotStartIsAFailure)
{
  // A boot path that no disc or executable reader accepts.
  RunnerProcess::Options options = Options("runner_probe");
  const fs::path junk = folder.Path() / "junk.dol";
  std::ofstream(junk, std::ios::binary) << "not a program";
  options.environment["KX_BOOT_ISO"] = junk.string();
  std::string err;
  EXPECT_EQ(RunnerProcess::Run(folder.Path() / "output", options, nullptr, &err), 1);
  EXPECT_NE(err.find("runtime failed: "), std::string::npos) << err;
}

#ifdef VELMORA_TEST_MODULE_PATH
TEST_F(RunnerRunTest, TheStaticCoreFindsItsModule)
{
  // Each way of naming the module: the option, the variable, beside the program, the user's
  // module folder.
  const fs::path module = VELMORA_TEST_MODULE_PATH;
  const std::string name = "gDKVN35_recomp.so";
  for (int way = 0; way < 4; ++way)
  {
    RunnerProcess::Options options = Options("runner_probe", {"--core", "static"});
    fs::remove(fixture.exe_folder / name);
    fs::remove_all(fixture.user / "StaticRecompModules");
    if (way == 0)
      options.arguments.insert(options.arguments.end(), {"--module", module.string()});
    else if (way == 1)
    {
      options.environment["STATICRECOMP_MODULE"] = module.string();
      // The core's own options travel with the runtime's.
      options.environment["STATICRECOMP_TRACE_FILE"] = (folder.Path() / "trace.csv").string();
    }
    else if (way == 2)
      fs::copy_file(module, fixture.exe_folder / name);
    else
    {
      fs::create_directories(fixture.user / "StaticRecompModules");
      fs::copy_file(module, fixture.user / "StaticRecompModules" / name);
    }
    std::string err;
    EXPECT_EQ(RunnerProcess::Run(folder.Path() / "output", options, nullptr, &err), 0)
        << way << err;
    EXPECT_NE(err.find("[staticrecomp] core init"), std::string::npos) << way << err;
  }
  std::ifstream trace(folder.Path() / "trace.csv");
  std::string header;
  EXPECT_TRUE(std::getline(trace, header));
  EXPECT_EQ(header, "dispatch,pc,lr,ctr,cr,timebase,ppc_downcount");

  // A file that is no module stops the start.
  RunnerProcess::Options options =
      Options("runner_probe",
              {"--core", "static", "--module", (fixture.game / "sys" / "boot.bin").string()});
  std::string err;
  EXPECT_EQ(RunnerProcess::Run(folder.Path() / "output", options, nullptr, &err), 1);
  EXPECT_NE(err.find("initialization failed: native module was rejected\n"), std::string::npos)
      << err;
}
#endif

// Start-up inputs that cannot work are refused before the game boots, each with its reason.
TEST_F(RunnerRunTest, UnusableStartInputsAreRefusedWithTheirReasons)
{
  const fs::path junk = folder.Path() / "junk.sav";
  std::ofstream(junk, std::ios::binary) << "this is no savestate, only some words in a file";
  struct Case
  {
    std::string name;
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> texts;
  };
  std::vector<Case> cases = {
      {"missing savestate",
       {"--load-state", (folder.Path() / "none.sav").string()},
       2,
       {"savestate not found: " + (folder.Path() / "none.sav").string() + "\n"}},
      {"junk savestate",
       {"--load-state", junk.string()},
       2,
       {"savestate cannot be loaded: " + junk.string() + "\n",
        junk.string() + " is not a savestate\n"}},
  };
#ifdef VELMORA_TEST_MODULE_PATH
  // A module library cut short would fault inside the host loader. The cut falls inside what
  // the loader maps (the file's end of its last loaded segment); the debug sections behind it
  // are not mapped.
  const fs::path module = VELMORA_TEST_MODULE_PATH;
  std::string library;
  ASSERT_TRUE(File::ReadFileToString(module.string(), library));
  const auto little = [&library](size_t offset, size_t size)
  {
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;)
      value = value << 8 | static_cast<uint8_t>(library.at(offset + i));
    return value;
  };
  uint64_t mapped_end = 0;
  for (uint64_t header = 0; header < little(0x38, 2); ++header)
  {
    const size_t entry = little(0x20, 8) + header * 56;
    if (little(entry, 4) == 1) // a loaded segment
      mapped_end = std::max(mapped_end, little(entry + 8, 8) + little(entry + 32, 8));
  }
  ASSERT_GT(mapped_end, 0u);
  for (const int percent : {50, 90})
  {
    const fs::path cut = folder.Path() / fmt::format("cut{}.so", percent);
    std::ofstream(cut, std::ios::binary) << library.substr(0, mapped_end * percent / 100);
    cases.push_back(
        {fmt::format("module cut to {}%", percent),
         {"--core", "static", "--module", cut.string()},
         1,
         {"initialization failed: native module was rejected\n",
          cut.string() + ": the file is not a complete shared library for this host (cut "
                         "short?)\n"}});
  }
#endif
#ifdef VELMORA_OTHER_DOL_MODULE
  // Every chunk would fail its hash and run in the interpreter.
  cases.push_back({"module of another main.dol",
                   {"--core", "static", "--module", VELMORA_OTHER_DOL_MODULE},
                   1,
                   {"initialization failed: native module was rejected\n"
                    "the module was generated from another main.dol: none of its ",
                    " matches " + (fixture.game / "sys" / "main.dol").string() + "\n"}});
#endif
  for (const Case& start : cases)
  {
    std::string err;
    EXPECT_EQ(RunnerProcess::Run(folder.Path() / "output", Options("runner_probe", start.arguments),
                                 nullptr, &err),
              start.exit_code)
        << start.name << "\n"
        << err;
    for (const std::string& text : start.texts)
      EXPECT_NE(err.find(text), std::string::npos) << start.name << "\n" << err;
    EXPECT_EQ(err.find("[video]"), std::string::npos) << start.name << ": the game booted";
  }
#ifdef VELMORA_TEST_MODULE_PATH
  // Asked for, the fallback JIT runs the game without a refused module, and says why; the JIT
  // core says it has no use for a module.
  for (const bool jit : {false, true})
  {
    const fs::path cut = folder.Path() / "cut50.so";
    std::string err;
    EXPECT_EQ(
        RunnerProcess::Run(folder.Path() / "output",
                           Options("runner_probe", {"--core", jit ? "jit" : "static", "--module",
                                                    cut.string(), "--allow-interpreter"}),
                           nullptr, &err),
        0)
        << err;
    const std::string why = "native module was rejected\n" + cut.string() + ": the file is not";
    EXPECT_EQ(err.find(why) != std::string::npos, !jit) << err;
    EXPECT_EQ(err.find("running without it, in the fallback JIT (--allow-interpreter)\n") !=
                  std::string::npos,
              !jit)
        << err;
    EXPECT_EQ(err.find("note: --module is ignored: the JIT core runs without it") !=
                  std::string::npos,
              jit)
        << err;
  }
#endif
#ifdef VELMORA_OTHER_DOL_MODULE
  // Asked for, the fallback JIT runs the game, and the run says so once.
  std::string err;
  EXPECT_EQ(
      RunnerProcess::Run(folder.Path() / "output",
                         Options("runner_probe", {"--core", "static", "--module",
                                                  VELMORA_OTHER_DOL_MODULE, "--allow-interpreter"}),
                         nullptr, &err),
      0)
      << err;
  const std::string note = "running without it, in the fallback JIT (--allow-interpreter)\n";
  EXPECT_NE(err.find(note), std::string::npos) << err;
  EXPECT_EQ(err.find(note), err.rfind(note)) << err;
#endif
}

TEST_F(RunnerRunTest, ASecondRunnerOnTheSameUserFolderRefuses)
{
  RunnerProcess first(folder.Path() / "first", Options("runner_probe_wait"));
  ASSERT_TRUE(first.WaitForOutput("audio backend: ", 15s)) << first.Err();
  std::string err;
  EXPECT_EQ(
      RunnerProcess::Run(folder.Path() / "second", Options("runner_probe_wait"), nullptr, &err), 1);
  EXPECT_NE(err.find("initialization failed: the user folder is in use by another runner: " +
                     fixture.user.string() + "\n"),
            std::string::npos)
      << err;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Err();

  // The folder is free again once the first has ended.
  RunnerProcess third(folder.Path() / "third", Options("runner_probe_wait"));
  EXPECT_TRUE(third.WaitForOutput("audio backend: ", 15s)) << third.Err();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 0) << third.Err();
}

// Nothing can be saved in a folder that cannot be written: the run says so at its start and
// with each failed save. Root writes anywhere, so a root test runs the runner as nobody.
TEST_F(RunnerRunTest, AReadOnlyUserFolderIsReported)
{
  ASSERT_EQ(RunnerProcess::Run(folder.Path() / "first", Options("runner_probe"), nullptr, nullptr),
            0);
  const fs::path automation = folder.Path() / "auto";
  fs::create_directories(automation);
  const bool root = geteuid() == 0;
  const auto open_to_others = [](fs::path path, fs::perms needed)
  {
    if ((fs::status(path).permissions() & needed) != needed)
      return false;
    for (path = path.parent_path(); path != path.root_path(); path = path.parent_path())
    {
      if ((fs::status(path).permissions() & fs::perms::others_exec) == fs::perms::none)
        return false;
    }
    return true;
  };
  if (root && !(open_to_others(RunnerBinary(), fs::perms::others_read | fs::perms::others_exec) &&
                open_to_others(GuestProgram("runner_probe_wait"), fs::perms::others_read)))
    GTEST_SKIP() << "the runner's build is not open to other users, which this test runs it as";
  if (root)
  {
    // Every folder down to the runner's files opens to nobody; the automation folder is its.
    for (fs::path path = folder.Path(); path != path.root_path(); path = path.parent_path())
      fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.Path()))
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
    fs::permissions(automation, fs::perms::all, fs::perm_options::add);
  }
  std::vector<fs::path> user_folders{fixture.user};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fixture.user))
    user_folders.push_back(entry.path());
  for (const fs::path& path : user_folders)
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  // The scratch folder is removed afterwards.
  struct Restore
  {
    const std::vector<fs::path>& paths;
    ~Restore()
    {
      for (const fs::path& path : paths)
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    }
  } restore{user_folders};

  RunnerProcess::Options options =
      Options("runner_probe_wait", {"--automation-dir", automation.string()});
  if (root)
    options.run_as = 65534;
  RunnerProcess runner(folder.Path() / "output", options);
  EXPECT_TRUE(runner.WaitForOutput("audio backend: ", 15s)) << runner.Err();
  const std::string warning =
      "warning: the user folder cannot be written: " + fixture.user.string() +
      " (Permission denied)\n";
  EXPECT_NE(runner.Err().find(warning), std::string::npos) << runner.Err();

  // A save that fails (its temporary name is too long) names the folder too.
  DropCommandFile(automation, "01-save",
                  "command=save_state\npath=" + std::string(250, 's') + "\n");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(automation / "failed" / "01-save"); }))
      << runner.Err();
  DropCommandFile(automation, "02-stop", "command=stop\n");
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
  EXPECT_NE(runner.Err().find("savestate failed: Failed to create state file "), std::string::npos)
      << runner.Err();
  EXPECT_NE(runner.Err().find("the user folder cannot be written: " + fixture.user.string()),
            runner.Err().rfind("the user folder cannot be written: " + fixture.user.string()))
      << runner.Err();
}

class AutomationRunTest : public RunnerRunTest
{
protected:
  fs::path Auto() const { return folder.Path() / "auto"; }

  // Drops a command file and waits until it has been moved; returns the folder it went to.
  std::string Command(const std::string& name, const std::string& text)
  {
    DropCommandFile(Auto(), name, text);
    std::string where;
    WaitFor(
        [&]
        {
          for (const char* target : {"processed", "failed"})
          {
            if (fs::exists(Auto() / target / name))
              where = target;
          }
          return !where.empty();
        });
    return where;
  }

  std::string Status() const { return Read(Auto() / "status.txt"); }
};

TEST_F(AutomationRunTest, CommandFilesDriveTheRunningGame)
{
  RunnerProcess runner(folder.Path() / "output",
                       Options("runner_probe_wait", {"--automation-dir", Auto().string()}));
  ASSERT_TRUE(WaitFor([&] { return Status().starts_with("state=running\nbooted=1\n"); }))
      << Status() << runner.Err();

  // The guest's CRC-32 of its buffer equals Python's over the same bytes read back. The probe
  // may still be computing when the core has just started.
  std::string results;
  ASSERT_TRUE(WaitFor(
      [&]
      {
        if (Command("01-results", "command=read_memory\naddress=0x80002000\nsize=12\n"
                                  "path=dumps/results.bin\n") != "processed")
        {
          return false;
        }
        fs::remove(Auto() / "processed" / "01-results");
        results = Read(Auto() / "dumps" / "results.bin");
        return results.size() == 12 && BigEndianWord(results, 8) == 0x600DF00Du;
      }))
      << "the probe did not finish its CRC";
  const uint32_t buffer = BigEndianWord(results, 4);
  ASSERT_EQ(Command("02-buffer", fmt::format("command=read_memory\naddress={:#x}\nsize=4096\n"
                                             "path=dumps/buffer.bin\n",
                                             buffer)),
            "processed");
  const std::string python_crc =
      TestPeer::Run("/usr/bin/python3 -c 'import sys, zlib; print(zlib.crc32(open(sys.argv[1], "
                    "\"rb\").read()))' " +
                    (Auto() / "dumps" / "buffer.bin").string());
  EXPECT_EQ(std::stoul(python_crc), BigEndianWord(results, 0));

  // Write, then read back.
  ASSERT_EQ(Command("03-write", "command=write_memory\naddress=0x80002100\ndata=de ad-be_ef\n"),
            "processed");
  ASSERT_EQ(Command("04-read", "command=read_memory\naddress=0x80002100\nsize=4\npath=w.bin\n"),
            "processed");
  EXPECT_EQ(Read(Auto() / "w.bin"), "\xde\xad\xbe\xef");

  // Save, change, load: the saved bytes come back.
  ASSERT_EQ(Command("05-save", "command=save_state\npath=states/one.sav\n"), "processed");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Auto() / "states" / "one.sav"); }));
  ASSERT_EQ(Command("06-write", "command=write_memory\naddress=0x80002100\ndata=01020304\n"),
            "processed");
  ASSERT_EQ(Command("07-load", "command=load_state\npath=states/one.sav\n"), "processed");
  EXPECT_TRUE(WaitFor(
      [&]
      {
        Command("08-read", "command=read_memory\naddress=0x80002100\nsize=4\npath=w2.bin\n");
        fs::remove(Auto() / "processed" / "08-read");
        return Read(Auto() / "w2.bin") == "\xde\xad\xbe\xef";
      }));

  // Bad files and paths outside the folder fail with their reasons.
  EXPECT_EQ(Command("09-bad", "command=pad\nport=9\n"), "failed");
  EXPECT_TRUE(WaitFor(
      [&]
      {
        return Status().find("last_error=09-bad: port must be between 0 and 3\n") !=
               std::string::npos;
      }))
      << Status();
  EXPECT_EQ(Command("10-escape", "command=save_state\npath=../outside.sav\n"), "failed");
  EXPECT_FALSE(fs::exists(folder.Path() / "outside.sav"));
  EXPECT_TRUE(WaitFor(
      [&]
      {
        return Status().find("last_error=10-escape: path must lie inside the automation folder: "
                             "../outside.sav\n") != std::string::npos;
      }))
      << Status();

  // A range outside guest memory fails the command alone: the guest did not fault.
  EXPECT_EQ(Command("10-unmapped", "command=read_memory\naddress=0x3fffff00\nsize=4\n"
                                   "path=unmapped.bin\n"),
            "failed");
  EXPECT_TRUE(WaitFor(
      [&]
      {
        return Status().find("last_error=10-unmapped: guest range 0x3fffff00+4 is not "
                             "readable\n") != std::string::npos;
      }))
      << Status();
  EXPECT_EQ(runner.Err().find("Unknown Pointer"), std::string::npos) << runner.Err();

  // Pause and resume show in the status.
  ASSERT_EQ(Command("11-pause", "command=pause\n"), "processed");
  EXPECT_TRUE(WaitFor([&] { return Status().starts_with("state=paused\n"); })) << Status();
  ASSERT_EQ(Command("12-resume", "command=resume\n"), "processed");
  EXPECT_TRUE(WaitFor([&] { return Status().starts_with("state=running\n"); })) << Status();

  // The go-ahead: the probe returns to the menu and the run ends.
  ASSERT_EQ(Command("13-go", "command=write_memory\naddress=0x8000200C\ndata=00000001\n"),
            "processed");
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
  EXPECT_NE(Status().find("last_command=13-go\n"), std::string::npos) << Status();
}

TEST_F(AutomationRunTest, SavestateFailuresAreReported)
{
  RunnerProcess runner(folder.Path() / "output",
                       Options("runner_probe_wait", {"--automation-dir", Auto().string()}));
  ASSERT_TRUE(WaitFor([&] { return Status().starts_with("state=running\n"); })) << runner.Err();
  // The save worker writes under the name plus a number and ".tmp": past the longest file name.
  const std::string long_name(250, 's');
  struct Case
  {
    std::string name;
    std::string command;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"01-save", "command=save_state\npath=states/" + long_name + "\n",
       "01-save: Failed to create state file " + (Auto() / "states" / long_name).string()},
      {"02-load", "command=load_state\npath=states/none.sav\n",
       "02-load: State not found: " + (Auto() / "states" / "none.sav").string() + "\n"},
      {"03-junk", "command=load_state\npath=junk.sav\n",
       "03-junk: The savestate " + (Auto() / "junk.sav").string() + " could not be read\n"},
  };
  std::ofstream(Auto() / "junk.sav", std::ios::binary) << "no savestate";
  for (const Case& failure : cases)
  {
    EXPECT_EQ(Command(failure.name, failure.command), "failed") << failure.name;
    EXPECT_TRUE(
        WaitFor([&] { return Status().find("last_error=" + failure.error) != std::string::npos; }))
        << Status();
  }
  EXPECT_FALSE(fs::exists(Auto() / "states" / long_name));
  // A good save still works afterwards.
  EXPECT_EQ(Command("04-save", "command=save_state\npath=states/good.sav\n"), "processed");
  EXPECT_TRUE(fs::exists(Auto() / "states" / "good.sav"));
  EXPECT_EQ(Command("05-stop", "command=stop\n"), "processed");
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
  EXPECT_NE(runner.Err().find("savestate failed: State not found: "), std::string::npos)
      << runner.Err();
}

// A disk that fills while the savestate is written: the save fails with the system's reason,
// the state it was to replace is kept and no part-written file stays behind. The states folder
// is a small tmpfs (a savestate of 24 MiB of RAM compresses to more than its 256 KiB).
TEST_F(AutomationRunTest, ASavestateIntoAFullDiskKeepsTheOldFile)
{
  const fs::path states = Auto() / "states";
  fs::create_directories(states);
  const SmallDisk disk(states.string(), "256k");
  if (!disk.Mounted())
    GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error();
  std::ofstream(states / "old.sav", std::ios::binary) << "the old state";
  RunnerProcess runner(folder.Path() / "output",
                       Options("runner_probe_wait", {"--automation-dir", Auto().string()}));
  ASSERT_TRUE(WaitFor([&] { return Status().starts_with("state=running\n"); })) << runner.Err();
  EXPECT_EQ(Command("01-save", "command=save_state\npath=states/old.sav\n"), "failed");
  EXPECT_TRUE(WaitFor(
      [&]
      {
        const std::string status = Status();
        return status.find("last_error=01-save: Failed to write state file ") !=
                   std::string::npos &&
               status.find(": No space left on device\n") != std::string::npos;
      }))
      << Status();
  EXPECT_EQ(Read(states / "old.sav"), "the old state");
  for (const fs::directory_entry& entry : fs::directory_iterator(states))
    EXPECT_EQ(entry.path().filename(), "old.sav");
  EXPECT_EQ(Command("02-stop", "command=stop\n"), "processed");
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
}

// With the demo's symbol map in the user folder's Maps/ and the file listener on, the report
// hooks of the interpreter write what the demo reports into Logs/orvex.log, which the runner
// makes the folder for.
TEST_F(RunnerRunTest, TheDemosReportReachesTheLogFile)
{
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "3\n"}}, disc, error))
      << error;
  fs::create_directories(fixture.user / "Maps");
  fs::copy_file(fs::path(VELMORA_TEST_BINARY_DIR) / "Data/Demo/DKVN35.map",
                fixture.user / "Maps/DKVN35.map");
  fs::create_directories(fixture.user / "Config");
  std::ofstream(fixture.user / "Config/Logger.ini")
      << "[Options]\nWriteToFile = True\nWriteToConsole = False\n[Logs]\nOSREPORT_HLE = True\n";
  // The JIT runs the guest's report functions through their host hooks in debug mode only.
  std::ofstream(fixture.user / "Config/Orvex.ini") << "[Interface]\nDebugModeEnabled = True\n";
  RunnerProcess::Options options = Options("runner_probe", {"--core", "jit"});
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  std::string err;
  ASSERT_EQ(RunnerProcess::Run(folder.Path() / "output", options, nullptr, &err), 0) << err;
  const std::string log = Read(fixture.user / "Logs/orvex.log");
  EXPECT_NE(log.find("| demo: DKVN35 demo starting\n"), std::string::npos) << log;
  EXPECT_NE(log.find("| dvd: " + std::string(kDemoFieldsFile) + " asks for 3 fields\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("| demo: results checksum "), std::string::npos) << log;
}

// The demo shows the same picture for many fields; each field still counts a frame, so
// pad_frames ends, and the status shows the real rates, also with the null backend.
TEST_F(AutomationRunTest, PadFramesCountsTheDemosFields)
{
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "3600\n"}}, disc, error))
      << error;
  RunnerProcess::Options options = Options("runner_probe", {"--automation-dir", Auto().string()});
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerProcess runner(folder.Path() / "output", options);
  const auto field = [this](const std::string& key)
  {
    const std::string status = Status();
    const size_t at = status.find("\n" + key + "=");
    return at == std::string::npos ? 0.0 : std::stod(status.substr(at + key.size() + 2));
  };
  // Generous bounds: the sanitizer builds run the demo many times slower.
  ASSERT_TRUE(WaitFor([&] { return field("frame_count") >= 2; }, 120s)) << Status() << runner.Err();
  const double before = field("frame_count");
  DropCommandFile(Auto(), "01-hold", "command=pad_frames\nport=0\na=1\nframes=10\n");
  EXPECT_TRUE(
      WaitFor([&] { return Status().find("last_command=01-hold\n") != std::string::npos; }, 120s))
      << Status();
  EXPECT_GE(field("frame_count"), before + 10) << Status();
  EXPECT_TRUE(WaitFor([&] { return field("vps") > 0 && field("fps") > 0; }, 120s)) << Status();
  runner.Signal(SIGTERM);
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
}

TEST_F(AutomationRunTest, TheStopCommandEndsTheRun)
{
  RunnerProcess runner(folder.Path() / "output",
                       Options("runner_probe_wait", {"--automation-dir", Auto().string()}));
  ASSERT_TRUE(WaitFor([&] { return Status().starts_with("state=running\n"); })) << runner.Err();
  DropCommandFile(Auto(), "stop", "command=stop\n");
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
  EXPECT_TRUE(fs::exists(Auto() / "processed" / "stop"));
  // The status file's last word is the state the run ended in.
  EXPECT_TRUE(Status().starts_with("state=stopped\nbooted=0\n")) << Status();
}

// With Bluetooth pass-through on and no adapter on the USB bus (an empty bus of umockdev's), the
// Wii program's open of the Bluetooth device stops the run: the critical alert on standard
// error, then the run ends by itself, with a failing status that names the alert. The setting
// stays.
TEST_F(RunnerRunTest, BluetoothPassthroughWithoutAnAdapterStopsTheRun)
{
  const fs::path settings = fixture.user / "Config" / "Orvex.ini";
  fs::create_directories(settings.parent_path());
  ASSERT_TRUE(
      File::WriteStringToFile(settings.string(), "[BluetoothPassthrough]\nEnabled = True\n"));
  RunnerProcess::Options options = Options("ios_bluetooth");
  const fs::path bus = folder.Path() / "usb";
  fs::create_directories(bus / "sys");
  options.environment["UMOCKDEV_DIR"] = bus.string();
  const char* const preload = std::getenv("LD_PRELOAD");
  options.environment["LD_PRELOAD"] =
      std::string("libumockdev-preload.so.0") + (preload ? std::string(":") + preload : "");
#if defined(__SANITIZE_ADDRESS__)
  // The preloaded library comes ahead of the sanitizer's runtime.
  const char* const asan = std::getenv("ASAN_OPTIONS");
  options.environment["ASAN_OPTIONS"] =
      std::string("verify_asan_link_order=0") + (asan ? std::string(":") + asan : "");
#endif
  std::string err;
  EXPECT_EQ(RunnerProcess::Run(folder.Path() / "output", options, nullptr, &err), 1) << err;
  EXPECT_NE(err.find("Critical: Could not find any usable Bluetooth USB adapter for Bluetooth "
                     "Passthrough.\n\nThe emulated console will now stop.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("runtime failed: the emulated core stopped on a critical alert"),
            std::string::npos)
      << err;
  EXPECT_NE(Read(settings).find("[BluetoothPassthrough]\nEnabled = True\n"), std::string::npos)
      << Read(settings);
}

// A program with the HID4 move boots in Wii mode, where the IOS kernel answers its requests:
// without the test's echo device every open fails and every descriptor is refused.
TEST_F(AutomationRunTest, AWiiProgramReachesTheIOSKernel)
{
  RunnerProcess runner(folder.Path() / "output",
                       Options("ios_ipc", {"--automation-dir", Auto().string()}));
  const std::vector<IPCGuestCases::Case> cases = IPCGuestCases::Expected(false);
  const size_t size = 4 * (IPCGuestCases::kRecords + 4 * cases.size());
  std::string results;
  ASSERT_TRUE(WaitFor(
      [&]
      {
        if (Command("results", fmt::format("command=read_memory\naddress=0x80002000\nsize={}\n"
                                           "path=dumps/results.bin\n",
                                           size)) != "processed")
        {
          return false;
        }
        fs::remove(Auto() / "processed" / "results");
        results = Read(Auto() / "dumps" / "results.bin");
        return results.size() == size && BigEndianWord(results, 0) == 1;
      }))
      << "the program did not finish its cases" << runner.Err();
  EXPECT_EQ(BigEndianWord(results, 4 * IPCGuestCases::kAcks), cases.size());
  EXPECT_EQ(BigEndianWord(results, 4 * IPCGuestCases::kReplies), cases.size());
  EXPECT_EQ(BigEndianWord(results, 4 * IPCGuestCases::kStray), 0u);
  for (size_t c = 0; c < cases.size(); ++c)
  {
    SCOPED_TRACE(testing::Message() << "case " << c << ": " << cases[c].what);
    const size_t record = 4 * (IPCGuestCases::kRecords + 4 * c);
    EXPECT_EQ(BigEndianWord(results, record), 8u);
    EXPECT_EQ(static_cast<int32_t>(BigEndianWord(results, record + 4)), cases[c].result);
    EXPECT_EQ(BigEndianWord(results, record + 8), cases[c].command);
  }
  DropCommandFile(Auto(), "stop", "command=stop\n");
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
}
} // namespace
