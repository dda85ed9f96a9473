# Start-up of a freestanding guest program: stack, cleared BSS, main, then a branch to
# itself, where the test harness stops. main's return value is stored at GUEST_EXIT_CODE.
  .set GUEST_EXIT_CODE, 0x80002ffc
  .section .text.start, "ax"
  .globl _start
_start:
  lis 1, __stack_top@ha
  addi 1, 1, __stack_top@l
  li 0, 0
  stwu 0, -16(1)
  # BSS by doublewords (the linker script aligns both ends to 8): r3 runs 8 bytes behind.
  lis 3, (__bss_start - 8)@ha
  addi 3, 3, (__bss_start - 8)@l
  lis 4, (__bss_end - 8)@ha
  addi 4, 4, (__bss_end - 8)@l
1:
  cmplw 3, 4
  bge 2f
  stw 0, 12(3)
  stwu 0, 8(3)
  b 1b
2:
  bl main
  lis 4, GUEST_EXIT_CODE@ha
  stw 3, GUEST_EXIT_CODE@l(4)
  .globl guest_halt
guest_halt:
  b guest_halt
  .section .note.GNU-stack, "", @progbits
