#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <sys/mount.h>

// A tmpfs of a few pages over an existing folder, for writes into a full disk; unmounted when it
// ends. Mounting needs the privilege to mount; without it the disk is not mounted and Error
// tells why.
class SmallDisk
{
public:
  // size: tmpfs's size option, for example "256k".
  SmallDisk(std::string folder, const std::string& size) : m_folder(std::move(folder))
  {
    m_mounted = mount("tmpfs", m_folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (!m_mounted)
      m_error = std::strerror(errno);
  }
  ~SmallDisk()
  {
    if (m_mounted)
      umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return m_mounted; }
  const std::string& Error() const { return m_error; }

private:
  std::string m_folder;
  bool m_mounted = false;
  std::string m_error;
};
