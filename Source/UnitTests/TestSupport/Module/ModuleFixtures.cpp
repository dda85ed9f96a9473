/*
 * Builds the fixture libraries on the first call to Library and answers later calls from a static
 * map, so g++ runs at most once per fault in a process. The shell script's exit status is not
 * used: a library counts as built when its file exists.
 */
#include "TestSupport/Module/ModuleFixtures.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <unistd.h>

#include <fmt/format.h>

#include "TestSupport/PeerProcess.h"

namespace ModuleFixtures
{
const std::string& Library(Fault fault)
{
  static const std::map<Fault, std::string> libraries = []
  {
    const std::string source = VELMORA_TEST_SOURCE_DIR "/module/fixture_module.cc";
    const std::string root = VELMORA_TEST_SOURCE_DIR "/../..";
    std::string text;
    // The contract header is hashed with the source, so a change to either selects a new folder
    // and old libraries are not reused.
    for (const std::string& file : {source, root + "/module/StaticRecompContract.h"})
    {
      std::ifstream in(file, std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::filesystem::path dir = std::filesystem::path(VELMORA_TEST_BINARY_DIR) /
                                      "module-fixtures" /
                                      fmt::format("{:016x}", std::hash<std::string>{}(text));
    std::filesystem::create_directories(dir);

    std::string script;
    std::map<Fault, std::string> paths;
    // Count is the loop's bound and gets no library; at() below would throw for it.
    for (int f = 0; f < static_cast<int>(Fault::Count); ++f)
    {
      const std::string path = (dir / fmt::format("gDKVN35_recomp_{}.so", f)).string();
      paths[static_cast<Fault>(f)] = path;
      if (std::filesystem::exists(path))
        continue;
      // The process id keeps test programs that build at the same time off each other's output. As
      // mv runs only after g++ succeeds and stays in one folder, `path` never names a half-written
      // library.
      const std::string temporary = fmt::format("{}.{}.tmp", path, getpid());
      script += fmt::format("(g++ -std=c++20 -O0 -shared -fPIC -I'{}' -DFAULT={} -o '{}' '{}' && "
                            "mv -f '{}' '{}') & ",
                            root, f, temporary, source, temporary, path);
    }
    // The compilers run in the background side by side; "wait" holds the shell until the last has
    // ended, so the check below sees their results.
    if (!script.empty())
      TestPeer::Run(script + "wait");
    for (auto& [fault, path] : paths)
    {
      if (!std::filesystem::exists(path))
        path.clear();
    }
    return paths;
  }();
  return libraries.at(fault);
}

bool IsMapped(const std::string& path)
{
  // Each line of this Linux file describes one mapping and ends with the path of the file behind
  // it, if there is one.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
  {
    if (line.find(path) != std::string::npos)
      return true;
  }
  return false;
}
} // namespace ModuleFixtures
