#pragma once

// Driving a running runner through its automation folder as an outside program must: the
// runner takes every regular file in commands/ as a command, so a command is written beside
// that folder and moved in whole.

#include <filesystem>
#include <optional>
#include <string>

// Writes `text` to automation/name.part and renames it to automation/commands/name.
void DropCommandFile(const std::filesystem::path& automation, const std::string& name,
                     const std::string& text);

// The value of `key` in the runner's status file (automation/status.txt, "key=value" lines);
// none while the file or the key is missing.
std::optional<std::string> StatusValue(const std::filesystem::path& automation,
                                       const std::string& key);
