#pragma once

#include "Common/CommonTypes.h"

struct CPState;
namespace VideoCommon
{
class ConsoleServices;
}

// The guest address of an element of one of the indexed-load arrays.
u32 IndexedAddress(const CPState& state, u32 array, u32 index);

// XF register loads and indexed XF loads from the command stream.
void LoadXFReg(VideoCommon::ConsoleServices& console, u16 base_address, u8 transfer_size,
               const u8* data);
void LoadIndexedXF(VideoCommon::ConsoleServices& console, u32 array, u32 index, u16 address,
                   u16 size);
void PreprocessIndexedXF(VideoCommon::ConsoleServices& console, u32 array, u32 index, u16 address,
                         u16 size);
void XFRegWritten(VideoCommon::ConsoleServices& console, u32 address, u32 value);
