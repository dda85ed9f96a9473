#pragma once

#include <vector>

#include "Common/CommonTypes.h"

class GLContext;
namespace VideoCommon
{
class ConsoleServices;
}

namespace OGL
{
enum GlslVersion : u32
{
  Glsl130 = 0,
  Glsl140 = 1,
  Glsl150 = 2,
  Glsl330 = 3,
  Glsl400 = 4,
  Glsl430 = 5,
  Glsl450 = 6,
  GlslEs300 = 7,
  GlslEs310 = 8,
  GlslEs320 = 9,
};

enum EsPointSizeType : u32
{
  EsPointSizeNone = 0,
  EsPointSizeOes = 1,
  EsPointSizeExt = 2,
};

enum EsTexbufType : u32
{
  EsTexbufNone = 0,
  EsTexbufCore = 1,
  EsTexbufOes = 2,
  EsTexbufExt = 3,
};

enum EsFbFetchType : u32
{
  EsFbFetchNone = 0,
  EsFbFetchExt = 1,
  EsFbFetchArm = 2,
};

enum MultisampleTexStorageType : u32
{
  TexStorageNone = 0,
  TexStorageCore = 1,
  TexStorageOes = 2,
};

// What the current OpenGL driver can do, for the OpenGL backend alone; the video layer reads
// BackendInfo.
struct VideoConfig
{
  bool bIsES = false;
  bool bSupportsPinnedMemory = false;
  bool bSupportsSync = false;
  bool bSupportsBaseVertex = false;
  bool bSupportsBufferStorage = false;
  bool bSupportsMSAA = false;
  GlslVersion eGLSLVersion = Glsl130;
  bool bSupportsViewportArray = false;
  bool bSupportsAndroidExtensionPack = false;
  bool bSupportsDebugOutput = false;
  bool bSupportsCopyImage = false;
  EsPointSizeType eGeometryPointSize = EsPointSizeNone;
  EsTexbufType eTextureBuffer = EsTexbufNone;
  bool bSupportsTextureStorage = false;
  MultisampleTexStorageType eTextureStorageMultisample = TexStorageNone;
  bool bSupportsConservativeDepth = false;
  bool bSupportsImageLoadStore = false;
  bool bSupportsAnisotropicFiltering = false;
  bool bSupportsTextureSubImage = false;
  EsFbFetchType eFramebufferFetch = EsFbFetchNone;
  bool bSupportsShaderSubgroups = false;
  bool bSupportsExplicitAttribLocation = false;

  // Owned by the driver.
  const char* glVendor = nullptr;
  const char* glRenderer = nullptr;
  const char* glVersion = nullptr;
};

extern VideoConfig g_ogl_config;

// Loads the entry points and fills BackendInfo and g_ogl_config from the current context;
// false (after an alert) when the driver lacks what the backend needs. With a console the edited
// configuration is validated against the result and the player is shown the driver's name; the
// backend-information pass, which the video layer validates itself, passes none.
bool FillBackendInfo(GLContext& context, VideoCommon::ConsoleServices* console = nullptr);
bool LoadGLExtensions(GLContext& context);
bool PopulateConfig(GLContext& context, VideoCommon::ConsoleServices* console = nullptr);
// Identifies the driver from the strings PopulateConfig read, for the known-bug table.
void InitDriverDetails();

// The anti-aliasing modes, ascending: {1} without multisampled textures; from the per-format
// sample lists with the internal-format query; else from the sample limits.
std::vector<u32> QueryAAModes(bool supports_msaa, bool per_format_query);
} // namespace OGL
