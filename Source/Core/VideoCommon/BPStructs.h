/*
 * Declares the functions that load BP registers; BPCmd carries one register write, as address,
 * changes and new value, to BPWritten together with the managers it works on.
 */
#pragma once

#include "Common/CommonTypes.h"

class GeometryShaderManager;
class PixelShaderManager;
class XFStateManager;

struct BPCmd
{
  u32 address;
  u32 changes;
  u32 newvalue;
};

void BPInit();
void LoadBPReg(u8 reg, u32 value, int cycles_into_future);
void LoadBPRegPreprocess(u8 reg, u32 value, int cycles_into_future);
void BPWritten(PixelShaderManager& pixel_shader_manager, XFStateManager& xf_state_manager,
               GeometryShaderManager& geometry_shader_manager, const BPCmd& bp,
               int cycles_into_future);
void BPReload();
