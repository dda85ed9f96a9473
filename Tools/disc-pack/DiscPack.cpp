/*
 * Checks a DOL, an apploader ELF, a files folder, a game ID and a title, and turns them into a
 * game folder and, on request, a disc image. Pack drives the work: it runs the checks, builds the
 * folder in a staging directory, reads that back through DirectoryBlobReader for the final header
 * and file table, and renames the results into place. Helpers that can fail return false and leave
 * a reason in the error string. CheckOutputs must pass before anything is created or deleted, and
 * the image must be written before the staging folders are moved.
 */
#include "DiscPack.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "DiscIO/Blob/DirectoryBlob.h"
#include "GuestImage.h"

namespace DiscPack
{
namespace
{
namespace fs = std::filesystem;

// BuildApploaderImage subtracts this from a segment's address to find the segment's place in the
// image.
constexpr u32 kApploaderAddress = 0x81200000;
// The apploader's build date; fixed, so that the same sources give the same disc.
constexpr char kApploaderDate[] = "2026/12/26";
constexpr size_t kBootSize = 0x440;
constexpr size_t kBI2Size = 0x2000;
constexpr u32 kGameCubeMagic = 0xC2339F3D;
constexpr u32 kRegionNTSCU = 1;
// The title starts at 0x20 in the header, so 0x3DF bytes end at 0x3FE and the byte at 0x3FF stays
// zero to end the text.
constexpr size_t kTitleMax = 0x3E0 - 1;
constexpr u64 kCopyChunk = 0x100000;

bool ReadFile(const std::string& path, std::vector<u8>& data, std::string& error)
{
  File::IOFile file(path, "rb");
  const u64 size = file.IsOpen() ? file.GetSize() : 0;
  data.resize(size);
  // Opening does not prove that the path is a regular file, since a folder can be opened for
  // reading on some POSIX systems; IsFile refuses that case. An empty file passes here and is left
  // for the image parser to judge.
  if (!file.IsOpen() || !File::IsFile(path) || !file.ReadBytes(data.data(), size))
  {
    error = fmt::format("{}: cannot read the file", path);
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::vector<u8>& data, std::string& error)
{
  File::IOFile file(path, "wb");
  // Close is part of the test because buffered bytes may reach the disk only then, so a full disk
  // can first show up here.
  if (!file.IsOpen() || !file.WriteBytes(data.data(), data.size()) || !file.Close())
  {
    error = fmt::format("{}: cannot write the file", path);
    return false;
  }
  return true;
}

// MakeBootHeader copies the ID and the title with no length checks of its own, so these limits
// must hold before it runs.
bool CheckInputs(const Inputs& inputs, std::string& error)
{
  if (inputs.game_id.size() != 6 ||
      !std::all_of(inputs.game_id.begin(), inputs.game_id.end(),
                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
  {
    error = fmt::format("game ID '{}' is not six capital letters or digits", inputs.game_id);
    return false;
  }
  if (inputs.title.size() > kTitleMax)
  {
    error = fmt::format("the title is longer than {} bytes", kTitleMax);
    return false;
  }
  if (!File::IsDirectory(inputs.files_path))
  {
    error = fmt::format("{}: not a folder", inputs.files_path);
    return false;
  }
  return true;
}

// A path with its links resolved as far as it exists, so that two spellings of one place agree.
fs::path Resolved(const std::string& path)
{
  std::error_code error;
  // weakly_canonical accepts a path whose last parts do not exist yet, which is usual for an
  // output. If it fails, the fallback makes the path absolute and tidies it as text, without
  // resolving links.
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error)
    resolved = fs::absolute(path, error).lexically_normal();
  return resolved;
}

// Whether inner is outer or lies inside it, compared name by name.
bool IsWithin(const fs::path& inner, const fs::path& outer)
{
  // Comparing whole names keeps /a/bc from counting as inside /a/b, which a plain string prefix
  // test would get wrong. Equal paths count as within.
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++a, ++b)
  {
    // A trailing separator leaves an empty last name.
    if (b->empty() && std::next(b) == outer.end())
      break;
    if (a == inner.end() || *a != *b)
      return false;
  }
  return true;
}

// Every output is refused when it is an input, holds one or lies inside one: the old outputs are
// replaced as a whole, and an input must never be among what is replaced.
bool CheckOutputs(const Inputs& inputs, const std::vector<std::string>& outputs, std::string& error)
{
  const std::pair<const char*, const std::string*> named_inputs[] = {
      {"--dol", &inputs.dol_path},
      {"--apploader", &inputs.apploader_path},
      {"--files", &inputs.files_path}};
  for (const std::string& output : outputs)
  {
    const fs::path out = Resolved(output);
    for (const auto& [option, input] : named_inputs)
    {
      const fs::path in = Resolved(*input);
      // Equality is tested first because IsWithin is also true for equal paths. With --files at
      // out/files/src, the output out/files gives "contains"; with --files at out, it gives "lies
      // inside".
      const char* relation = out == in           ? "is"
                             : IsWithin(in, out) ? "contains"
                             : IsWithin(out, in) ? "lies inside"
                                                 : nullptr;
      if (relation != nullptr)
      {
        error = fmt::format("{}: the output {} the input {} {}; choose an output apart from the "
                            "inputs",
                            output, relation, option, *input);
        return false;
      }
    }
  }
  return true;
}

// Bytes not set here stay zero, among them the file table's offset and size at 0x424 and 0x428.
// Pack later replaces this header with the one read back from the finished folder.
std::vector<u8> MakeBootHeader(const Inputs& inputs)
{
  std::vector<u8> boot(kBootSize, 0);
  std::memcpy(boot.data(), inputs.game_id.data(), inputs.game_id.size());
  Common::PutBE32(boot, 0x1C, kGameCubeMagic);
  std::memcpy(boot.data() + 0x20, inputs.title.data(), inputs.title.size());
  return boot;
}

// The target folder must already exist: Pack creates the top one, and the recursion creates a
// subfolder before it descends into it.
bool CopyTree(const std::string& from, const std::string& to, std::string& error)
{
  const File::TreeEntry tree = File::ScanDirectoryTree(from, true);
  for (const File::TreeEntry& entry : tree.children)
  {
    const std::string target = to + "/" + entry.virtual_name;
    if (entry.is_directory)
    {
      if (!File::CreateDir(target) || !CopyTree(entry.physical_name, target, error))
      {
        // A failure deeper down has already named the entry concerned, so that message is kept.
        if (error.empty())
          error = fmt::format("{}: cannot create the folder", target);
        return false;
      }
    }
    else if (!File::CopyRegularFile(entry.physical_name, target))
    {
      error = fmt::format("{}: cannot copy to {}", entry.physical_name, target);
      return false;
    }
  }
  return true;
}

bool WriteIso(DiscIO::BlobReader& blob, const std::string& temporary, const std::string& iso_path,
              std::string& error)
{
  File::IOFile iso(temporary, "wb");
  std::vector<u8> chunk(kCopyChunk);
  bool ok = iso.IsOpen();
  // The last chunk is cut to what remains: 0x280000 bytes go out as 0x100000, 0x100000 and
  // 0x80000. The first failed read or write clears ok and ends the loop.
  for (u64 offset = 0; ok && offset < blob.GetDataSize(); offset += kCopyChunk)
  {
    const u64 length = std::min(kCopyChunk, blob.GetDataSize() - offset);
    ok = blob.Read(offset, length, chunk.data()) && iso.WriteBytes(chunk.data(), length);
  }
  if (!ok || !iso.Close())
  {
    // The message names the path the user gave, not the temporary file being written.
    error = fmt::format("{}: cannot write the disc image", iso_path);
    return false;
  }
  return true;
}

// Moves staging/<name> over folder/<name>; the old one goes into the staging folder, and comes
// back when the new one cannot be moved.
bool MoveIntoPlace(const std::string& staging, const std::string& folder, const char* name,
                   std::string& error)
{
  const std::string target = folder + "/" + name;
  const std::string old = staging + "/old-" + name;
  const bool had_old = File::Exists(target);
  // The old folder has to move away first, since a POSIX rename does not replace a folder that has
  // content.
  if (had_old && !File::Rename(target, old))
  {
    error = fmt::format("{}: cannot move the old folder aside", target);
    return false;
  }
  if (!File::Rename(staging + "/" + name, target))
  {
    if (had_old)
      File::Rename(old, target);
    error = fmt::format("{}: cannot move the new folder into place", target);
    return false;
  }
  return true;
}

} // namespace

bool BuildApploaderImage(const std::vector<u8>& elf, std::vector<u8>& image, std::string& error)
{
  const auto program = GuestMachine::ParseGuestImage(elf, error);
  if (!program)
    return false;
  // The parser takes DOL files too, as Pack relies on for the main executable, so a successful
  // parse does not show that this is an ELF.
  if (elf.size() < 4 || std::memcmp(elf.data(),
                                    "\x7F"
                                    "ELF",
                                    4) != 0)
  {
    error = "the apploader must be an ELF file";
    return false;
  }
  u32 end = kApploaderAddress;
  for (const GuestMachine::GuestSegment& segment : program->segments)
  {
    // The lower bound is tested first, so the unsigned subtraction after it cannot wrap. The size
    // limit likewise keeps address plus size within 32 bits when end is computed below.
    if (segment.address < kApploaderAddress || segment.memory_size > 0x100000 ||
        segment.address - kApploaderAddress > 0x100000)
    {
      error = fmt::format("apploader segment at {:#010x} is outside 0x81200000-0x81300000",
                          segment.address);
      return false;
    }
    end = std::max(end, segment.address + segment.memory_size);
  }
  // With no segments, end is still the load address and no entry point can pass this test.
  if (program->entry_point < kApploaderAddress || program->entry_point >= end)
  {
    error = fmt::format("apploader entry point {:#010x} is outside its code", program->entry_point);
    return false;
  }
  // Rounds the code size up to a multiple of 32: 0x1234 + 31 is 0x1253, and clearing the low five
  // bits gives 0x1240. The zero fill below then covers both the BSS and this padding.
  const u32 size = (end - kApploaderAddress + 31) & ~31u;
  image.assign(0x20 + size, 0);
  std::memcpy(image.data(), kApploaderDate, sizeof(kApploaderDate) - 1);
  Common::PutBE32(image, 0x10, program->entry_point);
  Common::PutBE32(image, 0x14, size);
  Common::PutBE32(image, 0x18, 0);
  for (const GuestMachine::GuestSegment& segment : program->segments)
  {
    // Code follows the 0x20-byte header, so a segment at 0x81200100 starts at image offset 0x120.
    std::copy(segment.bytes.begin(), segment.bytes.end(),
              image.begin() + 0x20 + (segment.address - kApploaderAddress));
  }
  return true;
}

bool Pack(const Inputs& inputs, const std::string& folder, const std::string& iso_path,
          std::string& error)
{
  if (!CheckInputs(inputs, error))
    return false;
  std::vector<u8> dol;
  if (!ReadFile(inputs.dol_path, dol, error))
    return false;
  // Tested before parsing, because the parser would accept an ELF here and main.dol would then
  // hold the wrong format.
  if (dol.size() >= 4 && std::memcmp(dol.data(),
                                     "\x7F"
                                     "ELF",
                                     4) == 0)
  {
    error = fmt::format("{}: an ELF file, not a DOL", inputs.dol_path);
    return false;
  }
  // Parser messages do not come with a path from here, so they are collected apart and joined to
  // the input's name.
  std::string reason;
  if (!GuestMachine::ParseGuestImage(dol, reason))
  {
    error = fmt::format("{}: not a valid DOL: {}", inputs.dol_path, reason);
    return false;
  }
  std::vector<u8> apploader_elf;
  std::vector<u8> apploader;
  if (!ReadFile(inputs.apploader_path, apploader_elf, error))
    return false;
  if (!BuildApploaderImage(apploader_elf, apploader, reason))
  {
    error = fmt::format("{}: {}", inputs.apploader_path, reason);
    return false;
  }

  // Everything is built under names of its own beside the outputs, then moved into place.
  const std::string staging = fmt::format("{}/.disc-pack-{}", folder, getpid());
  // Lies in the same directory as the final image, so the last step can be a rename instead of a
  // second copy. It stays empty when no image is wanted, and fail checks for that.
  const std::string iso_temporary =
      iso_path.empty() ? std::string() : fmt::format("{}.disc-pack-{}.tmp", iso_path, getpid());
  // The staging folder is listed too because it is deleted recursively. The game folder itself is
  // not, so an input may sit elsewhere in it, such as in out/src.
  std::vector<std::string> outputs = {folder + "/sys", folder + "/files", staging};
  if (!iso_path.empty())
    outputs.insert(outputs.end(), {iso_path, iso_temporary});
  if (!CheckOutputs(inputs, outputs, error))
    return false;
  if (!iso_path.empty())
  {
    // The image would be replaced along with the folder it lies in.
    const fs::path iso = Resolved(iso_path);
    for (const char* name : {"sys", "files"})
    {
      if (IsWithin(iso, Resolved(folder + "/" + name)))
      {
        error = fmt::format("{}: the disc image lies inside the game folder's {}/", iso_path, name);
        return false;
      }
    }
  }

  // Takes the reason by value, since callers pass error itself and the lambda then moves the text
  // back into it. It returns false so that a caller can clean up and leave in one statement.
  const auto fail = [&](std::string reason)
  {
    File::DeleteDirRecursively(staging);
    if (!iso_temporary.empty())
      File::Delete(iso_temporary, true);
    error = std::move(reason);
    return false;
  };
  // Process numbers get reused, so a stopped earlier run may have left a folder of this name; its
  // files must not mix with the new ones.
  if (File::Exists(staging))
    File::DeleteDirRecursively(staging);
  const std::string sys = staging + "/sys";
  const std::string files = staging + "/files";
  if (!File::CreateDirs(sys) || !File::CreateDirs(files))
    return fail(fmt::format("{}: cannot create the game folder", folder));
  std::vector<u8> bi2(kBI2Size, 0);
  Common::PutBE32(bi2, 0x18, kRegionNTSCU);
  if (!WriteFile(sys + "/boot.bin", MakeBootHeader(inputs), error) ||
      !WriteFile(sys + "/bi2.bin", bi2, error) ||
      !WriteFile(sys + "/apploader.img", apploader, error) ||
      !WriteFile(sys + "/main.dol", dol, error) || !CopyTree(inputs.files_path, files, error))
  {
    return fail(error);
  }

  {
    // The folder read as a disc places the DOL and the files; the header and the file table
    // written back are the ones of that disc, so folder and image agree.
    const std::unique_ptr<DiscIO::DirectoryBlobReader> blob =
        DiscIO::DirectoryBlobReader::Create(sys + "/main.dol");
    std::vector<u8> header(kBootSize);
    if (!blob || !blob->Read(0, kBootSize, header.data()))
      return fail(fmt::format("{}: the folder does not read as a disc", folder));
    // Both words come from the header read through the blob, which knows where the file table was
    // placed. They are used as a byte offset and a byte count.
    const u32 fst_offset = Common::GetBE32(header, 0x424);
    const u32 fst_size = Common::GetBE32(header, 0x428);
    std::vector<u8> fst(fst_size);
    if (!blob->Read(fst_offset, fst_size, fst.data()))
      return fail(fmt::format("{}: cannot read the file table back", folder));
    if (!WriteFile(sys + "/boot.bin", header, error) || !WriteFile(sys + "/fst.bin", fst, error))
      return fail(error);
    // Uses the same reader that supplied the header and file table, while the staging folder is
    // still at the path the reader was created from.
    if (!iso_path.empty() && !WriteIso(*blob, iso_temporary, iso_path, error))
      return fail(error);
  }

  if (!MoveIntoPlace(staging, folder, "sys", error))
    return fail(error);
  if (!MoveIntoPlace(staging, folder, "files", error))
  {
    // The old sys/ goes back beside the old files/.
    File::Rename(folder + "/sys", staging + "/sys");
    // MoveIntoPlace has already put back the old files/, so only sys/ is undone here. The new sys/
    // went back into staging for fail to delete, and old-sys exists only if there was a sys/
    // before this run.
    if (File::Exists(staging + "/old-sys"))
      File::Rename(staging + "/old-sys", folder + "/sys");
    return fail(error);
  }
  if (!iso_path.empty() && !File::Rename(iso_temporary, iso_path))
    return fail(fmt::format("{}: cannot move the disc image into place", iso_path));
  // This also removes old-sys and old-files, the replaced folders that MoveIntoPlace parked here.
  File::DeleteDirRecursively(staging);
  return true;
}
} // namespace DiscPack
