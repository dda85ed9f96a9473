#include "Common/x64/HostCodeDumper.h"

#include <array>

#include <capstone/capstone.h>
#include <fmt/format.h>

#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"

namespace Common
{
namespace
{
// The disassembler is opened with the first dump, not at process start or with the JIT: few runs
// ever show host code, and its relocations alone cost every start about a millisecond and 370 page
// faults.
struct CapstoneFunctions
{
  decltype(&cs_open) open;
  decltype(&cs_option) option;
  decltype(&cs_close) close;
  decltype(&cs_malloc) malloc;
  decltype(&cs_disasm_iter) disasm_iter;
  decltype(&cs_free) free;
};

// Null when the library could not be opened: then the dumpers print raw bytes.
const CapstoneFunctions* Capstone()
{
  static CapstoneFunctions functions{};
  // Kept open until the process ends: a dumper may outlive every static destructor.
  static DynamicLibrary& library = *new DynamicLibrary();
  static const bool loaded = []
  {
    using L = DynamicLibrary;
    const std::array<L::EntryPoint, 6> entry_points = {{
        L::Entry("cs_open", functions.open),
        L::Entry("cs_option", functions.option),
        L::Entry("cs_close", functions.close),
        L::Entry("cs_malloc", functions.malloc),
        L::Entry("cs_disasm_iter", functions.disasm_iter),
        L::Entry("cs_free", functions.free),
    }};
    if (library.Open(VELMORA_CAPSTONE_LIBRARY) && library.LoadEntryPoints(entry_points))
      return true;
    library.Close();
    ERROR_LOG_FMT(COMMON, "Failed to load {}: host code is shown as raw bytes",
                  VELMORA_CAPSTONE_LIBRARY);
    return false;
  }();
  return loaded ? &functions : nullptr;
}
} // namespace

std::unique_ptr<HostCodeDumper> HostCodeDumper::Create(int selector)
{
  if (selector == kX86_64)
    return std::make_unique<HostCodeDumperX86>();
  return std::make_unique<HostCodeDumper>();
}

int HostCodeDumper::Dump(const u8* begin, const u8* end, std::ostream& out)
{
  std::string bytes;
  for (const u8* p = begin; p < end; ++p)
    bytes += fmt::format("{:02x}", *p);
  out << fmt::format("{}\t{}", fmt::ptr(begin), bytes) << '\n';
  return 0;
}

HostCodeDumperX86::HostCodeDumperX86() = default;

HostCodeDumperX86::~HostCodeDumperX86()
{
  if (m_open)
  {
    csh handle = m_handle;
    Capstone()->close(&handle);
  }
}

bool HostCodeDumperX86::Open()
{
  if (m_tried_open)
    return m_open;
  m_tried_open = true;
  const CapstoneFunctions* cs = Capstone();
  csh handle;
  if (cs != nullptr && cs->open(CS_ARCH_X86, CS_MODE_64, &handle) == CS_ERR_OK)
  {
    cs->option(handle, CS_OPT_SYNTAX, CS_OPT_SYNTAX_INTEL);
    m_handle = handle;
    m_open = true;
  }
  return m_open;
}

int HostCodeDumperX86::Dump(const u8* begin, const u8* end, std::ostream& out)
{
  if (!Open())
    return HostCodeDumper::Dump(begin, end, out);
  const CapstoneFunctions& cs = *Capstone();
  int count = 0;
  cs_insn* insn = cs.malloc(m_handle);
  // The decoder may read past `end`: an instruction that starts inside the range prints whole.
  constexpr std::size_t kMaxInstructionLength = 15;
  for (const u8* p = begin; p < end;)
  {
    const u8* code = p;
    std::size_t size = kMaxInstructionLength;
    u64 address = reinterpret_cast<u64>(p);
    std::string text;
    std::size_t length;
    if (cs.disasm_iter(m_handle, &code, &size, &address, insn))
    {
      text = insn->op_str[0] ? fmt::format("{} {}", insn->mnemonic, insn->op_str) : insn->mnemonic;
      length = insn->size;
    }
    else
    {
      text = fmt::format("(bad) {:02x}", *p);
      length = 1;
    }
    out << fmt::format("{}\t{}", fmt::ptr(p), text) << '\n';
    p += length;
    ++count;
  }
  cs.free(insn, 1);
  return count;
}
} // namespace Common
