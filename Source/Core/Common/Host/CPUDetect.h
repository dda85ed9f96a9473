#pragma once

#include <array>
#include <functional>
#include <string>

#include "Common/CommonTypes.h"

namespace Common
{
enum class CPUVendor : u32
{
  Intel = 0,
  AMD = 1,
  Other = 3,
};

// The registers one CPUID query returns, in EAX, EBX, ECX, EDX order.
using CPUIDRegisters = std::array<u32, 4>;

// What detection asks of the processor and the system. The host form reads the real
// instructions; tests describe a processor of their own.
struct CPUQuery
{
  std::function<CPUIDRegisters(u32 leaf, u32 subleaf)> cpuid;
  std::function<u64()> read_xcr0;
  int hardware_threads = 0;
  bool runs_emulated = false;

  static CPUQuery Host();
};

struct CPUInfo
{
  CPUVendor vendor = CPUVendor::Other;

  std::string cpu_id;
  std::string model_name;

  bool hyper_threading = false;
  s32 logical_cpu_count = 0;

  bool bSSE3 = false;
  bool bSSSE3 = false;
  bool bSSE4_1 = false;
  bool bSSE4_2 = false;
  bool bLZCNT = false;
  bool bAVX = false;
  bool bBMI1 = false;
  bool bBMI2 = false;
  bool bFastBMI2 = false;
  bool bFMA = false;
  bool bFMA4 = false;
  bool bAES = false;
  bool bMOVBE = false;
  bool bFlushToZero = false;
  bool bAtom = false;
  bool bCRC32 = false;
  bool bSHA1 = false;
  bool bSHA2 = false;

  // Starts empty and detects the host processor.
  CPUInfo();
  // Starts empty and detects from a described processor.
  explicit CPUInfo(const CPUQuery& query);

  void Detect();
  void Detect(const CPUQuery& query);
  std::string Summarize() const;

private:
  struct EmptyTag
  {
  };
  explicit CPUInfo(EmptyTag) {}
};

// The host processor, filled before main runs and read-only afterwards.
extern CPUInfo cpu_info;
} // namespace Common
