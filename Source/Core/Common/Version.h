#pragma once

#include <string>

namespace Common
{
const std::string& GetGitRevision();
const std::string& GetShortGitRevision();
const std::string& GetGitBranch();
const std::string& GetProductName();
const std::string& GetVersionString();
const std::string& GetBuildDescription();
const std::string& GetUpdateTrackDefault();
} // namespace Common
