/*
 * Presents an extracted game folder, or a volume whose files a caller may change, as one disc
 * image. A DirectoryBlobPartition lays out header, BI2, apploader, DOL, file-system table and
 * files as ranges in a content set, and nothing but the small system pieces is built in memory.
 * For GameCube that set is the disc; for Wii, DirectoryBlobReader moves the partitions into a map
 * and builds an outer set with disc header, partition table and partition headers. Read picks the
 * set, and ranges that belong to a partition lead back through ReadPartitionData, which encrypts
 * if the outer header calls for it.
 */
#include "DiscIO/Blob/DirectoryBlob.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "Common/Assert.h"
#include "Common/BigEndian.h"
#include "Common/FileSystem/DirectIOFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/FileSystemGCWii.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/Formats.h"

namespace DiscIO
{
namespace
{
constexpr u64 kDiscHeaderSize = 0x440;
constexpr u64 kBI2Address = 0x440;
constexpr u64 kBI2Size = 0x2000;
constexpr u64 kApploaderAddress = 0x2440;
// The apploader runs from the console's 24 MiB main memory, so no working disc states more.
constexpr u64 kMaxApploaderSize = 0x1800000;
// Covers the two magic words at 0x18 and 0x1C that DetectDiscType tests.
constexpr u64 kMinBootSize = 32;
// The region word occupies 0x18 to 0x1B, so a shorter file does not hold all of it.
constexpr u64 kMinBI2RegionSize = 28;
constexpr u64 kFileAlignment = 0x8000;
constexpr u32 kWiiMagic = 0x5D1C9EA3;
constexpr u32 kGameCubeMagic = 0xC2339F3D;
constexpr std::string_view kDolSuffix = "/sys/main.dol";

// The outer layout of a Wii image.
constexpr u64 kOuterHeaderSize = 0x100;
constexpr u64 kPartitionTableAddress = 0x40000;
constexpr u64 kRegionAddress = 0x4E000;
constexpr u64 kRegionSize = 0x20;
// Partitions are placed from here upward, but a partition of type 0 starts no lower than
// kGamePartitionAddress.
constexpr u64 kFirstPartitionAddress = 0x50000;
constexpr u64 kGamePartitionAddress = 0xF800000;
constexpr u64 kPartitionAlignment = 0x10000;
constexpr u64 kTicketSize = 0x2A4;
// The header follows the ticket directly, and its 0x1C bytes end at 0x2C0, where the TMD starts.
constexpr u64 kPartitionHeaderOffset = 0x2A4;
constexpr u64 kTMDOffset = 0x2C0;
constexpr u64 kMaxTMDSize = 0x49E4;
constexpr u64 kH3Offset = 0x4000;
constexpr u64 kH3Size = 0x18000;
constexpr u64 kPartitionDataOffset = 0x20000;
constexpr u64 kMaxGroupZeroPartitions = 3;

// Distinct addresses that tag the system-file nodes handed to a patcher.
constexpr char kBootTag = 0;
constexpr char kBI2Tag = 0;
constexpr char kApploaderTag = 0;

// Multiples stay as they are: with an alignment of 0x8000, 0x8000 stays and 0x8001 becomes
// 0x10000.
u64 AlignUp(u64 value, u64 alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}

// The end of a piece plus 0x20, rounded up to 0x20: where the next system piece starts.
u64 NextSystemAddress(u64 end)
{
  // 0x2460 gives 0x2480 and 0x2461 gives 0x24A0, so the gap between two pieces is 0x20 to 0x3F
  // bytes.
  return (end + 0x3F) & ~u64{0x1F};
}

// Returns at most max_size bytes from the start of the file. A file that is missing, unreadable or
// empty gives an empty vector, so callers judge by the size they get and fill in defaults.
std::vector<u8> ReadHostFile(const std::string& path, u64 max_size)
{
  const File::DirectIOFile file(path, File::DirectAccess::ReadOnly);
  if (!file.IsOpen())
    return {};
  std::vector<u8> bytes(std::min(file.GetSize(), max_size));
  if (!file.OffsetRead(0, bytes.data(), bytes.size()))
    return {};
  return bytes;
}

bool IsSeparator(char c)
{
  return c == '/' || c == '\\';
}

bool EqualsIgnoringCase(const std::string& a, std::string_view b)
{
  // Sizes are compared first so that std::equal cannot run past the end of b. The casts matter
  // because std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y)
                                            {
                                              return std::tolower(static_cast<unsigned char>(x)) ==
                                                     std::tolower(static_cast<unsigned char>(y));
                                            });
}

// Update partitions first, then the game, then channels, then all others by type.
int PartitionTypeRank(u32 type)
{
  switch (type)
  {
  case 1:
    return 0;
  case 0:
    return 1;
  case 2:
    return 2;
  default:
    return 3;
  }
}
} // namespace

// Maps a folder name to a partition type: DATA, UPDATE and CHANNEL in any letter case, "P-" plus
// four characters, or "P" plus a decimal-digit string such as "P3" for type 3. Other names give no
// value, which callers take to mean that the folder is not a partition.
std::optional<u32> ParsePartitionFolderName(const std::string& name)
{
  if (name.size() < 2)
    return std::nullopt;
  if (EqualsIgnoringCase(name, "DATA"))
    return 0;
  if (EqualsIgnoringCase(name, "UPDATE"))
    return 1;
  if (EqualsIgnoringCase(name, "CHANNEL"))
    return 2;
  if (name[0] != 'P' && name[0] != 'p')
    return std::nullopt;

  if (name.size() == 6 && name[1] == '-')
  {
    // The four characters form a big-endian word: "P-ABCD" gives 0x41424344. Going through u8
    // stops a character above 0x7F from being sign-extended over the higher bytes.
    return static_cast<u32>(static_cast<u8>(name[2])) << 24 |
           static_cast<u32>(static_cast<u8>(name[3])) << 16 |
           static_cast<u32>(static_cast<u8>(name[4])) << 8 | static_cast<u8>(name[5]);
  }

  const std::string digits = name.substr(1);
  // strtoull would also accept blanks, signs and a hex prefix; this test shuts them out. The
  // string is not empty, since names shorter than two characters were refused above.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, 0);
  // strtoull reports a number too large for its type through errno, and the last test catches
  // those that fit 64 bits but not 32.
  if (errno == ERANGE || end != digits.c_str() + digits.size() || value > UINT32_MAX)
    return std::nullopt;
  return static_cast<u32>(value);
}

