#include <cstdint>
#include <dlfcn.h>
#include <optional>
#include <sys/mman.h>
#include <vector>

#include <gtest/gtest.h>

#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"

#if defined(__x86_64__) && defined(__linux__)

using StaticRecomp::DecodeGuardedAccess;
using StaticRecomp::GuardedAccess;

// Each form as the assembler encodes it, between labels, in read-only data: the register
// choices that change the encoding (REX bits, a base of RBP or R13 with its zero disp8, byte
// registers that need a REX prefix) and neighbours that must not decode.
asm(R"(
  .pushsection .rodata
  .globl guarded_forms_begin
guarded_forms_begin:
  .byte 0x90
f0: movzbl (%rax,%rbx), %ecx
f1: movzbl (%r12,%r15), %r9d
f2: movzwl (%rbp,%rsi), %edx
f3: movbel (%r13,%rdi), %r10d
f4: movbeq (%rsp,%r8), %r11
f5: movb %sil, (%rdx,%rcx)
f6: movb %ah, (%rsi,%rdi)
f7: movb %r14b, (%r15,%rax)
f8: movbew %r8w, (%rbx,%rdx)
f9: movbel %ecx, (%rbp,%rax)
f10: movbeq %rdi, (%r9,%r12)
n0: movl (%rax,%rbx), %ecx
n1: movzbl (%rax,%rbx,2), %ecx
n2: movzbl 4(%rax,%rbx), %ecx
n3: movzbl (%rax), %ecx
n4: movbel 0x100(%rax,%rbx), %ecx
n5: movbew (%rax,%rbx), %cx
n6: movzbq (%rax,%rbx), %rcx
n7: addl (%rax,%rbx), %ecx
n8:
  .globl guarded_form_offsets
guarded_form_offsets:
  .long f0 - guarded_forms_begin, f1 - guarded_forms_begin, f2 - guarded_forms_begin
  .long f3 - guarded_forms_begin, f4 - guarded_forms_begin, f5 - guarded_forms_begin
  .long f6 - guarded_forms_begin, f7 - guarded_forms_begin, f8 - guarded_forms_begin
  .long f9 - guarded_forms_begin, f10 - guarded_forms_begin, n0 - guarded_forms_begin
  .long n1 - guarded_forms_begin, n2 - guarded_forms_begin, n3 - guarded_forms_begin
  .long n4 - guarded_forms_begin, n5 - guarded_forms_begin, n6 - guarded_forms_begin
  .long n7 - guarded_forms_begin, n8 - guarded_forms_begin
  .popsection
)");

extern "C" const u8 guarded_forms_begin[];
extern "C" const u32 guarded_form_offsets[20];

