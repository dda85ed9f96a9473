/*
 * Empties and recreates a folder whose path joins the process id and the running test's name, so a
 * test must be running when one is built; the destructor deletes it and ignores errors.
 */
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

TempFolder::TempFolder(const std::filesystem::path& parent)
{
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  for (char& c : name)
  {
    // Parameterised tests have slashes in their names, which would otherwise nest folders.
    if (c == '/')
      c = '_';
  }
  m_path = parent / ("velmora-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(m_path);
  std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder()
{
  std::error_code error;
  // A test may have removed write permission on the folder, which would block deleting its
  // entries.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(m_path, error);
}
