/*
 * Turns a list of named entries into the fixed-size SYSCONF image and back, and keeps that image
 * in storage reached through an interface. Constructing a SysConf loads the file and destroying it
 * saves, so callers edit entries in between, and even an object used only for reading rewrites the
 * file at the end. Loading replaces the entries only after the whole image has been checked, and
 * saving builds the whole image before it touches storage. Nothing here takes a lock, so code
 * sharing a path must bring its own.
 */
#include "Core/Config/SysConf.h"

#include <algorithm>
#include <utility>

#include "Common/BigEndian.h"
#include "Common/CommonFuncs.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"

namespace
{
constexpr std::string_view kHeader = "SCv0";
constexpr std::string_view kFooter = "SCed";
// The low five bits of an entry's first byte hold the name length less one: 31 stands for 32
// characters, and an empty name cannot be stored.
constexpr size_t kMaxNameLength = 32;

// Zero for both array kinds, whose length comes from their data.
size_t ScalarSize(SysConf::Entry::Type type)
{
  switch (type)
  {
  case SysConf::Entry::Byte:
  case SysConf::Entry::ByteBool:
    return 1;
  case SysConf::Entry::Short:
    return 2;
  case SysConf::Entry::Long:
    return 4;
  case SysConf::Entry::LongLong:
    return 8;
  default:
    return 0;
  }
}

// The type is read from three bits, so 0 is the one value that a file can hold and this turns
// down.
bool IsKnownType(u8 type)
{
  return type >= SysConf::Entry::BigArray && type <= SysConf::Entry::ByteBool;
}

// Each file written beside itself and renamed over the old one, so a full disk keeps the
// previous settings and leaves no part-written copy behind.
class HostSysConfStorage final : public SysConfStorage
{
public:
  std::optional<std::vector<u8>> Read(const std::string& path) override
  {
    std::string contents;
    if (!File::Exists(path) || !File::ReadFileToString(path, contents))
      return std::nullopt;
    return std::vector<u8>(contents.begin(), contents.end());
  }

  bool Write(const std::string& path, const std::vector<u8>& bytes, std::string& reason) override
  {
    File::CreateFullPath(path);
    const std::string temp_path = File::GetTempFilenameForAtomicWrite(path);
    bool written = false;
    {
      File::IOFile file(temp_path, "wb");
      written = file.IsOpen() && file.WriteBytes(bytes.data(), bytes.size()) && file.Flush();
      // Close stands first so that it runs even after a failed write; a failed close also counts
      // as a failure. The file has to be closed before the rename below.
      written = file.Close() && written;
      if (!written)
        reason = Common::LastStrerrorString();
    }
    if (written && !File::RenameSync(temp_path, path))
      reason = Common::LastStrerrorString();
    else if (written)
      return true;
    // Reached when either the write or the rename failed; both leave the old file in place.
    File::Delete(temp_path, true);
    return false;
  }
};
} // namespace

SysConf::Entry::Entry(Type type_, std::string name_) : type(type_), name(std::move(name_))
{
  // A scalar gets its full width in zero bytes at once, which the size check in SetData relies on;
  // an array starts empty.
  bytes.resize(ScalarSize(type));
}

SysConf::SysConf() : SysConf(GetDefaultPath()) {}

SysConf::SysConf(std::string path)
    : SysConf(std::make_unique<HostSysConfStorage>(), std::move(path))
{
}

SysConf::SysConf(std::unique_ptr<SysConfStorage> storage, std::string path)
    : m_storage(std::move(storage)), m_path(std::move(path))
{
  if (!Load())
  {
    INFO_LOG_FMT(CORE, "No valid SYSCONF detected. Creating a new one.");
    Clear();
  }
}

SysConf::~SysConf()
{
  Save();
}

std::string SysConf::GetDefaultPath()
{
  // An empty root gives a relative path, not one that begins with a slash.
  const std::string root = Common::GetRunWiiRoot();
  return (root.empty() ? root : root + "/") + WII_SYSCONF_DIR "/" WII_SYSCONF;
}

