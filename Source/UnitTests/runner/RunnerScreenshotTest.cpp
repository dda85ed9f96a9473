// The automation's screenshot command in every backend: the drawing ones write the presented
// picture as a PNG where the command says; the null backend, which presents none, fails it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "FrameDumps.h"
#include "RunnerFixture.h"
#include "TestSupport/AutomationFolder.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ScreenshotCase
{
  const char* backend;
  bool draws;
};

void PrintTo(const ScreenshotCase& shot, std::ostream* out)
{
  *out << shot.backend;
}

class RunnerScreenshotTest : public ::testing::TestWithParam<ScreenshotCase>
{
protected:
  RunnerScreenshotTest() : fixture(folder.Path()) {}

  fs::path Auto() const { return folder.Path() / "auto"; }

  // Drops a command file and waits until the runner has moved it; the folder it went to.
  std::string Command(const std::string& name, const std::string& text) const
  {
    DropCommandFile(Auto(), name, text);
    // Hang guard of five minutes: a loaded machine draws slowly.
    for (int attempt = 0; attempt < 3000; ++attempt)
    {
      for (const char* target : {"processed", "failed"})
      {
        if (fs::exists(Auto() / target / name))
          return target;
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  TempFolder folder;
  RunnerFixture fixture;
};

TEST_P(RunnerScreenshotTest, TheCommandWritesThePresentedPicture)
{
  const ScreenshotCase& shot = GetParam();
  // Fields enough to outlast the test, which ends the run.
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "3600\n"}}, disc, error))
      << error;
  RunnerProcess::Options options =
      fixture.Options({"--game", fixture.game.string(), "--headless", "--graphics", shot.backend,
                       "--user-dir", fixture.user.string(), "--automation-dir", Auto().string()});
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerFixture::DrawsThroughHostDriver(options);
  RunnerProcess runner(folder.Path() / "output", options);

  // Taken once the demo has presented its first pictures; without the extension the path
  // gains ".png".
  bool presenting = false;
  for (int attempt = 0; attempt < 3000 && !presenting; ++attempt)
  {
    const std::optional<std::string> presents = StatusValue(Auto(), "present_count");
    presenting = presents && std::stoull(*presents) >= 3;
    if (!presenting)
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(presenting) << runner.Err();
  const std::string where = Command("01-shot", "command=screenshot\npath=shots/a\n");
  const fs::path png = Auto() / "shots" / "a.png";
  if (shot.draws)
  {
    EXPECT_EQ(where, "processed") << StatusValue(Auto(), "last_error").value_or("");
    // The demo's clear colour in its corner and the many colours of its shaded scene.
    bool ok = false;
    const std::string report = CheckFrameDump(png, "", kDemoClearProbe, &ok);
    EXPECT_TRUE(ok) << report;
    EXPECT_GT(ColoursOfPng(png), 1000u);
  }
  else
  {
    EXPECT_EQ(where, "failed");
    // The status file follows within its next write.
    std::optional<std::string> last_error;
    for (int attempt = 0; attempt < 600 && last_error.value_or("").empty(); ++attempt)
    {
      std::this_thread::sleep_for(50ms);
      last_error = StatusValue(Auto(), "last_error");
    }
    EXPECT_EQ(last_error,
              "01-shot: screenshot needs a drawing backend: the Null backend presents no picture");
    EXPECT_FALSE(fs::exists(png));
  }

  EXPECT_EQ(Command("02-stop", "command=stop\n"), "processed");
  EXPECT_EQ(runner.Wait(std::chrono::seconds(120)), 0) << runner.Err();
}

INSTANTIATE_TEST_SUITE_P(Backends, RunnerScreenshotTest,
                         ::testing::Values(ScreenshotCase{"Vulkan", true},
                                           ScreenshotCase{"OGL", true},
                                           ScreenshotCase{"Software Renderer", true},
                                           ScreenshotCase{"Null", false}),
                         [](const ::testing::TestParamInfo<ScreenshotCase>& info)
                         {
                           std::string name = info.param.backend;
                           std::erase(name, ' ');
                           return name;
                         });
} // namespace
