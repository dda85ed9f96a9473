/*
 * Turns file paths into boot parameters and then brings an emulated GameCube or Wii to the point
 * where the chosen title can start. The generating half picks a kind of boot from the lower-case
 * extension, expanding M3U playlists and following JSON mod descriptors down to their base file.
 * The booting half starts at BootUp, which sets region and video mode, dispatches on the
 * parameters, and writes Riivolution memory patches last, over the loaded title. Disc volumes are
 * owned by the parameters until InsertDisc hands them to the drive, after which the boot code
 * works through a plain pointer. Failures come back as a null pointer or false, in many cases
 * after an alert.
 */
#include "Core/Boot/Boot.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Core/Boot/DolReader.h"
#include "Core/Boot/ElfReader.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/ConfigManager.h"
#include "Core/FifoPlayer/FifoPlayer.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/VideoInterface.h"
#include "Core/HW/Wiimote.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/IOS.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "DiscIO/Blob/DirectoryBlob.h"
#include "DiscIO/Riivolution/GameModDescriptor.h"
#include "DiscIO/Riivolution/RiivolutionPatcher.h"
#include "DiscIO/Volume/VolumeDisc.h"

BootExecutableReader::BootExecutableReader(const std::string& file_name)
{
  // A constructor has no return value, so failure shows in m_bytes: it stays empty when the file
  // cannot be opened or is too large.
  File::IOFile file(file_name, "rb");
  if (!file)
    return;
  const u64 size = file.GetSize();
  // Executables are loaded into guest RAM whole; a file larger than 4 GiB is refused by the
  // readers anyway, so it is not read.
  if (size >= 0x100000000ull)
    return;
  m_bytes.resize(size);
  // A failed read may have filled part of the buffer. Zeroing it all keeps the size but leaves no
  // half-read executable for the format readers.
  if (!file.ReadBytes(m_bytes.data(), m_bytes.size()))
    std::fill(m_bytes.begin(), m_bytes.end(), 0);
}

BootExecutableReader::BootExecutableReader(std::vector<u8> buffer) : m_bytes(std::move(buffer)) {}

BootExecutableReader::~BootExecutableReader() = default;

BootSessionData::BootSessionData() = default;

BootSessionData::BootSessionData(std::optional<std::string> savestate_path,
                                 DeleteSavestateAfterBoot delete_savestate)
    : m_savestate_path(std::move(savestate_path)), m_delete_savestate(delete_savestate)
{
}

BootSessionData::BootSessionData(BootSessionData&&) = default;
BootSessionData& BootSessionData::operator=(BootSessionData&&) = default;
// Destroying or move-assigning the session deletes what its unique_ptr members own, so the file
// system and netplay settings types must be complete at this point.
BootSessionData::~BootSessionData() = default;

// Replaces all four sync values together. A cleanup callback stored earlier is overwritten without
// being run.
void BootSessionData::StoreWiiSyncData(std::unique_ptr<IOS::HLE::FS::FileSystem> fs,
                                       std::vector<u64> titles, std::string redirect_folder,
                                       std::function<void()> cleanup)
{
  m_wii_sync_fs = std::move(fs);
  m_wii_sync_titles = std::move(titles);
  m_wii_sync_redirect_folder = std::move(redirect_folder);
  m_wii_sync_cleanup = std::move(cleanup);
}

void BootSessionData::RunWiiSyncCleanup()
{
  // Without a stored callback there is nothing to do; calling an empty std::function would throw.
  // The callback is kept, so a second call runs it again.
  if (m_wii_sync_cleanup)
    m_wii_sync_cleanup();
}

void BootSessionData::StoreNetplaySettings(std::unique_ptr<NetPlay::NetSettings> netplay_settings)
{
  m_netplay_settings = std::move(netplay_settings);
}

BootParameters::IplBoot::IplBoot(DiscIO::Region region_)
    : path(Config::GetBootROMPath(Config::GetDirectoryForRegion(region_))), region(region_)
{
}