// Splits the path of an extracted main.dol into the partition folder and its parent, both with
// their trailing separator. "/g/DATA/sys/main.dol" gives "/g/DATA/" and "/g/". Either output
// pointer may be null, and neither output is written when the function returns false.
bool ParseExtractedGamePath(const std::string& path, std::string* partition_root,
                            std::string* parent_root)
{
  if (path.size() < kDolSuffix.size())
    return false;
  const std::string_view suffix = std::string_view(path).substr(path.size() - kDolSuffix.size());
  for (size_t i = 0; i < kDolSuffix.size(); ++i)
  {
    // Either kind of slash matches a separator; the other characters must match exactly, including
    // case.
    const bool matches =
        IsSeparator(kDolSuffix[i]) ? IsSeparator(suffix[i]) : suffix[i] == kDolSuffix[i];
    if (!matches)
      return false;
  }

  // Takes off one character less than the suffix, which keeps the separator in front of "sys".
  std::string root = path.substr(0, path.size() - (kDolSuffix.size() - 1));
  if (File::GetSizeByPath(root + "sys/boot.bin") < kMinBootSize)
    return false;

  if (parent_root)
  {
    parent_root->clear();
    if (root.size() >= 2)
    {
      // The search starts one character before the root's own trailing separator. If no earlier
      // separator exists, as in "DATA/sys/main.dol", the parent stays empty.
      for (size_t i = root.size() - 1; i-- > 0;)
      {
        if (IsSeparator(path[i]))
        {
          *parent_root = path.substr(0, i + 1);
          break;
        }
      }
    }
  }
  if (partition_root)
    *partition_root = std::move(root);
  return true;
}

// Lays out a partition from a folder. The steps depend on each other: the disc type sets the
// address shift, the apploader's end fixes the DOL address, and the DOL's end fixes the table
// address. root_directory must end in a separator, because file names are appended to it directly.
DirectoryBlobPartition::DirectoryBlobPartition(const std::string& root_directory,
                                               std::optional<bool> is_wii)
    : m_root_directory(root_directory)
{
  std::vector<u8> disc_header(kDiscHeaderSize, 0);
  const std::string boot_path = root_directory + "sys/boot.bin";
  const std::vector<u8> boot = ReadHostFile(boot_path, kDiscHeaderSize);
  // A short boot.bin leaves the rest of the header zero.
  std::copy(boot.begin(), boot.end(), disc_header.begin());
  if (boot.size() < kMinBootSize)
    ERROR_LOG_FMT(DIO, "{} doesn't exist or is too small", boot_path);

  DetectDiscType(is_wii, disc_header);

  std::vector<u8> bi2(kBI2Size, 0);
  // Default for the region word at 0x18, which reads 0x000000FF in big-endian order; a bi2.bin
  // that is long enough overwrites it.
  if (!m_is_wii)
    bi2[0x1B] = 0xFF;
  const std::string bi2_path = root_directory + "sys/bi2.bin";
  const std::vector<u8> bi2_file = ReadHostFile(bi2_path, kBI2Size);
  std::copy(bi2_file.begin(), bi2_file.end(), bi2.begin());
  if (!m_is_wii && bi2_file.size() < kMinBI2RegionSize)
    ERROR_LOG_FMT(DIO, "Couldn't read region from {}", bi2_path);
  m_contents.InsertBytes(kBI2Address, std::move(bi2));

  const std::string apploader_path = root_directory + "sys/apploader.img";
  std::vector<u8> apploader;
  if (File::IsFile(apploader_path))
    apploader = ReadHostFile(apploader_path, File::GetSizeByPath(apploader_path));
  const u64 dol_address = AddApploader(std::move(apploader), apploader_path);

  const u64 dol_size =
      m_contents.InsertHostFile(dol_address, UINT64_MAX, root_directory + "sys/main.dol");
  // Header offsets are shifted on Wii: a DOL at 0x2480 is written as 0x920.
  Common::PutBE32(disc_header, 0x420, static_cast<u32>(dol_address >> m_address_shift));

  const u64 fst_address = NextSystemAddress(dol_address + dol_size);
  BuildFSTFromHostFolder(root_directory + "files/", fst_address, &disc_header);

  // Inserted last, since the DOL and table fields at 0x420 to 0x42C are written into it during the
  // steps above.
  m_contents.InsertBytes(0, std::move(disc_header));
}

