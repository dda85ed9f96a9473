#pragma once

// GX commands as the command processor reads them, big-endian, for the logs the recording tool
// writes and the tests that feed the decoder.

#include <bit>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"

class GXCommands
{
public:
  void U8(u32 value) { bytes.push_back(static_cast<u8>(value)); }
  void U16(u32 value)
  {
    U8(value >> 8);
    U8(value);
  }
  void U32(u32 value)
  {
    U16(value >> 16);
    U16(value);
  }
  void F32(float value) { U32(std::bit_cast<u32>(value)); }
  void BP(u32 reg, u32 value)
  {
    U8(static_cast<u8>(OpcodeDecoder::Opcode::GX_LOAD_BP_REG));
    U32(reg << 24 | (value & 0xFFFFFF));
  }
  void CP(u32 reg, u32 value)
  {
    U8(static_cast<u8>(OpcodeDecoder::Opcode::GX_LOAD_CP_REG));
    U8(reg);
    U32(value);
  }
  void XF(u32 address, const std::vector<u32>& words)
  {
    U8(static_cast<u8>(OpcodeDecoder::Opcode::GX_LOAD_XF_REG));
    U32(static_cast<u32>(words.size() - 1) << 16 | address);
    for (u32 word : words)
      U32(word);
  }

  std::vector<u8> bytes;
};
