/*
 * Checks what UICommon::GameFile reads from a path and how CompareSyncIdentifier ranks a game
 * against a netplay peer's identifier. Each test builds its inputs in its own TempFolder: an
 * extracted game, a bare executable, WADs packed by a Python script, or JSON mod descriptors
 * naming a base file. A GameFile is made from a path, checked for validity, then asked for its
 * fields. Its identifier is compared after one field is changed or after the file on disk is
 * rewritten.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "DiscIO/Riivolution/GameModDescriptor.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/TempFolder.h"
#include "UICommon/GameFile.h"

namespace
{
using NetPlay::SyncIdentifierComparison;

TEST(GameFileTest, ExtractedGameAndBareExecutable)
{
  TempFolder folder;
  // MakeGameFolder returns the path of the main.dol inside the new folder. Opened through that
  // path, the game counts as a directory disc, not as a lone executable.
  const std::filesystem::path dol = DiscTest::MakeGameFolder(folder.Path() / "game", {});
  const UICommon::GameFile game(dol.string());
  ASSERT_TRUE(game.IsValid());
  EXPECT_EQ(game.GetGameID(), "DKVN35");
  EXPECT_EQ(game.GetPlatform(), DiscIO::Platform::GameCubeDisc);
  EXPECT_EQ(game.GetBlobType(), DiscIO::BlobType::Directory);
  EXPECT_EQ(game.GetFileName(), "main.dol");
  EXPECT_EQ(game.CompareSyncIdentifier(game.GetSyncIdentifier()),
            SyncIdentifierComparison::SameGame);

  // Outside a game folder the same kind of file is an executable. The upper-case suffix shows that
  // the extension is reported in lower case, and the ID is built from the file name: boot.DOL
  // gives "ID-boot".
  const std::filesystem::path bare = folder.Path() / "boot.DOL";
  DiscTest::WriteFile(bare, DiscTest::MakeDol());
  const UICommon::GameFile executable(bare.string());
  ASSERT_TRUE(executable.IsValid());
  EXPECT_EQ(executable.GetExtension(), ".dol");
  EXPECT_EQ(executable.GetGameID(), "ID-boot");
  EXPECT_EQ(executable.GetPlatform(), DiscIO::Platform::ExecutableFile);
  EXPECT_EQ(executable.GetFileSize(), DiscTest::MakeDol().size());
  EXPECT_EQ(executable.GetVolumeSize(), executable.GetFileSize());
  const NetPlay::SyncIdentifier identifier = executable.GetSyncIdentifier();
  EXPECT_EQ(identifier.dol_elf_size, executable.GetFileSize());
  EXPECT_EQ(executable.CompareSyncIdentifier(identifier), SyncIdentifierComparison::SameGame);

  // A changed byte of the executable changes its hash; a disc never matches an executable.
  std::vector<u8> changed = DiscTest::MakeDol();
  // Flipping one bit keeps the size, so dol_elf_size still matches and only the hash can tell the
  // files apart.
  changed.back() ^= 1;
  DiscTest::WriteFile(bare, changed);
  // `executable` was built before the rewrite, so this result also shows that the hash comes from
  // the file as it is now, not from a value kept since construction.
  EXPECT_EQ(executable.CompareSyncIdentifier(identifier), SyncIdentifierComparison::DifferentHash);
  EXPECT_EQ(game.CompareSyncIdentifier(identifier), SyncIdentifierComparison::DifferentGame);

  EXPECT_FALSE(UICommon::GameFile((folder.Path() / "missing.iso").string()).IsValid());
  // An empty JSON object names no base file, so the .json extension alone does not make a game.
  DiscTest::WriteFile(folder.Path() / "mod.json", {'{', '}'});
  EXPECT_FALSE(UICommon::GameFile((folder.Path() / "mod.json").string()).IsValid());
}

// WADs from the Wii packer: a channel is a game file with the title and ID its TMD and banner
// give; a WAD of a disc title's data is not.
TEST(GameFileTest, ChannelWadsAreGameFiles)
{
  TempFolder folder;
  const std::string packer = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/wii_packer.py";
  // Packs one WAD and returns its path, even on failure. The check is an EXPECT because gtest's
  // fatal assertions need a function returning void; stderr is merged into `out` so that a failure
  // shows the packer's message.
  const auto pack = [&](const std::string& name, const std::string& title_id)
  {
    const std::string wad = (folder.Path() / name).string();
    bool ok = false;
    const std::string out =
        DiscTest::Shell("python3 " + DiscTest::Quote(packer) + " wad " + DiscTest::Quote(wad) +
                            " " + DiscTest::Quote((folder.Path() / "keys.txt").string()) +
                            " --title-id=" + title_id + " 2>&1",
                        &ok);
    EXPECT_TRUE(ok) << out;
    return wad;
  };

  // The low half of the title ID is ASCII: 57 56 4c 41 is "WVLA", the first four characters of the
  // game ID expected below.
  const UICommon::GameFile channel(pack("channel.wad", "0001000157564c41"));
  ASSERT_TRUE(channel.IsValid());
  EXPECT_EQ(channel.GetPlatform(), DiscIO::Platform::WiiWAD);
  EXPECT_EQ(channel.GetTitleID(), 0x0001000157564c41u);
  EXPECT_EQ(channel.GetGameID(), "WVLA01");
  EXPECT_EQ(channel.GetLongNames().at(DiscIO::Language::English), "Velmora Kanal");
  EXPECT_EQ(channel.CompareSyncIdentifier(channel.GetSyncIdentifier()),
            SyncIdentifierComparison::SameGame);

  // Only the high half's type differs in kind, 00010000 for a disc title against 00010001 for a
  // channel. The platform is still WiiWAD, so the file was recognised as a WAD and then refused as
  // a game.
  const UICommon::GameFile disc_data(pack("data.wad", "0001000057564c45"));
  EXPECT_FALSE(disc_data.IsValid());
  EXPECT_EQ(disc_data.GetPlatform(), DiscIO::Platform::WiiWAD);
}

TEST(GameFileTest, GameIdDifferencesRankFromRegionToGame)
{
  TempFolder folder;
  const UICommon::GameFile game(DiscTest::MakeGameFolder(folder.Path() / "game", {}).string());
  // The peer starts equal to the game. Each field changed below is put back before the next one,
  // so every comparison sees a single difference.
  NetPlay::SyncIdentifier peer = game.GetSyncIdentifier();
  struct Case
  {
    const char* id;
    SyncIdentifierComparison expected;
  };
  // The position of the change decides the rank: the fourth character is the region, the last two
  // (35 to 01) count as a revision, and another first character or a shorter ID is another game.
  for (const Case& c : {Case{"DKVN35", SyncIdentifierComparison::SameGame},
                        Case{"DKVP35", SyncIdentifierComparison::DifferentRegion},
                        Case{"DKVN01", SyncIdentifierComparison::DifferentRevision},
                        Case{"GKVN35", SyncIdentifierComparison::DifferentGame},
                        Case{"DKVN3", SyncIdentifierComparison::DifferentGame}})
  {
    peer.game_id = c.id;
    EXPECT_EQ(game.CompareSyncIdentifier(peer), c.expected) << c.id;
  }
  peer.game_id = "DKVN35";
  peer.revision = 1;
  EXPECT_EQ(game.CompareSyncIdentifier(peer), SyncIdentifierComparison::DifferentRevision);
  peer.revision = 0;
  peer.disc_number = 1;
  EXPECT_EQ(game.CompareSyncIdentifier(peer), SyncIdentifierComparison::DifferentDiscNumber);
  peer.disc_number = 0;
  // ID, revision and disc number are equal again here, which leaves the hash as the only
  // difference.
  peer.sync_hash[0] ^= 1;
  EXPECT_EQ(game.CompareSyncIdentifier(peer), SyncIdentifierComparison::DifferentHash);
}
} // namespace

namespace
{
// Two digits per byte, zero-padded (10 gives "0a"), because the Python script reads the text back
// with bytes.fromhex, which needs whole pairs.
std::string Hex(const Common::SHA1::Digest& digest)
{
  std::string text;
  for (const u8 byte : digest)
    text += fmt::format("{:02x}", byte);
  return text;
}

// Doubled braces are fmt's escape for literal ones; the three single pairs take the base file, the
// maker and the choice, in that order. Arguments are inserted without JSON escaping, so they must
// hold no quotes or backslashes. The second patch names an XML that the tests do not create, and
// its option leaves out the ID and name.
std::string ModDescriptor(const std::string& base_file, const std::string& maker, u32 choice)
{
  return fmt::format(R"({{"type": "orvex-game-mod-descriptor", "version": 1, "base-file": "{}",
      "display-name": "Tidecoat Remix", "maker": "{}", "riivolution": {{"patches": [
        {{"xml": "patch.xml", "options": [{{"section-name": "Sec", "option-id": "id",
          "option-name": "Name", "choice": {}}}]}},
        {{"xml": "missing.xml", "options": [{{"section-name": "S2", "choice": 2}}]}}]}}}})",
                     base_file, maker, choice);
}

TEST(GameFileTest, ModDescriptorStandsForItsBaseGame)
{
  TempFolder folder;
  const std::filesystem::path dol = DiscTest::MakeGameFolder(folder.Path() / "game", {});
  const UICommon::GameFile base(dol.string());
  ASSERT_TRUE(base.IsValid());
  const std::string json = (folder.Path() / "mod.json").string();
  // The descriptor names patch.xml without a folder, so it has to lie beside mod.json to be found
  // and hashed.
  ASSERT_TRUE(
      File::WriteStringToFile((folder.Path() / "patch.xml").string(), "<wiidisc version=\"1\"/>"));
  ASSERT_TRUE(File::WriteStringToFile(json, ModDescriptor(dol.string(), "Fan", 3)));

  const UICommon::GameFile mod(json);
  ASSERT_TRUE(mod.IsValid());
  EXPECT_EQ(mod.GetBlobType(), DiscIO::BlobType::ModDescriptor);
  // Pins the number as well as the name, so renumbering the enumeration fails here.
  EXPECT_EQ(static_cast<u32>(mod.GetBlobType()), 9u);
  EXPECT_EQ(mod.GetGameID(), base.GetGameID());
  EXPECT_EQ(mod.GetPlatform(), base.GetPlatform());
  EXPECT_EQ(mod.GetRevision(), base.GetRevision());
  // The size is that of the small JSON file, while ID, platform and revision come from the base
  // game.
  EXPECT_EQ(mod.GetFileSize(), File::GetSizeByPath(json));
  EXPECT_EQ(mod.GetLongNames().at(DiscIO::Language::English), "Tidecoat Remix");

  // The base game's hash, mixed by XOR with the SHA-1 of the readable XML and of each
  // option's texts and choice (four bytes, host order), as Python's hashlib gives them.
  const std::string script =
      "import hashlib, struct, sys\n"
      "h = bytearray(bytes.fromhex(sys.argv[1]))\n"
      "parts = [open(sys.argv[2], 'rb').read(), b'Sec', b'id', b'Name', struct.pack('=I', 3),\n"
      "         b'S2', b'', b'', struct.pack('=I', 2)]\n"
      "for p in parts:\n"
      "    d = hashlib.sha1(p).digest()\n"
      "    h = bytearray(a ^ b for a, b in zip(h, d))\n"
      "print(h.hex())\n";
  // Running the script from a file keeps its quotes and newlines out of the shell command.
  const std::string script_path = (folder.Path() / "hash.py").string();
  ASSERT_TRUE(File::WriteStringToFile(script_path, script));
  bool ok = false;
  const std::string expected =
      DiscTest::Shell("python3 " + DiscTest::Quote(script_path) + " " + Hex(base.GetSyncHash()) +
                          " " + DiscTest::Quote((folder.Path() / "patch.xml").string()),
                      &ok);
  ASSERT_TRUE(ok);
  // Python's print ends its line, hence the added newline.
  EXPECT_EQ(Hex(mod.GetSyncHash()) + "\n", expected);
  EXPECT_EQ(mod.CompareSyncIdentifier(mod.GetSyncIdentifier()), SyncIdentifierComparison::SameGame);

  // Another choice is another hash; the maker does not count.
  const NetPlay::SyncIdentifier before = mod.GetSyncIdentifier();
  // Choice and maker both change here. The next write restores choice 3 but keeps the maker empty,
  // so its SameGame result isolates the maker. `mod` is not rebuilt in between: the comparison
  // reads the descriptor again.
  ASSERT_TRUE(File::WriteStringToFile(json, ModDescriptor(dol.string(), "", 2)));
  EXPECT_EQ(mod.CompareSyncIdentifier(before), SyncIdentifierComparison::DifferentHash);
  ASSERT_TRUE(File::WriteStringToFile(json, ModDescriptor(dol.string(), "", 3)));
  EXPECT_EQ(mod.CompareSyncIdentifier(before), SyncIdentifierComparison::SameGame);
}

TEST(GameFileTest, ModDescriptorsWithoutAGameAreInvalid)
{
  TempFolder folder;
  // Writes a descriptor and returns its path, so that calls can be nested to build chains. A base
  // given as a bare name is looked up beside the descriptor.
  const auto write = [&](const std::string& name, const std::string& base)
  {
    const std::string path = (folder.Path() / name).string();
    EXPECT_TRUE(File::WriteStringToFile(path, ModDescriptor(base, "", 1)));
    return path;
  };
  // Missing base, itself, a cycle of two, and a folder for the XML.
  EXPECT_FALSE(UICommon::GameFile(write("missing.json", "nothing.iso")).IsValid());
  EXPECT_FALSE(UICommon::GameFile(write("self.json", "self.json")).IsValid());
  // b.json must exist before a.json is opened, or the test would only repeat the missing base. The
  // "./" spells the same file differently, so the cycle has to end even though the two texts
  // differ.
  write("b.json", "./a.json");
  EXPECT_FALSE(UICommon::GameFile(write("a.json", "b.json")).IsValid());

  const std::filesystem::path dol = DiscTest::MakeGameFolder(folder.Path() / "game", {});
  // A folder takes the XML's name, so the path exists but cannot be read as a file. The descriptor
  // must stay valid and still get a hash.
  ASSERT_TRUE(File::CreateDir((folder.Path() / "patch.xml").string()));
  // The inner call runs first: outer.json names inner.json, which names main.dol.
  const UICommon::GameFile chained(write("outer.json", write("inner.json", dol.string())));
  ASSERT_TRUE(chained.IsValid());
  EXPECT_EQ(chained.GetGameID(), "DKVN35");
  EXPECT_NE(chained.GetSyncHash(), Common::SHA1::Digest{});

  // A chain of distinct descriptors stands for its game up to the longest chain followed.
  std::string outer = dol.string();
  // Each pass wraps the previous file: chain1.json names main.dol, chain2.json names chain1.json,
  // so opening chain N follows N descriptors. The last pass is one past the limit and must be
  // invalid.
  for (std::size_t depth = 1; depth <= DiscIO::kMaxGameModDescriptorChain + 1; ++depth)
  {
    outer = write(fmt::format("chain{}.json", depth), outer);
    EXPECT_EQ(UICommon::GameFile(outer).IsValid(), depth <= DiscIO::kMaxGameModDescriptorChain)
        << depth;
  }
}
} // namespace