// Lays out a partition from an existing volume. System files become nodes that sys_callback may
// alter; they are then read back by tag and laid out like those of a folder. fst_callback gets its
// turn on the file tree and the DOL before either is placed, because their sizes decide the
// addresses that follow.
DirectoryBlobPartition::DirectoryBlobPartition(const VolumeDisc* volume, const Partition& partition,
                                               std::optional<bool> is_wii,
                                               const SysCallback& sys_callback,
                                               const FSTCallback& fst_callback,
                                               DirectoryBlobReader* blob)
    : m_wrapped_partition(partition)
{
  const auto read_bytes = [&](u64 offset, u64 size)
  {
    // A failed read yields an empty vector, which the later steps treat like a missing file.
    std::vector<u8> bytes(size);
    if (!volume->Read(offset, size, bytes.data(), partition))
      bytes.clear();
    return bytes;
  };

  std::vector<FileTreeNode> sys_nodes;
  sys_nodes.push_back(MakeSysFileNode("boot.bin", read_bytes(0, kDiscHeaderSize), &kBootTag));
  sys_nodes.push_back(MakeSysFileNode("bi2.bin", read_bytes(kBI2Address, kBI2Size), &kBI2Tag));
  FileTreeNode apploader_node;
  apploader_node.name = "apploader.img";
  apploader_node.tag = &kApploaderTag;
  if (const std::optional<u64> apploader_size = GetApploaderSize(*volume, partition))
  {
    // A size field larger than the disc or than memory cannot be read; such an apploader reads
    // as missing. (An image whose size is only an upper bound reads zeros far past its data.)
    const u64 data_size = volume->GetDataSize();
    if (*apploader_size > kMaxApploaderSize)
    {
      ERROR_LOG_FMT(DIO, "The apploader states {} bytes, more than the console's memory holds",
                    *apploader_size);
    }
    else if (data_size >= kApploaderAddress && *apploader_size <= data_size - kApploaderAddress)
    {
      SetNodeBytes(&apploader_node, read_bytes(kApploaderAddress, *apploader_size));
    }
  }
  sys_nodes.push_back(std::move(apploader_node));

  if (sys_callback)
    sys_callback(&sys_nodes);

  std::vector<u8> disc_header = ReadTaggedNode(sys_nodes, &kBootTag, blob);
  // Replaced contents may have another length; the header is cut or zero-padded to its fixed size,
  // which DetectDiscType and the fields written later rely on.
  disc_header.resize(kDiscHeaderSize, 0);
  DetectDiscType(is_wii, disc_header);

  std::vector<u8> bi2 = ReadTaggedNode(sys_nodes, &kBI2Tag, blob);
  // Taken before the resize, which would hide that the region word was missing.
  const size_t bi2_read = bi2.size();
  bi2.resize(kBI2Size, 0);
  if (!m_is_wii && bi2_read < kMinBI2RegionSize)
    Common::PutBE32(bi2, 0x18, 0x000000FF);
  m_contents.InsertBytes(kBI2Address, std::move(bi2));

  const u64 dol_address =
      AddApploader(ReadTaggedNode(sys_nodes, &kApploaderTag, blob), "apploader");

  FileTreeNode dol_node;
  dol_node.name = "main.dol";
  // Makes the node a file with no pieces, so it remains a valid file node when the volume has no
  // readable DOL.
  dol_node.content = std::vector<FilePiece>{};
  if (const std::optional<u64> dol_offset = GetBootDOLOffset(*volume, partition))
  {
    if (const std::optional<u32> dol_size = GetBootDOLSize(*volume, partition, *dol_offset))
    {
      dol_node.size = *dol_size;
      dol_node.content =
          std::vector<FilePiece>{{0, *dol_size, VolumeSource{*dol_offset, partition}}};
    }
  }

  std::vector<FileTreeNode> fst_nodes;
  const FileSystem* file_system = volume->GetFileSystem(partition);
  // Without a valid file system the tree starts out empty, and fst_callback can still fill it.
  if (file_system && file_system->IsValid())
    ConvertFileSystemToNodes(*volume, partition, &fst_nodes, file_system->GetRoot());

  if (fst_callback)
    fst_callback(&fst_nodes, &dol_node);

  const u64 fst_address = AddDOLNode(dol_node, dol_address, &disc_header);
  BuildFST(std::move(fst_nodes), fst_address, &disc_header);

  m_contents.InsertBytes(0, std::move(disc_header));
}

// Sets m_is_wii and the address shift, and so must run before any step that writes a disc offset.
// A type given by the caller overrides the magic words.
void DirectoryBlobPartition::DetectDiscType(std::optional<bool> is_wii,
                                            const std::vector<u8>& disc_header)
{
  if (is_wii)
  {
    m_is_wii = *is_wii;
  }
  else
  {
    const bool wii_magic = Common::GetBE32(disc_header, 0x18) == kWiiMagic;
    const bool gamecube_magic = Common::GetBE32(disc_header, 0x1C) == kGameCubeMagic;
    m_is_wii = wii_magic;
    // Equal results mean that both words were found or neither was. Both gives Wii, neither gives
    // GameCube.
    if (wii_magic == gamecube_magic)
    {
      ERROR_LOG_FMT(DIO, "Couldn't detect disc type based on disc header; assuming {}",
                    m_is_wii ? "Wii" : "GameCube");
    }
  }
  m_address_shift = m_is_wii ? 2 : 0;
}

// Inserts the apploader at 0x2440 and returns the address for the DOL. Data that fails the size
// check is cut or padded to a 0x20-byte stub with the word at 0x10 set to 0xFFFFFFFF, so the
// layout goes on; with that stub the DOL lands at 0x2480.
u64 DirectoryBlobPartition::AddApploader(std::vector<u8> apploader, const std::string& log_path)
{
  bool well_formed = apploader.size() >= 0x20;
  if (well_formed)
  {
    // The file must consist of a 0x20-byte header plus the two sizes it states: 0x1000 and 0x200
    // call for exactly 0x1220 bytes.
    const u32 expected = 0x20 + Common::GetBE32(apploader, 0x14) + Common::GetBE32(apploader, 0x18);
    well_formed = apploader.size() == expected;
  }
  if (!well_formed)
  {
    if (apploader.size() < 0x20)
      ERROR_LOG_FMT(DIO, "{} couldn't be accessed or is too small", log_path);
    else
      ERROR_LOG_FMT(DIO, "{} is the wrong size... Is it really an apploader?", log_path);
    apploader.resize(0x20, 0);
    std::fill(apploader.begin() + 0x10, apploader.begin() + 0x14, 0xFF);
  }

  const u64 size = apploader.size();
  m_contents.InsertBytes(kApploaderAddress, std::move(apploader));
  return NextSystemAddress(kApploaderAddress + size);
}

