/*
 * Imports a disc image as the "Game" folder beside the executable. ExtractDisc checks the disc ID,
 * returns early when a matching extraction is already there, and otherwise exports into a staging
 * folder, verifies that copy and renames it into place. The local Import class reports through the
 * shared ExtractionState, and each exit of ExtractDisc goes through its Fail or Succeed, which
 * clear busy. ExtractionThreadProc runs the same import from a job the worker owns.
 */
#include "launcher/DiscImport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Common/FileSystem/UTF8Path.h"
#include "DiscIO/Volume/DiscExtractor.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"
#include "launcher/LauncherFolders.h"
#include "runner/Settings/GameRoot.h"
#include "runner/Settings/ReleaseCheck.h"

namespace fs = std::filesystem;

namespace corvane::launcher
{
namespace
{
constexpr std::string_view kGameFolderName = "Game";
constexpr std::size_t kDiscIdLength = 6;

void WriteProgress(double fraction, std::string_view text)
{
  // Flushed line by line, so a program reading through a pipe sees each one at once. 0.05 with
  // "Extracting game files" prints "progress 0.050 Extracting game files".
  std::fputs(fmt::format("progress {:.3f} {}\n", fraction, text).c_str(), stdout);
  std::fflush(stdout);
}

// The inspection throws only when asking about a path fails oddly; that is a failed check too.
frontend::GameRootInfo Inspect(const fs::path& folder)
{
  try
  {
    return frontend::InspectGameRoot(folder);
  }
  catch (const fs::filesystem_error& error)
  {
    frontend::GameRootInfo info;
    info.error = error.what();
    return info;
  }
}

std::string FileTreeFailureText(const DiscIO::ExportTreeResult& result)
{
  switch (result.failure)
  {
  case DiscIO::ExportTreeFailure::UnsafeName:
    return "the disc image holds a file name that leaves the game folder";
  case DiscIO::ExportTreeFailure::NameClash:
    return "the disc image holds two entries named " + result.path;
  case DiscIO::ExportTreeFailure::WriteFailed:
  case DiscIO::ExportTreeFailure::None:
    break;
  }
  return "Orvex failed while extracting the game file " + result.path;
}

void RemoveFolder(const fs::path& folder)
{
  // Failures are dropped here; a folder that does not exist is no error for remove_all anyway.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

class Import
{
public:
  explicit Import(ExtractionState& state) : m_state(state) {}

  // Returns false so that ExtractDisc can end with it. errorText is set before busy is cleared, so
  // an observer that sees busy false finds the reason.
  bool Fail(const std::string& text)
  {
    m_state.PrintProgress(0, text);
    std::lock_guard lock(m_state.mutex);
    m_state.errorText = text;
    m_state.busy = false;
    return false;
  }

  void SetStatus(const std::string& text)
  {
    std::lock_guard lock(m_state.mutex);
    m_state.statusText = text;
  }

  bool Succeed(const fs::path& root, const char* text)
  {
    {
      std::lock_guard lock(m_state.mutex);
      m_state.extractedRoot = root;
      m_state.statusText = text;
      m_state.PrintProgress(1, text);
    }
    // Cleared last, after the root and the text are stored: a false busy tells the observer that
    // the result is there.
    m_state.busy = false;
    return true;
  }

  // Counts each file-tree entry and shows it; never stops the walk.
  bool ReportFileProgress(const std::string& path)
  {
    const uint32_t done = ++m_state.filesDone;
    std::string status = "Extracting " + path;
    {
      std::lock_guard lock(m_state.mutex);
      m_state.statusText = status;
    }
    // The file tree runs from 0.05 to 0.95, just under the 0.96 of the verification: 50 of 100
    // entries give 0.05 + 0.45 = 0.5.
    m_state.PrintProgress(0.05 + 0.9 * done / m_state.filesTotal, status);
    return false;
  }

private:
  ExtractionState& m_state;
};
} // namespace

// Must not take the mutex: Succeed calls this with the mutex held, and a std::mutex is not
// recursive.
void ExtractionState::PrintProgress(double fraction, std::string_view text) const
{
  if (printProgress)
    WriteProgress(fraction, text);
}

std::optional<std::string> OpenDiscImage(const std::string& image_path, std::string& error_text)
{
  // The volume is opened just for the check and closed on return; ExtractDisc opens the image
  // again to read from it.
  const std::unique_ptr<DiscIO::Volume> volume = DiscIO::CreateVolume(image_path);
  if (!volume)
  {
    error_text = "Orvex rejected the selected disc image";
    return std::nullopt;
  }
  const std::string id = volume->GetGameID(volume->GetGamePartition());
  if (id != runner::kSupportedDiscId)
  {
    error_text = "expected disc ID DKVN35; selected " + id;
    return std::nullopt;
  }
  return image_path;
}

std::string CheckPinnedRelease(const frontend::GameRootInfo& info,
                               std::string_view pinned_main_dol_sha256)
{
  if (info.disc_id != runner::kSupportedDiscId)
    return "expected disc ID DKVN35, found " + info.disc_id;
  if (info.main_dol_sha256 != pinned_main_dol_sha256)
    return "main DOL does not match the pinned release";
  return "";
}

bool ExtractDisc(const std::string& image_path, const fs::path& user_data_folder,
                 const fs::path& executable_folder, ExtractionState* state_pointer,
                 std::string_view pinned_main_dol_sha256)
{
  static_cast<void>(user_data_folder);
  ExtractionState& state = *state_pointer;
  Import import(state);

  const std::string opening =
      "Opening " + File::PathToUTF8(File::PathFromUTF8(image_path).filename());
  import.SetStatus(opening);
  state.PrintProgress(0, opening);

  std::string error;
  if (!OpenDiscImage(image_path, error))
    return import.Fail(error);

  const std::unique_ptr<DiscIO::Volume> volume = DiscIO::CreateVolume(image_path);
  if (!volume)
    return import.Fail("Orvex rejected the prepared disc image");
  const DiscIO::Partition partition = volume->GetGamePartition();
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(partition);
  const std::string id = volume->GetGameID(partition);
  if (file_system == nullptr || !file_system->IsValid())
    return import.Fail("Orvex could not read the game partition filesystem");
  if (id.size() != kDiscIdLength)
    return import.Fail("the selected image has an invalid disc ID");
  if (id != runner::kSupportedDiscId)
    return import.Fail("this frontend requires disc ID DKVN35; selected " + id);

  const fs::path game_folder = executable_folder / kGameFolderName;
  // Reuse needs both the inspection and the pinned-release check to pass. A folder that fails
  // either is no error: the import goes on and replaces it.
  if (const frontend::GameRootInfo existing = Inspect(game_folder);
      existing.valid && CheckPinnedRelease(existing, pinned_main_dol_sha256).empty())
  {
    // Written on reuse too, so default-game.txt names this folder even if it was missing or named
    // another.
    if (!SaveDefaultGame(executable_folder, game_folder))
      return import.Fail("can't save default-game.txt");
    return import.Succeed(game_folder, "Using existing extraction");
  }

  // Staging lies beside the target, so the final rename need not copy files. Leftovers of an
  // interrupted import are deleted first, or they would mix with the new files.
  const fs::path staging = executable_folder / (id + ".extracting");
  RemoveFolder(staging);
  std::error_code create_error;
  fs::create_directories(staging / "files", create_error);
  if (create_error)
    return import.Fail("can't create extraction directory: " + create_error.message());

  import.SetStatus("Extracting system data");
  if (!DiscIO::ExportSystemFiles(*volume, partition, File::PathToUTF8(staging)))
  {
    RemoveFolder(staging);
    return import.Fail("Orvex failed while extracting the disc system data");
  }

  const DiscIO::FileInfo& root = file_system->GetRoot();
  // Set before the walk, since ReportFileProgress divides by it; at least 1, so an empty tree does
  // not divide by zero.
  state.filesTotal = std::max<uint32_t>(root.GetTotalChildren(), 1);
  import.SetStatus("Extracting game files");
  state.PrintProgress(0.05, "Extracting game files");
  const DiscIO::ExportTreeResult files = DiscIO::ExportFileTree(
      *volume, partition, root, true, "", File::PathToUTF8(staging / "files"),
      [&import](const std::string& path) { return import.ReportFileProgress(path); });
  // The verification below knows only the system files; any file of the tree that is not
  // written as the disc holds it fails the import here.
  if (!files.Succeeded())
  {
    RemoveFolder(staging);
    return import.Fail(FileTreeFailureText(files));
  }

  state.PrintProgress(0.96, "Verifying extracted files");
  const frontend::GameRootInfo extracted = Inspect(staging);
  if (!extracted.valid)
  {
    RemoveFolder(staging);
    return import.Fail("extracted game validation failed: " + extracted.error);
  }
  if (std::string reason = CheckPinnedRelease(extracted, pinned_main_dol_sha256); !reason.empty())
  {
    RemoveFolder(staging);
    return import.Fail("extracted game validation failed: " + reason);
  }

  // The old folder failed the reuse check above; the staging folder holds the verified copy.
  RemoveFolder(game_folder);
  std::error_code rename_error;
  // A rename does not replace a folder that still has files in it, so a removal above that did not
  // finish shows up here as an error.
  fs::rename(staging, game_folder, rename_error);
  if (rename_error)
    return import.Fail("can't publish extracted game: " + rename_error.message());

  // Comes after the rename because SaveDefaultGame resolves the folder on disk to store it
  // relative to the executable folder.
  if (!SaveDefaultGame(executable_folder, game_folder))
    return import.Fail("can't save default-game.txt");
  return import.Succeed(game_folder, "Extraction complete");
}

// The job, and with it the paths, lives until the import returns; the state is only pointed to.
// The bool result is dropped, since the state carries the outcome.
void ExtractionThreadProc(std::unique_ptr<ExtractionJob> job)
{
  ExtractDisc(job->imagePath, job->userDataFolder, job->executableFolder, job->state,
              job->pinnedMainDolSha256);
}
} // namespace corvane::launcher
