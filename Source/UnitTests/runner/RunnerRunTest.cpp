// The runner program running the probe game: headless to its end, stopped by a signal, and
// driven through the automation folder.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileUtil.h"
#include "RunnerFixture.h"
#include "TestSupport/AutomationFolder.h"
#include "TestSupport/PeerProcess.h"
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
  EXPECT_NE(err.find("[video] backend=Null scale=3 msaa=1 ssaa=0 af=0 vsync=0 aspect=0 "
                     "widescreen=0 fullscreen=0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[audio] mute=0 volume=100\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime failed"), std::string::npos) << err;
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

TEST_F(AutomationRunTest, TheStopCommandEndsTheRun)
{
  RunnerProcess runner(folder.Path() / "output",
                       Options("runner_probe_wait", {"--automation-dir", Auto().string()}));
  ASSERT_TRUE(WaitFor([&] { return Status().starts_with("state=running\n"); })) << runner.Err();
  DropCommandFile(Auto(), "stop", "command=stop\n");
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
  EXPECT_TRUE(fs::exists(Auto() / "processed" / "stop"));
}
} // namespace
