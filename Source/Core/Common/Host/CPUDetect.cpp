/*
 * Decodes CPUID answers into a CPUInfo. The answers come through a CPUQuery, so real instructions
 * and a described processor take the same path. Detect resets the record, reads the standard
 * leaves and then the extended ones, and checks the reported maximum before it asks for a leaf
 * beyond it. Flags derived from other flags are set last, and Summarize joins the result into one
 * comma-separated line.
 */
#include "Common/Host/CPUDetect.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include <cpuid.h>
#include <fmt/format.h>

#include "Common/Host/HostEmulation.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"

namespace Common
{
CPUInfo cpu_info;

namespace
{
// count must stay below 32, as shifting a 32-bit one by 32 is undefined.
u32 Bits(u32 value, int low, int count)
{
  return (value >> low) & ((1u << count) - 1);
}

bool Bit(u32 value, int bit)
{
  return ((value >> bit) & 1) != 0;
}

// Register contents as the bytes the processor stores them in (little-endian words).
std::string RegisterText(std::span<const u32> words)
{
  std::string text;
  for (u32 word : words)
  {
    // Lowest byte first: 0x756E6547 gives "Genu".
    for (int i = 0; i < 4; ++i)
      text.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  }
  TruncateAtNul(&text);
  return text;
}

// Model numbers mean something only within one vendor and family, so the caller tests both first.
bool IsAtomModel(u32 model)
{
  static constexpr u32 kAtomModels[] = {0x1C, 0x26, 0x27, 0x35, 0x36, 0x37, 0x4A, 0x4D, 0x5A, 0x5D};
  return std::find(std::begin(kAtomModels), std::end(kAtomModels), model) != std::end(kAtomModels);
}

} // namespace

CPUQuery CPUQuery::Host()
{
  CPUQuery query;
  query.cpuid = [](u32 leaf, u32 subleaf)
  {
    CPUIDRegisters regs{};
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
    return regs;
  };
  // The instruction runs only when the function is called, which lets Detect first check that the
  // system has enabled it. ECX 0 selects XCR0, returned in EDX:EAX.
  query.read_xcr0 = []
  {
    u32 low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<u64>(high) << 32) | low;
  };
  query.hardware_threads = static_cast<int>(std::thread::hardware_concurrency());
  query.runs_emulated = HostRunsEmulated();
  return query;
}

CPUInfo::CPUInfo()
{
  Detect();
}

CPUInfo::CPUInfo(const CPUQuery& query)
{
  Detect(query);
}

void CPUInfo::Detect()
{
  Detect(CPUQuery::Host());
}