// Places the DOL's pieces, whose offsets count from the start of the DOL, records its address in
// the header and returns where the file-system table goes. That address follows from the node's
// size, so the size must cover the pieces.
u64 DirectoryBlobPartition::AddDOLNode(const FileTreeNode& dol_node, u64 dol_address,
                                       std::vector<u8>* disc_header)
{
  if (const auto* pieces = std::get_if<std::vector<FilePiece>>(&dol_node.content))
  {
    for (const FilePiece& piece : *pieces)
      m_contents.Insert(dol_address + piece.offset, piece.size, piece.source);
  }
  Common::PutBE32(*disc_header, 0x420, static_cast<u32>(dol_address >> m_address_shift));
  return NextSystemAddress(dol_address + dol_node.size);
}

void DirectoryBlobPartition::BuildFSTFromHostFolder(const std::string& fst_root_path,
                                                    u64 fst_address, std::vector<u8>* disc_header)
{
  const File::TreeEntry root = File::ScanDirectoryTree(fst_root_path, true);
  BuildFST(ConvertScannedEntries(root), fst_address, disc_header);
}

// Builds the file-system table and places the files behind it. The table's size has to be known
// first, because file addresses start after it. On GameCube, a directory "a" holding "b.bin" takes
// three entries with the root and 2 + 6 name bytes, 44 bytes in all; a table at 0x24A0 then puts
// the first file at 0x8000.
void DirectoryBlobPartition::BuildFST(std::vector<FileTreeNode> nodes, u64 fst_address,
                                      std::vector<u8>* disc_header)
{
  // Must come before the name sizes are summed, since the conversion can change a name's length.
  ConvertNamesToShiftJIS(&nodes);
  // Cleared first so that the early returns below leave the partition marked invalid, which the
  // reader's creation functions test.
  m_is_valid = false;

  // The table must end with a zero byte; an empty tree has no name to supply it, so the name
  // table always holds at least one byte.
  const u64 alignment = u64{1} << m_address_shift;
  // Padding to the address unit, 4 bytes on Wii, lets the table size be shifted below without
  // losing bits.
  const u32 name_table_size =
      static_cast<u32>(AlignUp(std::max<u32>(NameTableSize(nodes), 1), alignment));
  // The root has no node of its own, hence the extra entry.
  const u64 total_entries = CountTreeEntries(&nodes) + 1;

  const u64 fst_size = 12 * total_entries + name_table_size;
  std::vector<u8> fst_data(fst_size, 0);
  u64 data_address = AlignUp(fst_address + fst_size, kFileAlignment);
  if (fst_address + fst_size > AddressableEnd())
  {
    ERROR_LOG_FMT(DIO,
                  "The file-system table cannot be laid out: it would end at 0x{:X}, past the "
                  "0x{:X} bytes a disc header can address",
                  fst_address + fst_size, AddressableEnd());
    return;
  }

  u32 entry_offset = 0;
  // The root entry is a directory whose length field holds the total number of entries.
  WriteFSTEntry(&fst_data, &entry_offset, 1, 0, 0, total_entries, 0);

  u32 name_offset = 0;
  const u32 name_table_offset = static_cast<u32>(12 * total_entries);
  if (!WriteFSTDirectory(&fst_data, &nodes, &entry_offset, &name_offset, &data_address, 0,
                         name_table_offset))
  {
    return;
  }

  // Checks that the names written add up to the size reserved for them; a mismatch would mean
  // names had run past the table or left a gap.
  ASSERT(AlignUp(std::max<u32>(name_offset, 1), alignment) == name_table_size);

  Common::PutBE32(*disc_header, 0x424, static_cast<u32>(fst_address >> m_address_shift));
  Common::PutBE32(*disc_header, 0x428, static_cast<u32>(fst_size >> m_address_shift));
  Common::PutBE32(*disc_header, 0x42C, static_cast<u32>(fst_size >> m_address_shift));

  m_contents.InsertBytes(fst_address, std::move(fst_data));
  // The end of the last file rounded up to 0x8000, or the start of the file area if there are no
  // files.
  m_data_size = data_address;
  m_is_valid = true;
}

// 4 GiB on GameCube and 16 GiB on Wii.
u64 DirectoryBlobPartition::AddressableEnd() const
{
  // Offsets in the table and the header are 32-bit words, shifted on a Wii disc.
  return (u64{1} << 32) << m_address_shift;
}

