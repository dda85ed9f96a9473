# Entry of the demo: stack, cleared BSS, paired singles on, then main. main never returns.
  .section .text.start, "ax"
  .globl _start
_start:
  lis 1, __stack_top@ha
  addi 1, 1, __stack_top@l
  li 0, 0
  stwu 0, -16(1)
  lis 3, __bss_start@ha
  addi 3, 3, __bss_start@l
  lis 4, __bss_end@ha
  addi 4, 4, __bss_end@l
1:
  cmplw 3, 4
  bge 2f
  stb 0, 0(3)
  addi 3, 3, 1
  b 1b
2:
  # HID2: paired singles and quantised loads and stores.
  mfspr 3, 920
  oris 3, 3, 0xA000
  mtspr 920, 3
  isync
  bl main
3:
  b 3b

# Leaves the program: interrupts off, then a jump to the menu-return address.
  .globl demo_exit
demo_exit:
  mfmsr 3
  rlwinm 3, 3, 0, 17, 15
  mtmsr 3
  isync
  lis 3, 0x8000
  ori 3, 3, 0x1800
  mtctr 3
  bctr
  .section .note.GNU-stack, "", @progbits
