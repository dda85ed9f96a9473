// The demo's card module over both back ends of slot A: a run leaves its save (a GCI file in
// the default folder card, or a raw card image with slot A set to kind 1) that the reference
// checker and GCMemcard::Open accept; a second run over the same user folder reports the first
// run's save in its text while its results, checksum included, stay those of the first run.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/HW/GCMemcard/GCMemcard.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
struct CardRun
{
  int status = -1;
  std::vector<std::string> report;
  std::vector<std::string> results;
};

CardRun RunDemoIn(const TempFolder& user, const std::string& slot_a)
{
  const TestPeer::PeerResult peer = TestPeer::RunCommand(fmt::format(
      "'{}' --core cached --rtc 1767225600 --user-dir '{}' {} '{}' 2>/dev/null", VELMORA_DEMO_RUN,
      user.Path().string(), slot_a, VELMORA_DEMO_OUT_DIR "/main.dol"));
  CardRun run;
  run.status = peer.status;
  std::size_t start = 0;
  while (start < peer.out.size())
  {
    const std::size_t end = peer.out.find('\n', start);
    const std::string line = peer.out.substr(start, end - start);
    if (line.starts_with("report card: "))
      run.report.push_back(line.substr(7));
    else if (line.starts_with("result ") || line.starts_with("checksum "))
      run.results.push_back(line);
    start = end == std::string::npos ? peer.out.size() : end + 1;
  }
  return run;
}

// The files of one extension anywhere under the user folder's GC folder.
std::vector<std::string> FilesEndingIn(const TempFolder& user, const std::string& extension)
{
  std::vector<std::string> found;
  const std::filesystem::path gc = user.Path() / "GC";
  if (!std::filesystem::is_directory(gc))
    return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(gc))
  {
    if (entry.is_regular_file() && entry.path().extension() == extension)
      found.push_back(entry.path().string());
  }
  return found;
}

std::string Checker(const std::string& command, const std::string& path)
{
  return TestPeer::RunCommand(
             fmt::format("/usr/bin/python3 '{}/Core/HW/GCMemcard/MemcardReference.py' {} '{}'",
                         VELMORA_TEST_SOURCE_DIR, command, path))
      .out;
}

TEST(DemoCard, ASecondRunFindsTheFirstRunsSaveWithTheSameResults)
{
  struct Case
  {
    const char* what;
    const char* slot_a;
    const char* extension;
  };
  const Case cases[] = {{"default GCI folder", "", ".gci"},
                        {"raw card image", "--slot-a 1", ".raw"}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const TempFolder user;
    const CardRun first = RunDemoIn(user, c.slot_a);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.report.size(), 1u);
    EXPECT_TRUE(first.report[0].starts_with("card: saved run 1 to slot A (")) << first.report[0];
    EXPECT_NE(std::find(first.results.begin(), first.results.end(), "result card_ok 00000001"),
              first.results.end());

    const std::vector<std::string> files = FilesEndingIn(user, c.extension);
    ASSERT_EQ(files.size(), 1u);
    if (std::string(c.extension) == ".gci")
    {
      EXPECT_EQ(std::filesystem::path(files[0]).filename(), "35-DKVN-velmora-demo.gci");
      EXPECT_EQ(Checker("check-gci", files[0]), "ok blocks=1\n");
    }
    else
    {
      EXPECT_EQ(Checker("check", files[0]).substr(0, 24), "flags=0x00 valid=1 saves");
      const auto [flags, card] = Memcard::GCMemcard::Open(files[0]);
      EXPECT_EQ(flags, Memcard::CardCheckFlags{});
      EXPECT_TRUE(card.has_value());
    }

    const CardRun second = RunDemoIn(user, c.slot_a);
    ASSERT_EQ(second.status, 0);
    ASSERT_EQ(second.report.size(), 2u);
    EXPECT_TRUE(second.report[0].starts_with("card: slot A holds the save of run 1 (1 block at "))
        << second.report[0];
    EXPECT_TRUE(second.report[1].starts_with("card: saved run 2 to slot A")) << second.report[1];
    EXPECT_EQ(second.results, first.results) << "the results do not depend on the card";
    EXPECT_EQ(FilesEndingIn(user, c.extension).size(), 1u) << "the save was replaced, not added";
  }
}
} // namespace