// Writes a directory's children in sorted order, each subdirectory followed at once by its own
// contents. The entry, name and data cursors are shared through pointers across the recursion.
// When it returns false, the table and the content set are partly filled, so the partition must
// not be used.
bool DirectoryBlobPartition::WriteFSTDirectory(std::vector<u8>* fst_data,
                                               std::vector<FileTreeNode>* nodes, u32* entry_offset,
                                               u32* name_offset, u64* data_address,
                                               u32 parent_entry_index, u32 name_table_offset)
{
  std::sort(nodes->begin(), nodes->end(), FileTreeNodeLess);

  for (FileTreeNode& node : *nodes)
  {
    const u32 this_name_offset = *name_offset;
    // Copies the terminating zero as well. NameTableSize reserved the room, so the names must not
    // change between that call and this one.
    std::memcpy(fst_data->data() + name_table_offset + this_name_offset, node.name.c_str(),
                node.name.size() + 1);
    *name_offset += static_cast<u32>(node.name.size() + 1);

    if (auto* children = std::get_if<std::vector<FileTreeNode>>(&node.content))
    {
      // A directory's length field is the index of the first entry after its subtree. With two
      // entries below it, a directory at index 1 gets 1 + 1 + 2 = 4, so node.size must hold the
      // number of descendants here.
      const u32 entry_index = *entry_offset / 12;
      WriteFSTEntry(fst_data, entry_offset, 1, this_name_offset, parent_entry_index,
                    entry_index + 1 + node.size, 0);
      if (!WriteFSTDirectory(fst_data, children, entry_offset, name_offset, data_address,
                             entry_index, name_table_offset))
      {
        return false;
      }
    }
    else
    {
      // A file past the addressable end would be given a cut offset, pointing at other bytes.
      if (node.size > UINT32_MAX || *data_address + node.size > AddressableEnd())
      {
        ERROR_LOG_FMT(DIO,
                      "The files cannot be laid out on a disc: \"{}\" ({} bytes) would end at "
                      "0x{:X}, past the 0x{:X} bytes a file-system table can address",
                      node.name, node.size, *data_address + node.size, AddressableEnd());
        return false;
      }
      // Addresses are multiples of 0x8000, so the Wii shift drops no set bits. An empty file does
      // not advance the address and shares it with the next file.
      WriteFSTEntry(fst_data, entry_offset, 0, this_name_offset, *data_address, node.size,
                    m_address_shift);
      for (const FilePiece& piece : std::get<std::vector<FilePiece>>(node.content))
        m_contents.Insert(*data_address + piece.offset, piece.size, piece.source);
      *data_address = AlignUp(*data_address + node.size, kFileAlignment);
    }
  }
  return true;
}

// Writes one 12-byte big-endian entry: type, 24-bit name offset, data word, length word. The shift
// applies to the data word alone; directories pass 0 because their data word is a parent index,
// not an address. With a shift of 2, a file at 0x8000 is stored as 0x2000.
void DirectoryBlobPartition::WriteFSTEntry(std::vector<u8>* fst_data, u32* entry_offset, u8 type,
                                           u32 name_offset, u64 data_offset, u64 length,
                                           u32 address_shift) const
{
  u8* entry = fst_data->data() + *entry_offset;
  entry[0] = type;
  entry[1] = static_cast<u8>(name_offset >> 16);
  entry[2] = static_cast<u8>(name_offset >> 8);
  entry[3] = static_cast<u8>(name_offset);
  const u32 data = Common::swap32(static_cast<u32>(data_offset >> address_shift));
  const u32 size = Common::swap32(static_cast<u32>(length));
  std::memcpy(entry + 4, &data, 4);
  std::memcpy(entry + 8, &size, 4);
  *entry_offset += 12;
}

// The encryption cache is given this reader's address, so a copy needs a cache of its own, built
// with its own address.
DirectoryBlobReader::DirectoryBlobReader() : m_encryption_cache(this) {}

DirectoryBlobReader::~DirectoryBlobReader() = default;

// Returns nullptr if the path is not that of an extracted game or its files cannot be laid out.
// The game partition is built first, as its header tells whether a Wii image has to be wrapped
// around it.
std::unique_ptr<DirectoryBlobReader> DirectoryBlobReader::Create(const std::string& dol_path)
{
  std::string partition_root, parent_root;
  if (!ParseExtractedGamePath(dol_path, &partition_root, &parent_root))
    return nullptr;

  std::unique_ptr<DirectoryBlobReader> reader(new DirectoryBlobReader());
  reader->m_gamecube_partition = DirectoryBlobPartition(partition_root, std::nullopt);
  if (!reader->m_gamecube_partition.IsValid())
    return nullptr;
  if (reader->m_gamecube_partition.IsWii())
  {
    reader->SetUpWiiFromFolder(partition_root, parent_root);
    return reader;
  }
  reader->m_is_wii = false;
  reader->m_encrypted = false;
  reader->m_data_size = reader->m_gamecube_partition.GetDataSize();
  return reader;
}

// Takes over the volume and stores it in the reader before building the partition, whose contents
// go on referring to the volume instead of copying its files.
std::unique_ptr<DirectoryBlobReader>
DirectoryBlobReader::CreateFromVolume(std::unique_ptr<VolumeDisc> volume,
                                      const SysCallback& sys_callback,
                                      const FSTCallback& fst_callback)
{
  if (!volume)
    return nullptr;

  std::unique_ptr<DirectoryBlobReader> reader(new DirectoryBlobReader());
  reader->m_wrapped_volume = std::move(volume);
  DirectoryBlobPartition partition(reader->m_wrapped_volume.get(),
                                   reader->m_wrapped_volume->GetGamePartition(), std::nullopt,
                                   sys_callback, fst_callback, reader.get());
  if (!partition.IsValid())
    return nullptr;
  if (partition.IsWii())
  {
    reader->m_gamecube_partition = std::move(partition);
    reader->SetUpWiiFromVolume();
    return reader;
  }
  reader->m_gamecube_partition = std::move(partition);
  reader->m_data_size = reader->m_gamecube_partition.GetDataSize();
  return reader;
}

// Content ranges name partitions by data offset and volume data by offset and partition, not by
// pointer, so the sets can be copied as they are. The wrapped volume is opened anew on a copy of
// its reader; if that fails, the result is nullptr.
std::unique_ptr<BlobReader> DirectoryBlobReader::CopyReader() const
{
  std::unique_ptr<DirectoryBlobReader> copy(new DirectoryBlobReader());
  copy->m_gamecube_partition = m_gamecube_partition;
  copy->m_outer_contents = m_outer_contents;
  copy->m_partitions = m_partitions;
  copy->m_is_wii = m_is_wii;
  copy->m_encrypted = m_encrypted;
  copy->m_data_size = m_data_size;
  if (m_wrapped_volume)
  {
    std::unique_ptr<BlobReader> inner = m_wrapped_volume->GetBlobReader().CopyReader();
    copy->m_wrapped_volume = CreateDisc(std::move(inner));
    if (!copy->m_wrapped_volume)
      return nullptr;
  }
  return copy;
}

