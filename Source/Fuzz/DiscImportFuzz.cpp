// The launcher's import of a disc image into its game folder. The input is the image; the
// release pin is the digest of the image's own boot executable, so that good images get
// through. An import that fails leaves the old game folder, no staging folder and no
// default-game.txt; one that succeeds holds every file of the disc's file system byte for
// byte, and nothing else.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"
#include "FuzzSupport.h"
#include "launcher/DiscImport.h"
#include "runner/Settings/GameRoot.h"

namespace fs = std::filesystem;

namespace
{
// A DOL larger than the image cannot be read whole; its digest is then never the pin.
std::string DolDigest(const DiscIO::Volume& volume, const DiscIO::Partition& partition,
                      std::size_t image_size)
{
  const std::optional<u64> offset = DiscIO::GetBootDOLOffset(volume, partition);
  const std::optional<u32> size =
      offset ? DiscIO::GetBootDOLSize(volume, partition, *offset) : std::nullopt;
  if (!size || *size > image_size)
    return std::string(64, '0');
  std::vector<u8> dol(*size);
  if (!volume.Read(*offset, dol.size(), dol.data(), partition))
    return std::string(64, '0');
  return corvane::frontend::Sha256Hex(dol);
}

// Compares the folder with the directory's entries; returns the number of entries below it.
std::size_t CheckTree(const DiscIO::Volume& volume, const DiscIO::Partition& partition,
                      const DiscIO::FileInfo& directory, const fs::path& folder)
{
  std::size_t entries = 0;
  for (const DiscIO::FileInfo& child : directory)
  {
    const fs::path path = folder / child.GetName();
    ++entries;
    if (child.IsDirectory())
    {
      VELMORA_FUZZ_CHECK(fs::is_directory(path));
      entries += CheckTree(volume, partition, child, path);
      continue;
    }
    std::vector<u8> expected(child.GetSize());
    VELMORA_FUZZ_CHECK(volume.Read(child.GetOffset(), expected.size(), expected.data(), partition));
    const std::optional<std::vector<u8>> written = corvane::frontend::ReadFileBytes(path);
    if (!written || *written != expected)
      Fuzz::Fail("an extracted file differs from the disc: " + path.string());
  }
  return entries;
}

std::vector<std::string> List(const fs::path& folder)
{
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {MakeGameDisc()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const fs::path scratch = Fuzz::FreshScratchFolder();
  const fs::path image = scratch / "disc.iso";
  const fs::path exe = scratch / "bin";
  Fuzz::WriteFile(image, {data, size});
  Fuzz::WriteFile(exe / "Game" / "files" / "old.txt", std::vector<u8>{'o', 'l', 'd'});

  std::string pin(64, '0');
  std::unique_ptr<DiscIO::Volume> volume = DiscIO::CreateVolume(image.string());
  if (volume)
    pin = DolDigest(*volume, volume->GetGamePartition(), size);

  corvane::launcher::ExtractionState state;
  state.busy = true;
  const bool ok = corvane::launcher::ExtractDisc(image.string(), exe / "user", exe, &state, pin);
  VELMORA_FUZZ_CHECK(!state.busy);
  VELMORA_FUZZ_CHECK(!fs::exists(exe / "DKVN35.extracting"));
  if (!ok)
  {
    VELMORA_FUZZ_CHECK(!state.errorText.empty());
    VELMORA_FUZZ_CHECK(
        (List(exe) == std::vector<std::string>{"Game", "Game/files", "Game/files/old.txt"}));
    return 0;
  }
  VELMORA_FUZZ_CHECK(state.statusText == "Extraction complete");
  VELMORA_FUZZ_CHECK(volume != nullptr);
  const DiscIO::Partition partition = volume->GetGamePartition();
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(partition);
  VELMORA_FUZZ_CHECK(file_system != nullptr);
  const std::size_t entries =
      CheckTree(*volume, partition, file_system->GetRoot(), exe / "Game" / "files");
  if (entries != List(exe / "Game" / "files").size())
    Fuzz::Fail("the extracted files folder holds entries the disc does not");
  return 0;
}
