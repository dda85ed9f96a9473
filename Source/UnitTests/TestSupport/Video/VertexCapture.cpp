/*
 * Records what each primitive run loads and turns the runs into reference cases. BeginRun
 * snapshots the CP state, the batch position and the indexed guest memory before loading; EndRun
 * then copies what the batch gained. The next BeginRun or Stop closes an open run, which must
 * happen while the batch still holds its output. ToReferenceCases replays the recorded command
 * bytes through Pairing, which gives the runs their VAT and raw guest vertices in order, and
 * ReferenceCase then trims and merges the memory windows. Call it once the last run has ended,
 * because its host vertices and indices are empty until then.
 */
#include "TestSupport/Video/VertexCapture.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "TestSupport/Video/RecordingVertexManager.h"
#include "TestSupport/Video/VertexReferenceCase.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
// The largest record an indexed read takes: a normal, tangent and binormal of floats.
constexpr u32 kLargestRecord = 9 * 4;
// One position, one normal, two color and eight texture coordinate arrays. The ARRAY_ constants
// index tables of this size.
constexpr u32 kIndexedArrays = 12;

// How each indexed array of the descriptor is addressed.
std::array<VertexComponentFormat, kIndexedArrays> ArrayFields(const VtxDesc& desc)
{
  std::array<VertexComponentFormat, kIndexedArrays> fields{};
  fields[ARRAY_POSITION] = desc.low.Position();
  fields[ARRAY_NORMAL] = desc.low.Normal();
  fields[ARRAY_COLOR0] = desc.low.Color(0);
  fields[ARRAY_COLOR1] = desc.low.Color(1);
  for (u32 i = 0; i < 8; ++i)
    fields[ARRAY_TEXCOORD0 + i] = desc.high.TexCoord(i);
  return fields;
}

bool IsIndexed(VertexComponentFormat field)
{
  return field == VertexComponentFormat::Index8 || field == VertexComponentFormat::Index16;
}

// The windows as few regions: windows of one memory that touch become one.
std::vector<VertexCapture::Window> Merge(std::vector<VertexCapture::Window> windows)
{
  // Sorting by host address means a window can only touch or overlap the last merged one, so a
  // single pass is enough.
  std::sort(windows.begin(), windows.end(),
            [](const auto& a, const auto& b) { return a.host < b.host; });
  std::vector<VertexCapture::Window> merged;
  for (VertexCapture::Window& w : windows)
  {
    if (!merged.empty())
    {
      VertexCapture::Window& last = merged.back();
      const u8* last_end = last.host + last.data.size();
      // The same memory seen through the same guest addresses.
      const bool same_memory = w.address - last.address == static_cast<u32>(w.host - last.host);
      if (same_memory && w.host <= last_end)
      {
        // If the last region has 40 bytes and this window starts 30 bytes into it with 20 bytes,
        // the overlap is 10 and the other 10 are appended, giving 50. A window that lies wholly
        // inside adds nothing but is still dropped. The windows of a run are copied in the same
        // BeginRun, so overlapping bytes agree.
        const std::size_t overlap = static_cast<std::size_t>(last_end - w.host);
        if (w.data.size() > overlap)
          last.data.insert(last.data.end(), w.data.begin() + overlap, w.data.end());
        continue;
      }
    }
    merged.push_back(std::move(w));
  }
  return merged;
}

// Walks the recorded commands and hands each primitive command its runs.
class Pairing final : public OpcodeDecoder::Callback
{
public:
  explicit Pairing(std::vector<VertexCapture::Run>& runs) : m_runs(runs) {}

  void OnXF(u16, u8, const u8*) override {}
  void OnCP(u8, u32) override {}
  void OnBP(u8, u32) override {}
  void OnIndexedLoad(u32, u32, u16, u8) override {}
  void OnDisplayList(u32, u32) override
  {
    // Runs loaded from the list would have no primitive commands of their own in the stream, so
    // the pairing would fall out of step.
    Fail("a display-list call was recorded; its commands should have been");
  }
  void OnNop(u32) override {}
  void OnUnknown(u8, const u8*) override {}
  void OnCommand(const u8*, u32) override {}
  CPState& GetCPState() override { return m_no_state; }

