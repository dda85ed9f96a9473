/*
 * Packs a variant of the demo disc with an outside tool. The ID and title come from the built
 * demo's boot header, and the demo's files are gathered in a staging folder that the tool then
 * reads. The extra files are written after that copy, so one with the name of a demo file replaces
 * it.
 */
#include "TestSupport/DemoDisc.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "TestSupport/PeerProcess.h"

namespace fs = std::filesystem;

namespace
{
const fs::path kDemoOut = VELMORA_TEST_BINARY_DIR "/Data/Demo";
const fs::path kDemoFiles = VELMORA_TEST_SOURCE_DIR "/../../Data/Demo/files";

// The disc header's game ID (its first six bytes) and game name (0x20, up to 0x3E0 bytes).
constexpr size_t kIdSize = 6;
constexpr size_t kNameOffset = 0x20;
constexpr size_t kNameSize = 0x3E0;

std::string Quote(const fs::path& path)
{
  return TestPeer::ShellQuote(path.string());
}
} // namespace

bool MakeDemoDiscCopy(const fs::path& folder, const std::vector<DemoDiscFile>& extra,
                      DemoDiscCopy& copy, std::string& error)
{
  std::ifstream boot(kDemoOut / "game" / "sys" / "boot.bin", std::ios::binary);
  const std::string header{std::istreambuf_iterator<char>(boot), std::istreambuf_iterator<char>()};
  // A boot.bin that cannot be opened reads as empty and ends up here too.
  if (header.size() < kNameOffset + kNameSize)
  {
    error = "the demo's build has no game folder";
    return false;
  }
  const std::string id = header.substr(0, kIdSize);
  const std::string name = header.substr(kNameOffset, kNameSize);
  // The title ends at the first zero byte; if there is none, the whole field is kept.
  const std::string title = name.substr(0, name.find('\0'));

  std::error_code failure;
  const fs::path files = folder / "files-in";
  fs::create_directories(files, failure);
  fs::copy(kDemoFiles, files, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           failure);
  if (failure)
  {
    error = "cannot copy the demo's files: " + failure.message();
    return false;
  }
  for (const DemoDiscFile& file : extra)
  {
    std::error_code ignored;
    // A failure here is not reported by itself, because the write below then fails as well.
    fs::create_directories((files / file.name).parent_path(), ignored);
    std::ofstream out(files / file.name, std::ios::binary | std::ios::trunc);
    out << file.contents;
    // Flushing brings buffered write errors out while they can still be tested; a file that did
    // not open fails here too.
    if (!out.flush())
    {
      error = "cannot write " + file.name;
      return false;
    }
  }

  // The paths are filled in before packing, so after a failed pack they may name files that do not
  // exist.
  copy.game = folder / "game";
  copy.dol = copy.game / "sys" / "main.dol";
  copy.iso = folder / (id + ".iso");
  // Standard error is merged into the output so that the error text can carry the tool's own
  // message.
  const TestPeer::PeerResult pack = TestPeer::RunCommand(
      Quote(VELMORA_DEMO_DISC_PACK) + " --dol " + Quote(kDemoOut / "main.dol") + " --apploader " +
      Quote(kDemoOut / "apploader.elf") + " --files " + Quote(files) + " --id " + Quote(id) +
      " --title " + Quote(title) + " --folder " + Quote(copy.game) + " --iso " + Quote(copy.iso) +
      " 2>&1");
  if (pack.status != 0)
  {
    error = "disc-pack failed: " + pack.out;
    return false;
  }
  return true;
}
