#pragma once

// VFF images made from real FAT volumes by vff_images.py (mkfs.fat and mtools), turned back into
// FAT images and read with mtools.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/PeerProcess.h"

namespace VFFImages
{
inline std::string Script()
{
  return std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/IOS/Network/KD/vff_images.py";
}

inline std::vector<u8> HostFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void PutHostFile(const std::string& path, const std::vector<u8>& bytes)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void Shell(const std::string& command)
{
  bool ok = false;
  const std::string output = TestPeer::Run(command + " 2>&1", &ok);
  ASSERT_TRUE(ok) << command << "\n" << output;
}

// Formats a volume of that kind ("fat12" or "fat16") as `image`, applies the script's
// operations and writes it as the VFF file `vff`.
inline void Make(const std::string& kind, const std::string& image, const std::string& vff,
                 const std::vector<std::string>& ops)
{
  File::CreateFullPath(vff);
  std::string command = "/usr/bin/python3 " + TestPeer::ShellQuote(Script()) + " make " + kind +
                        " " + TestPeer::ShellQuote(image) + " " + TestPeer::ShellQuote(vff);
  for (const std::string& op : ops)
    command += " " + TestPeer::ShellQuote(op);
  Shell(command);
}

// The VFF file turned back into a FAT image at `out`, with the boot sector of `image`.
inline void Back(const std::string& vff, const std::string& image, const std::string& out)
{
  Shell("/usr/bin/python3 " + TestPeer::ShellQuote(Script()) + " back " +
        TestPeer::ShellQuote(vff) + " " + TestPeer::ShellQuote(image) + " " +
        TestPeer::ShellQuote(out));
}

// The names in a folder of the image, as mdir gives them, sorted.
inline std::vector<std::string> Names(const std::string& image, const std::string& folder = "")
{
  std::vector<std::string> names;
  for (const std::string& line : TestPeer::RunLines("MTOOLS_SKIP_CHECK=1 mdir -b -i " +
                                                    TestPeer::ShellQuote(image) + " ::" + folder))
  {
    const std::string path = line.ends_with('/') ? line.substr(0, line.size() - 1) : line;
    names.push_back(path.substr(path.find_last_of('/') + 1));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes mtools reads from the image's file, through the host file `scratch`.
inline std::vector<u8> MtoolsBytes(const std::string& image, const std::string& name,
                                   const std::string& scratch)
{
  File::Delete(scratch);
  Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + TestPeer::ShellQuote(image) + " " +
        TestPeer::ShellQuote("::" + name) + " " + TestPeer::ShellQuote(scratch));
  return HostFile(scratch);
}
} // namespace VFFImages