std::vector<u8>
DirectoryBlobReader::GamePartitionHeader(const DirectoryBlobPartition& partition) const
{
  std::vector<u8> header(kDiscHeaderSize);
  // No blob is needed to resolve this range, because the partition constructors insert the header
  // as plain bytes.
  if (!ReadFromContentSet(partition.GetContents(), 0, header.size(), header.data(), nullptr))
    std::fill(header.begin(), header.end(), 0);
  return header;
}

// Turns the partition parsed by Create into the game partition of a Wii image. Its header has to
// be read before it is moved into the list.
void DirectoryBlobReader::SetUpWiiFromFolder(const std::string& partition_root,
                                             const std::string& parent_root)
{
  m_is_wii = true;
  DirectoryBlobPartition game = std::move(m_gamecube_partition);
  m_gamecube_partition = DirectoryBlobPartition();

  AddOuterDiscHeaderFromFolder(GamePartitionHeader(game), partition_root);
  AddRegionAreaFromFolder(partition_root);

  std::vector<TypedPartition> partitions;
  partitions.push_back({std::move(game), 0});

  // With the root "/g/DATA/" and the parent "/g/" this leaves "DATA/", and the separator is then
  // dropped.
  std::string folder_name = partition_root.substr(parent_root.size());
  if (!folder_name.empty())
    folder_name.pop_back();
  // Neighbouring folders are taken as further partitions only if the game's own folder name stands
  // for type 0. Otherwise the image holds the game alone.
  if (ParsePartitionFolderName(folder_name) == u32{0})
  {
    const File::TreeEntry parent = File::ScanDirectoryTree(parent_root, false);
    for (const File::TreeEntry& entry : parent.children)
    {
      if (!entry.is_directory)
        continue;
      const std::optional<u32> type = ParsePartitionFolderName(entry.virtual_name);
      // Type 0 is skipped because the game is already in the list. The slash is added because the
      // constructor appends file names directly.
      if (type && *type != 0)
        partitions.push_back({DirectoryBlobPartition(entry.physical_name + "/", true), *type});
    }
  }

  LayOutPartitions(std::move(partitions));
}

// Counterpart of SetUpWiiFromFolder for a wrapped volume. Reads with PARTITION_NONE address the
// outer disc; a failed read passes on an empty vector, which makes the helper use its defaults.
void DirectoryBlobReader::SetUpWiiFromVolume()
{
  m_is_wii = true;
  DirectoryBlobPartition game = std::move(m_gamecube_partition);
  m_gamecube_partition = DirectoryBlobPartition();
  const VolumeDisc& volume = *m_wrapped_volume;

  std::vector<u8> header(kOuterHeaderSize);
  if (!volume.Read(0, header.size(), header.data(), PARTITION_NONE))
    header.clear();
  AddOuterDiscHeader(GamePartitionHeader(game), std::move(header));

  std::vector<u8> region(kRegionSize);
  if (!volume.Read(kRegionAddress, region.size(), region.data(), PARTITION_NONE))
    region.clear();
  AddRegionArea(region, "volume");

  std::vector<TypedPartition> partitions;
  partitions.push_back({std::move(game), 0});
  const Partition game_partition = volume.GetGamePartition();
  for (const Partition& partition : volume.GetPartitions())
  {
    // The game partition was built earlier with the callbacks applied; adding it here would put an
    // unpatched second one on the disc.
    if (partition == game_partition)
      continue;
    if (const std::optional<u32> type = volume.GetPartitionType(partition))
    {
      // The other partitions get no callbacks, so patches reach the game partition alone.
      partitions.push_back(
          {DirectoryBlobPartition(&volume, partition, true, nullptr, nullptr, this), *type});
    }
  }

  LayOutPartitions(std::move(partitions));
}

void DirectoryBlobReader::AddOuterDiscHeader(const std::vector<u8>& partition_header,
                                             std::vector<u8> bytes)
{
  // Bytes that were supplied win, and the partition's own header fills the rest: 0x80 supplied
  // bytes leave 0x80 to 0xFF to the partition header.
  const size_t supplied = std::min<size_t>(bytes.size(), kOuterHeaderSize);
  bytes.resize(kOuterHeaderSize);
  std::copy(partition_header.begin() + supplied, partition_header.begin() + kOuterHeaderSize,
            bytes.begin() + supplied);
  if (supplied < 0x60)
    bytes[0x60] = 0;
  if (supplied < 0x61)
    bytes[0x61] = 0;
  // Decided on the merged header. Four zero bytes at 0x60 mean encrypted; any other value makes
  // ReadPartitionData return the contents without the encryption step.
  m_encrypted =
      std::all_of(bytes.begin() + 0x60, bytes.begin() + 0x64, [](u8 b) { return b == 0; });
  m_outer_contents.InsertBytes(0, std::move(bytes));
}

void DirectoryBlobReader::AddOuterDiscHeaderFromFolder(const std::vector<u8>& partition_header,
                                                       const std::string& partition_root)
{
  AddOuterDiscHeader(partition_header,
                     ReadHostFile(partition_root + "disc/header.bin", kOuterHeaderSize));
}

// Builds the 0x20-byte area from defaults and lays the supplied bytes over them. Four supplied
// bytes set the region word and leave the sixteen bytes from 0x10 at 0x80.
void DirectoryBlobReader::AddRegionArea(const std::vector<u8>& bytes, const std::string& log_name)
{
  std::vector<u8> region(kRegionSize, 0);
  Common::PutBE32(region, 0, 0x000000FF);
  std::fill(region.begin() + 0x10, region.end(), 0x80);
  const size_t supplied = std::min<size_t>(bytes.size(), kRegionSize);
  std::copy(bytes.begin(), bytes.begin() + supplied, region.begin());
  if (supplied < 4)
    ERROR_LOG_FMT(DIO, "Couldn't read region from {}", log_name);
  else if (supplied < kRegionSize)
    ERROR_LOG_FMT(DIO, "Couldn't read age ratings from {}", log_name);
  m_outer_contents.InsertBytes(kRegionAddress, std::move(region));
}

