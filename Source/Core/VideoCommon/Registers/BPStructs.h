/*
 * Declares the entry points for BP register writes and the record that LoadBPReg passes to
 * BPWritten.
 */
#pragma once

#include "Common/CommonTypes.h"

namespace VideoCommon
{
class ConsoleServices;
}
class GeometryShaderManager;
class PixelShaderManager;
class XFStateManager;

struct BPCmd
{
  u32 address;
  /* The bits that differ between the old and the new value, limited to 24; zero means a repeated
     write. */
  u32 changes;
  u32 newvalue;
};

void BPInit();
void LoadBPReg(VideoCommon::ConsoleServices& console, u8 reg, u32 value, int cycles_into_future);
void LoadBPRegPreprocess(VideoCommon::ConsoleServices& console, u8 reg, u32 value,
                         int cycles_into_future);
void BPWritten(VideoCommon::ConsoleServices& console, PixelShaderManager& pixel_shader_manager,
               XFStateManager& xf_state_manager, GeometryShaderManager& geometry_shader_manager,
               const BPCmd& bp, int cycles_into_future);
void BPReload();
