#pragma once

#include <span>
#include <string>

#include "Common/CommonTypes.h"

// The graphics driver the backend detected and the known driver bugs that apply to it.
namespace DriverDetails
{
// API mask bits of the known-bug rows.
enum API : u32
{
  API_OPENGL = 1u << 0,
  API_VULKAN = 1u << 1,
  API_METAL = 1u << 2,
};

// Operating-system mask bits of the known-bug rows.
enum OS : u32
{
  OS_ALL = 1u << 0,
  OS_WINDOWS = 1u << 1,
  OS_LINUX = 1u << 2,
  OS_MACOS = 1u << 3,
  OS_ANDROID = 1u << 4,
};

// The systems whose rows apply to this program. The table's rows for the Mesa drivers carry
// bit 2, the system this program runs on; rows meant only for Windows, macOS or Android never
// apply here.
constexpr u32 RUNNING_OS = OS_ALL | OS_LINUX;

enum Vendor : s32
{
  VENDOR_ALL = 0,
  VENDOR_NVIDIA = 1,
  VENDOR_AMD = 2,
  VENDOR_INTEL = 3,
  VENDOR_ARM = 4,
  VENDOR_QUALCOMM = 5,
  VENDOR_IMGTEC = 6,
  VENDOR_TEGRA = 7,
  VENDOR_VIVANTE = 8,
  VENDOR_MESA = 9,
  VENDOR_APPLE = 10,
  VENDOR_UNKNOWN = 11,
};

enum Driver : s32
{
  DRIVER_ALL = 0,
  DRIVER_NVIDIA = 1,
  DRIVER_NOUVEAU = 2,
  DRIVER_ATI = 3,
  DRIVER_R600 = 4,
  DRIVER_INTEL = 5,
  DRIVER_I965 = 6,
  DRIVER_ARM = 7,
  DRIVER_LIMA = 8,
  DRIVER_QUALCOMM = 9,
  DRIVER_FREEDRENO = 10,
  DRIVER_IMGTEC = 11,
  DRIVER_VIVANTE = 12,
  DRIVER_PORTABILITY = 13,
  DRIVER_APPLE = 14,
  DRIVER_UNKNOWN = 15,
};

enum Family : s32
{
  FAMILY_UNKNOWN = 0,
  FAMILY_INTEL_SANDY = 1,
  FAMILY_INTEL_IVY = 2,
};

// Bug numbers; the comment says who asks.
enum Bug : s32
{
  BUG_BROKEN_DRIVER = 0,              // OpenGL start-up alert
  BUG_BUFFER_STREAM_1 = 1,            // OpenGL streaming-buffer kind
  BUG_BUFFER_STREAM_2 = 2,            // OpenGL streaming-buffer kind
  BUG_BUFFER_STREAM_VERTEX = 3,       // OpenGL streaming vertex buffers
  BUG_PRIMITIVE_RESTART = 4,          // primitive restart reported unsupported
  BUG_BUFFER_STREAM_3 = 5,            // OpenGL streaming-buffer kind
  BUG_BUFFER_STREAM_INDEX = 6,        // OpenGL streaming index buffers
  BUG_NEGATED_ALPHA_TEST = 7,         // pixel shader writes "if((" for the alpha test
  BUG_IMAGE_COPY = 8,                 // OpenGL image copy unsupported
  BUG_SWAP_INTERVAL = 9,              // OpenGL swap interval left alone
  BUG_GEOMETRY_SHADERS = 10,          // OpenGL geometry shaders unsupported
  BUG_STORAGE_BUFFERS = 11,           // OpenGL storage buffers
  BUG_CLIP_DISTANCE_COPY = 12,        // geometry shader copies clip distances
  BUG_DUAL_SOURCE_BLENDING = 13,      // dual-source blending not trusted
  BUG_NEGATED_SHIFT = 14,             // negated uniform copied before a shift
  BUG_BACKGROUND_COMPILING = 15,      // OpenGL background compilation unsupported
  BUG_VULKAN_MSAA_1 = 16,             // Vulkan multisampling
  BUG_VULKAN_MSAA_2 = 17,             // Vulkan multisampling
  BUG_EFB_MSAA = 18,                  // EFB set-up with multisampling
  BUG_REVERSED_DEPTH_RANGE = 19,      // Vulkan reversed depth range unsupported
  BUG_VULKAN_SETUP_1 = 20,            // Vulkan device and pipeline set-up
  BUG_TEV_INPUT_MASK = 21,            // pixel shader masks TEV inputs with "& 255"
  BUG_VULKAN_SETUP_2 = 22,            // Vulkan device and pipeline set-up
  BUG_VULKAN_SETUP_3 = 23,            // Vulkan device and pipeline set-up
  BUG_SINGLE_PRECOMPILER_THREAD = 24, // automatic precompiler thread count is 1
  BUG_EARLY_DEPTH_DISCARD = 25,       // uber shader discard with early depth and fetch
  BUG_DYNAMIC_SAMPLER_INDEXING = 26,  // Vulkan dynamic sampler indexing unsupported
  BUG_VULKAN_SETUP_4 = 27,            // Vulkan device and pipeline set-up
  BUG_DEPTH_CLAMP_CONTROL = 28,       // Vulkan depth-clamp-control extension unused
};

// One row of the known-bug table: the bug applies to drivers that match every field, with a
// version in [first_version, fixed_version) (-1: no bound on that side).
struct BugInfo
{
  u32 api;
  u32 os;
  Vendor vendor;
  Driver driver;
  Family family;
  Bug bug;
  double first_version;
  double fixed_version;
  bool has_bug;
};

// The known-bug table, in the order it is matched.
std::span<const BugInfo> GetKnownBugs();

// Called by a backend once it knows its device, before any shader is generated.
void Init(u32 api_mask, Vendor vendor, Driver driver, double version, Family family,
          std::string driver_name);
bool HasBug(Bug bug);
// The table row that made the bug apply, or -1 when none did.
int GetBugRow(Bug bug);

Vendor GetVendor();
Driver GetDriver();
Family GetFamily();
double GetVersion();
const std::string& GetDriverName();
} // namespace DriverDetails
