#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include <unistd.h>

#include "Common/CPUDetect.h"
#include "Common/CommonTypes.h"

namespace TestPeer
{
// Runs a shell command and returns its standard output; `ok` tells whether it exited with 0.
inline std::string Run(const std::string& command, bool* ok = nullptr)
{
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
  {
    if (ok)
      *ok = false;
    return out;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, got);
  const int status = pclose(pipe);
  if (ok)
    *ok = status == 0;
  return out;
}

// A scratch folder removed at the end of the test.
class ScratchDir
{
public:
  ScratchDir()
  {
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (const char* made = mkdtemp(templ.data()))
      m_path = made;
  }
  ~ScratchDir()
  {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string File(const std::string& name) const { return (m_path / name).string(); }

  std::string Write(const std::string& name, std::span<const u8> bytes) const
  {
    const std::string path = File(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  const std::filesystem::path& Path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

// Switches the processor features that pick the accelerated crypto paths, for one scope.
class ForceCryptoPath
{
public:
  explicit ForceCryptoPath(bool accelerated)
      : m_sha1(Common::cpu_info.bSHA1), m_aes(Common::cpu_info.bAES)
  {
    if (!accelerated)
      Common::cpu_info.bSHA1 = Common::cpu_info.bAES = false;
  }
  ~ForceCryptoPath()
  {
    Common::cpu_info.bSHA1 = m_sha1;
    Common::cpu_info.bAES = m_aes;
  }
  ForceCryptoPath(const ForceCryptoPath&) = delete;
  ForceCryptoPath& operator=(const ForceCryptoPath&) = delete;

private:
  bool m_sha1;
  bool m_aes;
};

inline std::string Hex(std::span<const u8> bytes)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const u8 b : bytes)
  {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
} // namespace TestPeer
