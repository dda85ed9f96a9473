/*
 * Checks that a path turns into the right kind of boot, and that the volume, playlist, session
 * data and patches belonging to it arrive with it. Most tests write small games, images or
 * descriptors into a temporary folder, pass a path to GenerateFromPath and look at the variant it
 * filled: index 0 is a disc, 1 an executable, 2 a WAD and 5 a FIFO log. A refused path gives null
 * and an alert, so the tests check both. A game-mod descriptor is followed to its base file first
 * and its patches are laid over that disc; where they cannot be applied, the plain disc boots.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Boot/Boot.h"
#include "Core/Boot/DolReader.h"
#include "Core/Config/MainSettings.h"
#include "DiscIO/Riivolution/GameModDescriptor.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/TempFolder.h"

TEST(BootParametersTest, IplTakesTheRegionsBootROM)
{
  TempFolder folder;
  // The user directory is a setting of the whole process, so it is pointed into the temporary
  // folder before any path is derived from it.
  File::SetUserPath(File::D_USER_IDX, (folder.Path() / "user/").string());
  const std::filesystem::path dol = DiscTest::MakeGameFolder(folder.Path() / "game", {});

  const BootParameters::IplBoot alone(DiscIO::Region::PAL);
  EXPECT_EQ(alone.path, Config::GetBootROMPath("EUR"));
  EXPECT_NE(alone.path.find("/EUR/IPL.bin"), std::string::npos) << alone.path;
  EXPECT_FALSE(alone.disc);

  BootParameters::DiscBoot disc{dol.string(), DiscIO::CreateDisc(dol.string()), {"a", "b"}};
  ASSERT_TRUE(disc.volume);
  // The disc is moved into the IPL boot and that into the parameters, so the volume now lives in
  // boot and the local disc must not be used for it any more.
  BootParameters boot(BootParameters::IplBoot(DiscIO::Region::NTSC_U, std::move(disc)));
  const auto& ipl = std::get<BootParameters::IplBoot>(boot.parameters);
  EXPECT_EQ(ipl.path, Config::GetBootROMPath("USA"));
  EXPECT_EQ(ipl.region, DiscIO::Region::NTSC_U);
  // Both the optional and the volume pointer inside it are asserted, since the lines below
  // dereference them.
  ASSERT_TRUE(ipl.disc);
  ASSERT_TRUE(ipl.disc->volume);
  EXPECT_EQ(ipl.disc->volume->GetGameID(), "DKVN35");
  EXPECT_EQ(ipl.disc->auto_disc_change_paths.size(), 2u);

  // Moving hands the volume over.
  BootParameters moved(std::move(boot));
  // The earlier reference still points into boot, which has given up its volume, so the checks
  // from here on go through the new object.
  const auto& moved_ipl = std::get<BootParameters::IplBoot>(moved.parameters);
  ASSERT_TRUE(moved_ipl.disc && moved_ipl.disc->volume);
  EXPECT_EQ(moved_ipl.disc->volume->GetGameID(), "DKVN35");
}

TEST(BootParametersTest, SessionData)
{
  const BootSessionData none;
  EXPECT_FALSE(none.GetSavestatePath());
  EXPECT_EQ(none.GetDeleteSavestate(), BootSessionData::DeleteSavestateAfterBoot::No);

  // The session data is a separate argument beside the boot kind, and neither may disturb the
  // other.
  BootParameters boot(
      BootParameters::NandTitleBoot{0x0001000148414241ull},
      BootSessionData("/states/s.sav", BootSessionData::DeleteSavestateAfterBoot::Yes));
  EXPECT_EQ(std::get<BootParameters::NandTitleBoot>(boot.parameters).id, 0x0001000148414241ull);
  EXPECT_EQ(boot.boot_session_data.GetSavestatePath(), "/states/s.sav");
  EXPECT_EQ(boot.boot_session_data.GetDeleteSavestate(),
            BootSessionData::DeleteSavestateAfterBoot::Yes);
}

// Gives each test an extracted game of its own, whose main.dol is m_dol, and records the alerts
// raised on the way. Tests may alter or delete files in the folder freely, as it is made anew each
// time.
class GenerateFromPathTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    m_dol = DiscTest::MakeGameFolder(m_folder.Path() / "game", {});
  }

  TempFolder m_folder;
  // Alerts pile up over a test, so a test that provokes several clears them in between; otherwise
  // an old text could satisfy a later check.
  AlertRecorder m_alerts;
  std::filesystem::path m_dol;
};

TEST_F(GenerateFromPathTest, ExtractedGameBootsAsADiscAndABareDolAsAnExecutable)
{
  std::unique_ptr<BootParameters> disc = BootParameters::GenerateFromPath(m_dol.string());
  ASSERT_TRUE(disc);
  // The index is asserted before std::get, which would throw on another kind and hide what was
  // wrong.
  ASSERT_EQ(disc->parameters.index(), 0u);
  const auto& disc_boot = std::get<BootParameters::DiscBoot>(disc->parameters);
  ASSERT_TRUE(disc_boot.volume);
  EXPECT_EQ(disc_boot.volume->GetVolumeType(), DiscIO::Platform::GameCubeDisc);
  EXPECT_TRUE(disc_boot.auto_disc_change_paths.empty());

  // Backslashes are separators too.
  std::string backslashed = m_dol.string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // The replacement also turned the leading slash into a backslash. Putting it back keeps the path
  // absolute: "/tmp/x" becomes "/tmp\x".
  backslashed.replace(0, 1, "/");
  std::unique_ptr<BootParameters> same = BootParameters::GenerateFromPath(backslashed);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->parameters.index(), 0u);
  // The result holds the path with forward slashes again, not the spelling that was passed in.
  EXPECT_EQ(std::get<BootParameters::DiscBoot>(same->parameters).path, m_dol.string());

  // Without sys/boot.bin beside it, the same file is a bare executable.
  std::filesystem::remove(m_dol.parent_path() / "boot.bin");
  std::unique_ptr<BootParameters> bare = BootParameters::GenerateFromPath(m_dol.string());
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->parameters.index(), 1u);
  const auto& executable = std::get<BootParameters::ExecutableBoot>(bare->parameters);
  // The reader is held through a base class, so the cast is what shows that the DOL reader was
  // picked for this file.
  EXPECT_NE(dynamic_cast<const DolReader*>(executable.reader.get()), nullptr);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(GenerateFromPathTest, PathsThatCannotBootAlert)
{
  const std::filesystem::path folder = m_folder.Path();
  // The upper-case extension must still count as a disc image: this file gets the message for
  // invalid ISOs, not the one for files that are not recognised.
  DiscTest::WriteFile(folder / "junk.ISO", std::vector<u8>(0x100, 0x55));
  DiscTest::WriteFile(folder / "junk.wad", std::vector<u8>(0x100, 0x55));
  DiscTest::WriteFile(folder / "notes.txt", {'h', 'i'});
  struct Case
  {
    std::string path;
    std::string alert;
  };
  const Case cases[] = {
      {(folder / "missing.iso").string(), "does not exist"},
      {(folder / "junk.ISO").string(), "is an invalid GCM/ISO file, or is not a GC/Wii ISO."},
      {(folder / "junk.wad").string(), "Could not recognize file"},
      {(folder / "notes.txt").string(), "Could not recognize file"},
  };
  for (const Case& c : cases)
  {
    m_alerts.clear();
    EXPECT_FALSE(BootParameters::GenerateFromPath(c.path)) << c.path;
    EXPECT_TRUE(m_alerts.Saw(c.alert))
        << c.path << ": " << ::testing::PrintToString(m_alerts.texts());
  }
  // A FIFO log needs no file content to become its boot kind.
  DiscTest::WriteFile(folder / "frames.vxf", {0});
  std::unique_ptr<BootParameters> dff =
      BootParameters::GenerateFromPath((folder / "frames.vxf").string());
  ASSERT_TRUE(dff);
  EXPECT_EQ(dff->parameters.index(), 5u);
}

TEST_F(GenerateFromPathTest, Playlists)
{
  const std::filesystem::path folder = m_folder.Path();
  const std::string second = (folder / "second").string();
  DiscTest::MakeGameFolder(second, {});
  const std::string playlist = (folder / "list.m3u").string();

  // The byte order marks and the blank line must be ignored. If the first mark stayed, the comment
  // line would not start with '#' and would be taken for a path. Relative entries are resolved
  // against the playlist's own folder.
  ASSERT_TRUE(File::WriteStringToFile(
      playlist, "\xEF\xBB\xBF# discs\n\ngame/sys/main.dol\n\xEF\xBB\xBFsecond/sys/main.dol\n"));
  std::unique_ptr<BootParameters> both = BootParameters::GenerateFromPath(playlist);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->parameters.index(), 0u);
  const auto& disc = std::get<BootParameters::DiscBoot>(both->parameters);
  EXPECT_EQ(disc.path, (folder / "game/sys/main.dol").string());
  // The change list holds both discs, the one booted first included.
  EXPECT_EQ(disc.auto_disc_change_paths.size(), 2u);

  // One entry that does not exist refuses the whole playlist, even though the first disc could
  // boot. The alert gives the resolved path, not the text of the entry.
  ASSERT_TRUE(File::WriteStringToFile(playlist, "game/sys/main.dol\nnot-there.iso\n"));
  EXPECT_FALSE(BootParameters::GenerateFromPath(playlist));
  EXPECT_TRUE(m_alerts.Saw("were not found:\n" + (folder / "not-there.iso").string()));

  m_alerts.clear();
  ASSERT_TRUE(File::WriteStringToFile(playlist, "# only a comment\n"));
  EXPECT_FALSE(BootParameters::GenerateFromPath(playlist));
  EXPECT_TRUE(m_alerts.Saw("No paths found in the M3U file"));
}

TEST_F(GenerateFromPathTest, RiivolutionPatchesStayWithDiscBootsOnly)
{
  std::unique_ptr<BootParameters> disc = BootParameters::GenerateFromPath(m_dol.string());
  ASSERT_TRUE(disc);
  DiscIO::Riivolution::Patch patch;
  patch.id = "a";
  AddRiivolutionPatches(disc.get(), {patch});
  EXPECT_EQ(disc->riivolution_patches.size(), 1u);
  // A NAND title has no disc to patch, so the call leaves its list empty instead of failing.
  BootParameters nand(BootParameters::NandTitleBoot{1});
  AddRiivolutionPatches(&nand, {patch});
  EXPECT_TRUE(nand.riivolution_patches.empty());
}

namespace
{
// Reads a whole file from the disc by its path. No file system, an unknown path, a directory and a
// failed read all give an empty result, so it cannot be told apart from an empty file; callers
// compare with contents that are not empty.
std::vector<u8> ReadDiscFile(const DiscIO::VolumeDisc& volume, const std::string& path)
{
  const DiscIO::FileSystem* file_system = volume.GetFileSystem(DiscIO::PARTITION_NONE);
  if (!file_system)
    return {};
  const std::unique_ptr<DiscIO::FileInfo> info = file_system->FindFileInfoByPath(path);
  if (!info || info->IsDirectory())
    return {};
  std::vector<u8> bytes(info->GetSize());
  if (!volume.Read(info->GetOffset(), bytes.size(), bytes.data(), DiscIO::PARTITION_NONE))
    return {};
  return bytes;
}

// Builds a descriptor that picks the first choice of option "o" in section "S", as choices count
// from 1. Both arguments are pasted into the JSON without escaping, so they must hold no quotes or
// backslashes. Relative names are resolved against the descriptor's folder.
std::string Descriptor(const std::string& base_file, const std::string& xml)
{
  return R"({"type": "orvex-game-mod-descriptor", "version": 1, "base-file": ")" + base_file +
         R"(", "riivolution": {"patches": [{"xml": ")" + xml +
         R"(", "root": "mod", "options": [{"section-name": "S", "option-id": "o", "choice": 1}]}]}})";
}

// The id "DKVN" matches the test game "DKVN35" by its beginning. The patch replaces a file that
// exists, creates one in folders that do not, and changes memory, so each route can be checked
// separately. The external names are looked up under the descriptor's root, "mod".
constexpr const char* kPatchXml = R"(<wiidisc version="1">
  <id game="DKVN"/>
  <options><section name="S"><option id="o" name="O">
    <choice name="on"><patch id="p"/></choice>
  </option></section></options>
  <patch id="p">
    <file disc="/a.txt" external="/new.txt"/>
    <file disc="/made/up/b.txt" external="/new.txt" create="true"/>
    <memory offset="0x3100" value="60000000"/>
  </patch>
</wiidisc>)";
} // namespace

TEST_F(GenerateFromPathTest, ADescriptorBootsItsBaseDiscWithTheFilePatchesApplied)
{
  const std::filesystem::path game = m_folder.Path() / "patched";
  // The original is three bytes and its replacement eight, so the patched file must take a new
  // size as well as new contents.
  const std::filesystem::path dol = DiscTest::MakeGameFolder(game, {{"a.txt", {'o', 'l', 'd'}}});
  ASSERT_TRUE(File::CreateDir((m_folder.Path() / "mod").string()));
  ASSERT_TRUE(File::WriteStringToFile((m_folder.Path() / "mod/new.txt").string(), "replaced"));
  ASSERT_TRUE(File::WriteStringToFile((m_folder.Path() / "patch.xml").string(), kPatchXml));
  const std::string json = (m_folder.Path() / "mod.json").string();
  ASSERT_TRUE(File::WriteStringToFile(json, Descriptor(dol.string(), "patch.xml")));

  std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(json);
  ASSERT_TRUE(boot);
  const auto* disc = std::get_if<BootParameters::DiscBoot>(&boot->parameters);
  ASSERT_TRUE(disc && disc->volume);
  // The boot names the base disc, not the descriptor that led to it.
  EXPECT_EQ(disc->path, dol.string());
  // The file patches are already part of the volume, but the patch stays in the parameters because
  // its memory patches are still to be applied.
  ASSERT_EQ(boot->riivolution_patches.size(), 1u);
  EXPECT_EQ(boot->riivolution_patches[0].memory_patches.size(), 1u);
  EXPECT_EQ(ReadDiscFile(*disc->volume, "a.txt"),
            DiscTest::ReadFile(m_folder.Path() / "mod/new.txt"));
  // Eight is the length of "replaced", the text of the external file.
  EXPECT_EQ(ReadDiscFile(*disc->volume, "made/up/b.txt").size(), 8u);
  EXPECT_EQ(disc->volume->GetGameID(), "DKVN35");
  EXPECT_TRUE(m_alerts.texts().empty());

  // A document that does not parse, or one for another game, boots the game unpatched.
  for (const char* xml :
       {"<wiidisc version=\"1\">", "<wiidisc version=\"1\"><id game=\"GA\"/></wiidisc>"})
  {
    // Only the XML is rewritten; the descriptor that names it stays the same. The first text is
    // cut off before its end tag, and the second is well formed but for an id that "DKVN35" does
    // not begin with.
    ASSERT_TRUE(File::WriteStringToFile((m_folder.Path() / "patch.xml").string(), xml));
    std::unique_ptr<BootParameters> plain = BootParameters::GenerateFromPath(json);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->riivolution_patches.empty());
    const auto& plain_disc = std::get<BootParameters::DiscBoot>(plain->parameters);
    // The old bytes also show that the patched boot above changed nothing in the game folder
    // itself.
    EXPECT_EQ(ReadDiscFile(*plain_disc.volume, "a.txt"), (std::vector<u8>{'o', 'l', 'd'}));
  }
}

TEST_F(GenerateFromPathTest, DescriptorsThatNameThemselvesOrEachOtherAreRefused)
{
  const std::string self = (m_folder.Path() / "self.json").string();
  ASSERT_TRUE(File::WriteStringToFile(self, Descriptor("self.json", "x.xml")));
  EXPECT_FALSE(BootParameters::GenerateFromPath(self));
  EXPECT_TRUE(m_alerts.Saw("Could not recognize file " + self));

  m_alerts.clear();
  const std::string a = (m_folder.Path() / "a.json").string();
  // The two descriptors name each other by roundabout spellings, so the text of the names alone
  // does not show that the chain has come back to its start. The folder "sub" has to exist for
  // "sub/../b.json" to lead anywhere on disk.
  ASSERT_TRUE(File::WriteStringToFile(a, Descriptor("sub/../b.json", "x.xml")));
  ASSERT_TRUE(File::CreateDir((m_folder.Path() / "sub").string()));
  ASSERT_TRUE(File::WriteStringToFile((m_folder.Path() / "b.json").string(),
                                      Descriptor("./a.json", "x.xml")));
  EXPECT_FALSE(BootParameters::GenerateFromPath(a));
  EXPECT_TRUE(m_alerts.Saw("Could not recognize file"));

  // A chain without a cycle boots; a descriptor that does not parse is not recognised.
  m_alerts.clear();
  const std::string outer = (m_folder.Path() / "outer.json").string();
  const std::string inner = (m_folder.Path() / "inner.json").string();
  // No x.xml is written in this test: a descriptor whose patch document cannot be found still
  // boots its base, and without an alert.
  ASSERT_TRUE(File::WriteStringToFile(inner, Descriptor(m_dol.string(), "x.xml")));
  ASSERT_TRUE(File::WriteStringToFile(outer, Descriptor("inner.json", "x.xml")));
  std::unique_ptr<BootParameters> chained = BootParameters::GenerateFromPath(outer);
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->parameters.index(), 0u);
  EXPECT_TRUE(m_alerts.texts().empty());
  ASSERT_TRUE(File::WriteStringToFile(inner, "{}"));
  EXPECT_FALSE(BootParameters::GenerateFromPath(outer));
  // The alert names the descriptor at which the chain broke, not the one that was opened.
  EXPECT_TRUE(m_alerts.Saw("Could not recognize file " + inner));

  // Distinct descriptors, each naming the next, are followed up to the longest chain.
  std::string base = m_dol.string();
  // Each round adds one descriptor on top of the last: chain1 names the game, chain2 names chain1,
  // and so on, so depth is the number of descriptors to follow. The loop goes one past the limit,
  // where the boot must turn into null with an alert.
  for (std::size_t depth = 1; depth <= DiscIO::kMaxGameModDescriptorChain + 1; ++depth)
  {
    m_alerts.clear();
    const std::string next = (m_folder.Path() / fmt::format("chain{}.json", depth)).string();
    ASSERT_TRUE(File::WriteStringToFile(next, Descriptor(base, "x.xml")));
    base = next;
    const bool followed = depth <= DiscIO::kMaxGameModDescriptorChain;
    EXPECT_EQ(BootParameters::GenerateFromPath(next) != nullptr, followed) << depth;
    EXPECT_EQ(m_alerts.texts().empty(), followed) << depth;
  }
}

TEST_F(GenerateFromPathTest, ADiscThePatchesCannotLayOutBootsUnpatched)
{
  const std::filesystem::path dol =
      DiscTest::MakeGameFolder(m_folder.Path() / "big", {{"a.txt", {'o', 'l', 'd'}}});
  ASSERT_TRUE(File::CreateDir((m_folder.Path() / "mod").string()));
  ASSERT_TRUE(File::WriteStringToFile((m_folder.Path() / "mod/new.txt").string(), "replaced"));
  // A file that would end beyond 4 GiB cannot be addressed by the file-system table.
  std::string xml = kPatchXml;
  // The search stops at the first match, which is the entry for a.txt. It would then end at
  // 0xFFFFFFF0 + 0x20 = 0x100000010, sixteen bytes beyond what 32 bits can address.
  xml.replace(xml.find("external=\"/new.txt\"/>"), 20,
              "external=\"/new.txt\" offset=\"0xFFFFFFF0\" length=\"0x20\"/>");
  ASSERT_TRUE(File::WriteStringToFile((m_folder.Path() / "patch.xml").string(), xml));
  const std::string json = (m_folder.Path() / "mod.json").string();
  ASSERT_TRUE(File::WriteStringToFile(json, Descriptor(dol.string(), "patch.xml")));

  std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(json);
  ASSERT_TRUE(boot);
  const auto& disc = std::get<BootParameters::DiscBoot>(boot->parameters);
  ASSERT_TRUE(disc.volume);
  // The whole patch is dropped, its memory patch too, so the game never runs with half of a mod.
  EXPECT_TRUE(boot->riivolution_patches.empty());
  EXPECT_EQ(ReadDiscFile(*disc.volume, "a.txt"), (std::vector<u8>{'o', 'l', 'd'}));
}

// A WAD boots as a title package and an NFS set as a Wii disc, each with its volume.
TEST_F(GenerateFromPathTest, WadAndNfsPathsBootWithTheirVolumes)
{
  const std::string packer = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/wii_packer.py";
  const std::string wad = m_folder / "title.wad";
  const std::string keys = m_folder / "keys.txt";
  const std::string iso = m_folder / "disc.iso";
  const std::string nfs = (m_folder.Path() / "nfs").string();
  // The order matters: the last command takes the ISO that the second one writes as its input.
  // Names are quoted because they pass through a shell.
  for (const std::string& command :
       {"wad " + DiscTest::Quote(wad) + " " + DiscTest::Quote(keys),
        DiscTest::Quote(iso) + " " + DiscTest::Quote(keys) + " " +
            DiscTest::Quote(m_folder / "files") + " --plain",
        "nfs " + DiscTest::Quote(nfs) + " " + DiscTest::Quote(iso) + " 0:20,128:200"})
  {
    bool ok = false;
    // Error output is merged into the normal output, so that a failing script's message shows up
    // in the assertion.
    const std::string out =
        DiscTest::Shell("python3 " + DiscTest::Quote(packer) + " " + command + " 2>&1", &ok);
    ASSERT_TRUE(ok) << out;
  }

  std::unique_ptr<BootParameters> wad_boot = BootParameters::GenerateFromPath(wad);
  ASSERT_TRUE(wad_boot);
  ASSERT_EQ(wad_boot->parameters.index(), 2u);
  const auto& package = std::get<BootParameters::WadBoot>(wad_boot->parameters);
  ASSERT_TRUE(package.wad);
  EXPECT_EQ(package.wad->GetVolumeType(), DiscIO::Platform::WiiWAD);
  EXPECT_EQ(package.wad->GetTitleID(DiscIO::PARTITION_NONE), 0x0001000157564c41u);

  // An NFS set is opened by its first file. The result is an ordinary disc boot that keeps this
  // path, and only the volume's blob type tells where the data comes from.
  const std::string first = nfs + "/content/hif_000000.nfs";
  std::unique_ptr<BootParameters> nfs_boot = BootParameters::GenerateFromPath(first);
  ASSERT_TRUE(nfs_boot);
  ASSERT_EQ(nfs_boot->parameters.index(), 0u);
  const auto& disc = std::get<BootParameters::DiscBoot>(nfs_boot->parameters);
  EXPECT_EQ(disc.path, first);
  ASSERT_TRUE(disc.volume);
  EXPECT_EQ(disc.volume->GetVolumeType(), DiscIO::Platform::WiiDisc);
  EXPECT_EQ(disc.volume->GetBlobType(), DiscIO::BlobType::NFS);
  EXPECT_EQ(disc.volume->GetGameID(), "VTDE7Q");
  EXPECT_TRUE(m_alerts.texts().empty());
}
