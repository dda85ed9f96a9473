/*
 * Tests CPU detection from two sides. The host's own result is held against the flags and names
 * the Linux kernel prints, and invented processors are fed in through a CPUQuery whose CPUID
 * answers come from a map. For the latter, a test fills a DescribedCPU, builds a CPUInfo from its
 * Query() and checks the decoded fields, so processors and OS settings the host lacks can be
 * covered too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "Common/Host/CPUDetect.h"
#include "TestSupport/AlertRecorder.h"

using Common::CPUIDRegisters;
using Common::CPUInfo;
using Common::CPUQuery;
using Common::CPUVendor;

namespace
{
// The first processor's entry of /proc/cpuinfo.
std::map<std::string, std::string> ReadProcCpuinfo()
{
  std::map<std::string, std::string> fields;
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  // An empty line ends each processor's block, so reading stops there.
  while (std::getline(file, line) && !line.empty())
  {
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
      key.pop_back();
    // Skips the colon and the space after it. A line that ends at the colon gives an empty value,
    // as substr would throw for a start beyond the end.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    fields[key] = value;
  }
  return fields;
}

// Packs four ASCII characters into a register with the first in the lowest byte, as CPUID returns
// text: "Genu" becomes 0x756E6547.
u32 Text(const char* four)
{
  return static_cast<u32>(four[0]) | (static_cast<u32>(four[1]) << 8) |
         (static_cast<u32>(four[2]) << 16) | (static_cast<u32>(four[3]) << 24);
}

// A processor described by its CPUID leaves; missing leaves read as zero.
struct DescribedCPU
{
  std::map<u32, CPUIDRegisters> leaves;
  u64 xcr0 = 0;

  // The callbacks hold a pointer to this object, so it must outlive the query. The subleaf is
  // ignored: each subleaf of a leaf gets the same answer.
  CPUQuery Query() const
  {
    CPUQuery query;
    query.cpuid = [this](u32 leaf, u32)
    {
      const auto it = leaves.find(leaf);
      return it == leaves.end() ? CPUIDRegisters{} : it->second;
    };
    query.read_xcr0 = [this] { return xcr0; };
    query.hardware_threads = 4;
    return query;
  }

  void Vendor(const char* text, u32 max_leaf)
  {
    // The registers are in the order EAX, EBX, ECX, EDX, but the vendor text runs through EBX,
    // EDX, ECX; hence the last four letters come before the middle four.
    leaves[0] = {max_leaf, Text(text), Text(text + 8), Text(text + 4)};
  }
  // family and model as shown (extended parts included), stepping.
  void Signature(u32 base_family, u32 ext_family, u32 model, u32 stepping, u32 ecx, u32 edx)
  {
    // The model is split into a low and a high digit. Family 0xF, extended family 8, model 0x31,
    // stepping 0 gives 0x00830F10, which is shown as 17:31:0 because 0xF + 8 = 0x17.
    const u32 eax = stepping | ((model & 0xF) << 4) | (base_family << 8) | ((model >> 4) << 16) |
                    (ext_family << 20);
    leaves[1] = {eax, 0, ecx, edx};
  }
  void Brand(const std::string& brand)
  {
    std::string padded = brand;
    // Three leaves of 16 bytes hold the name. Padding to 48 keeps Text() inside the string for
    // short names.
    padded.resize(48, '\0');
    leaves[0x80000000] = {0x80000004, 0, 0, 0};
    for (u32 i = 0; i < 3; ++i)
    {
      CPUIDRegisters regs;
      for (u32 r = 0; r < 4; ++r)
        regs[r] = Text(padded.c_str() + 16 * i + 4 * r);
      leaves[0x80000002 + i] = regs;
    }
  }
};

// Leaf 1 ECX: the processor has AVX, and the OS has turned on XSAVE, without which XCR0 cannot be
// read.
constexpr u32 kAVXAndOSXSAVE = (1u << 28) | (1u << 27);
constexpr u32 kFMA = 1u << 12;
} // namespace

TEST(CPUDetect, HostDescriptionMatchesProcCpuinfo)
{
  const auto fields = ReadProcCpuinfo();
  if (fields.empty() || !fields.count("flags"))
    GTEST_SKIP() << "/proc/cpuinfo has no x86 flags";
  std::set<std::string> flags;
  std::istringstream words(fields.at("flags"));
  for (std::string word; words >> word;)
    flags.insert(word);

  const CPUInfo& info = Common::cpu_info;
  const std::string vendor = fields.at("vendor_id");
  EXPECT_EQ(info.vendor, vendor == "GenuineIntel"   ? CPUVendor::Intel
                         : vendor == "AuthenticAMD" ? CPUVendor::AMD
                                                    : CPUVendor::Other);

  std::string model_name = fields.at("model name");
  // For a name of blanks only, npos + 1 wraps to 0 and the whole text is erased.
  model_name.erase(model_name.find_last_not_of(" \t") + 1);
  model_name.erase(0, model_name.find_first_not_of(" \t"));
  // Summarize() separates its fields with commas, so a comma within the name would look like an
  // extra field.
  for (char& c : model_name)
    c = c == ',' ? '_' : c;
  EXPECT_EQ(info.model_name, model_name);
  // The kernel prints these numbers in decimal, while the id is in hex: 23, 49 and 0 become
  // 17:31:0.
  EXPECT_EQ(info.cpu_id,
            fmt::format("{:02X}:{:02X}:{:X}", std::stoi(fields.at("cpu family")),
                        std::stoi(fields.at("model")), std::stoi(fields.at("stepping"))));

  // The kernel's names differ in places: "pni" is SSE3 and "abm" covers LZCNT. CRC32 has no flag
  // of its own and goes with SSE4.2, and "sha_ni" stands for both SHA flags.
  const std::pair<bool CPUInfo::*, const char*> pairs[] = {
      {&CPUInfo::bSSE3, "pni"},        {&CPUInfo::bSSSE3, "ssse3"},  {&CPUInfo::bSSE4_1, "sse4_1"},
      {&CPUInfo::bSSE4_2, "sse4_2"},   {&CPUInfo::bAVX, "avx"},      {&CPUInfo::bBMI1, "bmi1"},
      {&CPUInfo::bBMI2, "bmi2"},       {&CPUInfo::bAES, "aes"},      {&CPUInfo::bMOVBE, "movbe"},
      {&CPUInfo::bFlushToZero, "sse"}, {&CPUInfo::bCRC32, "sse4_2"}, {&CPUInfo::bSHA1, "sha_ni"},
      {&CPUInfo::bSHA2, "sha_ni"},     {&CPUInfo::bLZCNT, "abm"},    {&CPUInfo::bFMA4, "fma4"},
  };
  for (const auto& [flag, name] : pairs)
    EXPECT_EQ(info.*flag, flags.count(name) != 0) << name;
  // The kernel hides AVX when it does not save the YMM state; FMA is only reported with AVX.
  EXPECT_EQ(info.bFMA, flags.count("fma") != 0 && flags.count("avx") != 0);
  EXPECT_EQ(info.logical_cpu_count, static_cast<s32>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(CPUDetect, DescribedProcessors)
{
  struct Case
  {
    const char* name;
    std::function<void(DescribedCPU&)> describe;
    std::function<void(const CPUInfo&)> check;
  };
  const Case cases[] = {
      {"only leaf 0", [](DescribedCPU& cpu) { cpu.Vendor("GenuineIntel", 0); },
       [](const CPUInfo& info)
       {
         EXPECT_EQ(info.vendor, CPUVendor::Intel);
         EXPECT_EQ(info.cpu_id, "");
         EXPECT_FALSE(info.bFlushToZero);
         EXPECT_FALSE(info.bSSE3);
         // With no name, no id and no features, only the comma between name and id is left.
         EXPECT_EQ(info.Summarize(), ",");
       }},
      {"Zen 1/2 BMI2 is slow",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("AuthenticAMD", 7);
         // EDX bit 28 is the hyper-threading flag. The family adds up to 0x17, for which BMI2 is
         // present but not counted as fast.
         cpu.Signature(0xF, 0x8, 0x31, 0, 0, 1u << 28);
         cpu.leaves[7] = {0, 1u << 8, 0, 0};
       },
       [](const CPUInfo& info)
       {
         EXPECT_EQ(info.cpu_id, "17:31:0");
         EXPECT_TRUE(info.bBMI2);
         EXPECT_FALSE(info.bFastBMI2);
         EXPECT_TRUE(info.hyper_threading);
       }},
      {"Zen 3 BMI2 is fast",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("AuthenticAMD", 7);
         cpu.Signature(0xF, 0xA, 0x21, 2, 0, 0);
         cpu.leaves[7] = {0, 1u << 8, 0, 0};
       },
       [](const CPUInfo& info)
       {
         EXPECT_EQ(info.cpu_id, "19:21:2");
         EXPECT_TRUE(info.bBMI2);
         EXPECT_TRUE(info.bFastBMI2);
       }},
      {"older AMD reports no hyper-threading",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("AuthenticAMD", 1);
         // The same hyper-threading bit as for family 0x17 above, but here the family is 0xF + 6 =
         // 0x15, and the flag must be ignored.
         cpu.Signature(0xF, 0x6, 0x01, 0, 0, 1u << 28);
       },
       [](const CPUInfo& info) { EXPECT_FALSE(info.hyper_threading); }},
      {"AVX not enabled by the OS",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("GenuineIntel", 1);
         cpu.Signature(6, 0, 0x9E, 9, kAVXAndOSXSAVE | kFMA, 0);
         // Bits 0 and 1 cover x87 and SSE state only. Without bit 2, for the upper halves of the
         // YMM registers, AVX and FMA must read as absent although CPUID offers both.
         cpu.xcr0 = 0x3;
       },
       [](const CPUInfo& info)
       {
         EXPECT_FALSE(info.bAVX);
         EXPECT_FALSE(info.bFMA);
       }},
      {"AVX enabled by the OS",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("GenuineIntel", 1);
         cpu.Signature(6, 0, 0x9E, 9, kAVXAndOSXSAVE | kFMA, 0);
         cpu.xcr0 = 0x7;
       },
       [](const CPUInfo& info)
       {
         EXPECT_TRUE(info.bAVX);
         EXPECT_TRUE(info.bFMA);
         EXPECT_EQ(info.cpu_id, "06:9E:9");
       }},
      {"Atom model",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("GenuineIntel", 1);
         // Nothing but the vendor, family 6 and this model number marks the processor as an Atom.
         cpu.Signature(6, 0, 0x4D, 8, 0, 1u << 28);
       },
       [](const CPUInfo& info)
       {
         EXPECT_TRUE(info.bAtom);
         EXPECT_TRUE(info.hyper_threading);
       }},
      {"brand string trimmed, commas replaced",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("CentaurHauls", 0);
         cpu.Brand("  Fast  CPU,Model  ");
       },
       [](const CPUInfo& info)
       {
         EXPECT_EQ(info.vendor, CPUVendor::Other);
         // Only the outer blanks go; the double space inside the name stays.
         EXPECT_EQ(info.model_name, "Fast  CPU_Model");
       }},
      {"extended leaf flags",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("AuthenticAMD", 0);
         // The highest extended leaf is 0x80000001, below the three that hold the name, so the
         // model name stays empty.
         cpu.leaves[0x80000000] = {0x80000001, 0, 0, 0};
         cpu.leaves[0x80000001] = {0, 0, (1u << 5) | (1u << 16), 0};
       },
       [](const CPUInfo& info)
       {
         EXPECT_TRUE(info.bLZCNT);
         EXPECT_TRUE(info.bFMA4);
         EXPECT_EQ(info.model_name, "");
       }},
      {"summary of SSE3 and SSE4.2",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("GenuineIntel", 1);
         // ECX has SSE3 and SSE4.2, and EDX has SSE, which flush-to-zero depends on.
         cpu.Signature(6, 0, 0x3A, 9, (1u << 0) | (1u << 20), 1u << 25);
         cpu.Brand("Test Processor");
       },
       [](const CPUInfo& info)
       {
         EXPECT_EQ(info.Summarize(), "Test Processor,06:3A:9,SSE3,SSE4.2,CRC32");
         EXPECT_TRUE(info.bFlushToZero);
       }},
      {"summary of everything",
       [](DescribedCPU& cpu)
       {
         cpu.Vendor("GenuineIntel", 7);
         cpu.Signature(6, 0, 0x8C, 1,
                       (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 22) | (1u << 25) |
                           kAVXAndOSXSAVE | kFMA,
                       (1u << 25) | (1u << 28));
         // Bits 3, 8 and 29 are BMI1, BMI2 and SHA; the one SHA bit yields both SHA1 and SHA2 in
         // the summary.
         cpu.leaves[7] = {0, (1u << 3) | (1u << 8) | (1u << 29), 0, 0};
         cpu.xcr0 = 0xE7;
         cpu.Brand("X");
       },
       [](const CPUInfo& info)
       {
         EXPECT_EQ(info.Summarize(), "X,06:8C:1,SSE3,SSSE3,SSE4.1,SSE4.2,HTT,AVX,BMI1,BMI2,FMA,"
                                     "MOVBE,AES,CRC32,SHA1,SHA2");
       }},
  };
  // Declared outside the loop so that an alert from whichever case is still there for the check at
  // the end.
  AlertRecorder alerts;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new processor for each case, so that no leaf carries over from the one before.
    DescribedCPU cpu;
    c.describe(cpu);
    const CPUInfo info(cpu.Query());
    EXPECT_EQ(info.logical_cpu_count, 4);
    c.check(info);
  }
  EXPECT_TRUE(alerts.texts().empty());
}

TEST(CPUDetect, ThreadCountAndEmulationWarning)
{
  AlertRecorder alerts;
  DescribedCPU cpu;
  cpu.Vendor("GenuineIntel", 0);
  CPUQuery query = cpu.Query();
  // An unknown thread count of 0 must come out as 1, and the emulated flag must raise one alert
  // and no more.
  query.hardware_threads = 0;
  query.runs_emulated = true;
  const CPUInfo info(query);
  EXPECT_EQ(info.logical_cpu_count, 1);
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_EQ(alerts.texts()[0], "This build of Orvex is not natively compiled for your CPU.\n"
                               "Please run the ARM64 build of Orvex for a better experience.");
}