  // The run that follows used the CP state the command was decoded with.
  u32 GetVertexSize(u8 vat) override
  {
    // Only looks at the next run; OnPrimitiveCommand is what consumes it. With no run left there
    // is no CP state to measure with, and a command that has vertices then fails there.
    if (m_next == m_runs.size())
      return 0;
    const CPState& cp = m_runs[m_next].cp;
    return VertexLoaderBase::GetVertexSize(cp.vtx_desc, cp.vtx_attr[vat]);
  }

  void OnPrimitiveCommand(OpcodeDecoder::Primitive primitive, u8 vat, u32 vertex_size,
                          u16 num_vertices, const u8* vertex_data) override
  {
    // One command may have been loaded as several runs. A command of 100 vertices can take runs of
    // 60 and 40, the second starting 60 * vertex_size bytes in; a second run of 50 would exceed
    // the 40 left and fail. A command without vertices takes no run.
    u32 done = 0;
    while (done < num_vertices && error.empty())
    {
      if (m_next == m_runs.size())
      {
        Fail(fmt::format("primitive command {} of {} vertices has no run", m_commands,
                         num_vertices));
        break;
      }
      VertexCapture::Run& run = m_runs[m_next++];
      if (run.primitive != primitive || run.count > num_vertices - done)
      {
        Fail(fmt::format("primitive command {} ({}, {} vertices) does not match run {} ({}, {} "
                         "vertices)",
                         m_commands, static_cast<u32>(primitive), num_vertices, m_next - 1,
                         static_cast<u32>(run.primitive), run.count));
        break;
      }
      run.vat = vat;
      const u8* start = vertex_data + std::size_t{done} * vertex_size;
      run.guest_vertices.assign(start, start + std::size_t{run.count} * vertex_size);
      done += run.count;
    }
    ++m_commands;
  }

  void Fail(std::string text)
  {
    // The first error is kept, since later ones may only follow from it.
    if (error.empty())
      error = std::move(text);
  }

  std::size_t Paired() const { return m_next; }

  std::string error;

private:
  std::vector<VertexCapture::Run>& m_runs;
  std::size_t m_next = 0;
  u32 m_commands = 0;
  // Only satisfies GetCPState; vertex sizes come from the state stored with each run.
  CPState m_no_state;
};

// Where the field of an indexed array lies in the guest vertex, and how many indices it holds.
// The vertex holds the descriptor's fields in the order of their bits, so the fields before it
// are the descriptor's bits below the field's; those bits come from the field's own accessor.
struct IndexField
{
  u32 offset;
  u32 count;
  u32 bytes;
};

IndexField FindIndexField(const VtxDesc& desc, const VAT& vat, u32 array)
{
  const bool high = array >= ARRAY_TEXCOORD0;
  u32 field_mask = 0;
  // Finds the field's bits by setting one descriptor bit at a time and seeing whether the array's
  // field stops being NotPresent.
  for (u32 bit = 0; bit < 32; ++bit)
  {
    VtxDesc probe;
    (high ? probe.high.hex : probe.low.hex) = 1u << bit;
    if (ArrayFields(probe)[array] != VertexComponentFormat::NotPresent)
      field_mask |= 1u << bit;
  }
  // Isolates the lowest set bit and subtracts one, which leaves every bit below the field. A mask
  // of 0x600 has the lowest bit 0x200, so below is 0x1FF.
  const u32 below = (field_mask & (0u - field_mask)) - 1;
  VtxDesc before = desc;
  // A field in the high half follows all of the low half, so low stays whole. For a field in the
  // low half, the high half is cleared because it comes later in the vertex.
  if (high)
    before.high.hex &= below;
  else
    before = {{desc.low.hex & below}, {0}};
  VtxDesc through = before;
  (high ? through.high.hex : through.low.hex) |= (high ? desc.high.hex : desc.low.hex) & field_mask;
  const u32 offset = VertexLoaderBase::GetVertexSize(before, vat);
  const u32 bytes = ArrayFields(desc)[array] == VertexComponentFormat::Index8 ? 1 : 2;
  // The size with the field minus the size without it is the field's own size. Six bytes of 16-bit
  // indices make a count of 3.
  return {offset, (VertexLoaderBase::GetVertexSize(through, vat) - offset) / bytes, bytes};
}