void SysConf::Clear()
{
  m_entries.clear();
}

bool SysConf::Load()
{
  Clear();
  const std::optional<std::vector<u8>> contents = m_storage->Read(m_path);
  // A missing or unreadable file ends here, with no copy to keep.
  if (!contents)
    return false;
  if (!Deserialize(*contents))
  {
    // The file is replaced by a new one on the next save; keep the damaged one beside it.
    const std::string kept = m_path + ".invalid";
    std::string reason;
    if (m_storage->Write(kept, *contents, reason))
      ERROR_LOG_FMT(CORE, "SYSCONF file {} is not valid; kept a copy as {}", m_path, kept);
    else
      ERROR_LOG_FMT(CORE, "SYSCONF file {} is not valid; no copy kept: {}", m_path, reason);
    return false;
  }
  return true;
}

bool SysConf::Save() const
{
  const std::optional<std::vector<u8>> data = Serialize();
  if (!data)
  {
    ERROR_LOG_FMT(CORE, "SYSCONF entries do not fit in {} bytes; {} not written", FILE_SIZE,
                  m_path);
    return false;
  }
  std::string reason;
  if (m_storage->Write(m_path, *data, reason))
    return true;
  PanicAlertFmt("The Wii system settings were not saved to {}: {}; the previous file is kept",
                m_path, reason);
  return false;
}

std::optional<std::vector<u8>> SysConf::Serialize() const
{
  std::vector<u8> out(FILE_SIZE, 0);
  std::copy(kHeader.begin(), kHeader.end(), out.begin());
  // The count field has 16 bits.
  if (m_entries.size() > 0xffff)
    return std::nullopt;
  Common::PutBE16(out, 4, static_cast<u16>(m_entries.size()));

  // Offsets count from the start of the file. The first entry follows the six bytes of magic and
  // count and the offset table: with 11 entries it starts at 6 + 2 * 12 = 30.
  size_t offset = 6 + 2 * (m_entries.size() + 1);
  const size_t limit = FILE_SIZE - kFooter.size();
  for (size_t i = 0; i < m_entries.size(); ++i)
  {
    const Entry& entry = m_entries[i];
    const size_t size = 1 + entry.name.size() + 2 + entry.bytes.size();
    // The table alone can pass the limit, so offset is tested first; otherwise the subtraction
    // would wrap round to a huge size.
    if (offset > limit || size > limit - offset)
      return std::nullopt;
    // Small arrays are held to 255 bytes here and in Deserialize, although the length field could
    // hold more.
    if ((entry.type == Entry::SmallArray && entry.bytes.size() > 0xff) || entry.name.empty() ||
        entry.name.size() > kMaxNameLength)
    {
      return std::nullopt;
    }
    Common::PutBE16(out, 6 + 2 * i, static_cast<u16>(offset));

    // A Byte entry (type 3) with a six-letter name gives 0x60 | 5 = 0x65.
    out[offset++] = static_cast<u8>((entry.type << 5) | (entry.name.size() - 1));
    offset = std::copy(entry.name.begin(), entry.name.end(), out.begin() + offset) - out.begin();
    Common::PutBE16(out, offset, static_cast<u16>(entry.bytes.size()));
    offset += 2;
    offset = std::copy(entry.bytes.begin(), entry.bytes.end(), out.begin() + offset) - out.begin();
  }
  Common::PutBE16(out, 6 + 2 * m_entries.size(), static_cast<u16>(offset));
  std::copy(kFooter.begin(), kFooter.end(), out.end() - kFooter.size());
  return out;
}

