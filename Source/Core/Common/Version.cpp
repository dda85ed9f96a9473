#include "Common/Version.h"

// The build passes the source revision; a tree without one gets all zeros.
#ifndef VELMORA_GIT_REVISION
#define VELMORA_GIT_REVISION "0000000000000000000000000000000000000000"
#endif

namespace Common
{
const std::string& GetGitRevision()
{
  static const std::string revision = VELMORA_GIT_REVISION;
  return revision;
}

const std::string& GetShortGitRevision()
{
  static const std::string revision = GetGitRevision().substr(0, 10);
  return revision;
}

const std::string& GetGitBranch()
{
  static const std::string branch = "HEAD";
  return branch;
}

const std::string& GetProductName()
{
  static const std::string name = "Corvane";
  return name;
}

const std::string& GetVersionString()
{
  static const std::string version = "Orvex [" + GetGitBranch() + "] " + GetShortGitRevision();
  return version;
}

const std::string& GetBuildDescription()
{
  static const std::string description = GetShortGitRevision() + " Win";
  return description;
}

const std::string& GetUpdateTrackDefault()
{
  static const std::string track;
  return track;
}
} // namespace Common
