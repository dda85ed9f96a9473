#pragma once

/* The guest processor's MSR rules around an exception: what SRR1 saves on entry, the MSR the
   handler starts with, the vector it starts at, and the MSR rfi returns with. Every CPU core and
   the recompiled module apply these, so, like GuestFloat.h, this header is C11 and C++ and
   includes nothing of the system but the C library. */

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define GUEST_MSR_LE 0x00000001u
#define GUEST_MSR_IP 0x00000040u
#define GUEST_MSR_ILE 0x00010000u
#define GUEST_MSR_POW 0x00040000u

/* The MSR bits SRR1 saves on entry and rfi restores from it; the exception's own reason bits
   (SRR1 1-4 and 10-15) lie outside. */
#define GUEST_MSR_SRR1_SAVED 0x87C0FFFFu
/* The MSR bits entry keeps: EE, PR, FP, FE0, SE, BE, FE1, IR, DR, PM, RI and POW clear (the
   handler runs in supervisor real mode with interrupts off); IP, ME and ILE stay. LE is taken
   from ILE. */
#define GUEST_MSR_ENTRY_KEPT 0xFFFB10C8u
/* The MSR bits rfi keeps: all that SRR1 does not restore but POW, which rfi clears. */
#define GUEST_MSR_RFI_KEPT (~GUEST_MSR_SRR1_SAVED & ~GUEST_MSR_POW)

/* The exception vectors' base with MSR IP set; without it they start at 0. */
#define GUEST_HIGH_VECTOR_BASE 0xFFF00000u

  /* SRR1 on entry, before the exception adds its reason bits. */
  static inline uint32_t guest_exception_srr1(uint32_t msr)
  {
    return msr & GUEST_MSR_SRR1_SAVED;
  }

  /* The MSR the handler starts with. */
  static inline uint32_t guest_exception_msr(uint32_t msr)
  {
    return (msr & GUEST_MSR_ENTRY_KEPT) | ((msr & GUEST_MSR_ILE) != 0 ? GUEST_MSR_LE : 0u);
  }

  /* The handler's address, from the MSR before entry and the vector's offset. */
  static inline uint32_t guest_exception_vector(uint32_t msr, uint32_t offset)
  {
    return (msr & GUEST_MSR_IP) != 0 ? GUEST_HIGH_VECTOR_BASE | offset : offset;
  }

  /* The MSR after rfi. */
  static inline uint32_t guest_rfi_msr(uint32_t msr, uint32_t srr1)
  {
    return (msr & GUEST_MSR_RFI_KEPT) | (srr1 & GUEST_MSR_SRR1_SAVED);
  }

#ifdef __cplusplus
}
#endif
