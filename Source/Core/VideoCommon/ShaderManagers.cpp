#include "VideoCommon/ShaderManagers.h"

PixelShaderManager g_pixel_shader_manager;
GeometryShaderManager g_geometry_shader_manager;
