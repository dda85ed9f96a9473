# Exception vectors. Each stub is copied to its vector by irq_init. The stub runs untranslated:
# it parks r3, r4, SRR0 and SRR1 in the SPRGs and returns into exception_entry with address
# translation on and r4 = the vector.
  .section .text
  .macro STUB name, vector
  .globl \name
\name:
  mtsprg 0, 3
  mtsprg 1, 4
  mfsrr0 3
  mtsprg 2, 3
  mfsrr1 3
  mtsprg 3, 3
  lis 3, exception_entry@h
  ori 3, 3, exception_entry@l
  mtsrr0 3
  mfmsr 3
  ori 3, 3, 0x30
  mtsrr1 3
  li 4, \vector
  rfi
  .endm

  STUB vector_stub_0300, 0x300
  STUB vector_stub_0400, 0x400
  STUB vector_stub_0500, 0x500
  STUB vector_stub_0600, 0x600
  STUB vector_stub_0700, 0x700
  STUB vector_stub_0800, 0x800
  STUB vector_stub_0900, 0x900
  STUB vector_stub_0C00, 0xC00
  .globl vector_stub_end
vector_stub_end:

# Saves the volatile state on the interrupted stack, calls exception_dispatch(vector, srr0)
# and returns to the interrupted code. The handlers use no floating-point registers.
  .set FRAME, 96
exception_entry:
  stwu 1, -FRAME(1)
  stw 0, 8(1)
  mfsprg 0, 0
  stw 0, 12(1)        # r3
  mfsprg 0, 1
  stw 0, 16(1)        # r4
  stw 5, 20(1)
  stw 6, 24(1)
  stw 7, 28(1)
  stw 8, 32(1)
  stw 9, 36(1)
  stw 10, 40(1)
  stw 11, 44(1)
  stw 12, 48(1)
  mfsprg 0, 2
  stw 0, 52(1)        # srr0
  mfsprg 0, 3
  stw 0, 56(1)        # srr1
  mflr 0
  stw 0, 60(1)
  mfctr 0
  stw 0, 64(1)
  mfxer 0
  stw 0, 68(1)
  mfcr 0
  stw 0, 72(1)
  mr 3, 4
  lwz 4, 52(1)
  bl exception_dispatch
  # Interrupts stay off until rfi: the SPRGs and SRRs are ours from here on.
  lwz 0, 72(1)
  mtcr 0
  lwz 0, 68(1)
  mtxer 0
  lwz 0, 64(1)
  mtctr 0
  lwz 0, 60(1)
  mtlr 0
  lwz 0, 52(1)
  mtsrr0 0
  lwz 0, 56(1)
  mtsrr1 0
  lwz 0, 8(1)
  lwz 3, 12(1)
  lwz 4, 16(1)
  lwz 5, 20(1)
  lwz 6, 24(1)
  lwz 7, 28(1)
  lwz 8, 32(1)
  lwz 9, 36(1)
  lwz 10, 40(1)
  lwz 11, 44(1)
  lwz 12, 48(1)
  addi 1, 1, FRAME
  rfi
  .section .note.GNU-stack, "", @progbits
