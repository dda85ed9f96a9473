#include "Common/x64/HostCodeDumper.h"

#include <capstone/capstone.h>
#include <fmt/format.h>

namespace Common
{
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

HostCodeDumperX86::HostCodeDumperX86()
{
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) == CS_ERR_OK)
  {
    cs_option(handle, CS_OPT_SYNTAX, CS_OPT_SYNTAX_INTEL);
    m_handle = handle;
    m_open = true;
  }
}

HostCodeDumperX86::~HostCodeDumperX86()
{
  if (m_open)
  {
    csh handle = m_handle;
    cs_close(&handle);
  }
}

int HostCodeDumperX86::Dump(const u8* begin, const u8* end, std::ostream& out)
{
  if (!m_open)
    return HostCodeDumper::Dump(begin, end, out);
  int count = 0;
  cs_insn* insn = cs_malloc(m_handle);
  // The decoder may read past `end`: an instruction that starts inside the range prints whole.
  constexpr std::size_t kMaxInstructionLength = 15;
  for (const u8* p = begin; p < end;)
  {
    const u8* code = p;
    std::size_t size = kMaxInstructionLength;
    u64 address = reinterpret_cast<u64>(p);
    std::string text;
    std::size_t length;
    if (cs_disasm_iter(m_handle, &code, &size, &address, insn))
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
  cs_free(insn, 1);
  return count;
}
} // namespace Common