void DirectoryBlobReader::AddRegionAreaFromFolder(const std::string& partition_root)
{
  const std::string path = partition_root + "disc/region.bin";
  AddRegionArea(ReadHostFile(path, kRegionSize), path);
}

// Gives each partition an address and writes the partition table, which needs the final order and
// the number of entries first. Partitions end up in m_partitions under their data offset, the key
// that later reads use.
void DirectoryBlobReader::LayOutPartitions(std::vector<TypedPartition> partitions)
{
  // The folder name settles ties between equal types. The sort is stable, so partitions that
  // compare equal keep the order in which they were added.
  std::stable_sort(partitions.begin(), partitions.end(),
                   [](const TypedPartition& a, const TypedPartition& b)
                   {
                     return std::forward_as_tuple(PartitionTypeRank(a.type), a.type,
                                                  a.partition.GetRootDirectory()) <
                            std::forward_as_tuple(PartitionTypeRank(b.type), b.type,
                                                  b.partition.GetRootDirectory());
                   });

  // Group 0 takes up to three partitions of types 0 to 2, which the sort has put in front. Types
  // 0, 1, 2 and 0x41424344 come out as 1, 0, 2 in group 0 and the fourth in group 1.
  size_t group_0 = 0;
  while (group_0 < partitions.size() && group_0 < kMaxGroupZeroPartitions &&
         partitions[group_0].type <= 2)
  {
    ++group_0;
  }
  const size_t group_1 = partitions.size() - group_0;

  std::vector<u8> table(0x40 + 8 * group_1, 0);
  Common::PutBE32(table, 0x00, static_cast<u32>(group_0));
  // Position of the group's entries on the disc, shifted by two: (0x40000 + 0x20) >> 2 is 0x10008.
  // The second group's 0x10010 comes from 0x40040 in the same way.
  Common::PutBE32(table, 0x04, 0x00010008);
  if (group_1 != 0)
  {
    Common::PutBE32(table, 0x08, static_cast<u32>(group_1));
    Common::PutBE32(table, 0x0C, 0x00010010);
  }

  u64 address = kFirstPartitionAddress;
  size_t entry = 0x20;
  for (size_t j = 0; j < partitions.size(); ++j)
  {
    TypedPartition& typed = partitions[j];
    // Group 1 has its own entry list at 0x40. The three entries group 0 can have end at 0x38, so
    // the lists do not meet.
    if (j == group_0)
      entry = 0x40;
    if (typed.type == 0 && address < kGamePartitionAddress)
      address = kGamePartitionAddress;

    Common::PutBE32(table, entry, static_cast<u32>(address >> 2));
    Common::PutBE32(table, entry + 4, typed.type);
    entry += 8;
    // Has to run before the partition is moved into the map, because it reads the data size and
    // sets the title key on this object.
    AddPartitionHeaderArea(typed.partition, address);

    // Data is stored in whole blocks that are larger on the disc than the data they carry. Two and
    // a half blocks of data are rounded up to three and occupy three times BLOCK_TOTAL_SIZE.
    const u64 data_size = AlignUp(typed.partition.GetDataSize(), VolumeWii::BLOCK_DATA_SIZE);
    typed.partition.SetDataSize(data_size);
    const u64 stored_size = data_size / VolumeWii::BLOCK_DATA_SIZE * VolumeWii::BLOCK_TOTAL_SIZE;
    const u64 data_offset = address + kPartitionDataOffset;
    m_partitions.emplace(data_offset, std::move(typed.partition));
    // The range refers to the partition by its data offset, which must equal the map key above for
    // ReadPartitionData to find it.
    m_outer_contents.Insert(data_offset, stored_size, PartitionSource{0, data_offset});
    address = AlignUp(data_offset + stored_size, kPartitionAlignment);
  }

  m_data_size = address;
  m_outer_contents.InsertBytes(kPartitionTableAddress, std::move(table));
}

