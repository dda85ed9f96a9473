/*
 * Tests how the runner reads and writes its frontend settings, both as text in memory and as
 * config.ini in a user folder. ParseFrontendSettings is driven from a table of texts, while the
 * tests that touch the disk each work in a TempFolder of their own and compare the file byte for
 * byte through Read. SaveCases keeps changing one file: refused records must leave it as first
 * saved, and the later saves, loads and updates build on each other, so their order matters. The
 * write failure runs in a child process, because it changes a limit and a signal setting that
 * would hold for the whole process.
 */
#include <clocale>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/TempFolder.h"
#include "runner/Settings/FrontendSettings.h"

namespace
{
using corvane::frontend::FrontendSettings;
namespace fs = std::filesystem;

// The exact bytes of a file that holds the defaults at 1920x1080, with the key order and the empty
// [Input] section. FirstFileIsWrittenWithTheDefaults and SaveCases both compare with it, so a new
// key, a moved key or a changed default has to be entered here too.
constexpr std::string_view kFirstFile = "# Corvane frontend settings\n"
                                        "# This is Orvex's internal render target, not the "
                                        "window size.\n"
                                        "[Video]\n"
                                        "resolution=1920x1080\n"
                                        "backend=Vulkan\n"
                                        "fullscreen=false\n"
                                        "show_fps_in_title=true\n"
                                        "msaa=1\n"
                                        "ssaa=false\n"
                                        "anisotropy=0\n"
                                        "vsync=false\n"
                                        "aspect=auto\n"
                                        "widescreen_hack=false\n"
                                        "efb_access=true\n"
                                        "mute=false\n"
                                        "volume=100\n"
                                        "emulation_speed=1\n"
                                        "cpu_core=jit\n"
                                        "[Input]\n"
                                        "[Netplay]\n"
                                        "nickname=Player\n"
                                        "address=127.0.0.1\n"
                                        "port=2626\n"
                                        "buffer=auto\n";

// The result of the read is dropped, so a test notices a failed read only through the text it
// compares.
std::string Read(const fs::path& path)
{
  std::string text;
  File::ReadFileToString(path.string(), text);
  return text;
}

TEST(FrontendSettingsTest, FirstFileIsWrittenWithTheDefaults)
{
  TempFolder folder;
  // Neither of the two levels exists yet, so the load has to create the folders before it can
  // write the file.
  const fs::path user = folder.Path() / "user" / "VelmoraRecomp";
  // With true a missing file is created; LoadErrors shows that false reports an error and creates
  // nothing.
  const FrontendSettings settings = corvane::frontend::LoadFrontendSettings(user, true);
  EXPECT_EQ(settings.error, "");
  EXPECT_EQ(Read(user / "config.ini"), kFirstFile);
  EXPECT_EQ(settings.resolution, "1920x1080");
  // The ID fits the smallest multiple of 640x528 that covers the size: 1920 / 640 is 3 and 1080 /
  // 528 is a little over 2, so the width decides.
  EXPECT_EQ(settings.resolution_id, 3u);

  // A second load reads the file back and leaves it alone.
  EXPECT_EQ(corvane::frontend::LoadFrontendSettings(user, true).resolution_id, 3u);
  EXPECT_EQ(Read(user / "config.ini"), kFirstFile);
  // The temporary file beside config.ini must be gone once the write has succeeded.
  EXPECT_FALSE(fs::exists(user / "config.ini.tmp"));
}

// Parses each text on its own, without a file, and compares the whole error message. An accepted
// text has an empty error and may have a check on the values it gave.
TEST(FrontendSettingsTest, ParseCases)
{
  using Check = std::function<void(const FrontendSettings&)>;
  // A text without a resolution is refused, as the first case shows, so the cases about other keys
  // start with a valid one. Without it their accepted values would still end in the
  // missing-resolution error.
  const std::string base = "resolution=1920x1080\n";
  struct Case
  {
    // Also the trace text, so a failure shows the input that caused it.
    std::string text;
    // Empty when the text must be accepted.
    std::string error;
    // Null when the error alone is of interest.
    Check check;
  };
  // The message quotes the value from the file, which is why the 8320x6864 case spells out its own
  // copy.
  const std::string unsupported = "unsupported Orvex internal resolution '1366x768'; use a "
                                  "listed display resolution or an exact 640x528 multiple up to "
                                  "12x";
  // The multiples end at 12: 7680x6336 is 12 times 640x528 and passes, while 8320x6864 is 13 times
  // and is refused. Numbers must be plain digits, so "4x" and "+4" fail although they begin with
  // or contain a valid 4. The volume 4294967296 is 2^32, which would wrap to a valid 0 in 32 bits
  // and must be refused instead. In "msaa=3\nhello" the first bad line gives the error, ahead of
  // both the later line and the missing resolution.
  const Case cases[] = {
      {"", "config.ini is missing resolution=<width>x<height>", nullptr},
      {"resolution=\n", "config.ini is missing resolution=<width>x<height>", nullptr},
      {"[Video]\r\n  RESOLUTION = 1920X1080 \r\n", "",
       [](const FrontendSettings& s)
       {
         // Spaces around the key and the value, the carriage return and the case of the key make
         // no difference, and the value is stored in lower case.
         EXPECT_EQ(s.resolution, "1920x1080");
         EXPECT_EQ(s.resolution_id, 3u);
       }},
      {"resolution=1280x1056", "",
       [](const FrontendSettings& s) { EXPECT_EQ(s.resolution_id, 2u); }},
      {"resolution=7680x6336", "",
       [](const FrontendSettings& s) { EXPECT_EQ(s.resolution_id, 12u); }},
      {"resolution=3840x2160", "",
       [](const FrontendSettings& s) { EXPECT_EQ(s.resolution_id, 6u); }},
      {"resolution=1366x768", unsupported, nullptr},
      {"resolution=8320x6864",
       "unsupported Orvex internal resolution '8320x6864'; use a listed "
       "display resolution or an exact 640x528 multiple up to 12x",
       nullptr},
      {base + "backend=OpenGL", "", [](const FrontendSettings& s) { EXPECT_EQ(s.backend, "OGL"); }},
      {base + "graphics_backend= vulkan", "",
       [](const FrontendSettings& s) { EXPECT_EQ(s.backend, "Vulkan"); }},
      {base + "backend=d3d", "graphics backend must be Vulkan or OpenGL", nullptr},
      {base + "msaa=3", "msaa must be 1, 2, 4 or 8", nullptr},
      {base + "msaa= 4x", "msaa must be 1, 2, 4 or 8", nullptr},
      {base + "msaa = 4", "", [](const FrontendSettings& s) { EXPECT_EQ(s.msaa, 4u); }},
      {base + "msaa=+4", "msaa must be 1, 2, 4 or 8", nullptr},
      {base + "anisotropy=5", "anisotropy must be 0, 1, 2, 3 or 4", nullptr},
      {base + "volume=-1", "volume must be between 0 and 100", nullptr},
      {base + "volume=4294967296", "volume must be between 0 and 100", nullptr},
      {base + "volume=0", "", [](const FrontendSettings& s) { EXPECT_EQ(s.volume, 0u); }},
      {base + "port=0", "netplay port must be between 1 and 65535", nullptr},
      {base + "port=65535", "", [](const FrontendSettings& s) { EXPECT_EQ(s.port, 65535); }},
      {base + "aspect=16:9", "", [](const FrontendSettings& s) { EXPECT_EQ(s.aspect, 1u); }},
      {base + "aspect=Stretch", "", [](const FrontendSettings& s) { EXPECT_EQ(s.aspect, 3u); }},
      {base + "aspect=tall", "aspect must be auto, wide, standard or stretch", nullptr},
      {base + "fullscreen=YES\nmute=on\nefb_access=0", "",
       [](const FrontendSettings& s)
       {
         // The words YES, on and 0 count as booleans beside true and false, in either case of
         // letters; "maybe" in the next case does not.
         EXPECT_TRUE(s.fullscreen);
         EXPECT_TRUE(s.mute);
         EXPECT_FALSE(s.efb_access);
       }},
      {base + "vsync=maybe", "vsync must be true or false", nullptr},
      {base + "emulation_speed=2.5", "",
       [](const FrontendSettings& s) { EXPECT_EQ(s.emulation_speed, 1.0f); }},
      {base + "emulation_speed=5", "emulation_speed must be between 0 and 4", nullptr},
      {base + "emulation_speed=inf", "emulation_speed must be between 0 and 4", nullptr},
      {base + "emulation_speed=2,5", "emulation_speed must be between 0 and 4", nullptr},
      {base + "cpu_core=STATIC", "",
       [](const FrontendSettings& s) { EXPECT_EQ(s.cpu_core, "static"); }},
      {base + "cpu_core=aot", "cpu_core must be jit or static", nullptr},
      {base + "buffer=AUTO", "", [](const FrontendSettings& s) { EXPECT_EQ(s.buffer, "auto"); }},
      {base + "buffer=20", "", [](const FrontendSettings& s) { EXPECT_EQ(s.buffer, "20"); }},
      {base + "buffer=21", "netplay buffer must be auto or a value from 1 to 20", nullptr},
      {base + "controller3=SDL/0/Pad", "",
       [](const FrontendSettings& s)
       {
         // The list holds only the devices found and keeps no gaps, so controller3 alone becomes
         // its first entry and also the active device. In the next case the plain controller key
         // fills the list, and controller5 adds nothing to it.
         EXPECT_EQ(s.controllers, std::vector<std::string>{"SDL/0/Pad"});
         EXPECT_EQ(s.controller, "SDL/0/Pad");
       }},
      {base + "controller=SDL/0/One\ncontroller5=SDL/0/Five", "",
       [](const FrontendSettings& s)
       { EXPECT_EQ(s.controllers, std::vector<std::string>{"SDL/0/One"}); }},
      {base + "hello", "invalid config.ini line: hello", nullptr},
      {base + "; hello\n[hello\n# x", "", nullptr},
      {"msaa=3\nhello", "msaa must be 1, 2, 4 or 8", nullptr},
      {base + "nickname=" + std::string(30, 'n'), "", nullptr},
      {base + "nickname=" + std::string(31, 'n'), "netplay nickname cannot exceed 30 characters",
       nullptr},
      {base + "nickname=", "netplay nickname cannot be empty", nullptr},
      {base + "address=my-host_1.lan", "",
       [](const FrontendSettings& s) { EXPECT_EQ(s.address, "my-host_1.lan"); }},
      {base + "address=my host", "netplay address must be an IPv4 address or hostname", nullptr},
      {base + "unknown_key=whatever\nresolution=640x528", "",
       [](const FrontendSettings& s) { EXPECT_EQ(s.resolution_id, 1u); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const FrontendSettings settings = corvane::frontend::ParseFrontendSettings(c.text);
    EXPECT_EQ(settings.error, c.error);
    // A failure drops what was already read: the base text with "msaa=3" has a valid resolution on
    // its first line, yet the result has an empty one.
    if (!c.error.empty())
    {
      // A failed result carries the defaults.
      EXPECT_EQ(settings.resolution, "");
      EXPECT_EQ(settings.msaa, 1u);
      EXPECT_EQ(settings.nickname, "Player");
    }
    if (c.check)
      c.check(settings);
  }
}

// A decimal comma in the user's locale changes nothing: the file's numbers are the C locale's.
TEST(FrontendSettingsTest, NumbersAreReadInTheCLocaleWhateverTheProcessChose)
{
  // Copied into a string at once, because the next setlocale call may overwrite the buffer this
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // A null result means that the locale was not changed, so the skip has nothing to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "this system has no German locale";
  // Both texts are parsed while the German locale is active. Number parsing that follows the
  // locale would stop at the point of "2.5" and accept "2,5", the reverse of what is expected
  // here.
  const FrontendSettings point =
      corvane::frontend::ParseFrontendSettings("resolution=1920x1080\nemulation_speed=2.5");
  const FrontendSettings comma =
      corvane::frontend::ParseFrontendSettings("resolution=1920x1080\nemulation_speed=2,5");
  // The locale belongs to the whole process, so it is put back before the results are compared and
  // later tests run.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(point.error, "");
  EXPECT_EQ(comma.error, "emulation_speed must be between 0 and 4");
}

TEST(FrontendSettingsTest, SaveCases)
{
  TempFolder folder;
  const fs::path user = folder.Path();
  const fs::path path = user / "config.ini";
  // Naming only the resolution leaves all other values at their defaults, so this save must give
  // the same bytes as the first file.
  FrontendSettings valid = corvane::frontend::ParseFrontendSettings("resolution=1920x1080");
  ASSERT_TRUE(corvane::frontend::SaveFrontendSettings(user, valid));
  const std::string saved = Read(path);
  // Fatal on a mismatch, since the rejected cases below take this text as the state to keep.
  ASSERT_EQ(saved, kFirstFile);

  struct Case
  {
    // Applied to a copy of the valid record, so each case has a single thing wrong.
    std::function<void(FrontendSettings&)> change;
    std::string error;
  };
  // These values are set directly and never pass the parser, so the save has to check them itself.
  // It is also stricter: cpu_core "JIT" is refused here, whereas the parser takes "STATIC" and
  // lowers it. The limits are tried just outside: aspect 4 after stretch at 3, volume 101 and a
  // nickname of 31 characters.
  const Case rejected[] = {
      {[](FrontendSettings& s) { s.resolution.clear(); }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.backend = "d3d"; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.nickname = "a\nb"; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.nickname = std::string(31, 'n'); }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.address = "host\r"; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.port = 0; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.msaa = 3; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.aspect = 4; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.emulation_speed = 4.5f; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.cpu_core = "JIT"; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.volume = 101; }, "invalid frontend settings"},
      {[](FrontendSettings& s) { s.buffer = "0"; },
       "netplay buffer must be auto or a value from 1 to 20"},
      {[](FrontendSettings& s) {
         // A newline inside a value would end its line in the file, and the rest would be read
         // back as a line of its own. The valid first device does not hide the bad second one.
         s.controllers = {"ok", "bad\ndevice"};
       },
       "controller device cannot contain a newline"},
  };
  for (const Case& c : rejected)
  {
    // A fresh copy, so that one case's change cannot cause the next case's rejection.
    FrontendSettings settings = valid;
    c.change(settings);
    std::string error;
    EXPECT_FALSE(corvane::frontend::SaveFrontendSettings(user, settings, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Read(path), saved) << "a rejected record never touches the file";
  }

  FrontendSettings changed = valid;
  // An accepted alias; the file gets the one spelling "OGL".
  changed.backend = "opengl";
  // One device more than the four numbered keys that a save writes; the fifth is left out without
  // an error.
  changed.controllers = {"SDL/0/A", "SDL/0/B", "SDL/0/C", "SDL/0/D", "SDL/0/E"};
  changed.buffer = "7";
  changed.aspect = 2;
  changed.emulation_speed = 2.5f;
  // The capital X is accepted and written as it stands. Read back it gives ID 2, since 1280 / 640
  // is 2 and 720 / 528 is about 1.4, which needs the second multiple.
  changed.resolution = "1280X720";
  ASSERT_TRUE(corvane::frontend::SaveFrontendSettings(user, changed));
  const std::string text = Read(path);
  // The newlines on both sides make a match cover a whole line, so "buffer=7" could not be found
  // in "buffer=70". The last entry runs from [Input] to [Netplay] and so also proves that no fifth
  // controller line and no separate active device were written.
  for (const char* line : {"\nbackend=OGL\n", "\naspect=standard\n", "\nemulation_speed=2.5\n",
                           "\nresolution=1280X720\n", "\nbuffer=7\n",
                           "[Input]\ncontroller1=SDL/0/A\ncontroller2=SDL/0/B\n"
                           "controller3=SDL/0/C\ncontroller4=SDL/0/D\n[Netplay]\n"})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  const FrontendSettings reread = corvane::frontend::LoadFrontendSettings(user, false);
  EXPECT_EQ(reread.error, "");
  EXPECT_EQ(reread.backend, "OGL");
  EXPECT_EQ(reread.resolution_id, 2u);
  EXPECT_EQ(reread.controllers.size(), 4u);
  // No active device was set or saved, so the load takes the first of the list.
  EXPECT_EQ(reread.controller, "SDL/0/A");

  // Update keeps the other settings and replaces the controller list by the one device.
  ASSERT_TRUE(corvane::frontend::UpdateFrontendSettings(user, "640x528", false, "SDL/0/Z"));
  // Backend and buffer come from the earlier save, which shows that the update starts from the
  // file and not from the defaults.
  const FrontendSettings updated = corvane::frontend::LoadFrontendSettings(user, false);
  EXPECT_EQ(updated.backend, "OGL");
  EXPECT_EQ(updated.buffer, "7");
  EXPECT_EQ(updated.resolution_id, 1u);
  EXPECT_FALSE(updated.show_fps_in_title);
  EXPECT_EQ(updated.controllers, std::vector<std::string>{"SDL/0/Z"});

  // The active device and the numbered list are separate keys; a save keeps both.
  FrontendSettings both = corvane::frontend::ParseFrontendSettings(
      "resolution=1920x1080\ncontroller=SDL/0/Active\ncontroller1=SDL/0/A\ncontroller2=SDL/0/B");
  ASSERT_EQ(both.error, "");
  ASSERT_TRUE(corvane::frontend::SaveFrontendSettings(user, both));
  const FrontendSettings both_reread = corvane::frontend::LoadFrontendSettings(user, false);
  EXPECT_EQ(both_reread.controller, "SDL/0/Active");
  EXPECT_EQ(both_reread.controllers, (std::vector<std::string>{"SDL/0/A", "SDL/0/B"}));
  // The active device is held to the same newline rule as the numbered list.
  both.controller = "bad\ndevice";
  std::string newline_error;
  EXPECT_FALSE(corvane::frontend::SaveFrontendSettings(user, both, &newline_error));
  EXPECT_EQ(newline_error, "controller device cannot contain a newline");
}

// Makes a save run out of room partway and checks that the old config.ini is still whole. The
// child's status tells the outcomes apart: 0 for the expected error, 1 for a save that succeeded,
// 2 when the limit could not be set and 3 for another message.
TEST(FrontendSettingsTest, FailedWriteKeepsTheOldFile)
{
  TempFolder folder;
  const fs::path user = folder.Path();
  // There is no config.ini yet, so this update also has to create it.
  ASSERT_TRUE(corvane::frontend::UpdateFrontendSettings(user, "1920x1080", true, ""));
  const std::string old_settings = Read(user / "config.ini");

  const int status = RunInChild(
      [&]
      {
        FrontendSettings settings = corvane::frontend::LoadFrontendSettings(user, false);
        // Thirty characters is the longest nickname allowed, so the record is valid and differs
        // from the file; the save can then fail only at the write.
        settings.nickname = std::string(30, 'n');
        // Writing past the file size limit raises SIGXFSZ, which ends a process by default. With
        // the signal ignored the write returns an error instead, and the save can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // In bytes, and less than the settings text needs, so the write can begin but not finish.
        const rlimit limit{256, 256};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return 2;
        std::string error;
        if (corvane::frontend::SaveFrontendSettings(user, settings, &error))
          return 1;
        return error == "can't write " + (user / "config.ini").string() ? 0 : 3;
      });
  EXPECT_EQ(status, 0) << "the save must fail with the write error";
  EXPECT_EQ(Read(user / "config.ini"), old_settings);
  EXPECT_FALSE(fs::exists(user / "config.ini.tmp")) << "the partial file is removed";
}

TEST(FrontendSettingsTest, LoadErrors)
{
  TempFolder folder;
  // A folder where the file should be cannot be read.
  ASSERT_TRUE(fs::create_directories(folder.Path() / "folder" / "config.ini"));
  // Permission to create the file does not help when a folder already has its name.
  EXPECT_EQ(corvane::frontend::LoadFrontendSettings(folder.Path() / "folder", true).error,
            "can't open " + (folder.Path() / "folder" / "config.ini").string());

  // Without that permission a missing user folder is an error, and the load must not leave the
  // folder behind.
  EXPECT_EQ(corvane::frontend::LoadFrontendSettings(folder.Path() / "none", false).error,
            "can't open " + (folder.Path() / "none" / "config.ini").string());
  EXPECT_FALSE(fs::exists(folder.Path() / "none"));

  // A plain file stands where a parent folder is needed, so creating the user folder fails and the
  // system's own reason ends the message.
  ASSERT_TRUE(File::WriteStringToFile(folder / "file", "x"));
  EXPECT_EQ(corvane::frontend::LoadFrontendSettings(folder.Path() / "file" / "user", true).error,
            "can't create user directory: Not a directory");

  // A failing existence query other than "not found" is raised.
  fs::create_symlink("loop", folder.Path() / "loop");
  // The link points to itself, so resolving it fails with too many levels of links, which is not
  // the same as a missing path.
  EXPECT_THROW(corvane::frontend::LoadFrontendSettings(folder.Path() / "loop", true),
               fs::filesystem_error);
}

TEST(FrontendSettingsTest, Helpers)
{
  using namespace corvane::frontend;
  // Only the ends are trimmed; the space between x and y stays.
  EXPECT_EQ(TrimWhitespace("\t\v\f\r\n x y \n"), "x y");
  // The byte 0xC4 is outside ASCII and passes unchanged, so multi-byte text in a value is not
  // damaged.
  EXPECT_EQ(ToLower("AbC\xC4Z"), "abc\xC4z");
  EXPECT_EQ(ParseGraphicsBackend(" OGL "), "OGL");
  EXPECT_EQ(ParseGraphicsBackend("gl"), "");
  EXPECT_EQ(ParseBool("off"), false);
  // ParseBool itself does not fold case, though the settings parser accepts fullscreen=YES.
  EXPECT_EQ(ParseBool("True"), std::nullopt);
  EXPECT_TRUE(IsValidHostName("192.168.0.1"));
  // A host name may have 253 characters; 254 is the first length refused.
  EXPECT_TRUE(IsValidHostName(std::string(253, 'h')));
  EXPECT_FALSE(IsValidHostName(std::string(254, 'h')));
  EXPECT_FALSE(IsValidHostName(""));
  // The list ends at the same ID as the largest multiple the parser accepts.
  EXPECT_EQ(ListedResolutions().back().id, 12u);
}
} // namespace
