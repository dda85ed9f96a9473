// The demo's copy part through the GPU backends: every EFB copy format it writes into guest RAM
// (colour, intensity, depth, gamma, the filter with neighbour rows and past 127, half scale, from
// an EFB with alpha and without) equals what a reference encoder written from the encoding rules
// makes of the same EFB, and decodes back to the quantised pixels. The EFB is read from the
// demo's own RGBA8 copies of each colour format and of depth. The run is at the native
// resolution with copies to RAM, as the console makes them.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "RunnerFixture.h"
#include "TestSupport/AutomationFolder.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SanitizedBuild.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;

// The demo's layout (Data/Demo: results.h, scene.h, copies.h): its field counter, its copy table
// in the scene's data, and the copies' slots.
constexpr unsigned kFieldsWord = 0x80002000 + 4 * 3;
constexpr unsigned kCopyTable = 0x80703000;
constexpr unsigned kCopyTableSize = 0x800;
constexpr unsigned kCopies = 0x80900000;
constexpr unsigned kCopySlots = 50;
constexpr unsigned kCopySlotSize = 0x1000;

constexpr auto kPatience = std::chrono::minutes(kSanitizedBuild ? 10 : 2);

std::string ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EfbCopyFormatsTest : public ::testing::TestWithParam<const char*>
{
protected:
  void SetUp() override
  {
    std::string error;
    // Enough fields to outlast the reads; the test stops the run.
    ASSERT_TRUE(
        MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "3600\n"}}, disc, error))
        << error;
    const fs::path config = fixture.user / "Config";
    fs::create_directories(config);
    ASSERT_TRUE(File::WriteStringToFile((fixture.user / "config.ini").string(),
                                        "[Video]\nresolution=640x528\nmsaa=1\nssaa=false\n"
                                        "anisotropy=0\n"));
    ASSERT_TRUE(File::WriteStringToFile(
        (config / "GFX.ini").string(),
        fmt::format("[Settings]\nInternalResolution = 1\nEnableValidationLayer = {}\n"
                    "[Hacks]\nEFBToTextureEnable = False\n",
                    kVulkanValidation ? "True" : "False")));
  }

  fs::path Auto() const { return folder.Path() / "auto"; }

  // Drops a command file; true once the runner has processed it.
  bool Command(const std::string& name, const std::string& text)
  {
    DropCommandFile(Auto(), name, text);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline)
    {
      if (fs::exists(Auto() / "processed" / name))
        return true;
      if (fs::exists(Auto() / "failed" / name))
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Guest memory read through the automation folder, or empty.
  std::string ReadMemory(unsigned address, unsigned size)
  {
    const std::string name = fmt::format("read{}", ++m_reads);
    if (!Command(name, fmt::format("command=read_memory\naddress={:#x}\nsize={}\npath={}.bin\n",
                                   address, size, name)))
    {
      return {};
    }
    return ReadFile(Auto() / (name + ".bin"));
  }

  TempFolder folder;
  RunnerFixture fixture{folder.Path()};
  DemoDiscCopy disc;

private:
  int m_reads = 0;
};

TEST_P(EfbCopyFormatsTest, EveryCopyFormatEqualsTheReferenceEncoder)
{
  RunnerProcess::Options options =
      fixture.Options({"--game", fixture.game.string(), "--graphics", GetParam(), "--user-dir",
                       fixture.user.string(), "--headless", "--automation-dir", Auto().string()});
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerFixture::DrawsThroughHostDriver(options);
  RunnerProcess runner(folder.Path() / "output", options);

  // A few fields in, every copy has been made at least once; the copies are the same each
  // field, so two reads in a row that agree are a whole field's.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  unsigned fields = 0;
  while (fields < 4 && std::chrono::steady_clock::now() < deadline)
  {
    const std::string word = ReadMemory(kFieldsWord, 4);
    if (word.size() == 4)
    {
      fields = 0;
      for (char byte : word)
        fields = fields << 8 | static_cast<unsigned char>(byte);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(fields, 4u) << "the demo did not reach its fourth field: " << runner.Err();
  const std::string table = ReadMemory(kCopyTable, kCopyTableSize);
  std::string copies;
  std::string again = ReadMemory(kCopies, kCopySlots * kCopySlotSize);
  for (int attempt = 0; attempt < 5 && copies != again; ++attempt)
  {
    copies = again;
    again = ReadMemory(kCopies, kCopySlots * kCopySlotSize);
  }
  EXPECT_TRUE(Command("stop", "command=stop\n"));
  EXPECT_EQ(runner.Wait(kPatience), 0) << runner.Err();
  ASSERT_EQ(table.size(), kCopyTableSize);
  ASSERT_EQ(copies.size(), kCopySlots * kCopySlotSize);
  ASSERT_EQ(copies, again) << "the copies changed between two reads";

  const fs::path table_file = folder.Path() / "table.bin";
  const fs::path copies_file = folder.Path() / "copies.bin";
  std::ofstream(table_file, std::ios::binary) << table;
  std::ofstream(copies_file, std::ios::binary) << copies;
  const std::string report = TestPeer::Run(
      "python3 " +
      TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR "/VideoCommon/efb_encoder_reference.py") +
      " check " + TestPeer::ShellQuote(table_file.string()) + " " +
      TestPeer::ShellQuote(copies_file.string()) + " 2>&1");
  EXPECT_EQ(report, "ok\n");
  EXPECT_EQ(runner.Err().find("Vulkan debug message"), std::string::npos) << runner.Err();
}

// The reference encoder's own worked values: the filter's overflow, intensity, RGB5A3's two
// forms, the two-channel orders.
TEST(EfbEncoderReference, WorkedValuesHold)
{
  bool ok = false;
  const std::string out = TestPeer::Run(
      "python3 " +
          TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR "/VideoCommon/efb_encoder_reference.py") +
          " selftest 2>&1",
      &ok);
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(out, "ok\n");
}

INSTANTIATE_TEST_SUITE_P(GpuBackends, EfbCopyFormatsTest, ::testing::Values("Vulkan", "OGL"));
} // namespace