// Each window cut to the records the run's indices reach.
std::vector<VertexCapture::Window> TrimmedWindows(const VertexCapture::Run& run)
{
  const VAT& vat = run.cp.vtx_attr[run.vat];
  const u32 vertex_size = VertexLoaderBase::GetVertexSize(run.cp.vtx_desc, vat);
  // Works on a copy, so the stored run keeps its full windows and can be converted again.
  std::vector<VertexCapture::Window> windows = run.windows;
  for (VertexCapture::Window& w : windows)
  {
    const IndexField field = FindIndexField(run.cp.vtx_desc, vat, w.array);
    u32 largest = 0;
    for (std::size_t v = 0; v < run.count; ++v)
    {
      for (u32 k = 0; k < field.count; ++k)
      {
        const u8* index =
            run.guest_vertices.data() + v * vertex_size + field.offset + k * field.bytes;
        // Guest vertices are big-endian, so the first byte of a 16-bit index is the high one.
        largest = std::max<u32>(largest, field.bytes == 1 ? index[0] : (index[0] << 8) | index[1]);
      }
    }
    // With a largest index of 5 and a stride of 12, 5 * 12 + 36 = 96 bytes are kept. The minimum
    // below stops resize from growing a window that was already clipped at the end of its memory.
    const u64 reach = u64{largest} * run.cp.array_strides[w.array] + kLargestRecord;
    w.data.resize(std::min<u64>(reach, w.data.size()));
  }
  return windows;
}

VertexReferenceCase ReferenceCase(std::size_t number, const VertexCapture::Run& run)
{
  const VAT& vat = run.cp.vtx_attr[run.vat];
  const std::array<VertexComponentFormat, kIndexedArrays> fields = ArrayFields(run.cp.vtx_desc);
  VertexReferenceCase c;
  c.name = fmt::format("run {} (primitive {}, VAT {})", number, static_cast<u32>(run.primitive),
                       run.vat);
  c.format = {{run.cp.vtx_desc.low.hex, run.cp.vtx_desc.high.hex},
              {vat.g0.hex, vat.g1.hex, vat.g2.hex}};
  for (u32 i = 0; i < kIndexedArrays; ++i)
  {
    if (IsIndexed(fields[i]))
      c.arrays.push_back({i, run.cp.array_bases[i], run.cp.array_strides[i]});
  }
  for (VertexCapture::Window& w : Merge(TrimmedWindows(run)))
    c.memory.push_back({w.address, std::move(w.data)});
  c.count = run.count;
  c.vertices = run.guest_vertices;
  // The declaration is stored as its raw bytes, so the case depends on the memory layout of
  // VertexDeclaration.
  const auto* declaration = reinterpret_cast<const u8*>(&run.declaration);
  c.expected = {run.written,
                {declaration, declaration + sizeof(VertexDeclaration)},
                run.vertices,
                std::nullopt};
  c.draws.push_back({static_cast<u32>(run.primitive), run.written, run.base_vertex, run.restart,
                     run.vs_expansion, run.indices});
  return c;
}
} // namespace

VertexCapture::VertexCapture(RecordingVertexManager& manager) : m_manager(&manager)
{
  // The manager keeps a plain pointer to this object, and Stop uses the manager again, so the
  // manager must outlive the capture or Stop must be called first.
  manager.capture = this;
}

VertexCapture::~VertexCapture()
{
  Stop();
}

void VertexCapture::Stop()
{
  // A second call does nothing, so the destructor may follow an explicit Stop.
  if (!m_manager)
    return;
  // Must come before detaching, because the last run's output is still read from the manager's
  // batch.
  EndRun(*m_manager);
  m_manager->capture = nullptr;
  m_manager = nullptr;
}

