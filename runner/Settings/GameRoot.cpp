/*
 * Decides whether a folder is a usable extracted disc and fingerprints its parts with SHA-256.
 * InspectGameRoot goes from cheap to costly: it resolves the root, looks for the expected files,
 * checks the boot header and main.dol, and only then hashes _Main.rel and the whole files tree.
 * The first failure it detects ends it through Invalid, which drops what was gathered so far. File
 * contents come through RegularFile: ReadFileStart keeps a bounded start of a file in memory,
 * while HashFile streams the file in pieces.
 */
#include "runner/Settings/GameRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/Crypto/SHA256.h"
#include "DiscIO/Volume/DolImage.h"
#include "runner/Settings/RegularFile.h"

namespace corvane::frontend
{
namespace fs = std::filesystem;

namespace
{
// Ends exactly where the name field does: 0x20 + 64 = 96. The one size check against it therefore
// covers the later reads of the disc ID, both magic words and the name.
constexpr size_t kBootHeaderSize = 96;
constexpr size_t kDiscIdLength = 6;
constexpr size_t kWiiMagicAt = 0x18;
constexpr size_t kGameCubeMagicAt = 0x1C;
constexpr uint32_t kWiiMagic = 0x5D1C9EA3;
constexpr uint32_t kGameCubeMagic = 0xC2339F3D;
constexpr size_t kGameNameAt = 0x20;
constexpr size_t kGameNameLength = 64;

// Plain ranges keep the answer independent of the C locale, unlike std::isalnum.
bool IsAsciiAlnum(uint8_t c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsCWhitespace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The check's texts for the faults of the game-root policy; none for a sound file.
std::string DolErrorText(DiscIO::DolImage::Fault fault)
{
  using Fault = DiscIO::DolImage::Fault;
  switch (fault)
  {
  case Fault::None:
    return {};
  case Fault::FileTooShort:
  case Fault::FileTooLong:
    return "malformed sys/main.dol";
  case Fault::EntryOutsideText:
    return "DOL entry point is outside its text sections";
  default:
    return "malformed DOL section table";
  }
}

// Cuts the fixed-width field at its first zero byte, or takes all 64 bytes when there is none,
// then strips trailing whitespace. A blank field falls back to the disc ID. The caller must pass
// at least kBootHeaderSize bytes.
std::string GameName(const std::vector<uint8_t>& boot, const std::string& disc_id)
{
  const auto* field = reinterpret_cast<const char*>(boot.data() + kGameNameAt);
  std::string name(field, std::find(field, field + kGameNameLength, '\0'));
  while (!name.empty() && IsCWhitespace(name.back()))
    name.pop_back();
  return name.empty() ? disc_id : name;
}

// Starts from a fresh record, so a failed check returns no half-filled paths or digests beside its
// error.
GameRootInfo Invalid(std::string error)
{
  GameRootInfo info;
  info.error = std::move(error);
  return info;
}
} // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes)
{
  return Common::SHA256::DigestToString(Common::SHA256::CalculateDigest(bytes));
}

namespace
{
constexpr size_t kHashPiece = 1 << 20;

// The file's first bytes, at most limit of them; nothing when it is no regular file.
std::optional<std::vector<uint8_t>> ReadFileStart(const fs::path& path, uint64_t limit)
{
  RegularFile file(path);
  if (!file.IsOpen())
    return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(file.Size(), limit)));
  const std::optional<size_t> got = file.Read(bytes);
  if (!got)
    return std::nullopt;
  // A file that shrank after opening yields fewer bytes than its size promised; without this cut
  // the buffer would end in zeros that were never read.
  bytes.resize(*got);
  return bytes;
}

struct FileDigest
{
  // Counted while hashing, not taken from the file's metadata, so size and digest describe the
  // same bytes.
  uint64_t size;
  std::string digest;
};

// Hashes the file a piece at a time, so that its size never decides the memory used.
std::optional<FileDigest> HashFile(const fs::path& path)
{
  RegularFile file(path);
  if (!file.IsOpen())
    return std::nullopt;
  Common::SHA256::Context context;
  std::vector<uint8_t> piece(kHashPiece);
  uint64_t size = 0;
  while (true)
  {
    const std::optional<size_t> got = file.Read(piece);
    if (!got)
      return std::nullopt;
    if (*got == 0)
      break;
    // A short piece leaves older bytes at the end of the buffer, so only the part just read may be
    // hashed.
    context.Update(std::span(piece).first(*got));
    size += *got;
  }
  return FileDigest{size, Common::SHA256::DigestToString(context.Finish())};
}
} // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const fs::path& path)
{
  return ReadFileStart(path, std::numeric_limits<uint64_t>::max());
}

std::optional<std::string> Sha256OfFile(const fs::path& path)
{
  std::optional<FileDigest> file = HashFile(path);
  if (!file)
    return std::nullopt;
  return std::move(file->digest);
}

