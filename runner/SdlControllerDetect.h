#pragma once

#include <filesystem>

namespace corvane::runner
{
// Writes a profile for the first connected SDL gamepad when no profile exists. Its outcome
// never stops start-up.
void AutoConfigureSdlController(const std::filesystem::path& user_directory);
} // namespace corvane::runner