void CPUInfo::Detect(const CPUQuery& query)
{
  *this = CPUInfo(EmptyTag{});

  if (query.runs_emulated)
  {
    const std::string text =
        TranslateString("This build of Orvex is not natively compiled for your CPU.\nPlease run "
                        "the ARM64 build of Orvex for a better experience.");
    GenericAlertFmt(false, MsgType::Warning, MASTER, "{}", text);
  }

  // hardware_concurrency may answer 0 when the count is unknown; the result is at least 1.
  logical_cpu_count = std::max(query.hardware_threads, 1);

  const CPUIDRegisters leaf0 = query.cpuid(0, 0);
  const u32 max_std_leaf = leaf0[0];
  // The vendor text is spread over EBX, EDX, ECX in that order, not in register order.
  const u32 vendor_words[] = {leaf0[1], leaf0[3], leaf0[2]};
  const std::string vendor_text = RegisterText(vendor_words);
  if (vendor_text == "GenuineIntel")
    vendor = CPUVendor::Intel;
  else if (vendor_text == "AuthenticAMD")
    vendor = CPUVendor::AMD;
  else
    vendor = CPUVendor::Other;

  bool zen_1_2 = false;
  bool has_sse = false;
  if (max_std_leaf >= 1)
  {
    const auto [eax, ebx, ecx, edx] = query.cpuid(1, 0);
    // For EAX 0x00870F10 the family is 0xF + 0x08 = 0x17, the model 7 * 16 + 1 = 0x71 and the
    // stepping 0, so cpu_id becomes "17:71:0".
    const u32 family = Bits(eax, 8, 4) + Bits(eax, 20, 8);
    const u32 model = Bits(eax, 16, 4) * 16 + Bits(eax, 4, 4);
    const u32 stepping = Bits(eax, 0, 4);
    cpu_id = fmt::format("{:02X}:{:02X}:{:X}", family, model, stepping);

    bAtom = vendor == CPUVendor::Intel && family == 6 && IsAtomModel(model);
    zen_1_2 = vendor == CPUVendor::AMD && family == 0x17;
    hyper_threading = Bit(edx, 28) &&
                      (vendor == CPUVendor::Intel || (vendor == CPUVendor::AMD && family >= 0x17));

    bSSE3 = Bit(ecx, 0);
    bSSSE3 = Bit(ecx, 9);
    bSSE4_1 = Bit(ecx, 19);
    bSSE4_2 = Bit(ecx, 20);
    bMOVBE = Bit(ecx, 22);
    bAES = Bit(ecx, 25);

    // AVX needs the processor bit (28) and a system that saves the registers. Bit 27 must be
    // tested before XCR0 is read, since xgetbv faults without it; mask 6 then requires both SSE
    // and AVX state. FMA uses the same registers and so depends on the same test.
    if (Bit(ecx, 28) && Bit(ecx, 27) && (query.read_xcr0() & 6) == 6)
    {
      bAVX = true;
      bFMA = Bit(ecx, 12);
    }
    has_sse = Bit(edx, 25);

    if (max_std_leaf >= 7)
    {
      const u32 ebx7 = query.cpuid(7, 0)[1];
      bBMI1 = Bit(ebx7, 3);
      bBMI2 = Bit(ebx7, 8);
      bSHA1 = bSHA2 = Bit(ebx7, 29);
    }
  }

  const u32 max_ext_leaf = query.cpuid(0x80000000, 0)[0];
  if (max_ext_leaf >= 0x80000004)
  {
    std::array<u32, 12> brand_words{};
    // Three leaves of 16 bytes each make up the 48-byte brand text, so leaf 0x80000004 has to
    // exist.
    for (u32 i = 0; i < 3; ++i)
    {
      const CPUIDRegisters regs = query.cpuid(0x80000002 + i, 0);
      std::copy(regs.begin(), regs.end(), brand_words.begin() + 4 * i);
    }
    model_name = std::string(StripSpaces(RegisterText(brand_words)));
  }
  if (max_ext_leaf >= 0x80000001)
  {
    const u32 ecx = query.cpuid(0x80000001, 0)[2];
    bLZCNT = Bit(ecx, 5);
    bFMA4 = Bit(ecx, 16);
  }

  bFlushToZero = has_sse;
  // Family 0x17 processors have BMI2 but run PDEP and PEXT in slow microcode, so bBMI2 alone does
  // not tell whether they pay off.
  bFastBMI2 = bBMI2 && !zen_1_2;
  bCRC32 = bSSE4_2;

  // Summarize separates its fields with commas, so one inside a name would look like an extra
  // field.
  model_name = ReplaceAll(std::move(model_name), ",", "_");
  cpu_id = ReplaceAll(std::move(cpu_id), ",", "_");
}

std::string CPUInfo::Summarize() const
{
  std::string summary = model_name + "," + cpu_id;
  const std::pair<bool, const char*> labels[] = {
      {bSSE3, "SSE3"},
      {bSSSE3, "SSSE3"},
      {bSSE4_1, "SSE4.1"},
      {bSSE4_2, "SSE4.2"},
      {hyper_threading, "HTT"},
      {bAVX, "AVX"},
      {bBMI1, "BMI1"},
      {bBMI2, "BMI2"},
      {bFMA, "FMA"},
      {bMOVBE, "MOVBE"},
      {bAES, "AES"},
      {bCRC32, "CRC32"},
      {bSHA1, "SHA1"},
      {bSHA2, "SHA2"},
  };
  for (const auto& [set, label] : labels)
  {
    if (set)
      summary += std::string(",") + label;
  }
  return summary;
}
} // namespace Common
