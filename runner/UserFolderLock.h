#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace corvane
{
// Held by one runner for its user folder: two runners on one folder would write the same
// settings and profiles, and savestates taken in the same second would share a name.
class UserFolderLock
{
public:
  enum class Outcome
  {
    Locked,
    // Another runner holds the folder.
    InUse,
    // The folder cannot be written: nothing can be saved there, and no lock taken.
    Unwritable,
  };

  struct Result
  {
    Outcome outcome = Outcome::Unwritable;
    std::unique_ptr<UserFolderLock> lock;
    // For InUse and Unwritable: why, for the user.
    std::string reason;
  };

  // Creates the folder when missing; never blocks.
  static Result Acquire(const std::filesystem::path& folder);

  ~UserFolderLock();
  UserFolderLock(const UserFolderLock&) = delete;
  UserFolderLock& operator=(const UserFolderLock&) = delete;

private:
  // The open lock file: a descriptor on Linux, a handle on Windows.
  explicit UserFolderLock(std::intptr_t file) : m_file(file) {}
  std::intptr_t m_file;
};
} // namespace corvane
