#pragma once

#include <functional>
#include <string>

namespace NetPlay
{
// The SHA-1 of the disc data that the disc image reader presents for the file, as 40 lower-case
// hexadecimal digits: the uncompressed disc for compressed formats, so an ISO and its WIA copy
// agree (a compact ISO's reader presents an upper bound of the disc's size, zeros included).
// `progress` gets the whole percent read after every 8 MiB; false from it stops the hash. Empty
// when the file is no disc image, a read fails or the hash was stopped. The client's side of the
// digest requests is defined beside it.
std::string HashGameFile(const std::string& path, const std::function<bool(int)>& progress);
} // namespace NetPlay
