// The WiiConnect24 files as the KD service loads them from the NAND: the configuration, the
// send list and the download list. The first byte picks the file, the rest is its content. A
// file loaded is used through every accessor and written back unchanged.
#include <algorithm>
#include <array>
#include <string>

#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/Network/KD/Mail/WC24Send.h"
#include "Core/IOS/Network/KD/NWC24Config.h"
#include "Core/IOS/Network/KD/NWC24DL.h"
#include "FuzzSupport.h"

namespace
{
using namespace IOS::HLE::NWC24;

// One row for each file the fuzzer can load. The row's index doubles as the first byte of its
// seeds and selects the Use function in LLVMFuzzerTestOneInput, so reordering the rows means
// changing that dispatch too.
struct FileKind
{
  const char* tool_kind;
  const char* nand_path;
  // Fixture names passed to the tool. A row with fewer than six would leave null pointers that
  // MakeSeeds would then append to a string, which is why the dl row names "good" twice.
  std::array<const char*, 6> fixtures;
};

const std::array<FileKind, 3> kKinds{{
    {"config",
     "/shared2/wc24/nwc24msg.cfg",
     {"good", "short", "magic", "checksum", "version7", "unterminated"}},
    {"send", "/shared2/wc24/mbox/wc24send.ctl", {"good", "count", "offset", "far", "full", "long"}},
    {"dl", "/shared2/wc24/nwc24dl.bin", {"good", "subtasks", "magic", "version", "short", "good"}},
}};

std::string ReadHost(const std::string& path)
{
  std::string bytes;
  File::ReadFileToString(path, bytes);
  return bytes;
}

void UseConfig(const std::shared_ptr<IOS::HLE::FS::FileSystem>& fs)
{
  // A record that fails its checks is replaced by the defaults in memory, so only the bounds of
  // what the accessors hand out hold for every input.
  const NWC24Config config(fs);
  VELMORA_FUZZ_CHECK(config.GetPassword().size() <= NWC24Config::kPasswordSize);
  VELMORA_FUZZ_CHECK(config.GetMlchkid().size() <= NWC24Config::kMlchkidSize);
  VELMORA_FUZZ_CHECK(config.GetMailDomain().size() <= NWC24Config::kMailDomainSize);
  for (u32 slot = 0; slot < NWC24Config::kUrlSlots; ++slot)
    VELMORA_FUZZ_CHECK(config.GetURL(NWC24Config::UrlSlot(slot)).size() <= NWC24Config::kUrlSize);
}

// Checks that what the list reports stays inside its table, then that writing it back gives a file
// of the full size. A list that loads as disabled is a valid outcome and ends the run early.
void UseSendList(const std::shared_ptr<IOS::HLE::FS::FileSystem>& fs, const std::string& host)
{
  const Mail::WC24SendList list(fs);
  if (list.IsDisabled())
    return;
  for (const u32 slot : list.GetMailToSend())
    VELMORA_FUZZ_CHECK(slot < Mail::WC24SendList::kMaxEntries && list.GetEntryId(slot) != 0);
  VELMORA_FUZZ_CHECK(list.GetMailToSend().size() <= Mail::WC24SendList::kMaxMailPerTask);
  // The next free place must fall on an entry boundary and start before the end of the file,
  // whatever the header in the input claims.
  const u32 offset = list.GetNextEntryOffset();
  VELMORA_FUZZ_CHECK(offset % Mail::WC24SendList::kEntrySize == 0 &&
                     offset < Mail::WC24SendList::kFileSize);
  // Paths are asked for every slot, not just those with mail waiting.
  for (u32 slot = 0; slot < Mail::WC24SendList::kMaxEntries; ++slot)
    VELMORA_FUZZ_CHECK(list.GetMailPath(slot).size() >= 14);
  list.WriteSendList();
  VELMORA_FUZZ_CHECK(ReadHost(host).size() == Mail::WC24SendList::kFileSize);
}

void UseDlList(const std::shared_ptr<IOS::HLE::FS::FileSystem>& fs, const std::string& host,
               const std::string& input)
{
  NWC24Dl list(fs);
  if (list.IsDisabled())
    return;
  for (u16 entry = 0; entry < NWC24Dl::kMaxEntries; ++entry)
  {
    if (!list.DoesEntryExist(entry))
      continue;
    // These results are dropped because any value may come from arbitrary content; the calls only
    // have to complete.
    list.GetNextDownloadTime(entry);
    list.GetRetryTime(entry);
    list.GetDownloadMargin(entry);
    list.HasSubtask(entry);
    list.IsSubtaskDownloadDisabled(entry);
    VELMORA_FUZZ_CHECK(list.GetVFFPath(entry).size() == 40);
    for (u8 subtask = 0; subtask < NWC24Dl::kMaxSubtasks; ++subtask)
    {
      list.GetLastSubtaskDownloadTime(entry, subtask);
      list.IsValidSubtask(entry, subtask);
      VELMORA_FUZZ_CHECK(list.GetDownloadURL(entry, subtask).size() <= NWC24Dl::kUrlSize + 3);
      VELMORA_FUZZ_CHECK(list.GetVFFContentName(entry, subtask).size() <=
                         NWC24Dl::kContentNameSize + 3);
    }
    list.GetWC24PubkMod(entry);
  }
  list.WriteDlList();
  // Nothing above changes the list, so the file must equal the input. Input beyond kFileSize is
  // ignored: with 10 extra bytes, only the first kFileSize are compared and the written file must
  // have exactly that length.
  VELMORA_FUZZ_CHECK(ReadHost(host) == input.substr(0, NWC24Dl::kFileSize));
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // The fixtures of the reference checker the unit tests use.
  const std::string tool = std::string("python3 '") + VELMORA_WC24_TOOL + "' make ";
  std::vector<Bytes> seeds;
  for (size_t kind = 0; kind < kKinds.size(); ++kind)
  {
    for (const char* fixture : kKinds[kind].fixtures)
    {
      Bytes seed =
          ConvertDisc({}, tool + kKinds[kind].tool_kind + " " + fixture + " {out}", "seed.bin");
      // The kind goes in front of the fixture's bytes, where the fuzz entry reads it back.
      seed.insert(seed.begin(), u8(kind));
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Without a first byte there is no kind, and size - 1 below would wrap around. A single byte is
  // accepted and gives an empty file.
  if (size == 0)
    return 0;
  // The remainder maps every byte to a row: 4 % 3 is 1, the send list.
  const FileKind& kind = kKinds[data[0] % kKinds.size()];
  const std::string root = (Fuzz::FreshScratchFolder() / "nand").string();
  const std::string host = root + kind.nand_path;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  File::CreateFullPath(host);
  File::WriteStringToFile(host, input);
  const std::shared_ptr<IOS::HLE::FS::FileSystem> fs = IOS::HLE::FS::MakeFileSystem(root);
  // The row is recognised by its address, so kind has to stay a reference into kKinds; a copy
  // would match neither test and always reach UseDlList.
  if (&kind == &kKinds[0])
    UseConfig(fs);
  else if (&kind == &kKinds[1])
    UseSendList(fs, host);
  else
    UseDlList(fs, host, input);
  return 0;
}
