# The cheat code handler: guest code that the emulator copies to 0x80001800 together with the
# list of code lines, and enters once per video field with r1 pointing at a frame it built
# (the interrupted state below 256 bytes into it, free space above) and LR at its return
# trampoline. The handler keeps every register it uses and returns through LR.
#
# Line types, each two words "TTAAAAAA VVVVVVVV"; the target is 0x80000000 plus the low
# 25 bits of the first word (the type is its top 7 bits):
#   00: the byte   VV     (low byte of the second word) to the target, 1 + VVVV(high half) times,
#                         one byte after the other;
#   02: the halfword VVVV (low half) to the target, 1 + the high half times, one after the other;
#   04: the word          to the target.
# The list ends at the line F0000000 00000000; a line of any other type ends it as well.

  .set FRAME_GPRS, 256   # r3 to r31
  .set FRAME_LR, 372
  .set FRAME_CTR, 376
  .set FRAME_XER, 380

  .text
  .globl _start
_start:
  .long 0                # the emulator's run counter
  .long 0                # byte 7: codes on (the emulator sets it to 1)

  .org 0xA8
entry:
  stmw 3, FRAME_GPRS(1)
  mflr 3
  stw 3, FRAME_LR(1)
  mfctr 3
  stw 3, FRAME_CTR(1)
  mfxer 3
  stw 3, FRAME_XER(1)
  # The hardware register base (the emulator rewrites the upper half for a Wii); none of the
  # line types above touches hardware.
  lis 24, 0xCC00
  bl here
here:
  mflr 31
  lbz 3, (_start + 7 - here)(31)
  cmpwi 3, 0
  beq done
  addi 30, 31, (codelist + 8 - here)
  lis 29, 0x8000

next:
  lwz 3, 0(30)
  lwz 4, 4(30)
  addi 30, 30, 8
  rlwinm 5, 3, 8, 24, 30   # the type: top 7 bits
  clrlwi 6, 3, 7           # the offset: low 25 bits
  add 6, 6, 29
  srwi 7, 4, 16
  addi 7, 7, 1             # repeat count of the byte and halfword writes
  cmpwi 5, 0x00
  beq write8
  cmpwi 5, 0x02
  beq write16
  cmpwi 5, 0x04
  beq write32
  b done

write8:
  mtctr 7
1:
  stb 4, 0(6)
  dcbst 0, 6
  sync
  icbi 0, 6
  addi 6, 6, 1
  bdnz 1b
  b next

write16:
  mtctr 7
2:
  sth 4, 0(6)
  dcbst 0, 6
  sync
  icbi 0, 6
  addi 6, 6, 2
  bdnz 2b
  b next

write32:
  stw 4, 0(6)
  dcbst 0, 6
  sync
  icbi 0, 6
  b next

done:
  isync
  lwz 3, FRAME_XER(1)
  mtxer 3
  lwz 3, FRAME_CTR(1)
  mtctr 3
  lwz 3, FRAME_LR(1)
  mtlr 3
  lmw 3, FRAME_GPRS(1)
  blr

  .balign 4
# The code list: its header here, at the image's last 8 bytes, and the lines after it.
codelist:
  .long 0x00D0C0DE, 0x00D0C0DE
