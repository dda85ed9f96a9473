#pragma once

// Importing the user's disc image: the check of its disc ID, the extraction into a staging
// folder, the verification against the pinned release and the publishing as the game folder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::frontend
{
struct GameRootInfo;
}

namespace corvane::launcher
{
// Shared between an import and its observer, which keeps it alive until the import returns.
struct ExtractionState
{
  std::atomic<bool> busy{false};
  std::atomic<uint32_t> filesDone{0};
  std::atomic<uint32_t> filesTotal{1};
  // Guards the texts and extractedRoot.
  std::mutex mutex;
  std::string statusText;
  std::string errorText;
  std::optional<std::filesystem::path> extractedRoot;
  // The headless import prints progress lines to standard output.
  bool printProgress = false;

  // "progress <fraction, three decimals> <text>\n" when printProgress is set.
  void PrintProgress(double fraction, std::string_view text) const;
};

// The image path when its game partition's ID is DKVN35; otherwise the reason in error_text.
std::optional<std::string> OpenDiscImage(const std::string& image_path, std::string& error_text);

// "" for the supported disc ID with the pinned main.dol digest, else the reason.
std::string CheckPinnedRelease(const frontend::GameRootInfo& info,
                               std::string_view pinned_main_dol_sha256);

// Runs the whole import on the calling thread; busy is false on return.
bool ExtractDisc(const std::string& image_path, const std::filesystem::path& user_data_folder,
                 const std::filesystem::path& executable_folder, ExtractionState* state,
                 std::string_view pinned_main_dol_sha256);

// What the import worker thread owns.
struct ExtractionJob
{
  std::string imagePath;
  std::filesystem::path userDataFolder;
  std::filesystem::path executableFolder;
  ExtractionState* state = nullptr;
  std::string pinnedMainDolSha256;
};
void ExtractionThreadProc(std::unique_ptr<ExtractionJob> job);
} // namespace corvane::launcher