// Fills the area in front of a partition's data with ticket, header, TMD, certificates and H3
// table. The pieces come from the wrapped volume or from files in the partition's folder. Offsets
// in here count from the partition's start, and address is added when a piece is inserted.
void DirectoryBlobReader::AddPartitionHeaderArea(DirectoryBlobPartition& partition, u64 address)
{
  const std::optional<Partition>& wrapped = partition.GetWrappedPartition();
  const std::string& root = partition.GetRootDirectory();

  // Inserts at most max_size bytes of a wrapped partition's blob or of a file in the folder.
  const auto insert = [&](u64 offset, u64 max_size, const std::vector<u8>* bytes,
                          const std::string& file_name) -> u64
  {
    if (wrapped)
    {
      std::vector<u8> used(bytes->begin(), bytes->begin() + std::min<u64>(bytes->size(), max_size));
      const u64 size = used.size();
      m_outer_contents.InsertBytes(offset, std::move(used));
      return size;
    }
    return m_outer_contents.InsertHostFile(offset, max_size, root + file_name);
  };

  const VolumeDisc* volume = m_wrapped_volume.get();
  const u64 ticket_size =
      insert(address, kTicketSize, wrapped ? &volume->GetTicket(*wrapped).GetBytes() : nullptr,
             "ticket.bin");
  const u64 tmd_size = insert(address + kTMDOffset, kMaxTMDSize,
                              wrapped ? &volume->GetTMD(*wrapped).GetBytes() : nullptr, "tmd.bin");

  // A TMD longer than 0x3D20 bytes leaves the chain no room below the H3 table.
  const u64 cert_offset = AlignUp(kTMDOffset + tmd_size, 0x20);
  // Stays 0 when there is no room. Normally the chain follows the TMD on a 0x20 boundary: a TMD of
  // 0x208 bytes ends at 0x4C8, so the chain starts at 0x4E0.
  u64 cert_size = 0;
  if (cert_offset < kH3Offset)
  {
    cert_size = insert(address + cert_offset, kH3Offset - cert_offset,
                       wrapped ? &volume->GetCertificateChain(*wrapped) : nullptr, "cert.bin");
  }
  else
  {
    ERROR_LOG_FMT(DIO,
                  "The TMD of the partition at 0x{:X} is 0x{:X} bytes long and leaves no room for "
                  "its certificate chain; the partition gets none",
                  address, tmd_size);
  }

  if (wrapped)
  {
    if (volume->HasWiiHashes())
    {
      u8 h3_word[4];
      std::vector<u8> h3(kH3Size);
      // 0x2B4 is word 0x10 of the source partition's header at 0x2A4, the same field that is
      // written as the H3 offset below. It counts from the partition's start and is shifted.
      if (volume->Read(wrapped->offset + 0x2B4, 4, h3_word, PARTITION_NONE) &&
          volume->Read(wrapped->offset +
                           (u64{Common::GetBE32(h3_word)} << volume->GetOffsetShift()),
                       h3.size(), h3.data(), PARTITION_NONE))
      {
        m_outer_contents.InsertBytes(address + kH3Offset, std::move(h3));
      }
    }
  }
  else
  {
    m_outer_contents.InsertHostFile(address + kH3Offset, kH3Size, root + "h3.bin");
  }

  // Rounded here as well, because LayOutPartitions stores the rounded size only after this call.
  const u64 blocks =
      AlignUp(partition.GetDataSize(), VolumeWii::BLOCK_DATA_SIZE) / VolumeWii::BLOCK_DATA_SIZE;
  std::vector<u8> header(0x1C, 0);
  // The TMD and certificate sizes are plain byte counts, while the offsets and the data size are
  // stored shifted by two. The data offset 0x20000 thus becomes 0x8000.
  Common::PutBE32(header, 0x00, static_cast<u32>(tmd_size));
  Common::PutBE32(header, 0x04, static_cast<u32>(kTMDOffset >> 2));
  Common::PutBE32(header, 0x08, static_cast<u32>(cert_size));
  Common::PutBE32(header, 0x0C, static_cast<u32>(cert_offset >> 2));
  Common::PutBE32(header, 0x10, static_cast<u32>(kH3Offset >> 2));
  Common::PutBE32(header, 0x14, static_cast<u32>(kPartitionDataOffset >> 2));
  Common::PutBE32(header, 0x18, static_cast<u32>(blocks * VolumeWii::BLOCK_TOTAL_SIZE >> 2));
  m_outer_contents.InsertBytes(address + kPartitionHeaderOffset, std::move(header));

  std::vector<u8> ticket(ticket_size);
  // Reads the ticket back from the set it was just inserted into, which serves folders and volumes
  // alike. Without a valid ticket and key, SetTitleKey is not called.
  if (ReadFromContentSet(m_outer_contents, address, ticket.size(), ticket.data(), this))
  {
    const IOS::ES::TicketReader reader(std::move(ticket));
    if (reader.IsValid())
    {
      if (const std::optional<std::array<u8, 16>> key = reader.GetTitleKey())
        partition.SetTitleKey(*key);
    }
  }
}

// Serves a range of the outer disc that lies in a partition's data. An unknown data offset fails
// the read.
bool DirectoryBlobReader::ReadPartitionData(const PartitionSource& source, u64 position, u64 size,
                                            u64 content_size, u8* out)
{
  const auto it = m_partitions.find(source.partition_data_offset);
  if (it == m_partitions.end())
    return false;
  const u64 pos = source.offset + position;
  if (m_encrypted)
  {
    // content_size counts stored bytes; the division and multiplication turn it into the bytes of
    // data those blocks carry.
    return m_encryption_cache.EncryptGroups(pos, size, out, source.partition_data_offset,
                                            content_size / VolumeWii::BLOCK_TOTAL_SIZE *
                                                VolumeWii::BLOCK_DATA_SIZE,
                                            it->second.GetTitleKey());
  }
  return ReadFromContentSet(it->second.GetContents(), pos, size, out, this);
}

bool DirectoryBlobReader::SupportsReadWiiDecrypted(u64 offset, u64 size,
                                                   u64 partition_data_offset) const
{
  // The range is tested by subtraction, so a huge offset or size cannot wrap around and pass.
  const auto it = m_partitions.find(partition_data_offset);
  return it != m_partitions.end() && offset <= it->second.GetDataSize() &&
         size <= it->second.GetDataSize() - offset;
}

// Offsets count the partition's own data, without the extra bytes that stored blocks have on the
// disc. The check above guarantees that the map lookup succeeds.
bool DirectoryBlobReader::ReadWiiDecrypted(u64 offset, u64 size, u8* out, u64 partition_data_offset)
{
  if (!SupportsReadWiiDecrypted(offset, size, partition_data_offset))
    return false;
  return ReadFromContentSet(m_partitions.at(partition_data_offset).GetContents(), offset, size, out,
                            this);
}

bool DirectoryBlobReader::Read(u64 offset, u64 length, u8* buffer)
{
  // A range that passes the end of the image fails as a whole; nothing is read for the part that
  // would fit.
  if (offset > m_data_size || length > m_data_size - offset)
    return false;
  const DiscContentSet& contents = m_is_wii ? m_outer_contents : m_gamecube_partition.GetContents();
  return ReadFromContentSet(contents, offset, length, buffer, this);
}
} // namespace DiscIO
