/*
 * Builds small extracted game folders on disk and checks what the inspection, the digests and the
 * release check say about them. MakeGame writes a valid tree, and the failure cases then change a
 * fresh copy of it and expect one exact message. Expected digests come from sha256sum and a Python
 * script, started through Run, so both tools must be installed. The memory measurement and the
 * unreadable file run in child processes, which hand their verdict back as an exit status.
 */
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/BigEndian.h"
#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/TempFolder.h"
#include "runner/Settings/GameRoot.h"
#include "runner/Settings/ReleaseCheck.h"

namespace
{
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Creates the parent folders, so callers can name a path of any depth. A failed ASSERT_TRUE
// returns from this helper only, and the calling test goes on.
void WriteBytes(const fs::path& path, const Bytes& bytes)
{
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(File::WriteStringToFile(path.string(), std::string(bytes.begin(), bytes.end())));
}

// A header with the disc ID at 0, the GameCube magic at 0x1C and the name at 0x20. The other bytes
// are zero, so a shorter name is followed by zeros.
Bytes BootHeader(std::string_view id = "DKVN35", std::string_view name = "Velmora Tidecoat")
{
  Bytes boot(0x440, 0);
  std::copy(id.begin(), id.end(), boot.begin());
  Common::PutBE32(boot, 0x1C, 0xC2339F3D);
  std::copy(name.begin(), name.end(), boot.begin() + 0x20);
  return boot;
}

// One text section of 0x100 bytes at file offset 0x100, loaded at 0x80003100 (the entry).
Bytes Dol()
{
  // The header takes the first 0x100 bytes and the section the rest. The words set are the
  // section's file offset at 0x00, its address at 0x48, its size at 0x90 and the entry point at
  // 0xE0; all other sections keep size 0.
  Bytes dol(0x200, 0);
  Common::PutBE32(dol, 0x00, 0x100);
  Common::PutBE32(dol, 0x48, 0x80003100);
  Common::PutBE32(dol, 0x90, 0x100);
  Common::PutBE32(dol, 0xE0, 0x80003100);
  // Since 7 is odd, the 256 section bytes all differ, so a shifted or partly read file cannot give
  // the same digest by repetition.
  for (size_t i = 0x100; i < dol.size(); ++i)
    dol[i] = static_cast<uint8_t>(i * 7);
  return dol;
}

// Data section 7 over the same 0x100 file bytes as the text section.
void AddDataSection(Bytes& dol, uint32_t address)
{
  // Each table has one four-byte word per section, with the seven text sections first. Index 7 is
  // therefore the first data section, with its words at 0x1C, 0x64 and 0xAC.
  Common::PutBE32(dol, 0x00 + 4 * 7, 0x100);
  Common::PutBE32(dol, 0x48 + 4 * 7, address);
  Common::PutBE32(dol, 0x90 + 4 * 7, 0x100);
}

// Writes a tree that passes inspection but holds entries that are easy to get wrong in the folder
// digest. The order of paths, an empty file, an empty folder and a dangling link all have to be
// treated as PythonFolderDigest treats them.
void MakeGame(const fs::path& root)
{
  WriteBytes(root / "sys" / "boot.bin", BootHeader());
  WriteBytes(root / "sys" / "main.dol", Dol());
  WriteBytes(root / "files" / "_Main.rel", Bytes(300, 0x5A));
  // This file and a/b below test the sort order. As whole paths a.b comes first, because '.' is
  // the byte before '/'; compared folder by folder, a/b would come first.
  WriteBytes(root / "files" / "a.b", Bytes{1, 2, 3});
  WriteBytes(root / "files" / "a" / "b", Bytes{4, 5});
  WriteBytes(root / "files" / "deep" / "er" / "empty", Bytes{});
  // Holds no file, so it adds nothing to the digest.
  fs::create_directories(root / "files" / "empty-folder");
  // The script skips a link whose target is missing, and the inspection must accept it too.
  fs::create_symlink("nowhere", root / "files" / "dangling");
}

// Returns what the command prints on standard output, or an empty string when it cannot be
// started. Its exit status is not looked at, so a failed tool shows up as a digest that does not
// match.
std::string Run(const std::string& command)
{
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return output;
  // fgets stores at most 255 characters at a time, and a longer line arrives in pieces that the
  // loop joins.
  std::array<char, 256> buffer;
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    output += buffer.data();
  pclose(pipe);
  return output;
}

std::string Sha256Sum(const fs::path& path)
{
  // The digest is the first 64 characters of the line, ahead of the file name. The single quotes
  // let the path contain spaces, but not a single quote.
  return Run("sha256sum '" + path.string() + "'").substr(0, 64);
}

// The folder digest as a few lines of Python compute it over the same walk.
std::string PythonFolderDigest(const fs::path& folder)
{
  // For each file the stream gets the path's length in 8 bytes, the path, the file's size in 8
  // bytes and the file's digest as 64 hex digits. The file a.b thus adds 8 + 3 + 8 + 64 = 83
  // bytes. The length in front keeps the end of a path apart from what follows it.
  const std::string script = R"(
import hashlib, os, sys
root = os.fsencode(sys.argv[1])
paths = []
for base, dirs, files in os.walk(root):
    for name in files:
        full = os.path.join(base, name)
        if os.path.isfile(full):
            paths.append(os.path.relpath(full, root))
stream = b''
for rel in sorted(paths):
    data = open(os.path.join(root, rel), 'rb').read()
    stream += len(rel).to_bytes(8, 'big') + rel + len(data).to_bytes(8, 'big')
    stream += hashlib.sha256(data).hexdigest().encode()
print(hashlib.sha256(stream).hexdigest())
)";
  // Placed beside the folder and not in it, where the walk would count the script as one of the
  // files.
  const fs::path script_path = folder.parent_path() / "digest.py";
  File::WriteStringToFile(script_path.string(), script);
  return Run("python3 '" + script_path.string() + "' '" + folder.string() + "'").substr(0, 64);
}

