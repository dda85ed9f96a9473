#pragma once

// A disc image checked against its source bytes and against wit's listing of its files.

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"

namespace DiscIO
{
enum class BlobType : u32;
class FileSystem;
} // namespace DiscIO

namespace DiscTest
{
// (offset, size) of each file by its path, as wit lists an image or as our volume finds it.
using FileList = std::map<std::string, std::pair<u64, u64>>;

// wit prints each Shift-JIS byte of a name as one Latin-1 character.
FileList WitFiles(const GameDisc& disc, const std::string& image);

FileList OurFiles(const DiscIO::FileSystem& file_system);

// The image reads byte for byte as `source` through the blob factory, a copy of its reader
// reads the same, and its volume lists the files wit lists for `listed` (the image itself
// unless wit cannot read it).
void ExpectImageReadsAs(const GameDisc& disc, const std::string& image, DiscIO::BlobType type,
                        const std::vector<u8>& source, std::string listed = {});
} // namespace DiscTest
