/*
 * Runs dynamic input texture packs, JSON files with their images, through Configuration and
 * ConfigurationSet and checks what they load and generate. The fixture builds each pack in a
 * scratch folder and points the custom-texture root at another one, so that Read and Written can
 * look at what Generate leaves there. Where the reason for a rejection matters, the test builds a
 * Configuration directly and looks for the message in the captured log. Files stay in both folders
 * for the length of a test, so a round that expects no output depends on the root holding none
 * from before.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "InputCommon/DynamicInputTextures/DITConfiguration.h"
#include "InputCommon/DynamicInputTextures/ImageOperations.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using InputCommon::RgbaImage;
using InputCommon::DynamicInputTextures::Configuration;
using InputCommon::DynamicInputTextures::ConfigurationSet;

// Given to both loading and generating; it also appears in the default output folder, kGameId plus
// "_Generated", and in the name of the text file under gameids.
constexpr const char* kGameId = "DKVN35";
// Has to stay equal to the device key that PadJson writes by default, or the binding in PadIni
// finds no host image.
constexpr const char* kDevice = "SDL/0/Pad";

// Colours as ImageMagick writes them and as the RGBA bytes read back.
struct Colour
{
  // The name goes into the convert command and the four bytes are what Decoded::At compares, so
  // both forms must describe the same colour.
  const char* name;
  u8 r, g, b, a;
};
constexpr Colour kBlue{"#0000ffff", 0, 0, 255, 255};
constexpr Colour kRed{"#ff0000ff", 255, 0, 0, 255};
constexpr Colour kGreen{"#00ff00ff", 0, 255, 0, 255};
// At compares all four bytes exactly, so a transparent pixel has to have zero colour as well as
// zero alpha to match this.
constexpr Colour kClear{"#00000000", 0, 0, 0, 0};

// A pack folder and a custom-texture root below a scratch folder; ImageMagick makes the images
// and reads the generated ones back.
class DynamicInputTexturesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The skip returns before m_saved_root is filled, which is how TearDown knows that there is no
    // path to put back.
    if (!TestPeer::ProgramOnPath("convert"))
      GTEST_SKIP() << "ImageMagick is not installed";
    m_saved_root = File::GetUserPath(File::D_HIRESTEXTURES_IDX);
    // The trailing slash matters here and in m_pack: the helpers append file names to these
    // strings directly.
    m_root = (m_scratch.Path() / "Load/Textures/").string();
    std::filesystem::create_directories(m_root);
    // The user path is state of the whole process, so it is changed only after the old value has
    // been saved, and TearDown restores it for the tests that follow.
    File::SetUserPath(File::D_HIRESTEXTURES_IDX, m_root);
    m_pack = (m_scratch.Path() / "pack/").string();
    std::filesystem::create_directories(m_pack);
  }
  void TearDown() override
  {
    if (!m_saved_root.empty())
      File::SetUserPath(File::D_HIRESTEXTURES_IDX, m_saved_root);
  }

  // Writes a single-colour image into the pack folder, replacing one of the same name. PNG32 makes
  // ImageMagick store RGBA even for an opaque colour, and 2>&1 brings its error text into the
  // failure message.
  void MakeImage(const std::string& name, u32 width, u32 height, const Colour& colour)
  {
    const TestPeer::PeerResult result =
        TestPeer::RunCommand(fmt::format("convert -size {}x{} xc:'{}' PNG32:{} 2>&1", width, height,
                                         colour.name, TestPeer::ShellQuote(m_pack + name)));
    ASSERT_EQ(result.status, 0) << result.out;
  }

  // Replaces a file of the same name, which lets a loop reuse pack.json for each case. The
  // temporary stream is closed at the end of its statement, so the file is complete before the
  // path is returned. Tests use that path to build the log message they expect.
  std::string WriteJson(const std::string& name, const std::string& text)
  {
    const std::string path = m_pack + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The generated image as ImageMagick reads it: width, height and RGBA bytes.
  struct Decoded
  {
    u32 width = 0;
    u32 height = 0;
    std::string rgba;
    // The pixels lie row by row at four bytes each: in a 64 pixel wide image, (2, 1) starts at (1
    // * 64 + 2) * 4 = 264. The coordinates must be inside the image, as the index is not checked.
    bool At(u32 x, u32 y, const Colour& c) const
    {
      // The cast to u8 is needed because char may be signed, in which case a byte of 255 would
      // read as -1 and never equal the colour.
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
      return static_cast<u8>(rgba[i]) == c.r && static_cast<u8>(rgba[i + 1]) == c.g &&
             static_cast<u8>(rgba[i + 2]) == c.b && static_cast<u8>(rgba[i + 3]) == c.a;
    }
  };
  // Asks for the size first and then for the raw pixels, since the rgba output has no header that
  // would tell the width. A file that cannot be read fails the test and yields a Decoded of 0x0
  // with no bytes.
  Decoded Read(const std::string& relative)
  {
    const std::string path = TestPeer::ShellQuote(m_root + relative);
    Decoded decoded;
    bool ok = false;
    const std::string size = TestPeer::Run(fmt::format("identify -format '%w %h' {}", path), &ok);
    EXPECT_TRUE(ok) << relative;
    if (std::sscanf(size.c_str(), "%u %u", &decoded.width, &decoded.height) != 2)
      return decoded;
    decoded.rgba = TestPeer::Run(fmt::format("convert {} -depth 8 rgba:-", path), &ok);
    EXPECT_TRUE(ok);
    // Widening the width before the multiplication keeps the expected byte count out of 32-bit
    // arithmetic.
    EXPECT_EQ(decoded.rgba.size(), std::size_t{decoded.width} * decoded.height * 4);
    return decoded;
  }

  // A pad section bound to kDevice with button A on "`Button A`".
  static Common::IniFile PadIni(bool with_device = true)
  {
    // Passing false leaves out the Device key but keeps the button binding, so a test can tell the
    // effect of the missing device from that of a missing section.
    Common::IniFile ini;
    Common::IniFile::Section* section = ini.GetOrCreateSection("GCPad1");
    if (with_device)
      section->Set("Device", kDevice);
    section->Set("Buttons/A", "`Button A`");
    return ini;
  }

  // Loads the pack afresh on every call, so a test can rewrite pack.json or an image and call this
  // again without results of an earlier load. The names are the controllers to generate for,
  // matched against the keys of emulated_controls.
  void Generate(const Common::IniFile& ini, std::vector<std::string> names = {"GCPad1"})
  {
    ConfigurationSet set;
    set.Load({m_pack}, kGameId);
    set.GenerateTextures(ini, names, kGameId);
  }

  // Used between rounds so that an image from the previous one can neither satisfy a Read nor
  // upset a check that nothing was written.
  void ClearRoot() const
  {
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root);
  }

  bool Written(const std::string& relative) const { return File::Exists(m_root + relative); }

  TestPeer::ScratchDir m_scratch;
  std::string m_root;
  std::string m_pack;
  // Empty until SetUp has passed the ImageMagick check.
  std::string m_saved_root;
};

// Replaces the first occurrence only. The searched text must be present: otherwise find returns
// npos and replace throws std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
  text.replace(text.find(from), from.size(), to);
  return text;
}

// One output texture "out.png" on a 64x64 blue base with GCPad1's A button in `region`.
std::string PadJson(const std::string& region, const std::string& extra = "",
                    const std::string& host = R"({"SDL/0/Pad": {"`Button A`": "a.png"}})")
{
  return fmt::format(R"({{{} "output_textures": {{"out.png": {{"image": "base.png",
      "emulated_controls": {{"GCPad1": {{"Buttons/A": [{}]}}}}, "host_controls": {}}}}}}})",
                     extra, region, host);
}
} // namespace

TEST_F(DynamicInputTexturesTest, HostImagesAreScaledIntoTheirRegions)
{
  MakeImage("base.png", 64, 64, kBlue);
  struct Case
  {
    // Pasted into the JSON as a bare word, which makes it a boolean there.
    const char* preserve;
    u32 host_width, host_height;
    // The red part of the 40x40 region at (10, 10) in canvas coordinates; the rest of the
    // region is transparent.
    u32 red_left, red_top, red_right, red_bottom;
  };
  const Case cases[] = {
      // 100x50 kept in shape: 40x20 at y 10 of the region, transparent rows above and below.
      {"true", 100, 50, 10, 20, 50, 40},
      // 33x100: 13x40, centred at x ceil(27 / 2) = 14 of the region.
      {"true", 33, 100, 24, 10, 37, 50},
      {"false", 100, 50, 10, 10, 50, 50},
      // Exactly the region's size: copied as it is.
      {"true", 40, 40, 10, 10, 50, 50},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("{} {}x{}", c.preserve, c.host_width, c.host_height));
    // The host image keeps its name while its size changes, so the same JSON covers every shape.
    MakeImage("a.png", c.host_width, c.host_height, kRed);
    WriteJson("pack.json", PadJson("[10, 10, 50, 50]",
                                   fmt::format(R"("preserve_aspect_ratio": {},)", c.preserve)));
    Generate(PadIni());

    // With no generated_folder_name in the JSON, the output goes to the folder named after the
    // game id.
    const Decoded out = Read(std::string(kGameId) + "_Generated/out.png");
    ASSERT_EQ(out.width, 64u);
    ASSERT_EQ(out.height, 64u);
    for (u32 y = 0; y < 64; ++y)
    {
      for (u32 x = 0; x < 64; ++x)
      {
        // Right and bottom are exclusive: the region from 10 to 50 covers pixels 10 to 49, which
        // is 40 in each direction.
        const bool in_region = x >= 10 && x < 50 && y >= 10 && y < 50;
        const bool red =
            in_region && x >= c.red_left && x < c.red_right && y >= c.red_top && y < c.red_bottom;
        // Inside the region the base must not show through: pixels the host image leaves uncovered
        // are expected clear, not blue. For the 100x50 image these are rows 10 to 19 and 40 to 49.
        const Colour& expected = !in_region ? kBlue : red ? kRed : kClear;
        // An assertion rather than an expectation, so a wrong image stops at its first bad pixel
        // instead of reporting up to 4096 of them.
        ASSERT_TRUE(out.At(x, y, expected)) << x << "," << y << " expected " << expected.name;
      }
    }
    EXPECT_TRUE(Written(std::string(kGameId) + "_Generated/gameids/" + kGameId + ".txt"));
  }
}

TEST_F(DynamicInputTexturesTest, NearestSamplingPicksTheScaledColumn)
{
  // Columns trunc(x / 6 x 4), clamped to 3; a target one pixel high samples row 0.
  const RgbaImage wide = InputCommon::ResizeNearest(RgbaImage{{10, 11, 12, 13}, 4, 1}, 7, 1);
  EXPECT_EQ(wide.pixels, (std::vector<u32>{10, 10, 11, 12, 12, 13, 13}));
  // Each source row appears twice in a row of the result because the only column is also
  // stretched, to a width of two.
  const RgbaImage tall = InputCommon::ResizeNearest(RgbaImage{{10, 11, 12, 13}, 1, 4}, 2, 7);
  EXPECT_EQ(tall.pixels,
            (std::vector<u32>{10, 10, 10, 10, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13}));
  // With one target column there is no step between columns to divide by, and the first pixel is
  // expected.
  EXPECT_EQ(InputCommon::ResizeNearest(RgbaImage{{10, 11, 12, 13}, 4, 1}, 1, 1).pixels,
            std::vector<u32>{10});
  const RgbaImage both = InputCommon::ResizeNearest(RgbaImage{{10, 11, 12, 13}, 2, 2}, 3, 3);
  // Columns and rows trunc(i / 2 x 2), clamped to 1: 0, 1, 1.
  EXPECT_EQ(both.pixels, (std::vector<u32>{10, 11, 11, 12, 13, 13, 12, 13, 13}));
}

TEST_F(DynamicInputTexturesTest, SpecificationVersions)
{
  MakeImage("base.png", 64, 64, kBlue);
  MakeImage("a.png", 8, 8, kRed);
  struct Case
  {
    // Inserted before output_textures, so a text that is not empty needs its trailing comma.
    const char* specification;
    bool valid;
    // Null for the accepted values, for which the log is not looked at.
    const char* message;
  };
  // Numbers lose their fraction before the check, so 0.5 is refused as 0 while 1.5 passes as 1.
  // The string "2" is accepted although the number 2 is not: a value that is not a number does not
  // count as a specification. Values such as 300 and -1 are reported as out of bounds instead of
  // invalid.
  const Case cases[] = {
      {R"("specification": 2,)", false, "specification '2' is invalid"},
      {R"("specification": 300,)", false, "specification '300' is not within bounds"},
      {R"("specification": -1,)", false, "specification '-1' is not within bounds"},
      {R"("specification": 0.5,)", false, "specification '0' is invalid"},
      {R"("specification": 1.5,)", true, nullptr},
      {R"("specification": "2",)", true, nullptr},
      {"", true, nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.specification);
    const std::string path = WriteJson("pack.json", PadJson("[0, 0, 8, 8]", c.specification));
    // The capture has to exist before the Configuration, whose constructor reads the file and logs
    // the reason.
    LogCapture capture({"Video"});
    const Configuration configuration(path, kGameId);
    EXPECT_EQ(configuration.IsValid(), c.valid);
    EXPECT_EQ(configuration.GetTextures().size(), c.valid ? 1u : 0u);
    if (c.message)
    {
      EXPECT_TRUE(capture.Contains(
          fmt::format("Failed to load dynamic input json file '{}', {}", path, c.message)));
    }
  }
}

TEST_F(DynamicInputTexturesTest, MalformedFilesAreRejectedWithTheirReason)
{
  MakeImage("base.png", 64, 64, kBlue);
  MakeImage("a.png", 8, 8, kRed);
  // Leaves the outer object and output_textures open, so each case that uses it supplies the
  // texture's value and the two closing braces.
  const std::string textures_start = R"({"output_textures": {"out.png": )";
  struct Case
  {
    std::string json;
    std::string message;
  };
  // The cases go from the whole file inwards: parsing, the root, the texture's fields, the
  // controller map, the regions and their offsets, and last the host controls. Each is well formed
  // up to the level it tests, so that the check meant for it is the one that answers.
  const Case cases[] = {
      {"{", "due to parse error: "},
      {R"({"output_textures": {}, "specification": 1e999})",
       "due to parse error: number out of range"},
      {"[1]", "because its root is not an object"},
      {R"({"output_textures": 3})",
       "because 'output_textures' is missing or was not of type object"},
      {textures_start + "7}}", "because required fields 'image', or 'emulated_controls' are "
                               "either missing or the incorrect type"},
      {textures_start + R"({"image": "base.png"}}})",
       "because required fields 'image', or 'emulated_controls' are either missing or the "
       "incorrect type"},
      {textures_start + R"({"image": "none.png", "emulated_controls": {}}}})",
       "because the image '" + m_pack + "none.png' could not be loaded"},
      {textures_start + R"({"image": "base.png", "emulated_controls": {"GCPad1": 1}}}})",
       "because 'emulated_controls' map key 'GCPad1' is incorrect type.  Expected map  "},
      {Replaced(PadJson(""), "[]", "{}"),
       "because emulated controller 'GCPad1' key 'Buttons/A' has incorrect value type.  "
       "Expected array "},
      {PadJson("1"), "because emulated controller 'GCPad1' key 'Buttons/A' has a region with the "
                     "incorrect type.  Expected array "},
      {PadJson("[1, 2, 3]"), "because emulated controller 'GCPad1' key 'Buttons/A' has a region "
                             "that does not have 4 offsets (left, top, right, bottom)."},
      {PadJson(R"([1, 2, 3, "4"])"), "because emulated controller 'GCPad1' key 'Buttons/A' has a "
                                     "region that has the incorrect offset type."},
      {PadJson("[0, 0, 8, 8]", "", "{}"), "because field 'host_controls' is missing "},
      {PadJson("[0, 0, 8, 8]", "", R"({"SDL/0/Pad": "a.png"})"),
       "because 'host_controls' map key 'SDL/0/Pad' is incorrect type "},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.json);
    const std::string path = WriteJson("pack.json", c.json);
    LogCapture capture({"Video"});
    const Configuration configuration(path, kGameId);
    EXPECT_FALSE(configuration.IsValid());
    EXPECT_TRUE(configuration.GetTextures().empty());
    // Here a space follows the path, where the specification messages have a comma. The parse
    // error for a lone brace is matched only up to its colon.
    EXPECT_TRUE(capture.Contains(
        fmt::format("Failed to load dynamic input json file '{}' {}", path, c.message)));
  }
}

TEST_F(DynamicInputTexturesTest, AnInvalidFileLeavesTheOthersAndDropsItsEarlierTextures)
{
  MakeImage("base.png", 64, 64, kBlue);
  MakeImage("a.png", 8, 8, kRed);
  // "first.png" passes before "second.png" fails: the file contributes neither.
  WriteJson("a.json", R"({"output_textures": {
      "first.png": {"image": "base.png", "emulated_controls": {"GCPad1": {"Buttons/A": [[0, 0, 8, 8]]}},
                    "host_controls": {"": {"`Button A`": "a.png"}}},
      "second.png": {"image": "missing.png", "emulated_controls": {}}}})");
  WriteJson("b.json", PadJson("[0, 0, 8, 8]"));
  WriteJson("c.txt", Replaced(PadJson("[0, 0, 8, 8]"), "out.png", "txt.png"));
  ConfigurationSet set;
  set.Load({m_pack}, kGameId);
  // Two, because c.txt is not picked up and the invalid a.json still keeps its place in the set.
  // The checks below index the first entry, so the test must stop here if the count is wrong.
  ASSERT_EQ(set.GetConfigurations().size(), 2u);
  EXPECT_FALSE(set.GetConfigurations()[0].IsValid());
  EXPECT_TRUE(set.GetConfigurations()[0].GetTextures().empty());
  // The invalid entry must not keep b.json from being generated.
  set.GenerateTextures(PadIni(), {"GCPad1"}, kGameId);
  EXPECT_FALSE(Written(std::string(kGameId) + "_Generated/first.png"));
  EXPECT_TRUE(Read(std::string(kGameId) + "_Generated/out.png").At(0, 0, kRed));
  EXPECT_FALSE(Written(std::string(kGameId) + "_Generated/txt.png"));
}

TEST_F(DynamicInputTexturesTest, HostControlsOfATextureReplaceTheDefaults)
{
  MakeImage("base.png", 64, 64, kBlue);
  MakeImage("red.png", 8, 8, kRed);
  MakeImage("green.png", 8, 8, kGreen);
  // The defaults lead to green, so a green pixel in the cases below would show that they had been
  // used beside the texture's own map.
  const std::string defaults =
      R"("default_host_controls": {"SDL/0/Pad": {"`Button A`": "green.png"}},)";
  struct Case
  {
    const char* name;
    std::string host;
    Colour expected;
  };
  const Case cases[] = {
      {"own binding wins", R"({"SDL/0/Pad": {"`Button A`": "red.png"}})", kRed},
      // The defaults know the device, but the texture's own map does not: not merged.
      {"no merge", R"({"XInput/0/Pad": {"`Button A`": "green.png"}})", kBlue},
      {"fallback device", R"({"": {"`Button A`": "red.png"}})", kRed},
      // The device is known but not the binding: the base is written unchanged.
      {"unbound", R"({"SDL/0/Pad": {"`Button B`": "green.png"}})", kBlue},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ClearRoot();
    WriteJson("pack.json", PadJson("[0, 0, 8, 8]", defaults, c.host));
    Generate(PadIni());
    const Decoded out = Read(std::string(kGameId) + "_Generated/out.png");
    // The region covers pixels 0 to 7, so (4, 4) shows the host image if there is one, and (20,
    // 20) shows that the base outside it is untouched.
    EXPECT_TRUE(out.At(4, 4, c.expected)) << c.expected.name;
    EXPECT_TRUE(out.At(20, 20, kBlue));
  }

  // Without host controls of its own the texture takes the defaults.
  ClearRoot();
  WriteJson("pack.json", R"({"default_host_controls": {"SDL/0/Pad": {"`Button A`": "green.png"}},
      "output_textures": {"out.png": {"image": "base.png",
      "emulated_controls": {"GCPad1": {"Buttons/A": [[0, 0, 8, 8]]}}}}})");
  Generate(PadIni());
  EXPECT_TRUE(Read(std::string(kGameId) + "_Generated/out.png").At(4, 4, kGreen));
}

TEST_F(DynamicInputTexturesTest, UntouchedTexturesAreNotWritten)
{
  MakeImage("base.png", 64, 64, kBlue);
  MakeImage("a.png", 8, 8, kRed);
  // The first "out.png" in the text is the output name, so this renames the texture to "prompt"
  // and leaves the base image alone.
  WriteJson("pack.json", Replaced(PadJson("[0, 0, 8, 8]", R"("generated_folder_name": "Buttons",)"),
                                  "out.png", "prompt"));
  struct Case
  {
    const char* name;
    Common::IniFile ini;
    std::vector<std::string> controllers;
  };
  const Case cases[] = {
      {"no Device key", PadIni(false), {"GCPad1"}},
      {"no section", Common::IniFile{}, {"GCPad1"}},
      {"controller not in the file", PadIni(), {"GCPad2"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Generate(c.ini, c.controllers);
    // Looks for the folder itself, so even an empty one would fail. No clearing is needed between
    // the cases because none may write; the generation that does write has to come after them.
    EXPECT_FALSE(Written("Buttons"));
  }

  // The output name is the file name as given, without an extension added.
  Generate(PadIni());
  EXPECT_TRUE(Read("Buttons/prompt").At(0, 0, kRed));
  EXPECT_TRUE(Written(std::string("Buttons/gameids/") + kGameId + ".txt"));
}

TEST_F(DynamicInputTexturesTest, NamesFromThePackStayInsideTheirFolders)
{
  MakeImage("base.png", 64, 64, kBlue);
  MakeImage("a.png", 8, 8, kRed);
  const std::string outside = (m_scratch.Path() / "outside").string();
  const std::string outside_image = (m_scratch.Path() / "outside.png").string();
  // A real image is placed outside the pack, so that a path leading to it is refused for where it
  // points and not because loading failed.
  std::filesystem::copy_file(m_pack + "a.png", outside_image);
  const std::string out = PadJson("[0, 0, 8, 8]");
  // The quotes are part of the searched text, so each replacement has to bring its own.
  const std::string name = "\"out.png\"";
  struct Case
  {
    std::string json;
    const char* message;
  };
  // Output and folder names must be a single plain component: "sub/out.png" is refused although it
  // would stay below the folder. Image paths are only held to the pack's folder, whether they are
  // written relative or absolute, and a leading "./" does not hide the step upwards.
  const Case cases[] = {
      {Replaced(out, name, "\"../../outside\""),
       "output texture name '../../outside' is not a plain name"},
      {Replaced(out, name, "\"" + outside + "\""), "is not a plain name"},
      {Replaced(out, name, "\"sub/out.png\""),
       "output texture name 'sub/out.png' is not a plain name"},
      {Replaced(out, name, "\"..\""), "is not a plain name"},
      {PadJson("[0, 0, 8, 8]", R"("generated_folder_name": "../..",)"),
       "generated folder name '../..' is not a plain name"},
      {PadJson("[0, 0, 8, 8]", fmt::format(R"("generated_folder_name": "{}",)", outside)),
       "is not a plain name"},
      {PadJson("[0, 0, 8, 8]", R"("generated_folder_name": "",)"),
       "generated folder name '' is not a plain name"},
      {Replaced(out, "\"base.png\"", "\"../outside.png\""),
       "the image path '../outside.png' leaves the file's folder"},
      {PadJson("[0, 0, 8, 8]", "",
               fmt::format(R"({{"SDL/0/Pad": {{"`Button A`": "{}"}}}})", outside_image)),
       "leaves the file's folder"},
      {PadJson("[0, 0, 8, 8]", "", R"({"SDL/0/Pad": {"`Button A`": "./../outside.png"}})"),
       "the image path './../outside.png' leaves the file's folder"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.json);
    const std::string path = WriteJson("pack.json", c.json);
    LogCapture capture({"Video"});
    EXPECT_FALSE(Configuration(path, kGameId).IsValid());
    EXPECT_TRUE(capture.Contains(c.message));
    // Goes through the whole set as well, to show that a refused file creates nothing, neither at
    // the outside path nor in the root.
    Generate(PadIni());
    EXPECT_FALSE(File::Exists(outside));
    EXPECT_TRUE(std::filesystem::is_empty(m_root));
  }

  // Sub-folders of the pack are fine for images.
  std::filesystem::create_directories(m_pack + "icons");
  std::filesystem::copy_file(m_pack + "a.png", m_pack + "icons/a.png");
  WriteJson("pack.json",
            PadJson("[0, 0, 8, 8]", "", R"({"SDL/0/Pad": {"`Button A`": "icons/a.png"}})"));
  Generate(PadIni());
  EXPECT_TRUE(Read(std::string(kGameId) + "_Generated/out.png").At(0, 0, kRed));
}

TEST_F(DynamicInputTexturesTest, RegionsBeyondTheCanvasAreClipped)
{
  MakeImage("base.png", 16, 16, kBlue);
  MakeImage("a.png", 3, 5, kRed);
  struct Case
  {
    const char* region;
    // The red rectangle expected on the 16x16 canvas: left, top, right, bottom.
    u32 left, top, right, bottom;
  };
  // Offsets are limited to the canvas, 0 to 16 here, and a pair in reverse order is swapped: in
  // the third case 1e12 becomes 16, which gives 12 to 16 across and 10 to 16 down. The last two
  // regions have no area left, one beyond the canvas and one of zero width.
  const Case cases[] = {
      {"[8, 8, 40, 40]", 8, 8, 16, 16},
      {"[-5, -1e9, 4, 4]", 0, 0, 4, 4},
      {"[1e12, 1e12, 12, 10]", 12, 10, 16, 16},
      {"[20, 20, 40, 40]", 0, 0, 0, 0},
      {"[4, 4, 4, 9]", 0, 0, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.region);
    ClearRoot();
    // Without the aspect ratio kept, the 3x5 image fills the whole clipped region, so no
    // transparent pixels need to be expected.
    WriteJson("pack.json", PadJson(c.region, R"("preserve_aspect_ratio": false,)"));
    Generate(PadIni());
    // A right edge of 0 marks the cases with nothing to draw. No file is written for them, unlike
    // for a known device without the binding, where the base image is still written.
    if (c.right == 0)
    {
      EXPECT_FALSE(Written(std::string(kGameId) + "_Generated/out.png"));
      continue;
    }
    const Decoded out = Read(std::string(kGameId) + "_Generated/out.png");
    ASSERT_EQ(out.width, 16u);
    for (u32 y = 0; y < 16; ++y)
    {
      for (u32 x = 0; x < 16; ++x)
      {
        const bool red = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        ASSERT_TRUE(out.At(x, y, red ? kRed : kBlue)) << x << "," << y;
      }
    }
  }
}