// Delegates first, so path and region are already set from the region's directory when the disc is
// added.
BootParameters::IplBoot::IplBoot(DiscIO::Region region_, DiscBoot&& disc_) : IplBoot(region_)
{
  disc = std::move(disc_);
}

BootParameters::BootParameters(Parameters&& parameters_, BootSessionData&& boot_session_data_)
    : parameters(std::move(parameters_)), boot_session_data(std::move(boot_session_data_))
{
}

BootParameters::~BootParameters() = default;

namespace
{
// Returns the extension in lower case with its dot, so "/games/Disc.ISO" gives ".iso". A dot
// before the last slash belongs to a folder: "/a.b/game" gives an empty string. Only '/' counts as
// a separator, so paths go through NormaliseSeparators first.
std::string Extension(const std::string& path)
{
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return {};
  std::string extension = path.substr(dot);
  Common::ToLower(&extension);
  return extension;
}

// Keeps the trailing slash: "/games/a.m3u" gives "/games/". A bare file name gives an empty
// string.
std::string Folder(const std::string& path)
{
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void NormaliseSeparators(std::vector<std::string>& paths)
{
  for (std::string& path : paths)
    path = Common::ReplaceAll(std::move(path), "\\", "/");
}

// Compared with the output of Extension, so entries need the dot and lower case. ".dol" and ".elf"
// are listed too because such a file is first tried as a disc and handed to an executable reader
// only when that fails.
constexpr std::array<std::string_view, 12> kDiscImageExtensions{".gcm",  ".bin",  ".iso", ".tgc",
                                                                ".wbfs", ".ciso", ".gcz", ".wia",
                                                                ".rvz",  ".nfs",  ".dol", ".elf"};
} // namespace

namespace
{
// The boot parameters of the paths. `descriptors` holds the game-mod descriptors that led to
// this call, so that one naming itself, a cycle of them or an endless chain is refused instead of
// recursing.
std::unique_ptr<BootParameters> GenerateFromFileChain(std::vector<std::string> paths,
                                                      BootSessionData boot_session_data,
                                                      DiscIO::GameModDescriptorChain* descriptors)
{
  ASSERT(!paths.empty());
  // Everything below uses paths.front(), which is undefined on an empty vector, so this check
  // stands on its own beside the assertion.
  if (paths.empty())
    return {};
  NormaliseSeparators(paths);

  if (!File::Exists(paths.front()))
  {
    PanicAlertFmtT(MASTER, "The specified file \"{0}\" does not exist", paths.front());
    return {};
  }

  std::string folder = Folder(paths.front());
  std::string extension = Extension(paths.front());
  if (extension == ".m3u" || extension == ".m3u8")
  {
    // The playlist's entries replace the playlist itself. ReadM3U has already shown an alert when
    // it returns nothing, so none is added here.
    paths = BootParameters::ReadM3U(paths.front(), folder);
    if (paths.empty())
      return {};
    // The entries were joined by std::filesystem, which may use backslashes on Windows, so they
    // are normalised again before the extension is taken. This expansion happens once: a playlist
    // whose first entry is another playlist ends at the "Could not recognize" alert.
    NormaliseSeparators(paths);
    extension = Extension(paths.front());
  }

  // The first path is the one booted. With several paths the whole list, first one included,
  // becomes the disc change list; a single path leaves that list empty.
  const std::string path = paths.front();
  if (paths.size() == 1)
    paths.clear();

  if (std::find(kDiscImageExtensions.begin(), kDiscImageExtensions.end(), extension) !=
      kDiscImageExtensions.end())
  {
    std::unique_ptr<DiscIO::VolumeDisc> disc = DiscIO::CreateDisc(path);
    if (disc)
    {
      return std::make_unique<BootParameters>(
          BootParameters::DiscBoot{path, std::move(disc), paths}, std::move(boot_session_data));
    }
    if (extension == ".elf")
    {
      return std::make_unique<BootParameters>(
          BootParameters::ExecutableBoot{path, std::make_unique<ElfReader>(path)},
          std::move(boot_session_data));
    }
    if (extension == ".dol")
    {
      return std::make_unique<BootParameters>(
          BootParameters::ExecutableBoot{path, std::make_unique<DolReader>(path)},
          std::move(boot_session_data));
    }
    PanicAlertFmtT(MASTER, "\"{0}\" is an invalid GCM/ISO file, or is not a GC/Wii ISO.", path);
    return {};
  }

  if (extension == ".vxf")
    return std::make_unique<BootParameters>(BootParameters::DffBoot{path},
                                            std::move(boot_session_data));

  if (extension == ".wad")
  {
    // A WAD that cannot be opened falls through to the general alert at the end of the function.
    std::unique_ptr<DiscIO::Volume> wad = DiscIO::CreateWAD(path);
    if (wad)
      return std::make_unique<BootParameters>(BootParameters::WadBoot{std::move(wad)},
                                              std::move(boot_session_data));
  }

  // Enter is reached only for a .json file. When it refuses the path, nothing was entered, so
  // Leave is skipped and control falls to the final alert.
  if (extension == ".json" && descriptors->Enter(path))
  {
    std::optional<DiscIO::GameModDescriptor> descriptor = DiscIO::ParseGameModDescriptorFile(path);
    // The base file goes through the whole function again, so it may be a disc, an executable, a
    // playlist or another descriptor. The session data moves into that call and is not usable here
    // afterwards.
    std::unique_ptr<BootParameters> boot =
        descriptor ? GenerateFromFileChain({descriptor->base_file}, std::move(boot_session_data),
                                           descriptors)
                   : nullptr;
    // Balances the successful Enter before any of the returns below, so the chain holds only
    // descriptors still being resolved.
    descriptors->Leave();
    if (descriptor)
    {
      if (!boot)
      {
        PanicAlertFmtT(MASTER, "Could not recognize file {0}", descriptor->base_file);
        return {};
      }
      if (descriptor->riivolution)
      {
        // Patches need a disc's file tree, so for another kind of base file the descriptor's
        // Riivolution part is ignored and the boot goes ahead.
        if (auto* disc = std::get_if<BootParameters::DiscBoot>(&boot->parameters))
        {
          // The ID, revision and disc number are read while building the argument, before
          // AddRiivolutionPatches moves the volume away.
          const DiscIO::VolumeDisc& volume = *disc->volume;
          AddRiivolutionPatches(boot.get(), DiscIO::Riivolution::MakePatchesFromGameModDescriptor(
                                                *descriptor->riivolution, volume.GetGameID(),
                                                volume.GetRevision(), volume.GetDiscNumber()));
        }
      }
      return boot;
    }
  }

  PanicAlertFmtT(MASTER, "Could not recognize file {0}", path);
  return {};
}
} // namespace

std::unique_ptr<BootParameters> BootParameters::GenerateFromFile(std::vector<std::string> paths,
                                                                 BootSessionData boot_session_data)
{
  // Each top-level call starts with an empty chain, so the same descriptor can be opened again
  // later.
  DiscIO::GameModDescriptorChain descriptors;
  return GenerateFromFileChain(std::move(paths), std::move(boot_session_data), &descriptors);
}

std::unique_ptr<BootParameters> BootParameters::GenerateFromPath(std::string path,
                                                                 BootSessionData boot_session_data)
{
  std::vector<std::string> paths{std::move(path)};
  return GenerateFromFile(std::move(paths), std::move(boot_session_data));
}

std::vector<std::string> BootParameters::ReadM3U(const std::string& path, const std::string& folder)
{
  std::vector<std::string> found;
  std::vector<std::string> missing;

  std::ifstream stream(std::filesystem::path(path), std::ios::in | std::ios::binary);
  std::string line;
  while (stream && std::getline(stream, line))
  {
    // The marker's three bytes would otherwise be taken as part of the file name or hide a leading
    // '#'. It is looked for on every line, and a line holding nothing else becomes empty and is
    // skipped.
    if (line.starts_with("\xEF\xBB\xBF"))
    {
      WARN_LOG_FMT(BOOT, "UTF-8 BOM in file: {}", path);
      line.erase(0, 3);
    }
    if (line.empty() || line.front() == '#')
      continue;
    // A relative entry is resolved against the playlist's folder: "/games/" and "disc2.iso" give
    // "/games/disc2.iso". An absolute entry replaces the folder, as the path operator defines.
    const std::string joined =
        (std::filesystem::path(folder) / std::filesystem::path(line)).string();
    if (File::Exists(joined))
      found.push_back(joined);
    else
      missing.push_back(joined);
  }

  // One missing entry rejects the whole list, so a multi-disc game does not start with a disc that
  // cannot be found later. All missing names are gathered first so that one alert can show them.
  if (!missing.empty())
  {
    PanicAlertFmtT(MASTER, "Files specified in the M3U file \"{0}\" were not found:\n{1}", path,
                   fmt::join(missing, "\n"));
    return {};
  }
  if (found.empty())
    PanicAlertFmtT(MASTER, "No paths found in the M3U file \"{0}\"", path);
  return found;
}

void AddRiivolutionPatches(BootParameters* boot_params,
                           std::vector<DiscIO::Riivolution::Patch> riivolution_patches)
{
  if (riivolution_patches.empty())
    return;
  auto* disc = std::get_if<BootParameters::DiscBoot>(&boot_params->parameters);
  if (!disc)
    return;

  // The disc is laid out again over its volume, with the patches applied to its file tree.
  auto patches =
      std::make_shared<const std::vector<DiscIO::Riivolution::Patch>>(riivolution_patches);
  // The old volume is handed to the new reader, which builds on it. Both callbacks share ownership
  // of their own copy of the patches, so they do not depend on the parameter, which is moved from
  // at the end.
  std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::DirectoryBlobReader::CreateFromVolume(
      std::move(disc->volume),
      [patches](std::vector<DiscIO::FileTreeNode>* nodes)
      {
        DiscIO::Riivolution::ApplyPatchesToFileTree(
            *patches, DiscIO::Riivolution::PatchKind::SystemFiles, nodes, nullptr);
      },
      [patches](std::vector<DiscIO::FileTreeNode>* nodes, DiscIO::FileTreeNode* dol_node)
      {
        DiscIO::Riivolution::ApplyPatchesToFileTree(*patches, DiscIO::Riivolution::PatchKind::Files,
                                                    nodes, dol_node);
      });
  if (reader)
    disc->volume = DiscIO::CreateDiscFromReader(reader);
  // Reached with no volume both when the reader could not be made and when no disc could be made
  // from it. The original volume has been given away, so the disc must be opened again from its
  // path.
  if (!disc->volume)
  {
    // The patched layout did not come together: the game boots as it is on the disc.
    ERROR_LOG_FMT(BOOT, "The patched disc could not be laid out; booting {} unpatched", disc->path);
    disc->volume = DiscIO::CreateDisc(disc->path);
    return;
  }
  // Stored only when the patched layout worked. BootUp applies this list to memory, so the
  // fallback above leaves it unset and memory patches meant for the new layout do not reach an
  // unpatched game.
  boot_params->riivolution_patches = std::move(riivolution_patches);
}

namespace
{
bool IsNTSCRegion(DiscIO::Region region)
{
  return region == DiscIO::Region::NTSC_J || region == DiscIO::Region::NTSC_U ||
         region == DiscIO::Region::NTSC_K;
}

// Known-good IPL dumps by the CRC-32 of their first 2 MiB.
struct KnownIPL
{
  u32 crc;
  bool pal;
};
// The checksums are taken over the file as stored, before descrambling. LoadGCIPL uses an entry to
// compare its region with the configured one and to recognise the media board image.
constexpr std::array<KnownIPL, 8> kKnownIPLs{{
    {0x6dac1f2a, false}, // NTSC 1.0
    {0xd5e6feea, false}, // NTSC 1.0, second revision
    {0x86573808, false}, // NTSC 1.1
    {0x8bdabbd4, false}, // NTSC 1.2
    {0x6e335ed7, false}, // media board
    {0xd235e3f9, true},  // PAL 1.0
    {0x3d5ba5e9, false}, // NTSC-J 1.1
    {0x4f319f43, true},  // PAL 1.2
}};

// XORs the data in place with a bit stream made from three shift registers. The stream depends
// only on the position, never on the data, so the call must begin at the first scrambled byte, and
// running it twice restores the input.
void DescrambleIPL(u8* data, size_t size)
{
  u8 acc = 0;
  u8 bits = 0;
  u16 t = 0x2953;
  u16 u = 0xd9c2;
  u16 v = 0x3ff1;
  u8 x = 1;
  for (size_t i = 0; i < size;)
  {
    const int t0 = t & 1;
    const int t1 = (t >> 1) & 1;
    const int u0 = u & 1;
    const int u1 = (u >> 1) & 1;
    const int v0 = v & 1;
    // Works out the next stream bit from the low register bits and the previous x, which stays 0
    // or 1. In the first round t0=1, t1=1, u0=0, u1=1, v0=1, so x goes 1, 1, 0, 1 and the first
    // bit is 1.
    x ^= t1 ^ v0;
    x ^= (u0 | u1);
    x ^= (t0 ^ u1 ^ v0) & (t0 ^ u0);
    // The registers are clocked unevenly: v moves only when t0 equals u0, u only when t0 is 0, and
    // t every round. The bits were read before any shift, so the order of these blocks does not
    // matter. In the first round only t moves, from 0x2953 to 0xB3E9.
    if (t0 == u0)
    {
      v >>= 1;
      if (v0)
        v ^= 0xb3d0;
    }
    if (t0 == 0)
    {
      u >>= 1;
      if (u0)
        u ^= 0xfb10;
    }
    t >>= 1;
    if (t0)
      t ^= 0xa740;
    // Bits enter from the right and the cast drops older ones, so after eight rounds acc holds
    // exactly the last eight, the earliest as the top bit. That is why it needs no reset between
    // bytes.
    acc = static_cast<u8>(2 * acc + x);
    if (++bits == 8)
    {
      data[i++] ^= acc;
      bits = 0;
    }
  }
}
} // namespace

// A null disc is passed on to the drive as well and comes back as null, which the disc boot treats
// as failure.
DiscIO::VolumeDisc* CBoot::InsertDisc(Core::System& system,
                                      std::unique_ptr<DiscIO::VolumeDisc> disc,
                                      std::vector<std::string> auto_disc_change_paths)
{
  // The drive owns the disc from here; it stays valid while it is in the drive.
  DiscIO::VolumeDisc* volume = disc.get();
  system.GetDVDInterface().SetDisc(std::move(disc), std::move(auto_disc_change_paths));
  return volume;
}

void CBoot::InsertDefaultDisc(Core::System& system)
{
  const std::string default_iso = Config::Get(Config::MAIN_DEFAULT_ISO);
  // With no default disc configured the drive is left as it is.
  if (default_iso.empty())
    return;
  InsertDisc(system, DiscIO::CreateDisc(default_iso));
}

bool CBoot::BootUp(Core::System& system, const Core::CPUThreadGuard& guard,
                   std::unique_ptr<BootParameters> boot)
{
  SConfig& config = SConfig::GetInstance();
  // Must come before the video preset and the boot itself, since both read m_region.
  if (system.IsTriforce())
    config.m_region = DiscIO::Region::NTSC_J;

  // On a Wii the E60 setting selects the NTSC preset even for a PAL region; on a GameCube the
  // region alone decides.
  const bool ntsc =
      IsNTSCRegion(config.m_region) || (system.IsWii() && Config::Get(Config::SYSCONF_IPL_E60));
  system.GetVideoInterface().Preset(ntsc);
  // A GameCube boot starts with every emulated Wii Remote switched off.
  if (!system.IsWii())
    Wiimote::ResetAllWiimotes();

  if (!BootFromParameters(system, guard, *boot))
    return false;
  // Runs last because loading the title would overwrite patches written earlier. The list is empty
  // unless a disc was laid out with patches.
  DiscIO::Riivolution::ApplyPatchesToMemoryAtBoot(guard, boot->riivolution_patches);
  return true;
}

bool CBoot::BootFromParameters(Core::System& system, const Core::CPUThreadGuard& guard,
                               BootParameters& boot)
{
  const std::vector<DiscIO::Riivolution::Patch>& patches = boot.riivolution_patches;
  // The case numbers are positions in the Parameters variant and must follow its declared order.
  // After a reorder std::get would throw, because the index would no longer match the requested
  // type.
  switch (boot.parameters.index())
  {
  case 0:
  {
    auto& disc = std::get<BootParameters::DiscBoot>(boot.parameters);
    NOTICE_LOG_FMT(BOOT, "Booting from disc: {}", disc.path);
    // The volume leaves the boot parameters here, so the same parameters cannot boot the disc a
    // second time. The returned pointer refers to the disc now in the drive.
    const DiscIO::VolumeDisc* volume =
        InsertDisc(system, std::move(disc.volume), disc.auto_disc_change_paths);
    if (!volume)
      return false;
    if (!RunEmulatedBS2(system, guard, system.IsWii(), *volume, patches))
      return false;
    // The title change is announced only after loading has succeeded. The executable and IPL paths
    // do this themselves, while a DFF boot does not do it at all.
    SConfig::GetInstance().OnNewTitleLoad(guard);
    return true;
  }
  case 1:
    return BootExecutable(system, guard, std::get<BootParameters::ExecutableBoot>(boot.parameters));
  case 2:
  {
    const auto& wad = std::get<BootParameters::WadBoot>(boot.parameters);
    InsertDefaultDisc(system);
    if (!wad.wad || !Boot_WiiWAD(system, *wad.wad))
      return false;
    SConfig::GetInstance().OnNewTitleLoad(guard);
    return true;
  }
  case 3:
    InsertDefaultDisc(system);
    if (!BootNANDTitle(system, std::get<BootParameters::NandTitleBoot>(boot.parameters).id))
      return false;
    SConfig::GetInstance().OnNewTitleLoad(guard);
    return true;
  case 4:
    return BootGCIPL(system, guard, std::get<BootParameters::IplBoot>(boot.parameters));
  case 5:
    NOTICE_LOG_FMT(BOOT, "Booting DFF: {}",
                   std::get<BootParameters::DffBoot>(boot.parameters).dff_path);
    return system.GetFifoPlayer().Open(std::get<BootParameters::DffBoot>(boot.parameters).dff_path);
  default:
    return false;
  }
}

bool CBoot::BootExecutable(Core::System& system, const Core::CPUThreadGuard& guard,
                           const BootParameters::ExecutableBoot& executable)
{
  NOTICE_LOG_FMT(BOOT, "Booting from executable: {}", executable.path);
  // Checked before any guest state is touched, so a bad executable leaves registers and memory
  // alone.
  if (!executable.reader || !executable.reader->IsValid())
    return false;

  InsertDefaultDisc(system);

  const bool is_wii = system.IsWii();
  SetBootMSR(system);
  SetBootHID(system.GetPPCState(), is_wii);
  SetBootBATs(system, is_wii);

  Memory::MemoryManager& memory = system.GetMemory();
  for (const u32 vector : {0x100u, 0x200u, 0x300u, 0x400u, 0x500u, 0x600u, 0x700u, 0x800u, 0x900u,
                           0xC00u, 0xD00u, 0xF00u, 0x1300u, 0x1400u, 0x1700u})
  {
    // Write_U32 takes the value first and the address second: the same instruction word goes to
    // each listed exception vector.
    memory.Write_U32(0x4C000064, vector);
  }

  if (is_wii)
  {
    system.GetPPCState().gpr[1] = 0x8004D4BC;
    SetupWiiMemory(system, 0);
    // An executable runs on IOS58, whose version decides the USB interfaces the program finds.
    if (IOS::HLE::EmulationKernel* ios = system.GetIOS())
      ios->BootIOS(IOS::HLE::kDefaultIOSTitleId);
    // Copies the word at 0x3140 to 0x3188. It has to follow the memory setup and the IOS boot so
    // that it picks up the value they leave there.
    memory.Write_U32(memory.Read_U32(0x3140), 0x3188);
  }
  else
  {
    WriteGCLowMemory(system, guard);
  }

  // Loaded after the low memory setup, so where the two overlap the executable's own bytes remain.
  if (!executable.reader->LoadIntoMemory(system))
  {
    PanicAlertFmtT(MASTER, "Failed to load the executable to memory.");
    return false;
  }

  SConfig::GetInstance().OnNewTitleLoad(guard);
  system.GetPPCState().pc = executable.reader->EntryPoint();

  const std::string file_name = Common::PathToFileName(executable.path);
  PPCSymbolDB& symbols = system.GetPPCSymbolDB();
  // Cleared even if the executable brings no symbols, so that names from an earlier program do not
  // stay attached to these addresses. Functions are patched only when symbols were loaded.
  symbols.Clear();
  if (executable.reader->LoadSymbols(guard, symbols, file_name))
    HLE::PatchFunctions(system);
  return true;
}

bool CBoot::LoadGCIPL(Core::System& system, const std::string& path)
{
  File::IOFile file(path, "rb");
  if (!file)
    return false;
  // At most the first 2 MiB are read, the same span the checksum table covers. A shorter file is
  // used whole, and an empty one is refused.
  const u64 size = std::min<u64>(file.GetSize(), 0x200000);
  std::vector<u8> data(size);
  if (size == 0 || !file.ReadBytes(data.data(), data.size()))
    return false;

  // Must run before DescrambleIPL changes the buffer, or no entry in the table would match.
  const u32 crc = Common::ComputeCRC32(data.data(), data.size());
  const auto known = std::find_if(kKnownIPLs.begin(), kKnownIPLs.end(),
                                  [crc](const KnownIPL& ipl) { return ipl.crc == crc; });
  const DiscIO::Region region = SConfig::GetInstance().m_region;
  if (known != kKnownIPLs.end())
  {
    // Warns in both directions: a PAL dump under an NTSC region and an NTSC dump under PAL. Like
    // the unknown-dump alert below, it does not stop the boot.
    if (known->pal != (region == DiscIO::Region::PAL))
    {
      PanicAlertFmtT(MASTER, "{0} IPL found in {1} directory. The disc might not be recognized",
                     known->pal ? "PAL" : "NTSC", Config::GetDirectoryForRegion(region));
    }
  }
  else
  {
    PanicAlertFmtT(MASTER, "The IPL file is not a known good dump. (CRC32: {0:x})", crc);
  }

  // The first 0x100 bytes are left as they are. The size check also matters for the subtraction,
  // which is unsigned and would wrap to a huge length on a shorter file.
  if (data.size() > 0x100)
    DescrambleIPL(data.data() + 0x100, std::min<size_t>(data.size() - 0x100, 0x1AFE00));

  Memory::MemoryManager& memory = system.GetMemory();
  if (data.size() > 0x100)
    memory.CopyToEmu(0x01200000, data.data() + 0x100, std::min<size_t>(data.size() - 0x100, 0x700));
  // This second block starts at file offset 0x820, so the bytes from 0x800 to 0x81F are copied to
  // neither place.
  if (data.size() > 0x820)
  {
    memory.CopyToEmu(0x01300000, data.data() + 0x820,
                     std::min<size_t>(data.size() - 0x820, 0x1AFE00));
  }

  PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  ppc_state.gpr[3] = 0xFFF0001F;
  ppc_state.gpr[4] = 0x00002030;
  ppc_state.gpr[5] = 0x0000009C;
  // Only adds bits; whatever else was set in the MSR stays. MSRUpdated at the end lets the CPU
  // core pick up the direct change.
  ppc_state.msr |= 0x2030;
  ppc_state.spr[SPR_HID0] = 0x0011C464;
  ppc_state.spr[SPR_IBAT3U] = 0xFFF0001F;
  ppc_state.spr[SPR_IBAT3L] = 0xFFF00001;
  ppc_state.spr[SPR_DBAT3U] = 0xFFF0001F;
  ppc_state.spr[SPR_DBAT3L] = 0xFFF00001;
  SetBootBATs(system, false);

  // These two addresses fit the media board image alone. The patches come after the copy so that
  // the code they refer to is already in memory.
  if (known != kKnownIPLs.end() && known->crc == 0x6e335ed7)
  {
    HLE::Patch(system, 0x813048B8, "OSReport");
    HLE::Patch(system, 0x8130095C, "OSReport");
  }

  // This is 0x150 bytes into the block copied to 0x01200000, which corresponds to file offset
  // 0x250.
  ppc_state.pc = 0x81200150;
  system.GetPowerPC().MSRUpdated();
  return true;
}

bool CBoot::BootGCIPL(Core::System& system, const Core::CPUThreadGuard& guard,
                      BootParameters::IplBoot& ipl)
{
  NOTICE_LOG_FMT(BOOT, "Booting GC IPL: {}", ipl.path);
  if (!File::Exists(ipl.path))
  {
    if (ipl.disc)
      PanicAlertFmtT(MASTER, "Cannot start the game, because the GC IPL could not be found.");
    else
      PanicAlertFmtT(MASTER, "Cannot find the GC IPL.");
    return false;
  }
  if (!LoadGCIPL(system, ipl.path))
    return false;
  if (ipl.disc)
  {
    NOTICE_LOG_FMT(BOOT, "Inserting disc: {}", ipl.disc->path);
    // The disc is opened anew from its path rather than taken from the parameters. The result is
    // not checked, so the IPL still starts when the disc cannot be opened.
    InsertDisc(system, DiscIO::CreateDisc(ipl.disc->path), ipl.disc->auto_disc_change_paths);
  }
  SConfig::GetInstance().OnNewTitleLoad(guard);
  return true;
}

// Returns how many bytes remain from the address to the end of its memory region, or 0 when it
// lies in neither RAM nor EXRAM, so a caller can bound a block before touching it.
u64 CBoot::RAMBytesAt(Core::System& system, u32 address)
{
  const Memory::MemoryManager& memory = system.GetMemory();
  // Drops the top two bits, so cached and uncached addresses agree: 0x80003100 and 0xC0003100 both
  // become 0x3100. With a RAM size of 0x01800000 the result is 0x017FCF00.
  const u32 masked = address & 0x3FFFFFFF;
  const Memory::PhysicalLocation location = memory.LookupPhysical(masked);
  if (location.region == Memory::PhysicalRegion::RAM && masked < memory.GetRamSizeReal())
    return memory.GetRamSizeReal() - masked;
  // EXRAM does not start at physical address 0, so the offset within the region is used here,
  // where RAM can use the masked address directly.
  if (location.region == Memory::PhysicalRegion::EXRAM &&
      location.offset < memory.GetExRamSizeReal())
    return memory.GetExRamSizeReal() - location.offset;
  return 0;
}