std::optional<std::string> HashFilesDirectory(const fs::path& folder)
{
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return std::nullopt;
  const fs::path base = fs::weakly_canonical(folder, error);
  if (error)
    return std::nullopt;

  struct Entry
  {
    std::string relative;
    fs::path path;
  };
  std::vector<Entry> files;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied,
                                        error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error))
  {
    // A dangling link is no regular file; any other failed status query fails the walk.
    const fs::file_status status = walk->status(error);
    if (status.type() == fs::file_type::not_found)
    {
      error.clear();
      continue;
    }
    if (error)
      return std::nullopt;
    if (!fs::is_regular_file(status))
      continue;
    // Resolved like the base, so that the two compare part by part. A linked file therefore enters
    // under its target's path.
    const fs::path canonical = fs::weakly_canonical(walk->path(), error);
    if (error)
      return std::nullopt;
    files.push_back({canonical.lexically_relative(base).generic_string(), walk->path()});
  }
  // A failed increment also ends the loop; this test tells a broken walk from a finished one.
  if (error)
    return std::nullopt;

  // Byte-wise order of the relative paths, a prefix first.
  std::sort(files.begin(), files.end(),
            [](const Entry& a, const Entry& b) { return a.relative < b.relative; });

  std::vector<uint8_t> stream;
  const auto append_length = [&stream](uint64_t length)
  {
    stream.resize(stream.size() + 8);
    Common::PutBE64(stream, stream.size() - 8, length);
  };
  for (const Entry& file : files)
  {
    const std::optional<FileDigest> digest = HashFile(file.path);
    if (!digest)
      return std::nullopt;
    // The lengths mark where each path ends, so neighbouring fields cannot run together. The path
    // "a/b.c" adds 8 bytes of length, 5 of path, 8 of file size and 64 digits of digest, 85 bytes
    // in all.
    append_length(file.relative.size());
    stream.insert(stream.end(), file.relative.begin(), file.relative.end());
    append_length(digest->size);
    stream.insert(stream.end(), digest->digest.begin(), digest->digest.end());
  }
  return Sha256Hex(stream);
}

GameRootInfo InspectGameRoot(const fs::path& root_path)
{
  std::error_code error;
  // weakly_canonical accepts a path that does not exist, so the directory test still has to
  // follow.
  const fs::path root = fs::weakly_canonical(root_path, error);
  if (error || !fs::is_directory(root, error))
    return Invalid("game root is not a readable directory");

  GameRootInfo info;
  info.root = root;
  info.main_dol = root / "sys" / "main.dol";
  if (!fs::is_regular_file(info.main_dol, error))
    return Invalid("missing sys/main.dol");
  const fs::path files = root / "files";
  if (!fs::is_directory(files))
    return Invalid("missing files directory");

  const std::optional<std::vector<uint8_t>> boot =
      ReadFileStart(root / "sys" / "boot.bin", kBootHeaderSize);
  // One byte past the limit lets an oversized file show itself by its length, without loading the
  // rest.
  const std::optional<std::vector<uint8_t>> dol =
      ReadFileStart(info.main_dol, DiscIO::DolImage::kMaxFileSize + 1);
  if (!boot || boot->size() < kBootHeaderSize)
    return Invalid("missing or malformed sys/boot.bin");
  if (!dol)
    return Invalid("malformed sys/main.dol");
  const DiscIO::DolImage::Verdict verdict =
      DiscIO::DolImage::Validate(*dol, DiscIO::DolImage::Policy::GameRoot);
  if (!verdict)
    return Invalid(DolErrorText(verdict.fault));
  // Parse has to stay behind the verdict, as its result is dereferenced without a test.
  info.dol_entry = DiscIO::DolImage::Parse(*dol)->GetHeader().entry_point;

  if (!std::all_of(boot->begin(), boot->begin() + kDiscIdLength, IsAsciiAlnum))
    return Invalid("invalid six-character disc ID in boot.bin");
  info.disc_id.assign(boot->begin(), boot->begin() + kDiscIdLength);
  info.game_name = GameName(*boot, info.disc_id);

  if (Common::GetBE32(*boot, kWiiMagicAt) == kWiiMagic)
    info.is_wii = true;
  else if (Common::GetBE32(*boot, kGameCubeMagicAt) != kGameCubeMagic)
    return Invalid("boot.bin has neither Wii nor GameCube disc magic");

  // Hashes the bytes validated above instead of reading the file again, so the digest belongs to
  // the image that was checked.
  info.main_dol_sha256 = Sha256Hex(*dol);

  const fs::path main_rel = files / "_Main.rel";
  if (fs::exists(main_rel))
  {
    // An absent file leaves both fields empty, but one that exists and cannot be read fails the
    // check.
    const std::optional<std::string> digest = Sha256OfFile(main_rel);
    if (!digest)
      return Invalid("can't hash files/_Main.rel");
    info.main_rel = main_rel;
    info.main_rel_sha256 = *digest;
  }

  const std::optional<std::string> files_digest = HashFilesDirectory(files);
  if (!files_digest)
    return Invalid("can't hash the files directory");
  info.files_sha256 = *files_digest;
  info.valid = true;
  return info;
}
} // namespace corvane::frontend
