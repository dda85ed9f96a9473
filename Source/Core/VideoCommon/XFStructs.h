#pragma once

#include "Common/CommonTypes.h"

// XF register loads and indexed XF loads from the command stream.
void LoadXFReg(u16 base_address, u8 transfer_size, const u8* data);
void LoadIndexedXF(u32 array, u32 index, u16 address, u16 size);
void PreprocessIndexedXF(u32 array, u32 index, u16 address, u16 size);
void XFRegWritten(u32 address, u32 value);
