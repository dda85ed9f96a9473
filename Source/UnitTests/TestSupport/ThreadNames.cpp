/*
 * Reads one comm file per entry of /proc/self/task; a thread that ends during the walk can leave
 * an empty name in the list.
 */
#include "TestSupport/ThreadNames.h"

#include <filesystem>
#include <fstream>

std::vector<std::string> ThreadNames()
{
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
  {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}