bool SysConf::Deserialize(const std::vector<u8>& data)
{
  Clear();
  // The size is compared first, so the header and footer comparisons stay inside the data.
  if (data.size() != FILE_SIZE || !std::equal(kHeader.begin(), kHeader.end(), data.begin()) ||
      !std::equal(kFooter.begin(), kFooter.end(), data.end() - kFooter.size()))
  {
    return false;
  }
  const size_t count = Common::GetBE16(data, 4);
  const size_t table_end = 6 + 2 * (count + 1);
  const size_t limit = FILE_SIZE - kFooter.size();
  // The count comes from the file. At most 8186 entries pass (6 + 2 * 8187 = 16380, the limit),
  // which keeps the table reads below in bounds.
  if (table_end > limit)
    return false;

  std::vector<Entry> entries;
  for (size_t i = 0; i < count; ++i)
  {
    size_t offset = Common::GetBE16(data, 6 + 2 * i);
    // An entry may not begin inside the table or the footer.
    if (offset < table_end || offset >= limit)
      return false;
    const u8 header = data[offset++];
    const u8 type = header >> 5;
    const size_t name_length = (header & 0x1f) + 1;
    if (!IsKnownType(type) || name_length > limit - offset)
      return false;
    Entry entry(static_cast<Entry::Type>(type),
                std::string(data.begin() + offset, data.begin() + offset + name_length));
    offset += name_length;

    // With the length field known to fit, limit - offset below cannot go under zero.
    if (offset + 2 > limit)
      return false;
    const size_t size = Common::GetBE16(data, offset);
    offset += 2;
    if (size > limit - offset || (entry.type == Entry::SmallArray && size > 0xff))
      return false;
    entry.bytes.assign(data.begin() + offset, data.begin() + offset + size);
    entries.push_back(std::move(entry));
  }
  // Replaced only now, so a bad entry halfway through leaves the list empty, not half filled.
  m_entries = std::move(entries);
  return true;
}

// The first of several entries with the same name wins. The pointer goes into the vector, so
// adding or removing entries can invalidate it.
SysConf::Entry* SysConf::GetEntry(std::string_view name)
{
  const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [name](const Entry& entry) { return entry.name == name; });
  return it == m_entries.end() ? nullptr : &*it;
}

const SysConf::Entry* SysConf::GetEntry(std::string_view name) const
{
  return const_cast<SysConf*>(this)->GetEntry(name);
}

SysConf::Entry& SysConf::AddEntry(Entry&& entry)
{
  // Serialize refuses the whole file over one such name, so it is caught here, where it enters.
  ASSERT(!entry.name.empty() && entry.name.size() <= kMaxNameLength);
  // An entry of the same name is replaced, and the new one goes to the end of the list.
  RemoveEntry(entry.name);
  return m_entries.emplace_back(std::move(entry));
}

// The type applies only to a new entry; an existing one keeps its own type and bytes.
SysConf::Entry& SysConf::GetOrAddEntry(std::string_view name, Entry::Type type)
{
  if (Entry* entry = GetEntry(name))
    return *entry;
  return AddEntry(Entry(type, std::string(name)));
}

void SysConf::RemoveEntry(std::string_view name)
{
  std::erase_if(m_entries, [name](const Entry& entry) { return entry.name == name; });
}

std::string GetBTDINFBackupPath()
{
  return File::GetUserPath(File::D_CONFIG_IDX) + "btdinf.bak";
}

void RestoreBTDINFBackup(SysConf& sysconf)
{
  const std::string path = GetBTDINFBackupPath();
  if (!File::Exists(path))
    return;
  SysConf::Entry& entry = sysconf.GetOrAddEntry("BT.DINF", SysConf::Entry::BigArray);
  File::IOFile backup(path, "rb");
  // A SYSCONF made anew has no list: it takes the whole backup rather than none of it, which
  // would drop the backup. Read aside first, so a short backup leaves the entry as it was.
  std::vector<u8> bytes(entry.bytes.empty() ? backup.GetSize() : entry.bytes.size());
  if (!backup.ReadBytes(bytes.data(), bytes.size()))
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Failed to read backed up BT.DINF section");
    return;
  }
  // A list that was already present keeps its length, as just that many bytes were read.
  entry.bytes = std::move(bytes);
  // Closed first because some hosts refuse to delete an open file.
  backup.Close();
  // Once the backup is gone, later saves leave the list in SYSCONF alone.
  File::Delete(path);
}
