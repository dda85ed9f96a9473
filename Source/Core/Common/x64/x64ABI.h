#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"
#include "Common/x64/x64Reg.h"

// Register sets of the host calling convention, as masks for PushRegistersAndAdjustStack:
// general register n in bit n, XMMn in bit 16 + n.
namespace Common
{
constexpr u32 ABIGpr(X64Reg reg)
{
  return 1u << reg;
}
constexpr u32 ABIXmm(X64Reg reg)
{
  return 1u << (16 + reg);
}

constexpr u32 ABI_ALL_GPRS = 0x0000FFFF;
constexpr u32 ABI_ALL_FPRS = 0xFFFF0000;
constexpr X64Reg ABI_RETURN = RAX;

#ifdef _WIN32
constexpr X64Reg ABI_PARAM1 = RCX;
constexpr X64Reg ABI_PARAM2 = RDX;
constexpr X64Reg ABI_PARAM3 = R8;
constexpr X64Reg ABI_PARAM4 = R9;
constexpr size_t ABI_SHADOW_SPACE = 0x20;
constexpr u32 ABI_ALL_CALLEE_SAVED =
    ABIGpr(RBX) | ABIGpr(RBP) | ABIGpr(RSI) | ABIGpr(RDI) | ABIGpr(R12) | ABIGpr(R13) |
    ABIGpr(R14) | ABIGpr(R15) | ABIXmm(XMM6) | ABIXmm(XMM7) | ABIXmm(XMM8) | ABIXmm(XMM9) |
    ABIXmm(XMM10) | ABIXmm(XMM11) | ABIXmm(XMM12) | ABIXmm(XMM13) | ABIXmm(XMM14) | ABIXmm(XMM15);
#else
constexpr X64Reg ABI_PARAM1 = RDI;
constexpr X64Reg ABI_PARAM2 = RSI;
constexpr X64Reg ABI_PARAM3 = RDX;
constexpr X64Reg ABI_PARAM4 = RCX;
constexpr X64Reg ABI_PARAM5 = R8;
constexpr X64Reg ABI_PARAM6 = R9;
constexpr size_t ABI_SHADOW_SPACE = 0;
constexpr u32 ABI_ALL_CALLEE_SAVED =
    ABIGpr(RBX) | ABIGpr(RBP) | ABIGpr(R12) | ABIGpr(R13) | ABIGpr(R14) | ABIGpr(R15);
#endif

constexpr u32 ABI_ALL_CALLER_SAVED =
    (ABI_ALL_GPRS | ABI_ALL_FPRS) & ~(ABI_ALL_CALLEE_SAVED | ABIGpr(RSP));
} // namespace Common