namespace
{
constexpr u8 RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7, R8 = 8, R9 = 9,
             R10 = 10, R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15;

GuardedAccess Form(u8 size, bool store, u8 value, u8 base, u8 index, bool high = false)
{
  GuardedAccess access;
  access.size = size;
  access.store = store;
  access.swapped_halfword = size == 2 && !store;
  access.value_register = value;
  access.high_byte = high;
  access.base_register = base;
  access.index_register = index;
  return access;
}

// The forms the assembler encodes are those the handler decodes, with their lengths; the
// others are turned away.
TEST(StaticRecompGuardedFormsTest, DecodesExactlyTheFixedForms)
{
  const std::optional<GuardedAccess> expected[] = {
      Form(1, false, RCX, RAX, RBX),
      Form(1, false, R9, R12, R15),
      Form(2, false, RDX, RBP, RSI),
      Form(4, false, R10, R13, RDI),
      Form(8, false, R11, RSP, R8),
      Form(1, true, RSI, RDX, RCX),
      Form(1, true, RAX, RSI, RDI, true),
      Form(1, true, R14, R15, RAX),
      Form(2, true, R8, RBX, RDX),
      Form(4, true, RCX, RBP, RAX),
      Form(8, true, RDI, R9, R12),
      std::nullopt,
      std::nullopt,
      std::nullopt,
      std::nullopt,
      std::nullopt,
      std::nullopt,
      std::nullopt,
      std::nullopt,
  };
  for (std::size_t i = 0; i < std::size(expected); ++i)
  {
    const u8* code = guarded_forms_begin + guarded_form_offsets[i];
    const std::size_t length = guarded_form_offsets[i + 1] - guarded_form_offsets[i];
    std::optional<GuardedAccess> decoded = DecodeGuardedAccess(code, length);
    if (!expected[i])
    {
      EXPECT_FALSE(decoded) << "form " << i;
      continue;
    }
    ASSERT_TRUE(decoded) << "form " << i;
    EXPECT_EQ(decoded->length, length) << "form " << i;
    decoded->length = 0;
    EXPECT_EQ(*decoded, *expected[i]) << "form " << i;
    // Cut short, the form is not read past its end.
    EXPECT_FALSE(DecodeGuardedAccess(code, length - 1)) << "form " << i;
  }
}

TEST(StaticRecompGuardedFormsTest, RegisterValuesFollowTheInstructionsWidths)
{
  const GuardedAccess halfword_load = Form(2, false, RAX, RBX, RCX);
  const GuardedAccess word_load = Form(4, false, RAX, RBX, RCX);
  const GuardedAccess byte_store_high = Form(1, true, RAX, RBX, RCX, true);
  // movzwl leaves the guest's halfword in memory order, which the code then swaps.
  EXPECT_EQ(StaticRecomp::GuardedLoadResult(halfword_load, 0x1234), 0x3412u);
  EXPECT_EQ(StaticRecomp::GuardedLoadResult(word_load, 0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(StaticRecomp::GuardedLoadResult(Form(8, false, RAX, RBX, RCX), 0x0102030405060708),
            0x0102030405060708u);
  EXPECT_EQ(StaticRecomp::GuardedStoreValue(byte_store_high, 0xAABBCCDD), 0xCCu);
  EXPECT_EQ(StaticRecomp::GuardedStoreValue(Form(1, true, RAX, RBX, RCX), 0xAABBCCDD), 0xDDu);
  EXPECT_EQ(StaticRecomp::GuardedStoreValue(Form(2, true, RAX, RBX, RCX), 0xAABBCCDD), 0xCCDDu);
  EXPECT_EQ(StaticRecomp::GuardedStoreValue(Form(4, true, RAX, RBX, RCX), 0x11AABBCCDD),
            0xAABBCCDDu);
}

// The guard view faults at every guest address, the last one's 8-byte overhang included.
TEST(StaticRecompGuardedFormsTest, TheGuardViewMapsNothing)
{
  u8* const base = StaticRecomp::GuardViewBase();
  ASSERT_NE(base, nullptr);
  for (const u64 ea : {u64{0}, u64{0x80000000}, u64{0xFFFFFFFF}, u64{0xFFFFFFFF} + 7})
  {
    const auto address = reinterpret_cast<uintptr_t>(base) + ea;
    EXPECT_TRUE(StaticRecomp::IsInGuardView(address)) << std::hex << ea;
    // msync answers ENOMEM for an address nothing holds; the reservation holds every one.
    EXPECT_EQ(msync(reinterpret_cast<void*>(address & ~uintptr_t{0xFFF}), 1, MS_ASYNC), 0);
  }
  EXPECT_FALSE(StaticRecomp::IsInGuardView(reinterpret_cast<uintptr_t>(base) - 1));
}

// The module text of an image is found from any address in it, and an address of another
// image (the C library) is not in it.
TEST(StaticRecompGuardedFormsTest, ImageTextHoldsItsOwnCode)
{
  const auto own = StaticRecomp::FindImageText(reinterpret_cast<const void*>(&Form));
  ASSERT_FALSE(own.empty());
  const auto contains = [](const std::vector<StaticRecomp::HostRange>& ranges, const void* at)
  {
    const auto address = reinterpret_cast<uintptr_t>(at);
    for (const auto& range : ranges)
    {
      if (address >= range.begin && address < range.end)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(contains(own, reinterpret_cast<const void*>(&DecodeGuardedAccess)));
  EXPECT_FALSE(contains(own, dlsym(RTLD_DEFAULT, "getpid")));
  // Data is not text.
  EXPECT_FALSE(contains(own, guarded_forms_begin));
  EXPECT_TRUE(StaticRecomp::FindImageText(nullptr).empty());
}
} // namespace

#endif
