#pragma once

// What every disc target does with a reader: the volume's identification, banner and sync
// hash, a walk of its file system with reads of every file, the scrubber, and a re-layout of
// the volume as a directory blob.

#include <memory>

#include "DiscIO/Blob.h"

namespace Fuzz
{
void ExerciseBlob(std::unique_ptr<DiscIO::BlobReader> reader);
} // namespace Fuzz
