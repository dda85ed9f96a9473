#pragma once

#include <functional>
#include <string>

namespace NetPlay
{
// The SHA-1 of the disc data that the disc image reader presents for the file (the same for
// every format of one disc), as 40 lower-case hexadecimal digits. `progress` gets the whole
// percent read after every 8 MiB; false from it stops the hash. Empty when the file is no disc
// image, a read fails or the hash was stopped.
std::string HashGameFile(const std::string& path, const std::function<bool(int)>& progress);
} // namespace NetPlay