TEST(GameRootTest, DigestsMatchPeerTools)
{
  TempFolder folder;
  const fs::path root = folder.Path() / "game";
  MakeGame(root);
  // The added "." and trailing slash must not show in the result, whose root is the canonical
  // path.
  const corvane::frontend::GameRootInfo info = corvane::frontend::InspectGameRoot(root / "." / "");
  ASSERT_TRUE(info.valid) << info.error;
  EXPECT_EQ(info.error, "");
  EXPECT_EQ(info.root, fs::weakly_canonical(root));
  EXPECT_EQ(info.main_dol, info.root / "sys" / "main.dol");
  EXPECT_EQ(info.main_rel, info.root / "files" / "_Main.rel");
  EXPECT_EQ(info.disc_id, "DKVN35");
  EXPECT_EQ(info.game_name, "Velmora Tidecoat");
  EXPECT_FALSE(info.is_wii);
  EXPECT_EQ(info.dol_entry, 0x80003100u);
  EXPECT_EQ(info.main_dol_sha256, Sha256Sum(root / "sys" / "main.dol"));
  EXPECT_EQ(info.main_rel_sha256, Sha256Sum(root / "files" / "_Main.rel"));
  EXPECT_EQ(info.files_sha256, PythonFolderDigest(root / "files"));

  // A file's digest is the digest of its bytes (the hashing itself is tested in Common).
  WriteBytes(folder.Path() / "blob", Bytes(1000003, 0x5A));
  // The size is odd, so reading in blocks of an even size ends with a partial block.
  EXPECT_EQ(corvane::frontend::Sha256OfFile(folder.Path() / "blob"),
            Sha256Sum(folder.Path() / "blob"));

  // A rename changes the folder digest though no content changes.
  const std::string before = info.files_sha256;
  // The new name still sorts before a/b, so the order of the files stays the same and only one
  // byte of a path differs.
  fs::rename(root / "files" / "a.b", root / "files" / "a.c");
  const std::optional<std::string> after = corvane::frontend::HashFilesDirectory(root / "files");
  ASSERT_TRUE(after);
  EXPECT_NE(*after, before);
  EXPECT_EQ(*after, PythonFolderDigest(root / "files"));

  // An existing folder without files still has a digest, whereas a missing one gives nullopt, so
  // the two can be told apart.
  fs::create_directories(folder.Path() / "nofiles");
  EXPECT_EQ(corvane::frontend::HashFilesDirectory(folder.Path() / "nofiles"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(corvane::frontend::HashFilesDirectory(folder.Path() / "missing"), std::nullopt);
  EXPECT_EQ(corvane::frontend::ReadFileBytes(folder.Path() / "missing"), std::nullopt);
}

// Runs every case on a new valid game changed in one respect and compares the exact error. Two
// further inspections after the table cover games that are valid though unusual.
TEST(GameRootTest, InspectionCases)
{
  using Change = std::function<void(const fs::path& root)>;
  // Turns an edit of the header bytes into a change of the game folder. The edit is captured by
  // value because the returned function runs later, when the parameter no longer exists.
  const auto boot = [](std::function<void(Bytes&)> edit)
  {
    return [edit](const fs::path& root)
    {
      Bytes header = BootHeader();
      edit(header);
      WriteBytes(root / "sys" / "boot.bin", header);
    };
  };
  // The same for main.dol, beginning each time with the valid executable.
  const auto dol = [](std::function<void(Bytes&)> edit)
  {
    return [edit](const fs::path& root)
    {
      Bytes executable = Dol();
      edit(executable);
      WriteBytes(root / "sys" / "main.dol", executable);
    };
  };
  struct Case
  {
    const char* name;
    Change change;
    // Empty when the changed game must still be valid.
    std::string error;
  };
  // The section limits are tried at their edges. Text at 0x100 with size 0x101 ends at 0x201, one
  // byte past the file. Offset 0xFFFFFFF0 plus 0x100 is 0xF0 in 32 bits, which would look as if it
  // were inside the file. Data at 0xFFFFFF00 ends exactly at 2^32 and is allowed, while one byte
  // higher is not. The entry 0x80003200 is the first address after the text, so it is already
  // outside.
  const Case cases[] = {
      {"no root", [](const fs::path& root) { fs::remove_all(root); },
       "game root is not a readable directory"},
      {"root is a file",
       [](const fs::path& root)
       {
         fs::remove_all(root);
         WriteBytes(root, Bytes{1});
       },
       "game root is not a readable directory"},
      {"no main.dol and no boot.bin",
       [](const fs::path& root)
       {
         // With both files gone the error names main.dol, which fixes which of the two is reported
         // first.
         fs::remove(root / "sys" / "main.dol");
         fs::remove(root / "sys" / "boot.bin");
       },
       "missing sys/main.dol"},
      {"no files", [](const fs::path& root) { fs::remove_all(root / "files"); },
       "missing files directory"},
      {"no boot.bin", [](const fs::path& root) { fs::remove(root / "sys" / "boot.bin"); },
       "missing or malformed sys/boot.bin"},
      {"boot.bin of 95 bytes", boot([](Bytes& b) { b.resize(95); }),
       "missing or malformed sys/boot.bin"},
      {"boot.bin of 96 bytes", boot([](Bytes& b) { b.resize(96); }), ""},
      {"boot.bin is a folder",
       [](const fs::path& root)
       {
         fs::remove(root / "sys" / "boot.bin");
         fs::create_directories(root / "sys" / "boot.bin");
       },
       "missing or malformed sys/boot.bin"},
      {"main.dol of 255 bytes", dol([](Bytes& d) { d.resize(255); }), "malformed sys/main.dol"},
      {"text at file offset 0", dol([](Bytes& d) { Common::PutBE32(d, 0x00, 0); }),
       "malformed DOL section table"},
      {"text at address 0", dol([](Bytes& d) { Common::PutBE32(d, 0x48, 0); }),
       "malformed DOL section table"},
      {"text past the file end", dol([](Bytes& d) { Common::PutBE32(d, 0x90, 0x101); }),
       "malformed DOL section table"},
      {"text offset plus size wraps 32 bits",
       dol([](Bytes& d) { Common::PutBE32(d, 0x00, 0xFFFFFFF0); }), "malformed DOL section table"},
      {"text ends at the file end", dol([](Bytes& d) { d.resize(0x200); }), ""},
      {"data section ends at 2^32", dol([](Bytes& d) { AddDataSection(d, 0xFFFFFF00); }), ""},
      {"data section past 2^32", dol([](Bytes& d) { AddDataSection(d, 0xFFFFFF01); }),
       "malformed DOL section table"},
      {"entry in a data section",
       dol(
           [](Bytes& d)
           {
             // The address lies in a valid section, but only text sections may hold the entry
             // point.
             AddDataSection(d, 0x80100000);
             Common::PutBE32(d, 0xE0, 0x80100000);
           }),
       "DOL entry point is outside its text sections"},
      {"entry at the text end", dol([](Bytes& d) { Common::PutBE32(d, 0xE0, 0x80003200); }),
       "DOL entry point is outside its text sections"},
      {"disc ID with a dash", boot([](Bytes& b) { b[3] = '-'; }),
       "invalid six-character disc ID in boot.bin"},
      {"no magic", boot([](Bytes& b) { Common::PutBE32(b, 0x1C, 0); }),
       "boot.bin has neither Wii nor GameCube disc magic"},
      {"_Main.rel is a folder",
       [](const fs::path& root)
       {
         // A missing _Main.rel is accepted further down; one that exists but is not a regular file
         // is an error.
         fs::remove(root / "files" / "_Main.rel");
         fs::create_directories(root / "files" / "_Main.rel");
       },
       "can't hash files/_Main.rel"},
      // Opening a FIFO for reading would wait for a writer for ever.
      {"boot.bin is a FIFO",
       [](const fs::path& root)
       {
         fs::remove(root / "sys" / "boot.bin");
         // On failure this returns from the lambda only, and the case then goes on to its
         // inspection.
         ASSERT_EQ(mkfifo((root / "sys" / "boot.bin").c_str(), 0600), 0);
       },
       "missing or malformed sys/boot.bin"},
      {"_Main.rel is a FIFO",
       [](const fs::path& root)
       {
         fs::remove(root / "files" / "_Main.rel");
         ASSERT_EQ(mkfifo((root / "files" / "_Main.rel").c_str(), 0600), 0);
       },
       "can't hash files/_Main.rel"},
      {"files holds a link loop",
       [](const fs::path& root) { fs::create_symlink("loop", root / "files" / "loop"); },
       "can't hash the files directory"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no change is carried over to the next.
    TempFolder folder;
    const fs::path root = folder.Path() / "game";
    MakeGame(root);
    c.change(root);
    const corvane::frontend::GameRootInfo info = corvane::frontend::InspectGameRoot(root);
    EXPECT_EQ(info.error, c.error);
    EXPECT_EQ(info.valid, c.error.empty());
  }

  TempFolder folder;
  const fs::path root = folder.Path() / "game";
  MakeGame(root);
  // The file is optional: the game stays valid, and its path and digest are left empty.
  fs::remove(root / "files" / "_Main.rel");
  // The name has only spaces and a tab before the zeros, so nothing is left after trimming.
  WriteBytes(root / "sys" / "boot.bin", BootHeader("DKVN35", "    \t"));
  // The 64 characters fill the bytes from 0x20 up to 0x60, which is 96, the shortest header
  // accepted above. The whole name must come back.
  Bytes wii = BootHeader("RVLE01", std::string(64, 'W'));
  // The GameCube magic set by BootHeader stays in place, so this header carries both.
  Common::PutBE32(wii, 0x18, 0x5D1C9EA3);
  corvane::frontend::GameRootInfo info = corvane::frontend::InspectGameRoot(root);
  ASSERT_TRUE(info.valid);
  EXPECT_EQ(info.game_name, "DKVN35") << "a blank name gives the disc ID";
  EXPECT_TRUE(info.main_rel.empty());
  EXPECT_TRUE(info.main_rel_sha256.empty());
  WriteBytes(root / "sys" / "boot.bin", wii);
  info = corvane::frontend::InspectGameRoot(root);
  ASSERT_TRUE(info.valid);
  EXPECT_TRUE(info.is_wii) << "both magics count as Wii";
  EXPECT_EQ(info.game_name, std::string(64, 'W'));
}

// A large file below "files" is hashed in pieces, never held whole.
TEST(GameRootTest, LargeFilesAreHashedInBoundedMemory)
{
  TempFolder folder;
  const fs::path root = folder.Path() / "game";
  MakeGame(root);
  // This is 256 MiB. truncate extends the file without writing data, so on file systems with
  // sparse files it takes hardly any disk space.
  constexpr off_t kSparseSize = off_t{256} << 20;
  ASSERT_EQ(truncate((root / "files" / "_Main.rel").c_str(), kSparseSize), 0);
  // Computed before the child starts, so the tool's work is no part of the measurement.
  const std::string expected = Sha256Sum(root / "files" / "_Main.rel");
  // ru_maxrss is a peak that never falls, so a high peak from earlier work in the test process
  // could hide the growth measured here. The child returns 1 for a wrong result and 2 for too much
  // memory.
  const int status = RunInChild(
      [&]
      {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const corvane::frontend::GameRootInfo info = corvane::frontend::InspectGameRoot(root);
        // The growth allowed is a quarter of the file: 2^28 bytes are 262144 KiB, so the limit is
        // 65536 KiB. Holding the whole file in memory would go far past it.
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        if (!info.valid || info.main_rel_sha256 != expected)
          return 1;
        // ru_maxrss counts KiB.
        return after.ru_maxrss - before.ru_maxrss < (kSparseSize >> 10) / 4 ? 0 : 2;
      });
  EXPECT_EQ(status, 0);
}

// Compares the exit code and the full message, including its final newline, for the supported game
// and for each way to be refused.
TEST(GameRootTest, ReleaseCheckMessagesAndExitCodes)
{
  TempFolder pristine;
  MakeGame(pristine.Path() / "game");
  // Dol() gives the same bytes on every call, so this digest from one game fits the unchanged
  // main.dol of all the others.
  const std::string pin = Sha256Sum(pristine.Path() / "game" / "sys" / "main.dol");

  struct Case
  {
    const char* name;
    std::function<void(const fs::path&)> change;
    int exit_code;
    std::string message;
  };
  // The GALE01 case leaves main.dol matching the pin, so the disc ID is the only reason to refuse
  // it.
  const Case cases[] = {
      {"supported release", [](const fs::path&) {}, 0, ""},
      {"missing boot.bin", [](const fs::path& root) { fs::remove(root / "sys" / "boot.bin"); }, 2,
       "invalid game: missing or malformed sys/boot.bin\n"},
      {"wrong disc ID",
       [](const fs::path& root) { WriteBytes(root / "sys" / "boot.bin", BootHeader("GALE01")); }, 2,
       "unsupported disc ID: expected DKVN35, got GALE01\n"},
      {"other main.dol",
       [](const fs::path& root)
       {
         Bytes other = Dol();
         // Offset 0x180 is in the section's bytes, behind the header tables. The executable stays
         // well formed and passes inspection, and only its digest differs from the pin.
         other[0x180] ^= 1;
         WriteBytes(root / "sys" / "main.dol", other);
       },
       2, "unsupported main DOL: this release requires its pinned game build\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    MakeGame(folder.Path() / "game");
    c.change(folder.Path() / "game");
    const corvane::runner::ReleaseCheckResult result =
        corvane::runner::CheckGameRelease(folder.Path() / "game", pin);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.message, c.message);
  }

  // An unreadable file below "files"; the check runs unprivileged so the mode binds.
  TempFolder folder;
  MakeGame(folder.Path() / "game");
  // Only the folder digest needs this file, so the message must name the files directory and not
  // one of the system files.
  ASSERT_EQ(chmod((folder.Path() / "game" / "files" / "a" / "b").c_str(), 0), 0);
  const int status = RunInChild(
      [&]
      {
        const corvane::runner::ReleaseCheckResult result =
            corvane::runner::CheckGameRelease(folder.Path() / "game", pin);
        return result.exit_code == 2 &&
                       result.message == "invalid game: can't hash the files directory\n"
                   ? 0
                   : 1;
      },
      true);
  EXPECT_EQ(status, 0);
}
} // namespace
