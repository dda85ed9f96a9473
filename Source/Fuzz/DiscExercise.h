#pragma once

// What every disc target does with a reader: the volume's identification, banner and sync
// hash, a walk of its file system with reads of every file, the scrubber, and a re-layout of
// the volume as a directory blob.

#include <array>
#include <memory>

#include "Common/CommonTypes.h"
#include "DiscIO/Blob/Blob.h"

namespace Fuzz
{
void ExerciseBlob(std::unique_ptr<DiscIO::BlobReader> reader);

// Puts a target's own common key of the given role ("common", "korean") into the key store.
void LoadCommonKey(const char* role, const std::array<u8, 16>& key);
} // namespace Fuzz
