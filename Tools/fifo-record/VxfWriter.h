#pragma once

// Writes a FIFO log in the ".vxf" format the loader reads. The console writes no logs; the
// recording tool and the tests do.

#include <string>
#include <vector>

#include "Common/CommonTypes.h"

class FifoDataFile;

namespace VxfWriter
{
// The whole file: the header, the four register images, the frame list, each frame's FIFO
// data, update records and update data, and last texture memory (which a version-3 file
// lacks).
std::vector<u8> Serialize(const FifoDataFile& file);
// False with a reason when the file cannot be written.
bool Save(const FifoDataFile& file, const std::string& path, std::string& error);
} // namespace VxfWriter
