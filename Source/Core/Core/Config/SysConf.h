#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/Swap.h"

// Where SYSCONF files are read and written: the host's file system, or an emulated NAND's
// (IOS::HLE::FS::MakeSysConfStorage).
class SysConfStorage
{
public:
  virtual ~SysConfStorage() = default;
  // The file's bytes; none when it is missing or cannot be read.
  virtual std::optional<std::vector<u8>> Read(const std::string& path) = 0;
  // Replaces the file, leaving the old one when that fails; `reason` then tells why.
  virtual bool Write(const std::string& path, const std::vector<u8>& bytes,
                     std::string& reason) = 0;
};

// The emulated Wii's console settings file ("/shared2/sys/SYSCONF" in the NAND).
//
// File layout (0x4000 bytes): "SCv0", a big-endian u16 entry count, count + 1 big-endian u16
// offsets (the last one marks the end of the entries), the entries, zero padding and "SCed" in
// the last four bytes. An entry is one byte (type << 5 | (name length - 1)), the name, a
// big-endian u16 data length and the data, so that an entry of any size reads back as written.
class SysConf final
{
public:
  struct Entry
  {
    enum Type : u8
    {
      BigArray = 1,
      SmallArray = 2,
      Byte = 3,
      Short = 4,
      Long = 5,
      LongLong = 6,
      ByteBool = 7,
    };

    Entry(Type type_, std::string name_);

    // The value of a scalar entry, big-endian; the default when the size does not match.
    template <typename T> T GetData(T default_value) const
    {
      static_assert(std::is_trivially_copyable_v<T>);
      if (bytes.size() != sizeof(T))
        return default_value;
      T value;
      std::memcpy(&value, bytes.data(), sizeof(T));
      return FromBig(value);
    }
    template <typename T> void SetData(T value)
    {
      static_assert(std::is_trivially_copyable_v<T>);
      ASSERT(sizeof(value) == bytes.size());
      value = FromBig(value);
      std::memcpy(bytes.data(), &value, std::min(sizeof(value), bytes.size()));
    }

    Type type;
    std::string name;
    std::vector<u8> bytes;

  private:
    template <typename T> static T FromBig(T value)
    {
      if constexpr (sizeof(T) == 1)
        return value;
      else
        return Common::FromBigEndian(value);
    }
  };

  static constexpr size_t FILE_SIZE = 0x4000;
  static constexpr const char* kNandPath = "/" WII_SYSCONF_DIR "/" WII_SYSCONF;

  // Reads the file of the current Wii file-system root.
  SysConf();
  // Reads the file at a host path.
  explicit SysConf(std::string path);
  // Reads kNandPath of an emulated NAND: the handle of a file system whose own library gives
  // MakeSysConfStorage for it (found by argument lookup; IOS::HLE::FS does), as that library
  // lies above this one.
  template <typename FileSystem>
  explicit SysConf(std::shared_ptr<FileSystem> fs)
      : SysConf(MakeSysConfStorage(std::move(fs)), kNandPath)
  {
  }
  // Missing or damaged, the file is logged and the entries start empty.
  SysConf(std::unique_ptr<SysConfStorage> storage, std::string path);
  ~SysConf();
  SysConf(const SysConf&) = delete;
  SysConf& operator=(const SysConf&) = delete;

  static std::string GetDefaultPath();

  void Clear();
  // False (and no entries) when the file is missing or not a valid settings file.
  bool Load();
  // Writes through a temporary file; false, leaving the old file, when that fails or the entries
  // do not fit in the file.
  bool Save() const;

  Entry* GetEntry(std::string_view name);
  const Entry* GetEntry(std::string_view name) const;
  Entry& AddEntry(Entry&& entry);
  Entry& GetOrAddEntry(std::string_view name, Entry::Type type);
  void RemoveEntry(std::string_view name);
  const std::vector<Entry>& GetEntries() const { return m_entries; }

  template <typename T> void SetData(std::string_view name, Entry::Type type, T value)
  {
    GetOrAddEntry(name, type).SetData(value);
  }

  // The file's bytes for these entries; nothing when they do not fit.
  std::optional<std::vector<u8>> Serialize() const;
  // False when the bytes are not a valid settings file; the entries are then left empty.
  bool Deserialize(const std::vector<u8>& data);

private:
  std::unique_ptr<SysConfStorage> m_storage;
  std::string m_path;
  std::vector<Entry> m_entries;
};

// Where a run keeps the user's Bluetooth device list ("BT.DINF") while its emulated one is in
// SYSCONF: "btdinf.bak" in the configuration folder.
std::string GetBTDINFBackupPath();

// Puts back the Bluetooth device list that an earlier session saved to GetBTDINFBackupPath()
// and deletes the backup; a backup that cannot be read in full is logged and kept.
void RestoreBTDINFBackup(SysConf& sysconf);