void VertexCapture::BeginRun(const RecordingVertexManager& manager,
                             OpcodeDecoder::Primitive primitive, u32 count)
{
  // The start offsets describe a single open run, so the previous one has to be closed before they
  // are overwritten.
  EndRun(manager);
  Run run;
  run.primitive = primitive;
  run.count = count;
  // Copied by value, because later commands change the global state before the cases are built.
  run.cp = g_main_cp_state;
  run.base_vertex = manager.BatchVertices();
  run.restart = g_backend_info.bSupportsPrimitiveRestart;
  run.vs_expansion = manager.ExpandsLinesAndPoints();
  if (const NativeVertexFormat* format = VertexLoaderManager::GetCurrentVertexFormat())
    run.declaration = format->GetVertexDeclaration();

  // Each indexed array from its base as far as the largest index can reach, or to the end of
  // the memory that holds it (the loader reads zeros past that end, as the reference does).
  const std::array<VertexComponentFormat, kIndexedArrays> fields = ArrayFields(run.cp.vtx_desc);
  for (u32 i = 0; i < kIndexedArrays; ++i)
  {
    const u8* host = VertexLoaderManager::array_host_pointers[i];
    if (!IsIndexed(fields[i]) || !host)
      continue;
    const u64 largest = fields[i] == VertexComponentFormat::Index8 ? 0xFF : 0xFFFF;
    // With a stride of 12, an 8-bit index reaches 255 * 12 + 36 = 3096 bytes. The real indices are
    // unknown here, so the widest range is copied and TrimmedWindows cuts it later.
    const u64 reach = largest * run.cp.array_strides[i] + kLargestRecord;
    const u64 available = static_cast<u64>(VertexLoaderManager::array_host_ends[i] - host);
    run.windows.push_back(
        {i, run.cp.array_bases[i], host, std::vector<u8>(host, host + std::min(reach, available))});
  }

  m_runs.push_back(std::move(run));
  m_open = true;
  // EndRun takes everything past these two positions as this run's output, which leaves out
  // earlier runs in the same batch.
  m_start_offset = static_cast<std::size_t>(manager.BatchCurrent() - manager.BatchStart());
  m_start_indices = manager.BatchIndices().size();
}

void VertexCapture::EndRun(const RecordingVertexManager& manager)
{
  if (!m_open)
    return;
  m_open = false;
  Run& run = m_runs.back();
  const u8* start = manager.BatchStart() + m_start_offset;
  run.vertices.assign(start, manager.BatchCurrent());
  const u32 stride = static_cast<u32>(run.declaration.stride);
  // Counted from the bytes written rather than taken from count: 336 bytes at a stride of 28 are
  // 12 vertices. A zero stride, as when no vertex format was set, gives 0 instead of dividing by
  // zero.
  run.written = stride ? static_cast<u32>(run.vertices.size() / stride) : 0;
  const std::vector<u16> indices = manager.BatchIndices();
  run.indices.assign(indices.begin() + static_cast<std::ptrdiff_t>(m_start_indices), indices.end());
}

VertexCapture::Cases VertexCapture::ToReferenceCases(std::span<const u8> commands)
{
  Pairing pairing(m_runs);
  std::size_t offset = 0;
  while (offset < commands.size() && pairing.error.empty())
  {
    const u32 size = OpcodeDecoder::RunCommand(commands.data() + offset,
                                               static_cast<u32>(commands.size() - offset), pairing);
    // A size of 0 would never advance the offset; recording an error here is what ends the loop.
    if (size == 0)
      pairing.Fail(fmt::format("the recorded command at byte {} is incomplete", offset));
    offset += size;
  }
  // Commands without a run fail inside Pairing; this catches the reverse, runs left over once the
  // commands are used up.
  if (pairing.error.empty() && pairing.Paired() != m_runs.size())
  {
    pairing.Fail(fmt::format("{} runs were loaded but only {} came from recorded commands",
                             m_runs.size(), pairing.Paired()));
  }
  if (!pairing.error.empty())
    return {{}, pairing.error};

  std::vector<VertexReferenceCase> cases;
  for (std::size_t i = 0; i < m_runs.size(); ++i)
    cases.push_back(ReferenceCase(i, m_runs[i]));
  return {ReferenceCaseFile(cases), {}};
}
