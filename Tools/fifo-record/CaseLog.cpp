/*
 * Turns a JSON file of draw cases into a FIFO log with one frame per case. FromCaseFile parses the
 * file, sets the log's initial register state once, then has AppendCase write a case's commands: a
 * clearing copy, the draws through AppendDraw, and the two copies that deliver the picture. The
 * small readers at the top check types, counts and ranges, and report the first problem through
 * the error string. A bad case makes the whole call return null, so half-written commands never
 * reach a caller. The vertex layout set in SetInitialState must match the words AppendDraw emits.
 */
#include "CaseLog.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <picojson.h>

#include "Common/Formats/JsonUtil.h"
#include "FlatShadedState.h"
#include "GXCommands.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace CaseLog
{
namespace
{
using FlatShaded::kFullScissorBR;
using FlatShaded::kFullScissorTL;
using FlatShaded::kScissorOffset;
// Depth test on, always passing, with updates: the clear writes depth.
constexpr u32 kDepthAlwaysWrite = 1u | 7u << 1 | 1u << 4;
// Where the player puts the guest's GX FIFO: 256 KiB clear of both copy targets.
constexpr u32 kFifoStart = 0x00600000;
// The last 32-byte unit of the range, 0x0063FFE0. The copies stay below the FIFO: the texture
// takes 640 x 528 x 4 bytes from 0x00100000 up to 0x0024A000, and the display copy 640 x 528 x 2
// bytes from 0x00400000 up to 0x004A5000.
constexpr u32 kFifoEnd = kFifoStart + 0x40000 - 32;
// The whole 640 x 528 EFB as a copy source.
constexpr u32 kEfbWH = 639 | 527u << 10;
// RGBA8 rows of 160 blocks of 64 bytes; YUYV rows of 640 pixels of 2 bytes; in 32-byte units.
constexpr u32 kTextureStride = 160 * 64 / 32;
// This comes to 40 units for the display copy, against 320 for the texture copy.
constexpr u32 kXfbStride = 640 * 2 / 32;
// Trigger bits: clamp top and bottom, RGBA8 format, clear, copy to the display.
constexpr u32 kClampBoth = 3;
constexpr u32 kFormatRGBA8 = 6u << 4;
// Set on the first copy of a case alone; on the later ones it would wipe the picture between the
// texture copy and the display copy.
constexpr u32 kClear = 1u << 11;
constexpr u32 kToDisplay = 1u << 14;
// The usual vertical filter (21, 22, 21 around the centre row), whose weights sum to 64.
constexpr u32 kCopyFilter0 = 21u << 12 | 22u << 18;
constexpr u32 kCopyFilter1 = 21;
// VAT 0: position as three floats, colour 0 as RGBA8, both direct.
constexpr u32 kVcdLow = 1u << 9 | 1u << 13;
// A vertex is therefore 12 bytes of position and 4 of colour, the four words that AppendDraw
// writes. A change here or in kVcdLow needs the same change there, or the command stream is read
// out of step.
constexpr u32 kVatA = 1u | 4u << 1 | 1u << 13 | 5u << 14;

using Commands = GXCommands;

// JSON numbers arrive as doubles, so a value counts as an integer only if it survives the trip
// through u32: 4294967295 passes, while 1.5 becomes 1 and is refused.
std::optional<u32> ReadU32(const picojson::value& value)
{
  if (!value.is<double>())
    return std::nullopt;
  const double number = value.get<double>();
  // Written as a negated comparison so that NaN fails as well. The range tests must come before
  // the cast, because converting an out-of-range double to u32 is undefined.
  if (!(number >= 0) || number > std::numeric_limits<u32>::max() ||
      number != static_cast<double>(static_cast<u32>(number)))
  {
    return std::nullopt;
  }
  return static_cast<u32>(number);
}

// A member that is an unsigned 32-bit integer, or an error naming it.
bool Member(const picojson::object& object, const char* key, u32& out, std::string& error)
{
  const auto it = object.find(key);
  const std::optional<u32> value = it == object.end() ? std::nullopt : ReadU32(it->second);
  if (!value)
  {
    error = fmt::format("\"{}\" is missing or not an unsigned 32-bit integer", key);
    return false;
  }
  out = *value;
  return true;
}

// An array of exactly `count` unsigned integers.
bool ArrayWords(const picojson::value& value, const char* what, std::size_t count,
                std::vector<u32>& out, std::string& error)
{
  if (!value.is<picojson::array>() || value.get<picojson::array>().size() != count)
  {
    error = fmt::format("{} is not an array of {} integers", what, count);
    return false;
  }
  // Callers may pass a vector that already has content. After a failure it can hold the words read
  // so far, so it is meaningful only when true is returned.
  out.clear();
  for (const picojson::value& entry : value.get<picojson::array>())
  {
    const std::optional<u32> word = ReadU32(entry);
    if (!word)
    {
      error = fmt::format("{} holds a value that is not an unsigned 32-bit integer", what);
      return false;
    }
    out.push_back(*word);
  }
  return true;
}

// Tells a missing key apart from a malformed array, and passes the quoted key on so that
// ArrayWords can name it in its message.
bool Words(const picojson::object& object, const char* key, std::size_t count,
           std::vector<u32>& out, std::string& error)
{
  const auto it = object.find(key);
  if (it == object.end())
  {
    error = fmt::format("\"{}\" is missing", key);
    return false;
  }
  return ArrayWords(it->second, fmt::format("\"{}\"", key).c_str(), count, out, error);
}

// The members are read and checked before the first command is written, but the vertices are
// checked while they are being written. On false, commands may therefore end in a partial draw and
// must be thrown away.
bool AppendDraw(const picojson::value& value, Commands& commands, std::string& error)
{
  if (!value.is<picojson::object>())
  {
    error = "a draw is not an object";
    return false;
  }
  const picojson::object& draw = value.get<picojson::object>();
  u32 primitive, genmode, zmode, zcompare, lineptwidth, scissor_tl, scissor_br, scissor_offset,
      clip_disable;
  std::vector<u32> projection, viewport;
  // The chain stops at the first failure, so the error names the first bad member in this order.
  if (!Member(draw, "primitive", primitive, error) || !Member(draw, "genmode", genmode, error) ||
      !Member(draw, "zmode", zmode, error) || !Member(draw, "zcompare", zcompare, error) ||
      !Member(draw, "lineptwidth", lineptwidth, error) ||
      !Member(draw, "scissor_tl", scissor_tl, error) ||
      !Member(draw, "scissor_br", scissor_br, error) ||
      !Member(draw, "scissor_offset", scissor_offset, error) ||
      !Member(draw, "clip_disable", clip_disable, error) ||
      !Words(draw, "projection", 6, projection, error) ||
      !Words(draw, "viewport", 6, viewport, error))
  {
    return false;
  }
  // The primitive is shifted into the opcode byte below, where a larger number would spill into
  // the bits that mark the byte as a draw.
  if (primitive > static_cast<u32>(OpcodeDecoder::Primitive::GX_DRAW_POINTS))
  {
    error = fmt::format("primitive {} is not a GX primitive (0-7)", primitive);
    return false;
  }
  const auto vertices_it = draw.find("vertices");
  if (vertices_it == draw.end() || !vertices_it->second.is<picojson::array>())
  {
    error = "\"vertices\" is missing or not an array";
    return false;
  }
  const picojson::array& vertices = vertices_it->second.get<picojson::array>();
  // The count goes out as 16 bits, so 65535 is the most one command can carry. An empty array
  // passes and gives a draw of zero vertices.
  if (vertices.size() > 0xFFFF)
  {
    error = fmt::format("{} vertices do not fit one primitive command", vertices.size());
    return false;
  }

  // The full set is written for each draw, so nothing is inherited from the previous draw or from
  // the depth and scissor settings of the clear.
  commands.BP(BPMEM_GENMODE, genmode);
  commands.BP(BPMEM_ZMODE, zmode);
  commands.BP(BPMEM_ZCOMPARE, zcompare);
  commands.BP(BPMEM_LINEPTWIDTH, lineptwidth);
  commands.BP(BPMEM_SCISSORTL, scissor_tl);
  commands.BP(BPMEM_SCISSORBR, scissor_br);
  commands.BP(BPMEM_SCISSOROFFSET, scissor_offset);
  commands.XF(XFMEM_CLIPDISABLE, {clip_disable});
  commands.XF(XFMEM_SETVIEWPORT, viewport);
  commands.XF(XFMEM_SETPROJECTION, projection);

  // The low three bits stay zero and select vertex format 0, the one set up in SetInitialState.
  // Primitive 2 adds 2 << 3 = 0x10 to the start opcode.
  commands.U8(static_cast<u8>(OpcodeDecoder::Opcode::GX_PRIMITIVE_START) | primitive << 3);
  commands.U16(static_cast<u32>(vertices.size()));
  for (const picojson::value& vertex : vertices)
  {
    std::vector<u32> words;
    if (!ArrayWords(vertex, "a vertex [x, y, z, rgba]", 4, words, error))
      return false;
    // x, y, z as float bit patterns, then 0xRRGGBBAA: bytes R, G, B, A in guest order.
    for (u32 word : words)
      commands.U32(word);
  }
  return true;
}

bool AppendCase(const picojson::value& value, Commands& commands, std::string& error)
{
  if (!value.is<picojson::object>())
  {
    error = "a case is not an object";
    return false;
  }
  const picojson::object& render_case = value.get<picojson::object>();
  u32 depth_clear;
  if (!Member(render_case, "depth_clear", depth_clear, error))
    return false;
  const auto draws = render_case.find("draws");
  if (draws == render_case.end() || !draws->second.is<picojson::array>())
  {
    error = "\"draws\" is missing or not an array";
    return false;
  }

  // The clear, through the whole EFB with every write on; the copy's own bytes are not used.
  commands.BP(BPMEM_SCISSORTL, kFullScissorTL);
  commands.BP(BPMEM_SCISSORBR, kFullScissorBR);
  commands.BP(BPMEM_SCISSOROFFSET, kScissorOffset);
  commands.BP(BPMEM_ZMODE, kDepthAlwaysWrite);
  commands.BP(BPMEM_ZCOMPARE, 0);
  commands.BP(BPMEM_CLEAR_AR, 0);
  commands.BP(BPMEM_CLEAR_GB, 0);
  // The depth buffer has 24 bits, so higher bits of the case's value are dropped: 0x01FFFFFF
  // clears to 0xFFFFFF.
  commands.BP(BPMEM_CLEAR_Z, depth_clear & 0xFFFFFF);
  commands.BP(BPMEM_EFB_TL, 0);
  commands.BP(BPMEM_EFB_WH, kEfbWH);
  commands.BP(BPMEM_EFB_ADDR, kTextureCopyAddress / 32);
  commands.BP(BPMEM_EFB_STRIDE, kTextureStride);
  // Writing the trigger starts the copy with the registers as they stand, so it has to follow the
  // source, destination and clear values above.
  commands.BP(BPMEM_TRIGGER_EFB_COPY, kFormatRGBA8 | kClampBoth | kClear);

  // An empty list is allowed and leaves the cleared EFB as the picture.
  for (const picojson::value& draw : draws->second.get<picojson::array>())
  {
    if (!AppendDraw(draw, commands, error))
      return false;
  }

  // The colour plane (RGB8_Z24: a colour copy) into guest RAM, then onto the display, both
  // through the same filter.
  commands.BP(BPMEM_ZCOMPARE, 0);
  commands.BP(BPMEM_COPYFILTER0, kCopyFilter0);
  commands.BP(BPMEM_COPYFILTER1, kCopyFilter1);
  commands.BP(BPMEM_EFB_TL, 0);
  commands.BP(BPMEM_EFB_WH, kEfbWH);
  commands.BP(BPMEM_EFB_ADDR, kTextureCopyAddress / 32);
  commands.BP(BPMEM_EFB_STRIDE, kTextureStride);
  commands.BP(BPMEM_TRIGGER_EFB_COPY, kFormatRGBA8 | kClampBoth);
  commands.BP(BPMEM_DISPLAYCOPYYSCALE, 256);
  // Only the destination, stride and trigger change from the texture copy; the source rectangle
  // and filter registers keep their values. Addresses are in 32-byte units, so 0x00400000 becomes
  // 0x20000.
  commands.BP(BPMEM_EFB_ADDR, kXfbAddress / 32);
  commands.BP(BPMEM_EFB_STRIDE, kXfbStride);
  commands.BP(BPMEM_TRIGGER_EFB_COPY, kToDisplay | kClampBoth);
  return true;
}

// Every case starts from the flat-shaded state.
void SetInitialState(FifoDataFile& file)
{
  // Holds the whole XF address space, since the state is applied by XF address. The log stores
  // memory and registers apart, so the two ranges are copied out separately.
  std::array<u32, XFMEM_SIZE> xf{};
  FlatShaded::Apply(std::span<u32, 256>(file.GetBPMem(), 256), xf);
  std::copy_n(xf.begin(), FifoDataFile::XF_MEM_SIZE, file.GetXFMem());
  std::copy_n(xf.begin() + XFMEM_REGISTERS_START, FifoDataFile::XF_REGS_SIZE, file.GetXFRegs());

  u32* cp = file.GetCPMem();
  cp[0x50] = kVcdLow;
  cp[0x70] = kVatA;

  file.SetRamSizes(FifoFileStruct::DEFAULT_MEM1_SIZE, FifoFileStruct::DEFAULT_MEM2_SIZE);
  file.SetGameID("DKVN35");
}
} // namespace

std::unique_ptr<FifoDataFile> FromCaseFile(const std::string& path, std::string& error)
{
  picojson::value root;
  std::string parse_error = "cannot be read";
  // Success needs both a true return and an empty message. The preset text is what the user sees
  // if the call fails without giving a reason.
  if (!Common::JsonFromFile(path, &root, &parse_error) || !parse_error.empty())
  {
    error = fmt::format("{}: {}", path, parse_error);
    return nullptr;
  }
  if (!root.is<picojson::object>() || !root.get<picojson::object>().contains("cases") ||
      !root.get("cases").is<picojson::array>())
  {
    error = fmt::format("{}: no \"cases\" array", path);
    return nullptr;
  }
  auto file = std::make_unique<FifoDataFile>();
  SetInitialState(*file);
  const picojson::array& cases = root.get("cases").get<picojson::array>();
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    // A fresh buffer per case keeps the frames apart, and its bytes are moved into the frame
    // below. The case number in the message counts from zero.
    Commands commands;
    std::string case_error;
    if (!AppendCase(cases[i], commands, case_error))
    {
      error = fmt::format("{}: case {}: {}", path, i, case_error);
      return nullptr;
    }
    FifoFrameInfo frame;
    frame.fifo_data = std::move(commands.bytes);
    frame.fifo_start = kFifoStart;
    frame.fifo_end = kFifoEnd;
    file->AddFrame(frame);
  }
  // Reached with an empty "cases" array, which is well-formed but would give a log with nothing to
  // play.
  if (file->GetFrameCount() == 0)
  {
    error = fmt::format("{}: no case", path);
    return nullptr;
  }
  return file;
}
} // namespace CaseLog
